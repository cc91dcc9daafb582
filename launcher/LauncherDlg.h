// The launcher's main dialog.
#pragma once

#include "kqMfc.h"

class CLauncherDlg : public CDialog {
  KQ_THIS_CLASS(CLauncherDlg)
 public:
  explicit CLauncherDlg(CWnd* parent = NULL);
};
