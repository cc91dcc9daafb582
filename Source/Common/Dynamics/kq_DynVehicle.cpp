// The vehicle list and the car-handling rows (see kq_DynVehicle.h).
#include "kq_DynVehicle.h"

#include <float.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

// Keeps the head of a linked list of vehicles and runs the console commands that show or change a
// vehicle's handling. A command enters through its entry in the handling table, whose position is
// also the index of its slot in the vehicle's handling block. Most entries pass through a rule
// table that picks a shared setter, while six have handlers of their own. The handlers first check
// the arguments and find the current vehicle, then either print or store. Torque samples and gear
// ratios live in the vehicle's drivetrain instead of the block, so those two commands also need a
// drivetrain.
kqDynVehicle* kqgDynVehicle_list = NULL;
// Used as a search key: the pointer is compared with the ids of listed vehicles and is not
// dereferenced here. A selection that matches no listed vehicle simply falls through to the next
// choice.
kqLump* kqgDynVehicle_selected = NULL;
// Optional; consulted when the selection yields no listed vehicle. It may answer NULL, in which
// case the head of the list is used.
kqDynVehicle* (*kqgDynVehicle_provider)(void) = NULL;

namespace {

// The kind decides which setter RunRuleRow calls. ROW_SPECIAL rows have their own function in the
// handling table, so their rule here just holds the position.
enum RowKind { ROW_ANY, ROW_RANGE, ROW_ON_OFF, ROW_SPECIAL };

// What each row's value may be: any float, a float within [min, max]
// (inclusive), "on"/"off", or a handler of its own.
struct RowRule {
  RowKind kind;
  // Read for ROW_RANGE rows alone; the other kinds carry zeros that are not looked at.
  float min, max;
};

// Indexed by row number, so the order must match CarHandlingTable and the number given to each
// RowHandler. Inserting a row in the middle means shifting both tables, the template numbers and
// the row constants below together. FLT_MAX as an upper bound means any finite value from the
// minimum up.
const RowRule kRowRules[KQ_HANDLING_ROWS] = {
    {ROW_RANGE, 0.0f, FLT_MAX},    // 0 WheelMass
    {ROW_ANY, 0.0f, 0.0f},         // 1 FrontDownForce
    {ROW_ANY, 0.0f, 0.0f},         // 2 RearDownForce
    {ROW_RANGE, 0.0f, FLT_MAX},    // 3 DragCoefficient
    {ROW_RANGE, 0.0f, FLT_MAX},    // 4 MomentOfInertiaMultiplier
    {ROW_RANGE, 0.0f, FLT_MAX},    // 5 SteerSpeed1
    {ROW_RANGE, 0.0f, FLT_MAX},    // 6 SteerSpeed2
    {ROW_RANGE, 0.0f, FLT_MAX},    // 7 SteerSpeedVel
    {ROW_RANGE, 0.0f, FLT_MAX},    // 8 SteerLimit1
    {ROW_RANGE, 0.0f, FLT_MAX},    // 9 SteerLimit2
    {ROW_RANGE, 0.0f, FLT_MAX},    // 10 SteerLimitSpeed
    {ROW_RANGE, 0.0f, FLT_MAX},    // 11 SteerCentreMultiplier
    {ROW_RANGE, 0.0f, 1.0f},       // 12 CastorSpeed1
    {ROW_RANGE, 0.0f, 1.0f},       // 13 CastorSpeed2
    {ROW_RANGE, 0.0f, FLT_MAX},    // 14 CastorSpeedVel
    {ROW_RANGE, 0.0f, FLT_MAX},    // 15 CastorSlipRatioLimit
    {ROW_RANGE, 0.0f, FLT_MAX},    // 16 AnalogStabilise
    {ROW_RANGE, 0.0f, FLT_MAX},    // 17 AnalogMaxTurnRate
    {ROW_RANGE, 0.0f, 2.0f},       // 18 AnalogQuadratic
    {ROW_RANGE, 0.0f, 80.0f},      // 19 MaxSteeringAngle
    {ROW_RANGE, 0.0f, 1.0f},       // 20 SteerGyroscope
    {ROW_RANGE, 0.0f, 100.0f},     // 21 BrakeBalance
    {ROW_RANGE, 0.0f, FLT_MAX},    // 22 BrakeForce
    {ROW_RANGE, 0.0f, FLT_MAX},    // 23 BrakeAttack
    {ROW_RANGE, 0.0f, FLT_MAX},    // 24 FrontGrip
    {ROW_RANGE, 0.0f, FLT_MAX},    // 25 RearGrip
    {ROW_RANGE, 0.0f, FLT_MAX},    // 26 HandBrakeStrength
    {ROW_RANGE, 0.0f, FLT_MAX},    // 27 HandBrakeAttack
    {ROW_RANGE, 0.0f, 1.0f},       // 28 FrontRoll
    {ROW_RANGE, 0.0f, 1.0f},       // 29 RearRoll
    {ROW_RANGE, 0.0f, FLT_MAX},    // 30 SteerFeedBack
    {ROW_RANGE, 0.0f, FLT_MAX},    // 31 SteerIntoSkidModifier
    {ROW_RANGE, 0.0f, FLT_MAX},    // 32 SlideSpinRecovery
    {ROW_RANGE, -0.999f, 0.999f},  // 33 CMposZ
    {ROW_RANGE, 0.0f, FLT_MAX},    // 34 CMposY
    {ROW_RANGE, 0.0f, FLT_MAX},    // 35 FrontCriticalAngle
    {ROW_RANGE, 0.0f, FLT_MAX},    // 36 RearCriticalAngle
    {ROW_ON_OFF, 0.0f, 0.0f},      // 37 BumpSteer
    {ROW_RANGE, 0.0f, FLT_MAX},    // 38 SteerDownSlope
    {ROW_RANGE, 0.0f, 100.0f},     // 39 TorqueSplit
    {ROW_ANY, 0.0f, 0.0f},         // 40 LSDThresholdF
    {ROW_ANY, 0.0f, 0.0f},         // 41 LSDThresholdR
    {ROW_ANY, 0.0f, 0.0f},         // 42 LSDThresholdM
    {ROW_RANGE, 0.0f, FLT_MAX},    // 43 RollingResistance
    {ROW_SPECIAL, 0.0f, 0.0f},     // 44 OldWheelModel
    {ROW_SPECIAL, 0.0f, 0.0f},     // 45 GearBox
    {ROW_RANGE, 0.0f, FLT_MAX},    // 46 CameraSlip
    {ROW_RANGE, 0.0f, FLT_MAX},    // 47 CameraHeight
    {ROW_RANGE, 0.0f, FLT_MAX},    // 48 CameraDistance
    {ROW_RANGE, 0.0f, FLT_MAX},    // 49 CameraOffset
    {ROW_RANGE, 0.0f, FLT_MAX},    // 50 FrontSuspGive
    {ROW_RANGE, 0.0f, FLT_MAX},    // 51 RearSuspGive
    {ROW_RANGE, 0.0f, FLT_MAX},    // 52 SuspDamping
    {ROW_ANY, 0.0f, 0.0f},         // 53 StabilityGripChange
    {ROW_ANY, 0.0f, 0.0f},         // 54 StabilityThreshold
    {ROW_ANY, 0.0f, 0.0f},         // 55 ReversePowerMulitplier
    {ROW_SPECIAL, 0.0f, 0.0f},     // 56 Engine
    {ROW_RANGE, 0.0f, FLT_MAX},    // 57 DriveMI
    {ROW_RANGE, 0.0f, FLT_MAX},    // 58 EngineMI
    {ROW_SPECIAL, 0.0f, 0.0f},     // 59 Torque
    {ROW_RANGE, 0.0f, FLT_MAX},    // 60 PowerMultiplier
    {ROW_RANGE, 0.0f, FLT_MAX},    // 61 RedLine
    {ROW_RANGE, 0.0f, FLT_MAX},    // 62 MaxRevs
    {ROW_SPECIAL, 0.0f, 0.0f},     // 63 LimitRevs
    {ROW_RANGE, 0.0f, FLT_MAX},    // 64 ConstantEngineFriction
    {ROW_RANGE, 0.0f, FLT_MAX},    // 65 LinearEngineFriction
    {ROW_RANGE, 0.0f, FLT_MAX},    // 66 QuadraticEngineFriction
    {ROW_RANGE, 0.0f, FLT_MAX},    // 67 ConstantDriveFriction
    {ROW_RANGE, 0.0f, FLT_MAX},    // 68 LinearDriveFriction
    {ROW_RANGE, 0.0f, FLT_MAX},    // 69 QuadraticDriveFriction
    {ROW_RANGE, 0.0f, FLT_MAX},    // 70 EngineBrakeDelay
    {ROW_RANGE, 0.0f, FLT_MAX},    // 71 EngineBrakeAttack
    {ROW_RANGE, 0.0f, FLT_MAX},    // 72 TractionControlTime
    {ROW_RANGE, 0.0f, FLT_MAX},    // 73 TractionControlFade
    {ROW_RANGE, 0.0f, FLT_MAX},    // 74 ClutchDelay
    {ROW_SPECIAL, 0.0f, 0.0f},     // 75 GearRatios
    {ROW_RANGE, 0.0f, FLT_MAX},    // 76 FinalDrive
    {ROW_RANGE, 0.0f, 10.0f},      // 77 NumGears
};

enum {
  // These must equal the positions of the matching entries in CarHandlingTable, because the
  // handlers of their own use them to pick the slot to print or store.
  OLD_WHEEL_MODEL_ROW = 44,
  GEAR_BOX_ROW = 45,
  ENGINE_ROW = 56,
  LIMIT_REVS_ROW = 63,
  // Spacing of the torque samples in rpm: sample k stands for k x 1000 rpm, so 3000 rpm is sample
  // 3.
  TORQUE_SAMPLE_REVS = 1000,
  // The highest rpm the torque samples reach.
  TORQUE_TOP_REVS = (KQ_DRIVETRAIN_TORQUE_SAMPLES - 1) * TORQUE_SAMPLE_REVS,
  // A chart is at most this many 20 Nm lines high and this many columns
  // wide, whatever the samples and the chart revs say.
  TORQUE_CHART_MAX_LINES = 1000,
  // Bounds the drawing loop when the chart revs are huge; columns beyond the samples are blank in
  // any case.
  TORQUE_CHART_MAX_COLUMNS = 100
};

// The shared answer to bad input. It only prints, so the caller must return by itself before
// storing anything.
void Refuse(void) { kq_Console_Printf("Incorrect parameters\n"); }

// A handler's arguments can be read: a count of 0 or more and as many texts.
bool ArgumentsUsable(int argc, char** argv) {
  // The count is checked before the array so that the loop below runs only over a non-NULL argv. A
  // count of 0 is accepted with a NULL argv, since nothing will be read from it.
  if (argc < 0) return false;
  if (argc > 0 && argv == NULL) return false;
  for (int i = 0; i < argc; ++i)
    if (argv[i] == NULL) return false;
  return true;
}

// Guards both tables and the slot array. The public setters and the printer take a row number from
// outside, so they call this before indexing.
bool RowUsable(int row) { return row >= 0 && row < KQ_HANDLING_ROWS; }

// The vehicle the rows address, when it has handling values.
kqDynVehicle* HandlingVehicle(void) {
  // If the current vehicle has no handling block the answer is NULL; no other vehicle is tried in
  // its place.
  kqDynVehicle* vehicle = GetCurrentVehicle();
  return vehicle != NULL && vehicle->handling != NULL ? vehicle : NULL;
}

// The checks every row handler starts with: usable arguments, then a
// vehicle (printing no_vehicle when there is none). Answers the vehicle.
kqDynVehicle* BeginRow(int argc, char** argv, const char* no_vehicle) {
  // Arguments are tested first, so a malformed call gives the parameter message even when no
  // vehicle exists. A NULL answer means a message has already been printed, and the callers just
  // return.
  if (!ArgumentsUsable(argc, argv)) {
    Refuse();
    return NULL;
  }
  kqDynVehicle* vehicle = HandlingVehicle();
  // Printed through "%s" so that a percent sign in the message would not be taken as a conversion.
  if (vehicle == NULL) kq_Console_Printf("%s", no_vehicle);
  return vehicle;
}

// The row's name followed by its value.
void PrintRow(int row) {
  kq_Console_Printf("%s", CarHandlingTable[row].name);
  PrintHandlingValue(row);
}

// No argument prints the row; more than one is refused.
void PrintOrRefuse(int row, int argc) {
  // Called once the one-argument case has been ruled out, so any count other than 0 here is too
  // many.
  if (argc == 0)
    PrintRow(row);
  else
    Refuse();
}

// "%f" of the text's start; false when nothing converts or the value is
// not finite.
bool ConvertFloat(const char* text, float* out) {
  // strtof moves end past what it converted, so end still equal to text means no number was found.
  // Trailing characters are accepted: "1.5abc" gives 1.5. Text such as "nan", or "1e999" which
  // overflows to infinity, is rejected by the finite test. On failure *out keeps its old value.
  char* end = NULL;
  const float value = strtof(text, &end);
  if (end == text || !isfinite(value)) return false;
  *out = value;
  return true;
}

// "%d" of the text's start (saturated to the long range); false when
// nothing converts.
bool ConvertInt(const char* text, long* out) {
  char* end = NULL;
  // Base 10 is fixed, so "0x10" converts as 0 and stops at the x. An oversized number saturates
  // instead of failing, so the caller must still check the range, as TorqueRevsUsable does.
  const long value = strtol(text, &end, 10);
  if (end == text) return false;
  *out = value;
  return true;
}

// Equal texts, ASCII letters compared without regard to case.
bool EqualNoCase(const char* a, const char* b) {
  // Differing characters are tested before the terminator, so a shorter text stops at its own zero
  // against a letter of the longer one: "on" and "one" differ at the third position. Neither
  // pointer runs past the end of its text.
  for (;; ++a, ++b) {
    const char ca = static_cast<char>(*a >= 'A' && *a <= 'Z' ? *a - 'A' + 'a' : *a);
    const char cb = static_cast<char>(*b >= 'A' && *b <= 'Z' ? *b - 'A' + 'a' : *b);
    if (ca != cb) return false;
    if (ca == 0) return true;
  }
}

bool IsOn(const char* text) { return EqualNoCase(text, "on"); }
bool IsOff(const char* text) { return EqualNoCase(text, "off"); }

// Stores a text of at most four bytes, zero-padded.
void StoreText(kqHandlingBlock* block, int row, const char* text) {
  kqHandlingSlot& slot = block->slot[row];
  // Clearing first removes leftovers of a longer earlier text: storing "on" over "off" would
  // otherwise leave the last "f" behind. A text that fills the field has no terminator, which is
  // why PrintHandlingValue copies it into a larger buffer.
  memset(slot.text, 0, sizeof(slot.text));
  memcpy(slot.text, text, strnlen(text, sizeof(slot.text)));
}

// Expects a valid row, since it indexes the rule table before any check; the template numbers in
// the handling table supply it. The argument and vehicle checks are left to the setter it picks.
void RunRuleRow(int row, int argc, char** argv) {
  const RowRule& rule = kRowRules[row];
  switch (rule.kind) {
    case ROW_ANY: SetHandlingFloat(row, argc, argv); break;
    case ROW_RANGE: SetHandlingFloatInRange(row, argc, argv, rule.min, rule.max); break;
    case ROW_ON_OFF: SetHandlingOnOff(row, argc, argv); break;
    case ROW_SPECIAL: break;
  }
}

// The handler of row R: its setter with the row's rule.
template <int R>
void RowHandler(int argc, char** argv) {
  // The table's handler type receives only argc and argv, so the row number is baked in as a
  // template argument, giving each row a distinct plain function.
  RunRuleRow(R, argc, argv);
}

}  // namespace

