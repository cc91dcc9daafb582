// Sound front end (see kq_Sound.h). Not started yet: the entry does nothing.
#include "kq_Sound.h"

void kq_InitSound(void) {}
void kq_ShutdownSound(void) {}
