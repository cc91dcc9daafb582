// The flare meshes are not built yet: this entry keeps the light code's call
// in place and does nothing until they exist.
#include "kq_Flare.h"

void kq_Flare_Init(void) {}

void kq_Flare_FreeMeshes(void) {}
