// The standard trigger and behaviour types: the tables and their order, the
// frame and periodic tests, the collision trigger's flags, body, layer and
// attribute behaviours, and the deferred move through trigger type 2.
#include <gtest/gtest.h>

#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "kq_ActionReplay.h"
#include "kq_Callback.h"
#include "kq_DynAttributes.h"
#include "kq_DynBehaviourTypes.h"
#include "kq_DynBehaviours.h"
#include "kq_DynController.h"
#include "kq_DynObjects.h"
#include "kq_DynStartup.h"
#include "kq_Image.h"
#include "kq_Lump.h"
#include "kq_Material.h"
#include "kq_Matrix.h"
#include "kq_Memory.h"
#include "kq_Octree.h"
#include "kq_PhysTypes.h"
#include "kq_Shapes.h"
#include "kq_Timer.h"

namespace {

// Sets the clock the behaviours read, in milliseconds: the waves and spins below see 250 as t =
// 0.25.
void SetTime(uint32_t ms) { kqgFrame_timer.frame_period = ms; }

// A trigger or behaviour whose parameter is a single word takes the value itself in place of a
// source address, so the tests pass small integers dressed as pointers. They must not be
// dereferenced.
void* AsWord(uintptr_t value) { return reinterpret_cast<void*>(value); }

// Carries a float as its bit pattern, not as a converted integer, because the spin slots 5 to 7
// take their rate in the source word.
const void* FloatWord(float f) {
  uint32_t bits;
  memcpy(&bits, &f, 4);
  return AsWord(bits);
}

// An owner of the model class with one field of each kind the attribute
// behaviours write, and one that is too small for any of them.
struct AttributeOwner {
  // Tested in TearDown to decide whether the owner is still attached and has to be detached before
  // it is deleted.
  kqDynElement* element;
  kqM34 matrix;
  kqM23 transform;
  kqV3 v3;
  kqV2 v2;
  float f;
  int32_t i32;
  int16_t i16;
  int8_t i8;
  // One byte wide, so a slot that writes two bytes or more does not fit. The size check has to
  // hold there or the write would run past this field.
  uint8_t tiny;
};

// The attribute numbers returned by the declarations, one per field of AttributeOwner. They belong
// to the class, so owners made within one test share them.
struct Indices {
  int matrix, transform, v3, v2, f, i32, i16, i8, tiny;
};

// Counts calls into the platform allocator. The count is raised before it is compared, so the
// first call is number 1 and a fail_at of 0 lets the allocations through.
int raw_allocations = 0;
int fail_at = 0;
// Stands in for the platform allocator and fails exactly one call, number fail_at. Later calls
// succeed again, so code that carried on after a failure would show up as types made after the
// gap.
void* CountingAlloc(uint32_t kind, uint32_t size) {
  if (++raw_allocations == fail_at) return NULL;
  return PDMemAlloc(kind, size);
}

class DynBehaviourTypes : public ::testing::Test {
protected:
  // Memory comes first because the dynamics startup allocates from it. The one sphere form is
  // linked into the one shape, and the objects of a test share that shape.
  void SetUp() override {
    MemInit(NULL);
    SetTime(0);
    ASSERT_EQ(0, kq_Dynamics_Startup());
    form_.type = KQ_FORM_SPHERE;
    shape_.first = &form_;
  }
  void TearDown() override {
    // The real allocator goes back before anything is torn down, in case a test stopped early with
    // the counting one installed.
    kqgMem_platform.alloc = PDMemAlloc;
    fail_at = 0;
    // Lumps, attribute owners and materials go while the dynamics layer is still up, since their
    // bindings and elements belong to it. The memory system is closed last.
    for (kqLump* l : lumps_) kq_Lump_Destroy(l);
    for (AttributeOwner* o : attribute_owners_) {
      if (o->element) kq_DynElement_Detach(o);
      delete o;
    }
    for (kqMaterial* m : materials_) kq_ReleaseMaterial(m);
    kq_Dynamics_Shutdown();
    kq_FreeCallbacks();
    kq_AR_Shutdown();
    // Reset by hand so that the state of one test does not reach the SetUp of the next.
    kqgDynamics_started = 0;
    SetTime(0);
    MemShutdown();
  }

  // A dynamic object, in the default list when asked.
  kqLump* Object(bool in_list = false, uint32_t flags = 0) {
    // Makes a lump with a dynamic body and hands it to the fixture, which destroys it in TearDown.
    // The flags count only with in_list, because they are passed on when the object joins the
    // default list. EXPECT is used since a gtest ASSERT cannot return from a function that yields
    // a value.
    kqLump* lump = kq_Lump_Create(0, "object");
    EXPECT_TRUE(kq_DynObject_Create(lump, &shape_, NULL) != NULL);
    if (in_list) {
      EXPECT_EQ(0, kq_DynObjectList_AddObject(kqgDyn_default_list, lump, NULL, NULL, flags));
    }
    lumps_.push_back(lump);
    return lump;
  }

  kqMaterial* Material(int layers) {
    kqMaterial* m = kq_CreateMaterial("animated", 0);
    kq_SetMaterialLayerCount(m, layers);
    EXPECT_EQ(0, kq_DynElement_Attach(m, kqgDyn_material_class));
    materials_.push_back(m);
    return m;
  }

