// Evaluations per second of a typical console expression, against the same
// expression compiled as C++ (with the evaluator's degree-based sine).
#include "kq_Evaluate.h"

#include <chrono>
#include <cmath>
#include <cstdio>

static double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Keeps the compiled loop from being folded away.
static volatile double s_x = 30.0;
static volatile double s_y = 16.0;
static volatile double s_sink;

int main() {
  const char* const text = "sin(x)*2+sqrt(y)/3";
  kq_Eval_SetVariable("x", s_x);
  kq_Eval_SetVariable("y", s_y);

  int error = 0;
  const double check = kq_Evaluate(text, &error);
  const double expected = sin(s_x * 0.01745329238474369) * 2 + sqrt(s_y) / 3;
  if (error != 0 || fabs(check - expected) > 1e-12) {
    printf("kq_Evaluate(\"%s\") gave %g (error %d), expected %g\n", text, check, error, expected);
    return 1;
  }

  const int evaluations = 1000000;
  auto start = std::chrono::steady_clock::now();
  double sum = 0.0;
  for (int i = 0; i < evaluations; i++) sum += kq_Evaluate(text, NULL);
  s_sink = sum;
  const double evaluated = Seconds(start);

  const int compiled_runs = 100000000;
  start = std::chrono::steady_clock::now();
  sum = 0.0;
  for (int i = 0; i < compiled_runs; i++) sum += sin(s_x * 0.01745329238474369) * 2 + sqrt(s_y) / 3;
  s_sink = sum;
  const double compiled = Seconds(start);

  const double evaluated_rate = evaluations / evaluated;
  const double compiled_rate = compiled_runs / compiled;
  printf("expression:          %s\n", text);
  printf("kq_Evaluate:         %.0f evaluations/s\n", evaluated_rate);
  printf("compiled C++:        %.0f evaluations/s\n", compiled_rate);
  printf("compiled/evaluated:  %.1f\n", compiled_rate / evaluated_rate);
  return 0;
}
