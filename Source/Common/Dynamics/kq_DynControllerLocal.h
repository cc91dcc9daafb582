// What the controller's files share: the pools and the global dependency
// list. Nothing outside the dynamics controller includes this.
#ifndef KQ_DYNCONTROLLERLOCAL_H
#define KQ_DYNCONTROLLERLOCAL_H

#include <stddef.h>
#include <stdint.h>

struct kqDependency;

// Handles of the seven controller pools (0 while absent).
struct kqDynControllerPools {
  uint32_t elements;
  uint32_t changes;
  uint32_t dependencies;
  uint32_t dependency_links;
  uint32_t flush_points;
  uint32_t flush_events;
  uint32_t possessions;
};
extern kqDynControllerPools kqgDyn_pools;

// Every dependency, newest first.
extern kqDependency* kqgDyn_dependencies;

// The controller's intrusive lists: a next pointer and a back link holding
// the address of the word that points at the record; insertion at the head.
template <typename T>
inline void LinkAtHead(T** head, T* record) {
  record->next = *head;
  if (*head) (*head)->back = &record->next;
  record->back = head;
  *head = record;
}

// Unlinks a linked record (an unlinked one is left alone).
template <typename T>
inline void Unlink(T* record) {
  if (!record->back) return;
  *record->back = record->next;
  if (record->next) record->next->back = record->back;
  record->next = NULL;
  record->back = NULL;
}

#endif