  // Returns a new attached owner and the attribute numbers of its fields. The fields are declared
  // on the model class only at the first call in a test: a second owner reuses the numbers instead
  // of declaring the same fields twice.
  AttributeOwner* Attributes(Indices* at) {
    if (!declared_) {
      kqDynClass* c = kqgDyn_model_class;
      indices_.matrix = Declare(c, sizeof(kqM34), offsetof(AttributeOwner, matrix));
      indices_.transform = Declare(c, sizeof(kqM23), offsetof(AttributeOwner, transform));
      indices_.v3 = Declare(c, sizeof(kqV3), offsetof(AttributeOwner, v3));
      indices_.v2 = Declare(c, sizeof(kqV2), offsetof(AttributeOwner, v2));
      indices_.f = Declare(c, 4, offsetof(AttributeOwner, f));
      indices_.i32 = Declare(c, 4, offsetof(AttributeOwner, i32));
      indices_.i16 = Declare(c, 2, offsetof(AttributeOwner, i16));
      indices_.i8 = Declare(c, 1, offsetof(AttributeOwner, i8));
      indices_.tiny = Declare(c, 1, offsetof(AttributeOwner, tiny));
      declared_ = true;
    }
    *at = indices_;
    // The parentheses zero every field, which the tests rely on for the transform and for a null
    // element before the attach. The matrix then needs an identity, because rotations and
    // translations are checked against one.
    AttributeOwner* o = new AttributeOwner();
    kq_M34_Copy(&o->matrix, kq_M34_Identity());
    EXPECT_EQ(0, kq_DynElement_Attach(o, kqgDyn_model_class));
    attribute_owners_.push_back(o);
    return o;
  }

  // Declares a field by its size and byte offset in the owner. The size is what an act later
  // compares with the width it writes. A negative return counts as failure.
  static int Declare(kqDynClass* c, uint32_t size, size_t offset) {
    const int index = kq_DynClass_DeclareFieldAttribute(c, size, (int)offset, NULL, NULL);
    EXPECT_GE(index, 0);
    return index;
  }

  // The form and shape live in the fixture, so they outlast the lumps that use them: TearDown
  // destroys those before the members go.
  kqForm form_ = {};
  kqShape shape_ = {};
  std::vector<kqLump*> lumps_;
  std::vector<AttributeOwner*> attribute_owners_;
  std::vector<kqMaterial*> materials_;
  Indices indices_ = {};
  bool declared_ = false;
};

// Takes table indices instead of type pointers and puts the arguments in a readable order. The
// binding repeats unless one_shot is given, and it stays on the owner until it is removed or the
// types are shut down.
kqBehaviourBinding* Bind(void* owner, int trigger, int slot, const void* trigger_source,
                         const void* behaviour_source, int one_shot = 0) {
  return kq_Behaviour_Bind(owner, kqgTrigger_types[trigger], kqgBehaviour_types[slot], one_shot,
                           trigger_source, behaviour_source);
}

// Builds the expected matrix from a copy of the actual one and lets the rotation overwrite it,
// then compares only the three rotation rows. The translation in row 3 is not checked here.
void ExpectRotation(const kqM34& m, void (*rotation)(kqM34*, float), float degrees) {
  kqM34 expected = m;
  rotation(&expected, degrees);
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) EXPECT_NEAR(expected.row[r].v[c], m.row[r].v[c], 1e-5f) << r << c;
}

// These three wrappers have exactly the signature ExpectRotation takes, so a case table can name
// its axis as a plain function pointer.
void RotX(kqM34* m, float d) { kq_M33_RotationX(m, d); }
void RotY(kqM34* m, float d) { kq_M33_RotationY(m, d); }
void RotZ(kqM34* m, float d) { kq_M33_RotationZ(m, d); }

// ---- Tables --------------------------------------------------------------------------

const int kCreationOrder[KQ_BEHAVIOUR_TYPES] = {
    0,  1,  2,  3,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 25, 26, 27,
    28, 29, 30, 31, 32, 33, 34, 35, 16, 17, 18, 19, 20, 21, 22, 23, 24, 36,
    37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54,
};

// Walks the global tables after startup and checks sizes, functions and pairings by index. The
// indices are what the rest of the code binds by, so a shifted entry would silently attach another
// behaviour.
TEST_F(DynBehaviourTypes, InitMakesTheTypesAndTemplates) {
  const uint32_t trigger_sizes[KQ_TRIGGER_TYPES] = {4,  4,  4,  4,  4,  4,  4, 4, 4, 12, 12,
                                                    12, 12, 12, 12, 12, 12, 8, 4, 4, 8,  8};
  for (int i = 0; i < KQ_TRIGGER_TYPES; i++) {
    ASSERT_TRUE(kqgTrigger_types[i] != NULL) << i;
    EXPECT_EQ(trigger_sizes[i], kqgTrigger_types[i]->parameter_size) << i;
    EXPECT_TRUE(kqgTrigger_types[i]->test != NULL) << i;
  }
  // The size is what a binding stores per behaviour. Slots 1 to 3 have size 0 and take no
  // parameters; slot 4 is a gap, and its zero here is never compared.
  const uint32_t sizes[KQ_BEHAVIOUR_SLOTS] = {
      4,  0,  0,  0,  0,  4,  4,  4,  36, 36, 36, 36, 36, 36, 60, 8,  8,  40, 40,
      40, 40, 40, 56, 48, 48, 8,  8,  8,  48, 48, 48, 48, 48, 48, 64, 12, 8,  48,
      48, 48, 56, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48};
  int made = 0;
  for (int slot = 0; slot < KQ_BEHAVIOUR_SLOTS; slot++) {
    if (slot == 4) {
      EXPECT_TRUE(kqgBehaviour_types[slot] == NULL);
      continue;
    }
    ASSERT_TRUE(kqgBehaviour_types[slot] != NULL) << slot;
    EXPECT_EQ(sizes[slot], kqgBehaviour_types[slot]->parameter_size) << slot;
    EXPECT_TRUE(kqgBehaviour_types[slot]->act != NULL) << slot;
    ++made;
  }
  EXPECT_EQ(KQ_BEHAVIOUR_TYPES, made);

  int n = 0;
  for (int slot = 5; slot < KQ_BEHAVIOUR_SLOTS; slot++) {
    // Slots 20 and 21 have only a repeating template, the others a repeating one followed by a
    // one-shot one. So slot 5 owns templates 0 and 1, slot 20 owns 30, slot 21 owns 31, and slot
    // 22 starts at 32.
    const int shots = slot == 20 || slot == 21 ? 1 : 2;
    for (int one_shot = 0; one_shot < shots; one_shot++, n++) {
      const kqBehaviourTemplate* t = kqgBehaviour_templates[n];
      ASSERT_TRUE(t != NULL) << n;
      EXPECT_EQ(kqgBehaviour_types[slot], t->behaviour) << n;
      // The axes slots 15 and 35 are paired with trigger type 5, the other slots with type 4.
      EXPECT_EQ(kqgTrigger_types[slot == 15 || slot == 35 ? 5 : 4], t->trigger) << n;
      EXPECT_EQ((uint32_t)one_shot, t->one_shot) << n;
    }
  }
  EXPECT_EQ(KQ_BEHAVIOUR_TEMPLATES, n);

  kqMemPool pool;
  ASSERT_EQ(0, MemGetPoolInfo(kq_Behaviours_TextureAnimationPool(), &pool));
  // The pool rounds its element size up, so the request of 12 bytes is compared after the same
  // rounding.
  EXPECT_EQ(MemAlignSize(12), pool.element_size);
  EXPECT_EQ(16u, pool.capacity);
}

