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

}  // namespace

static kqEvalCallbacks* s_block;  // NULL until the first use
static kqEvalCallbacks s_default_block;
static int s_auto_create;
static kqEvalVariable s_variables[KQ_EVAL_MAX_VARIABLES];
// Per slot: the serial of the evaluation that auto-created the variable and
// has not assigned it yet, 0 for every other variable.
static unsigned s_created_by[KQ_EVAL_MAX_VARIABLES];
static unsigned s_serial;
static EvalParser s_parser;

// Variables by name: a hash of the upper-cased name picks a chain of slots
// (slot + 1, 0 ends it) kept in slot order, so the first match is the
// lowest slot, as a walk over the table would find.
enum { kVariableBuckets = 256, kFunctionBuckets = 32 };
static short s_variable_bucket[kVariableBuckets];
static short s_variable_next[KQ_EVAL_MAX_VARIABLES];
static unsigned s_variable_hash[KQ_EVAL_MAX_VARIABLES];
// The built-in functions by the same hash (index + 1, 0 ends a chain).
static signed char s_function_bucket[kFunctionBuckets];
static signed char s_function_next[32];
static int s_functions_hashed;

// The single-precision values of pi/180 and 180/pi, widened.
static const double kDegToRad = 0.01745329238474369;
static const double kRadToDeg = 57.295780181884766;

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
    {"SIN", 1, EvalSin, NULL},     {"COS", 1, EvalCos, NULL},     {"TAN", 1, EvalTan, NULL},
    {"ASIN", 1, EvalAsin, NULL},   {"ACOS", 1, EvalAcos, NULL},   {"ATAN", 1, EvalAtan, NULL},
    {"ATAN2", 2, NULL, EvalAtan2}, {"SINH", 1, EvalSinh, NULL},   {"COSH", 1, EvalCosh, NULL},
    {"TANH", 1, EvalTanh, NULL},   {"EXP", 1, EvalExp, NULL},     {"LOG", 1, EvalLog, NULL},
    {"LOG10", 1, EvalLog10, NULL}, {"POW", 2, NULL, EvalPow},     {"SQRT", 1, EvalSqrt, NULL},
    {"CEIL", 1, EvalCeil, NULL},   {"FLOOR", 1, EvalFloor, NULL}, {"LDEXP", 2, NULL, EvalLdexp},
    {"FMOD", 2, NULL, EvalFmod},   {"SQR", 1, EvalSqr, NULL},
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

static unsigned EvalHashStep(unsigned hash, char upper) {
  return hash * 31u + (unsigned char)upper;
}

// The hash of a name as it is stored (upper-cased).
static unsigned EvalHashName(const char* name) {
  unsigned hash = 0;
  for (; *name; name++) hash = EvalHashStep(hash, EvalUpperCase(*name));
  return hash;
}

static void EvalLinkSlot(int slot, unsigned hash) {
  s_variable_hash[slot] = hash;
  short* link = &s_variable_bucket[hash % kVariableBuckets];
  while (*link && *link - 1 < slot) link = &s_variable_next[*link - 1];
  s_variable_next[slot] = *link;
  *link = (short)(slot + 1);
}

static void EvalUnlinkSlot(int slot) {
  short* link = &s_variable_bucket[s_variable_hash[slot] % kVariableBuckets];
  while (*link && *link - 1 != slot) link = &s_variable_next[*link - 1];
  if (*link) *link = s_variable_next[slot];
  s_variable_next[slot] = 0;
}

// Slot + 1 of the first variable whose stored name equals name upper-cased.
static int EvalFindHashed(const char* name, unsigned hash) {
  for (int i = s_variable_bucket[hash % kVariableBuckets]; i; i = s_variable_next[i - 1]) {
    if (s_variable_hash[i - 1] != hash) continue;
    const char* stored = s_variables[i - 1].name;
    int k = 0;
    while (stored[k] && stored[k] == EvalUpperCase(name[k])) k++;
    if (stored[k] == 0 && name[k] == 0) return i;
  }
  return 0;
}

// Frees every variable's name through the installed block.
static void EvalForgetVariables() {
  for (kqEvalVariable& v : s_variables) {
    if (v.name && s_block) s_block->free(v.name);
    v.name = NULL;
    v.value = 0.0;
  }
  memset(s_created_by, 0, sizeof(s_created_by));
  memset(s_variable_bucket, 0, sizeof(s_variable_bucket));
  memset(s_variable_next, 0, sizeof(s_variable_next));
}

