// A typical console expression through kq_Evaluate (the text parsed on
// every call) against the same expression compiled as C++ (with the
// evaluator's degree-based sine), interleaved repetitions (see
// kq_BenchSupport.h). Ratio: engine time / compiled time per evaluation.
#include "kq_Evaluate.h"

#include <cmath>
#include <cstdio>

#include "kq_BenchSupport.h"

// Keeps the compiled loop from being folded away.
static volatile double s_x = 30.0;
static volatile double s_y = 16.0;
static volatile double s_sink;

static double Compiled() {
  const double x = s_x, y = s_y;
  return sin(x * 0.01745329238474369) * 2 + sqrt(y) / 3;
}

int main() {
  const char* const text = "sin(x)*2+sqrt(y)/3";
  kq_Eval_SetVariable("x", s_x);
  kq_Eval_SetVariable("y", s_y);

  int error = 0;
  const double check = kq_Evaluate(text, &error);
  const double expected = Compiled();
  if (error != 0 || fabs(check - expected) > 1e-12) {
    printf("kq_Evaluate(\"%s\") gave %g (error %d), expected %g\n", text, check, error, expected);
    return 1;
  }
  const int evaluations = 200000;
  const auto times = BenchInterleaved({
      [&] {
        double sum = 0.0;
        for (int i = 0; i < evaluations; i++) sum += kq_Evaluate(text, NULL);
        s_sink = sum;
      },
      [&] {
        double sum = 0.0;
        for (int i = 0; i < evaluations; i++) sum += Compiled();
        s_sink = sum;
      },
  });
  char label[96];
  snprintf(label, sizeof label, "kq_Evaluate(\"%s\")", text);
  BenchPrintRatio(label, "compiled C++", times[0], times[1], evaluations);
  return 0;
}
