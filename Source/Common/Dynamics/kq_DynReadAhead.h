// Reading ahead of a per-step pass over a linked list: the pass keeps
// cursors some records ahead of the one it works on, and a cursor either
// prefetches a record's lines or reads a byte of them, which also brings in
// the page's address translation that a bare prefetch may be dropped for.
#ifndef KQ_DYNREADAHEAD_H
#define KQ_DYNREADAHEAD_H

#include <stddef.h>

// The record count steps further along `next`, or NULL past the end.
template <typename Record>
Record* kq_ReadAhead_Skip(Record* record, int count) {
  for (int i = 0; i < count && record != NULL; i++) record = record->next;
  return record;
}

// Reads the byte at offset of the record without keeping it.
inline void kq_ReadAhead_Touch(const void* record, size_t offset) {
  const char value = *(static_cast<const volatile char*>(record) + offset);
  (void)value;
}

#endif  // KQ_DYNREADAHEAD_H
