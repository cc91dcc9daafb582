// The vehicle list and its car-handling table.
//
// A vehicle ties a dynamic object to its handling values, drivetrain and
// driver controls. The vehicle simulation that fills and drives these
// records lives outside the engine; the engine keeps the list, carries the
// controls and wheel state over the network (kq_DynStateRecords.h) and
// offers the 78 car-handling rows, shaped as console commands, for a host
// to register. All their output goes through kq_Console_Printf.
#ifndef KQ_DYNVEHICLE_H
#define KQ_DYNVEHICLE_H

#include <stdint.h>

#include "kq_Console.h"

struct kqLump;

enum {
  KQ_HANDLING_ROWS = 78,
  KQ_VEHICLE_WHEELS = 4,
  KQ_DRIVETRAIN_TORQUE_SAMPLES = 10  // sample k: torque in Nm at k x 1000 rpm
};

// kqDynVehicle.control_flags.
enum : uint32_t {
  KQ_VEHICLE_NO_STEERING_DATA = 0x4,  // the steering word is not carried
  KQ_VEHICLE_ANALOG_STEERING = 0x8    // steer left and right are amounts, not 0/1
};

// One four-byte slot of the handling block: a float for numeric rows, a
// text of at most four bytes ("on", "off", "on ", "M", "A") for text rows.
union kqHandlingSlot {
  float value;
  char text[4];
};

// The car-handling values: slot i belongs to row i of CarHandlingTable.
struct kqHandlingBlock {
  uint32_t modified;  // set to 1 by every successful set
  kqHandlingSlot slot[KQ_HANDLING_ROWS];
};

struct kqDynDrivetrain {
  float torque[KQ_DRIVETRAIN_TORQUE_SAMPLES];
  float chart_revs;         // rpm, the upper end of the torque chart
  float torque_limit_revs;  // rpm: the highest the torque query and set take; 0: no limit to set
  // Reciprocals of the gear ratios (wheel revs per engine rev), indexed
  // -1 (reverse) and 1 to gear_count (forward): points into its table.
  float* gear_ratios;
  int32_t gear_count;
  float engine_value;  // carried in [0, 2000]
};

struct kqDynVehicle {
  kqLump* id;                             // the dynamic object the vehicle belongs to
  float steer_range;                      // steering runs over [-steer_range, +steer_range]
  float wheel_limits[KQ_VEHICLE_WHEELS];  // upper end of each wheel value
  uint32_t control_flags;                 // KQ_VEHICLE_*
  float steering;
  float throttle;    // 0 to 1
  float brake;       // 0 to 1
  float steer_left;  // amount (analog) or 0/1
  float steer_right;
  float handbrake;                        // non-zero: on
  uint32_t gear;                          // only the low byte is carried
  float wheel_values[KQ_VEHICLE_WHEELS];  // [0, wheel limit]
  float wheel_spins[KQ_VEHICLE_WHEELS];   // [-600, 600]
  float speed;                            // [-600, 600]
  kqDynVehicle* next;
  kqHandlingBlock* handling;  // NULL: the handling rows see no vehicle
  kqDynDrivetrain* drivetrain;
};

// One car-handling row: a console command in shape. The help text is the
// description, or the name, a newline and the description.
struct kqHandlingRow {
  const char* name;
  const char* help;
  const char* format;  // NULL for text rows
  kqConsoleHandler handler;
};

// Head of the vehicle list; vehicles are added and removed by the host.
extern kqDynVehicle* kqgDynVehicle_list;
// The object whose vehicle the handling rows address; NULL for none.
extern kqLump* kqgDynVehicle_selected;
// Asked for the vehicle to address when none is selected; NULL for none.
extern kqDynVehicle* (*kqgDynVehicle_provider)(void);

// The 78 rows, WheelMass to NumGears, in their fixed order; no end row.
extern const kqHandlingRow CarHandlingTable[KQ_HANDLING_ROWS];

// Empties the vehicle list (dynamics start-up); 0.
int kq_DynVehicle_ResetList(void);
// The first vehicle of the list, or NULL.
kqDynVehicle* kq_DynVehicle_First(void);
// The first vehicle whose id is the object; NULL when none or object is NULL.
kqDynVehicle* kq_DynVehicle_Find(const kqLump* object);
// The selected object's vehicle when there is one; else the provider's
// vehicle when it answers one; else the first vehicle (or NULL).
kqDynVehicle* GetCurrentVehicle(void);

// Prints the current vehicle's slot of the row with the row's format (the
// float widened), or " %s\n" with the slot's text (at most four bytes) for a
// text row. "No vehicle\n" without a vehicle with a handling block.
void PrintHandlingValue(int row);
// The shared setters of the rows: argument count and vector as a handler
// gets them. No argument prints the row's name and value; one argument is
// converted like "%f" (NaN and infinities refused) and stored, within
// [min, max] for the range setter; the on/off setter takes "on" or "off" in
// any case and stores it in lower case. Any refusal prints
// "Incorrect parameters\n" and changes nothing.
void SetHandlingFloat(int row, int argc, char** argv);
void SetHandlingFloatInRange(int row, int argc, char** argv, float min, float max);
void SetHandlingOnOff(int row, int argc, char** argv);

// The rows whose handlers do more than one setter.
void OldWheelModel(int argc, char** argv);
void GearBox(int argc, char** argv);
void LimitRevs(int argc, char** argv);
void Engine(int argc, char** argv);
void GearRatios(int argc, char** argv);
void Torque(int argc, char** argv);

#endif
