// The progress callback: long loads (file opens and reads, heap allocation)
// hand the engine time to the host now and then, so that it can keep its
// window alive.
#ifndef KQ_PROGRESS_H
#define KQ_PROGRESS_H

// Called during long loads with the engine time in seconds, or NULL (the
// start value). See kq_CallProgressCallback.
typedef void (*kqProgressCallback)(float engine_time);
extern kqProgressCallback kqgProgress_callback;

// Calls kqgProgress_callback with the engine time when one is set, more than
// 0.1 s have passed since the end of its last call and no call is running.
// kq_fopen, kq_fread and heap allocation call it.
void kq_CallProgressCallback(void);

#endif
