// Dynamic vertex buffers (see kqDX8_DynamicVertexBuffer.h). Not built yet:
// the entries do nothing.
#include "kqDX8_DynamicVertexBuffer.h"

void ClearDynamicVertexBufferList(void) {}

void ReleaseDynamicVertexBufferInterfaces(void) {}

void ReleaseDynamicVertexBuffers(void) {}

void FreeDynamicVertexBufferRecords(void) {}
