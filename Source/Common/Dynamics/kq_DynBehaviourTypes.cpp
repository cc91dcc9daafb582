// The standard trigger and behaviour types (see kq_DynBehaviourTypes.h).
#include "kq_DynBehaviourTypes.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include "kq_Debug.h"
#include "kq_DynActions.h"
#include "kq_DynAttributes.h"
#include "kq_DynController.h"
#include "kq_DynObjects.h"
#include "kq_Image.h"
#include "kq_Lump.h"
#include "kq_Material.h"
#include "kq_Matrix.h"
#include "kq_Memory.h"
#include "kq_PhysTypes.h"
#include "kq_Timer.h"
#include "kq_Viewport.h"

// Builds the tables of trigger types, behaviour types and ready-made templates that animate an
// owner's body matrix, material layers or attributes over time. For each type a bind function
// turns the caller's source into parameter storage, a test or act function reads that storage
// later, and an unbind undoes what the bind took. Most acts evaluate a wave or a spin angle and
// write the result, directly into a body or layer, or through the tracked attribute write.
// kq_Behaviours_Init makes the types before the templates that point to them, and
// kq_Behaviours_Shutdown removes the bindings before freeing the types.
kqTriggerType* kqgTrigger_types[KQ_TRIGGER_TYPES];
// Indexed by slot number, not by order of creation. Slot 4 is never created and stays NULL, so a
// lookup by slot must allow for that.
kqBehaviourType* kqgBehaviour_types[KQ_BEHAVIOUR_SLOTS];
// Packed without gaps by CreateTemplates, so an index here is not a slot number.
kqBehaviourTemplate* kqgBehaviour_templates[KQ_BEHAVIOUR_TEMPLATES];

namespace {

// The dynamic-object attribute the body behaviours write: "Global dynamics matrix".
const int kDynMatrixAttribute = 1;
const uint32_t kInPhysicsFlag = 0x800;
const uint32_t kLumpDynamicFlags = 0x4000 | 0x8000;
// The layer or attribute of a binding made without a source: none, so that
// it changes nothing (and its unbind frees no one's transform).
const int32_t kNoIndex = -1;

// Pool handle, 0 while there is no pool. Users get it through kq_Behaviours_TextureAnimationPool,
// so it must not be kept across a shutdown.
uint32_t texture_animation_pool = 0;

// An infinity or a NaN minus itself is NaN, which compares unequal to 0. Compiler options that
// assume finite maths would fold this to true and break SpinAngle's checks.
bool IsFinite(float f) { return f - f == 0.0f; }

// Read as a running time: SpinAngle takes whole periods off it and PeriodicTriggerTest compares it
// with a due time, so periods are in its unit.
float Now(void) { return kq_GetFramePeriod(); }

// Keeps the low 32 bits of the pointer. Sources that are plain words or float bits travel inside
// the pointer value itself, so nothing is dereferenced here.
uint32_t Word(const void* source) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(source));
}

// ---- Owners -----------------------------------------------------------------------

bool OwnerOfClass(const void* owner, const kqDynClass* dynamics_class) {
  // A class pointer that is still NULL matches no owner, so acts run before the class exists do
  // nothing.
  return dynamics_class && owner &&
         kq_DynElement_GetElementClass(owner) == dynamics_class->element_class;
}

// The owner as a dynamic object with a body, else NULL.
kqLump* DynamicObject(void* owner) {
  // The class must be checked before the cast: an owner of another class is not a kqLump, and
  // reading its body field would read unrelated memory.
  if (!OwnerOfClass(owner, kqgDyn_object_class)) return NULL;
  kqLump* lump = static_cast<kqLump*>(owner);
  return lump->body ? lump : NULL;
}

// Layer n of a material owner, with a texture transform when asked; NULL
// otherwise.
kqMaterialLayer* Layer(void* owner, int32_t n, bool with_transform) {
  if (!OwnerOfClass(owner, kqgDyn_material_class)) return NULL;
  kqMaterial* material = static_cast<kqMaterial*>(owner);
  // kNoIndex is rejected by the n < 0 test, which is how a binding made without a source becomes
  // inert. The result points into the material's own array, so it is looked up afresh for each act
  // and not stored.
  if (n < 0 || n >= material->layer_count || !material->layers) return NULL;
  kqMaterialLayer* layer = &material->layers[n];
  // Acts ask for the transform because they write through it. Binds and unbinds do not, since the
  // first may be about to install one and the second just needs the layer to exist.
  if (with_transform && !layer->transform) return NULL;
  return layer;
}

// The owner's attribute when it holds at least size bytes, else NULL.
void* Attribute(void* owner, int32_t index, uint32_t size) {
  uint32_t held = 0;
  void* p = kq_DynElement_GetAttributePtr(owner, index, &held);
  // An attribute smaller than the wanted type counts as absent, so a caller's memcpy of size bytes
  // stays inside it.
  return p && held >= size ? p : NULL;
}

// ---- Values -------------------------------------------------------------------------

// 360 x (t - floor (t / period) x period) / period; 0 for a rate of 0 or
// one that is not finite.
float SpinAngle(float period) {
  // A rate of 0 reaches this point as an infinite period, and an infinite rate as a period of 0;
  // both mean no rotation.
  if (period == 0.0f || !IsFinite(period)) return 0.0f;
  const float t = Now();
  // With t = 1 and a period of 4, floor (0.25) is 0 and the angle is 360 x 1 / 4 = 90. With a
  // period of -4, floor (-0.25) is -1, the remainder is 1 - 4 = -3 and the angle is 270, so a
  // negative rate turns the other way while the angle stays positive.
  const float angle = 360.0f * (t - floorf(t / period) * period) / period;
  return IsFinite(angle) ? angle : 0.0f;
}

// A rate of 0 is not caught here: the division gives infinity, which SpinAngle answers with angle
// 0.
float PeriodOfRate(float rate) { return 1.0f / rate; }

// The axis is 0, 1 or 2 for x, y and z; another value leaves the matrix as it was. The angle is in
// degrees, as SpinAngle delivers it.
void SetRotationRows(kqM34* m, int axis, float degrees) {
  if (axis == 0) kq_M33_RotationX(m, degrees);
  if (axis == 1) kq_M33_RotationY(m, degrees);
  if (axis == 2) kq_M33_RotationZ(m, degrees);
}

// Turns the vector it is given by degrees from where it points now, unlike SetRotationRows, which
// is handed a whole angle. Callers must therefore pass a change of angle and not a total.
void RotateV3(kqV3* v, int axis, float degrees) {
  if (axis == 0) kq_V3_RotateX(v, degrees);
  if (axis == 1) kq_V3_RotateY(v, degrees);
  if (axis == 2) kq_V3_RotateZ(v, degrees);
}

