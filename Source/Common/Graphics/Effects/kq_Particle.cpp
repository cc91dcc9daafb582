// Particles are not built yet: these entries keep the lump code's calls in
// place and do nothing until the particle system exists.
#include "kq_Particle.h"

#include <stddef.h>

void kq_Emitter_Destroy(kqLump *)
{
}

void kq_Emitter_SetLump(kqEmitter *, kqLump *)
{
}

kqModel *kq_Emitter_GetModel(const kqEmitter *)
{
  return NULL;
}

void kq_PPEmit_Lock(kqPPEmit *)
{
}

void kq_PPEmit_Unlock(kqPPEmit *)
{
}