// Each entry holds the name, the help text, the print format and the handler. The format is handed
// to the printer with one double, so it may hold at most one floating conversion; "%%" prints a
// percent sign. A NULL format means the slot is shown as text. Torque and GearRatios use a bare
// newline, because their values are in the drivetrain and not in the slot.
const kqHandlingRow CarHandlingTable[KQ_HANDLING_ROWS] = {
    {"WheelMass", "Average mass of a wheel", " %2.2f\n", RowHandler<0>},
    {"FrontDownForce",
     "FrontDownForce\n"
     "Down force at front axle in kg",
     " %4.1f\n", RowHandler<1>},
    {"RearDownForce",
     "RearDownForce\n"
     "Down force at rear axle in kg",
     " %4.1f\n", RowHandler<2>},
    {"DragCoefficient",
     "DragCoefficient\n"
     "Fraction of air resistance force compared to a flat plate of the same/ncross-sectional area.",
     " %4.1f\n", RowHandler<3>},
    {"MomentOfInertiaMultiplier", "Moment of inertia multiplier of car in y axis", " %2.2f\n",
     RowHandler<4>},
    {"SteerSpeed1",
     "SteerSpeed1\n"
     "Controls how fast the steering is. 1.0 is normal",
     " %2.2f\n", RowHandler<5>},
    {"SteerSpeed2",
     "SteerSpeed2\n"
     "Controls how fast the steering is at SteerSpeedVel.  Actual steerspeed is interpolated "
     "between\nthis and the steerspeed value, depending on the cars velocity.",
     " %2.2f\n", RowHandler<6>},
    {"SteerSpeedVel",
     "SteerSpeedVel\n"
     "Controls how fast the steering is. See SteerSpeed2.",
     " %3.2f\n", RowHandler<7>},
    {"SteerLimit1",
     "SteerLimit1\n"
     "Prevents wheels being turned to much for the given speed. 0 is off.",
     " %1.2f\n", RowHandler<8>},
    {"SteerLimit2",
     "SteerLimit2\n"
     "Prevents wheels being turned to much for the given speed. 0 is off.",
     " %1.2f\n", RowHandler<9>},
    {"SteerLimitSpeed",
     "SteerLimitSpeed\n"
     "Speed at which steer limit 2 is applied",
     " %3.1f\n", RowHandler<10>},
    {"SteerCentreMultiplier",
     "SteerCentreMultiplier\n"
     "Controls how fast the steering returns to centre. 0.0 is a special case which\nmeans centre "
     "immediately key is pressed",
     " %2.2f\n", RowHandler<11>},
    {"CastorSpeed1",
     "CastorSpeed1\n"
     "Controls how stable the steering is. 0.0 is no castor 1.0 is max",
     " %2.2f\n", RowHandler<12>},
    {"CastorSpeed2",
     "CastorSpeed2\n"
     "Controls how stable the steering is at SteerSpeedVel.  Actual castor speed is "
     "interpolated\nbetween this and the castor speed value, depending on the cars velocity.",
     " %2.2f\n", RowHandler<13>},
    {"CastorSpeedVel",
     "CastorSpeedVel\n"
     "Controls how stable the steering is. See CastorSpeed2.",
     " %3.2f\n", RowHandler<14>},
    {"CastorSlipRatioLimit",
     "CastorSlipRatioLimit\n"
     "Controls how much slip is needed to fade out the castor effect.\nthe higher the value, the "
     "more that skids are automatically corrected",
     " %3.2f\n", RowHandler<15>},
    {"AnalogStabilise",
     "AnalogStabilise\n"
     "Munges steering input to stabilise car",
     " %3.2f\n", RowHandler<16>},
    {"AnalogMaxTurnRate",
     "AnalogMaxTurnRate\n"
     "Limits the speed at which the wheels can be turned\n0 is off",
     " %3.2f\n", RowHandler<17>},
    {"AnalogQuadratic",
     "AnalogQuadratic\n"
     "Makes sensitive adjustments to steering easier. range 0-1.",
     " %3.2f\n", RowHandler<18>},
    {"MaxSteeringAngle",
     "MaxSteeringAngle\n"
     "The angle in degrees that the wheels turn from straight ahead to full lock.",
     " %3.2f\n", RowHandler<19>},
    {"SteerGyroscope",
     "SteerGyroscope\n"
     "Tends to make the front wheels preserve there world space alignment. This helps makethe car "
     "stable. 0.0 is off, 1.0 is maximum",
     " %1.2f\n", RowHandler<20>},
    {"BrakeBalance",
     "BrakeBalance\n"
     "Controls the percentage of brake force applied to the front wheels.",
     " %3.1f\n", RowHandler<21>},
    {"BrakeForce",
     "BrakeForce\n"
     "The brake force applied per KG(in m/s^2).  Will be limited by tyre grip",
     " %3.1f\n", RowHandler<22>},
    {"BrakeAttack",
     "BrakeAttack\n"
     "Time taken to apply the full brake force in seconds",
     " %1.2f\n", RowHandler<23>},
    {"FrontGrip",
     "FrontGrip\n"
     "Controls the grip of the front tyres (in g) 1.5 is normal",
     " %2.2f\n", RowHandler<24>},
    {"RearGrip",
     "RearGrip\n"
     "Controls the grip of the rear tyres (in g) 1.5 is normal",
     " %2.2f\n", RowHandler<25>},
    {"HandBrakeStrength",
     "HandBrakeStrength\n"
     "Controls the decceleration force in Newtons per kg that the handbrake applies to the car",
     " %6.0f\n", RowHandler<26>},
    {"HandBrakeAttack",
     "HandBrakeAttack\n"
     "Time taken in seconds for handbrake to reach full strength",
     " %1.1f\n", RowHandler<27>},
    {"FrontRoll", "Front anti roll bar setting.  0.0 = soft, 1.0 = strong", " %1.2f\n",
     RowHandler<28>},
    {"RearRoll", "Rear anti roll bar setting.  0.0 = soft, 1.0 = strong", " %1.2f\n",
     RowHandler<29>},
    {"SteerFeedBack", "Tendancy of car to steer into skid.  0.0 = none, 1.0 = a sensible amount",
     " %2.2f\n", RowHandler<30>},
    {"SteerIntoSkidModifier", "Steer speed modifier when steering into a skid", " %2.2f\n",
     RowHandler<31>},
    {"SlideSpinRecovery",
     "SlideSpinRecovery\n"
     "When recovering from a slide, this prevents car spinning out the other way.",
     " %2.2f\n", RowHandler<32>},
    {"CMposZ",
     "Forwards/Backwards position of centre of mass of car.  0.0 half way between wheels, 1.0 is "
     "over front axle, -1.0\nis over rear axel.  Suspension is adjusted to keep car level",
     " %1.2f\n", RowHandler<33>},
    {"CMposY", "height of centre of mass, in metres.  0 is at ground level, +ve is up", " %2.2f\n",
     RowHandler<34>},
    {"FrontCriticalAngle",
     "FrontCriticalAngle\n"
     "Angle at which front tyres loose traction (degrees)",
     " %1.6f\n", RowHandler<35>},
    {"RearCriticalAngle",
     "RearCriticalAngle\n"
     "Angle at which rear tyres loose traction (degrees)",
     " %1.6f\n", RowHandler<36>},
    {"BumpSteer",
     "BumpSteer\n"
     "Causes car to steer parallel to banks.  On or off\n",
     NULL, RowHandler<37>},
    {"SteerDownSlope",
     "SteerDownSlope\n"
     "Causes car to steer down slope.  1.0 is normal\n",
     " %1.2f\n", RowHandler<38>},
    {"TorqueSplit", "Fraction of torque passed to rear wheels %", " %3.1f%%\n", RowHandler<39>},
    {"LSDThresholdF",
     "Front differential Rotation speed difference in rad/s needed to lock differential",
     " %2.1f\n", RowHandler<40>},
    {"LSDThresholdR",
     "Rear differential Rotation speed difference in rad/s needed to lock differential", " %2.1f\n",
     RowHandler<41>},
    {"LSDThresholdM",
     "Mid differential Rotation speed difference in rad/s needed to lock differential", " %2.1f\n",
     RowHandler<42>},
    {"RollingResistance",
     "RollingResistance\n"
     "Rolling resistance force in Newtons per newton of vertical force per ms^-1 of velocity",
     " %4.3f\n", RowHandler<43>},
    {"OldWheelModel", "Old Wheel model on or off", NULL, OldWheelModel},
    {"GearBox",
     "GearBox\n"
     "M = manual, A = automatic",
     NULL, GearBox},
    {"CameraSlip", "How 'slippery' the camera is behind the car", " %2.2f\n", RowHandler<46>},
    {"CameraHeight", "height of camera above ground", " %2.2f\n", RowHandler<47>},
    {"CameraDistance", "Distance between camera and car", " %2.2f\n", RowHandler<48>},
    {"CameraOffset", "Offset of point of view above car", " %2.2f\n", RowHandler<49>},
    {"FrontSuspGive", "Amount of suspension compression due to the weight of the car (front)",
     " %2.2f\n", RowHandler<50>},
    {"RearSuspGive", "Amount of suspension compression due to the weight of the car (rear)",
     " %2.2f\n", RowHandler<51>},
    {"SuspDamping", "Adjust suspension damping. 1 = critical damping", " %2.2f\n", RowHandler<52>},
    {"StabilityGripChange", "Amount grip can be adjusted to stabilise car", " %2.2f\n",
     RowHandler<53>},
    {"StabilityThreshold",
     "Adjust point that stability control kicks in 0.0=immediately, 1.0 = quit late, -1 = never",
     " %2.2f\n", RowHandler<54>},
    {"ReversePowerMulitplier", "Reduces power when reversing", " %2.2f\n", RowHandler<55>},
    {"Engine",
     "Engine\n"
     "This will display a list of engine paramaters.  Can also activate or deactivate the engine "
     "simulation\ncode.  Can be on or off.  When off a very simple engine simulation is used.",
     NULL, Engine},
    {"DriveMI",
     "DriveMI\n"
     "Moment of inertia due to drive system (Including gear box, wheels etc)",
     " %1.5f\n", RowHandler<57>},
    {"EngineMI",
     "EngineMI\n"
     "Moment of inertyia of engine",
     " %1.5f\n", RowHandler<58>},
    {"Torque",
     "Torque\n"
     "To view a torque curve, type 'torque.\nTo query a value at x times 1000rpm type 'torque "
     "x000'\nTo set a value, type 'torque x000 t', where t is the engine torque in Nm",
     "\n", Torque},
    {"PowerMultiplier",
     "PowerMultiplier\n"
     "Multiplies up engine power",
     " %2.2f\n", RowHandler<60>},
    {"RedLine",
     "RedLine\n"
     "Maximum safe revs of engine",
     " %5.0f\n", RowHandler<61>},
    {"MaxRevs",
     "MaxRevs\n"
     "Maximum revs of engine",
     " %5.0f\n", RowHandler<62>},
    {"LimitRevs",
     "LimitRevs\n"
     "Prevents engine over reving.  Can be on or off. (will reduce wheelspin when on)",
     NULL, LimitRevs},
    {"ConstantEngineFriction",
     "ConstantEngineFriction\n"
     "Constant retardation torque in engine",
     " %2.2f\n", RowHandler<64>},
    {"LinearEngineFriction",
     "LinearEngineFriction\n"
     "Retardation torque in engine proportional to angular velocity",
     " %1.4f\n", RowHandler<65>},
    {"QuadraticEngineFriction",
     "QuadraticEngineFriction\n"
     "nnRetardation torque in engine proportional to square of angular velocity",
     " %1.5f\n", RowHandler<66>},
    {"ConstantDriveFriction",
     "ConstantDriveFriction\n"
     "Constant retardation torque in drive system",
     " %2.2f\n", RowHandler<67>},
    {"LinearDriveFriction",
     "LinearDriveFriction\n"
     "Retardation torque in drive proportional to angular velocity",
     " %1.4f\n", RowHandler<68>},
    {"QuadraticDriveFriction",
     "QuadraticDriveFriction\n"
     "Retardation torque in drive proportional to square of angular velocity",
     " %1.5f\n", RowHandler<69>},
    {"EngineBrakeDelay",
     "EngineBrakeDelay\n"
     "Period of between releasing accelerator and engine braking starting",
     " %1.3f\n", RowHandler<70>},
    {"EngineBrakeAttack",
     "EngineBrakeAttack\n"
     "Period from engine braking starting to full engine braking (i.e. zero throttle)",
     " %1.3f\n", RowHandler<71>},
    {"TractionControlTime",
     "TractionControlTime\n"
     "Period from traction control cutting in to traction control being eased off",
     " %1.3f\n", RowHandler<72>},
    {"TractionControlFade",
     "TractionControlFade\n"
     "Period from full traction control to no traction control",
     " %1.3f\n", RowHandler<73>},
    {"ClutchDelay",
     "ClutchDelay\n"
     "Period clutch is down when changing gear (s)",
     " %1.3f\n", RowHandler<74>},
    {"GearRatios",
     "GearRatios\n"
     "To view the gear ratios, type 'GearRatios.\nTo set a value, type 'GearRatios G R', where g "
     "is the gear (R, N, 0, 1, 2, 3, 4 etc), and R is the\nratio (engine revs/wheel revs)",
     "\n", GearRatios},
    {"FinalDrive",
     "FinalDrive\n"
     "Final Drive Ratio",
     " %1.2f\n", RowHandler<76>},
    {"NumGears",
     "NumGears\n"
     "Number of gears (excluding R and N)",
     " %1.0f\n", RowHandler<77>},
};

