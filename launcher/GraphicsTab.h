// The Graphics page: screen size, colour depth, refresh rate, the hidden
// graphics-interface choice and windowed mode.
#pragma once

#include "DisplayModes.h"
#include "TabCtrlEx.h"

class CGraphicsTab : public CTabCtrlExPage {
  KQ_THIS_CLASS(CGraphicsTab)
  DECLARE_DYNAMIC(CGraphicsTab)
public:
  CGraphicsTab();

  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  // Reads the six values and shows them; clears the modified flag.
  void LoadSettings();
  // Writes the six values when the page is modified (the flag stays set);
  // without a mode on the slider the size and depth are not written.
  void SaveSettings();

  // FALSE (and nothing set) when the slider indexes no mode.
  BOOL GetSelectedMode(int* width, int* height, int* bits) const;
  int GetSelectedRefreshRate() const;
  void SetGraphicsAPI(int api);
  int GetGraphicsAPI() const;
  void SelectMode(int width, int height, int bits);
  void FillRefreshRates(int wanted);
  void EnumerateDisplayModes();

  // Where the display modes come from (tests replace it).
  typedef BOOL(WINAPI* DisplaySettingsSource)(LPCSTR device, DWORD index, DEVMODEA* mode);
  static DisplaySettingsSource s_pfnEnumDisplaySettings;

  void OnHScroll(UINT code, UINT pos, CWnd* scrollBar);
  void OnBnClickedAutoDetect();
  void OnBnClickedDirectX();
  void OnBnClickedOpenGL();
  void OnCbnSelchangeColourDepth();
  DECLARE_MESSAGE_MAP()

protected:
  DisplayModeList m_modes16;
  DisplayModeList m_modes32;
  DisplayModeList* m_pModeList;
  int m_nColourDepth;
  CSliderCtrl m_sldResolution;
  CComboBox m_cboColour;
  CComboBox m_cboRefresh;
  CStatic m_stcResolution;
  CButton m_radApiAuto;
  CButton m_radApiDirectX;
  CButton m_radApiOpenGL;
  CButton m_chkWindowed;

  // The mode under the slider; NULL when there is none.
  const DisplayMode* SelectedEntry() const;
  void ShowResolutionText(const DisplayMode* mode);
  void CheckApi(CButton& chosen);
};