static void EvalInstallBlock(kqEvalCallbacks* block) {
  EvalForgetVariables();
  if (!block->alloc) block->alloc = EvalDefaultAlloc;
  if (!block->free) block->free = EvalDefaultFree;
  if (!block->error) block->error = EvalDefaultError;
  s_auto_create = block->unknown_name == NULL;
  s_block = block;
}

static void EvalLoadConstants();

static void EvalInitDefault() {
  // The default block may be the one installed: free the names through it
  // before it is refilled.
  EvalForgetVariables();
  s_default_block = kqEvalCallbacks();
  EvalInstallBlock(&s_default_block);
  EvalLoadConstants();
}

static void EvalEnsureInit() {
  if (!s_block) EvalInitDefault();
}

static void EvalLoadConstants() {
  EvalEnsureInit();
  for (const EvalConstant& c : kConstants) {
    const int slot = kq_Eval_FindVariable(c.name);
    if (slot)
      s_variables[slot - 1].value = c.value;
    else
      kq_Eval_SetVariable(c.name, c.value);
  }
}

// Creates a variable; slot + 1, or 0 when the table is full or the name
// cannot be stored.
static int EvalCreateVariable(const char* name, double value) {
  for (int i = 0; i < KQ_EVAL_MAX_VARIABLES; i++) {
    if (s_variables[i].name) continue;
    const size_t len = strlen(name);
    char* copy = (char*)s_block->alloc((unsigned int)(len + 1));
    if (!copy) return 0;
    for (size_t k = 0; k < len; k++) copy[k] = EvalUpperCase(name[k]);
    copy[len] = 0;
    s_variables[i].name = copy;
    s_variables[i].value = value;
    EvalLinkSlot(i, EvalHashName(copy));
    return i + 1;
  }
  return 0;
}

static void EvalFreeSlot(int slot_plus_one) {
  kqEvalVariable& v = s_variables[slot_plus_one - 1];
  if (v.name) {
    EvalUnlinkSlot(slot_plus_one - 1);
    s_block->free(v.name);
  }
  v.name = NULL;
  v.value = 0.0;
  s_created_by[slot_plus_one - 1] = 0;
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
  return EvalFindHashed(name, EvalHashName(name));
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
  s_block->error(where, code, &out);
  if (s_parser.error == 0) s_parser.error = out;
  return 0.0;
}

static int EvalLookAfterBlanks(char* c);

// Skips blanks and TABs and reads the next character, upper-cased, without
// consuming it. At the end of the text it records error 1 and answers 0.
static inline int EvalLook(char* c) {
  if (s_parser.left > 0 && *s_parser.pos != ' ' && *s_parser.pos != '\t') {
    *c = EvalUpperCase(*s_parser.pos);
    return 1;
  }
  return EvalLookAfterBlanks(c);
}

static int EvalLookAfterBlanks(char* c) {
  while (s_parser.left > 0 && (*s_parser.pos == ' ' || *s_parser.pos == '\t')) {
    s_parser.pos++;
    s_parser.left--;
  }
  if (s_parser.left <= 0) {
    EvalReportError(s_parser.pos, KQ_EVAL_BAD_SYNTAX);
    return 0;
  }
  *c = EvalUpperCase(*s_parser.pos);
  return 1;
}

static void EvalConsume() {
  s_parser.pos++;
  s_parser.left--;
}

// The next character; consumed only when it is one of set.
static char EvalMatchOperator(const char* set) {
  char c;
  if (!EvalLook(&c)) return 0;
  for (const char* s = set; *s; s++) {
    if (*s == c) {
      EvalConsume();
      break;
    }
  }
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
  if (s_parser.left > 0 && EvalAcceptCharRange(c, c)) return 1;
  EvalReportError(s_parser.pos, KQ_EVAL_BAD_SYNTAX);
  return 0;
}

//--------------------------------------------------------------------------
// Parser
//--------------------------------------------------------------------------

static double EvalParseExpression();
static double EvalParseUnary();

// Skips blanks and TABs from *pos; 1 when a character follows, else the
// end of the text is recorded as error 1 (as EvalLook does) and 0 answered.
// The position is written back first, so that an error callback sees it.
static int EvalSkipBlanks(const char** pos, int* left) {
  const char* p = *pos;
  int n = *left;
  while (n > 0 && (*p == ' ' || *p == '\t')) {
    p++;
    n--;
  }
  *pos = p;
  *left = n;
  if (n > 0) return 1;
  s_parser.pos = p;
  s_parser.left = n;
  EvalReportError(p, KQ_EVAL_BAD_SYNTAX);
  return 0;
}