// ---- The list --------------------------------------------------------------------

int kq_DynVehicle_ResetList(void) {
  // Only forgets the head: the vehicles themselves are not freed or unlinked from one another, and
  // the selection and provider stay set. A selection kept across a reset no longer matches until a
  // vehicle with that id is listed again.
  kqgDynVehicle_list = NULL;
  return 0;
}

kqDynVehicle* kq_DynVehicle_First(void) { return kqgDynVehicle_list; }

kqDynVehicle* kq_DynVehicle_Find(const kqLump* object) {
  if (object == NULL) return NULL;
  // Linear search that answers the first match, so if two vehicles carried the same id the one
  // nearer the head would win.
  for (kqDynVehicle* vehicle = kqgDynVehicle_list; vehicle != NULL; vehicle = vehicle->next)
    if (vehicle->id == object) return vehicle;
  return NULL;
}

kqDynVehicle* GetCurrentVehicle(void) {
  // The selection is looked up in the list on every call, so a vehicle that has left the list is
  // not returned through an old selection.
  if (kqgDynVehicle_selected != NULL) {
    kqDynVehicle* vehicle = kq_DynVehicle_Find(kqgDynVehicle_selected);
    if (vehicle != NULL) return vehicle;
  }
  if (kqgDynVehicle_provider != NULL) {
    // The provider's vehicle is used as it comes, without checking that it is on the list.
    kqDynVehicle* vehicle = kqgDynVehicle_provider();
    if (vehicle != NULL) return vehicle;
  }
  // The last resort is the head of the list, which is NULL when the list is empty, so callers must
  // be ready for no vehicle.
  return kq_DynVehicle_First();
}

