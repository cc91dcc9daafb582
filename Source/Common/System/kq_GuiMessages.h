// The GUI message state that engine start-up resets. Nothing in the engine
// reads it; it is kept for whatever front end draws a GUI.
#ifndef KQ_GUI_MESSAGES_H
#define KQ_GUI_MESSAGES_H

#include <stdint.h>

#define KQ_GUI_MESSAGE_TABLE_BYTES 1600

struct kqGuiMessageState {
  uint8_t table[KQ_GUI_MESSAGE_TABLE_BYTES];
  uint32_t counters[2];
  int keys_enabled;  // the GUI navigation keys are on
};

extern kqGuiMessageState kqgGui_messages;

// Clears the table and its counters, then installs the default GUI
// navigation keys.
void kq_ResetGuiMessages(void);
// Switches the GUI navigation keys on (non-zero) or off.
void SetGuiKeysEnabled(int flag);

#endif
