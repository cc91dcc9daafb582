// Particles (see kq_Particle.h). Not built yet: the entries do nothing.
#include "kq_Particle.h"

#include <stddef.h>

void kq_PPEmit_CreateAll(void) {}

void kq_Emitter_Destroy(kqLump*) {}
void kq_Emitter_SetLump(kqEmitter*, kqLump*) {}
kqModel* kq_Emitter_GetModel(const kqEmitter*) { return NULL; }
void kq_PPEmit_Lock(kqPPEmit*) {}
void kq_PPEmit_Unlock(kqPPEmit*) {}
void kq_Dent_RegisterReplay(void) {}
void kq_Particle_CreatePool(void) {}
void kq_Particle_DestroyPool(void) {}
void kq_PPEmit_ReleaseAll(void) {}
