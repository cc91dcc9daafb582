// The platform-free half of the input devices (see kq_InputDevice.h).
#include "kq_InputDevice.h"

#include <string.h>

#include "kq_GuiMessages.h"
#include "kq_Timer.h"

// Turns key messages into per-key down states and a ring of press events, using tables indexed by
// virtual-key code or scan code. The init functions expand the compact lists below into those
// tables and have to run first: while the tables are still zero, ApplyKeyMessage finds no scan
// code and ignores the key. For a known key it updates the caller's states, then picks a character
// by the Shift state and passes a press to PushInputEvent. The tables, the ring and its index are
// globals shared with other code.
kqInputEvent kqgInput_events[KQ_INPUT_EVENT_COUNT];
// Only the write position is kept, so a reader needs its own index. A reader exactly 1024 events
// behind sees equal indices, the same as having nothing to read.
uint32_t kqgInput_event_index = 0;
uint32_t kqgKey_to_scan_code[KQ_KEY_TABLE_SIZE];
uint8_t kqgKey_characters[KQ_KEY_TABLE_SIZE];
uint8_t kqgKey_shifted_characters[KQ_KEY_TABLE_SIZE];
uint32_t kqgGui_keys[KQ_GUI_KEY_COUNT];

namespace {

// Windows sets this bit for keys such as keypad Enter that share a virtual-key code with another
// key.
const uint32_t kExtendedKeyBit = 1u << 24;

// Serves two lists: virtual key to scan code, and pad control to scan code. A byte is wide enough
// for both sides and cannot index past a 256-entry table.
struct KeyPair {
  uint8_t from;
  uint8_t to;
};

// Windows virtual-key code to DirectInput scan code.
const KeyPair kKeyToScanCode[] = {
    {0x08, 14},   // Backspace
    {0x09, 15},   // Tab
    {0x0D, 28},   // Return
    {0x10, 42},   // Shift: left Shift
    {0x11, 157},  // Control: right Ctrl
    {0x12, 56},   // Menu: left Alt
    {0x14, 58},   // Caps Lock
    {0x1B, 1},    // Escape
    {0x20, 57},   // Space
    {0x21, 201},  // Page Up
    {0x22, 209},  // Page Down
    {0x23, 207},  // End
    {0x24, 199},  // Home
    {0x25, 203},  // Left
    {0x26, 200},  // Up
    {0x27, 205},  // Right
    {0x28, 208},  // Down
    {0x2D, 210},  // Insert
    {0x2E, 211},  // Delete
    {'0', 11},   {'1', 2},   {'2', 3},   {'3', 4},   {'4', 5},   {'5', 6},    {'6', 7},
    {'7', 8},    {'8', 9},   {'9', 10},  {'A', 30},  {'B', 48},  {'C', 46},   {'D', 32},
    {'E', 18},   {'F', 33},  {'G', 34},  {'H', 35},  {'I', 23},  {'J', 36},   {'K', 37},
    {'L', 38},   {'M', 50},  {'N', 49},  {'O', 24},  {'P', 25},  {'Q', 16},   {'R', 19},
    {'S', 31},   {'T', 20},  {'U', 22},  {'V', 47},  {'W', 17},  {'X', 45},   {'Y', 21},
    {'Z', 44},    // the digits and letters
    {0x5B, 219},  // left Windows
    {0x5C, 220},  // right Windows
    {0x5D, 221},  // Applications
    {0x60, 82},  {0x61, 79}, {0x62, 80}, {0x63, 81}, {0x64, 75}, {0x65, 76},  {0x66, 77},
    {0x67, 71},  {0x68, 72}, {0x69, 73},  // keypad 0 to 9
    {0x6A, 55},                           // keypad *
    {0x6B, 78},                           // keypad +
    {0x6D, 74},                           // keypad -
    {0x6E, 83},                           // keypad .
    {0x6F, 181},                          // keypad /
    {0x70, 59},  {0x71, 60}, {0x72, 61}, {0x73, 62}, {0x74, 63}, {0x75, 64},  {0x76, 65},
    {0x77, 66},  {0x78, 67}, {0x79, 68}, {0x7A, 87}, {0x7B, 88}, {0x7C, 100}, {0x7D, 101},
    {0x7E, 102},  // F1 to F15
    {0x90, 69},   // Num Lock
    {0x91, 70},   // Scroll Lock
    {0xA1, 54},   // right Shift
    {0xBA, 39},   // ;
    {0xBB, 13},   // =
    {0xBC, 51},   // ,
    {0xBD, 12},   // -
    {0xBE, 52},   // .
    {0xBF, 53},   // /
    {0xC0, 40},   // '
    {0xDB, 26},   // [
    {0xDC, 43},   // backslash
    {0xDD, 27},   // ]
    {0xDF, 41},   // `
};

// A scan code without a row keeps character 0 in both tables. Keypad digits have the same
// character in both columns, so Shift does not change them.
struct KeyCharacters {
  uint8_t scan_code;
  uint8_t plain;
  uint8_t shifted;
};

// Latin-1 codes written as numbers, so the single-byte value does not depend on the encoding of
// the source.
const uint8_t kPound = 163;
const uint8_t kNot = 172;

// What each key types on a UK keyboard. The control codes are those the
// console line editor understands.
const KeyCharacters kKeyCharacters[] = {
    {2, '1', '!'},   {3, '2', '"'},   {4, '3', kPound}, {5, '4', '$'},
    {6, '5', '%'},   {7, '6', '^'},   {8, '7', '&'},    {9, '8', '*'},
    {10, '9', '('},  {11, '0', ')'},  {12, '-', '_'},   {13, '=', '+'},
    {14, 8, 8},      {15, 9, 9},      {16, 'q', 'Q'},   {17, 'w', 'W'},
    {18, 'e', 'E'},  {19, 'r', 'R'},  {20, 't', 'T'},   {21, 'y', 'Y'},
    {22, 'u', 'U'},  {23, 'i', 'I'},  {24, 'o', 'O'},   {25, 'p', 'P'},
    {26, '[', '{'},  {27, ']', '}'},  {28, 10, 10},     {30, 'a', 'A'},
    {31, 's', 'S'},  {32, 'd', 'D'},  {33, 'f', 'F'},   {34, 'g', 'G'},
    {35, 'h', 'H'},  {36, 'j', 'J'},  {37, 'k', 'K'},   {38, 'l', 'L'},
    {39, ';', ':'},  {40, '\'', '@'}, {41, '`', kNot},  {43, '\\', '|'},
    {44, 'z', 'Z'},  {45, 'x', 'X'},  {46, 'c', 'C'},   {47, 'v', 'V'},
    {48, 'b', 'B'},  {49, 'n', 'N'},  {50, 'm', 'M'},   {51, ',', '<'},
    {52, '.', '>'},  {53, '/', '?'},  {55, '*', '*'},   {57, ' ', ' '},
    {71, '7', '7'},  {72, '8', '8'},  {73, '9', '9'},   {74, '-', '-'},
    {75, '4', '4'},  {76, '5', '5'},  {77, '6', '6'},   {78, '+', '+'},
    {79, '1', '1'},  {80, '2', '2'},  {81, '3', '3'},   {82, '0', '0'},
    {83, '.', 127},   // keypad decimal
    {156, 10, 10},    // keypad Enter
    {181, '/', '/'},  // keypad /
    {199, 11, 11},    // Home
    {200, 30, 30},    // Up
    {203, 29, 29},    // Left
    {205, 28, 28},    // Right
    {207, 12, 12},    // End
    {208, 31, 31},    // Down
    {211, 127, 127},  // Delete
};

// Control index to scan code; every control not listed maps to 0.
const KeyPair kDefaultKeyboardMap[] = {
    {LEFT_STICK_LEFT, 30},
    {LEFT_STICK_RIGHT, 32},
    {LEFT_STICK_UP, 17},
    {LEFT_STICK_DOWN, 31},
    {LEFT_STICK_PRESSED, 18},
    {RIGHT_STICK_LEFT, 203},
    {RIGHT_STICK_RIGHT, 205},
    {RIGHT_STICK_UP, 200},
    {RIGHT_STICK_DOWN, 208},
    {RIGHT_STICK_PRESSED, 207},
    {DPAD_LEFT, 75},
    {DPAD_RIGHT, 77},
    {DPAD_UP, 72},
    {DPAD_DOWN, 80},
    {SHOULDER_L1, 29},
    {SHOULDER_L2, 56},
    {SHOULDER_R1, 157},
    {SHOULDER_R2, 184},
    {BUTTON_A, 28},
    {BUTTON_B, 57},
    {BUTTON_C, 42},
    {BUTTON_D, 54},
    {BUTTON_START, 14},
    {BUTTON_SELECT, 156},
};

// Escape, Return, Tab, Caps Lock, Up, Down, Left, Right.
const uint32_t kDefaultGuiKeys[KQ_GUI_KEY_COUNT] = {1, 28, 15, 58, 200, 208, 203, 205};

// Changes bit 0 alone and keeps the rest: state 6 becomes 7 on a press and 6 again on release. Any
// non-zero down counts as pressed.
void SetKeyDown(kqKeyState* entry, int down) {
  entry->state = (entry->state & ~1u) | (down ? 1u : 0u);
}

}  // namespace

