// Portal bookkeeping: which rooms hold which lumps.
#pragma once

struct kqLump;

// Takes a lump that is being destroyed out of the portal bookkeeping.
void Portal_ForgetLump(kqLump* lump);
