// A tab control whose tabs each show one settings page (a child dialog),
// and the base of those pages.
#pragma once

#include "kqMfc.h"

// Base of every settings page: keeps its modified flag and keeps the Enter
// and Escape keys from reaching the dialog.
class CTabCtrlExPage : public CDialog {
  KQ_THIS_CLASS(CTabCtrlExPage)
  DECLARE_DYNAMIC(CTabCtrlExPage)
public:
  explicit CTabCtrlExPage(UINT templateId = 0, CWnd* parent = NULL);

  // Non-zero once the user changed something since the page was loaded.
  virtual int IsModified();
  BOOL PreTranslateMessage(MSG* msg) override;
  // Shared handler of the pages' change notifications.
  void OnSettingChanged();

protected:
  int m_bModified;
};

class CTabCtrlEx : public CTabCtrl {
  KQ_THIS_CLASS(CTabCtrlEx)
public:
  CTabCtrlEx();
  ~CTabCtrlEx() override;
  CTabCtrlEx(const CTabCtrlEx&) = delete;
  CTabCtrlEx& operator=(const CTabCtrlEx&) = delete;

  // Creates the page from its template as a child of this control and adds
  // its tab at the end; the control owns the page from then on.
  BOOL AddPage(const char* title, CDialog* page, UINT templateId);
  void ShowFirstPage();
  void LayoutPages();
  void SelectPage(int index);
  // The first tab whose text equals the title ignoring case; none: nothing.
  void SelectPageByTitle(const char* title);
  void RemoveAllPages();

  void OnLButtonDown(UINT flags, POINT point);
  DECLARE_MESSAGE_MAP()

protected:
  struct PageEntry {
    CDialog* page;
    PageEntry* next;
  };
  PageEntry* m_pCurrentPage;
  int m_nPageCount;
  PageEntry* m_pFirstPage;

  PageEntry* EntryAt(int index) const;
  int IndexOf(const PageEntry* entry) const;
  // Hides the current page, shows and focuses the new one and makes it current.
  void SwitchTo(PageEntry* entry);
  void NotifyParent();
};
