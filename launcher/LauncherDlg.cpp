/*
 * Runs the settings dialog, from building its pages to saving and starting the game. OnInitDialog
 * creates the pages, reads the switches, loads the stored settings and then picks the opening face
 * from those results. The buttons switch between the two faces or close the dialog, and both ways
 * of closing it, Start and Exit, save first when something changed. The tab control owns the
 * pages; the page pointers here are only borrowed.
 */
#include "LauncherDlg.h"

#include "AdvancedTab.h"
#include "GraphicsTab.h"
#include "LauncherApp.h"
#include "LauncherCommandLineInfo.h"
#include "RegistryKey.h"
#include "resource.h"

// "Version : 1.00" with the resource module's word for "Version".
static CString VersionLine() {
  CString line;
  // GetString passes a plain pointer through the variable arguments; the temporary string it
  // points into lives until the statement ends.
  line.Format("%s : %s", LoadResString(IDS_VERSION).GetString(), GetVersionString());
  return line;
}

// ---------------------------------------------------------------------------
// CLauncherDlg

BEGIN_MESSAGE_MAP(CLauncherDlg, CDialog)
  ON_WM_SYSCOMMAND()
  ON_WM_PAINT()
  ON_WM_QUERYDRAGICON()
  ON_BN_CLICKED(IDOK, &CLauncherDlg::OnBnClickedStart)
  ON_BN_CLICKED(IDC_SHOW_AT_START, &CLauncherDlg::OnBnClickedShowAtStart)
  ON_BN_CLICKED(IDC_BACK, &CLauncherDlg::OnBnClickedBack)
  ON_BN_CLICKED(IDC_OPTIONS, &CLauncherDlg::OnBnClickedOptions)
  ON_BN_CLICKED(IDCANCEL, &CLauncherDlg::OnBnClickedExit)
END_MESSAGE_MAP()

CLauncherDlg::CLauncherDlg(CWnd* parent)
    : CDialog(IDD_LAUNCHER_DIALOG, parent),
      m_hIcon(::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(IDR_MAINFRAME))),
      m_pGraphicsTab(NULL),
      m_pAdvancedTab(NULL),
      m_bDebug(0),
      m_bFromGame(0),
      m_bShowAtStart(1),
      m_bShowAtStartChanged(0) {}

void CLauncherDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_TAB, m_tabCtrl);
  DDX_Control(dx, IDOK, m_btnStart);
  DDX_Control(dx, IDC_SHOW_AT_START, m_chkShowAtStart);
  DDX_Control(dx, IDC_VERSION, m_stcVersion);
  DDX_Control(dx, IDC_BACK, m_btnBack);
}

BOOL CLauncherDlg::OnInitDialog() {
  // Must come first: the base call runs DoDataExchange, which attaches the control members used
  // below, m_tabCtrl among them.
  CDialog::OnInitDialog();

  CMenu* systemMenu = GetSystemMenu(FALSE);
  const CString about = LoadResString(IDS_ABOUTBOX);
  if (systemMenu != NULL && !about.IsEmpty()) {
    systemMenu->AppendMenu(MF_SEPARATOR);
    systemMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, about);
  }
  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);

  // The order of the AddPage calls fixes the tab indexes, Graphics 0 and Advanced 1. ShowFirstPage
  // follows once both exist, since it places every page and hides all but the first.
  m_pGraphicsTab = new CGraphicsTab;
  m_tabCtrl.AddPage(LoadResString(IDS_TAB_GRAPHICS), m_pGraphicsTab, IDD_GRAPHICS_TAB);
  m_pAdvancedTab = new CAdvancedTab;
  m_tabCtrl.AddPage(LoadResString(IDS_TAB_ADVANCED), m_pAdvancedTab, IDD_ADVANCED_TAB);
  m_tabCtrl.ShowFirstPage();

  // ShowInitialPage comes last because it uses the start page and m_bFromGame from the switches
  // and the check box state from the settings.
  ReadCommandLineSwitches();
  LoadSettings();
  ShowInitialPage();

  SetWindowText(LoadResString(IDS_CAPTION));
  m_stcVersion.SetWindowText(VersionLine());
  SetDlgItemText(IDC_PUBLISHER, LoadResString(IDS_PUBLISHER));
  SetDlgItemText(IDC_SHOW_AT_START, LoadResString(IDS_SHOW_AT_START));
  SetDlgItemText(IDOK, LoadResString(IDS_START));
  SetDlgItemText(IDC_OPTIONS, LoadResString(IDS_OPTIONS));
  SetDlgItemText(IDCANCEL, LoadResString(IDS_EXIT));
  // Needs m_bFromGame, so it has to stay after ReadCommandLineSwitches.
  SetDlgItemText(IDC_BACK, LoadResString(m_bFromGame ? IDS_RETURN_TO_GAME : IDS_BACK));
  return TRUE;
}