// A failed allocation stops the making: what was made is always a prefix of
// the order (trigger types 0 to 21, then the behaviour slots in their order).
TEST_F(DynBehaviourTypes, TypesAreMadeInTheirOrder) {
  // SetUp has already made the types, so they must go before the making can be watched from its
  // first allocation.
  ASSERT_EQ(0, kq_Behaviours_Shutdown());
  kqgMem_platform.alloc = CountingAlloc;
  // Fails allocation k, for each k in turn, and expects exactly k - 1 types. With k = 30 the 22
  // trigger types and the first seven behaviours exist, slots 0 to 3 and 5 to 7, and slot 8 does
  // not.
  for (int k = 1; k <= KQ_TRIGGER_TYPES + KQ_BEHAVIOUR_TYPES; k++) {
    SCOPED_TRACE(k);
    raw_allocations = 0;
    fail_at = k;
    EXPECT_EQ(KQ_ERROR_NO_MEMORY, kq_Behaviours_Init());
    // Switched off at once so that the shutdown and the next round start with a working allocator.
    fail_at = 0;
    const int made = k - 1;
    for (int i = 0; i < KQ_TRIGGER_TYPES; i++)
      EXPECT_EQ(i < made, kqgTrigger_types[i] != NULL) << "trigger " << i;
    // The index j is a position in the creation order and not a slot number: slots 25 to 35 are
    // made before 16 to 24, so checking by slot would not give a prefix.
    for (int j = 0; j < KQ_BEHAVIOUR_TYPES; j++)
      EXPECT_EQ(KQ_TRIGGER_TYPES + j < made, kqgBehaviour_types[kCreationOrder[j]] != NULL)
          << "slot " << kCreationOrder[j];
    // Shutdown has to cope with tables that are only partly filled, and must empty them so that
    // the next round begins from nothing.
    EXPECT_EQ(0, kq_Behaviours_Shutdown());
    EXPECT_TRUE(kqgTrigger_types[0] == NULL);
  }
  kqgMem_platform.alloc = PDMemAlloc;
  EXPECT_EQ(0, kq_Behaviours_Init());
}

// Binds two behaviours to one material, one with a frame table and one on the collision trigger,
// and shuts the types down underneath them. A binding left behind would point at a freed type, so
// the owner's list and the binding pool must both be empty afterwards.
TEST_F(DynBehaviourTypes, ShutdownRemovesTheBindingsOfTheStandardTypesFirst) {
  kqMemStats before;
  MemGetStats(&before);
  kqMaterial* m = Material(1);
  const kqWaveDesc wave = {KQ_WAVE_RAMP, 1, 0, 0, 1, 0, 0, NULL};
  void* frames[3] = {NULL, NULL, NULL};
  const kqFrameTableSource source = {&wave, 0, 3, frames};
  ASSERT_TRUE(Bind(m, 4, 24, NULL, &source) != NULL);
  ASSERT_TRUE(Bind(m, 17, 1, AsWord(1), NULL) != NULL);
  EXPECT_EQ(0, kq_Behaviours_Shutdown());
  EXPECT_TRUE(*kq_DynElement_GetPossessions(m) == NULL) << "the links left the owner";
  EXPECT_TRUE(kqgTrigger_types[0] == NULL && kqgBehaviour_types[0] == NULL);
  EXPECT_TRUE(kqgBehaviour_templates[0] == NULL);
  EXPECT_EQ(0u, kq_Behaviours_TextureAnimationPool());
  EXPECT_EQ(0, kq_Behaviours_Shutdown()) << "a second shutdown does nothing";
  kqMemPool pool;
  ASSERT_EQ(0, MemGetPoolInfo(kq_Behaviours_PoolHandle(0), &pool));
  EXPECT_EQ(0u, pool.used);
  EXPECT_EQ(0, kq_Behaviours_Init()) << "made again for the layer's own shutdown";
}

// ---- Frame and periodic tests --------------------------------------------------------

