// Particles, emitters, the pre-made emitters and the "DENT" replay session.
//
// An emitter is the payload of a KQ_LUMP_TYPE_PARTICLE_EMITTER lump; its
// particles are 52-byte elements of the "Particle pool" kept in two lists.
// The code that spawns, moves and draws particles is not part of the engine;
// what is here releases emitters and their particles, keeps the 32
// pre-made emitters ("PPEMIT" lumps of type 21) and replays dents pushed
// into a model's vertices. The emitter shapes are in kq_EmitterShapes.h.
#ifndef KQ_PARTICLE_H
#define KQ_PARTICLE_H

#include <stddef.h>
#include <stdint.h>

#include "kq_Vector.h"

struct kqLump;
struct kqModel;
struct kqMaterial;
struct kq_IMGMAP;
struct kqARSessionType;
struct kqEmitter;

// A particle: its fourth word links it into an emitter's list or the free
// list; the other words belong to the particle code.
struct kqParticle {
  uint32_t data0[3];
  kqParticle* next;
  uint32_t data1[9];
};

enum { KQ_PARTICLE_SIZE = 52, KQ_PARTICLES_PER_BLOCK = 512, KQ_PARTICLE_FIRST_BLOCKS = 16 };

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(kqParticle) == KQ_PARTICLE_SIZE, "a particle is 52 bytes");
#endif

enum : uint32_t {
  KQ_EMITTER_ALIVE = 0x1,               // cleared when the emitter is destroyed
  KQ_EMITTER_ACTIVE = 0x10000000,       // on the active-emitter list
  KQ_EMITTER_ACTIVE_EXTRA = 0x40000000  // cleared together with KQ_EMITTER_ACTIVE
};

typedef void (*kqEmitterDestroyFn)(kqEmitter* emitter);

// The fields of an emitter that the engine uses, in order; the particle
// code's own fields follow. Everything it holds goes with it.
struct kqEmitter {
  uint32_t flags;  // KQ_EMITTER_*
  kqMaterial* first_material;
  kqParticle* first_particles;
  kqMaterial* second_material;
  kqParticle* second_particles;
  kq_IMGMAP* image;
  kqModel* model;
  void* block;                          // a heap block of the emitter's
  kqEmitterDestroyFn destroy_callback;  // called first on destroy, or NULL
  kqLump* lump;                         // the lump that holds it, or NULL
  kqEmitter* next_active;               // link of the active-emitter list
};

// The particle free list, the active-emitter list, the live emitter count,
// the pool handle (0 while there is no pool) and the particle size.
extern kqParticle* kqgParticle_free_list;
extern kqEmitter* kqgActive_emitters;
extern int32_t kqgEmitter_count;
extern uint32_t kqgParticle_pool;
extern uint32_t kqgParticle_size;

// The particle pool (engine start-up and shutdown). Destroying it empties
// the free list.
void kq_Particle_CreatePool(void);
void kq_Particle_DestroyPool(void);

// Frees the emitter that is the lump's payload, with its particles, block,
// image, materials and model, and clears the payload. A lump without a
// payload is left alone.
void kq_Emitter_Destroy(kqLump* lump);
// Sets (or with NULL clears) the emitter's back-link to the lump that holds it.
void kq_Emitter_SetLump(kqEmitter* emitter, kqLump* lump);
// The model the emitter draws its particles with, NULL for none.
kqModel* kq_Emitter_GetModel(const kqEmitter* emitter);
// Takes an emitter flagged active off the active list, clearing its active
// bits and freeing its particles; any other emitter is left alone.
void Emitter_Deactivate(kqEmitter* emitter);
// Pushes the particles of the second list and then the first onto the free
// list, each in list order onto the head, and empties both lists.
void Emitter_FreeParticles(kqEmitter* emitter);

// ---- Pre-made emitters ------------------------------------------------------------------

enum { KQ_PPEMITS = 32 };

// A pre-made emitter; the fields after these belong to the particle code.
struct kqPPEmit {
  uint8_t lock_count;
  uint8_t in_use;
  uint16_t pad;
  kqLump* lump;  // its "PPEMIT" lump, NULL while there is none
};

extern kqPPEmit kqgPPEmits[KQ_PPEMITS];
extern kqLump* kqgPPEmit_lumps[KQ_PPEMITS];

// Creates the 32 "PPEMIT" lumps, each holding (and locking once) its record,
// and the vertex buffers they share (graphics start-up).
void kq_PPEmit_CreateAll(void);
// Releases the shared vertex buffers and destroys every lump (which unlocks
// its record); the lump pointers are cleared, so a second call does nothing
// more (engine shutdown).
void kq_PPEmit_ReleaseAll(void);
// Lock count of a pre-made emitter record +1; -1, clearing its in-use flag at
// 0. Unlock ignores NULL. Locking a record locked 255 times and unlocking an
// unlocked one are failed checks that change nothing.
void kq_PPEmit_Lock(kqPPEmit* record);
void kq_PPEmit_Unlock(kqPPEmit* record);

// Platform side: the vertex buffers the pre-made emitters share (the shared
// random buffers of the Direct3D layer, made only while there is a device;
// nothing on the host).
void PDCreateParticleVertexBuffers(void);
void PDReleaseParticleVertexBuffers(void);

// ---- Dents ------------------------------------------------------------------------------------

// One "DENT" record: the model, the dent's direction and strength, then one
// weight per vertex of the model. Its size is the vertex count + 23 bytes.
//   0 model  4 direction (3 floats)  16 strength  20 weights[vertex count]
struct kqDentRecord {
  kqModel* model;
  kqV3 direction;
  float strength;
  uint8_t weights[1];
};

enum { KQ_DENT_HEADER_BYTES = 20, KQ_DENT_SIZE_EXTRA = 23 };

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(kqDentRecord, weights) == KQ_DENT_HEADER_BYTES, "dent record layout");
#endif

// The "DENT" session type; NULL until registered.
extern kqARSessionType* kqgDent_session;

// Registers the "DENT" session type (engine start-up).
void kq_Dent_RegisterReplay(void);
// The replay's size callback: the record's model's vertex count + 23.
uint32_t DentRecordSize(const void* object, const void* record);
// Replays a record: each vertex position += weight x strength x direction x
// the sign of direction, so playing it backwards takes the dent out again;
// the record is left as it was. A record without a model, of a model
// without vertices to lock, or shorter than the model's weights changes
// nothing. Answers 0.
int DentPlayback(uint32_t argument, void* record, uint32_t size, void* object, int direction);

#endif