// ---- Shared setters --------------------------------------------------------------

void PrintHandlingValue(int row) {
  if (!RowUsable(row)) {
    Refuse();
    return;
  }
  const kqDynVehicle* vehicle = HandlingVehicle();
  if (vehicle == NULL) {
    kq_Console_Printf("No vehicle\n");
    return;
  }
  const kqHandlingSlot& slot = vehicle->handling->slot[row];
  // The format also tells which kind of value the slot holds: with a format the float is printed,
  // without one the text. A row that stores text must therefore keep a NULL format.
  const char* format = CarHandlingTable[row].format;
  if (format != NULL) {
    // With a format of only "\n", the extra argument is ignored and just the line end is printed,
    // so the row shows its name alone.
    kq_Console_Printf(format, static_cast<double>(slot.value));
    return;
  }
  // One byte longer than the slot's text and zeroed, so the copy is terminated even when all bytes
  // of the slot are in use.
  char text[sizeof(slot.text) + 1] = {};
  memcpy(text, slot.text, sizeof(slot.text));
  kq_Console_Printf(" %s\n", text);
}

void SetHandlingFloat(int row, int argc, char** argv) {
  // "Any float" still means any finite one: the range spans all finite values, and ConvertFloat
  // has already turned away infinities and NaN.
  SetHandlingFloatInRange(row, argc, argv, -FLT_MAX, FLT_MAX);
}

