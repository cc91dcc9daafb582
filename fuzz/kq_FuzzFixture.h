// What the harnesses read records into: a fixed three-body tree (a root
// with hierarchy id 0 and two children, ids 1 and 2, each with a transform)
// whose root object has a vehicle with handling values and a drivetrain.
#ifndef KQ_FUZZFIXTURE_H
#define KQ_FUZZFIXTURE_H

#include <stdlib.h>
#include <string.h>

#include "kq_DynStateRecords.h"
#include "kq_DynVehicle.h"
#include "kq_Lump.h"

struct FuzzFixture {
  kqLump lump[3];
  kqPhysBody body[3];
  kqDynVehicle vehicle;
  kqHandlingBlock handling;
  kqDynDrivetrain drivetrain;
  float ratios[12];  // reverse, neutral, gears 1 to 10

  void Reset() {
    memset(this, 0, sizeof(*this));
    for (int i = 0; i < 3; ++i) {
      lump[i].body = &body[i];
      body[i].lump = &lump[i];
      body[i].transform = &lump[i].matrix;
      body[i].hierarchy_id = static_cast<uint8_t>(i);
      for (int r = 0; r < 3; ++r) {
        body[i].dyn_matrix.row[r].v[r] = 1.0f;
        lump[i].matrix.row[r].v[r] = 1.0f;
      }
    }
    body[0].first_child = &body[1];
    body[1].parent = body[2].parent = &body[0];
    body[1].next = &body[2];
    vehicle.id = &lump[0];
    vehicle.steer_range = 0.6f;
    for (int w = 0; w < 4; ++w) vehicle.wheel_limits[w] = 50.0f;
    vehicle.handling = &handling;
    vehicle.drivetrain = &drivetrain;
    drivetrain.chart_revs = 9000.0f;
    drivetrain.gear_count = 5;
    drivetrain.gear_ratios = &ratios[1];
    for (int g = 0; g < 12; ++g) ratios[g] = 0.25f;
    kqgDynVehicle_list = &vehicle;
  }
};

// Ends the run (a finding) when the condition fails.
#define FUZZ_CHECK(condition)  \
  do {                         \
    if (!(condition)) abort(); \
  } while (0)

#endif
