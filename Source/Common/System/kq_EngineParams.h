// The engine start-up block that a host fills and hands to kq_EngineStartup.
// Eighteen 32-bit words; a word of 0 asks for the default. The memory
// manager reads words 1, 4 and 5, the application name words 0 and 13, the
// frame timer words 7 and 8, start-up words 9 and 11.
#ifndef KQ_ENGINEPARAMS_H
#define KQ_ENGINEPARAMS_H

#include <stdint.h>

// Window-message hook of the engine window procedure: (window, message,
// wParam, lParam) -> 32-bit result. The window is an HWND.
typedef uint32_t (*kqWindowHook)(void* window, uint32_t message, uint32_t wparam, int32_t lparam);
typedef void (*kqShutdownCallback)(void);

struct kqStartupParams {
  const char* application_name;          // 0: NULL gives "My Application"
  uint32_t memory_alignment;             // 1: power of two of at least 4; 0 means 4
  uint32_t reserved2;                    // 2
  uint32_t reserved3;                    // 3
  uint32_t heap_limit;                   // 4: live heap bytes allowed; 0 means no limit
  uint32_t temp_stack_size;              // 5: bytes of the "TEMP STACK"; 0 means 0x60000
  uint32_t reserved6;                    // 6
  uint32_t frame_clamp_mode;             // 7: 0 is the platform default
  uint32_t frame_clamp_value;            // 8
  kqShutdownCallback shutdown_callback;  // 9: called first by shutdown, or NULL
  uint32_t reserved10;                   // 10
  kqWindowHook window_hook;              // 11: or NULL
  uint32_t reserved12;                   // 12
  void* instance;                        // 13: the host module's instance handle (HINSTANCE)
  uint32_t reserved14[4];                // 14 to 17
};

static_assert(sizeof(void*) == 4, "the engine is a 32-bit program");
static_assert(sizeof(kqStartupParams) == 18 * 4, "kqStartupParams is 18 words");

#endif
