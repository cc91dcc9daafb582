// The build text: which build of the engine library runs. Its compile date
// and time are packed once into a 32-bit build stamp:
//
//   bits 0-5 seconds, 6-11 minutes, 12-16 hours, 17-21 day of the month,
//   22-25 month (0 "jan" .. 11 "dec"), 26-31 year modulo 100
#ifndef KQ_BUILDTEXT_H
#define KQ_BUILDTEXT_H

#include <stdint.h>

enum { KQ_BUILD_TEXT_SIZE = 64 };

// Packs the library's compile date and time into the stamp, on the first
// call only.
void PackBuildStamp(void);
// The packed stamp (packing it first when needed).
uint32_t kq_GetBuildStamp(void);
// "Built on dd-mm-20yy at hh:mm.ss (RELEASE) - kqInternalBuild" (DEBUG when
// the stamp's top bit is set), in a static buffer of 64 bytes.
const char* kq_GetBuildString(void);

// The stamp of a date text "Mmm dd yyyy" and time text "hh:mm:ss" as the
// compiler gives them; an unknown month counts as "jan".
uint32_t kq_MakeBuildStamp(const char* date, const char* time);
// Writes the build text of stamp into out (KQ_BUILD_TEXT_SIZE bytes).
void kq_FormatBuildString(uint32_t stamp, char* out);

#endif
