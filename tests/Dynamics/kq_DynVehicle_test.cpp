// The vehicle list and the car-handling rows: the current vehicle, every
// row's name, help text, format, printing and bounds, the rows with handlers
// of their own, the torque chart and gear-ratio listings, and refusals.
#include <gtest/gtest.h>

#include <float.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "kq_Console.h"
#include "kq_DynVehicle.h"
#include "kq_Lump.h"

namespace {

// How EveryRowAsTheTableSays checks a row. ANY takes each finite number tried, RANGE takes numbers
// between two bounds with both ends included, and ON_OFF keeps a word instead of a number. SPECIAL
// rows have only their table entry and their bad-argument refusals checked there; their behaviour
// is left to the tests further down.
enum Kind { ANY, RANGE, ON_OFF, SPECIAL };

// The expected table entry of one row. A NULL format means the row shows text from its slot rather
// than a number. The bounds count only for RANGE; the other kinds carry "0" as a filler.
struct ExpectedRow {
  const char* name;
  const char* help;
  const char* format;
  Kind kind;
  // Kept as text so that "FLT_MAX" can stand for the largest float. strtof does not know that word
  // and would answer 0, so the test compares for it before it converts.
  const char* min;  // bounds of RANGE rows as typed
  const char* max;
};

// The position in this array is the row number: it must match the order of CarHandlingTable and of
// the slots in the handling block. The tests below also use bare numbers, such as 19 for
// MaxSteeringAngle, 56 for Engine and 75 for GearRatios, so a row put in the middle shifts those
// too. Names, help texts and formats are compared character for character, so a change of wording
// has to be made in both tables.
const ExpectedRow kExpected[KQ_HANDLING_ROWS] = {
    {"WheelMass", "Average mass of a wheel", " %2.2f\n", RANGE, "0", "FLT_MAX"},
    {"FrontDownForce",
     "FrontDownForce\n"
     "Down force at front axle in kg",
     " %4.1f\n", ANY, "0", "0"},
    {"RearDownForce",
     "RearDownForce\n"
     "Down force at rear axle in kg",
     " %4.1f\n", ANY, "0", "0"},
    {"DragCoefficient",
     "DragCoefficient\n"
     "Fraction of air resistance force compared to a flat plate of the same/ncross-sectional area.",
     " %4.1f\n", RANGE, "0", "FLT_MAX"},
    {"MomentOfInertiaMultiplier", "Moment of inertia multiplier of car in y axis", " %2.2f\n",
     RANGE, "0", "FLT_MAX"},
    {"SteerSpeed1",
     "SteerSpeed1\n"
     "Controls how fast the steering is. 1.0 is normal",
     " %2.2f\n", RANGE, "0", "FLT_MAX"},
    {"SteerSpeed2",
     "SteerSpeed2\n"
     "Controls how fast the steering is at SteerSpeedVel.  Actual steerspeed is interpolated "
     "between\nthis and the steerspeed value, depending on the cars velocity.",
     " %2.2f\n", RANGE, "0", "FLT_MAX"},
    {"SteerSpeedVel",
     "SteerSpeedVel\n"
     "Controls how fast the steering is. See SteerSpeed2.",
     " %3.2f\n", RANGE, "0", "FLT_MAX"},
    {"SteerLimit1",
     "SteerLimit1\n"
     "Prevents wheels being turned to much for the given speed. 0 is off.",
     " %1.2f\n", RANGE, "0", "FLT_MAX"},
    {"SteerLimit2",
     "SteerLimit2\n"
     "Prevents wheels being turned to much for the given speed. 0 is off.",
     " %1.2f\n", RANGE, "0", "FLT_MAX"},
    {"SteerLimitSpeed",
     "SteerLimitSpeed\n"
     "Speed at which steer limit 2 is applied",
     " %3.1f\n", RANGE, "0", "FLT_MAX"},
    {"SteerCentreMultiplier",
     "SteerCentreMultiplier\n"
     "Controls how fast the steering returns to centre. 0.0 is a special case which\nmeans centre "
     "immediately key is pressed",
     " %2.2f\n", RANGE, "0", "FLT_MAX"},
    {"CastorSpeed1",
     "CastorSpeed1\n"
     "Controls how stable the steering is. 0.0 is no castor 1.0 is max",
     " %2.2f\n", RANGE, "0", "1"},
    {"CastorSpeed2",
     "CastorSpeed2\n"
     "Controls how stable the steering is at SteerSpeedVel.  Actual castor speed is "
     "interpolated\nbetween this and the castor speed value, depending on the cars velocity.",
     " %2.2f\n", RANGE, "0", "1"},
    {"CastorSpeedVel",
     "CastorSpeedVel\n"
     "Controls how stable the steering is. See CastorSpeed2.",
     " %3.2f\n", RANGE, "0", "FLT_MAX"},
    {"CastorSlipRatioLimit",
     "CastorSlipRatioLimit\n"
     "Controls how much slip is needed to fade out the castor effect.\nthe higher the value, the "
     "more that skids are automatically corrected",
     " %3.2f\n", RANGE, "0", "FLT_MAX"},
    {"AnalogStabilise",
     "AnalogStabilise\n"
     "Munges steering input to stabilise car",
     " %3.2f\n", RANGE, "0", "FLT_MAX"},
    {"AnalogMaxTurnRate",
     "AnalogMaxTurnRate\n"
     "Limits the speed at which the wheels can be turned\n0 is off",
     " %3.2f\n", RANGE, "0", "FLT_MAX"},
    {"AnalogQuadratic",
     "AnalogQuadratic\n"
     "Makes sensitive adjustments to steering easier. range 0-1.",
     " %3.2f\n", RANGE, "0", "2"},
    {"MaxSteeringAngle",
     "MaxSteeringAngle\n"
     "The angle in degrees that the wheels turn from straight ahead to full lock.",
     " %3.2f\n", RANGE, "0", "80"},
    {"SteerGyroscope",
     "SteerGyroscope\n"
     "Tends to make the front wheels preserve there world space alignment. This helps makethe car "
     "stable. 0.0 is off, 1.0 is maximum",
     " %1.2f\n", RANGE, "0", "1"},
    {"BrakeBalance",
     "BrakeBalance\n"
     "Controls the percentage of brake force applied to the front wheels.",
     " %3.1f\n", RANGE, "0", "100"},
    {"BrakeForce",
     "BrakeForce\n"
     "The brake force applied per KG(in m/s^2).  Will be limited by tyre grip",
     " %3.1f\n", RANGE, "0", "FLT_MAX"},
    {"BrakeAttack",
     "BrakeAttack\n"
     "Time taken to apply the full brake force in seconds",
     " %1.2f\n", RANGE, "0", "FLT_MAX"},
    {"FrontGrip",
     "FrontGrip\n"
     "Controls the grip of the front tyres (in g) 1.5 is normal",
     " %2.2f\n", RANGE, "0", "FLT_MAX"},
    {"RearGrip",
     "RearGrip\n"
     "Controls the grip of the rear tyres (in g) 1.5 is normal",
     " %2.2f\n", RANGE, "0", "FLT_MAX"},
    {"HandBrakeStrength",
     "HandBrakeStrength\n"
     "Controls the decceleration force in Newtons per kg that the handbrake applies to the car",
     " %6.0f\n", RANGE, "0", "FLT_MAX"},
    {"HandBrakeAttack",
     "HandBrakeAttack\n"
     "Time taken in seconds for handbrake to reach full strength",
     " %1.1f\n", RANGE, "0", "FLT_MAX"},
    {"FrontRoll", "Front anti roll bar setting.  0.0 = soft, 1.0 = strong", " %1.2f\n", RANGE, "0",
     "1"},
    {"RearRoll", "Rear anti roll bar setting.  0.0 = soft, 1.0 = strong", " %1.2f\n", RANGE, "0",
     "1"},
    {"SteerFeedBack", "Tendancy of car to steer into skid.  0.0 = none, 1.0 = a sensible amount",
     " %2.2f\n", RANGE, "0", "FLT_MAX"},
    {"SteerIntoSkidModifier", "Steer speed modifier when steering into a skid", " %2.2f\n", RANGE,
     "0", "FLT_MAX"},
    {"SlideSpinRecovery",
     "SlideSpinRecovery\n"
     "When recovering from a slide, this prevents car spinning out the other way.",
     " %2.2f\n", RANGE, "0", "FLT_MAX"},
    {"CMposZ",
     "Forwards/Backwards position of centre of mass of car.  0.0 half way between wheels, 1.0 is "
     "over front axle, -1.0\nis over rear axel.  Suspension is adjusted to keep car level",
     " %1.2f\n", RANGE, "-0.999", "0.999"},
    {"CMposY", "height of centre of mass, in metres.  0 is at ground level, +ve is up", " %2.2f\n",
     RANGE, "0", "FLT_MAX"},
    {"FrontCriticalAngle",
     "FrontCriticalAngle\n"
     "Angle at which front tyres loose traction (degrees)",
     " %1.6f\n", RANGE, "0", "FLT_MAX"},
    {"RearCriticalAngle",
     "RearCriticalAngle\n"
     "Angle at which rear tyres loose traction (degrees)",
     " %1.6f\n", RANGE, "0", "FLT_MAX"},
    {"BumpSteer",
     "BumpSteer\n"
     "Causes car to steer parallel to banks.  On or off\n",
     NULL, ON_OFF, "0", "0"},
    {"SteerDownSlope",
     "SteerDownSlope\n"
     "Causes car to steer down slope.  1.0 is normal\n",
     " %1.2f\n", RANGE, "0", "FLT_MAX"},
    {"TorqueSplit", "Fraction of torque passed to rear wheels %", " %3.1f%%\n", RANGE, "0", "100"},
    {"LSDThresholdF",
     "Front differential Rotation speed difference in rad/s needed to lock differential",
     " %2.1f\n", ANY, "0", "0"},
    {"LSDThresholdR",
     "Rear differential Rotation speed difference in rad/s needed to lock differential", " %2.1f\n",
     ANY, "0", "0"},
    {"LSDThresholdM",
     "Mid differential Rotation speed difference in rad/s needed to lock differential", " %2.1f\n",
     ANY, "0", "0"},
    {"RollingResistance",
     "RollingResistance\n"
     "Rolling resistance force in Newtons per newton of vertical force per ms^-1 of velocity",
     " %4.3f\n", RANGE, "0", "FLT_MAX"},
    {"OldWheelModel", "Old Wheel model on or off", NULL, SPECIAL, "0", "0"},
    {"GearBox",
     "GearBox\n"
     "M = manual, A = automatic",
     NULL, SPECIAL, "0", "0"},
    {"CameraSlip", "How 'slippery' the camera is behind the car", " %2.2f\n", RANGE, "0",
     "FLT_MAX"},
    {"CameraHeight", "height of camera above ground", " %2.2f\n", RANGE, "0", "FLT_MAX"},
    {"CameraDistance", "Distance between camera and car", " %2.2f\n", RANGE, "0", "FLT_MAX"},
    {"CameraOffset", "Offset of point of view above car", " %2.2f\n", RANGE, "0", "FLT_MAX"},
    {"FrontSuspGive", "Amount of suspension compression due to the weight of the car (front)",
     " %2.2f\n", RANGE, "0", "FLT_MAX"},
    {"RearSuspGive", "Amount of suspension compression due to the weight of the car (rear)",
     " %2.2f\n", RANGE, "0", "FLT_MAX"},
    {"SuspDamping", "Adjust suspension damping. 1 = critical damping", " %2.2f\n", RANGE, "0",
     "FLT_MAX"},
    {"StabilityGripChange", "Amount grip can be adjusted to stabilise car", " %2.2f\n", ANY, "0",
     "0"},
    {"StabilityThreshold",
     "Adjust point that stability control kicks in 0.0=immediately, 1.0 = quit late, -1 = never",
     " %2.2f\n", ANY, "0", "0"},
    {"ReversePowerMulitplier", "Reduces power when reversing", " %2.2f\n", ANY, "0", "0"},
    {"Engine",
     "Engine\n"
     "This will display a list of engine paramaters.  Can also activate or deactivate the engine "
     "simulation\ncode.  Can be on or off.  When off a very simple engine simulation is used.",
     NULL, SPECIAL, "0", "0"},
    {"DriveMI",
     "DriveMI\n"
     "Moment of inertia due to drive system (Including gear box, wheels etc)",
     " %1.5f\n", RANGE, "0", "FLT_MAX"},
    {"EngineMI",
     "EngineMI\n"
     "Moment of inertyia of engine",
     " %1.5f\n", RANGE, "0", "FLT_MAX"},
    {"Torque",
     "Torque\n"
     "To view a torque curve, type 'torque.\nTo query a value at x times 1000rpm type 'torque "
     "x000'\nTo set a value, type 'torque x000 t', where t is the engine torque in Nm",
     "\n", SPECIAL, "0", "0"},
    {"PowerMultiplier",
     "PowerMultiplier\n"
     "Multiplies up engine power",
     " %2.2f\n", RANGE, "0", "FLT_MAX"},
    {"RedLine",
     "RedLine\n"
     "Maximum safe revs of engine",
     " %5.0f\n", RANGE, "0", "FLT_MAX"},
    {"MaxRevs",
     "MaxRevs\n"
     "Maximum revs of engine",
     " %5.0f\n", RANGE, "0", "FLT_MAX"},
    {"LimitRevs",
     "LimitRevs\n"
     "Prevents engine over reving.  Can be on or off. (will reduce wheelspin when on)",
     NULL, SPECIAL, "0", "0"},
    {"ConstantEngineFriction",
     "ConstantEngineFriction\n"
     "Constant retardation torque in engine",
     " %2.2f\n", RANGE, "0", "FLT_MAX"},
    {"LinearEngineFriction",
     "LinearEngineFriction\n"
     "Retardation torque in engine proportional to angular velocity",
     " %1.4f\n", RANGE, "0", "FLT_MAX"},
    {"QuadraticEngineFriction",
     "QuadraticEngineFriction\n"
     "nnRetardation torque in engine proportional to square of angular velocity",
     " %1.5f\n", RANGE, "0", "FLT_MAX"},
    {"ConstantDriveFriction",
     "ConstantDriveFriction\n"
     "Constant retardation torque in drive system",
     " %2.2f\n", RANGE, "0", "FLT_MAX"},
    {"LinearDriveFriction",
     "LinearDriveFriction\n"
     "Retardation torque in drive proportional to angular velocity",
     " %1.4f\n", RANGE, "0", "FLT_MAX"},
    {"QuadraticDriveFriction",
     "QuadraticDriveFriction\n"
     "Retardation torque in drive proportional to square of angular velocity",
     " %1.5f\n", RANGE, "0", "FLT_MAX"},
    {"EngineBrakeDelay",
     "EngineBrakeDelay\n"
     "Period of between releasing accelerator and engine braking starting",
     " %1.3f\n", RANGE, "0", "FLT_MAX"},
    {"EngineBrakeAttack",
     "EngineBrakeAttack\n"
     "Period from engine braking starting to full engine braking (i.e. zero throttle)",
     " %1.3f\n", RANGE, "0", "FLT_MAX"},
    {"TractionControlTime",
     "TractionControlTime\n"
     "Period from traction control cutting in to traction control being eased off",
     " %1.3f\n", RANGE, "0", "FLT_MAX"},
    {"TractionControlFade",
     "TractionControlFade\n"
     "Period from full traction control to no traction control",
     " %1.3f\n", RANGE, "0", "FLT_MAX"},
    {"ClutchDelay",
     "ClutchDelay\n"
     "Period clutch is down when changing gear (s)",
     " %1.3f\n", RANGE, "0", "FLT_MAX"},
    {"GearRatios",
     "GearRatios\n"
     "To view the gear ratios, type 'GearRatios.\nTo set a value, type 'GearRatios G R', where g "
     "is the gear (R, N, 0, 1, 2, 3, 4 etc), and R is the\nratio (engine revs/wheel revs)",
     "\n", SPECIAL, "0", "0"},
    {"FinalDrive",
     "FinalDrive\n"
     "Final Drive Ratio",
     " %1.2f\n", RANGE, "0", "FLT_MAX"},
    {"NumGears",
     "NumGears\n"
     "Number of gears (excluding R and N)",
     " %1.0f\n", RANGE, "0", "10"},
};

// What the console has printed since the last clear. SetUp and Run empty it; a test that calls a
// handler directly has to clear it first, or it compares against older output as well.
std::string gConsole;

// The print hook that SetUp installs. It appends, so a row that prints in several calls still
// gives one string. One call is cut at 4095 characters, so longer output is captured whole only
// when it is printed in pieces.
void Capture(const char* format, va_list args) {
  char buffer[4096];
  vsnprintf(buffer, sizeof(buffer), format, args);
  gConsole += buffer;
}

// Builds the expected text with the same printf format the row uses, so rounding and padding agree
// without being spelled out. A format with no conversion in it, such as the "\n" of Torque, simply
// ignores the value.
std::string Format(const char* format, double value) {
  char buffer[256];
  snprintf(buffer, sizeof(buffer), format, value);
  return buffer;
}

// One vehicle of a lump, with handling values and a drivetrain of three
// gears; console output is captured.
class Vehicle : public ::testing::Test {
protected:
  // Only its address matters here: it is the id by which the vehicle is found.
  kqLump lump = {};
  kqDynVehicle vehicle = {};
  kqHandlingBlock handling = {};
  kqDynDrivetrain drivetrain = {};
  // Stored as the inverse of what the console shows and takes: 0.25 is printed as 4.000, and a
  // typed 8 is stored as 0.125.
  float ratios[5] = {0.2f, 0.0f, 0.25f, 0.5f, 1.0f};  // reverse, neutral, gears 1-3

