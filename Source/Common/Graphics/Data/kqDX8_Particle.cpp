// The Direct3D side of particles: the pre-made emitters share the two
// random vertex buffers of the vertex-buffer records.
#include "kq_Particle.h"

#include "kqDX8_DrawPrim.h"

void PDCreateParticleVertexBuffers(void) { CreateSharedVertexBuffers(); }

void PDReleaseParticleVertexBuffers(void) { ReleaseSharedVertexBuffers(); }
