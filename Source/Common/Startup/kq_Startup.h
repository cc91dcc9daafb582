// Engine start-up and shutdown.
//
// A host calls kq_TestBuildSettings (optional) and kq_EngineStartup once,
// before any other engine call, and kq_EngineShutdown once at the end.
// Start-up brings every service up in a fixed order because later services
// allocate, log, register replay session types or use the file layer that
// earlier steps set up; shutdown releases them in roughly the reverse order,
// the memory manager last, and then hands a non-empty log to the user.
#ifndef KQ_STARTUP_H
#define KQ_STARTUP_H

#include "kq_EngineParams.h"

struct kqLump;

// Word 9 of the start-up block: called first by kq_EngineShutdown, or NULL.
extern kqShutdownCallback kqgShutdown_callback;
// A scene root that a host may hand to the engine; shutdown destroys that
// tree and clears the variable. NULL unless a host sets it.
extern kqLump* kqgRoot_lump;

// Starts every engine service from the block (words of 0 take defaults).
// Answers 0: failures of single services show in their own error words.
int kq_EngineStartup(const kqStartupParams* params);
// Stops every service; when the log holds anything it is closed and opened
// for the user with "wordpad".
void kq_EngineShutdown(void);
// Checks that the host was built with the engine's settings and type sizes
// (kqV3 12, kqM34 48, kqLump 172 bytes); a mismatch is a failed check.
void kq_TestBuildSettings(int hardware_vector, int debug_build, int size_v3, int size_m34,
                          int size_lump, const char* build_date, const char* build_time);

#endif
