#include "kq_PhysMemory.h"

void kq_PhysMemory_Init(void) {}
void kq_PhysMemory_Shutdown(void) {}
