#include "kq_DynJointsEtc.h"

int ConstraintTorqueWeaknessCallBack(void* /*object*/, void* /*other*/, int /*angular*/,
                                     float /*load*/) {
  return 9;
}
int ConstraintTorqueWeaknessNoTwistCallBack(void* /*object*/, void* /*other*/, int /*angular*/,
                                            float /*load*/) {
  return 9;
}
int ConstraintForceWeaknessCallBack(void* /*object*/, void* /*other*/, int /*angular*/,
                                    float /*load*/) {
  return 9;
}
int kq_Joint_Reanchor(kqLump*, kqLump*, const kqV3*, const kqV3*) { return 0; }
int kq_Springs_DeleteForElement(kqLump*) { return 0; }
void kq_Springs_Apply(void) {}
int kq_DynObject_HasActiveSpring(kqLump* /*object*/) { return 0; }
int BreakJoint(void* /*object*/, void* /*other*/, int /*angular*/, float /*load*/) { return 9; }
