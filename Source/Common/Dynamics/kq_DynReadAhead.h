// Reading ahead of a per-step pass over a linked list: the pass keeps
// cursors some records ahead of the one it works on, and a cursor either
// prefetches a record's lines or reads a byte of them, which also brings in
// the page's address translation that a bare prefetch may be dropped for.
#ifndef KQ_DYNREADAHEAD_H
#define KQ_DYNREADAHEAD_H

#include <stddef.h>
#include <stdint.h>

// The record count steps further along `next`, or NULL past the end.
template <typename Record>
Record* kq_ReadAhead_Skip(Record* record, int count) {
  for (int i = 0; i < count && record != NULL; i++) record = record->next;
  return record;
}

// Moves a pass's cursors on with the record it works on next: cursor i
// stands lead[i] records ahead of it (the leads falling with i). When the
// list's change count is not the one seen, records were unlinked since and a
// cursor may stand on a freed one: the cursors start again from the record.
template <typename Record, int N>
void kq_ReadAhead_Advance(Record* (&at)[N], const int (&lead)[N], uint32_t* seen, uint32_t changes,
                          Record* record) {
  if (*seen != changes) {
    *seen = changes;
    Record* cursor = record;
    for (int i = N - 1; i >= 0; i--) {
      cursor = kq_ReadAhead_Skip(cursor, lead[i] - (i + 1 < N ? lead[i + 1] : 0));
      at[i] = cursor;
    }
    return;
  }
  for (int i = 0; i < N; i++)
    if (at[i] != NULL) at[i] = at[i]->next;
}

// Reads the byte at offset of the record without keeping it.
inline void kq_ReadAhead_Touch(const void* record, size_t offset) {
  const char value = *(static_cast<const volatile char*>(record) + offset);
  (void)value;
}

#endif  // KQ_DYNREADAHEAD_H
