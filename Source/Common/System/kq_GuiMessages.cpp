// GUI message state.
#include "kq_GuiMessages.h"

#include <string.h>

#include "kq_InputDevice.h"

// Holds the GUI message state and clears its table and counters before the default navigation keys
// are installed.
kqGuiMessageState kqgGui_messages;

void kq_ResetGuiMessages(void) {
  memset(kqgGui_messages.table, 0, sizeof kqgGui_messages.table);
  kqgGui_messages.counters[0] = 0;
  kqgGui_messages.counters[1] = 0;
  SetDefaultGuiKeys();
}

void SetGuiKeysEnabled(int flag) { kqgGui_messages.keys_enabled = flag; }
