#include "kq_DynVehicle.h"

int kq_DynVehicle_ResetList(void) { return 0; }
