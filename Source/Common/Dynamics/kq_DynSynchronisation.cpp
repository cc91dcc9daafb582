#include "kq_DynSynchronisation.h"

int kq_DynSync_Shutdown(void) { return 0; }

void ApplyIncomingObjectState(kqLump*, void*) {}
void kq_DynSync_ProcessIncoming(kqPhysBody**) {}
void kq_DynSync_StoreHistory(uint32_t) {}
int kq_DynSync_RestoreHistory(uint32_t) { return 0; }
void kq_DynSync_SaveControls(void) {}
void kq_DynSync_RestoreControls(void) {}
int kq_DynSync_RestoreVehicleControls(uint32_t) { return 0; }
uint32_t kq_DynSync_FramesSince(uint32_t) { return 0; }
int kq_DynSync_SendTimeSync(void) { return 0; }
void RememberSentFrame(void) {}
void SendObjectState(kqLump*, void*) {}
