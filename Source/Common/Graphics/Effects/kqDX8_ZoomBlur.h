// The zoom-blur effect. Windows only.
#ifndef KQDX8_ZOOMBLUR_H
#define KQDX8_ZOOMBLUR_H

// Creates the zoom-blur quad when the frame-buffer effects allow it.
void kq_CreateZoomBlur(void);

// Releases the zoom-blur quad (engine shutdown).
void kq_ReleaseZoomBlur(void);

#endif
