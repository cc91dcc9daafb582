#include "kq_PhysSleep.h"

#include <stddef.h>

#include "kq_DynBehaviours.h"

void kq_Phys_WakeBody(kqPhysBody* body, kqPhysBody*) { body->asleep = 0; }

// The body and its child bodies, depth first along the child chains; the
// trigger goes to the object of the body asked for.
static void MarkAsleep(kqPhysBody* body) {
  body->asleep = 1;
  body->rest_state = 0;
  for (kqPhysBody* child = body->first_child; child != NULL; child = child->next) MarkAsleep(child);
}

void kq_Phys_PutBodyToSleep(kqPhysBody* body) {
  MarkAsleep(body);
  kq_Trigger_FireForObject(body->lump, kqgTrigger_types[KQ_TRIGGER_BODY_SLEEPS]);
}

void kq_Phys_AddBody(kqPhysBody*, kqPhysBody**) {}

int kq_Body_IntersectsBodyList(kqPhysBody* body, kqPhysBody** first_body) {
  (void)first_body;
  if (body && body->transform) body->dyn_matrix = *body->transform;
  return 0;
}

int kq_Body_IntersectsBodyListAtNewTransform(kqPhysBody* body, kqPhysBody** first_body) {
  (void)body;
  (void)first_body;
  return 0;
}
