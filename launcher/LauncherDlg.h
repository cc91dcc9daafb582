// The launcher's main dialog: a banner, the version and publisher lines and
// two faces in one area, the main face (Start, Options, Exit) and the
// options face (the tab control with the settings pages and Back), with the
// "show at start" check box under both.
#pragma once

#include "TabCtrlEx.h"
#include "kqMfc.h"

class CGraphicsTab;
class CAdvancedTab;

class CLauncherDlg : public CDialog {
  KQ_THIS_CLASS(CLauncherDlg)
public:
  explicit CLauncherDlg(CWnd* parent = NULL);

  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  // TRUE shows the options face, FALSE the main face.
  void ShowOptionsPage(BOOL show);
  void LoadSettings();
  // Writes what changed: the check box only when clicked, the Graphics page
  // when modified, the Advanced page always.
  void SaveSettings();
  void ReadCommandLineSwitches();
  void ShowInitialPage();
  void StartGame();

  void OnSysCommand(UINT id, LPARAM lParam);
  void OnPaint();
  HCURSOR OnQueryDragIcon();
  void OnBnClickedStart();
  void OnBnClickedShowAtStart();
  void OnBnClickedBack();
  void OnBnClickedOptions();
  void OnBnClickedExit();
  DECLARE_MESSAGE_MAP()

protected:
  HICON m_hIcon;
  CTabCtrlEx m_tabCtrl;
  CButton m_btnStart;
  CGraphicsTab* m_pGraphicsTab;
  CAdvancedTab* m_pAdvancedTab;
  int m_bDebug;
  int m_bFromGame;
  int m_bShowAtStart;
  CString m_strStartPage;
  int m_bShowAtStartChanged;
  CButton m_chkShowAtStart;
  CStatic m_stcVersion;
  CButton m_btnBack;

  // Whether the check box was clicked or a page was changed.
  bool SomethingChanged();
};

// The About box, reached from the system menu.
class CAboutDlg : public CDialog {
  KQ_THIS_CLASS(CAboutDlg)
public:
  CAboutDlg();
  BOOL OnInitDialog() override;
  DECLARE_MESSAGE_MAP()
};
