// Frame presentation (see kqDX8_ViewPort.h). Not built yet: the entry does
// nothing.
#include "kqDX8_ViewPort.h"

void PDFlip(void) {}