// The weight 0 gives the start and 1 the end, because the binds store delta = end - start. It is
// not clamped: with start 2 and delta 6, a weight of 0.5 gives 5 and a weight of 1.5 gives 11,
// beyond the end.
kqV3 OnLine3(const kqV3& start, const kqV3& delta, float w) {
  kqV3 p;
  for (int i = 0; i < 3; i++) p.v[i] = start.v[i] + w * delta.v[i];
  return p;
}

// The two-component form of OnLine3, also without a clamp on the weight.
kqV2 OnLine2(const kqV2& start, const kqV2& delta, float w) {
  return kqV2{start.x + w * delta.x, start.y + w * delta.y};
}

// ---- Body matrix --------------------------------------------------------------------

// The body's "Global dynamics matrix" was written in place: the physics is
// told, and a body outside the physics shows it through its lump matrix,
// which nothing else copies for it.
void FinishBodyWrite(kqLump* lump) {
  // Acts that store straight into dyn_matrix must call this afterwards, since they bypass
  // kq_DynElement_SetAttribute and nothing else would set the changed bit.
  kqPhysBody* body = lump->body;
  body->changed_attributes |= AttributeBit(kDynMatrixAttribute);
  if (!(body->dyn_flags & kInPhysicsFlag)) kq_M34_Copy(&lump->matrix, &body->dyn_matrix);
}

// Rows 0-2 of the matrix = rows of the lump's matrix named by mask, then
// orthonormalised.
void TakeAxes(kqM34* m, const kqLump* lump, uint32_t mask) {
  // With mask 5, rows 0 and 2 come from the lump and row 1 stays as it was. Bits above bit 2 have
  // no effect, and the loop leaves row 3, the origin, alone.
  for (int r = 0; r < 3; r++)
    if (mask & (1u << r)) m->row[r] = lump->matrix.row[r];
  // Rows taken from two different matrices need not be perpendicular to each other, so the mixture
  // has to be made a rotation again.
  kq_M33_OrthonormaliseInPlace(m);
}

// ---- Binds ---------------------------------------------------------------------------

int BindWord(void*, kqBehaviourType*, kqTriggerType*, const void* source, void* storage) {
  *static_cast<uint32_t*>(storage) = Word(source);
  return 0;
}

// Slot 0 keeps the function itself.
int BindFunction(void*, kqBehaviourType*, kqTriggerType*, const void* source, void* storage) {
  *static_cast<const void**>(storage) = source;
  return 0;
}

// The source word holds the rate's float bits.
int BindRate(void*, kqBehaviourType*, kqTriggerType*, const void* source, void* storage) {
  // The bits are moved with memcpy because the word is a float's pattern, not a number to convert.
  // What is stored is the period, so that the act does not have to invert the rate.
  const uint32_t bits = Word(source);
  float rate;
  memcpy(&rate, &bits, sizeof rate);
  *static_cast<float*>(storage) = PeriodOfRate(rate);
  return 0;
}

// Serves layer slot 16 through BindRateLayer and attribute slots 25 to 27 and 36, so the index
// means a layer in the first case and an attribute in the others.
int BindRateIndex(void*, kqBehaviourType*, kqTriggerType*, const void* source, void* storage) {
  const kqRateIndexSource* s = static_cast<const kqRateIndexSource*>(source);
  kqRateIndexParams* p = static_cast<kqRateIndexParams*>(storage);
  if (!s) {
    p->index = kNoIndex;
    return 0;
  }
  p->period = PeriodOfRate(s->rate);
  p->index = s->index;
  return 0;
}

// Slot 16 also gives its layer an identity transform.
int BindRateLayer(void* owner, kqBehaviourType* b, kqTriggerType* t, const void* source,
                  void* storage) {
  // The parameters must be filled first, because the layer number is read back from them. Without
  // a source that number is kNoIndex and Layer finds nothing to give a transform to.
  BindRateIndex(owner, b, t, source, storage);
  const kqRateIndexParams* p = static_cast<const kqRateIndexParams*>(storage);
  if (Layer(owner, p->index, false))
    kq_SetMaterialTransformPtr(static_cast<kqMaterial*>(owner), p->index, kq_M23_Identity());
  return 0;
}

// Slots 17 to 21 use this. Unlike BindRateLayer it installs no transform, so their acts do nothing
// on a layer that has none.
int BindIndexedWave(void*, kqBehaviourType*, kqTriggerType*, const void* source, void* storage) {
  const kqIndexedWaveSource* s = static_cast<const kqIndexedWaveSource*>(source);
  kqIndexedWaveParams* p = static_cast<kqIndexedWaveParams*>(storage);
  if (!s) {
    p->index = kNoIndex;
    return 0;
  }
  p->index = s->index;
  // kq_Wave_Init has the signature of a bind function and stands in the table as one for slots 8
  // to 13. Here it is called directly, so the owner and type arguments are NULL.
  kq_Wave_Init(NULL, NULL, NULL, s->wave, &p->wave);
  return 0;
}

int BindAttributeWave(void*, kqBehaviourType*, kqTriggerType*, const void* source, void* storage) {
  const kqIndexedWaveSource* s = static_cast<const kqIndexedWaveSource*>(source);
  kqAttributeWaveParams* p = static_cast<kqAttributeWaveParams*>(storage);
  // Set before the test for a source, so that WaveChange sees a first act however the binding was
  // made.
  p->first = 1;
  if (!s) {
    p->index = kNoIndex;
    return 0;
  }
  p->index = s->index;
  kq_Wave_Init(NULL, NULL, NULL, s->wave, &p->wave);
  return 0;
}

int BindWaveLine3(void*, kqBehaviourType*, kqTriggerType*, const void* source, void* storage) {
  const kqWaveLine3Source* s = static_cast<const kqWaveLine3Source*>(source);
  kqWaveLine3Params* p = static_cast<kqWaveLine3Params*>(storage);
  if (!s) return 0;
  kq_Wave_Init(NULL, NULL, NULL, s->wave, &p->wave);
  p->start = s->start;
  // The difference is worked out once here, which leaves OnLine3 one multiplication and one
  // addition per coordinate at each act.
  kq_V3_Sub(&p->delta, &s->end, &s->start);
  return 0;
}

int BindAttributeWaveLine3(void*, kqBehaviourType*, kqTriggerType*, const void* source,
                           void* storage) {
  // The attribute form of BindWaveLine3: the same line and wave, plus the index of the matrix
  // attribute whose origin is to move.
  const kqAttributeWaveLine3Source* s = static_cast<const kqAttributeWaveLine3Source*>(source);
  kqAttributeWaveLine3Params* p = static_cast<kqAttributeWaveLine3Params*>(storage);
  if (!s) {
    p->index = kNoIndex;
    return 0;
  }
  kq_Wave_Init(NULL, NULL, NULL, s->wave, &p->wave);
  p->start = s->start;
  kq_V3_Sub(&p->delta, &s->end, &s->start);
  p->index = s->index;
  return 0;
}