TEST_F(DynBehaviourTypes, FrameTestFiresOnTheWordOrTheOwnersKind) {
  // Calls the test function directly, without firing, with owners that differ only in their kind
  // or their lump flags. Except in the first case the word is 0, so a firing there comes from the
  // owner or from the kind of parameter.
  kqLump* plain = Object();
  kqLump* announced = Object();
  announced->flags |= 0x4000;
  kqLump* synchronised = Object();
  synchronised->flags |= 0x8000;
  Indices at;
  AttributeOwner* model = Attributes(&at);
  struct Case {
    const char* what;
    void* owner;
    int trigger;
    uintptr_t word;
    int fires;
  } const cases[] = {
      {"word set", plain, 0, 1, 1},        {"a lump without the flags", plain, 0, 0, 0},
      {"flag 0x4000", announced, 1, 0, 1}, {"flag 0x8000", synchronised, 2, 0, 1},
      {"not a lump", model, 3, 0, 1},      {"collision parameters are an address", plain, 17, 0, 1},
      {"volume entry", plain, 20, 0, 1},   {"volume exit", plain, 21, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kqTriggerType* t = kqgTrigger_types[c.trigger];
    kqBehaviourBinding* b =
        kq_Behaviour_Bind(c.owner, t, kqgBehaviour_types[1], 0, AsWord(c.word), NULL);
    ASSERT_TRUE(b != NULL);
    // The answer is compared with zero first because any nonzero value means that the trigger
    // fires.
    EXPECT_EQ(c.fires, t->test(c.owner, b->behaviour, t, b->trigger_parameters) != 0);
    kq_Binding_Remove(b);
  }
}

// The steps share one binding, so each starts from the time the previous one stored and their
// order matters. With a period of 2 seconds the trigger is quiet at 13.5 and fires at 14, moving
// the stored time from 12 to 14. At 40 the stored time becomes 30, five periods behind the clock,
// instead of crawling up from 14.
TEST_F(DynBehaviourTypes, PeriodicTestCatchesUpAtMostFivePeriods) {
  kqLump* object = Object();
  const kqPeriodicTrigger source = {1, 2.0f, 0.0f};
  kqBehaviourBinding* b = Bind(object, 9, 1, &source, NULL);
  ASSERT_TRUE(b != NULL);
  // This is the binding's own copy of the parameters, which the test function updates; the source
  // is const and stays as it was.
  kqPeriodicTrigger* p = static_cast<kqPeriodicTrigger*>(b->trigger_parameters);
  kqTriggerType* t = kqgTrigger_types[9];
  struct Step {
    uint32_t ms;
    int fires;
    float next;
  } const steps[] = {{10000, 1, 12}, {13500, 0, 12}, {14000, 1, 14}, {40000, 1, 30}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.ms);
    SetTime(s.ms);
    EXPECT_EQ(s.fires, t->test(object, b->behaviour, t, p));
    EXPECT_NEAR(s.next, p->next, 1e-4f);
  }
  // Period 0 is the frame test on the word.
  const kqPeriodicTrigger still = {0, 0.0f, 0.0f};
  // The owner is a plain lump without the announcing flags, so a word of 0 with no period has
  // nothing left that could make it fire.
  kqBehaviourBinding* z = Bind(object, 10, 1, &still, NULL);
  EXPECT_EQ(0, t->test(object, z->behaviour, t, z->trigger_parameters));
  const kqPeriodicTrigger none = {};
  kqBehaviourBinding* zero = Bind(object, 11, 1, NULL, NULL);
  EXPECT_EQ(0, memcmp(&none, zero->trigger_parameters, sizeof none)) << "no source: zeros";
}

// ---- The collision trigger -----------------------------------------------------------

TEST_F(DynBehaviourTypes, CollisionBindingWantsEventsForItsLifetime) {
  // The bind adds 0x1000 to the object's flags and keeps the earlier ones, 0x7, in its parameters.
  // Removing the binding puts the saved bits back, and 0x1000 goes only with the last binding that
  // needs it.
  kqLump* object = Object(true, 0x7);
  ASSERT_EQ(0x7u, kq_DynObject_GetFlags(object));
  kqBehaviourBinding* first = Bind(object, 17, 1, AsWord(0), NULL);
  ASSERT_TRUE(first != NULL);
  EXPECT_EQ(0x1007u, kq_DynObject_GetFlags(object));
  EXPECT_EQ(0x7u, static_cast<kqCollisionTrigger*>(first->trigger_parameters)->saved_flags);
  kqBehaviourBinding* second = Bind(object, 17, 1, AsWord(0), NULL);

  // Bits dropped meanwhile come back; 0x1000 stays while a second binding wants it.
  kq_DynObject_SetFlags(object, 0x1000);
  kq_Binding_Remove(first);
  EXPECT_EQ(0x1007u, kq_DynObject_GetFlags(object));
  kq_Binding_Remove(second);
  EXPECT_EQ(0x0007u, kq_DynObject_GetFlags(object));
}

TEST_F(DynBehaviourTypes, ReleasingAnObjectInThePhysicsWithACollisionBinding) {
  // The object is bound while it is in the physics, so the flags to restore include the physics
  // bit. Releasing it must drop the binding and still take the body out of the list.
  kqLump* object = Object(true, KQ_DYN_FLAG_IN_PHYSICS | 0x7);
  ASSERT_TRUE(Bind(object, 17, 1, AsWord(0), NULL) != NULL);
  ASSERT_TRUE(object->flags & KQ_LUMP_FLAG_GLOBAL_MATRIX);
  EXPECT_EQ(0, kq_DynObject_Release(object, 1));
  EXPECT_TRUE(object->body == NULL);
  EXPECT_FALSE(object->flags & KQ_LUMP_FLAG_GLOBAL_MATRIX) << "the matrix went back to local";
  EXPECT_TRUE(kqgDyn_default_list->first_body == NULL);
}

// ---- Body behaviours -----------------------------------------------------------------

