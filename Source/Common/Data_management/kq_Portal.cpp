// The portal bookkeeping is not built yet: this entry keeps the lump code's
// call in place and does nothing until it exists.
#include "kq_Portal.h"

void Portal_ForgetLump(kqLump*) {}