// Shared by slot 22, where the index is a layer, and slot 40, where it is an attribute. Just slot
// 22 pairs it with an unbind that frees a layer transform.
int BindWaveLine2(void*, kqBehaviourType*, kqTriggerType*, const void* source, void* storage) {
  const kqWaveLine2Source* s = static_cast<const kqWaveLine2Source*>(source);
  kqWaveLine2Params* p = static_cast<kqWaveLine2Params*>(storage);
  if (!s) {
    p->index = kNoIndex;
    return 0;
  }
  kq_Wave_Init(NULL, NULL, NULL, s->wave, &p->wave);
  p->start = s->start;
  kq_V2_Sub(&p->delta, &s->end, &s->start);
  p->index = s->index;
  return 0;
}

// The table is copied; without one (or a count of 0) the act does nothing.
int BindFrameTable(void*, kqBehaviourType*, kqTriggerType*, const void* source, void* storage) {
  const kqFrameTableSource* s = static_cast<const kqFrameTableSource*>(source);
  kqFrameTableParams* p = static_cast<kqFrameTableParams*>(storage);
  if (!s) {
    p->layer = kNoIndex;
    return 0;
  }
  kq_Wave_Init(NULL, NULL, NULL, s->wave, &p->wave);
  p->layer = s->layer;
  p->count = s->count;
  // The frames pointer is not written on this path, so ActFrameTable's NULL test and
  // UnbindFrameTable's MemFree depend on the storage having started zeroed.
  if (!s->table || s->count <= 0) return 0;
  const uint32_t bytes = static_cast<uint32_t>(s->count) * sizeof(void*);
  // The array of pointers is copied, so the caller may drop its table after the bind. The images
  // it points to gain no reference here and must outlive the binding. If the allocation fails the
  // bind still answers 0 and ActFrameTable does nothing.
  p->frames = static_cast<void**>(MemAlloc(bytes, 0));
  if (p->frames) MemCopy(p->frames, s->table, bytes);
  return 0;
}

// Trigger 17: collision events are wanted for the binding's lifetime.
int BindCollision(void* owner, kqBehaviourType*, kqTriggerType*, const void* source,
                  void* storage) {
  kqCollisionTrigger* p = static_cast<kqCollisionTrigger*>(storage);
  p->word = Word(source);
  kqLump* lump = DynamicObject(owner);
  if (!lump) return 0;
  // The flags have to be read before the collision flag is added, or UnbindCollision would bring
  // that flag back as if the object had owned it.
  p->saved_flags = kq_DynObject_GetFlags(lump);
  kq_DynObject_AddFlags(lump, KQ_TRIGGER_COLLISION_FLAG);
  return 0;
}

// ---- Unbinds -------------------------------------------------------------------------

int UnbindLayerTransform(void* owner, kqBehaviourType*, kqTriggerType*, void* parameters) {
  // Every layer slot keeps its layer number in its first word but slot 22.
  const int32_t layer = *static_cast<const int32_t*>(parameters);
  // The layer is looked up again because the material may have fewer layers now, and because a
  // binding without a source holds kNoIndex. Layer is asked without a transform, as the call below
  // takes the layer number.
  if (Layer(owner, layer, false)) kq_FreeMaterialTransform(static_cast<kqMaterial*>(owner), layer);
  return 0;
}

int UnbindRateLayer(void* owner, kqBehaviourType*, kqTriggerType*, void* parameters) {
  const int32_t layer = static_cast<const kqRateIndexParams*>(parameters)->index;
  if (Layer(owner, layer, false)) kq_FreeMaterialTransform(static_cast<kqMaterial*>(owner), layer);
  return 0;
}

// kqWaveLine2Params does not start with its index, so this slot cannot share UnbindLayerTransform
// and reads the field by name.
int UnbindWaveLine2Layer(void* owner, kqBehaviourType*, kqTriggerType*, void* parameters) {
  const int32_t layer = static_cast<const kqWaveLine2Params*>(parameters)->index;
  if (Layer(owner, layer, false)) kq_FreeMaterialTransform(static_cast<kqMaterial*>(owner), layer);
  return 0;
}

int UnbindFrameTable(void*, kqBehaviourType*, kqTriggerType*, void* parameters) {
  kqFrameTableParams* p = static_cast<kqFrameTableParams*>(parameters);
  MemFree(p->frames);
  // Cleared so that a later look at the parameters finds no table instead of a freed one.
  p->frames = NULL;
  return 0;
}

// Another collision binding of the owner than the one with these parameters.
bool OtherCollisionBinding(void* owner, kqTriggerType* trigger, const void* parameters) {
  // Walks the list of the owner's trigger links. The binding being removed is told apart by the
  // address of its parameters, so the answer is the same whether or not it is still linked.
  kqTriggerLink** possessions = kq_DynElement_GetPossessions(owner);
  for (kqTriggerLink* link = possessions ? *possessions : NULL; link; link = link->owner_next) {
    const kqBehaviourBinding* b = link->binding;
    if (b->trigger == trigger && b->trigger_parameters != parameters) return true;
  }
  return false;
}

// The saved flags come back, and 0x1000 goes when no other collision
// binding wants it. Only while the object has a body and a list: an object
// being released has left its list already, and rejoining the physics then
// would need the list it no longer has.
int UnbindCollision(void* owner, kqBehaviourType*, kqTriggerType* trigger, void* parameters) {
  const kqCollisionTrigger* p = static_cast<const kqCollisionTrigger*>(parameters);
  kqLump* lump = DynamicObject(owner);
  if (!lump || !kq_DynObject_GetList(lump)) return 0;
  // The saved flags are added to the present ones and do not replace them, so flags set during the
  // binding survive. With 0x10 saved and 0x1020 now, the sum is 0x1030, and the next line leaves
  // 0x30 if no other collision binding exists.
  uint32_t flags = kq_DynObject_GetFlags(lump) | p->saved_flags;
  if (!OtherCollisionBinding(owner, trigger, parameters)) flags &= ~KQ_TRIGGER_COLLISION_FLAG;
  kq_DynObject_SetFlags(lump, flags);
  return 0;
}

// ---- Acts: slots 0 to 15 --------------------------------------------------------------

int ActSetFlags(void* owner, kqBehaviourType*, kqTriggerType*, void*) {
  if (kqLump* lump = DynamicObject(owner))
    kq_DynObject_SetFlags(lump, kq_DynObject_GetFlags(lump) | KQ_BEHAVIOUR_FLAG_SET);
  return 0;
}

