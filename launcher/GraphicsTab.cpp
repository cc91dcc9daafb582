/*
 * Lets the user choose the screen mode, refresh rate, graphics interface and windowed mode, and
 * keeps the choices in the registry. The system's modes are sorted into a 16-bit and a 32-bit
 * list; m_pModeList points at one of them, and the slider's position is an index into it, looked
 * up through SelectedEntry. The refresh list depends on that entry, so SelectMode has to run
 * before FillRefreshRates. The handlers here set m_bModified, without which SaveSettings writes
 * nothing.
 */
#include "GraphicsTab.h"

#include "LauncherApp.h"
#include "RegistryKey.h"
#include "resource.h"

IMPLEMENT_DYNAMIC(CGraphicsTab, CTabCtrlExPage)

BEGIN_MESSAGE_MAP(CGraphicsTab, CTabCtrlExPage)
  ON_WM_HSCROLL()
  ON_BN_CLICKED(IDC_API_AUTO, &CGraphicsTab::OnBnClickedAutoDetect)
  ON_BN_CLICKED(IDC_API_DIRECTX, &CGraphicsTab::OnBnClickedDirectX)
  ON_BN_CLICKED(IDC_API_OPENGL, &CGraphicsTab::OnBnClickedOpenGL)
  ON_CBN_SELCHANGE(IDC_COLOUR, &CGraphicsTab::OnCbnSelchangeColourDepth)
  ON_CBN_SELCHANGE(IDC_REFRESH, &CTabCtrlExPage::OnSettingChanged)
  ON_BN_CLICKED(IDC_WINDOWED, &CTabCtrlExPage::OnSettingChanged)
END_MESSAGE_MAP()

CGraphicsTab::DisplaySettingsSource CGraphicsTab::s_pfnEnumDisplaySettings = &EnumDisplaySettingsA;

CGraphicsTab::CGraphicsTab()
    : CTabCtrlExPage(IDD_GRAPHICS_TAB), m_pModeList(NULL), m_nColourDepth(0) {}

void CGraphicsTab::DoDataExchange(CDataExchange* dx) {
  CTabCtrlExPage::DoDataExchange(dx);
  DDX_Control(dx, IDC_RESOLUTION, m_sldResolution);
  DDX_Control(dx, IDC_COLOUR, m_cboColour);
  DDX_Control(dx, IDC_REFRESH, m_cboRefresh);
  DDX_Control(dx, IDC_RESOLUTION_TEXT, m_stcResolution);
  DDX_Control(dx, IDC_API_AUTO, m_radApiAuto);
  DDX_Control(dx, IDC_API_DIRECTX, m_radApiDirectX);
  DDX_Control(dx, IDC_API_OPENGL, m_radApiOpenGL);
  DDX_Control(dx, IDC_WINDOWED, m_chkWindowed);
}

BOOL CGraphicsTab::OnInitDialog() {
  CTabCtrlExPage::OnInitDialog();
  SetDlgItemText(IDC_GROUP_RESOLUTION, LoadResString(IDS_SCREEN_RESOLUTION));
  SetDlgItemText(IDC_LESS, LoadResString(IDS_LESS));
  SetDlgItemText(IDC_MORE, LoadResString(IDS_MORE));
  SetDlgItemText(IDC_GROUP_COLOUR, LoadResString(IDS_COLOUR_QUALITY));
  // The order of these two strings matters: m_nColourDepth is the item's index, 0 for 16 bits and
  // 1 for 32.
  m_cboColour.AddString(LoadResString(IDS_COLOUR_16));
  m_cboColour.AddString(LoadResString(IDS_COLOUR_32));
  SetDlgItemText(IDC_GROUP_API, LoadResString(IDS_GRAPHICS_API));
  SetDlgItemText(IDC_API_AUTO, LoadResString(IDS_API_AUTO));
  SetDlgItemText(IDC_API_OPENGL, LoadResString(IDS_API_OPENGL));
  SetDlgItemText(IDC_API_DIRECTX, LoadResString(IDS_API_DIRECTX));
  SetDlgItemText(IDC_GROUP_REFRESH, LoadResString(IDS_REFRESH_RATE));
  SetDlgItemText(IDC_WINDOWED, LoadResString(IDS_WINDOWED));

  // Points at a member list, so filling the lists again does not leave the pointer dangling.
  // SelectMode below moves it to the 32-bit list.
  m_pModeList = &m_modes16;
  EnumerateDisplayModes();
  SelectMode(1024, 768, 32);
  FillRefreshRates(-1);
  return TRUE;
}

