// The Direct3D 8 side of models: the prep's vertex buffer, made on the
// display's device and filled from the prep's streams, and the release of
// every buffer of a prep. Windows only; kq_Model.h is the platform-free face.
#ifndef KQDX8_MODELUPDATE_H
#define KQDX8_MODELUPDATE_H

#include <windows.h>

#include "kq_Model.h"

// Keeps the prep's vertex buffer when it holds vertex count x stride bytes,
// else makes a new managed, write-only one of that size (software
// processing when the device has no vertex shaders). kqgLast_error: 0, or
// KQ_ERROR_NO_MEMORY with no buffer. A prep without vertices gets none.
void PDCreateModelVertexBuffer(kqModelPrep* prep);
// Locks the whole buffer and writes every vertex at the stride: the
// unlock's result. kqgLast_error 12 (and the lock's failure) when the lock
// fails or there is no buffer. A prep without vertices is not locked (0). A
// stride below the vertex format's size is a failed check, and nothing is
// written.
HRESULT PDFillModelVertexBuffer(kqModelPrep* prep);

#endif
