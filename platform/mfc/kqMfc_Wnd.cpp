// Window objects: the handle maps, subclassing, message-map dispatch, modal
// and modeless dialogs and the controls' helpers.
#include "kqMfc.h"

#include <map>
#include <memory>

// Windows with an object attached for their lifetime.
static std::map<HWND, CWnd*>& PermanentMap() {
  // Built on the first call, so the map is ready even for code that runs during static
  // initialisation.
  static std::map<HWND, CWnd*> map;
  return map;
}

namespace {

// A wrapper made on demand does not own its window: it lets go of the
// handle before it goes, so the window stays.
struct TemporaryDeleter {
  void operator()(CWnd* wrapper) const {
    wrapper->Detach();
    delete wrapper;
  }
};

}  // namespace

// Wrappers made on demand for windows without an object; kept until the
// window gets an object of its own or the process ends (a handful of
// controls in this program).
static std::map<HWND, std::unique_ptr<CWnd, TemporaryDeleter>>& TemporaryMap() {
  static std::map<HWND, std::unique_ptr<CWnd, TemporaryDeleter>> map;
  return map;
}

// AfxWndProc serves subclassed windows and AfxDlgProc serves dialogs made from templates. Both
// find the object through the permanent map, so temporary wrappers receive no messages.
LRESULT CALLBACK AfxWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK AfxDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// CWnd and CCmdTarget declare no run-time class of their own, so the chain goes from CDialog
// straight to CObject.
const CRuntimeClass CDialog::classCDialog = {&CObject::classCObject};
const CRuntimeClass* CDialog::GetRuntimeClass() const { return &classCDialog; }

// ---------------------------------------------------------------------------
// Handle maps

CWnd::~CWnd() {
  if (m_hWnd != NULL) {
    HWND window = m_hWnd;
    // Detaching comes before destroying, so that messages sent during the destruction no longer
    // reach an object whose derived parts are already gone.
    Detach();
    if (IsWindow(window)) ::DestroyWindow(window);
  }
}

CWnd* CWnd::FromHandlePermanent(HWND window) {
  auto it = PermanentMap().find(window);
  return it == PermanentMap().end() ? NULL : it->second;
}

CWnd* CWnd::FromHandle(HWND window) {
  if (window == NULL) return NULL;
  if (CWnd* permanent = FromHandlePermanent(window)) return permanent;
  std::unique_ptr<CWnd, TemporaryDeleter>& temporary = TemporaryMap()[window];
  if (!temporary) {
    temporary.reset(new CWnd);
    // The handle is set directly because Attach would enter the wrapper in the permanent map and
    // erase the very entry being filled.
    temporary->m_hWnd = window;
  }
  return temporary.get();
}

BOOL CWnd::Attach(HWND window) {
  // Keeps the pairing one to one: an object holds at most one window, and a window has at most one
  // permanent object.
  if (window == NULL || m_hWnd != NULL || FromHandlePermanent(window) != NULL) return FALSE;
  // This deletes the temporary wrapper, so pointers that FromHandle gave earlier for this window
  // are no longer valid.
  TemporaryMap().erase(window);
  PermanentMap()[window] = this;
  m_hWnd = window;
  return TRUE;
}

HWND CWnd::Detach() {
  HWND window = m_hWnd;
  if (window != NULL) {
    auto it = PermanentMap().find(window);
    // A temporary wrapper also comes through here, and it must not remove an entry that belongs to
    // another object.
    if (it != PermanentMap().end() && it->second == this) PermanentMap().erase(it);
  }
  m_hWnd = NULL;
  m_pfnSuper = NULL;
  return window;
}

BOOL CWnd::SubclassWindow(HWND window) {
  // Attaching comes first, because AfxWndProc looks the object up as soon as it is installed.
  if (!Attach(window)) return FALSE;
  m_pfnSuper = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
  return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
  HWND control = ::GetDlgItem(parent->m_hWnd, static_cast<int>(id));
  return control != NULL && SubclassWindow(control);
}

BOOL CWnd::CreateEx(DWORD exStyle, const char* className, const char* windowName, DWORD style,
                    int x, int y, int width, int height, HWND parent, HMENU menu) {
  HWND window = CreateWindowExA(exStyle, className, windowName, style, x, y, width, height, parent,
                                menu, AfxGetInstanceHandle(), NULL);
  if (window == NULL) return FALSE;
  // The object is attached only after CreateWindowExA returns, so messages sent during creation,
  // such as WM_CREATE, do not reach its message map.
  if (!SubclassWindow(window)) {
    ::DestroyWindow(window);
    return FALSE;
  }
  return TRUE;
}