int ActClearFlags(void* owner, kqBehaviourType*, kqTriggerType*, void*) {
  if (kqLump* lump = DynamicObject(owner))
    kq_DynObject_SetFlags(lump, kq_DynObject_GetFlags(lump) & ~KQ_BEHAVIOUR_FLAG_SET);
  return 0;
}

int ActResetActions(void* owner, kqBehaviourType*, kqTriggerType*, void*) {
  if (kqLump* lump = DynamicObject(owner)) kq_DynObject_ResetActions(lump, 1);
  return 0;
}

// The angle is computed afresh from the running time and not added to the last one, so skipped
// frames cause no drift and bodies with equal periods turn in step.
template <int Axis>
int ActSpinBody(void* owner, kqBehaviourType*, kqTriggerType*, void* period_bits) {
  kqLump* lump = DynamicObject(owner);
  if (!lump) return 0;
  // Slots 5 to 7 have a single word of parameters, which arrives as the pointer value itself and
  // not behind it. Dereferencing it would treat the float's bits as an address.
  const uint32_t bits = Word(period_bits);
  float period;
  memcpy(&period, &bits, sizeof period);
  SetRotationRows(&lump->body->dyn_matrix, Axis, SpinAngle(period));
  FinishBodyWrite(lump);
  return 0;
}

// Here parameters is the address of the kqWave that kq_Wave_Init filled, and the wave's value is
// an angle in degrees.
template <int Axis>
int ActWaveRotateBody(void* owner, kqBehaviourType*, kqTriggerType*, void* parameters) {
  kqLump* lump = DynamicObject(owner);
  if (!lump) return 0;
  SetRotationRows(&lump->body->dyn_matrix, Axis,
                  kq_Wave_Evaluate(static_cast<const kqWave*>(parameters)));
  FinishBodyWrite(lump);
  return 0;
}

template <int Axis>
int ActWaveOriginBody(void* owner, kqBehaviourType*, kqTriggerType*, void* parameters) {
  kqLump* lump = DynamicObject(owner);
  if (!lump) return 0;
  // One coordinate of the origin is replaced and the other two are kept, so bindings of slots 11,
  // 12 and 13 can move the same body together.
  lump->body->dyn_matrix.row[3].v[Axis] = kq_Wave_Evaluate(static_cast<const kqWave*>(parameters));
  FinishBodyWrite(lump);
  return 0;
}

int ActWaveLineBody(void* owner, kqBehaviourType*, kqTriggerType*, void* parameters) {
  kqLump* lump = DynamicObject(owner);
  if (!lump) return 0;
  const kqWaveLine3Params* p = static_cast<const kqWaveLine3Params*>(parameters);
  // Replaces the whole origin, so the effect of an origin binding that acted earlier in the same
  // frame is lost.
  lump->body->dyn_matrix.row[3] = OnLine3(p->start, p->delta, kq_Wave_Evaluate(&p->wave));
  FinishBodyWrite(lump);
  return 0;
}

// Works on a copy and hands it to kq_DynElement_SetAttribute, so a tracked attribute gets its
// change callback and propagation. Does nothing without a lump to take axes from, or when the
// attribute is too small for a matrix.
void AxesOfAttribute(void* owner, int32_t index, const kqLump* lump, uint32_t mask) {
  if (!lump) return;
  const void* at = Attribute(owner, index, sizeof(kqM34));
  if (!at) return;
  kqM34 m;
  memcpy(&m, at, sizeof m);
  TakeAxes(&m, lump, mask);
  kq_DynElement_SetAttribute(owner, index, &m);
}

// Slot 15 is the case of AxesOfAttribute with the index fixed to the body matrix. Unlike the other
// body acts it takes the tracked write, so it needs no FinishBodyWrite.
int ActAxes(void* owner, kqBehaviourType*, kqTriggerType*, void* parameters) {
  const kqAxesParams* p = static_cast<const kqAxesParams*>(parameters);
  AxesOfAttribute(owner, kDynMatrixAttribute, p->lump, p->mask);
  return 0;
}

// ---- Acts: layers, slots 16 to 24 -------------------------------------------------------

int ActSpinLayer(void* owner, kqBehaviourType*, kqTriggerType*, void* parameters) {
  // The transform comes from BindRateLayer. If it has been freed since, Layer answers NULL and the
  // act is skipped.
  const kqRateIndexParams* p = static_cast<const kqRateIndexParams*>(parameters);
  kqMaterialLayer* layer = Layer(owner, p->index, true);
  if (!layer) return 0;
  kq_M23_RotationAbout(layer->transform, SpinAngle(p->period),
                       reinterpret_cast<const kqV2*>(kq_GetScreenCentreUV()));
  return 0;
}

// 0 rotation, 1 u translation, 2 v translation, 3 u scale, 4 v scale.
template <int What>
int ActWaveLayer(void* owner, kqBehaviourType*, kqTriggerType*, void* parameters) {
  const kqIndexedWaveParams* p = static_cast<const kqIndexedWaveParams*>(parameters);
  kqMaterialLayer* layer = Layer(owner, p->index, true);
  if (!layer) return 0;
  const float w = kq_Wave_Evaluate(&p->wave);
  kqM23* m = layer->transform;
  // What is a template constant, so each instance performs one of these writes. Row 2 holds the
  // translation, and the scales are the diagonal entries of rows 0 and 1, written without touching
  // the other entries.
  if (What == 0) kq_M23_SetRotation(m, w);
  if (What == 1) m->row[2].x = w;
  if (What == 2) m->row[2].y = w;
  if (What == 3) m->row[0].x = w;
  if (What == 4) m->row[1].y = w;
  return 0;
}

int ActWaveLineLayer(void* owner, kqBehaviourType*, kqTriggerType*, void* parameters) {
  const kqWaveLine2Params* p = static_cast<const kqWaveLine2Params*>(parameters);
  kqMaterialLayer* layer = Layer(owner, p->index, true);
  if (!layer) return 0;
  layer->transform->row[2] = OnLine2(p->start, p->delta, kq_Wave_Evaluate(&p->wave));
  return 0;
}

// The frame of the wave's value, clamped to the table; -1 for a NaN value.
int32_t FrameIndex(const kqFrameTableParams* p) {
  const float w = kq_Wave_Evaluate(&p->wave);
  // NaN is the one value unequal to itself. It must be caught first, as it has no integer to be
  // truncated to.
  if (w != w) return -1;
  // The upper bound is compared as a float, before the conversion, so a huge value never reaches
  // kq_FloatToIntTrunc. With a count of 4, the value 2.9 gives frame 2, 4.0 gives 3 and -0.5 gives
  // 0. The count must be above 0, which ActFrameTable checks beforehand.
  int32_t i = w >= (float)p->count ? p->count - 1 : kq_FloatToIntTrunc(w);
  if (i < 0) i = 0;
  return i;
}

