// Expression evaluator: a recursive-descent parser that computes while it
// reads. Errors never stop an evaluation; the first one is kept and the failed
// part reads as 0.0.
//
// Grammar, lowest precedence first:
//   Expression := Sum [ ("==" | "!=" | "<" | "<=" | ">" | ">=") Sum
//                     | "=" Sum | "?" Sum [":"] Sum ]
//   Sum        := Term { ("+" | "-" | "&" | "|" | "^") Term }
//   Term       := Unary { ("*" | "/" | "%" | "@") Unary }
//   Unary      := ("+" | "-") Unary | Number | Name [ "(" arguments ")" ]
//               | "(" Expression ")"
// Blanks and TABs may stand anywhere, even inside numbers and names, but not
// at the end of the text.
#include "kq_Evaluate.h"
#include "kq_Memory.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace {

// Everything one evaluation reads and writes, kept in one block so that a
// callback may start another evaluation without disturbing this one.
struct EvalParser {
  const char* pos;     // next character
  int left;            // characters left from pos
  int error;           // first error code of the evaluation
  int first_variable;  // slot + 1 of the first variable referenced, 0 none
  int pending;         // an auto-created variable waits for an assignment
  int pending_slot;    // its slot + 1
  int created;         // variables auto-created by this evaluation
  unsigned serial;     // marks the variables this evaluation created
  int depth;           // nesting of Unary
};

struct EvalFunction {
  const char* name;
  int count;
  double (*one)(double);
  double (*two)(double, double);
};

struct EvalConstant {
  const char* name;
  double value;
};

kqEvalCallbacks* sBlock;  // NULL until the first use
kqEvalCallbacks sDefault_block;
int sAuto_create;
kqEvalVariable sVariables[KQ_EVAL_MAX_VARIABLES];
// Per slot: the serial of the evaluation that auto-created the variable and
// has not assigned it yet, 0 for every other variable.
unsigned sCreated_by[KQ_EVAL_MAX_VARIABLES];
unsigned sSerial;
EvalParser P;

// The single-precision values of pi/180 and 180/pi, widened.
const double kDegToRad = 0.01745329238474369;
const double kRadToDeg = 57.295780181884766;

}  // namespace

//--------------------------------------------------------------------------
// Default callbacks
//--------------------------------------------------------------------------

static double EvalDefaultError(const char* /*where*/, int code, int* out) {
  *out = code;
  return 0.0;
}

static void* EvalDefaultAlloc(unsigned int size) { return MemAlloc(size, 0); }

static void EvalDefaultFree(void* block) { MemFree(block); }

//--------------------------------------------------------------------------
// Built-in functions and constants
//--------------------------------------------------------------------------

static double EvalSin(double x) { return sin(x * kDegToRad); }
static double EvalCos(double x) { return cos(x * kDegToRad); }
static double EvalTan(double x) { return tan(x * kDegToRad); }
static double EvalAsin(double x) { return asin(x) * kRadToDeg; }
static double EvalAcos(double x) { return acos(x) * kRadToDeg; }
static double EvalAtan(double x) { return atan(x) * kRadToDeg; }
static double EvalAtan2(double y, double x) { return atan2(y, x) * kRadToDeg; }
static double EvalSinh(double x) { return sinh(x); }
static double EvalCosh(double x) { return cosh(x); }
static double EvalTanh(double x) { return tanh(x); }
static double EvalExp(double x) { return exp(x); }
static double EvalLog(double x) { return log(x); }
static double EvalLog10(double x) { return log10(x); }
static double EvalPow(double x, double y) { return pow(x, y); }
static double EvalSqrt(double x) { return sqrt(x); }
static double EvalCeil(double x) { return ceil(x); }
static double EvalFloor(double x) { return floor(x); }
static double EvalSqr(double x) { return x * x; }

// Truncation toward zero to a 32-bit integer; values outside its range (and
// NaN) give INT_MIN, as the processor's own conversion does.
static int EvalTruncInt(double x) {
  if (!(x > -2147483649.0 && x < 2147483648.0)) return INT_MIN;
  return (int)x;
}

static double EvalLdexp(double x, double n) { return ldexp(x, EvalTruncInt(n)); }

// x - y * floor(x / y) in single precision: the result takes the sign of y.
static double EvalFmod(double x, double y) {
  const float fx = (float)x;
  const float fy = (float)y;
  const float q = floorf(fx / fy);
  const float p = fy * q;
  return fx - p;
}

