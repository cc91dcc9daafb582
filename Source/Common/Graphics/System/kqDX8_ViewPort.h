// Frame presentation and device loss. Windows only.
#ifndef KQDX8_VIEWPORT_H
#define KQDX8_VIEWPORT_H

// Ends the frame: end scene, present, message pump, lost-device recovery.
void PDFlip(void);

#endif
