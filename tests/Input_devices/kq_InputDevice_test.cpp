// The key rules of the input devices: key messages into key states and
// events, the key and character tables, the ring, the default keyboard map
// and the GUI keys.
#include <gtest/gtest.h>

#include <string.h>

#include "kq_GuiMessages.h"
#include "kq_InputDevice.h"

namespace {

static_assert(RIGHT_STICK_Y == 10 && SHOULDER_L1 == 20 && BUTTON_SELECT == 29,
              "pad control indices");
static_assert(KQ_PAD_CONTROL_COUNT == 30, "30 pad controls");

const uint32_t kExtended = 1u << 24;
const int kNone = -1;

class KeyMessages : public ::testing::Test {
protected:
  void SetUp() override {
    InitKeyToScanCodeTable();
    InitKeyCharacterTables();
    memset(keys_, 0, sizeof keys_);
    kqgInput_event_index = 0;
    memset(kqgInput_events, 0, sizeof kqgInput_events);
  }
  bool Down(uint32_t scan) const { return (keys_[scan].state & 1) != 0; }
  kqKeyState keys_[KQ_KEY_STATE_COUNT];
};

// One message after another: the scan code whose down bit must follow the
// message, and the character of the event a press pushes (kNone: no event).
TEST_F(KeyMessages, MessagesSetKeyStatesAndPushCharacters) {
  struct Step {
    uint32_t virtual_key;
    uint32_t lparam;
    int down;
    uint32_t scan;
    int character;
  };
  const Step steps[] = {
      {13, 0, 1, 28, 10},  // Return
      {13, 0, 0, 28, kNone},
      {13, kExtended, 1, 156, 10},  // keypad Enter
      {13, kExtended, 0, 156, kNone},
      {'2', 0, 1, 3, '2'},
      {'3', 0, 1, 4, '3'},
      {16, 0, 1, 42, 0},  // Shift: left Shift, no character
      {'2', 0, 1, 3, '"'},
      {'3', 0, 1, 4, 163},
      {'A', 0, 1, 30, 'A'},
      {16, 0, 0, 42, kNone},
      {'A', 0, 1, 30, 'a'},
      {0xA1, 0, 1, 54, 0},  // right Shift shifts as well
      {'8', 0, 1, 9, '*'},
      {0xDF, 0, 1, 41, 172},
      {0xA1, 0, 0, 54, kNone},
      {16, kExtended, 1, 54, 0},  // Shift with the extended bit
      {16, kExtended, 0, 54, kNone},
      {17, 0, 1, 157, 0},  // Control: right Ctrl, extended or not
      {17, kExtended, 0, 157, kNone},
      {0x6E, 0, 1, 83, '.'},  // keypad decimal
      {0x2E, 0, 1, 211, 127},
      {0x24, 0, 1, 199, 11},
      {0x23, 0, 1, 207, 12},
      {0x27, 0, 1, 205, 28},
      {0x25, 0, 1, 203, 29},
      {0x26, 0, 1, 200, 30},
      {0x28, 0, 1, 208, 31},
      {8, 0, 1, 14, 8},
      {9, 0, 1, 15, 9},
      {0x70, 0, 1, 59, 0},  // F1 has no character
  };
  uint32_t pushed = 0;
  for (const Step& s : steps) {
    ApplyKeyMessage(keys_, s.virtual_key, s.lparam, s.down);
    EXPECT_EQ(s.down != 0, Down(s.scan)) << "virtual key " << s.virtual_key;
    if (s.character == kNone) {
      EXPECT_EQ(pushed, kqgInput_event_index) << "virtual key " << s.virtual_key;
      continue;
    }
    ASSERT_EQ(pushed + 1, kqgInput_event_index) << "virtual key " << s.virtual_key;
    EXPECT_EQ(s.scan, kqgInput_events[pushed].scan_code) << "virtual key " << s.virtual_key;
    EXPECT_EQ(s.character, kqgInput_events[pushed].character) << "virtual key " << s.virtual_key;
    ++pushed;
  }
  // The keys pressed and not released are still down; the other entries of
  // the extended mapping are not touched by a key without the bit.
  EXPECT_TRUE(Down(3));
  EXPECT_FALSE(Down(29));
  EXPECT_FALSE(Down(KQ_SCAN_RIGHT_ALT));
}

TEST_F(KeyMessages, LeftAltMovesRightAltWithIt) {
  ApplyKeyMessage(keys_, 18, 0x20000000, 1);
  EXPECT_TRUE(Down(56));
  EXPECT_TRUE(Down(184));
  EXPECT_EQ(1u, kqgInput_event_index);
  EXPECT_EQ(56u, kqgInput_events[0].scan_code);
  EXPECT_EQ(0, kqgInput_events[0].character);
  ApplyKeyMessage(keys_, 18, 0xC0000000u, 0);
  EXPECT_FALSE(Down(56));
  EXPECT_FALSE(Down(184));
  EXPECT_EQ(1u, kqgInput_event_index);
}

TEST_F(KeyMessages, KeysWithoutScanCodesChangeNothing) {
  keys_[42].state = 1;
  keys_[7].extra = 0x55;
  kqKeyState before[KQ_KEY_STATE_COUNT];
  memcpy(before, keys_, sizeof keys_);
  // The UK's extra key, an unmapped key, a code beyond the table, and a
  // missing key state.
  const uint32_t virtual_keys[] = {226, 0, 0x6C, 0xFF, 256, 0x1000D};
  for (uint32_t vk : virtual_keys) {
    ApplyKeyMessage(keys_, vk, kExtended, 1);
    ApplyKeyMessage(keys_, vk, 0, 0);
  }
  ApplyKeyMessage(NULL, 13, 0, 1);
  EXPECT_EQ(0, memcmp(before, keys_, sizeof keys_));
  EXPECT_EQ(0u, kqgInput_event_index);
}

TEST(InputRing, The1025thEventOverwritesTheFirst) {
  kqgInput_event_index = 0;
  for (uint32_t i = 0; i < KQ_INPUT_EVENT_COUNT + 1; ++i) {
    PushInputEvent(i + 1, static_cast<uint8_t>('a' + i % 26), 1000 + i);
  }
  EXPECT_EQ(1u, kqgInput_event_index);
  EXPECT_EQ(1025u, kqgInput_events[0].scan_code);
  EXPECT_EQ(2024u, kqgInput_events[0].time);
  EXPECT_EQ('a' + 1024 % 26, kqgInput_events[0].character);
  EXPECT_EQ(2u, kqgInput_events[1].scan_code);
  EXPECT_EQ(1024u, kqgInput_events[1023].scan_code);
}

// Every key that types something through the window messages: its virtual
// key's scan code carries the character in the tables.
TEST(KeyTables, VirtualKeysTypeTheirCharacters) {
  InitKeyToScanCodeTable();
  InitKeyCharacterTables();
  struct Key {
    uint32_t virtual_key;
    uint8_t plain, shifted;
  };
  const Key keys[] = {
      {'1', '1', '!'},   {'2', '2', '"'},  {'3', '3', 163},   {'4', '4', '$'},  {'5', '5', '%'},
      {'6', '6', '^'},   {'7', '7', '&'},  {'8', '8', '*'},   {'9', '9', '('},  {'0', '0', ')'},
      {0xBD, '-', '_'},  {0xBB, '=', '+'}, {0xDB, '[', '{'},  {0xDD, ']', '}'}, {0xBA, ';', ':'},
      {0xC0, '\'', '@'}, {0xDF, '`', 172}, {0xDC, '\\', '|'}, {0xBC, ',', '<'}, {0xBE, '.', '>'},
      {0xBF, '/', '?'},  {0x20, ' ', ' '}, {0x60, '0', '0'},  {0x65, '5', '5'}, {0x69, '9', '9'},
      {0x6A, '*', '*'},  {0x6B, '+', '+'}, {0x6D, '-', '-'},  {0x6F, '/', '/'}, {0x6E, '.', 127},
      {0x08, 8, 8},      {0x09, 9, 9},     {0x0D, 10, 10},    {0x24, 11, 11},   {0x23, 12, 12},
      {0x27, 28, 28},    {0x25, 29, 29},   {0x26, 30, 30},    {0x28, 31, 31},   {0x2E, 127, 127},
      {0x1B, 0, 0},      {0x14, 0, 0},     {0x2D, 0, 0},      {0x21, 0, 0},     {0x12, 0, 0},
  };
  for (const Key& k : keys) {
    const uint32_t scan = kqgKey_to_scan_code[k.virtual_key];
    ASSERT_NE(0u, scan) << "virtual key " << k.virtual_key;
    EXPECT_EQ(k.plain, kqgKey_characters[scan]) << "virtual key " << k.virtual_key;
    EXPECT_EQ(k.shifted, kqgKey_shifted_characters[scan]) << "virtual key " << k.virtual_key;
  }
  for (uint32_t letter = 'A'; letter <= 'Z'; ++letter) {
    const uint32_t scan = kqgKey_to_scan_code[letter];
    EXPECT_EQ(letter + 32, kqgKey_characters[scan]) << static_cast<char>(letter);
    EXPECT_EQ(letter, kqgKey_shifted_characters[scan]) << static_cast<char>(letter);
  }
  EXPECT_EQ(10, kqgKey_characters[156]);  // keypad Enter
  EXPECT_EQ(10, kqgKey_shifted_characters[156]);

  // Scan codes and virtual keys named by the keyboard rules and maps.
  const uint32_t scans[][2] = {{0x10, 42},  {0x11, 157}, {0x12, 56}, {0xA1, 54},  {0x5B, 219},
                               {0x5C, 220}, {0x5D, 221}, {0x7A, 87}, {0x7B, 88},  {0x7C, 100},
                               {0x7E, 102}, {0x90, 69},  {0x91, 70}, {0x22, 209}, {226, 0},
                               {0xDE, 0},   {0x6C, 0},   {0xA0, 0},  {0xA2, 0},   {0x7F, 0}};
  for (const auto& pair : scans) {
    EXPECT_EQ(pair[1], kqgKey_to_scan_code[pair[0]]) << "virtual key " << pair[0];
  }
  // Keys without characters.
  const uint32_t silent[] = {1, 29, 42, 54, 56, 58, 59, 69, 86, 157, 184, 201, 209, 210, 219};
  for (uint32_t scan : silent) {
    EXPECT_EQ(0, kqgKey_characters[scan]) << scan;
    EXPECT_EQ(0, kqgKey_shifted_characters[scan]) << scan;
  }
}

TEST(KeyboardMap, DefaultMapAndGuiKeys) {
  uint16_t map[KQ_KEYBOARD_MAP_SIZE];
  memset(map, 0xEE, sizeof map);
  FillDefaultKeyboardMap(map);
  uint16_t expected[KQ_KEYBOARD_MAP_SIZE] = {};
  const uint16_t pairs[][2] = {{1, 30},  {2, 32},   {4, 17},   {5, 31},   {6, 18},   {8, 203},
                               {9, 205}, {11, 200}, {12, 208}, {13, 207}, {15, 75},  {16, 77},
                               {18, 72}, {19, 80},  {20, 29},  {21, 56},  {22, 157}, {23, 184},
                               {24, 28}, {25, 57},  {26, 42},  {27, 54},  {28, 14},  {29, 156}};
  for (const auto& pair : pairs) expected[pair[0]] = pair[1];
  for (uint32_t i = 0; i < KQ_KEYBOARD_MAP_SIZE; ++i) EXPECT_EQ(expected[i], map[i]) << i;

  memset(kqgGui_keys, 0, sizeof kqgGui_keys);
  kq_ResetGuiMessages();
  EXPECT_EQ(1, kqgGui_messages.keys_enabled);
  const uint32_t gui[KQ_GUI_KEY_COUNT] = {1, 28, 15, 58, 200, 208, 203, 205};
  for (uint32_t i = 0; i < KQ_GUI_KEY_COUNT; ++i) EXPECT_EQ(gui[i], kqgGui_keys[i]) << i;
}

}  // namespace
