// Host stand-ins for the Direct3D side of the material passes: there is no
// device, so no set-up validates and the set-ups configure nothing.
#include "kq_MaterialPass.h"

#include <stddef.h>

// Answers the material-pass entry points with fixed results. The set-up functions all go through
// Drawn, which runs the caller's draw callback and hands back the count that set-up passed in;
// their material and matrix arguments are not read.
enum : uint32_t { NO_DEVICE = 0x80004005u };  // E_FAIL

// The cast turns 0x80004005 into a negative number, so a caller testing the sign sees a failure.
int32_t ValidatePassSetup(kqMaterial*, kqPassSetupFunction) { return (int32_t)NO_DEVICE; }

int PDDeviceHasModulate4X(void) { return 0; }

// The callback runs once with 0 as its second argument, even when layers is 3. A null callback is
// skipped and the count is still returned.
static int Drawn(kqPassDrawCallback callback, void* argument, int layers) {
  if (callback != NULL) callback(argument, 0);
  return layers;
}

int SetupPassSpecularMap(kqMaterial*, kqM34*, kqPassDrawCallback callback, void* argument) {
  return Drawn(callback, argument, 2);
}
int SetupPassTextureBlend(kqMaterial*, kqM34*, kqPassDrawCallback callback, void* argument) {
  return Drawn(callback, argument, 2);
}
int SetupPassTextureAddSubtract(kqMaterial*, kqM34*, kqPassDrawCallback callback, void* argument) {
  return Drawn(callback, argument, 2);
}
int SetupPassTextureMaskedAdd(kqMaterial*, kqM34*, kqPassDrawCallback callback, void* argument) {
  return Drawn(callback, argument, 2);
}
int SetupPassScaledTextureAdd(kqMaterial*, kqM34*, kqPassDrawCallback callback, void* argument) {
  return Drawn(callback, argument, 2);
}
int SetupPassScaledTextureOp(kqMaterial*, kqM34*, kqPassDrawCallback callback, void* argument) {
  return Drawn(callback, argument, 2);
}
int SetupPassScaledTextureOpAdd(kqMaterial*, kqM34*, kqPassDrawCallback callback, void* argument) {
  return Drawn(callback, argument, 3);
}
int SetupPassScaledTextureAddSubtract(kqMaterial*, kqM34*, kqPassDrawCallback callback,
                                      void* argument) {
  return Drawn(callback, argument, 3);
}
int SetupPassTwoTextureAddSubtract(kqMaterial*, kqM34*, kqPassDrawCallback callback,
                                   void* argument) {
  return Drawn(callback, argument, 2);
}