static const EvalFunction kFunctions[] = {
    {"SIN", 1, EvalSin, nullptr},     {"COS", 1, EvalCos, nullptr},
    {"TAN", 1, EvalTan, nullptr},     {"ASIN", 1, EvalAsin, nullptr},
    {"ACOS", 1, EvalAcos, nullptr},   {"ATAN", 1, EvalAtan, nullptr},
    {"ATAN2", 2, nullptr, EvalAtan2}, {"SINH", 1, EvalSinh, nullptr},
    {"COSH", 1, EvalCosh, nullptr},   {"TANH", 1, EvalTanh, nullptr},
    {"EXP", 1, EvalExp, nullptr},     {"LOG", 1, EvalLog, nullptr},
    {"LOG10", 1, EvalLog10, nullptr}, {"POW", 2, nullptr, EvalPow},
    {"SQRT", 1, EvalSqrt, nullptr},   {"CEIL", 1, EvalCeil, nullptr},
    {"FLOOR", 1, EvalFloor, nullptr}, {"LDEXP", 2, nullptr, EvalLdexp},
    {"FMOD", 2, nullptr, EvalFmod},   {"SQR", 1, EvalSqr, nullptr},
};

static const EvalConstant kConstants[] = {
    {"PI", 3.14159265359},
    {"PIMUL2", 6.28318530718},
    {"PIDIV2", 1.570796},
    {"EPSILON", 1.1920928955078125e-07},
    {"INVEPSILON", 8388608.0},
    {"E", 2.718282},
    {"ROOT2", 1.414214},
    {"ROOT3", 1.732051},
    {"GOLDEN", 1.618034},
    {"DTOR", 0.01745329251994},
    {"RTOD", 57.29577951308},
    {"SCALAR_MAX", 3.4028234663852886e+38},
    {"SCALAR_MIN", -3.4028234663852886e+38},
};

//--------------------------------------------------------------------------
// Variables and initialisation
//--------------------------------------------------------------------------

static char EvalUpperCase(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }

// Frees every variable's name through the installed block.
static void EvalForgetVariables() {
  for (kqEvalVariable& v : sVariables) {
    if (v.name && sBlock) sBlock->free(v.name);
    v.name = nullptr;
    v.value = 0.0;
  }
  memset(sCreated_by, 0, sizeof(sCreated_by));
}

static void EvalInstallBlock(kqEvalCallbacks* block) {
  EvalForgetVariables();
  if (!block->alloc) block->alloc = EvalDefaultAlloc;
  if (!block->free) block->free = EvalDefaultFree;
  if (!block->error) block->error = EvalDefaultError;
  sAuto_create = block->unknown_name == nullptr;
  sBlock = block;
}

static void EvalLoadConstants();

static void EvalInitDefault() {
  // The default block may be the one installed: free the names through it
  // before it is refilled.
  EvalForgetVariables();
  sDefault_block = kqEvalCallbacks();
  EvalInstallBlock(&sDefault_block);
  EvalLoadConstants();
}

static void EvalEnsureInit() {
  if (!sBlock) EvalInitDefault();
}

static void EvalLoadConstants() {
  EvalEnsureInit();
  for (const EvalConstant& c : kConstants) {
    const int slot = kq_Eval_FindVariable(c.name);
    if (slot)
      sVariables[slot - 1].value = c.value;
    else
      kq_Eval_SetVariable(c.name, c.value);
  }
}

// Creates a variable; slot + 1, or 0 when the table is full or the name
// cannot be stored.
static int EvalCreateVariable(const char* name, double value) {
  for (int i = 0; i < KQ_EVAL_MAX_VARIABLES; i++) {
    if (sVariables[i].name) continue;
    const size_t len = strlen(name);
    char* copy = (char*)sBlock->alloc((unsigned int)(len + 1));
    if (!copy) return 0;
    for (size_t k = 0; k < len; k++) copy[k] = EvalUpperCase(name[k]);
    copy[len] = 0;
    sVariables[i].name = copy;
    sVariables[i].value = value;
    return i + 1;
  }
  return 0;
}

static void EvalFreeSlot(int slot_plus_one) {
  kqEvalVariable& v = sVariables[slot_plus_one - 1];
  if (v.name) sBlock->free(v.name);
  v.name = nullptr;
  v.value = 0.0;
  sCreated_by[slot_plus_one - 1] = 0;
}

void kq_Eval_Init(kqEvalCallbacks* callbacks) {
  if (!callbacks) {
    EvalInitDefault();
    return;
  }
  EvalInstallBlock(callbacks);
}

