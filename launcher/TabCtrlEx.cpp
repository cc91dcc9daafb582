/*
 * Shows one child dialog per tab and keeps pages and tabs in step. The pages form a linked list in
 * tab order, so a tab's index is also its page's place in the list. A click and SelectPage both go
 * through SwitchTo and then tell the parent, while ShowFirstPage sets the opening state without a
 * message and belongs after the last AddPage.
 */
#include "TabCtrlEx.h"

// Sent to the parent when the page shown changed.
static const UINT kPageChangedMessage = WM_USER + 1;
static const WPARAM kPageChangedCode = 1026;

// ---------------------------------------------------------------------------
// CTabCtrlExPage

IMPLEMENT_DYNAMIC(CTabCtrlExPage, CDialog)

CTabCtrlExPage::CTabCtrlExPage(UINT templateId, CWnd* parent)
    : CDialog(templateId, parent), m_bModified(0) {}

int CTabCtrlExPage::IsModified() { return m_bModified; }

BOOL CTabCtrlExPage::PreTranslateMessage(MSG* msg) {
  // TRUE marks the key as handled. The base class would turn it into IDOK or IDCANCEL, whose
  // default handlers end the dialog and would make the page vanish.
  if (msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE))
    return TRUE;
  return CDialog::PreTranslateMessage(msg);
}

void CTabCtrlExPage::OnSettingChanged() { m_bModified = 1; }

// ---------------------------------------------------------------------------
// CTabCtrlEx

BEGIN_MESSAGE_MAP(CTabCtrlEx, CTabCtrl)
  ON_WM_LBUTTONDOWN()
END_MESSAGE_MAP()

CTabCtrlEx::CTabCtrlEx() : m_pCurrentPage(NULL), m_nPageCount(0), m_pFirstPage(NULL) {}

CTabCtrlEx::~CTabCtrlEx() { RemoveAllPages(); }

BOOL CTabCtrlEx::AddPage(const char* title, CDialog* page, UINT templateId) {
  // The control needs its own window by now, as it becomes the page's parent. The entry and tab
  // are added even if creation fails, which keeps list and tab indexes equal.
  const BOOL created = page->Create(templateId, this);
  PageEntry* entry = new PageEntry{page, NULL};
  PageEntry** last = &m_pFirstPage;
  while (*last != NULL) last = &(*last)->next;
  *last = entry;
  const int index = m_nPageCount++;
  InsertItem(index, title);
  return created;
}

CTabCtrlEx::PageEntry* CTabCtrlEx::EntryAt(int index) const {
  if (index < 0) return NULL;
  PageEntry* entry = m_pFirstPage;
  for (int i = 0; entry != NULL && i < index; ++i) entry = entry->next;
  return entry;
}

int CTabCtrlEx::IndexOf(const PageEntry* wanted) const {
  int index = 0;
  for (const PageEntry* entry = m_pFirstPage; entry != NULL; entry = entry->next, ++index) {
    if (entry == wanted) return index;
  }
  return -1;
}

void CTabCtrlEx::ShowFirstPage() {
  for (PageEntry* entry = m_pFirstPage; entry != NULL; entry = entry->next) {
    entry->page->ShowWindow(entry == m_pFirstPage ? SW_SHOW : SW_HIDE);
  }
  m_pCurrentPage = m_pFirstPage;
  LayoutPages();
}

// Fits the pages below the tab row. With a 400 by 300 client area and a first tab with left 2 and
// bottom 22, a page gets x 1, y 23, width 396 and height 274. It shows the first page whatever the
// current one is, so m_pCurrentPage must be the first page.
void CTabCtrlEx::LayoutPages() {
  RECT client;
  GetClientRect(&client);
  RECT item = {0, 0, 0, 0};
  GetItemRect(0, &item);
  const int x = item.left - 1;
  const int y = item.bottom + 1;
  const int width = client.right - item.left - 2;
  const int height = client.bottom - y - 3;
  for (PageEntry* entry = m_pFirstPage; entry != NULL; entry = entry->next) {
    entry->page->SetWindowPos(HWND_TOP, x, y, width, height,
                              entry == m_pFirstPage ? SWP_SHOWWINDOW : SWP_HIDEWINDOW);
  }
}

// `entry` must not be NULL; both callers check that.
void CTabCtrlEx::SwitchTo(PageEntry* entry) {
  if (m_pCurrentPage != NULL) m_pCurrentPage->page->ShowWindow(SW_HIDE);
  entry->page->ShowWindow(SW_SHOW);
  entry->page->SetFocus();
  m_pCurrentPage = entry;
}

void CTabCtrlEx::NotifyParent() {
  CWnd* parent = GetParent();
  if (parent != NULL)
    parent->SendMessage(kPageChangedMessage, kPageChangedCode, reinterpret_cast<LPARAM>(m_hWnd));
}

void CTabCtrlEx::SelectPage(int index) {
  PageEntry* entry = EntryAt(index);
  if (entry == NULL) return;
  // SetCurSel sends no selection notification, so the page is switched by hand.
  SetCurSel(index);
  SwitchTo(entry);
  NotifyParent();
}

void CTabCtrlEx::SelectPageByTitle(const char* title) {
  for (int index = 0; index < m_nPageCount; ++index) {
    char text[64] = "";
    TCITEMA item = {};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = sizeof text;
    if (GetItem(index, &item) && CString(text).CompareNoCase(title) == 0) {
      SelectPage(index);
      return;
    }
  }
}

void CTabCtrlEx::RemoveAllPages() {
  PageEntry* entry = m_pFirstPage;
  while (entry != NULL) {
    // Read before the entry that holds it is freed.
    PageEntry* next = entry->next;
    delete entry->page;
    delete entry;
    entry = next;
  }
  m_pFirstPage = NULL;
  m_pCurrentPage = NULL;
  m_nPageCount = 0;
}

void CTabCtrlEx::OnLButtonDown(UINT flags, POINT point) {
  // The control moves its selection and focus first.
  CTabCtrl::OnLButtonDown(flags, point);
  const int focused = GetCurFocus();
  // A click that leaves the focused tab unchanged ends here, without a message to the parent.
  if (IndexOf(m_pCurrentPage) == focused) return;
  PageEntry* entry = EntryAt(focused);
  if (entry == NULL) return;
  SwitchTo(entry);
  NotifyParent();
}