void SetDefaultGuiKeys(void) {
  memcpy(kqgGui_keys, kDefaultGuiKeys, sizeof kqgGui_keys);
  SetGuiKeysEnabled(1);
}

void InitKeyCharacterTables(void) {
  // Clearing first gives unlisted keys 0 and makes a second call harmless.
  memset(kqgKey_characters, 0, sizeof kqgKey_characters);
  memset(kqgKey_shifted_characters, 0, sizeof kqgKey_shifted_characters);
  for (const KeyCharacters& key : kKeyCharacters) {
    kqgKey_characters[key.scan_code] = key.plain;
    kqgKey_shifted_characters[key.scan_code] = key.shifted;
  }
}

void InitKeyToScanCodeTable(void) {
  memset(kqgKey_to_scan_code, 0, sizeof kqgKey_to_scan_code);
  // For example 'A' (65) stores 30 at entry 65.
  for (const KeyPair& pair : kKeyToScanCode) kqgKey_to_scan_code[pair.from] = pair.to;
}

void PushInputEvent(uint32_t scan_code, uint8_t character, uint32_t time) {
  // The index is a global that other code can set; the modulo keeps the write inside the array
  // whatever it holds.
  kqInputEvent* event = &kqgInput_events[kqgInput_event_index % KQ_INPUT_EVENT_COUNT];
  event->time = time;
  event->scan_code = scan_code;
  event->character = character;
  kqgInput_event_index = (kqgInput_event_index + 1) % KQ_INPUT_EVENT_COUNT;
}

