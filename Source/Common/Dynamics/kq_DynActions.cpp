#include "kq_DynActions.h"

#include <stddef.h>

#include "kq_Lump.h"
#include "kq_PhysTypes.h"

int kq_Actions_Init(void) { return 0; }
int kq_Actions_Shutdown(void) { return 0; }

int kq_DynObject_ClearTransientActions(kqLump*) { return 0; }
int kq_DynObject_ClearContinuousActions(kqLump*) { return 0; }
int kq_DynObject_ResetActions(kqLump*, int) { return 0; }
void AngularVelocityFromMatrices(kqV3* out, const kqM34*, const kqM34*, float) {
  out->v[0] = out->v[1] = out->v[2] = 0.0f;
}
kqV3* kq_DynObject_GetActionLinearVelocity(kqLump* object) {
  if (object == NULL || object->body == NULL) return NULL;
  return &object->body->action_dv;
}
