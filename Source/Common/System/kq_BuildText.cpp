// The build stamp of the engine library and its text.
#include "kq_BuildText.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Turns the compiler's date and time text into one 32-bit stamp and the stamp back into readable
// text. The getters pack on demand, so no start-up call has to come first, and the stamp and its
// flag are shared by later calls.
static uint32_t s_stamp = 0;
static int s_packed = 0;

static int MonthIndex(const char* text) {
  static const char* const months[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
  for (int m = 0; m < 12; ++m) {
    int same = 1;
    // The loop ends at the first mismatch, so a text shorter than three letters is not read past
    // its terminator.
    for (int i = 0; i < 3 && same; ++i) same = tolower((unsigned char)text[i]) == months[m][i];
    if (same) return m;
  }
  return 0;
}

uint32_t kq_MakeBuildStamp(const char* date, const char* time) {
  uint32_t month = 0, day = 0, year = 0, hours = 0, minutes = 0, seconds = 0;
  if (strlen(date) >= 11) {
    month = (uint32_t)MonthIndex(date);
    // atoi skips the blank that pads a one-digit day and stops at the next separator: "Mar  5
    // 2024" gives month 2, day 5, year 24.
    day = (uint32_t)atoi(date + 4);
    year = (uint32_t)atoi(date + 7) % 100;
  }
  if (strlen(time) >= 8) {
    hours = (uint32_t)atoi(time);
    minutes = (uint32_t)atoi(time + 3);
    seconds = (uint32_t)atoi(time + 6);
  }
  return (seconds & 0x3F) | ((minutes & 0x3F) << 6) | ((hours & 0x1F) << 12) |
         ((day & 0x1F) << 17) | ((month & 0xF) << 22) | ((year & 0x3F) << 26);
}

void kq_FormatBuildString(uint32_t stamp, char* out) {
  // The stored month counts from 0, hence the + 1: a stored 2 prints as 03.
  snprintf(out, KQ_BUILD_TEXT_SIZE, "Built on %02i-%02i-20%02i at %02i:%02i.%02i (%s) - %s",
           (int)((stamp >> 17) & 0x1F), (int)((stamp >> 22) & 0xF) + 1, (int)(stamp >> 26),
           (int)((stamp >> 12) & 0x1F), (int)((stamp >> 6) & 0x3F), (int)(stamp & 0x3F),
           (stamp & 0x80000000u) ? "DEBUG" : "RELEASE", "kqInternalBuild");
}

void PackBuildStamp(void) {
  if (s_packed) return;
  s_stamp = kq_MakeBuildStamp(__DATE__, __TIME__);
  s_packed = 1;
}

uint32_t kq_GetBuildStamp(void) {
  PackBuildStamp();
  return s_stamp;
}

const char* kq_GetBuildString(void) {
  static char text[KQ_BUILD_TEXT_SIZE];
  kq_FormatBuildString(kq_GetBuildStamp(), text);
  return text;
}