void SetHandlingFloatInRange(int row, int argc, char** argv, float min, float max) {
  if (!RowUsable(row)) {
    Refuse();
    return;
  }
  // The row must be known to be valid before this point, because the no-argument path goes on to
  // index the name table with it.
  kqDynVehicle* vehicle = BeginRow(argc, argv, "No vehicle\n");
  if (vehicle == NULL) return;
  if (argc != 1) {
    PrintOrRefuse(row, argc);
    return;
  }
  float value = 0.0f;
  // Both ends are allowed. For MaxSteeringAngle, with the range 0 to 80, "80" is stored while
  // "80.5" is refused and the old value stays. The value is tested before the slot is touched, so
  // a refused command changes nothing.
  if (!ConvertFloat(argv[0], &value) || !(min <= value && value <= max)) {
    Refuse();
    return;
  }
  vehicle->handling->slot[row].value = value;
  // Set on each accepted value, even one equal to the old. Nothing in this code clears the mark.
  vehicle->handling->modified = 1;
}

void SetHandlingOnOff(int row, int argc, char** argv) {
  if (!RowUsable(row)) {
    Refuse();
    return;
  }
  kqDynVehicle* vehicle = BeginRow(argc, argv, "No vehicle\n");
  if (vehicle == NULL) return;
  if (argc != 1) {
    PrintOrRefuse(row, argc);
    return;
  }
  if (!IsOn(argv[0]) && !IsOff(argv[0])) {
    Refuse();
    return;
  }
  // The fixed lower-case word is stored and not the typed text, so "ON" and "On" both end up as
  // "on".
  StoreText(vehicle->handling, row, IsOn(argv[0]) ? "on" : "off");
  vehicle->handling->modified = 1;
}