  void SetUp() override {
    vehicle.id = &lump;
    vehicle.handling = &handling;
    vehicle.drivetrain = &drivetrain;
    // Points at neutral, not at the start of the array, so that index n is gear n and index -1 is
    // reverse.
    drivetrain.gear_ratios = &ratios[1];
    // Counts forward gears only, so gear 3 is the last that can be set and "4" is refused.
    drivetrain.gear_count = 3;
    // The reset has to come before the vehicle is linked, since it empties the list.
    kq_DynVehicle_ResetList();
    kqgDynVehicle_list = &vehicle;
    // With nothing selected and no provider, GetCurrentVehicle falls back to the first vehicle of
    // the list, which is the one the rows then work on.
    kqgDynVehicle_selected = NULL;
    kqgDynVehicle_provider = NULL;
    kq_Console_SetPrintHook(Capture);
    gConsole.clear();
  }
  // The list, the selection and the provider are globals, while the vehicle is a member of the
  // fixture. They are cleared here so that none of them points at a destroyed object when the next
  // test begins.
  void TearDown() override {
    kq_Console_SetPrintHook(NULL);
    kq_DynVehicle_ResetList();
    kqgDynVehicle_selected = NULL;
    kqgDynVehicle_provider = NULL;
  }

  // Runs a row with the words given; answers what it printed.
  std::string Run(int row, std::vector<const char*> words) {
    // Cleared first, so the answer holds this run's output alone and an empty string means the row
    // accepted its words silently.
    gConsole.clear();
    std::vector<char*> argv;
    for (const char* w : words) argv.push_back(const_cast<char*>(w));
    // The words are the arguments only, without the row's name in front. A run with no words
    // passes a count of 0 and a NULL array, which asks the row to print its value.
    CarHandlingTable[row].handler(static_cast<int>(argv.size()), argv.empty() ? NULL : argv.data());
    return gConsole;
  }
  // A text slot holds four bytes and need not end in a zero, so the length is capped at 4 instead
  // of trusting a terminator.
  std::string Text(int row) const {
    return std::string(handling.slot[row].text, strnlen(handling.slot[row].text, 4));
  }
};

const char* const kRefused = "Incorrect parameters\n";

// Nine significant digits are enough to bring any finite float back unchanged. The bound tests
// depend on it: with fewer digits a bound and its nearest neighbour could be typed as the same
// text, and one of them would get the wrong answer.
std::string Typed(float value) {
  char text[64];
  snprintf(text, sizeof(text), "%.9g", static_cast<double>(value));
  return text;
}

// Takes each row through its table entry, unreadable arguments, printing, refused words and
// accepted values. The handling block is shared by all rows, so each pass sets its own slot and
// clears the modified flag before it relies on them.
TEST_F(Vehicle, EveryRowAsTheTableSays) {
  for (int row = 0; row < KQ_HANDLING_ROWS; ++row) {
    const ExpectedRow& want = kExpected[row];
    const kqHandlingRow& got = CarHandlingTable[row];
    SCOPED_TRACE(want.name);
    EXPECT_STREQ(want.name, got.name);
    EXPECT_STREQ(want.help, got.help);
    if (want.format == NULL)
      EXPECT_TRUE(got.format == NULL);
    else
      EXPECT_STREQ(want.format, got.format);
    // Asserted rather than expected, because the next lines call through this pointer.
    ASSERT_TRUE(got.handler != NULL);

    // Arguments that cannot be read.
    char* one[1] = {const_cast<char*>("1")};
    gConsole.clear();
    // A negative count and a count without an array must both be refused before any word is read.
    // These calls bypass Run, which would derive a matching count and array itself.
    got.handler(-1, one);
    EXPECT_EQ(kRefused, gConsole);
    gConsole.clear();
    got.handler(1, NULL);
    EXPECT_EQ(kRefused, gConsole);
    // These rows read their words in their own way, so the general checks below do not hold for
    // them. Engine without words prints a whole list, for example.
    if (want.kind == SPECIAL) continue;

    // No argument prints the name and the value; two are refused.
    handling.slot[row].value = 1.5f;
    if (want.kind == ON_OFF) memcpy(handling.slot[row].text, "off", 4);
    const std::string shown =
        want.kind == ON_OFF ? std::string(" off\n") : Format(want.format, 1.5);
    EXPECT_EQ(std::string(want.name) + shown, Run(row, {}));
    EXPECT_EQ(kRefused, Run(row, {"1", "2"}));

    // Cleared here so that the zero expected after the refusals shows that a refused word does not
    // mark the block as modified.
    handling.modified = 0;
    // None of these gives a finite float. "1e39" looks like a plain number but lies above the
    // largest float, about 3.4e38, so it turns into infinity and is refused like "inf". After each
    // one the slot must still hold 1.5.
    const char* const kNotNumbers[] = {"abc", "", "nan", "inf", "-inf", "1e39"};
    if (want.kind == ON_OFF) {
      // The word is matched without regard to case and stored in lower case. A word other than on
      // or off is refused and leaves the stored text alone.
      EXPECT_EQ("", Run(row, {"ON"}));
      EXPECT_EQ("on", Text(row));
      EXPECT_EQ(1u, handling.modified);
      EXPECT_EQ(kRefused, Run(row, {"yes"}));
      EXPECT_EQ("on", Text(row));
      continue;
    }
    for (const char* text : kNotNumbers) {
      EXPECT_EQ(kRefused, Run(row, {text})) << text;
      EXPECT_EQ(1.5f, handling.slot[row].value) << text;
    }
    EXPECT_EQ(0u, handling.modified);

    if (want.kind == ANY) {
      EXPECT_EQ("", Run(row, {"-1e30"}));
      EXPECT_EQ(-1e30f, handling.slot[row].value);
      // Reading stops at the first character that cannot belong to the number, so "3.5x" counts as
      // 3.5. Only a word with no number at its start is refused as unreadable.
      EXPECT_EQ("", Run(row, {"3.5x"}));
      EXPECT_EQ(3.5f, handling.slot[row].value);
      // Two values were accepted and the field is still 1: it is a flag, not a count of changes.
      EXPECT_EQ(1u, handling.modified);
      continue;
    }
    // strcmp answers nonzero when the texts differ, so the first branch is the ordinary number and
    // the second the FLT_MAX word.
    const float min = strcmp(want.min, "FLT_MAX") ? strtof(want.min, NULL) : FLT_MAX;
    const float max = strcmp(want.max, "FLT_MAX") ? strtof(want.max, NULL) : FLT_MAX;
    // The bound itself must be accepted. The temporary string behind c_str() lives until the whole
    // statement ends, which is long enough for Run to use the pointer.
    EXPECT_EQ("", Run(row, {Typed(min).c_str()}));
    EXPECT_EQ(min, handling.slot[row].value);
    EXPECT_EQ(1u, handling.modified);
    EXPECT_EQ("", Run(row, {Typed(max).c_str()}));
    EXPECT_EQ(max, handling.slot[row].value);
    // The closest floats outside the range, so that even the smallest step past a bound is
    // refused. Below 0 this is about -1.4e-45, and above 80 about 80.0000076. Above FLT_MAX it is
    // infinity, typed as "inf" and refused for not being finite.
    const float below = nextafterf(min, -INFINITY);
    const float above = nextafterf(max, INFINITY);
    EXPECT_EQ(kRefused, Run(row, {Typed(below).c_str()}));
    EXPECT_EQ(kRefused, Run(row, {Typed(above).c_str()}));
    // Still the upper bound, so neither refused value reached the slot.
    EXPECT_EQ(max, handling.slot[row].value);
  }
}

// Two ways of having nothing to work on: first a listed vehicle without a handling block, then the
// block put back but the list emptied. The message must come before the words are judged:
// GearRatios refuses a single word when a vehicle is there, yet here it reports the missing car.
TEST_F(Vehicle, EveryRowWithoutAVehicle) {
  kqHandlingBlock* const kNone[] = {NULL, &handling};
  for (kqHandlingBlock* block : kNone) {
    vehicle.handling = block;
    if (block != NULL) kq_DynVehicle_ResetList();
    for (int row = 0; row < KQ_HANDLING_ROWS; ++row) {
      SCOPED_TRACE(CarHandlingTable[row].name);
      // Row 75 is GearRatios, which has a message of its own without a line end.
      const char* text = row == 75 ? "No physics car" : "No vehicle\n";
      EXPECT_EQ(text, Run(row, {}));
      EXPECT_EQ(text, Run(row, {"1"}));
    }
  }
  gConsole.clear();
  PrintHandlingValue(0);
  EXPECT_EQ("No vehicle\n", gConsole);
}

// Steps through the order of choice: the vehicle of the selected lump, then the provider's answer,
// then the head of the list. A step that yields no vehicle passes on to the next one.
TEST_F(Vehicle, CurrentVehicleChoice) {
  kqLump other_lump = {};
  kqDynVehicle other = {};
  other.id = &other_lump;
  vehicle.next = &other;
  EXPECT_EQ(&vehicle, kq_DynVehicle_First());
  EXPECT_EQ(&other, kq_DynVehicle_Find(&other_lump));
  EXPECT_EQ(NULL, kq_DynVehicle_Find(NULL));
  EXPECT_EQ(&vehicle, GetCurrentVehicle());

  // Static because the provider is a plain function pointer. Only a lambda that captures nothing
  // converts to one, and such a lambda cannot reach an ordinary local variable.
  static kqDynVehicle* provided = NULL;
  kqgDynVehicle_provider = [] { return provided; };
  EXPECT_EQ(&vehicle, GetCurrentVehicle());  // a provider answering none
  provided = &other;
  EXPECT_EQ(&other, GetCurrentVehicle());
  // A lump that no vehicle in the list has as its id, so selecting it must not hide the provider's
  // vehicle.
  kqLump stranger = {};
  kqgDynVehicle_selected = &stranger;
  EXPECT_EQ(&other, GetCurrentVehicle());  // selected but without a vehicle
  kqgDynVehicle_selected = &lump;
  EXPECT_EQ(&vehicle, GetCurrentVehicle());

  EXPECT_EQ(0, kq_DynVehicle_ResetList());
  // The provider would still answer with the other vehicle, so both it and the selection are
  // cleared to leave the emptied list as the only source.
  kqgDynVehicle_selected = NULL;
  kqgDynVehicle_provider = NULL;
  EXPECT_EQ(NULL, GetCurrentVehicle());
}

// Fixed examples next to the general walk, mainly for the word rows, which differ in what they
// store and in how they treat an unknown word.
TEST_F(Vehicle, EdgeCasesOfTheRows) {
  const int kMaxSteeringAngle = 19, kCMposZ = 33, kNumGears = 77, kBumpSteer = 37;
  EXPECT_EQ("", Run(kMaxSteeringAngle, {"80"}));
  EXPECT_EQ(kRefused, Run(kMaxSteeringAngle, {"80.1"}));
  // The refused 80.1 leaves the earlier 80 in place; it is not clamped or written.
  EXPECT_EQ(80.0f, handling.slot[kMaxSteeringAngle].value);
  EXPECT_EQ("", Run(kCMposZ, {"-0.999"}));
  EXPECT_EQ(kRefused, Run(kCMposZ, {"-1"}));
  EXPECT_EQ(kRefused, Run(kCMposZ, {"0.9991"}));
  EXPECT_EQ("", Run(kNumGears, {"10"}));
  EXPECT_EQ(kRefused, Run(kNumGears, {"11"}));

  EXPECT_EQ("", Run(kBumpSteer, {"ON"}));
  EXPECT_EQ("on", Text(kBumpSteer));
  EXPECT_EQ("BumpSteer on\n", Run(kBumpSteer, {}));
  EXPECT_EQ("", Run(63, {"on"}));
  // LimitRevs stores "on " with a space, three characters like "off", where BumpSteer stores a
  // plain "on".
  EXPECT_EQ("on ", Text(63));
  EXPECT_EQ("", Run(63, {"OFF"}));
  EXPECT_EQ("off", Text(63));
  EXPECT_EQ(kRefused, Run(63, {"yes"}));
  // OldWheelModel takes any single word: "yes" is not refused but stored as "off", because only
  // on, in either case, turns it on.
  EXPECT_EQ("", Run(44, {"yes"}));
  EXPECT_EQ("off", Text(44));
  EXPECT_EQ("", Run(44, {"On"}));
  EXPECT_EQ("on", Text(44));
  EXPECT_EQ(kRefused, Run(44, {"on", "off"}));
  EXPECT_EQ("OldWheelModel on\n", Run(44, {}));

  // GearBox keeps one upper-case letter and a zero after it, so it never
  // prints with the tail of an earlier text.
  memcpy(handling.slot[45].text, "off", 4);
  handling.modified = 0;
  EXPECT_EQ("", Run(45, {"a"}));
  EXPECT_EQ("A", Text(45));
  EXPECT_EQ(1u, handling.modified);
  // Only a one-letter word counts, so "auto" is refused although it begins with a valid letter.
  EXPECT_EQ(kRefused, Run(45, {"auto"}));
  EXPECT_EQ(kRefused, Run(45, {"x"}));
  EXPECT_EQ("", Run(45, {"M"}));
  EXPECT_EQ("GearBox M\n", Run(45, {}));

  // A text slot with no zero prints its four bytes and no more.
  memcpy(handling.slot[37].text, "ABCD", 4);
  // The next slot is filled too, so a print that ran on into it would show extra letters after
  // ABCD.
  memcpy(handling.slot[38].text, "EFGH", 4);
  EXPECT_EQ("BumpSteer ABCD\n", Run(kBumpSteer, {}));
}

// Without words, Engine prints itself and every row after it, between two blank lines. The
// expected text is built from kExpected, so rows added at the end of the table are covered without
// a change here.
TEST_F(Vehicle, EngineListsTheEngineRows) {
  memcpy(handling.slot[56].text, "on", 3);
  memcpy(handling.slot[63].text, "on ", 4);
  std::string want = "\n";
  for (int row = 56; row < KQ_HANDLING_ROWS; ++row) {
    want += kExpected[row].name;
    // In this part of the table these are Engine and LimitRevs. The stored space of LimitRevs
    // shows up in the list, as "LimitRevs on " before the line end.
    if (kExpected[row].format == NULL) {
      want += " " + Text(row) + "\n";
    } else {
      // Quarters of a row number are exact in a float, so both sides format the same value, and
      // each row gets a different one. Row 60, PowerMultiplier, gets 15.00.
      handling.slot[row].value = 0.25f * row;
      want += Format(kExpected[row].format, 0.25 * row);
    }
  }
  want += "\n";
  EXPECT_EQ(want, Run(56, {}));
  // Checks the built text itself: the format of Torque is only a line end, so its name stands
  // alone and its value does not appear.
  EXPECT_NE(std::string::npos, want.find("Torque\nPowerMultiplier 15.00\n"));

  handling.modified = 0;
  EXPECT_EQ("", Run(56, {"off"}));
  EXPECT_EQ("off", Text(56));
  // An unknown word is passed over here: no refusal is printed and the text stays "off". Only a
  // second word brings the refusal.
  EXPECT_EQ("", Run(56, {"maybe"}));
  EXPECT_EQ("off", Text(56));
  EXPECT_EQ(1u, handling.modified);
  EXPECT_EQ(kRefused, Run(56, {"on", "on"}));
}

TEST_F(Vehicle, GearRatios) {
  const int kGearRatios = 75;
  // Each stored ratio is printed as its inverse: 0.25, 0.5 and 1 give 4, 2 and 1, and the 0.2 of
  // reverse gives 5. Neutral is left out; its stored 0 has no inverse.
  EXPECT_EQ("Gear Ratios\n\n1: 4.000\n2: 2.000\n3: 1.000\nReverse 5.000000\n\n",
            Run(kGearRatios, {}));
  EXPECT_EQ("", Run(kGearRatios, {"R", "3.0"}));
  EXPECT_FLOAT_EQ(1.0f / 3.0f, ratios[0]);
  EXPECT_EQ("", Run(kGearRatios, {"2", "8"}));
  // Gear 2 sits at index 3 of the array because reverse and neutral come first.
  EXPECT_EQ(0.125f, ratios[3]);
  // The ratios belong to the drivetrain, so setting them does not mark the handling block.
  EXPECT_EQ(0u, handling.modified);

  struct Case {
    const char* gear;
    const char* ratio;
  };
  // Neutral cannot be set by either of its names, and gear 4 is past the count of three. A ratio
  // needs a finite inverse: 0 has none, and the inverse of 1e-45 is far beyond the largest float.
  const Case kRefusals[] = {{"0", "3.5"}, {"N", "3.5"}, {"4", "3.5"}, {"", "3.5"},
                            {"1", "0"},   {"1", "x"},   {"1", "nan"}, {"1", "1e-45"}};
  for (const Case& c : kRefusals) {
    EXPECT_EQ(kRefused, Run(kGearRatios, {c.gear, c.ratio})) << c.gear << " " << c.ratio;
  }
  EXPECT_EQ("", Run(kGearRatios, {"12", "3.5"}));  // a longer gear does nothing
  EXPECT_EQ(kRefused, Run(kGearRatios, {"1"}));
  // The whole array is compared, so the refused and ignored calls must have changed nothing: only
  // the two accepted settings, reverse and gear 2, differ from the start.
  const float after[5] = {1.0f / 3.0f, 0.0f, 0.25f, 0.125f, 1.0f};
  EXPECT_EQ(0, memcmp(after, ratios, sizeof(after)));

  // A drivetrain without a ratio table is a refusal, while no drivetrain at all is reported as a
  // missing car.
  drivetrain.gear_ratios = NULL;
  EXPECT_EQ(kRefused, Run(kGearRatios, {}));
  EXPECT_EQ(kRefused, Run(kGearRatios, {"1", "2"}));
  vehicle.drivetrain = NULL;
  EXPECT_EQ("No physics car", Run(kGearRatios, {}));
}

// The chart's lines, top first: '+' marks a sample within 10 Nm of the line.
std::string Chart(const std::vector<std::pair<int, const char*>>& lines) {
  std::string text = "\nTorque Nm\n";
  for (const auto& line : lines) {
    // The line's torque is an int that becomes a double on its way into Format, as the %f
    // conversion needs. It is padded to three places, so 20 is written as "@M 20".
    text += Format("\n@M%3.0f", line.first);
    // Each character of the pattern is one column, 1000 rpm wide and starting at 0, and becomes a
    // cell of fixed width. Both cells must have the same length, or the columns drift away from
    // the footer's numbers.
    for (const char* c = line.second; *c; ++c) text += *c == '+' ? "@M  +" : "@M   ";
  }
  return text + "\n\n@M     0  1  2  3  4  5  6  7  8  9 10   x1000 rpm\n\n1.36Nm = 1lbft\n\n";
}

// The ten samples stand at 0 to 9000 rpm in steps of 1000. The chart's lines are 20 Nm apart, from
// one line above the highest sample down to 0.
TEST_F(Vehicle, TorqueChartQueryAndSet) {
  const int kTorque = 59;
  // 50 and 150 lie exactly halfway between two lines on purpose. They must be marked once, on the
  // lower line: 50 appears at 40 and not at 60, 150 at 140 and not at 160.
  const float samples[10] = {0, 50, 100, 150, 160, 140, 120, 100, 0, 0};
  memcpy(drivetrain.torque, samples, sizeof(samples));
  // Sets the width of the chart: 7000 gives the eight columns 0 to 7.
  drivetrain.chart_revs = 7000.0f;
  // Sets how far a query or a set may reach, apart from the chart's width. 7000 is tested against
  // 8000, which is refused for both.
  drivetrain.torque_limit_revs = 7000.0f;
  EXPECT_EQ(Chart({{180, "........"},
                   {160, "....+..."},
                   {140, "...+.+.."},
                   {120, "......+."},
                   {100, "..+....+"},
                   {80, "........"},
                   {60, "........"},
                   {40, ".+......"},
                   {20, "........"},
                   {0, "+......."}}),
            Run(kTorque, {}));

  EXPECT_EQ("Torque at 3000rpm = 150.0 ", Run(kTorque, {"3000"}));
  // Only whole thousands have a sample; values in between are refused and not interpolated.
  EXPECT_EQ(kRefused, Run(kTorque, {"2500"}));
  EXPECT_EQ(kRefused, Run(kTorque, {"8000"}));  // above the limit
  EXPECT_EQ(kRefused, Run(kTorque, {"-1000"}));
  EXPECT_EQ(kRefused, Run(kTorque, {"rpm"}));
  EXPECT_EQ("", Run(kTorque, {"3000", "250"}));
  // The speed divided by 1000 is the sample's index, so 3000 rpm is sample 3.
  EXPECT_EQ(250.0f, drivetrain.torque[3]);
  EXPECT_EQ(kRefused, Run(kTorque, {"8000", "1"}));
  EXPECT_EQ(kRefused, Run(kTorque, {"3000", "inf"}));
  EXPECT_EQ(kRefused, Run(kTorque, {"1", "2", "3"}));

  // Without a limit a set reaches 9000 rpm, the last sample, and no
  // further; the query never passes 9000.
  drivetrain.torque_limit_revs = 0.0f;
  EXPECT_EQ("", Run(kTorque, {"9000", "5"}));
  EXPECT_EQ(5.0f, drivetrain.torque[9]);
  EXPECT_EQ(kRefused, Run(kTorque, {"10000", "1"}));
  EXPECT_EQ(kRefused, Run(kTorque, {"50000", "1"}));
  // A limit of 0 lifts the limit for a set but not for a query: 0 rpm can still be read, and 1000
  // is already above it.
  EXPECT_EQ("Torque at 0rpm = 0.0 ", Run(kTorque, {"0"}));
  EXPECT_EQ(kRefused, Run(kTorque, {"1000"}));
  // A limit beyond the samples must not open a way past them: 10000 rpm would be index 10 of an
  // array of ten.
  drivetrain.torque_limit_revs = 20000.0f;
  EXPECT_EQ(kRefused, Run(kTorque, {"10000"}));
  EXPECT_EQ(kRefused, Run(kTorque, {"10000", "1"}));
  EXPECT_EQ("Torque at 9000rpm = 5.0 ", Run(kTorque, {"9000"}));

  // Here a missing drivetrain gives the ordinary vehicle message, unlike in GearRatios.
  vehicle.drivetrain = NULL;
  EXPECT_EQ("No vehicle\n", Run(kTorque, {}));
}

// The chart may be wider or taller than the samples sensibly allow; both directions have to stay
// bounded.
TEST_F(Vehicle, TorqueChartPastTheSamples) {
  memset(drivetrain.torque, 0, sizeof(drivetrain.torque));
  drivetrain.torque[9] = 40.0f;
  // Thirteen columns for ten samples. The last three stay blank even on the 0 line, where the real
  // zero samples of columns 0 to 8 are marked.
  drivetrain.chart_revs = 12000.0f;  // columns 10 to 12 have no sample
  EXPECT_EQ(Chart({{60, "............."},
                   {40, ".........+..."},
                   {20, "............."},
                   {0, "+++++++++...."}}),
            Run(59, {}));

  // A huge sample draws no more than 1000 lines.
  drivetrain.torque[0] = 3e38f;
  drivetrain.chart_revs = 1000.0f;
  const std::string chart = Run(59, {});
  EXPECT_EQ(0u, chart.find("\nTorque Nm\n\n@M20000"));
  // The chart still runs down to 0 and ends with its footer. Column 0 is blank on these lines
  // because its sample is far off the chart, while the zero at 1000 rpm is marked on the last one.
  EXPECT_NE(std::string::npos, chart.find("\n@M 20@M   @M   \n@M  0@M   @M  +\n\n@M     0"));
}

}  // namespace