BOOL CWnd::DestroyWindow() { return m_hWnd != NULL && ::DestroyWindow(m_hWnd); }

// Runs on the window's last message. With the handle already cleared, a PostNcDestroy override may
// delete the object without the destructor trying to destroy the window again. Callers must not
// touch the object afterwards.
void CWnd::HandleNcDestroy() {
  Detach();
  PostNcDestroy();
}

// ---------------------------------------------------------------------------
// Dispatch

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

// The low word is the id and the high word the notification code. Menu commands carry 0, the same
// value as BN_CLICKED, so an ON_COMMAND entry also catches a button click with that id.
BOOL CWnd::OnCommand(WPARAM wParam, LPARAM) { return OnCmdMsg(LOWORD(wParam), HIWORD(wParam)); }

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  *result = 0;
  if (message == WM_COMMAND) return OnCommand(wParam, lParam);
  const AFX_MSGMAP_ENTRY* e = FindEntry(GetMessageMap(), message, 0, 0);
  if (e == NULL) return FALSE;
  const AFX_PMSG plain = e->pfn;
  // The signature stored in the entry decides how the parameters are unpacked. It must match the
  // handler's real type, since the stored pointer has lost it.
  switch (e->nSig) {
    case AfxSig_v: (this->*AfxTypedHandler<void (CWnd::*)()>(plain))(); break;
    case AfxSig_hIcon:
      *result = reinterpret_cast<LRESULT>((this->*AfxTypedHandler<HCURSOR (CWnd::*)()>(plain))());
      break;
    case AfxSig_sysCmd:
      (this->*AfxTypedHandler<void (CWnd::*)(UINT, LPARAM)>(plain))(static_cast<UINT>(wParam),
                                                                    lParam);
      break;
    case AfxSig_scroll:
      (this->*AfxTypedHandler<void (CWnd::*)(UINT, UINT, CWnd*)>(plain))(
          LOWORD(wParam), HIWORD(wParam), FromHandle(reinterpret_cast<HWND>(lParam)));
      break;
    case AfxSig_mouse: {
      // Coordinates are signed 16-bit values: with the mouse captured left of the client area, a
      // low word of 0xFFFB must become -5, not 65531.
      POINT point = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      (this->*AfxTypedHandler<void (CWnd::*)(UINT, POINT)>(plain))(static_cast<UINT>(wParam),
                                                                   point);
      break;
    }
  }
  return TRUE;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  const CurrentMessage current = {message, wParam, lParam};
  // Dispatch can nest when a handler sends its own window another message. Keeping the outer
  // record and restoring it lets Default, called later in the outer handler, still pass on the
  // right message.
  const CurrentMessage* outer = m_pCurrentMsg;
  m_pCurrentMsg = &current;
  LRESULT result = 0;
  if (!OnWndMsg(message, wParam, lParam, &result)) {
    result = m_pfnSuper != NULL ? CallWindowProcA(m_pfnSuper, m_hWnd, message, wParam, lParam)
                                : DefWindowProcA(m_hWnd, message, wParam, lParam);
  }
  m_pCurrentMsg = outer;
  // Comes last because PostNcDestroy may delete the object; only the local result is used after
  // it.
  if (message == WM_NCDESTROY) HandleNcDestroy();
  return result;
}

BOOL CWnd::DialogMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  const CurrentMessage current = {message, wParam, lParam};
  const CurrentMessage* outer = m_pCurrentMsg;
  const bool outerAsked = m_bDefaultAsked;
  m_pCurrentMsg = &current;
  m_bDefaultAsked = false;
  const BOOL handled = OnWndMsg(message, wParam, lParam, result);
  const bool asked = m_bDefaultAsked;
  m_pCurrentMsg = outer;
  m_bDefaultAsked = outerAsked;
  // A handler that called Default counts as not having taken the message. An OnPaint that only
  // calls Default gives handled TRUE and asked TRUE, so the answer is FALSE and the system's
  // dialog handling runs.
  return handled && !asked;
}

LRESULT CWnd::Default() {
  // Outside a dispatch there is no message to pass on.
  if (m_pCurrentMsg == NULL) return 0;
  if (m_pfnSuper != NULL) {
    return CallWindowProcA(m_pfnSuper, m_hWnd, m_pCurrentMsg->message, m_pCurrentMsg->wParam,
                           m_pCurrentMsg->lParam);
  }
  // A dialog: the system's dialog handling runs once the handler returns.
  m_bDefaultAsked = true;
  return 0;
}

