#include "kq_PhysMemory.h"

void kq_PhysMemory_Init(void) {}
void kq_PhysMemory_Shutdown(void) {}
static float sTempFactorArea[152 * 152];
float* kqgLCP_factor_area = sTempFactorArea;