TEST_F(DynBehaviourTypes, SpinTurnsAFullTurnPerPeriod) {
  // The angle is the fraction of rate times seconds, as a turn: 0.5 for 3 seconds is 1.5 turns,
  // which leaves 180 degrees. A rate of zero or infinity has to give 0 degrees, not a matrix of
  // NaNs.
  kqLump* object = Object();
  struct Case {
    int slot;
    float rate;
    uint32_t ms;
    void (*rotation)(kqM34*, float);
    float degrees;
  } const cases[] = {
      {5, 0.5f, 3000, RotX, 180.0f}, {6, 0.25f, 1000, RotY, 90.0f},  {7, 1.0f, 2250, RotZ, 90.0f},
      {5, 0.0f, 3000, RotX, 0.0f},   {6, INFINITY, 500, RotY, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    SetTime(c.ms);
    kqBehaviourBinding* b = Bind(object, 4, c.slot, AsWord(1), FloatWord(c.rate));
    // Cleared after the bind so that the equality below proves that the act alone marks attribute
    // 1, and marks nothing else.
    object->body->changed_attributes = 0;
    EvaluateBinding(b);
    ExpectRotation(object->body->dyn_matrix, c.rotation, c.degrees);
    EXPECT_EQ(AttributeBit(1), object->body->changed_attributes);
    // Outside the physics the lump shows what the behaviour wrote.
    EXPECT_EQ(0, memcmp(&object->matrix, &object->body->dyn_matrix, sizeof(kqM34)));
    kq_Binding_Remove(b);
  }
}

TEST_F(DynBehaviourTypes, WaveBehavioursDriveTheBodyMatrix) {
  kqLump* object = Object();
  SetTime(250);
  const kqWaveDesc ramp = {KQ_WAVE_RAMP, 1, 0, 0, 8, 0, 0, NULL};  // 2 at t = 0.25
  // Binds the three rotation slots and the three translation slots to the same trigger type, so
  // one fire runs all six against one matrix. Each translation slot writes its own component, so
  // they do not overwrite each other.
  for (int slot = 8; slot <= 13; slot++) Bind(object, 4, slot, AsWord(1), &ramp);
  kq_Trigger_Fire(kqgTrigger_types[4]);
  const kqM34& m = object->body->dyn_matrix;
  // The newest binding acts first, so slot 8's rotation about X acts last
  // and is what remains.
  ExpectRotation(m, RotX, 2.0f);
  EXPECT_EQ(2.0f, m.row[3].v[0]);
  EXPECT_EQ(2.0f, m.row[3].v[1]);
  EXPECT_EQ(2.0f, m.row[3].v[2]);

  // The wave's 2 is not clamped to the end point. It gives 1 + 2 * 4 = 9, 1 + 2 * 8 = 17, and 1
  // where start and end agree.
  const kqWaveLine3Source line = {&ramp, {{1, 1, 1}}, {{5, 9, 1}}};  // start + 2 (end - start)
  kqBehaviourBinding* b = Bind(object, 4, 14, AsWord(1), &line);
  EvaluateBinding(b);
  EXPECT_EQ(9.0f, m.row[3].v[0]);
  EXPECT_EQ(17.0f, m.row[3].v[1]);
  EXPECT_EQ(1.0f, m.row[3].v[2]);
}

TEST_F(DynBehaviourTypes, FlagSlotsSetAndClearTheirBits) {
  // The starting flag 0x20000 lies outside the bits these slots touch. Slot 1 adds 0x16E07, giving
  // 0x36E07, and slot 2 takes the same bits away, so 0x20000 alone remains.
  kqLump* object = Object(true, 0x20000);
  EvaluateBinding(Bind(object, 4, 1, AsWord(1), NULL));
  EXPECT_EQ(0x36E07u, kq_DynObject_GetFlags(object));
  EvaluateBinding(Bind(object, 4, 2, AsWord(1), NULL));
  EXPECT_EQ(0x20000u, kq_DynObject_GetFlags(object));

  Indices at;
  AttributeOwner* model = Attributes(&at);
  EvaluateBinding(Bind(model, 4, 1, AsWord(1), NULL));  // no body: nothing
  // The spin slots need a body as well. An attribute owner has none, so this act must return
  // without writing anything.
  EvaluateBinding(Bind(model, 4, 5, AsWord(1), FloatWord(1.0f)));
}

TEST_F(DynBehaviourTypes, AxesTakeTheLumpsRowsIntoTheDynamicsMatrix) {
  kqLump* object = Object();
  kqLump* guide = kq_Lump_Create(0, "guide");
  lumps_.push_back(guide);
  // After this turn the guide's row 0 is (0, 1, 0). Mask 0x1 copies only that row, which makes it
  // parallel to the object's own row 1, so row 1 has to be moved away by the orthonormalising.
  kq_M33_RotationZ(&guide->matrix, 90.0f);
  const kqAxesParams axes = {guide, 0x1};
  EvaluateBinding(Bind(object, 5, 15, AsWord(1), &axes));
  const kqM34& m = object->body->dyn_matrix;
  EXPECT_NEAR(0.0f, m.row[0].v[0], 1e-6f);
  EXPECT_NEAR(1.0f, m.row[0].v[1], 1e-6f);
  EXPECT_NEAR(0.0f, m.row[1].v[1], 1e-6f) << "orthonormalised against row 0";
  // The mask asks for all three rows but there is no lump to take them from, so the act must get
  // by without one.
  const kqAxesParams no_lump = {NULL, 0x7};
  EvaluateBinding(Bind(object, 5, 15, AsWord(1), &no_lump));
}

// ---- The call-function behaviour and the deferred move ---------------------------------

int answered = 0;
// Answers 0 on the first call and 1 from the second on, which lets the test tell a binding that is
// kept from one that is finished.
int AnswerAfterTwo(void*, kqTriggerType*) { return ++answered >= 2; }

// A one-shot binding of the call-function slot stays until its function answers nonzero. The first
// fire gives 0 and the binding remains, the second gives 1 and it is removed, and the third calls
// nothing, so the count ends at 2.
TEST_F(DynBehaviourTypes, CallFunctionAnswersForItsOneShotBinding) {
  kqLump* object = Object();
  answered = 0;
  Bind(object, 0, 0, AsWord(1), reinterpret_cast<const void*>(&AnswerAfterTwo), 1);
  // Points at the head of the owner's list and not at a link, so each check reads the current
  // state after a removal.
  kqTriggerLink** possessions = kq_DynElement_GetPossessions(object);
  kq_Trigger_Fire(kqgTrigger_types[0]);
  EXPECT_TRUE(*possessions != NULL);
  kq_Trigger_Fire(kqgTrigger_types[0]);
  EXPECT_TRUE(*possessions == NULL);
  kq_Trigger_Fire(kqgTrigger_types[0]);
  EXPECT_EQ(2, answered);
}

// Shared with the query callback below, which reads the object from here because the test passes
// no user data.
kqLump* moving = NULL;
// Runs inside the octree query. It marks the object as needing a move and asks for completion at
// once, which is not carried out while the query is walking the tree but left for trigger type 2.
int AskForMove(kqOctreeObject*, void*) {
  kq_DynObject_SetNeedsMove(moving, 1);
  kq_DynObject_CompleteMove(moving);
  return 0;
}

TEST_F(DynBehaviourTypes, AMoveAskedForDuringAnOctreeQueryRunsAtTheNextStepEnd) {
  moving = Object(true, 0);
  // The query uses the object's own box, so the single entry in this hand-built tree is certain to
  // overlap and the callback is reached.
  kqBBox box = {{-1, -1, -1}, {1, 1, 1}};
  kqOctreeObject object = {&box, NULL, moving, 0};
  kqOctreeObjectRef ref = {NULL, &object};
  kqOctree octree = {};
  octree.objects = &ref;
  ASSERT_EQ(0, kq_Octree_Query(&octree, &box, NULL, NULL, NULL, NULL, AskForMove, NULL, 0, 0));
  EXPECT_EQ(1, moving->body->asleep) << "deferred: the byte stays set";
  // Firing another trigger type first shows that the waiting move hangs on the step end alone, not
  // on whichever trigger comes next.
  kq_Trigger_Fire(kqgTrigger_types[1]);
  EXPECT_EQ(1, moving->body->asleep) << "only the step end runs it";
  kq_Trigger_Fire(kqgTrigger_types[KQ_TRIGGER_STEP_END]);
  EXPECT_EQ(0, moving->body->asleep);
  EXPECT_TRUE(kqgTrigger_types[KQ_TRIGGER_STEP_END]->bindings == NULL) << "once";
}

// ---- Layer behaviours -----------------------------------------------------------------

TEST_F(DynBehaviourTypes, LayerBehavioursNeedTheLayerAndItsTransform) {
  kqMaterial* m = Material(2);
  const kqWaveDesc ramp = {KQ_WAVE_RAMP, 1, 0, 0, 8, 0, 0, NULL};
  SetTime(250);  // 2
  const kqIndexedWaveSource layer1 = {1, &ramp};
  // Slots 17 to 21 only change a transform that is already there. They must neither create one nor
  // write through the null pointer.
  for (int slot = 17; slot <= 21; slot++) EvaluateBinding(Bind(m, 4, slot, AsWord(1), &layer1));
  EXPECT_TRUE(m->layers[1].transform == NULL) << "no transform: nothing";

  // Slot 16's bind gives an identity transform; its act spins it about the centre.
  const kqRateIndexSource spin = {0.25f, 1};
  SetTime(1000);
  kqBehaviourBinding* s = Bind(m, 4, 16, AsWord(1), &spin);
  ASSERT_TRUE(m->layers[1].transform != NULL);
  EXPECT_EQ(0, memcmp(kq_M23_Identity(), m->layers[1].transform, sizeof(kqM23)));
  EvaluateBinding(s);
  kqM23 expected;
  const kqV2 centre = {0.5f, 0.5f};
  kq_M23_RotationAbout(&expected, 90.0f, &centre);
  for (int r = 0; r < 3; r++) {
    EXPECT_NEAR(expected.row[r].x, m->layers[1].transform->row[r].x, 1e-6f);
    EXPECT_NEAR(expected.row[r].y, m->layers[1].transform->row[r].y, 1e-6f);
  }

  SetTime(250);
  // The rotation just made leaves cos 90 = 0 on the diagonal. Reading exactly 2 there shows that
  // the scale slots store the wave value and do not multiply what they find.
  for (int slot = 18; slot <= 21; slot++) EvaluateBinding(Bind(m, 4, slot, AsWord(1), &layer1));
  const kqM23* t = m->layers[1].transform;
  EXPECT_EQ(2.0f, t->row[2].x);
  EXPECT_EQ(2.0f, t->row[2].y);
  EXPECT_EQ(2.0f, t->row[0].x);
  EXPECT_EQ(2.0f, t->row[1].y);
  // Both components run past their end points: 1 + 2 * (2 - 1) = 3 and 1 + 2 * (3 - 1) = 5.
  const kqWaveLine2Source line = {&ramp, {1, 1}, {2, 3}, 1};
  EvaluateBinding(Bind(m, 4, 22, AsWord(1), &line));
  EXPECT_EQ(3.0f, t->row[2].x);
  EXPECT_EQ(5.0f, t->row[2].y);

  // A layer the material does not have: nothing, and no layer grows.
  const kqRateIndexSource missing = {1.0f, 5};
  EvaluateBinding(Bind(m, 4, 16, AsWord(1), &missing));
  EXPECT_EQ(2, m->layer_count);

  kq_Binding_Remove(s);
  EXPECT_TRUE(m->layers[1].transform == NULL) << "the unbind frees it";

  // Without a source a layer slot names no layer: layer 0's transform stays.
  kq_SetMaterialTransformPtr(m, 0, kq_M23_Identity());
  for (int slot = 16; slot <= 22; slot++) {
    SCOPED_TRACE(slot);
    kqBehaviourBinding* b = Bind(m, 4, slot, AsWord(1), NULL);
    EvaluateBinding(b);
    kq_Binding_Remove(b);
    ASSERT_TRUE(m->layers[0].transform != NULL);
    EXPECT_EQ(0, memcmp(kq_M23_Identity(), m->layers[0].transform, sizeof(kqM23)));
  }
}

TEST_F(DynBehaviourTypes, FrameTableSwapsLayerImagesWithTheirReferences) {
  kqMaterial* m = Material(1);
  kq_SetMaterialTransformPtr(m, 0, kq_M23_Identity());
  kq_IMGMAP images[3] = {};
  void* frames[3];
  for (int i = 0; i < 3; i++) {
    // Starts well above zero, so the releases in this test never take the last reference to an
    // image that lives on the stack.
    images[i].ref_count = 5;
    frames[i] = &images[i];
  }
  float value = 0.0f;
  // An external wave reads its value through the pointer, so the test can feed any number straight
  // into the act without moving the clock.
  const kqWaveDesc external = {KQ_WAVE_EXTERNAL, 1, 0, 0, 1, 0, 0, &value};
  const kqFrameTableSource source = {&external, 0, 3, frames};
  kqBehaviourBinding* b = Bind(m, 4, 23, AsWord(1), &source);
  frames[0] = NULL;  // the binding keeps its own copy
  struct Step {
    float value;
    int frame;
  } const steps[] = {{1.9f, 1}, {2.2f, 2}, {7.0f, 2}, {-3.0f, 0}, {NAN, 0}};
  // The value is truncated and then held to the table: 1.9 gives frame 1, 7.0 stops at the last
  // frame, 2, and both -3.0 and NaN fall back to frame 0.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.value);
    value = s.value;
    EvaluateBinding(b);
    EXPECT_EQ(&images[s.frame], m->layers[0].image);
  }
  // Each swap takes a reference on the new image and gives back the one on the old. After the last
  // step only image 0 is shown, so it holds one extra and the others are back at 5.
  EXPECT_EQ(6, images[0].ref_count) << "the layer holds the frame it shows";
  EXPECT_EQ(5, images[1].ref_count);
  EXPECT_EQ(5, images[2].ref_count);
  kq_Binding_Remove(b);
  // Removing the binding leaves the image on the layer. It is released and cleared here because
  // the images are locals, gone by the time TearDown releases the material.
  kq_ReleaseImgMap(m->layers[0].image);
  m->layers[0].image = NULL;

  // With no frames there is no index to clamp to, so the act must leave the layer without an image
  // and not read the table.
  const kqFrameTableSource empty = {&external, 0, 0, NULL};
  EvaluateBinding(Bind(m, 4, 23, AsWord(1), &empty));
  EXPECT_TRUE(m->layers[0].image == NULL);
}

