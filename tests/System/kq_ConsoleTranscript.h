// What the console printed, read from its scroll-back text piece by piece.
#ifndef KQ_CONSOLE_TRANSCRIPT_H
#define KQ_CONSOLE_TRANSCRIPT_H

#include <stdint.h>

#include <string>

#include "kq_ConsoleLocal.h"

class ConsoleTranscript {
public:
  // Text printed since the last call.
  std::string Output() {
    const uint32_t end = kqgConsole.text_length;
    std::string s =
        kqgConsole.text ? std::string(kqgConsole.text + mark_, end - mark_) : std::string();
    mark_ = end;
    return s;
  }
  // Runs a line as entered and answers what it printed.
  std::string Run(const char* line) {
    Output();
    kq_Console_ExecuteLine(line);
    return Output();
  }

private:
  uint32_t mark_ = 0;
};

#endif
