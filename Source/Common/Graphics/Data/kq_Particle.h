// Particles, emitters and the pre-made emitters.
#ifndef KQ_PARTICLE_H
#define KQ_PARTICLE_H

struct kqLump;
struct kqModel;
struct kqEmitter;
struct kqPPEmit;

// Creates the 32 pre-made emitters (graphics start-up).
void kq_PPEmit_CreateAll(void);

// Frees the emitter that is the lump's payload and clears the payload.
void kq_Emitter_Destroy(kqLump* lump);
// Sets (or with NULL clears) the emitter's back-link to the lump that holds it.
void kq_Emitter_SetLump(kqEmitter* emitter, kqLump* lump);
// The model the emitter draws its particles with, NULL for none.
kqModel* kq_Emitter_GetModel(const kqEmitter* emitter);
// Lock count of a pre-made emitter record +1; -1, clearing its in-use flag at
// 0. Unlock ignores NULL.
void kq_PPEmit_Lock(kqPPEmit* record);
void kq_PPEmit_Unlock(kqPPEmit* record);

// Registers the particle replay session type (engine start-up).
void kq_Dent_RegisterReplay(void);
// The particle pool (engine start-up and shutdown).
void kq_Particle_CreatePool(void);
void kq_Particle_DestroyPool(void);
// Releases the pre-made emitters (engine shutdown).
void kq_PPEmit_ReleaseAll(void);

#endif