// ---- Attribute behaviours --------------------------------------------------------------

TEST_F(DynBehaviourTypes, AttributeMatrixAndTransformBehaviours) {
  Indices at;
  AttributeOwner* o = Attributes(&at);
  SetTime(250);
  const kqWaveDesc ramp = {KQ_WAVE_RAMP, 1, 0, 0, 8, 0, 0, NULL};  // 2
  const kqIndexedWaveSource matrix = {at.matrix, &ramp};
  EvaluateBinding(Bind(o, 4, 29, AsWord(1), &matrix));
  ExpectRotation(o->matrix, RotY, 2.0f);
  for (int slot = 31; slot <= 33; slot++) EvaluateBinding(Bind(o, 4, slot, AsWord(1), &matrix));
  EXPECT_EQ(2.0f, o->matrix.row[3].v[0]);
  EXPECT_EQ(2.0f, o->matrix.row[3].v[2]);
  // Same arithmetic as for the body: the second component goes from 0 to 2 at twice the way, which
  // is 4.
  const kqAttributeWaveLine3Source line = {&ramp, {{0, 0, 0}}, {{1, 2, 3}}, at.matrix};
  EvaluateBinding(Bind(o, 4, 34, AsWord(1), &line));
  EXPECT_EQ(4.0f, o->matrix.row[3].v[1]);
  const kqRateIndexSource spin = {0.5f, at.matrix};
  SetTime(3000);
  EvaluateBinding(Bind(o, 4, 27, AsWord(1), &spin));
  ExpectRotation(o->matrix, RotZ, 180.0f);

  // The spin above needed the clock at 3 seconds; back at 250 the ramp is worth 2 again.
  SetTime(250);
  const kqIndexedWaveSource transform = {at.transform, &ramp};
  EvaluateBinding(Bind(o, 4, 38, AsWord(1), &transform));
  EvaluateBinding(Bind(o, 4, 39, AsWord(1), &transform));
  EXPECT_EQ(2.0f, o->transform.row[2].x);
  EXPECT_EQ(2.0f, o->transform.row[2].y);
  // Gives 1 + 2 * (2 - 1) = 3 and 0 + 2 * (1 - 0) = 2.
  const kqWaveLine2Source line2 = {&ramp, {1, 0}, {2, 1}, at.transform};
  EvaluateBinding(Bind(o, 4, 40, AsWord(1), &line2));
  EXPECT_EQ(3.0f, o->transform.row[2].x);
  EXPECT_EQ(2.0f, o->transform.row[2].y);

  // An attribute smaller than what a slot writes is left alone.
  o->tiny = 7;
  const kqIndexedWaveSource tiny = {at.tiny, &ramp};
  // A sample of the slots that write a matrix, a transform, vectors, a float, or integers wider
  // than a byte. Slots 53 and 54 are not in the list because their single byte would fit.
  for (int slot : {28, 31, 37, 41, 44, 45, 46, 47, 48, 51}) {
    SCOPED_TRACE(slot);
    EvaluateBinding(Bind(o, 4, slot, AsWord(1), &tiny));
    EvaluateBinding(Bind(o, 4, slot, AsWord(1), &tiny));
    EXPECT_EQ(7, o->tiny);
  }
}

