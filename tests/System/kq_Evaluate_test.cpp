/*
 * Runs text expressions through kq_Evaluate and checks the returned number together with the error
 * code written through the second argument. The plain cases are tables of rows handed to one
 * helper, while the longer tests make a series of calls, because variables outlive a single
 * evaluation. That shared state is why kq_Eval_Init runs before and after each test: it decides
 * which variables exist and whether a host's callbacks answer unknown names, unknown functions and
 * errors. The last test installs such a block and records what reaches it.
 */
#include "kq_Evaluate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

struct EvalCase {
  const char* text;
  double value;
  int error;
};

class Evaluate : public ::testing::Test {
protected:
  // Starting from NULL gives the built-in constants and drops variables set earlier, so no test
  // depends on what an earlier one assigned.
  void SetUp() override { kq_Eval_Init(NULL); }
  void TearDown() override { kq_Eval_Init(NULL); }

  static void ExpectCases(const std::vector<EvalCase>& cases) {
    for (const EvalCase& c : cases) {
      // No row expects -1, so an evaluation that leaves the error code unwritten fails its row.
      int error = -1;
      const double v = kq_Evaluate(c.text, &error);
      EXPECT_EQ(c.error, error) << '"' << c.text << '"';
      // The margin grows with the expected value: 1e-5 around 0, about 0.01 around 1024. A fixed
      // margin would be useless for the SCALAR_MAX row near 3.4e38.
      EXPECT_NEAR(c.value, v, 1e-5 * (1.0 + fabs(c.value))) << '"' << c.text << '"';
    }
  }
};

TEST_F(Evaluate, OperatorsAndPrecedence) {
  // Several rows fix choices that differ from common practice. Powers group from the left, so
  // 2@3@2 is 8@2 = 64 and not 512, and a sign binds before @, so -2@2 is 4. The operands of % are
  // cut to integers: 7.9%3 is 7%3 = 1. A second decimal point starts another fraction, so 1.2.3
  // reads as 1.2 + 0.3.
  ExpectCases({
      {"2+3*4", 14, 0}, {"(2+3)*4", 20, 0}, {"10-4-3", 3, 0},  {"8/4/2", 1, 0},  {"7%3", 1, 0},
      {"-7%3", -1, 0},  {"7.9%3", 1, 0},    {"2@10", 1024, 0}, {"2@3@2", 64, 0}, {"-2@2", 4, 0},
      {"2*-3", -6, 0},  {"+-+5", -5, 0},    {"1<2", 1, 0},     {"2<=2", 1, 0},   {"3>2", 1, 0},
      {"2>=3", 0, 0},   {"3==3", 1, 0},     {"3!=3", 0, 0},    {"1+1==2", 1, 0}, {"0?5:6", 6, 0},
      {"2?5:6", 5, 0},  {"1?5(6)", 5, 0},   {"1&0.5", 0, 0},   {"0.5&1", 1, 0},  {"0|2", 1, 0},
      {"0|0", 0, 0},    {"1^1", 0, 0},      {"1^0", 1, 0},     {"0?5(6)", 6, 0}, {"1 000", 1000, 0},
      {"1 2", 12, 0},   {"\t1\t+ 2", 3, 0}, {"1.2.3", 1.5, 0}, {".5", 0.5, 0},   {"(((1)))", 1, 0},
      {"7%0", 0, 0},    {"1/4", 0.25, 0},   {"", 0, 0},
  });
}

TEST_F(Evaluate, FunctionsAndConstants) {
  // Angles are in degrees both ways. FMOD takes the sign of the divisor: FMOD(-1,3) is -1 + 3 = 2.
  // LDEXP cuts its exponent, so LDEXP(3,2.9) is 3 * 4 = 12.
  ExpectCases({
      {"SIN(90)", 1, 0},
      {"sin(30)", 0.5, 0},
      {"COS(0)", 1, 0},
      {"TAN(45)", 1, 0},
      {"ASIN(1)", 90, 0},
      {"ACOS(0)", 90, 0},
      {"ATAN(1)", 45, 0},
      {"ATAN2(1,0)", 90, 0},
      {"ATAN2(0,-1)", 180, 0},
      {"SINH(0)", 0, 0},
      {"COSH(0)", 1, 0},
      {"TANH(0)", 0, 0},
      {"EXP(0)", 1, 0},
      {"LOG(E)", 1, 0},
      {"LOG10(1000)", 3, 0},
      {"POW(2,POW(3,2))", 512, 0},
      {"SQRT(16)", 4, 0},
      {"CEIL(1.2)", 2, 0},
      {"FLOOR(-1.2)", -2, 0},
      {"LDEXP(3,2.9)", 12, 0},
      {"FMOD(-1,3)", 2, 0},
      {"FMOD(7,-3)", -2, 0},
      {"SQR(-3)", 9, 0},
      {"SIN()", 0, 0},
      {"S IN(9 0)", 1, 0},
      {"PI", 3.14159265359, 0},
      {"pi", 3.14159265359, 0},
      {"PIMUL2", 6.28318530718, 0},
      {"PIDIV2", 1.570796, 0},
      {"EPSILON", 1.1920928955078125e-07, 0},
      {"INVEPSILON", 8388608, 0},
      {"ROOT2", 1.414214, 0},
      {"ROOT3", 1.732051, 0},
      {"GOLDEN", 1.618034, 0},
      {"DTOR*RTOD", 1, 0},
      {"SCALAR_MAX", 3.4028234663852886e+38, 0},
      {"SCALAR_MIN", -3.4028234663852886e+38, 0},
  });
}

