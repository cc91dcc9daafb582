// Models are not built yet: these entries keep the lump code's calls in
// place and do nothing until the model library exists.
#include "kq_Model.h"

void kq_Model_AddRef(kqModel*) {}

void kq_Model_Release(kqModel*) {}

void kq_Model_InitList(void) {}
