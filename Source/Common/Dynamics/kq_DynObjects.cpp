#include "kq_DynObjects.h"

#include <stddef.h>

kqARSessionType* kqgAR_make_matrix_global = NULL;

int kq_DynObjects_Init(void) { return 0; }
int kq_DynObjects_Shutdown(void) { return 0; }
void kq_DynObject_Destroy(kqLump*) {}
int DeclareDynObjectAttributes(kqDynClass*) { return 0; }

void kq_M34_InverseTransformPoint(kqV3* out, const kqV3* point, const kqM34* frame) {
  kqV3 d;
  for (int i = 0; i < 3; i++) d.v[i] = point->v[i] - frame->row[3].v[i];
  for (int k = 0; k < 3; k++) {
    const kqV3* const axis = &frame->row[k];
    out->v[k] = d.v[0] * axis->v[0] + d.v[1] * axis->v[1] + d.v[2] * axis->v[2];
  }
}