// Each binding remembers the angle of its last act and turns its vector by the difference, so the
// same two bindings are evaluated again and again. The first act only records 30 degrees. At 120
// the turn is 90, which takes (0, 1, 0) to (0, 0, 1) and (1, 0) to (0, 1).
TEST_F(DynBehaviourTypes, TurnsFollowTheChangeOfTheWaveSinceThePreviousAct) {
  Indices at;
  AttributeOwner* o = Attributes(&at);
  o->v3 = {{0, 1, 0}};
  o->v2 = {1, 0};
  float value = 0.3f;
  const kqWaveDesc external = {KQ_WAVE_EXTERNAL, 1, 0, 0, 100, 0, 0, &value};  // 30 degrees
  const kqIndexedWaveSource v3 = {at.v3, &external};
  const kqIndexedWaveSource v2 = {at.v2, &external};
  kqBehaviourBinding* turn3 = Bind(o, 4, 41, AsWord(1), &v3);
  kqBehaviourBinding* turn2 = Bind(o, 4, 45, AsWord(1), &v2);
  EvaluateBinding(turn3);
  EvaluateBinding(turn2);
  EXPECT_EQ(1.0f, o->v3.v[1]) << "the first act changes nothing";
  EXPECT_EQ(1.0f, o->v2.x);
  value = 1.2f;  // 120: a turn of 90
  EvaluateBinding(turn3);
  EvaluateBinding(turn2);
  EXPECT_NEAR(0.0f, o->v3.v[1], 1e-6f);
  EXPECT_NEAR(1.0f, o->v3.v[2], 1e-6f);
  EXPECT_NEAR(0.0f, o->v2.x, 1e-6f);
  EXPECT_NEAR(1.0f, o->v2.y, 1e-6f);
  const kqV3 kept = o->v3;
  EvaluateBinding(turn3);  // no change: nothing written
  EXPECT_EQ(0, memcmp(&kept, &o->v3, sizeof kept));
}