LRESULT CALLBACK AfxWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  CWnd* object = CWnd::FromHandlePermanent(window);
  if (object == NULL) return DefWindowProcA(window, message, wParam, lParam);
  return object->WindowProc(message, wParam, lParam);
}

INT_PTR CALLBACK AfxDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    // The pointer is the one CreateFromTemplate passed as the creation parameter. Messages that
    // arrive before WM_INITDIALOG find no object and get the system's handling.
    CDialog* dialog = reinterpret_cast<CDialog*>(lParam);
    if (dialog == NULL || !dialog->Attach(window)) return TRUE;
    return dialog->OnInitDialog();
  }
  CWnd* object = CWnd::FromHandlePermanent(window);
  if (object == NULL) return FALSE;
  LRESULT result = 0;
  const BOOL done = object->DialogMessage(message, wParam, lParam, &result);
  // The object's own handlers have run by now. It may be deleted in HandleNcDestroy, so the
  // procedure returns at once.
  if (message == WM_NCDESTROY) {
    object->HandleNcDestroy();
    return FALSE;
  }
  if (!done) return FALSE;
  switch (message) {
    // These answer through the procedure's own result.
    case WM_QUERYDRAGICON:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC: return static_cast<INT_PTR>(result);
    // For other messages the dialog manager takes the answer from DWLP_MSGRESULT, and only when
    // the procedure returns TRUE.
    default: SetWindowLongPtrA(window, DWLP_MSGRESULT, result); return TRUE;
  }
}

// ---------------------------------------------------------------------------
// Window helpers

CWnd* CWnd::GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }

CWnd* CWnd::GetParent() const { return FromHandle(::GetParent(m_hWnd)); }

CString CWnd::GetWindowText() const {
  const int length = ::GetWindowTextLengthA(m_hWnd);
  // Room for the terminator too: for "Play" the length is 4 and the buffer 5. The resize then
  // keeps only the characters really copied, as the reported length may be larger than the text.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  const int got = ::GetWindowTextA(m_hWnd, &text[0], length + 1);
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return CString(text);
}

CWnd* CWnd::SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }

CMenu* CWnd::GetSystemMenu(BOOL revert) const {
  return CMenu::FromHandle(::GetSystemMenu(m_hWnd, revert));
}

CMenu* CMenu::FromHandle(HMENU menu) {
  if (menu == NULL) return NULL;
  // Map nodes do not move, so a returned pointer stays valid as more menus are added, and the same
  // handle gives the same object.
  static std::map<HMENU, CMenu> menus;
  CMenu& object = menus[menu];
  object.m_hMenu = menu;
  return &object;
}

// BeginPaint also validates the update region; without it the system would keep sending WM_PAINT.
// The handle is kept so that EndPaint gets the same window.
CPaintDC::CPaintDC(CWnd* window) : m_hWnd(window->m_hWnd) { m_hDC = BeginPaint(m_hWnd, &m_ps); }

CPaintDC::~CPaintDC() { EndPaint(m_hWnd, &m_ps); }

int CTabCtrl::InsertItem(int index, const char* text) {
  TCITEMA item = {};
  item.mask = TCIF_TEXT;
  // The structure's text pointer is not const because it also serves for reading items back;
  // inserting only reads the text.
  item.pszText = const_cast<char*>(text);
  return static_cast<int>(
      SendMessage(TCM_INSERTITEMA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)));
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
  // UpdateData may run repeatedly, so a bound control is left alone. When its window goes, the
  // handle returns to NULL, and the next run of the dialog binds it again.
  if (control.m_hWnd == NULL) control.SubclassDlgItem(static_cast<UINT>(id), dx->m_pDlgWnd);
}

// ---------------------------------------------------------------------------
// Dialogs

CDialog::CDialog(UINT templateId, CWnd* parent) : m_nTemplateId(templateId), m_pParentWnd(parent) {}

HWND CDialog::CreateFromTemplate(HWND parent) {
  HINSTANCE module = AfxGetResourceHandle();
  HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(m_nTemplateId), MAKEINTRESOURCEA(5));
  if (resource == NULL) return NULL;
  HGLOBAL loaded = LoadResource(module, resource);
  const void* dialogTemplate = loaded != NULL ? LockResource(loaded) : NULL;
  if (dialogTemplate == NULL) return NULL;
  // Modal dialogs are created this way too, since DoModal runs its own loop. WM_INITDIALOG arrives
  // inside this call, so the object is attached and OnInitDialog has run before it returns.
  return CreateDialogIndirectParamA(module, static_cast<LPCDLGTEMPLATEA>(dialogTemplate), parent,
                                    &AfxDlgProc, reinterpret_cast<LPARAM>(this));
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
  m_nTemplateId = templateId;
  m_pParentWnd = parent;
  return CreateFromTemplate(parent != NULL ? parent->m_hWnd : NULL) != NULL;
}

