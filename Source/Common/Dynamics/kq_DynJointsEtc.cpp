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
int BreakJoint(void* /*object*/, void* /*other*/, int /*angular*/, float /*load*/) { return 9; }
