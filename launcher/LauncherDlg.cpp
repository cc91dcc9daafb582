#include "LauncherDlg.h"

#include "resource.h"

CLauncherDlg::CLauncherDlg(CWnd* parent) : CDialog(IDD_LAUNCHER_DIALOG, parent) {}