int kq_Eval_SetVariable(const char* name, double value) {
  if (!name) return 0;
  EvalEnsureInit();
  return EvalCreateVariable(name, value) != 0;
}

int kq_Eval_FindVariable(const char* name) {
  if (!name) return 0;
  EvalEnsureInit();
  for (int i = 0; i < KQ_EVAL_MAX_VARIABLES; i++) {
    const char* stored = sVariables[i].name;
    if (!stored) continue;
    int k = 0;
    while (stored[k] && stored[k] == EvalUpperCase(name[k])) k++;
    if (stored[k] == 0 && name[k] == 0) return i + 1;
  }
  return 0;
}

void kq_Eval_DeleteVariable(const char* name) {
  const int slot = kq_Eval_FindVariable(name);
  if (slot) EvalFreeSlot(slot);
}

//--------------------------------------------------------------------------
// Scanner
//--------------------------------------------------------------------------

// Records an error (the first one of an evaluation is kept); the failed part
// reads as 0.0.
static double EvalReportError(const char* where, int code) {
  int out = code;
  sBlock->error(where, code, &out);
  if (P.error == 0) P.error = out;
  return 0.0;
}

// Skips blanks and TABs and reads the next character, upper-cased, without
// consuming it. At the end of the text it records error 1 and answers 0.
static int EvalLook(char* c) {
  while (P.left > 0 && (*P.pos == ' ' || *P.pos == '\t')) {
    P.pos++;
    P.left--;
  }
  if (P.left <= 0) {
    EvalReportError(P.pos, KQ_EVAL_BAD_SYNTAX);
    return 0;
  }
  *c = EvalUpperCase(*P.pos);
  return 1;
}

static void EvalConsume() {
  P.pos++;
  P.left--;
}

// The next character; consumed only when it is one of set.
static char EvalMatchOperator(const char* set) {
  char c;
  if (!EvalLook(&c)) return 0;
  if (c != 0 && strchr(set, c)) EvalConsume();
  return c;
}

static char EvalPeekCharRangeOr(char lo, char hi, char extra) {
  char c;
  if (!EvalLook(&c)) return 0;
  return ((c >= lo && c <= hi) || c == extra) ? c : 0;
}

static char EvalPeekCharRange(char lo, char hi) { return EvalPeekCharRangeOr(lo, hi, lo); }

static char EvalAcceptCharRangeOr(char lo, char hi, char extra) {
  const char c = EvalPeekCharRangeOr(lo, hi, extra);
  if (c) EvalConsume();
  return c;
}

static char EvalAcceptCharRange(char lo, char hi) { return EvalAcceptCharRangeOr(lo, hi, lo); }

// Consumes c when it comes next; otherwise records error 1. Answers 1 when
// it was there.
static int EvalRequire(char c) {
  if (P.left > 0 && EvalAcceptCharRange(c, c)) return 1;
  EvalReportError(P.pos, KQ_EVAL_BAD_SYNTAX);
  return 0;
}

//--------------------------------------------------------------------------
// Parser
//--------------------------------------------------------------------------

static double EvalParseExpression();
static double EvalParseUnary();

static double EvalParseNumber() {
  double value = 0.0;
  double divisor = 0.0;
  int fraction = 0;
  while (P.left > 0) {
    const char c = EvalAcceptCharRangeOr('0', '9', '.');
    if (!c) break;
    if (c == '.') {
      divisor = 10.0;
      fraction = 1;
    } else if (!fraction) {
      value = value * 10.0 + (c - '0');
    } else {
      value += (c - '0') / divisor;
      divisor *= 10.0;
    }
  }
  return value;
}

// Reads Expressions separated by commas up to (not including) the closing
// bracket. Keeps at most KQ_EVAL_MAX_ARGUMENTS of them; answers the count
// read, -1 when there were more than that or the list was malformed (error 1
// recorded).
static int EvalReadArgumentList(double* arguments) {
  int count = 0;
  int failed = 0;
  if (P.left > 0 && EvalPeekCharRange(')', ')')) return 0;
  while (P.left > 0) {
    const double v = EvalParseExpression();
    if (count < KQ_EVAL_MAX_ARGUMENTS)
      arguments[count] = v;
    else
      failed = 1;
    count++;
    if (P.left <= 0 || EvalPeekCharRange(')', ')')) break;
    if (!EvalAcceptCharRange(',', ',')) {
      failed = 1;
      break;
    }
  }
  if (P.left <= 0) failed = 1;
  if (failed) {
    EvalReportError(P.pos, KQ_EVAL_BAD_SYNTAX);
    return -1;
  }
  return count;
}