void CGraphicsTab::EnumerateDisplayModes() {
  std::vector<ReportedMode> reported;
  DEVMODEA mode = {};
  // EnumDisplaySettings requires the structure's size to be set before the call.
  mode.dmSize = sizeof mode;
  // Indices run from 0 until the source returns FALSE, which marks the end of the modes.
  for (DWORD index = 0; s_pfnEnumDisplaySettings(NULL, index, &mode); ++index) {
    reported.push_back({static_cast<int>(mode.dmPelsWidth), static_cast<int>(mode.dmPelsHeight),
                        static_cast<int>(mode.dmBitsPerPel),
                        static_cast<int>(mode.dmDisplayFrequency)});
  }
  BuildDisplayModeLists(reported, m_modes16, m_modes32);
}

const DisplayMode* CGraphicsTab::SelectedEntry() const {
  // Before the dialog exists the slider has no window to ask for a position.
  if (m_pModeList == NULL || m_sldResolution.m_hWnd == NULL) return NULL;
  const int pos = m_sldResolution.GetPos();
  // An empty list still leaves the slider at position 0, which this test turns into NULL.
  if (pos < 0 || pos >= static_cast<int>(m_pModeList->size())) return NULL;
  return &(*m_pModeList)[static_cast<size_t>(pos)];
}

void CGraphicsTab::ShowResolutionText(const DisplayMode* mode) {
  CString text;
  // Without a mode the text stays empty, which blanks the label.
  if (mode != NULL) text.Format(LoadResString(IDS_RESOLUTION_FORMAT), mode->width, mode->height);
  m_stcResolution.SetWindowText(text);
}

// Shows the size nearest to the wanted one in the list of that depth. Any depth other than 16 or
// 32 returns early and leaves list, slider and label as they were.
void CGraphicsTab::SelectMode(int width, int height, int bits) {
  if (bits == 32) {
    m_pModeList = &m_modes32;
    m_nColourDepth = 1;
  } else if (bits == 16) {
    m_pModeList = &m_modes16;
    m_nColourDepth = 0;
  } else {
    return;
  }
  const int index = FindNearestMode(*m_pModeList, width, height);
  if (m_cboColour.GetCurSel() != m_nColourDepth) m_cboColour.SetCurSel(m_nColourDepth);
  const int last = static_cast<int>(m_pModeList->size()) - 1;
  // The range is set before the position because a slider limits its position to the current
  // range. With no modes last is -1, so the range becomes 0 to 0.
  m_sldResolution.SetRange(0, last > 0 ? last : 0);
  m_sldResolution.SetPos(index);
  ShowResolutionText(SelectedEntry());
}

// Rebuilds the refresh list for the mode under the slider and selects the item that best fits the
// wanted rate. A caller that wants to keep the current rate must read it first, as ResetContent
// drops the selection.
void CGraphicsTab::FillRefreshRates(int wanted) {
  m_cboRefresh.ResetContent();
  if (m_pModeList == NULL) return;
  const DisplayMode* mode = SelectedEntry();
  // Without a mode only "Default" is offered.
  const std::vector<int> items = mode != NULL ? RefreshItemData(*mode) : std::vector<int>(1, -1);
  for (const int data : items) {
    CString text;
    if (data == -1) {
      text = LoadResString(IDS_REFRESH_DEFAULT);
    } else if (data == 0) {
      text = LoadResString(IDS_REFRESH_MAX);
    } else {
      text.Format(LoadResString(IDS_REFRESH_FORMAT), data);
    }
    const int item = m_cboRefresh.AddString(text);
    // Widened through the signed type so that the -1 of the default item comes back as -1 in
    // GetSelectedRefreshRate.
    m_cboRefresh.SetItemData(item, static_cast<DWORD_PTR>(static_cast<LONG_PTR>(data)));
  }
  // The index counts positions in items, so it fits the combo box only while both have the same
  // order.
  m_cboRefresh.SetCurSel(SelectRefreshItem(items, wanted));
}

BOOL CGraphicsTab::GetSelectedMode(int* width, int* height, int* bits) const {
  const DisplayMode* mode = SelectedEntry();
  if (mode == NULL) return FALSE;
  *bits = m_nColourDepth != 0 ? 32 : 16;
  *width = mode->width;
  *height = mode->height;
  return TRUE;
}

int CGraphicsTab::GetSelectedRefreshRate() const {
  const int item = m_cboRefresh.GetCurSel();
  // No selection counts as the default rate.
  if (item < 0) return -1;
  return static_cast<int>(static_cast<LONG_PTR>(m_cboRefresh.GetItemData(item)));
}

// A value other than 0, 1 or 2 leaves all three buttons unchecked, which GetGraphicsAPI then reads
// as 0.
void CGraphicsTab::SetGraphicsAPI(int api) {
  m_radApiAuto.SetCheck(api == 0 ? BST_CHECKED : BST_UNCHECKED);
  m_radApiDirectX.SetCheck(api == 1 ? BST_CHECKED : BST_UNCHECKED);
  m_radApiOpenGL.SetCheck(api == 2 ? BST_CHECKED : BST_UNCHECKED);
}

