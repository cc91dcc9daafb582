// The "DENT" action-replay session: dents pushed into a model's vertices.
#include <stddef.h>

#include "kq_ActionReplay.h"
#include "kq_Particle.h"

kqARSessionType* kqgDent_session = NULL;

void kq_Dent_RegisterReplay(void) {}