static double EvalCallFunction(const char* name) {
  for (const EvalFunction& f : kFunctions) {
    if (strcmp(f.name, name) != 0) continue;
    // Each call keeps its own arguments, so nested calls cannot disturb them.
    double arguments[2] = {0.0, 0.0};
    for (int i = 0; i < f.count; i++) {
      if (i > 0 && !EvalRequire(',')) return 0.0;
      arguments[i] = EvalParseExpression();
    }
    return f.count == 1 ? f.one(arguments[0]) : f.two(arguments[0], arguments[1]);
  }
  if (sBlock->unknown_function) {
    double arguments[KQ_EVAL_MAX_ARGUMENTS];
    const int count = EvalReadArgumentList(arguments);
    if (count < 0) return 0.0;
    return sBlock->unknown_function(name, count, arguments);
  }
  return EvalReportError(name, KQ_EVAL_UNKNOWN_FUNCTION);
}

static double EvalVariableValue(const char* name) {
  int slot = kq_Eval_FindVariable(name);
  if (slot) {
    if (!P.first_variable) P.first_variable = slot;
    return sVariables[slot - 1].value;
  }
  if (sAuto_create) {
    // Created for an assignment; removed again at the end when none came.
    slot = EvalCreateVariable(name, 0.0);
    if (!slot) return EvalReportError(name, KQ_EVAL_UNKNOWN_VARIABLE);
    if (!P.first_variable) P.first_variable = slot;
    P.pending = 1;
    P.pending_slot = slot;
    P.created++;
    sCreated_by[slot - 1] = P.serial;
    return 0.0;
  }
  if (sBlock->unknown_name) return sBlock->unknown_name(name);
  return EvalReportError(name, KQ_EVAL_UNKNOWN_VARIABLE);
}

static double EvalParseIdentifier() {
  char name[KQ_EVAL_MAX_NAME + 1];
  int length = 0;
  int too_long = 0;
  while (P.left > 0) {
    char c = EvalAcceptCharRangeOr('A', 'Z', '_');
    if (!c && length > 0 && P.left > 0) c = EvalAcceptCharRange('0', '9');
    if (!c) break;
    if (length < KQ_EVAL_MAX_NAME)
      name[length++] = c;
    else
      too_long = 1;
  }
  name[length] = 0;

  const int call = P.left > 0 && EvalPeekCharRange('(', '(');
  if (too_long) {
    // Refused rather than cut, so that two long names never alias.
    EvalReportError(name, KQ_EVAL_BAD_SYNTAX);
    if (call) {
      double ignored[KQ_EVAL_MAX_ARGUMENTS];
      EvalConsume();
      EvalReadArgumentList(ignored);
      EvalRequire(')');
    }
    return 0.0;
  }
  if (!call) return EvalVariableValue(name);
  EvalConsume();
  const double v = EvalCallFunction(name);
  EvalRequire(')');
  return v;
}

static double EvalParseUnaryInner() {
  char c;
  if (!EvalLook(&c)) return 0.0;
  if (c == '+') {
    EvalConsume();
    return EvalParseUnary();
  }
  if (c == '-') {
    EvalConsume();
    return -EvalParseUnary();
  }
  if ((c >= '0' && c <= '9') || c == '.') return EvalParseNumber();
  if ((c >= 'A' && c <= 'Z') || c == '_') return EvalParseIdentifier();
  if (c == '(') {
    EvalConsume();
    const double v = EvalParseExpression();
    EvalRequire(')');
    return v;
  }
  return 0.0;  // left for the caller, which reports the text left over
}

static double EvalParseUnary() {
  if (P.left <= 0) return EvalReportError(P.pos, KQ_EVAL_BAD_SYNTAX);
  if (P.depth >= KQ_EVAL_MAX_DEPTH) {
    // Too deep to follow safely: the rest of the text is not read.
    EvalReportError(P.pos, KQ_EVAL_BAD_SYNTAX);
    P.pos += P.left;
    P.left = 0;
    return 0.0;
  }
  P.depth++;
  const double v = EvalParseUnaryInner();
  P.depth--;
  return v;
}