BOOL CDialog::OnInitDialog() {
  // Binds the member controls, so an override should call this base version before using them.
  UpdateData(FALSE);
  return TRUE;
}

// Data exchange only binds controls, which is the same in both directions.
BOOL CDialog::UpdateData(BOOL save) {
  (void)save;
  CDataExchange dx(this);
  DoDataExchange(&dx);
  return TRUE;
}

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  // The message map goes first, so an entry for IDOK or IDCANCEL replaces the virtual OnOK or
  // OnCancel.
  if (CWnd::OnCommand(wParam, lParam)) return TRUE;
  if (HIWORD(wParam) != BN_CLICKED) return FALSE;
  switch (LOWORD(wParam)) {
    case IDOK: OnOK(); return TRUE;
    case IDCANCEL: OnCancel(); return TRUE;
    default: return FALSE;
  }
}

// Only records the result and drops the loop flag; the window stays until DoModal leaves its loop
// and destroys it.
void CDialog::EndDialog(int result) {
  m_nModalResult = result;
  m_bInModalLoop = false;
  // Wakes the modal loop when the request came in a sent message.
  if (m_hWnd != NULL) PostMessage(WM_NULL);
}

// The walk from the message's window up to the dialog: the first object
// that answers TRUE takes the message.
static BOOL PreTranslateTree(HWND dialog, MSG* msg) {
  for (HWND window = msg->hwnd; window != NULL; window = ::GetParent(window)) {
    CWnd* object = CWnd::FromHandlePermanent(window);
    if (object != NULL && object->PreTranslateMessage(msg)) return TRUE;
    // For a top-level dialog GetParent would give the owner, which must not get to see the
    // dialog's messages.
    if (window == dialog) break;
  }
  return FALSE;
}

INT_PTR CDialog::DoModal() {
  HWND owner = m_pParentWnd != NULL ? m_pParentWnd->m_hWnd : NULL;
  CWinApp* app = AfxGetApp();
  // Without a parent the main window becomes the owner, except when this dialog is itself the main
  // window.
  if (owner == NULL && app != NULL && app->m_pMainWnd != NULL && app->m_pMainWnd != this) {
    owner = app->m_pMainWnd->m_hWnd;
  }
  m_nModalResult = -1;
  // Set before creation, because OnInitDialog may already call EndDialog; the cleared flag then
  // skips both the showing and the loop.
  m_bInModalLoop = true;
  if (CreateFromTemplate(owner) == NULL) {
    m_bInModalLoop = false;
    return -1;
  }
  // Remembers whether this call disabled the owner. One already disabled, for instance by an outer
  // modal dialog, must stay so when this one ends.
  const bool ownerDisabled = owner != NULL && IsWindowEnabled(owner);
  if (ownerDisabled) EnableWindow(owner, FALSE);
  if (m_bInModalLoop && m_hWnd != NULL && !IsWindowVisible()) ShowWindow(SW_SHOWNORMAL);

  MSG msg;
  while (m_bInModalLoop && m_hWnd != NULL) {
    const BOOL got = GetMessageA(&msg, NULL, 0, 0);
    if (got == 0) {
      // Leave the quit message for whoever runs the next loop.
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (got < 0) break;
    // Comes before IsDialogMessageA, which would otherwise use up keys such as Tab, Enter and Esc
    // for dialog navigation.
    if (PreTranslateTree(m_hWnd, &msg)) continue;
    // The handle is tested again because PreTranslateMessage may have destroyed the window.
    if (m_hWnd != NULL && IsDialogMessageA(m_hWnd, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  m_bInModalLoop = false;
  // The owner is enabled before the dialog is destroyed; while it is disabled, Windows could
  // activate another program's window instead.
  if (ownerDisabled) {
    EnableWindow(owner, TRUE);
    SetActiveWindow(owner);
  }
  if (m_hWnd != NULL) DestroyWindow();
  // Read after the window is gone, so the object must outlive DoModal. It is still -1 when the
  // loop ended without EndDialog, for example on WM_QUIT.
  return m_nModalResult;
}
