// The named-callback registry: one list of pool records, newest first.
#include "kq_Callback.h"

#include <string.h>

#include "kq_Memory.h"

namespace {

enum { kCallbacksPerBlock = 32 };

// The pool and the list live and end together: kq_FreeCallbacks clears both, so a later
// registration starts with a new pool.
struct CallbackState {
  uint32_t pool;  // 0 until the first registration
  kqCallback* first;
};

}  // namespace

static CallbackState s_callbacks = {0, NULL};

int kq_RegisterCallback(kqCallbackFunction function, const char* name) {
  if (!name) return KQ_ERROR_INVALID_PARAMETER;
  if (s_callbacks.pool == 0) {
    s_callbacks.pool =
        MemCreatePool(sizeof(kqCallback), kCallbacksPerBlock, 1, "Callback Chain Pool", 0);
    if (s_callbacks.pool == 0) return KQ_ERROR_NO_MEMORY;
  }
  kqCallback* record = static_cast<kqCallback*>(MemPoolAlloc(s_callbacks.pool, 0, NULL));
  if (!record) return KQ_ERROR_NO_MEMORY;
  const uint32_t length = static_cast<uint32_t>(strlen(name)) + 1;
  char* copy = static_cast<char*>(MemAlloc(length, KQ_MEM_SOURCE, name));
  if (!copy) {
    // The record is not linked yet, so handing it back leaves the list as it was.
    MemPoolFree(s_callbacks.pool, record);
    return KQ_ERROR_NO_MEMORY;
  }
  record->function = function;
  record->name = copy;
  // Linking at the head lets a repeated name hide the older entry, since kq_FindCallback stops at
  // the first match; the older record stays in the list.
  record->next = s_callbacks.first;
  s_callbacks.first = record;
  return 0;
}

kqCallbackFunction kq_FindCallback(const char* name) {
  if (!name) return NULL;
  for (const kqCallback* record = s_callbacks.first; record; record = record->next)
    if (strcmp(record->name, name) == 0) return record->function;
  return NULL;
}

const kqCallback* kq_FirstCallback(void) { return s_callbacks.first; }

int kq_FreeCallbacks(void) {
  // The name copies are separate allocations reached only through the records, so they must be
  // freed before the pool that holds those records goes.
  for (kqCallback* record = s_callbacks.first; record; record = record->next) MemFree(record->name);
  if (s_callbacks.pool) MemDestroyPool(s_callbacks.pool);
  s_callbacks.pool = 0;
  s_callbacks.first = NULL;
  return 0;
}