void CLauncherDlg::ReadCommandLineSwitches() {
  m_bDebug = 0;
  m_bFromGame = 0;
  m_strStartPage.Empty();
  CLauncherCommandLineInfo commandLine;
  CString name;
  CString value;
  // Names arrive in lower case, so exact comparison is enough, and unknown switches are passed
  // over. For example, "-page Advanced -d" sets m_strStartPage to "Advanced" on the first round
  // and m_bDebug to 1 on the second.
  for (BOOL more = commandLine.GetFirstSwitch(name, value); more;
       more = commandLine.GetNextSwitch(name, value)) {
    if (name == "game") {
      m_bFromGame = 1;
    } else if (name == "d") {
      m_bDebug = 1;
    } else if (name == "page") {
      m_strStartPage = value;
    }
  }
}

void CLauncherDlg::LoadSettings() {
  const CRegistryKey settings(KQ_SETTINGS_KEY, HKEY_LOCAL_MACHINE);
  DWORD display = 0;
  // A value that is missing or no REG_DWORD counts as 1, so the box starts out checked.
  m_bShowAtStart = settings.GetDWORD("LNC_Display", &display) ? (display != 0) : 1;
  if (m_pGraphicsTab != NULL) m_pGraphicsTab->LoadSettings();
  if (m_pAdvancedTab != NULL) m_pAdvancedTab->LoadSettings();
}

void CLauncherDlg::ShowInitialPage() {
  // A title that matches no tab leaves the first page selected. The start page alone does not open
  // the options face; only m_bFromGame does.
  if (!m_strStartPage.IsEmpty()) m_tabCtrl.SelectPageByTitle(m_strStartPage);
  ShowOptionsPage(m_bFromGame ? TRUE : FALSE);
}

void CLauncherDlg::ShowOptionsPage(BOOL show) {
  // A language library's template without the frame leaves nothing inside it.
  RECT frame = {0, 0, 0, 0};
  if (CWnd* frameWindow = GetDlgItem(IDC_BUTTON_FRAME)) frameWindow->GetWindowRect(&frame);
  // The main face: the direct children that lie wholly inside the frame.
  for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child != NULL;
       child = ::GetWindow(child, GW_HWNDNEXT)) {
    // Both rectangles are in screen coordinates, so they compare without conversion.
    RECT rect;
    ::GetWindowRect(child, &rect);
    const POINT topLeft = {rect.left, rect.top};
    const POINT bottomRight = {rect.right, rect.bottom};
    // PtInRect leaves out the right and bottom edges: with a frame from 100 to 300 across, a child
    // whose right is 300 does not count as inside. The frame window fails the test for the same
    // reason and is not toggled. Moving a control across the frame in the template therefore
    // changes whether it belongs to the main face.
    if (PtInRect(&frame, topLeft) && PtInRect(&frame, bottomRight)) {
      ::ShowWindow(child, show ? SW_HIDE : SW_SHOWNORMAL);
    }
  }
  // Set after the loop, so these controls end up right even if they lie inside the frame and were
  // just toggled with the main face.
  m_tabCtrl.ShowWindow(show ? SW_SHOW : SW_HIDE);
  m_btnBack.ShowWindow(show ? SW_SHOW : SW_HIDE);
  m_chkShowAtStart.ShowWindow(SW_SHOW);
  m_chkShowAtStart.SetCheck(m_bShowAtStart ? BST_CHECKED : BST_UNCHECKED);
}

