// Particles, emitters and the pre-made emitters.
#ifndef KQ_PARTICLE_H
#define KQ_PARTICLE_H

// Creates the 32 pre-made emitters (graphics start-up).
void kq_PPEmit_CreateAll(void);

#endif
