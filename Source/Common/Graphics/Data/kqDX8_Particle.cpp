// The Direct3D side of particles: the pre-made emitters share the two
// random vertex buffers of the vertex-buffer records.
#include "kq_Particle.h"

#include <stddef.h>

#include "kqDX8_Display.h"
#include "kqDX8_DrawPrim.h"

void PDCreateParticleVertexBuffers(void) {
  // Without a device there is nothing to make them on.
  if (Direct3DDevice8 == NULL) return;
  CreateSharedVertexBuffers();
}

void PDReleaseParticleVertexBuffers(void) { ReleaseSharedVertexBuffers(); }
