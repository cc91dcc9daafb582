// Particles (see kq_Particle.h). Not built yet: the entry does nothing.
#include "kq_Particle.h"

void kq_PPEmit_CreateAll(void) {}
