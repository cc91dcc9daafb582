// Host stand-ins for the Direct3D side of particles: there is no device, so
// there are no shared vertex buffers to make.
#include "kq_Particle.h"

void PDCreateParticleVertexBuffers(void) {}

void PDReleaseParticleVertexBuffers(void) {}
