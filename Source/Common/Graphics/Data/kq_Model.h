// Reference-counted models shown by model lumps.
#pragma once

struct kqModel;

// Count +1.
void kq_Model_AddRef(kqModel* model);
// Count -1; below 1 the model is freed. NULL does nothing.
void kq_Model_Release(kqModel* model);

// Opens the model list (engine start-up).
void kq_Model_InitList(void);
