// The Advanced page: texture quality and four rendering switches, written
// on every save.
#pragma once

#include "TabCtrlEx.h"

class CAdvancedTab : public CTabCtrlExPage {
  KQ_THIS_CLASS(CAdvancedTab)
  DECLARE_DYNAMIC(CAdvancedTab)
public:
  CAdvancedTab();

  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void LoadSettings();
  void SaveSettings();

  void OnHScroll(UINT code, UINT pos, CWnd* scrollBar);
  DECLARE_MESSAGE_MAP()

protected:
  CButton m_chkNoPreRender;
  CButton m_chkNoVSync;
  CButton m_chkShadows;
  CButton m_chkParticles;
  CSliderCtrl m_sldTexture;  // 1 to 5: 64 to 1024 texels
};