// The material holds a reference on each layer image: the new frame takes
// one and the old image gives its own back.
void SetLayerImage(kqMaterialLayer* layer, kq_IMGMAP* image) {
  // Without this test each act that shows the same frame would take and release a reference for
  // nothing.
  if (layer->image == image) return;
  if (image) {
    // References are counted on the outermost parent. The new one is taken before the old image is
    // released, because both may share a root whose last reference would otherwise go in between.
    kq_IMGMAP* root = image;
    while (root->parent) root = root->parent;
    root->ref_count++;
  }
  kq_ReleaseImgMap(layer->image);
  layer->image = image;
}

int ActFrameTable(void* owner, kqBehaviourType*, kqTriggerType*, void* parameters) {
  const kqFrameTableParams* p = static_cast<const kqFrameTableParams*>(parameters);
  kqMaterialLayer* layer = Layer(owner, p->layer, true);
  // A layer without a transform is skipped as well, although this act changes the image alone.
  if (!layer || !p->frames || p->count <= 0) return 0;
  const int32_t i = FrameIndex(p);
  if (i < 0) return 0;
  SetLayerImage(layer, static_cast<kq_IMGMAP*>(p->frames[i]));
  // Called for each valid frame, even when SetLayerImage found the image already in place.
  kq_UpdateMaterial(static_cast<kqMaterial*>(owner), 4);
  return 0;
}

// Evaluates and truncates its wave; what the frame means is the host's.
int ActFrameValue(void*, kqBehaviourType*, kqTriggerType*, void* parameters) {
  const kqFrameTableParams* p = static_cast<const kqFrameTableParams*>(parameters);
  (void)kq_FloatToIntTrunc(kq_Wave_Evaluate(&p->wave));
  return 0;
}

// ---- Acts: attributes, slots 25 to 54 ----------------------------------------------------

template <typename T, typename Change>
void ChangeAttribute(void* owner, int32_t index, Change change) {
  // Reads the attribute into a local value, lets change edit it and writes it back through
  // kq_DynElement_SetAttribute. The stored value thus stays as it was until the tracked write runs
  // its change callback. A change that answers false cancels the write, so nothing is marked or
  // propagated.
  const void* at = Attribute(owner, index, sizeof(T));
  if (!at) return;
  T value;
  memcpy(&value, at, sizeof value);
  if (change(&value)) kq_DynElement_SetAttribute(owner, index, &value);
}

// The attribute form of ActSpinBody. The same absolute angle is used, but the matrix may belong to
// an owner of another class, as long as the attribute is large enough.
template <int Axis>
int ActSpinAttribute(void* owner, kqBehaviourType*, kqTriggerType*, void* parameters) {
  const kqRateIndexParams* p = static_cast<const kqRateIndexParams*>(parameters);
  const float angle = SpinAngle(p->period);
  ChangeAttribute<kqM34>(owner, p->index, [&](kqM34* m) {
    SetRotationRows(m, Axis, angle);
    return true;
  });
  return 0;
}

template <int Axis>
int ActWaveRotateAttribute(void* owner, kqBehaviourType*, kqTriggerType*, void* parameters) {
  const kqAttributeWaveParams* p = static_cast<const kqAttributeWaveParams*>(parameters);
  const float w = kq_Wave_Evaluate(&p->wave);
  ChangeAttribute<kqM34>(owner, p->index, [&](kqM34* m) {
    SetRotationRows(m, Axis, w);
    return true;
  });
  return 0;
}

// Changes one origin coordinate of a fresh copy, so bindings for the other axes keep their
// results.
template <int Axis>
int ActWaveOriginAttribute(void* owner, kqBehaviourType*, kqTriggerType*, void* parameters) {
  const kqAttributeWaveParams* p = static_cast<const kqAttributeWaveParams*>(parameters);
  const float w = kq_Wave_Evaluate(&p->wave);
  ChangeAttribute<kqM34>(owner, p->index, [&](kqM34* m) {
    m->row[3].v[Axis] = w;
    return true;
  });
  return 0;
}

int ActWaveLineAttribute(void* owner, kqBehaviourType*, kqTriggerType*, void* parameters) {
  const kqAttributeWaveLine3Params* p = static_cast<const kqAttributeWaveLine3Params*>(parameters);
  const kqV3 origin = OnLine3(p->start, p->delta, kq_Wave_Evaluate(&p->wave));
  ChangeAttribute<kqM34>(owner, p->index, [&](kqM34* m) {
    m->row[3] = origin;
    return true;
  });
  return 0;
}

// Slot 35 has no bind function; a NULL lump in its parameters is caught by AxesOfAttribute.
int ActAttributeAxes(void* owner, kqBehaviourType*, kqTriggerType*, void* parameters) {
  const kqAttributeAxesParams* p = static_cast<const kqAttributeAxesParams*>(parameters);
  AxesOfAttribute(owner, p->index, p->lump, p->mask);
  return 0;
}

// The counterpart of ActSpinLayer for a kqM23 held in an attribute. It needs no material and no
// layer transform.
int ActSpinM23(void* owner, kqBehaviourType*, kqTriggerType*, void* parameters) {
  const kqRateIndexParams* p = static_cast<const kqRateIndexParams*>(parameters);
  const float angle = SpinAngle(p->period);
  ChangeAttribute<kqM23>(owner, p->index, [&](kqM23* m) {
    kq_M23_RotationAbout(m, angle, reinterpret_cast<const kqV2*>(kq_GetScreenCentreUV()));
    return true;
  });
  return 0;
}

// 0 rotation, 1 u translation, 2 v translation.
template <int What>
int ActWaveM23(void* owner, kqBehaviourType*, kqTriggerType*, void* parameters) {
  const kqAttributeWaveParams* p = static_cast<const kqAttributeWaveParams*>(parameters);
  const float w = kq_Wave_Evaluate(&p->wave);
  ChangeAttribute<kqM23>(owner, p->index, [&](kqM23* m) {
    if (What == 0) kq_M23_SetRotation(m, w);
    if (What == 1) m->row[2].x = w;
    if (What == 2) m->row[2].y = w;
    return true;
  });
  return 0;
}

int ActWaveLineM23(void* owner, kqBehaviourType*, kqTriggerType*, void* parameters) {
  const kqWaveLine2Params* p = static_cast<const kqWaveLine2Params*>(parameters);
  const kqV2 t = OnLine2(p->start, p->delta, kq_Wave_Evaluate(&p->wave));
  ChangeAttribute<kqM23>(owner, p->index, [&](kqM23* m) {
    m->row[2] = t;
    return true;
  });
  return 0;
}

