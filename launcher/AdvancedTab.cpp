/*
 * Moves the rendering settings of the page between the registry, under HKEY_LOCAL_MACHINE, and its
 * controls. The four switches are stored as 0 or 1, the texture slider as a power of two. The
 * controls must be attached by DoDataExchange before LoadSettings or SaveSettings may use them.
 * Loading and saving both clear m_bModified, but saving does not test it first.
 */
#include "AdvancedTab.h"

#include "LauncherApp.h"
#include "RegistryKey.h"
#include "resource.h"

IMPLEMENT_DYNAMIC(CAdvancedTab, CTabCtrlExPage)

BEGIN_MESSAGE_MAP(CAdvancedTab, CTabCtrlExPage)
  ON_BN_CLICKED(IDC_NO_PRERENDER, &CTabCtrlExPage::OnSettingChanged)
  ON_BN_CLICKED(IDC_NO_VSYNC, &CTabCtrlExPage::OnSettingChanged)
  ON_BN_CLICKED(IDC_SHADOWS, &CTabCtrlExPage::OnSettingChanged)
  ON_BN_CLICKED(IDC_PARTICLES, &CTabCtrlExPage::OnSettingChanged)
  ON_WM_HSCROLL()
END_MESSAGE_MAP()

// A stored switch: any non-zero value is on.
static void ShowSwitch(const CRegistryKey& settings, const char* name, DWORD missing,
                       CButton& box) {
  DWORD value = 0;
  // The default replaces only a value that could not be read: with a default of 1, a stored 0
  // still clears the box.
  if (!settings.GetDWORD(name, &value)) value = missing;
  box.SetCheck(value != 0 ? BST_CHECKED : BST_UNCHECKED);
}

static DWORD SwitchValue(const CButton& box) { return box.GetCheck() == BST_CHECKED ? 1 : 0; }

CAdvancedTab::CAdvancedTab() : CTabCtrlExPage(IDD_ADVANCED_TAB) {}

void CAdvancedTab::DoDataExchange(CDataExchange* dx) {
  CTabCtrlExPage::DoDataExchange(dx);
  DDX_Control(dx, IDC_NO_PRERENDER, m_chkNoPreRender);
  DDX_Control(dx, IDC_NO_VSYNC, m_chkNoVSync);
  DDX_Control(dx, IDC_SHADOWS, m_chkShadows);
  DDX_Control(dx, IDC_PARTICLES, m_chkParticles);
  DDX_Control(dx, IDC_TEXTURE, m_sldTexture);
}

BOOL CAdvancedTab::OnInitDialog() {
  // Must come first: the base dialog runs DoDataExchange, and m_sldTexture has no window to take a
  // range before that.
  CTabCtrlExPage::OnInitDialog();
  SetDlgItemText(IDC_GROUP_TEXTURE, LoadResString(IDS_TEXTURE_QUALITY));
  SetDlgItemText(IDC_LESS, LoadResString(IDS_LESS));
  SetDlgItemText(IDC_MORE, LoadResString(IDS_MORE));
  SetDlgItemText(IDC_GROUP_RENDER, LoadResString(IDS_RENDER_SETTINGS));
  SetDlgItemText(IDC_PARTICLES, LoadResString(IDS_PARTICLES));
  SetDlgItemText(IDC_SHADOWS, LoadResString(IDS_SHADOWS));
  SetDlgItemText(IDC_NO_PRERENDER, LoadResString(IDS_NO_PRERENDER));
  SetDlgItemText(IDC_NO_VSYNC, LoadResString(IDS_NO_VSYNC));
  m_sldTexture.SetRange(1, 5);
  m_sldTexture.SetPos(5);
  return TRUE;
}

void CAdvancedTab::LoadSettings() {
  const CRegistryKey settings(KQ_SETTINGS_KEY, HKEY_LOCAL_MACHINE);
  ShowSwitch(settings, "GRP_NoPreRender", 0, m_chkNoPreRender);
  ShowSwitch(settings, "GRP_NoVSync", 0, m_chkNoVSync);
  ShowSwitch(settings, "ADV_UseShadows", 1, m_chkShadows);
  ShowSwitch(settings, "ADV_UseParticles", 1, m_chkParticles);

  DWORD size = 0;
  settings.GetDWORD("ADV_TextureSize", &size);
  // Position 5 stands for 1024, which has no case of its own, and also for a missing or unlisted
  // size such as 300.
  int pos = 5;
  switch (size) {
    case 64: pos = 1; break;
    case 128: pos = 2; break;
    case 256: pos = 3; break;
    case 512: pos = 4; break;
    default: break;
  }
  m_sldTexture.SetPos(pos);
  m_bModified = 0;
}

void CAdvancedTab::SaveSettings() {
  const CRegistryKey settings(KQ_SETTINGS_KEY, HKEY_LOCAL_MACHINE);
  settings.SetDWORD("GRP_NoPreRender", SwitchValue(m_chkNoPreRender));
  settings.SetDWORD("GRP_NoVSync", SwitchValue(m_chkNoVSync));
  settings.SetDWORD("ADV_UseShadows", SwitchValue(m_chkShadows));
  settings.SetDWORD("ADV_UseParticles", SwitchValue(m_chkParticles));
  // Inverse of the switch in LoadSettings: position 1 gives 1 << 6 = 64, position 5 gives 1 << 10
  // = 1024.
  settings.SetDWORD("ADV_TextureSize", 1u << (m_sldTexture.GetPos() + 5));
  m_bModified = 0;
}

void CAdvancedTab::OnHScroll(UINT code, UINT pos, CWnd* scrollBar) {
  // Sliders report to their parent window, so the handle tells which one moved; scrollBar is NULL
  // for the window's own scroll bar.
  if (scrollBar != NULL && scrollBar->m_hWnd == m_sldTexture.m_hWnd) m_bModified = 1;
  CTabCtrlExPage::OnHScroll(code, pos, scrollBar);
}
