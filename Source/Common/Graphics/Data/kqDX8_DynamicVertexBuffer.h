// Dynamic vertex buffers. Windows only.
#ifndef KQDX8_DYNAMICVERTEXBUFFER_H
#define KQDX8_DYNAMICVERTEXBUFFER_H

// Forgets every record (after device creation).
void ClearDynamicVertexBufferList(void);
// Releases the Direct3D buffers and keeps the records (before a device reset).
void ReleaseDynamicVertexBufferInterfaces(void);
// Releases the buffers with their records (shutdown).
void ReleaseDynamicVertexBuffers(void);
// Frees the records of the second record list (shutdown).
void FreeDynamicVertexBufferRecords(void);

#endif