// ---- Rows with handlers of their own ---------------------------------------------

// Any text but "on" switches the old wheel model off.
void OldWheelModel(int argc, char** argv) {
  kqDynVehicle* vehicle = BeginRow(argc, argv, "No vehicle\n");
  if (vehicle == NULL) return;
  if (argc != 1) {
    PrintOrRefuse(OLD_WHEEL_MODEL_ROW, argc);
    return;
  }
  // Any single argument is accepted here, so the mark can be set before the text is looked at.
  vehicle->handling->modified = 1;
  StoreText(vehicle->handling, OLD_WHEEL_MODEL_ROW, IsOn(argv[0]) ? "on" : "off");
}

// One letter, M (manual) or A (automatic), in either case; stored upper-case
// with a zero after it.
void GearBox(int argc, char** argv) {
  kqDynVehicle* vehicle = BeginRow(argc, argv, "No vehicle\n");
  if (vehicle == NULL) return;
  if (argc != 1) {
    PrintOrRefuse(GEAR_BOX_ROW, argc);
    return;
  }
  const char* text = argv[0];
  const char first = text[0];
  // Only a lower-case ASCII letter is shifted, so 'm' becomes 'M' and other characters stay as
  // they are. Reading the first character of an empty text gives its terminator, and the length
  // test below then refuses it.
  const char letter = static_cast<char>(first >= 'a' && first <= 'z' ? first - 'a' + 'A' : first);
  if (strlen(text) != 1 || (letter != 'M' && letter != 'A')) {
    Refuse();
    return;
  }
  vehicle->handling->modified = 1;
  // StoreText needs a terminated text to find its length, so the letter is given a zero of its
  // own.
  const char stored[2] = {letter, 0};
  StoreText(vehicle->handling, GEAR_BOX_ROW, stored);
}

