// Functions registered under text names, so that data can name behaviour
// (the joint weakness callbacks among them). One list, newest first; names
// may repeat.
#ifndef KQ_CALLBACK_H
#define KQ_CALLBACK_H

#include <stdint.h>

// A registered function; callers cast it back to the type they registered.
typedef void (*kqCallbackFunction)(void);

// A record of the "Callback Chain Pool".
struct kqCallback {
  kqCallbackFunction function;
  char* name;        // a heap copy of the name, owned
  kqCallback* next;  // the record registered before this one
};

// Registers function under name (copied). 0, KQ_ERROR_NO_MEMORY when the
// pool, the record or the name copy cannot be had, or
// KQ_ERROR_INVALID_PARAMETER for a NULL name.
int kq_RegisterCallback(kqCallbackFunction function, const char* name);
// The function most recently registered under exactly this name, or NULL.
kqCallbackFunction kq_FindCallback(const char* name);
// The newest record, NULL when none.
const kqCallback* kq_FirstCallback(void);
// Frees every record and name and the pool; the next registration makes a
// fresh pool. Answers 0.
int kq_FreeCallbacks(void);

#endif