void FillDefaultKeyboardMap(uint16_t* map) {
  // The size is spelled out because map is a pointer, whose own sizeof would not cover the 128
  // entries the caller must supply.
  memset(map, 0, KQ_KEYBOARD_MAP_SIZE * sizeof *map);
  for (const KeyPair& pair : kDefaultKeyboardMap) map[pair.from] = pair.to;
}

// Earlier state is not compared, so each repeated press message for a held key pushes another
// event.
void ApplyKeyMessage(kqKeyState* key_state, uint32_t virtual_key, uint32_t lparam, int down) {
  if (key_state == NULL || virtual_key >= KQ_KEY_TABLE_SIZE) return;
  uint32_t scan = kqgKey_to_scan_code[virtual_key];
  // Zero means no scan code; going on would mark entry 0 as a key.
  if (scan == 0) return;
  // Return (0x0D) gives 28, and with the bit set 156. No replacement code is itself tested here,
  // so the checks cannot chain. Extended keys such as the arrows already have their own codes and
  // pass unchanged.
  if (lparam & kExtendedKeyBit) {
    if (scan == KQ_SCAN_RETURN) scan = KQ_SCAN_KEYPAD_ENTER;
    if (scan == KQ_SCAN_LEFT_CONTROL) scan = KQ_SCAN_RIGHT_CONTROL;
    if (scan == KQ_SCAN_LEFT_SHIFT) scan = KQ_SCAN_RIGHT_SHIFT;
  }
  SetKeyDown(&key_state[scan], down);
  // Virtual key 0x12 stands for either Alt, so both entries move together and a test of either
  // side works. Only one event is pushed, under the left Alt code.
  if (scan == KQ_SCAN_LEFT_ALT) SetKeyDown(&key_state[KQ_SCAN_RIGHT_ALT], down);
  // Releases end here: the ring records presses only.
  if (!down) return;
  // Read after the state update, so a Shift pressed by an earlier message counts. With Shift down,
  // virtual key '2' gives scan code 3 and the character '"'; without it, '2'.
  const int shifted =
      (key_state[KQ_SCAN_LEFT_SHIFT].state & 1) || (key_state[KQ_SCAN_RIGHT_SHIFT].state & 1);
  const uint8_t character = shifted ? kqgKey_shifted_characters[scan] : kqgKey_characters[scan];
  // Keys with character 0, such as F1, are pushed too, so a reader can act on the scan code. The
  // time is taken as the message is applied.
  PushInputEvent(scan, character, kq_GetFrameElapsedMs());
}