// Reads digits and points, blanks between them allowed, in one loop.
static double EvalParseNumber() {
  double value = 0.0;
  double divisor = 0.0;
  int fraction = 0;
  const char* p = s_parser.pos;
  int left = s_parser.left;
  while (left > 0 && EvalSkipBlanks(&p, &left)) {
    const char c = *p;
    if (!((c >= '0' && c <= '9') || c == '.')) break;
    p++;
    left--;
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
  s_parser.pos = p;
  s_parser.left = left;
  return value;
}

// Reads Expressions separated by commas up to (not including) the closing
// bracket. Keeps at most KQ_EVAL_MAX_ARGUMENTS of them; answers the count
// read, -1 when there were more than that or the list was malformed (error 1
// recorded).
static int EvalReadArgumentList(double* arguments) {
  int count = 0;
  int failed = 0;
  if (s_parser.left > 0 && EvalPeekCharRange(')', ')')) return 0;
  while (s_parser.left > 0) {
    const double v = EvalParseExpression();
    if (count < KQ_EVAL_MAX_ARGUMENTS)
      arguments[count] = v;
    else
      failed = 1;
    count++;
    if (s_parser.left <= 0 || EvalPeekCharRange(')', ')')) break;
    if (!EvalAcceptCharRange(',', ',')) {
      failed = 1;
      break;
    }
  }
  if (s_parser.left <= 0) failed = 1;
  if (failed) {
    EvalReportError(s_parser.pos, KQ_EVAL_BAD_SYNTAX);
    return -1;
  }
  return count;
}

static void EvalHashFunctions() {
  static_assert(sizeof kFunctions / sizeof kFunctions[0] <= sizeof s_function_next,
                "every built-in function has a chain link");
  const int count = (int)(sizeof kFunctions / sizeof kFunctions[0]);
  // Inserted last to first, so each chain runs in table order.
  for (int i = count - 1; i >= 0; i--) {
    signed char* head = &s_function_bucket[EvalHashName(kFunctions[i].name) % kFunctionBuckets];
    s_function_next[i] = *head;
    *head = (signed char)(i + 1);
  }
  s_functions_hashed = 1;
}

// The built-in function of that (upper-cased) name, or NULL.
static const EvalFunction* EvalFindFunction(const char* name, unsigned hash) {
  if (!s_functions_hashed) EvalHashFunctions();
  for (int i = s_function_bucket[hash % kFunctionBuckets]; i; i = s_function_next[i - 1])
    if (strcmp(kFunctions[i - 1].name, name) == 0) return &kFunctions[i - 1];
  return NULL;
}

static double EvalCallFunction(const char* name, unsigned hash) {
  if (const EvalFunction* found = EvalFindFunction(name, hash)) {
    const EvalFunction& f = *found;
    // Each call keeps its own arguments, so nested calls cannot disturb them.
    double arguments[2] = {0.0, 0.0};
    for (int i = 0; i < f.count; i++) {
      if (i > 0 && !EvalRequire(',')) return 0.0;
      arguments[i] = EvalParseExpression();
    }
    return f.count == 1 ? f.one(arguments[0]) : f.two(arguments[0], arguments[1]);
  }
  if (s_block->unknown_function) {
    double arguments[KQ_EVAL_MAX_ARGUMENTS];
    const int count = EvalReadArgumentList(arguments);
    if (count < 0) return 0.0;
    return s_block->unknown_function(name, count, arguments);
  }
  return EvalReportError(name, KQ_EVAL_UNKNOWN_FUNCTION);
}

static double EvalVariableValue(const char* name, unsigned hash) {
  int slot = EvalFindHashed(name, hash);
  if (slot) {
    if (!s_parser.first_variable) s_parser.first_variable = slot;
    return s_variables[slot - 1].value;
  }
  if (s_auto_create) {
    // Created for an assignment; removed again at the end when none came.
    slot = EvalCreateVariable(name, 0.0);
    if (!slot) return EvalReportError(name, KQ_EVAL_UNKNOWN_VARIABLE);
    if (!s_parser.first_variable) s_parser.first_variable = slot;
    s_parser.pending = 1;
    s_parser.pending_slot = slot;
    s_parser.created++;
    s_created_by[slot - 1] = s_parser.serial;
    return 0.0;
  }
  if (s_block->unknown_name) return s_block->unknown_name(name);
  return EvalReportError(name, KQ_EVAL_UNKNOWN_VARIABLE);
}

// Reads a name (letters, '_', digits after the first; blanks between them
// allowed) upper-cased in one loop, hashing it on the way.
static double EvalParseIdentifier() {
  char name[KQ_EVAL_MAX_NAME + 1];
  int length = 0;
  int too_long = 0;
  unsigned hash = 0;
  const char* p = s_parser.pos;
  int left = s_parser.left;
  while (left > 0 && EvalSkipBlanks(&p, &left)) {
    const char c = EvalUpperCase(*p);
    if (!((c >= 'A' && c <= 'Z') || c == '_' || (length > 0 && c >= '0' && c <= '9'))) break;
    p++;
    left--;
    if (length < KQ_EVAL_MAX_NAME) {
      name[length++] = c;
      hash = EvalHashStep(hash, c);
    } else {
      too_long = 1;
    }
  }
  s_parser.pos = p;
  s_parser.left = left;
  name[length] = 0;

  const int call = s_parser.left > 0 && EvalPeekCharRange('(', '(');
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
  if (!call) return EvalVariableValue(name, hash);
  EvalConsume();
  const double v = EvalCallFunction(name, hash);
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
  if (s_parser.left <= 0) return EvalReportError(s_parser.pos, KQ_EVAL_BAD_SYNTAX);
  if (s_parser.depth >= KQ_EVAL_MAX_DEPTH) {
    // Too deep to follow safely: the rest of the text is not read.
    EvalReportError(s_parser.pos, KQ_EVAL_BAD_SYNTAX);
    s_parser.pos += s_parser.left;
    s_parser.left = 0;
    return 0.0;
  }
  s_parser.depth++;
  const double v = EvalParseUnaryInner();
  s_parser.depth--;
  return v;
}

static double EvalParseTerm() {
  double v = EvalParseUnary();
  while (s_parser.left > 0) {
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
  while (s_parser.left > 0) {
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
  if (s_parser.left <= 0) return v;
  const char op = EvalMatchOperator("=!<>?");
  switch (op) {
    case '=':
      if (s_parser.left > 0 && EvalAcceptCharRange('=', '=')) return v == EvalParseSum();
      if (!s_parser.first_variable) {
        EvalReportError(s_parser.pos, KQ_EVAL_BAD_SYNTAX);
        EvalParseSum();
        return 0.0;
      }
      {
        const int target = s_parser.first_variable;
        s_parser.pending = 0;
        const double r = EvalParseSum();
        s_variables[target - 1].value = r;
        s_created_by[target - 1] = 0;  // assigned: it stays
        return r;
      }
    case '!':
      if (s_parser.left > 0 && EvalAcceptCharRange('=', '=')) return !(v == EvalParseSum());
      return EvalReportError(s_parser.pos, KQ_EVAL_BAD_SYNTAX);
    case '<':
      if (s_parser.left > 0 && EvalAcceptCharRange('=', '=')) return v <= EvalParseSum();
      return v < EvalParseSum();
    case '>':
      if (s_parser.left > 0 && EvalAcceptCharRange('=', '=')) return v >= EvalParseSum();
      return v > EvalParseSum();
    case '?': {
      const int condition = v != 0.0;
      const double a = EvalParseSum();
      if (s_parser.left <= 0)
        EvalReportError(s_parser.pos, KQ_EVAL_BAD_SYNTAX);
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
  if (!s_parser.created) return;
  for (int i = 0; i < KQ_EVAL_MAX_VARIABLES; i++) {
    if (s_created_by[i] == s_parser.serial) EvalFreeSlot(i + 1);
  }
}

static double EvalEvaluate();

static double EvalString() {
  const double v = EvalEvaluate();
  EvalRemoveUnassigned();
  return v;
}

static double EvalEvaluate() {
  s_parser.first_variable = 0;
  if (s_parser.left == 0) {
    int out = 0;
    s_block->error(s_parser.pos, 0, &out);
    return 0.0;
  }
  const double v = EvalParseExpression();
  if (s_parser.left > 0) return EvalReportError(s_parser.pos, KQ_EVAL_BAD_SYNTAX);
  if (s_parser.pending) {
    s_parser.pending = 0;
    const kqEvalVariable& pending = s_variables[s_parser.pending_slot - 1];
    if (pending.name)
      EvalReportError(pending.name, KQ_EVAL_UNKNOWN_VARIABLE);
    else
      EvalReportError("", KQ_EVAL_UNKNOWN_VARIABLE);
    EvalFreeSlot(s_parser.pending_slot);
    return 0.0;
  }
  return v;
}

double kq_Evaluate(const char* text, int* error) {
  EvalEnsureInit();
  const EvalParser saved = s_parser;
  s_parser = EvalParser();
  if (++s_serial == 0) s_serial = 1;
  s_parser.serial = s_serial;
  s_parser.pos = text ? text : "";
  s_parser.left = (int)strlen(s_parser.pos);
  const double v = EvalString();
  if (error) *error = s_parser.error;
  s_parser = saved;
  return v;
}
