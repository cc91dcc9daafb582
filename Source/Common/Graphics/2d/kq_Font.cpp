// The fonts are not built yet: this entry keeps its callers' calls in place
// and answers no advance until the default font exists.
#include "kq_Font.h"

float kq_Font_GetCharWidth(const kqFont*, char) { return 0.0f; }
