// Flare meshes and the flare ramp image.
#pragma once

// Builds the eight flare meshes and the flare ramp image.
void kq_Flare_Init(void);

// Frees the flare meshes (engine shutdown).
void kq_Flare_FreeMeshes(void);
