// Particles: the particle pool, the release of emitters and the pre-made
// emitters. The "DENT" replay session is in kq_Dent.cpp.
#define KQ_SOURCE_FILE ".\\Source\\Common\\Graphics\\Data\\kq_Particle"
#include "kq_Particle.h"

#include <stddef.h>

#include "kq_Debug.h"
#include "kq_Image.h"
#include "kq_Lump.h"
#include "kq_Material.h"
#include "kq_Memory.h"
#include "kq_Model.h"

kqParticle* kqgParticle_free_list = NULL;
kqEmitter* kqgActive_emitters = NULL;
int32_t kqgEmitter_count = 0;
uint32_t kqgParticle_pool = 0;
uint32_t kqgParticle_size = 0;

kqPPEmit kqgPPEmits[KQ_PPEMITS];
kqLump* kqgPPEmit_lumps[KQ_PPEMITS];

// ---- Lump payloads ------------------------------------------------------------------------------

static void DestroyEmitterPayload(kqLump* lump) { kq_Emitter_Destroy(lump); }
static void EmitterLeaves(kqLump*, void* payload) { kq_Emitter_SetLump((kqEmitter*)payload, NULL); }
static void EmitterArrives(kqLump* lump, void* payload) {
  kq_Emitter_SetLump((kqEmitter*)payload, lump);
}
static kqModel* EmitterModel(const void* payload) {
  return kq_Emitter_GetModel((const kqEmitter*)payload);
}
static void DestroyPPEmitPayload(kqLump* lump) { kq_PPEmit_Unlock((kqPPEmit*)lump->payload); }
static void PPEmitLeaves(kqLump*, void* payload) { kq_PPEmit_Unlock((kqPPEmit*)payload); }
static void PPEmitArrives(kqLump*, void* payload) { kq_PPEmit_Lock((kqPPEmit*)payload); }

static const kqLumpPayloadOps kEmitterOps = {DestroyEmitterPayload, EmitterLeaves, EmitterArrives,
                                             EmitterModel};
static const kqLumpPayloadOps kPPEmitOps = {DestroyPPEmitPayload, PPEmitLeaves, PPEmitArrives,
                                            NULL};

// Tells the lumps how to hold emitters and pre-made emitter records.
static void RegisterLumpPayloads(void) {
  kq_Lump_SetPayloadOps(KQ_LUMP_TYPE_PARTICLE_EMITTER, &kEmitterOps);
  kq_Lump_SetPayloadOps(KQ_LUMP_TYPE_UNKNOWN, &kPPEmitOps);
}

// ---- Pool --------------------------------------------------------------------------------------

// Opens the particles: the pool, and the lumps' handling of their payloads.
void kq_Particle_CreatePool(void) {
  RegisterLumpPayloads();
  kqgParticle_size = KQ_PARTICLE_SIZE;
  kqgParticle_pool = MemCreatePool(KQ_PARTICLE_SIZE, KQ_PARTICLES_PER_BLOCK,
                                   KQ_PARTICLE_FIRST_BLOCKS, "Particle pool", 0);
}

void kq_Particle_DestroyPool(void) {
  // The free list lies in the pool's blocks.
  kqgParticle_free_list = NULL;
  if (kqgParticle_pool == 0) return;
  MemDestroyPool(kqgParticle_pool);
  kqgParticle_pool = 0;
}

// ---- Emitters ----------------------------------------------------------------------------------

static void FreeParticleList(kqParticle** list) {
  kqParticle* particle = *list;
  while (particle != NULL) {
    kqParticle* const next = particle->next;
    particle->next = kqgParticle_free_list;
    kqgParticle_free_list = particle;
    particle = next;
  }
  *list = NULL;
}

void Emitter_FreeParticles(kqEmitter* emitter) {
  FreeParticleList(&emitter->second_particles);
  FreeParticleList(&emitter->first_particles);
}

void Emitter_Deactivate(kqEmitter* emitter) {
  if (!(emitter->flags & KQ_EMITTER_ACTIVE)) return;
  kqEmitter** link = &kqgActive_emitters;
  while (*link != NULL && *link != emitter) link = &(*link)->next_active;
  if (*link == NULL) return;
  *link = emitter->next_active;
  emitter->next_active = NULL;
  emitter->flags &= ~(KQ_EMITTER_ACTIVE | KQ_EMITTER_ACTIVE_EXTRA);
  Emitter_FreeParticles(emitter);
}

// The callback first (it may still read everything), then off the active
// list, then the particles, the emitter's own block and its references.
void kq_Emitter_Destroy(kqLump* lump) {
  kqEmitter* const emitter = (kqEmitter*)lump->payload;
  if (emitter == NULL) return;
  if (emitter->destroy_callback != NULL) emitter->destroy_callback(emitter);
  emitter->flags &= ~KQ_EMITTER_ALIVE;
  Emitter_Deactivate(emitter);
  kqgEmitter_count--;
  Emitter_FreeParticles(emitter);
  MemFree(emitter->block);
  kq_ReleaseImgMap(emitter->image);
  kq_ReleaseMaterial(emitter->first_material);
  kq_ReleaseMaterial(emitter->second_material);
  kq_Model_Release(emitter->model);
  MemFree(emitter);
  lump->payload = NULL;
}

void kq_Emitter_SetLump(kqEmitter* emitter, kqLump* lump) { emitter->lump = lump; }

kqModel* kq_Emitter_GetModel(const kqEmitter* emitter) {
  return emitter != NULL ? emitter->model : NULL;
}

// ---- Pre-made emitters -------------------------------------------------------------------------

void kq_PPEmit_CreateAll(void) {
  // A second display set-up makes them again: the first set goes first, so
  // no lump is orphaned and no record stays locked.
  if (kqgPPEmit_lumps[0] != NULL) kq_PPEmit_ReleaseAll();
  RegisterLumpPayloads();  // the records' lumps lock them
  for (int i = 0; i < KQ_PPEMITS; i++) {
    kqPPEmit* const record = &kqgPPEmits[i];
    record->in_use = 0;
    kqLump* const lump = kq_Lump_Create(KQ_LUMP_TYPE_UNKNOWN, "PPEMIT");
    record->lump = lump;
    kqgPPEmit_lumps[i] = lump;
    kq_Lump_SetObject(lump, record);
  }
  PDCreateParticleVertexBuffers();
}

void kq_PPEmit_ReleaseAll(void) {
  PDReleaseParticleVertexBuffers();
  for (int i = 0; i < KQ_PPEMITS; i++) {
    kqPPEmit* const record = &kqgPPEmits[i];
    record->in_use = 0;
    kqLump* const lump = kqgPPEmit_lumps[i];
    // Cleared first: a second release finds nothing to destroy.
    kqgPPEmit_lumps[i] = NULL;
    record->lump = NULL;
    kq_Lump_DestroyTree(lump);
  }
}

// The count is one byte: a lock past 255 or an unlock of an unlocked record
// would wrap it and leave the record in use, or free it while held.
void kq_PPEmit_Lock(kqPPEmit* record) {
  if (record->lock_count == UINT8_MAX) {
    KQ_FAIL("Particle Error", "A pre-made emitter cannot be locked more than %u times.",
            (unsigned)UINT8_MAX);
    return;
  }
  record->lock_count++;
}

void kq_PPEmit_Unlock(kqPPEmit* record) {
  if (record == NULL) return;
  if (record->lock_count == 0) {
    KQ_FAIL("Particle Error", "A pre-made emitter was unlocked while not locked.");
    return;
  }
  if (--record->lock_count == 0) record->in_use = 0;
}