// "on" is stored with a trailing blank.
void LimitRevs(int argc, char** argv) {
  kqDynVehicle* vehicle = BeginRow(argc, argv, "No vehicle\n");
  if (vehicle == NULL) return;
  if (argc != 1) {
    PrintOrRefuse(LIMIT_REVS_ROW, argc);
    return;
  }
  if (!IsOn(argv[0]) && !IsOff(argv[0])) {
    Refuse();
    return;
  }
  vehicle->handling->modified = 1;
  // The blank makes both stored texts three bytes long. Code comparing this slot must expect "on "
  // and not "on".
  StoreText(vehicle->handling, LIMIT_REVS_ROW, IsOn(argv[0]) ? "on " : "off");
}

// No argument lists the engine rows (Engine to NumGears); one argument marks
// the values modified and switches the engine simulation on or off.
void Engine(int argc, char** argv) {
  kqDynVehicle* vehicle = BeginRow(argc, argv, "No vehicle\n");
  if (vehicle == NULL) return;
  if (argc == 0) {
    kq_Console_Printf("\n");
    // Relies on the engine rows being the last ones of the table, from 56 to the end. Torque and
    // GearRatios appear by name only; their own commands show the values.
    for (int row = ENGINE_ROW; row < KQ_HANDLING_ROWS; ++row) PrintRow(row);
    kq_Console_Printf("\n");
    return;
  }
  if (argc > 1) {
    Refuse();
    return;
  }
  vehicle->handling->modified = 1;
  // Text that is neither "on" nor "off" leaves the stored setting alone, and no message is
  // printed.
  if (IsOn(argv[0])) StoreText(vehicle->handling, ENGINE_ROW, "on");
  if (IsOff(argv[0])) StoreText(vehicle->handling, ENGINE_ROW, "off");
}

// No argument lists the forward ratios and reverse; "G R" sets gear G
// (R for reverse, 1 to 9) to the ratio R, kept as its reciprocal.
void GearRatios(int argc, char** argv) {
  kqDynVehicle* vehicle = BeginRow(argc, argv, "No physics car");
  if (vehicle == NULL) return;
  // A vehicle can have handling values and no drivetrain, so BeginRow's check is not enough for
  // this command.
  kqDynDrivetrain* drivetrain = vehicle->drivetrain;
  if (drivetrain == NULL) {
    kq_Console_Printf("No physics car");
    return;
  }
  // Only 0 or 2 arguments pass, so argv[0] and argv[1] are both present and non-NULL on the
  // setting path below.
  if ((argc != 0 && argc != 2) || drivetrain->gear_ratios == NULL) {
    Refuse();
    return;
  }
  // Indexed from -1: element -1 is reverse and 1 to gear_count are the forward gears. The pointer
  // must therefore point at least one element into its storage. Element 0 is neither listed nor
  // set by this command.
  float* ratios = drivetrain->gear_ratios;
  if (argc == 0) {
    kq_Console_Printf("Gear Ratios\n\n");
    for (int gear = 1; gear <= drivetrain->gear_count; ++gear)
      kq_Console_Printf("%d: %2.3f\n", gear, static_cast<double>(1.0f / ratios[gear]));
    kq_Console_Printf("Reverse %f\n\n", static_cast<double>(1.0f / ratios[-1]));
    return;
  }
  const char* gear_text = argv[0];
  if (strlen(gear_text) > 1) return;
  // 0 stands for "no gear recognised" and is refused below, which also covers an empty text and
  // any other character.
  int gear = 0;
  if (gear_text[0] == 'r' || gear_text[0] == 'R')
    gear = -1;
  else if (gear_text[0] >= '1' && gear_text[0] <= '9')
    gear = gear_text[0] - '0';
  float ratio = 0.0f;
  // The gear is checked against the drivetrain's count before anything is written; with five
  // gears, "6" is refused. Reverse is -1 and so passes that test whatever the count. The last
  // condition catches ratios so small that the reciprocal overflows, such as 1e-40.
  if (gear == 0 || gear > drivetrain->gear_count || !ConvertFloat(argv[1], &ratio) ||
      ratio == 0.0f || !isfinite(1.0f / ratio)) {
    Refuse();
    return;
  }
  // Stored inverted and inverted again when listed: "2 2.5" stores 0.4 for second gear, which
  // prints as 2.500. The value goes straight into the drivetrain, and the handling block's
  // modified mark is not touched.
  ratios[gear] = 1.0f / ratio;
}