static double EvalParseTerm() {
  double v = EvalParseUnary();
  while (P.left > 0) {
    const char op = EvalMatchOperator("*/%@");
    if (op == '*')
      v *= EvalParseUnary();
    else if (op == '/')
      v /= EvalParseUnary();
    else if (op == '%') {
      const int a = EvalTruncInt(v);
      const int b = EvalTruncInt(EvalParseUnary());
      // b == -1 always leaves 0 and would overflow for INT_MIN.
      v = (b == 0 || b == -1) ? 0.0 : (double)(a % b);
    } else if (op == '@')
      v = pow(v, EvalParseUnary());
    else
      break;
  }
  return v;
}

static double EvalParseSum() {
  double v = EvalParseTerm();
  while (P.left > 0) {
    const char op = EvalMatchOperator("+-&|^");
    if (op == '+')
      v += EvalParseTerm();
    else if (op == '-')
      v -= EvalParseTerm();
    else if (op == '&' || op == '|' || op == '^') {
      // The left side is true when not 0.0, the right side when its
      // integer part is not 0.
      const int left = v != 0.0;
      const int right = EvalTruncInt(EvalParseTerm()) != 0;
      if (op == '&')
        v = left && right;
      else if (op == '|')
        v = left || right;
      else
        v = left != right;
    } else
      break;
  }
  return v;
}

static double EvalParseExpression() {
  const double v = EvalParseSum();
  if (P.left <= 0) return v;
  const char op = EvalMatchOperator("=!<>?");
  switch (op) {
    case '=':
      if (P.left > 0 && EvalAcceptCharRange('=', '=')) return v == EvalParseSum();
      if (!P.first_variable) {
        EvalReportError(P.pos, KQ_EVAL_BAD_SYNTAX);
        EvalParseSum();
        return 0.0;
      }
      {
        const int target = P.first_variable;
        P.pending = 0;
        const double r = EvalParseSum();
        sVariables[target - 1].value = r;
        sCreated_by[target - 1] = 0;  // assigned: it stays
        return r;
      }
    case '!':
      if (P.left > 0 && EvalAcceptCharRange('=', '=')) return !(v == EvalParseSum());
      return EvalReportError(P.pos, KQ_EVAL_BAD_SYNTAX);
    case '<':
      if (P.left > 0 && EvalAcceptCharRange('=', '=')) return v <= EvalParseSum();
      return v < EvalParseSum();
    case '>':
      if (P.left > 0 && EvalAcceptCharRange('=', '=')) return v >= EvalParseSum();
      return v > EvalParseSum();
    case '?': {
      const int condition = v != 0.0;
      const double a = EvalParseSum();
      if (P.left <= 0)
        EvalReportError(P.pos, KQ_EVAL_BAD_SYNTAX);
      else
        EvalAcceptCharRange(':', ':');
      const double b = EvalParseSum();
      return condition ? a : b;
    }
    default: return v;
  }
}

// Removes the variables this evaluation created for an assignment that did
// not assign them (all of them, not only the pending one: A+B leaves neither).
static void EvalRemoveUnassigned() {
  if (!P.created) return;
  for (int i = 0; i < KQ_EVAL_MAX_VARIABLES; i++) {
    if (sCreated_by[i] == P.serial) EvalFreeSlot(i + 1);
  }
}

static double EvalEvaluate();

static double EvalString() {
  const double v = EvalEvaluate();
  EvalRemoveUnassigned();
  return v;
}

static double EvalEvaluate() {
  P.first_variable = 0;
  if (P.left == 0) {
    int out = 0;
    sBlock->error(P.pos, 0, &out);
    return 0.0;
  }
  const double v = EvalParseExpression();
  if (P.left > 0) return EvalReportError(P.pos, KQ_EVAL_BAD_SYNTAX);
  if (P.pending) {
    P.pending = 0;
    const kqEvalVariable& pending = sVariables[P.pending_slot - 1];
    if (pending.name)
      EvalReportError(pending.name, KQ_EVAL_UNKNOWN_VARIABLE);
    else
      EvalReportError("", KQ_EVAL_UNKNOWN_VARIABLE);
    EvalFreeSlot(P.pending_slot);
    return 0.0;
  }
  return v;
}

double kq_Evaluate(const char* text, int* error) {
  EvalEnsureInit();
  const EvalParser saved = P;
  P = EvalParser();
  if (++sSerial == 0) sSerial = 1;
  P.serial = sSerial;
  P.pos = text ? text : "";
  P.left = (int)strlen(P.pos);
  const double v = EvalString();
  if (error) *error = P.error;
  P = saved;
  return v;
}