// The change of the wave since the previous act; false on the first act
// and for no change. The new value becomes the previous one either way.
bool WaveChange(kqAttributeWaveParams* p, float* change) {
  // A vector holds no record of how far it has been turned, so the turning acts apply differences.
  // Wave values of 10, 25 and 25 give no turn, a turn of 15 and no turn.
  const float w = kq_Wave_Evaluate(&p->wave);
  // Before the first act there is no earlier value, and the difference would turn the vector by
  // the wave's whole value at once.
  const bool first = p->first != 0;
  *change = w - p->previous;
  p->previous = w;
  p->first = 0;
  return !first && *change != 0.0f;
}

// The parameters are not const because WaveChange stores the previous value in them. That happens
// even if the attribute is then missing, so a turn missed this way is not made up later.
template <int Axis>
int ActTurnV3(void* owner, kqBehaviourType*, kqTriggerType*, void* parameters) {
  kqAttributeWaveParams* p = static_cast<kqAttributeWaveParams*>(parameters);
  float change;
  if (!WaveChange(p, &change)) return 0;
  ChangeAttribute<kqV3>(owner, p->index, [&](kqV3* v) {
    RotateV3(v, Axis, change);
    return true;
  });
  return 0;
}

// The two-component form of ActTurnV3, which has a single way to turn and so no axis.
int ActTurnV2(void* owner, kqBehaviourType*, kqTriggerType*, void* parameters) {
  kqAttributeWaveParams* p = static_cast<kqAttributeWaveParams*>(parameters);
  float change;
  if (!WaveChange(p, &change)) return 0;
  ChangeAttribute<kqV2>(owner, p->index, [&](kqV2* v) {
    kq_V2_Rotate(v, change);
    return true;
  });
  return 0;
}

// A vector of no length keeps its value: it has no direction to scale.
int ActLengthV3(void* owner, kqBehaviourType*, kqTriggerType*, void* parameters) {
  const kqAttributeWaveParams* p = static_cast<const kqAttributeWaveParams*>(parameters);
  const float w = kq_Wave_Evaluate(&p->wave);
  ChangeAttribute<kqV3>(owner, p->index, [&](kqV3* v) {
    const float length = sqrtf(v->v[0] * v->v[0] + v->v[1] * v->v[1] + v->v[2] * v->v[2]);
    if (length == 0.0f) return false;
    // Sets the length to w and keeps the direction: (3, 0, 4) has length 5, so w = 10 scales by 2
    // to (6, 0, 8). A negative w reverses the vector. Once w = 0 has made it zero, later acts
    // leave it so until something else writes it.
    kq_V3_Scale(v, v, w / length);
    return true;
  });
  return 0;
}

// Follows ActLengthV3, including the rule that a zero vector is left alone and its attribute not
// marked changed.
int ActLengthV2(void* owner, kqBehaviourType*, kqTriggerType*, void* parameters) {
  const kqAttributeWaveParams* p = static_cast<const kqAttributeWaveParams*>(parameters);
  const float w = kq_Wave_Evaluate(&p->wave);
  ChangeAttribute<kqV2>(owner, p->index, [&](kqV2* v) {
    const float length = kq_V2_Length(v);
    if (length == 0.0f) return false;
    kq_V2_Scale(v, w / length);
    return true;
  });
  return 0;
}

int ActFloat(void* owner, kqBehaviourType*, kqTriggerType*, void* parameters) {
  const kqAttributeWaveParams* p = static_cast<const kqAttributeWaveParams*>(parameters);
  const float w = kq_Wave_Evaluate(&p->wave);
  ChangeAttribute<float>(owner, p->index, [&](float* f) {
    *f = w;
    return true;
  });
  return 0;
}

// Truncated toward zero; an integer attribute takes the low bits.
template <typename T>
int ActInteger(void* owner, kqBehaviourType*, kqTriggerType*, void* parameters) {
  const kqAttributeWaveParams* p = static_cast<const kqAttributeWaveParams*>(parameters);
  // Narrowing keeps the low bits: 300.7 becomes 300 and an int8_t attribute receives 44, while
  // -1.5 becomes -1 at each width. Signed and unsigned attributes get the same bytes, so one
  // instance per width is enough.
  const uint32_t bits = static_cast<uint32_t>(kq_FloatToIntTrunc(kq_Wave_Evaluate(&p->wave)));
  ChangeAttribute<T>(owner, p->index, [&](T* value) {
    *value = static_cast<T>(bits);
    return true;
  });
  return 0;
}

// ---- Tables --------------------------------------------------------------------------

struct TriggerDef {
  // The size is the number of parameter bytes given to kq_TriggerType_Create. It must match the
  // structure that bind, test and unbind cast the storage to, since they all receive it as void*.
  kqBindFn bind;
  kqUnbindFn unbind;
  kqActFn test;
  uint32_t size;
};

// The same arrangement as TriggerDef, with an act in place of the test. A NULL bind or unbind
// means the type has none.
struct BehaviourDef {
  kqBindFn bind;
  kqUnbindFn unbind;
  kqActFn act;
  uint32_t size;
};

const TriggerDef kWordTrigger = {BindWord, NULL, FrameTriggerTest, 4};
const TriggerDef kPeriodicTrigger = {NULL, NULL, PeriodicTriggerTest, sizeof(kqPeriodicTrigger)};
// BindWord fills just the first word of the pair.
const TriggerDef kPairTrigger = {BindWord, NULL, FrameTriggerTest, sizeof(kqPairTrigger)};

// The position is the trigger type's number: 0 to 8 take a word, 9 to 16 are periodic, 17 wants
// collisions, 18 and 19 take a word and 20 and 21 a pair. Inserting an entry would renumber the
// ones after it.
const TriggerDef kTriggers[KQ_TRIGGER_TYPES] = {
    kWordTrigger,
    kWordTrigger,
    kWordTrigger,
    kWordTrigger,
    kWordTrigger,
    kWordTrigger,
    kWordTrigger,
    kWordTrigger,
    kWordTrigger,
    kPeriodicTrigger,
    kPeriodicTrigger,
    kPeriodicTrigger,
    kPeriodicTrigger,
    kPeriodicTrigger,
    kPeriodicTrigger,
    kPeriodicTrigger,
    kPeriodicTrigger,
    {BindCollision, UnbindCollision, FrameTriggerTest, sizeof(kqCollisionTrigger)},
    kWordTrigger,
    kWordTrigger,
    kPairTrigger,
    kPairTrigger,
};

const uint32_t kWave = sizeof(kqWave);
const uint32_t kAttrWave = sizeof(kqAttributeWaveParams);
const uint32_t kLayerWave = sizeof(kqIndexedWaveParams);

