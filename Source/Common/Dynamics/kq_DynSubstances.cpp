#include "kq_DynSubstances.h"

int kq_Substances_RegisterStandard(void) { return 0; }
int kq_Substances_ReleaseStandard(void) { return 0; }
