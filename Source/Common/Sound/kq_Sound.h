// Sound front end.
#ifndef KQ_SOUND_H
#define KQ_SOUND_H

// Starts the sound system with its notification thread (display set-up).
void kq_InitSound(void);

// Stops the sound system and its notification thread (engine shutdown).
void kq_ShutdownSound(void);

#endif
