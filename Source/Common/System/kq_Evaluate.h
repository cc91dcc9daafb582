// Expression evaluator: arithmetic over doubles with named variables,
// constants, built-in functions, comparisons, logic, a conditional and a
// simple assignment. The console evaluates every line that is not a command
// with it.
#ifndef KQ_EVALUATE_H
#define KQ_EVALUATE_H

// Error codes of an evaluation; the first one found is the one reported.
enum {
  KQ_EVAL_OK = 0,
  KQ_EVAL_BAD_SYNTAX = 1,
  KQ_EVAL_UNKNOWN_FUNCTION = 2,
  KQ_EVAL_UNKNOWN_VARIABLE = 3
};

enum {
  KQ_EVAL_MAX_VARIABLES = 500,  // slots of the variable table
  KQ_EVAL_MAX_NAME = 255,       // longest name; longer names are a syntax error
  KQ_EVAL_MAX_ARGUMENTS = 17,   // most arguments handed to unknown_function
  KQ_EVAL_MAX_DEPTH = 200       // deepest nesting of brackets, signs and calls
};

struct kqEvalVariable {
  double value;
  char* name;  // upper-cased, from the callback block's alloc; NULL = free slot
};

// The callback block. Missing alloc, free and error members are filled with
// the defaults by kq_Eval_Init; without unknown_name, unknown names are
// created as variables for an assignment (and removed again when none comes).
struct kqEvalCallbacks {
  double (*error)(const char* where, int code, int* out);
  double (*unknown_name)(const char* name);
  double (*unknown_function)(const char* name, int count, double* arguments);
  void* (*alloc)(unsigned int size);
  void (*free)(void* block);
};

// Evaluates text (NULL reads as empty) and returns its value; the first error
// code goes through error when it is not NULL. A failed evaluation returns the
// value computed with 0.0 in the failed places, or 0.0 when the error is found
// at the end (text left over, an unknown name never assigned).
// The remainder of an integer division by zero (7%0) is 0.0.
double kq_Evaluate(const char* text, int* error);

// Installs a callback block (NULL: the built-in default block, which also
// loads the constants PI, E, ...). The block must outlive its use; it is kept,
// not copied, and its missing members are filled in. All variables are
// forgotten.
void kq_Eval_Init(kqEvalCallbacks* callbacks);

// Creates a variable in the first free slot (an existing one of the same name
// is not looked for). Returns non-zero, or 0 when all slots are used or the
// name cannot be stored.
int kq_Eval_SetVariable(const char* name, double value);

// Slot index + 1 of the first variable of that name (any case), 0 when absent.
int kq_Eval_FindVariable(const char* name);

// Removes the variable of that name, when there is one.
void kq_Eval_DeleteVariable(const char* name);

#endif