int CGraphicsTab::GetGraphicsAPI() const {
  if (m_radApiAuto.GetCheck() == BST_CHECKED) return 0;
  if (m_radApiDirectX.GetCheck() == BST_CHECKED) return 1;
  if (m_radApiOpenGL.GetCheck() == BST_CHECKED) return 2;
  return 0;
}

void CGraphicsTab::LoadSettings() {
  const CRegistryKey settings(KQ_SETTINGS_KEY, HKEY_LOCAL_MACHINE);
  DWORD width = 0, height = 0, bits = 0;
  // The three values count only together: if one is missing, all are replaced, so a stored width
  // is never paired with a default height.
  if (!settings.GetDWORD("GRP_Width", &width) || !settings.GetDWORD("GRP_Height", &height) ||
      !settings.GetDWORD("GRP_Bits", &bits)) {
    width = 1024;
    height = 768;
    bits = 32;
  }
  SelectMode(static_cast<int>(width), static_cast<int>(height), static_cast<int>(bits));

  DWORD rate = 0;
  // Comes after SelectMode, since the rates offered are those of the mode now under the slider. A
  // missing rate selects the default item.
  FillRefreshRates(settings.GetDWORD("GRP_RefreshRate", &rate) ? static_cast<int>(rate) : -1);

  DWORD api = 0;
  if (settings.GetDWORD("GRP_API", &api)) {
    SetGraphicsAPI(static_cast<int>(api));
  } else {
    SetGraphicsAPI(0);
  }

  DWORD windowed = 0;
  settings.GetDWORD("GRP_Windowed", &windowed);
  // Any non-zero value means on.
  m_chkWindowed.SetCheck(windowed != 0 ? BST_CHECKED : BST_UNCHECKED);
  // Cleared last, so that the page counts as unchanged once the stored values are shown.
  m_bModified = 0;
}

void CGraphicsTab::SaveSettings() {
  if (!m_bModified) return;
  const CRegistryKey settings(KQ_SETTINGS_KEY, HKEY_LOCAL_MACHINE);
  int width = 0, height = 0, bits = 0;
  // With no mode under the slider, the size and depth already stored are left alone.
  if (GetSelectedMode(&width, &height, &bits)) {
    settings.SetDWORD("GRP_Width", static_cast<DWORD>(width));
    settings.SetDWORD("GRP_Height", static_cast<DWORD>(height));
    settings.SetDWORD("GRP_Bits", static_cast<DWORD>(bits));
  }
  // The default rate of -1 is stored as 0xFFFFFFFF and becomes -1 again through the cast in
  // LoadSettings.
  settings.SetDWORD("GRP_RefreshRate", static_cast<DWORD>(GetSelectedRefreshRate()));
  settings.SetDWORD("GRP_API", static_cast<DWORD>(GetGraphicsAPI()));
  settings.SetDWORD("GRP_Windowed", m_chkWindowed.GetCheck() == BST_CHECKED ? 1 : 0);
}

void CGraphicsTab::OnHScroll(UINT code, UINT pos, CWnd* scrollBar) {
  if (scrollBar != NULL && scrollBar->m_hWnd == m_sldResolution.m_hWnd) {
    const DisplayMode* mode = SelectedEntry();
    if (mode != NULL) {
      ShowResolutionText(mode);
      // The argument is read before the list is emptied, so the chosen rate carries over to the
      // new size, or the nearest one does: 85 becomes 75 where only 60 and 75 are listed.
      FillRefreshRates(GetSelectedRefreshRate());
      m_bModified = 1;
    }
  }
  CTabCtrlExPage::OnHScroll(code, pos, scrollBar);
}

void CGraphicsTab::CheckApi(CButton& chosen) {
  // Sets each button explicitly, so exactly one is checked afterwards whatever their state was
  // before.
  for (CButton* radio : {&m_radApiAuto, &m_radApiDirectX, &m_radApiOpenGL}) {
    radio->SetCheck(radio == &chosen ? BST_CHECKED : BST_UNCHECKED);
  }
  m_bModified = 1;
}

void CGraphicsTab::OnBnClickedAutoDetect() { CheckApi(m_radApiAuto); }

void CGraphicsTab::OnBnClickedDirectX() { CheckApi(m_radApiDirectX); }

void CGraphicsTab::OnBnClickedOpenGL() { CheckApi(m_radApiOpenGL); }

void CGraphicsTab::OnCbnSelchangeColourDepth() {
  m_nColourDepth = m_cboColour.GetCurSel();
  m_bModified = 1;
}