// The position is the slot number that the templates and kqgBehaviour_types use. Bind, act, unbind
// and size in a row must agree on one parameter structure, because the void* signatures let the
// compiler check none of it. Slot 4 is an empty place keeper and is absent from kCreationOrder.
const BehaviourDef kBehaviours[KQ_BEHAVIOUR_SLOTS] = {
    /* 0 */ {BindFunction, NULL, CallFunctionBehaviour, 4},
    /* 1 */ {NULL, NULL, ActSetFlags, 0},
    /* 2 */ {NULL, NULL, ActClearFlags, 0},
    /* 3 */ {NULL, NULL, ActResetActions, 0},
    /* 4 */ {NULL, NULL, NULL, 0},
    /* 5 */ {BindRate, NULL, ActSpinBody<0>, 4},
    /* 6 */ {BindRate, NULL, ActSpinBody<1>, 4},
    /* 7 */ {BindRate, NULL, ActSpinBody<2>, 4},
    /* 8 */ {kq_Wave_Init, NULL, ActWaveRotateBody<0>, kWave},
    /* 9 */ {kq_Wave_Init, NULL, ActWaveRotateBody<1>, kWave},
    /* 10 */ {kq_Wave_Init, NULL, ActWaveRotateBody<2>, kWave},
    /* 11 */ {kq_Wave_Init, NULL, ActWaveOriginBody<0>, kWave},
    /* 12 */ {kq_Wave_Init, NULL, ActWaveOriginBody<1>, kWave},
    /* 13 */ {kq_Wave_Init, NULL, ActWaveOriginBody<2>, kWave},
    /* 14 */ {BindWaveLine3, NULL, ActWaveLineBody, sizeof(kqWaveLine3Params)},
    /* 15 */ {NULL, NULL, ActAxes, sizeof(kqAxesParams)},
    /* 16 */ {BindRateLayer, UnbindRateLayer, ActSpinLayer, sizeof(kqRateIndexParams)},
    /* 17 */ {BindIndexedWave, UnbindLayerTransform, ActWaveLayer<0>, kLayerWave},
    /* 18 */ {BindIndexedWave, UnbindLayerTransform, ActWaveLayer<1>, kLayerWave},
    /* 19 */ {BindIndexedWave, UnbindLayerTransform, ActWaveLayer<2>, kLayerWave},
    /* 20 */ {BindIndexedWave, UnbindLayerTransform, ActWaveLayer<3>, kLayerWave},
    /* 21 */ {BindIndexedWave, UnbindLayerTransform, ActWaveLayer<4>, kLayerWave},
    /* 22 */ {BindWaveLine2, UnbindWaveLine2Layer, ActWaveLineLayer, sizeof(kqWaveLine2Params)},
    /* 23 */ {BindFrameTable, UnbindFrameTable, ActFrameTable, sizeof(kqFrameTableParams)},
    /* 24 */ {BindFrameTable, UnbindFrameTable, ActFrameValue, sizeof(kqFrameTableParams)},
    /* 25 */ {BindRateIndex, NULL, ActSpinAttribute<0>, sizeof(kqRateIndexParams)},
    /* 26 */ {BindRateIndex, NULL, ActSpinAttribute<1>, sizeof(kqRateIndexParams)},
    /* 27 */ {BindRateIndex, NULL, ActSpinAttribute<2>, sizeof(kqRateIndexParams)},
    /* 28 */ {BindAttributeWave, NULL, ActWaveRotateAttribute<0>, kAttrWave},
    /* 29 */ {BindAttributeWave, NULL, ActWaveRotateAttribute<1>, kAttrWave},
    /* 30 */ {BindAttributeWave, NULL, ActWaveRotateAttribute<2>, kAttrWave},
    /* 31 */ {BindAttributeWave, NULL, ActWaveOriginAttribute<0>, kAttrWave},
    /* 32 */ {BindAttributeWave, NULL, ActWaveOriginAttribute<1>, kAttrWave},
    /* 33 */ {BindAttributeWave, NULL, ActWaveOriginAttribute<2>, kAttrWave},
    /* 34 */
    {BindAttributeWaveLine3, NULL, ActWaveLineAttribute, sizeof(kqAttributeWaveLine3Params)},
    /* 35 */ {NULL, NULL, ActAttributeAxes, sizeof(kqAttributeAxesParams)},
    /* 36 */ {BindRateIndex, NULL, ActSpinM23, sizeof(kqRateIndexParams)},
    /* 37 */ {BindAttributeWave, NULL, ActWaveM23<0>, kAttrWave},
    /* 38 */ {BindAttributeWave, NULL, ActWaveM23<1>, kAttrWave},
    /* 39 */ {BindAttributeWave, NULL, ActWaveM23<2>, kAttrWave},
    /* 40 */ {BindWaveLine2, NULL, ActWaveLineM23, sizeof(kqWaveLine2Params)},
    /* 41 */ {BindAttributeWave, NULL, ActTurnV3<0>, kAttrWave},
    /* 42 */ {BindAttributeWave, NULL, ActTurnV3<1>, kAttrWave},
    /* 43 */ {BindAttributeWave, NULL, ActTurnV3<2>, kAttrWave},
    /* 44 */ {BindAttributeWave, NULL, ActLengthV3, kAttrWave},
    /* 45 */ {BindAttributeWave, NULL, ActTurnV2, kAttrWave},
    /* 46 */ {BindAttributeWave, NULL, ActLengthV2, kAttrWave},
    /* 47 */ {BindAttributeWave, NULL, ActFloat, kAttrWave},
    /* 48 */ {BindAttributeWave, NULL, ActInteger<int32_t>, kAttrWave},
    /* 49 */ {BindAttributeWave, NULL, ActInteger<int32_t>, kAttrWave},
    /* 50 */ {BindAttributeWave, NULL, ActInteger<int32_t>, kAttrWave},
    /* 51 */ {BindAttributeWave, NULL, ActInteger<int16_t>, kAttrWave},
    /* 52 */ {BindAttributeWave, NULL, ActInteger<int16_t>, kAttrWave},
    /* 53 */ {BindAttributeWave, NULL, ActInteger<int8_t>, kAttrWave},
    /* 54 */ {BindAttributeWave, NULL, ActInteger<int8_t>, kAttrWave},
};

// The order the behaviour slots are made in.
const uint8_t kCreationOrder[KQ_BEHAVIOUR_TYPES] = {
    0,  1,  2,  3,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 25, 26, 27,
    28, 29, 30, 31, 32, 33, 34, 35, 16, 17, 18, 19, 20, 21, 22, 23, 24, 36,
    37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54,
};