TEST_F(Evaluate, ErrorCodes) {
  // Code 1 is bad syntax, 2 an unknown function and 3 an unknown variable. When a text has two
  // faults, as in 2*(FOO(1)+Q), the row expects the code of the one met first.
  ExpectCases({
      // Text left over gives 0.0; otherwise the failed part reads as 0.0.
      {"1<2<3", 0, 1},
      {"1?5", 5, 1},
      {"5 ", 5, 1},
      {"POW(2)", 0, 1},
      {"SIN(1,2)", 0, 1},
      {"(1+2", 3, 1},
      {"1+", 1, 1},
      {"1!2", 0, 1},
      {"5=A", 0, 1},
      {"3)", 0, 1},
      {"#", 0, 1},
      {"SIN(", 0, 1},
      {"FOO(1)", 0, 2},
      {"Y+1", 0, 3},
      {"2*(FOO(1)+Q)", 0, 2},
      {"M+N*2", 0, 3},
  });
  // Names used in the failed rows must not stay behind as variables, or a later read of them would
  // succeed.
  EXPECT_EQ(0, kq_Eval_FindVariable("Y"));
  EXPECT_EQ(0, kq_Eval_FindVariable("Q"));
  EXPECT_EQ(0, kq_Eval_FindVariable("M"));  // every unknown name goes, not only the last
  EXPECT_EQ(0, kq_Eval_FindVariable("N"));
  EXPECT_EQ(0, kq_Eval_FindVariable("A"));
  EXPECT_EQ(0, kq_Evaluate(nullptr, nullptr));
}

TEST_F(Evaluate, Variables) {
  int error = -1;
  EXPECT_EQ(5, kq_Evaluate("X=5", &error));
  EXPECT_EQ(0, error);
  EXPECT_NE(0, kq_Eval_FindVariable("x"));
  EXPECT_EQ(10, kq_Evaluate("X*2", &error));

  ASSERT_NE(0, kq_Eval_SetVariable("a", 1));
  EXPECT_EQ(5, kq_Evaluate("A=5", &error));
  EXPECT_EQ(5, kq_Evaluate("A", &error));
  // The left side may be an expression, but it is not solved: 2*A=7 stores 7 in A, not 3.5.
  EXPECT_EQ(7, kq_Evaluate("2*A=7", &error));
  EXPECT_EQ(7, kq_Evaluate("A", &error));
  EXPECT_EQ(0, error);

  // Only the target of an assignment is kept of the names it created.
  EXPECT_EQ(3, kq_Evaluate("C+D=3", &error));
  EXPECT_EQ(0, error);
  EXPECT_EQ(3, kq_Evaluate("C", &error));
  EXPECT_EQ(0, kq_Eval_FindVariable("D"));

  // The right side of an assignment is read after the target.
  EXPECT_EQ(8, kq_Evaluate("A=A+1", &error));
  EXPECT_EQ(0, error);

  // Constants are ordinary variables. They can be overwritten and deleted, in either letter case,
  // and come back only with the next kq_Eval_Init(NULL).
  EXPECT_EQ(3, kq_Evaluate("PI = 3", &error));
  EXPECT_EQ(3, kq_Evaluate("PI", &error));

  kq_Eval_DeleteVariable("pi");
  kq_Evaluate("PI", &error);
  EXPECT_EQ(KQ_EVAL_UNKNOWN_VARIABLE, error);

  kq_Eval_Init(NULL);
  EXPECT_NEAR(3.14159265359, kq_Evaluate("PI", &error), 1e-12);
  EXPECT_EQ(0, kq_Eval_FindVariable("X"));
}

TEST_F(Evaluate, FullVariableTableIsAnError) {
  int created = 0;
  while (kq_Eval_SetVariable(("V" + std::to_string(created)).c_str(), created)) created++;
  EXPECT_EQ(KQ_EVAL_MAX_VARIABLES - 13, created);  // the constants hold 13 slots

  int error = 0;
  // Assigning to a new name needs a free slot. With none left the target counts as an unknown
  // variable and the result is 0.
  EXPECT_EQ(0, kq_Evaluate("NEWNAME=4", &error));
  EXPECT_EQ(KQ_EVAL_UNKNOWN_VARIABLE, error);
  EXPECT_EQ(0, kq_Eval_FindVariable("NEWNAME"));

  // Existing variables still work, and a freed slot is used again.
  EXPECT_EQ(42, kq_Evaluate("V42", &error));
  kq_Eval_DeleteVariable("V42");
  EXPECT_EQ(4, kq_Evaluate("NEWNAME=4", &error));
  EXPECT_EQ(0, error);
}