namespace {

// A sample's rpm: a multiple of 1000 from 0 to 9000 within the limit; with
// zero_is_no_limit a limit of 0 allows every sample.
bool TorqueRevsUsable(long revs, float limit, bool zero_is_no_limit) {
  // These bounds make revs / 1000 a valid sample index for the callers, and they also reject the
  // saturated results of ConvertInt. 3500 is refused because it lies between two samples; there is
  // no interpolation.
  if (revs < 0 || revs > TORQUE_TOP_REVS || revs % TORQUE_SAMPLE_REVS != 0) return false;
  // Setting passes true and querying passes false. With a limit of 0 every sample can be set,
  // while a query gets through only for 0 rpm. With a limit of 7000 both accept 7000 and refuse
  // 8000.
  if (zero_is_no_limit && limit == 0.0f) return true;
  return static_cast<float>(revs) <= limit;
}

void QueryTorque(const kqDynDrivetrain* drivetrain, const char* revs_text) {
  long revs = 0;
  if (!ConvertInt(revs_text, &revs) ||
      !TorqueRevsUsable(revs, drivetrain->torque_limit_revs, false)) {
    Refuse();
    return;
  }
  // revs is a long, and the cast matches the "%d". It cannot lose anything, as revs is at most the
  // top sample's rpm by now.
  kq_Console_Printf("Torque at %drpm = %3.1f ", static_cast<int>(revs),
                    static_cast<double>(drivetrain->torque[revs / TORQUE_SAMPLE_REVS]));
}

// Both numbers must convert before the sample is written, so a bad torque text leaves the curve
// unchanged. Any finite torque is taken, negative ones included.
void SetTorque(kqDynDrivetrain* drivetrain, const char* revs_text, const char* torque_text) {
  long revs = 0;
  float torque = 0.0f;
  if (!ConvertInt(revs_text, &revs) ||
      !TorqueRevsUsable(revs, drivetrain->torque_limit_revs, true) ||
      !ConvertFloat(torque_text, &torque)) {
    Refuse();
    return;
  }
  drivetrain->torque[revs / TORQUE_SAMPLE_REVS] = torque;
}

// The chart's top line in Nm: (peak x 0.05 truncated + 1) x 20, the peak
// taken over the samples below the chart's revs (sample 0 at least).
int TorqueChartTop(const kqDynDrivetrain* drivetrain, float columns) {
  // Starting from sample 0 gives a peak even when the chart revs are zero or negative and the loop
  // does not run.
  float peak = drivetrain->torque[0];
  for (int k = 1; k < KQ_DRIVETRAIN_TORQUE_SAMPLES && static_cast<float>(k) < columns; ++k)
    if (drivetrain->torque[k] > peak) peak = drivetrain->torque[k];
  const double scaled = static_cast<double>(peak) * 0.05;
  int steps = 0;
  // The comparison is negated so that a NaN lands here as well. The limits are applied before the
  // cast because converting a double outside the int range is undefined. A result of -2 makes the
  // top line -20, and the drawing loop then has nothing to do.
  if (!(scaled > -2.0))
    steps = -2;  // no line at all (a NaN too)
  else if (scaled >= TORQUE_CHART_MAX_LINES - 1)
    steps = TORQUE_CHART_MAX_LINES - 1;
  else
    steps = static_cast<int>(scaled);
  // For a peak of 310 Nm, 310 x 0.05 is 15.5, truncated to 15, so the top is 16 x 20 = 320. A peak
  // of -30 gives -1.5, truncated to -1, so just the zero line is drawn. The largest top is 20000.
  return (steps + 1) * 20;
}

// One "+" per sample within 10 Nm of the line; columns past the samples
// are blank.
void DrawTorqueLine(const kqDynDrivetrain* drivetrain, int y, float columns) {
  kq_Console_Printf("\n@M%3.0f", static_cast<double>(y));
  for (int k = 0; k < TORQUE_CHART_MAX_COLUMNS && static_cast<float>(k) <= columns; ++k) {
    const bool mark = k < KQ_DRIVETRAIN_TORQUE_SAMPLES &&
                      static_cast<float>(y - 10) < drivetrain->torque[k] &&
                      drivetrain->torque[k] <= static_cast<float>(y + 10);
    // Both texts have the same length, which keeps the columns three characters apart and in step
    // with the axis numbers printed under the chart.
    kq_Console_Printf(mark ? "@M  +" : "@M   ");
  }
}

void DrawTorqueChart(const kqDynDrivetrain* drivetrain) {
  kq_Console_Printf("\nTorque Nm\n");
  // Converts the chart's revs to sample units: 8000 rpm gives about 8, compared directly with the
  // sample numbers.
  const float columns = drivetrain->chart_revs * 0.001f;
  // Lines run from the top down because the console prints downwards. The top is a multiple of 20,
  // so the steps end exactly on 0; samples of -10 Nm or less get no mark.
  for (int y = TorqueChartTop(drivetrain, columns); y >= 0; y -= 20)
    DrawTorqueLine(drivetrain, y, columns);
  kq_Console_Printf("\n\n@M     0  1  2  3  4  5  6  7  8  9 10   x1000 rpm\n");
  kq_Console_Printf("\n1.36Nm = 1lbft\n\n");
}

}  // namespace

// No argument draws the torque chart; "x000" shows the sample at x000 rpm;
// "x000 t" sets it to t Nm.
void Torque(int argc, char** argv) {
  kqDynVehicle* vehicle = BeginRow(argc, argv, "No vehicle\n");
  if (vehicle == NULL) return;
  // Checked apart from the handling block, since the torque samples belong to the drivetrain and
  // BeginRow does not look at it.
  kqDynDrivetrain* drivetrain = vehicle->drivetrain;
  if (drivetrain == NULL) {
    kq_Console_Printf("No vehicle\n");
    return;
  }
  if (argc == 0)
    DrawTorqueChart(drivetrain);
  else if (argc == 1)
    QueryTorque(drivetrain, argv[0]);
  else if (argc == 2)
    SetTorque(drivetrain, argv[0], argv[1]);
  else
    Refuse();
}
