// Vertex-buffer records (see kqDX8_DrawPrim.h). Not built yet: the entries
// do nothing.
#include "kqDX8_DrawPrim.h"

void SetStreamSourceCached(unsigned, IDirect3DVertexBuffer8*, unsigned) {}

void ReleaseSharedVertexBuffers(void) {}

void RecreateSharedVertexBuffers(void) {}
