// The platform's raw folder search below PDFindFirstFile, PDFindNextFile and
// PDFindClose (kq_Directory.cpp). One search at a time; kq_Directory_Win32.cpp
// and kq_Directory_Host.cpp implement it. Only the kq_Directory files include
// this header.
#ifndef KQ_DIRECTORYLOCAL_H
#define KQ_DIRECTORYLOCAL_H

#include "kq_Directory.h"

// One entry as the platform reports it.
struct kqSearchEntry {
  char name[KQ_MAX_PATH];  // without the folder
  int hidden;              // hidden or system
  int folder;              // a folder (".", ".." included)
};

// Opens the search for search_path (folder, separator and pattern) and reads
// its first entry; 0 on success, non-zero when nothing matches.
int PDSearchOpen(const char* search_path, kqSearchEntry* first);
// Reads the next entry; 1 when there was one, 0 at the end.
int PDSearchNext(kqSearchEntry* entry);
// Ends the search; 0 on success, non-zero when the platform cannot close it.
int PDSearchClose(void);

#endif
