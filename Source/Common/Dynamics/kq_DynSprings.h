// Springs: linear springs and dampers between two points, and angular
// springs, frictions and dampers about an axis, between a dynamic object and
// a second object or the world.
//
// Every spring is in the global list (in order of creation) and in its first
// object's body list. The mechanics step runs the list once per step
// (kq_Springs_Apply), after the actions and before the collision pass; each
// spring changes the velocities of the objects it joins. Springs are made as
// copies of a template object's springs and deleted with the objects they
// name. Records come from "[Dyn] Spring pool", made with the first spring
// and kept for the program's life.
#ifndef KQ_DYNSPRINGS_H
#define KQ_DYNSPRINGS_H

#include <stdint.h>

#include "kq_Vector.h"

struct kqLump;
struct kqPhysBody;
struct kqSpring;

// Spring types.
enum {
  KQ_SPRING_TORSION = 0,           // twist about the axes, wound in whole turns
  KQ_SPRING_ALIGNMENT = 1,         // turns A's axis onto B's (A only)
  KQ_SPRING_LINEAR = 2,            // between the two points
  KQ_SPRING_ANGULAR_FRICTION = 3,  // relative spin about the axes, limited torque
  KQ_SPRING_FRICTION_DAMPER = 4,   // relative speed of the points, constant force
  KQ_SPRING_ANGULAR_DRAG = 5,      // spin drag, per axis without B
  KQ_SPRING_ANGULAR_DAMPER = 6,    // relative spin about the axes, by the damping
  KQ_SPRING_LINEAR_DAMPER = 7,     // relative speed of the points, by the damping
  KQ_SPRING_TYPES = 8
};

// Answers of a break callback that cancel the spring for the step: 12 for
// types 0 and 2, 13 for types 6 and 7. Any other answer lets it act.
enum { KQ_SPRING_BREAK_SPRING = 12, KQ_SPRING_BREAK_DAMPER = 13 };

enum { KQ_SPRINGS_PER_BLOCK = 8, KQ_SPRING_INITIAL_BLOCKS = 1 };

// (first object, second object or NULL, the spring, its break threshold).
typedef int (*kqSpringBreakCallback)(kqLump* first, kqLump* second, kqSpring* spring,
                                     float threshold);

// The spring record, fields in this order (points and axes on B are in
// world space without B).
struct kqSpring {
  kqSpring* next;            // the global list
  kqSpring* next_of_object;  // the first object's list
  int32_t type;              // KQ_SPRING_*
  kqLump* first;             // object A
  kqLump* second;            // object B, or NULL for the world
  float stiffness;           // types 0, 1, 2
  float torque_limit;        // type 3: the largest angular impulse per second
  float friction_force;      // type 4
  float damping;             // types 5, 6, 7
  kqV3 point_a;              // A's space; types 2, 4, 7
  kqV3 axis_a;               // unit, A's space; types 0, 1, 3, 6
  kqV3 point_b;
  kqV3 axis_b;
  kqV3 reference_a;       // type 0: unit, across A's axis; type 5 without B: per-axis drag factors
  kqV3 reference_b;       // type 0: unit, across B's axis
  float rest_length;      // type 2
  float last_angle;       // type 0: the twist of the previous step, radians
  float break_threshold;  // types 0, 2, 6, 7
  kqSpringBreakCallback break_callback;  // types 0, 2, 6, 7; NULL at creation
  float turns;                           // type 0: whole turns wound up
  uint32_t active;                       // type 1: A out of line with B by more than 0.02
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(kqSpring) == 132, "21 fields");
#endif

// The first spring of the global list, NULL when there is none.
extern kqSpring* kqgSprings;

// A spring from the pool (made on first use), its links, break callback and
// active word clear, at the end of the global list and of the body's list;
// the caller fills the rest. NULL with KQ_ERROR_INVALID_PARAMETER for a NULL
// body or KQ_ERROR_NO_MEMORY.
kqSpring* kq_Spring_Create(kqPhysBody* body);
// A spring for the object's body per spring of the template, in order: the
// object as first object, type and every field from the second object on
// copied; a second object becomes the object's parent. 0, KQ_ERROR_DYN_NOT_
// DYNAMIC, or KQ_ERROR_NO_MEMORY (the springs made by this call deleted).
int kq_Spring_CopyFromTemplate(kqLump* object, const kqLump* template_object);
// Out of both lists and back to the pool. 0, or KQ_ERROR_DYN_UNKNOWN_SPRING
// for a spring not in the global list (NULL included): nothing changes.
int kq_Spring_Delete(kqSpring* spring);
// Deletes every spring whose first or second object is the object. 0.
int kq_Springs_DeleteForElement(kqLump* object);
// 1 when a spring of the object's list is active, else 0.
int kq_DynObject_HasActiveSpring(const kqLump* object);
// The per-step pass over the global list. A break callback may delete any
// spring or release any object.
void kq_Springs_Apply(void);

#endif