void CLauncherDlg::SaveSettings() {
  const CRegistryKey settings(KQ_SETTINGS_KEY, HKEY_LOCAL_MACHINE);
  if (m_bShowAtStartChanged) settings.SetDWORD("LNC_Display", m_bShowAtStart ? 1 : 0);
  if (m_pGraphicsTab != NULL) m_pGraphicsTab->SaveSettings();
  if (m_pAdvancedTab != NULL) m_pAdvancedTab->SaveSettings();
}

bool CLauncherDlg::SomethingChanged() {
  const bool graphics = m_pGraphicsTab != NULL && m_pGraphicsTab->IsModified();
  const bool advanced = m_pAdvancedTab != NULL && m_pAdvancedTab->IsModified();
  return m_bShowAtStartChanged || graphics || advanced;
}

void CLauncherDlg::StartGame() { LaunchGame(m_bDebug, ""); }

void CLauncherDlg::OnBnClickedStart() {
  // Saving comes before the launch because the game keeps its settings under the same registry
  // key.
  if (SomethingChanged()) SaveSettings();
  StartGame();
  OnOK();
}

void CLauncherDlg::OnBnClickedExit() {
  // Leaving through IDCANCEL does not discard changes; it only skips starting the game.
  if (SomethingChanged()) SaveSettings();
  OnCancel();
}

void CLauncherDlg::OnBnClickedOptions() { ShowOptionsPage(TRUE); }

void CLauncherDlg::OnBnClickedBack() {
  if (m_bFromGame) {
    // When the game opened the launcher, this button returns to it, which means saving, launching
    // and closing just as Start does.
    OnBnClickedStart();
  } else {
    ShowOptionsPage(FALSE);
  }
}

void CLauncherDlg::OnBnClickedShowAtStart() {
  m_bShowAtStart = m_chkShowAtStart.GetCheck() == BST_CHECKED ? 1 : 0;
  // Stays set even if a second click restores the old state; the value is then simply written
  // again.
  m_bShowAtStartChanged = 1;
}

void CLauncherDlg::OnSysCommand(UINT id, LPARAM lParam) {
  // Windows uses the low four bits of a system command internally, so they are masked off.
  // IDM_ABOUTBOX must have those bits clear to match.
  if ((id & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg about;
    about.DoModal();
  } else {
    CDialog::OnSysCommand(id, lParam);
  }
}

void CLauncherDlg::OnPaint() {
  if (!IsIconic()) {
    CDialog::OnPaint();
    return;
  }
  // Created only on the minimised path, since the base OnPaint does its own painting.
  CPaintDC dc(this);
  SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.m_hDC), 0);
  RECT client;
  GetClientRect(&client);
  // Centres the icon, rounding up: a client width of 41 and an icon width of 32 give (41 - 32 + 1)
  // / 2 = 5.
  const int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
  const int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
  dc.DrawIcon(x, y, m_hIcon);
}

HCURSOR CLauncherDlg::OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(m_hIcon); }

// ---------------------------------------------------------------------------
// CAboutDlg

BEGIN_MESSAGE_MAP(CAboutDlg, CDialog)
END_MESSAGE_MAP()

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX) {}

BOOL CAboutDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetWindowText(LoadResString(IDS_ABOUTBOX));
  SetDlgItemText(IDC_PUBLISHER, LoadResString(IDS_PUBLISHER));
  SetDlgItemText(IDC_VERSION, VersionLine());
  return TRUE;
}
