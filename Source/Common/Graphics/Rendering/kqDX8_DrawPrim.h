// Vertex-buffer records, the shared random buffers and the stream cache.
// Windows only.
#ifndef KQDX8_DRAWPRIM_H
#define KQDX8_DRAWPRIM_H

#include <windows.h>
#include <d3d8.h>

// Sets a stream source when the buffer differs from the cached one; NULL
// only clears the cache entry.
void SetStreamSourceCached(unsigned stream, IDirect3DVertexBuffer8* buffer, unsigned stride);
// Releases the shared buffers (before a device reset).
void ReleaseSharedVertexBuffers(void);
// Creates the shared buffers again (after a successful reset).
void RecreateSharedVertexBuffers(void);

#endif
