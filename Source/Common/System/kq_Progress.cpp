// The progress callback (see kq_Progress.h).
#include "kq_Progress.h"

#include <stddef.h>

#include "kq_Timer.h"

// Rations calls to the host's callback through a running flag and the last end time.
kqProgressCallback kqgProgress_callback = NULL;
static int s_progress_running = 0;
static double s_progress_last_end = 0.0;

void kq_CallProgressCallback(void) {
  if (kqgProgress_callback == NULL || s_progress_running) return;
  const double now = kq_GetTime();
  if (now - s_progress_last_end <= 0.1) return;
  // Stops recursion when the callback itself opens files or allocates.
  s_progress_running = 1;
  kqgProgress_callback((float)now);
  // Read afresh: with `now`, a 0.5 s callback would be due again at once.
  s_progress_last_end = kq_GetTime();
  s_progress_running = 0;
}