TEST_F(Evaluate, LongAndDeepInputIsRefused) {
  int error = 0;
  const std::string name255(255, 'N');
  const std::string name256(256, 'N');
  // A name may have 255 characters at most. One more is a syntax error whether it is assigned,
  // read or called.
  for (const std::string& text : {name256 + "=2", name256, name256 + "(1,2)"}) {
    EXPECT_EQ(0, kq_Evaluate(text.c_str(), &error));
    EXPECT_EQ(KQ_EVAL_BAD_SYNTAX, error);
  }
  EXPECT_EQ(0, kq_Eval_FindVariable(name255.c_str()));  // not cut to 255 either

  EXPECT_EQ(2, kq_Evaluate((name255 + "=2").c_str(), &error));
  EXPECT_EQ(0, error);

  const std::string nested = std::string(100, '(') + "7" + std::string(100, ')');
  EXPECT_EQ(7, kq_Evaluate(nested.c_str(), &error));
  EXPECT_EQ(0, error);

  // These inputs would need very deep nesting or a huge name. They must end in an error code
  // instead of exhausting the call stack, while the 100 brackets above are still accepted.
  for (const std::string& text :
       {std::string(100000, '('), std::string(100000, '-') + "1", std::string(50000, 'S') + "("}) {
    kq_Evaluate(text.c_str(), &error);
    EXPECT_EQ(KQ_EVAL_BAD_SYNTAX, error);
  }
}

// A host's callback block: names and functions that the evaluator does not
// know are answered by the host.
std::vector<std::string> gCalls;
std::vector<int> gErrors;

// Names arrive in upper case, so "speed" matches here. The -1 for other names is an ordinary value
// and raises no error.
double HostName(const char* name) { return std::string(name) == "SPEED" ? 88 : -1; }

double HostFunction(const char* name, int count, double* arguments) {
  std::string call = std::string(name) + "/" + std::to_string(count);
  double sum = 0;
  for (int i = 0; i < count; i++) sum += arguments[i];
  gCalls.push_back(call);
  return sum;
}

// The evaluator reports through this callback at the end of a good evaluation too, with code 0, so
// the code has to be passed on to the caller's variable here.
double HostError(const char* /*where*/, int code, int* out) {
  gErrors.push_back(code);
  *out = code;
  return 0.0;
}

TEST_F(Evaluate, HostCallbacks) {
  // Static storage keeps the block alive until TearDown has replaced it, and zeroes the members
  // that are not set below.
  static kqEvalCallbacks block = {};
  block.error = HostError;
  block.unknown_name = HostName;
  block.unknown_function = HostFunction;
  kq_Eval_Init(&block);
  gCalls.clear();
  gErrors.clear();

  int error = -1;
  EXPECT_EQ(88, kq_Evaluate("speed", &error));
  EXPECT_EQ(-1, kq_Evaluate("OTHER", &error));
  EXPECT_EQ(0, error);
  EXPECT_EQ(0, kq_Eval_FindVariable("OTHER"));  // no auto-create with unknown_name
  EXPECT_EQ(0, kq_Eval_FindVariable("PI"));     // a host block starts without constants

  // SIN(90)*3 is 3, so the host sums 1, 2 and 3. The built-in SIN is not offered to the host,
  // which is why gCalls lists only SUM and NONE.
  EXPECT_NEAR(6, kq_Evaluate("sum(1, 2, SIN(90)*3)", &error), 1e-9);
  EXPECT_EQ(0, kq_Evaluate("none()", &error));
  EXPECT_EQ(0, error);
  EXPECT_EQ((std::vector<std::string>{"SUM/3", "NONE/0"}), gCalls);

  // 17 arguments are handed over; 18 and an unfinished list are refused.
  const std::string args17 = "F(1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1)";
  EXPECT_EQ(17, kq_Evaluate(args17.c_str(), &error));
  EXPECT_EQ(0, error);
  gCalls.clear();
  for (const char* text : {"F(1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1)", "F(1,2", "F(1,", "F(1;2)"}) {
    kq_Evaluate(text, &error);
    EXPECT_EQ(KQ_EVAL_BAD_SYNTAX, error) << text;
  }
  EXPECT_TRUE(gCalls.empty());

  gErrors.clear();
  kq_Evaluate("", &error);
  kq_Evaluate("1+", &error);
  EXPECT_EQ((std::vector<int>{0, 1}), gErrors);

  // Variables made by the host itself, and assignment to them.
  ASSERT_NE(0, kq_Eval_SetVariable("gear", 2));
  // A stored variable is found before the host is asked; HostName would have answered -1 for GEAR.
  EXPECT_EQ(3, kq_Evaluate("GEAR=GEAR+1", &error));
  EXPECT_EQ(3, kq_Evaluate("gear", &error));
}

}  // namespace