// Stops at the first failure and leaves the types made so far in the table, where
// kq_Behaviours_Shutdown can find them.
int CreateTriggerTypes(void) {
  for (int i = 0; i < KQ_TRIGGER_TYPES; i++) {
    const TriggerDef& d = kTriggers[i];
    const kqTriggerFunctions functions = {d.bind, d.unbind, d.test};
    kqgTrigger_types[i] = kq_TriggerType_Create(&functions, d.size);
    if (!kqgTrigger_types[i]) return KQ_ERROR_NO_MEMORY;
  }
  return 0;
}

int CreateBehaviourTypes(void) {
  for (int k = 0; k < KQ_BEHAVIOUR_TYPES; k++) {
    // The result is filed under its slot, so the creation order does not affect lookups.
    const int slot = kCreationOrder[k];
    const BehaviourDef& d = kBehaviours[slot];
    const kqBehaviourFunctions functions = {d.bind, d.unbind, d.act};
    kqgBehaviour_types[slot] = kq_BehaviourType_Create(&functions, d.size);
    if (!kqgBehaviour_types[slot]) return KQ_ERROR_NO_MEMORY;
  }
  return 0;
}

// Slots 5 to 54 in order, one-shot 0 then 1 (slots 20 and 21 only 0), under
// trigger type 4 (5 for the axes slots 15 and 35).
int CreateTemplates(void) {
  int n = 0;
  // Starting at 5 leaves out the empty slot 4, whose type is NULL. The 48 slots with two templates
  // and the 2 with one fill 98 entries.
  for (int slot = 5; slot < KQ_BEHAVIOUR_SLOTS; slot++) {
    const int trigger = (slot == 15 || slot == 35) ? KQ_TRIGGER_TEMPLATE_AXES : KQ_TRIGGER_TEMPLATE;
    const int shots = (slot == 20 || slot == 21) ? 1 : 2;
    for (uint32_t one_shot = 0; one_shot < (uint32_t)shots; one_shot++) {
      kqgBehaviour_templates[n] = kq_BehaviourTemplate_Create(kqgBehaviour_types[slot],
                                                              kqgTrigger_types[trigger], one_shot);
      if (!kqgBehaviour_templates[n]) return KQ_ERROR_NO_MEMORY;
      // With n running on, slot 5 has entries 0 and 1 and slot 6 has 2 and 3. Slots 20 and 21 have
      // one each, 30 and 31, so slot 22 starts at 32. Changing the shots of one slot shifts the
      // entries of the later ones.
      n++;
    }
  }
  return 0;
}

// The array's length is deduced from its type, so the loop fits whichever table is passed. The
// entries are cleared because a NULL kqgTrigger_types[0] is what marks the types as not started.
template <typename T, int N>
void FreeAll(T* (&table)[N]) {
  for (int i = 0; i < N; i++) {
    MemFree(table[i]);
    table[i] = NULL;
  }
}

}  // namespace

// ---- Tests and slot 0 ----------------------------------------------------------------

int FrameTriggerTest(void* owner, kqBehaviourType*, kqTriggerType*, void* word) {
  // The word is a value carried in the pointer and is not dereferenced. A non-zero one passes the
  // test at once; with zero, a dynamic object passes when its flags hold 0x4000 or 0x8000, and an
  // owner of another class passes regardless.
  if (word) return 1;
  if (!OwnerOfClass(owner, kqgDyn_object_class)) return 1;
  return (static_cast<const kqLump*>(owner)->flags & kLumpDynamicFlags) != 0;
}

int PeriodicTriggerTest(void* owner, kqBehaviourType* b, kqTriggerType* t, void* parameters) {
  kqPeriodicTrigger* p = static_cast<kqPeriodicTrigger*>(parameters);
  // FrameTriggerTest expects the word as a pointer value, so the stored word is put back into that
  // form.
  void* const word = reinterpret_cast<void*>(static_cast<uintptr_t>(p->word));
  // A period of 0 puts no limit on the rate, and returning here also keeps the division below from
  // dividing by it.
  if (p->period == 0.0f) return FrameTriggerTest(owner, b, t, word);
  const float now = Now();
  // A due time of 0 means that the trigger has not been tested yet. The first test sets it and
  // passes straight to the frame test without waiting.
  if (p->next == 0.0f) {
    p->next = now + p->period;
    return FrameTriggerTest(owner, b, t, word);
  }
  const float d = now - p->next;
  if (d < p->period) return 0;
  // Advancing by one period, not to the present, lets a late trigger catch up by one firing per
  // test.
  if (d / p->period <= 5.0f) {
    p->next += p->period;
  } else {
    // The backlog is cut to 5 periods. With period 1, next 10 and now 18, d is 8 and next becomes
    // 13; at an unchanged time five more tests would pass before next reaches 18 and d is 0.
    p->next = now - 5.0f * p->period;
  }
  return FrameTriggerTest(owner, b, t, word);
}

int CallFunctionBehaviour(void* owner, kqBehaviourType*, kqTriggerType* trigger, void* function) {
  // A binding made without a function is allowed and does nothing. Otherwise the word is the
  // function itself, kept by BindFunction, and its result becomes the act's.
  if (!function) return 0;
  return reinterpret_cast<kqBehaviourFunction>(function)(owner, trigger);
}

// ---- Start and stop ------------------------------------------------------------------

int kq_Behaviours_Init(void) {
  // The first trigger type doubles as the started mark, so a repeated call makes nothing twice.
  if (kqgTrigger_types[0]) return 0;
  int code = CreateTriggerTypes();
  if (code == 0) code = CreateBehaviourTypes();
  // Templates take pointers to both kinds of type, so both tables have to be filled by now.
  if (code == 0) code = CreateTemplates();
  if (code != 0) return code;
  texture_animation_pool =
      MemCreatePool(3 * sizeof(uint32_t), 16, 1, "[Dyn] texture animation pool", 0);
  return texture_animation_pool != 0 ? 0 : KQ_ERROR_NO_MEMORY;
}

int kq_Behaviours_Shutdown(void) {
  // Uses the same mark as kq_Behaviours_Init, so a second shutdown, or one without a start, does
  // nothing.
  if (!kqgTrigger_types[0]) return 0;
  // No binding may outlive its types, nor point into the pools destroyed next.
  for (int i = 0; i < KQ_TRIGGER_TYPES; i++) kq_Bindings_RemoveAllOfTrigger(kqgTrigger_types[i]);
  FreeAll(kqgTrigger_types);
  FreeAll(kqgBehaviour_types);
  FreeAll(kqgBehaviour_templates);
  // The handle is 0 when the start failed before the pool was made.
  if (texture_animation_pool != 0) MemDestroyPool(texture_animation_pool);
  texture_animation_pool = 0;
  return 0;
}

// Answers 0 before a successful start and after a shutdown.
uint32_t kq_Behaviours_TextureAnimationPool(void) { return texture_animation_pool; }