TEST_F(DynBehaviourTypes, LengthsScaleVectorsAndLeaveZeroOnesAlone) {
  Indices at;
  AttributeOwner* o = Attributes(&at);
  // Length 5 and a wanted length of 10 make a factor of 2, so the result is (6, 0, 8). The other
  // vector has length zero and no direction to scale, so dividing by its length would fill it with
  // NaNs.
  o->v3 = {{3, 0, 4}};
  o->v2 = {0, 0};
  float value = 0.1f;
  const kqWaveDesc external = {KQ_WAVE_EXTERNAL, 1, 0, 0, 100, 0, 0, &value};  // 10
  const kqIndexedWaveSource v3 = {at.v3, &external};
  const kqIndexedWaveSource v2 = {at.v2, &external};
  EvaluateBinding(Bind(o, 4, 44, AsWord(1), &v3));
  EvaluateBinding(Bind(o, 4, 46, AsWord(1), &v2));
  EXPECT_FLOAT_EQ(6.0f, o->v3.v[0]);
  EXPECT_FLOAT_EQ(8.0f, o->v3.v[2]);
  EXPECT_EQ(0.0f, o->v2.x);
  EXPECT_EQ(0.0f, o->v2.y);
}

// The fraction is dropped toward zero, then only the bits that fit are kept: 70000 - 65536 = 4464,
// -32769 wraps to 32767, 300 - 256 = 44 and -129 wraps to 127. For 1e10, which no 32-bit integer
// can hold, the expected result is INT32_MIN.
TEST_F(DynBehaviourTypes, IntegerSlotsTruncateTowardZeroAndKeepTheLowBits) {
  Indices at;
  AttributeOwner* o = Attributes(&at);
  float value = 0.0f;
  const kqWaveDesc external = {KQ_WAVE_EXTERNAL, 1, 0, 0, 1, 0, 0, &value};
  struct Case {
    int slot;
    float value;
    int32_t i32;
    int16_t i16;
    int8_t i8;
  } const cases[] = {
      {48, -3.7f, -3, 0, 0},      {49, 3.7f, 3, 0, 0},          {50, 1e10f, INT32_MIN, 0, 0},
      {51, 70000.9f, 0, 4464, 0}, {52, -32769.5f, 0, 32767, 0}, {53, 300.2f, 0, 0, 44},
      {54, -129.5f, 0, 0, 127},   {47, 0.0f, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    // All three integers are cleared and all three are compared, so a slot that writes more bytes
    // than its own field shows up in a neighbour.
    o->i32 = 0;
    o->i16 = 0;
    o->i8 = 0;
    value = c.value;
    int index = c.slot <= 50 ? at.i32 : c.slot <= 52 ? at.i16 : at.i8;
    // Slot 47 writes a float, but the rule above would have sent it to the 32-bit integer.
    if (c.slot == 47) index = at.f;
    const kqIndexedWaveSource source = {index, &external};
    EvaluateBinding(Bind(o, 4, c.slot, AsWord(1), &source));
    EXPECT_EQ(c.i32, o->i32);
    EXPECT_EQ(c.i16, o->i16);
    EXPECT_EQ(c.i8, o->i8);
  }
  // The float slot stores the wave value as it is, so the fraction survives here where the integer
  // slots lose it.
  value = 2.5f;
  const kqIndexedWaveSource f = {at.f, &external};
  EvaluateBinding(Bind(o, 4, 47, AsWord(1), &f));
  EXPECT_EQ(2.5f, o->f);
}

}  // namespace
