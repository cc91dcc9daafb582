// Our small dialog framework: the application object, strings, windows with
// message maps, modal and modeless dialogs from templates, and thin wrappers
// over the common controls the launcher uses. Only what the launcher needs.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <cstring>
#include <string>

// ---------------------------------------------------------------------------
// Strings

class CString {
public:
  CString() {}
  CString(const char* text) : m_str(text ? text : "") {}
  CString(const std::string& text) : m_str(text) {}

  operator const char*() const { return m_str.c_str(); }
  const char* GetString() const { return m_str.c_str(); }
  const std::string& Str() const { return m_str; }
  int GetLength() const { return static_cast<int>(m_str.size()); }
  bool IsEmpty() const { return m_str.empty(); }
  void Empty() { m_str.clear(); }
  char GetAt(int index) const { return m_str[static_cast<size_t>(index)]; }

  CString Mid(int first) const;
  CString Mid(int first, int count) const;
  CString Left(int count) const { return Mid(0, count); }
  CString& Trim();
  CString& MakeLower();
  // 0 when equal ignoring letter case.
  int CompareNoCase(const char* other) const;
  void Format(const char* format, ...);
  // Text of a string-table id from the current resource module; FALSE (and
  // an empty string) when the module has no such string.
  BOOL LoadString(UINT id);

  CString& operator=(const char* text) {
    m_str = text ? text : "";
    return *this;
  }
  CString& operator+=(const char* text) {
    m_str += text ? text : "";
    return *this;
  }
  CString& operator+=(char c) {
    m_str += c;
    return *this;
  }
  friend CString operator+(const CString& a, const char* b) {
    CString r(a);
    r += b;
    return r;
  }
  friend bool operator==(const CString& a, const char* b) { return a.m_str == (b ? b : ""); }
  friend bool operator!=(const CString& a, const char* b) { return !(a == b); }

private:
  std::string m_str;
};

// ---------------------------------------------------------------------------
// Run-time class information and message maps

struct CRuntimeClass {
  const CRuntimeClass* m_pBaseClass;
  BOOL IsDerivedFrom(const CRuntimeClass* base) const;
};

#define RUNTIME_CLASS(cls) (&cls::class##cls)
#define DECLARE_DYNAMIC(cls)             \
public:                                  \
  static const CRuntimeClass class##cls; \
  const CRuntimeClass* GetRuntimeClass() const override;
#define IMPLEMENT_DYNAMIC(cls, base)                           \
  const CRuntimeClass cls::class##cls = {RUNTIME_CLASS(base)}; \
  const CRuntimeClass* cls::GetRuntimeClass() const { return RUNTIME_CLASS(cls); }

class CObject {
public:
  virtual ~CObject() {}
  static const CRuntimeClass classCObject;
  virtual const CRuntimeClass* GetRuntimeClass() const { return &classCObject; }
  BOOL IsKindOf(const CRuntimeClass* cls) const { return GetRuntimeClass()->IsDerivedFrom(cls); }
};

class CCmdTarget;
class CWnd;
typedef void (CCmdTarget::*AFX_PMSG)();

// How a message-map entry's handler is called.
enum AfxSig {
  AfxSig_v,       // void ()                               commands, WM_PAINT, WM_DESTROY
  AfxSig_hIcon,   // HCURSOR ()                            WM_QUERYDRAGICON
  AfxSig_sysCmd,  // void (UINT id, LPARAM)                WM_SYSCOMMAND
  AfxSig_scroll,  // void (UINT code, UINT pos, CWnd* bar) WM_HSCROLL
  AfxSig_mouse,   // void (UINT flags, POINT point)        WM_LBUTTONDOWN
};

struct AFX_MSGMAP_ENTRY {
  UINT nMessage;  // 0 ends the table
  UINT nCode;     // notification code for WM_COMMAND
  UINT nID;       // control or command id for WM_COMMAND
  AfxSig nSig;
  AFX_PMSG pfn;
};

struct AFX_MSGMAP {
  const AFX_MSGMAP* pBaseMap;
  const AFX_MSGMAP_ENTRY* lpEntries;
};

#define DECLARE_MESSAGE_MAP()                      \
protected:                                         \
  static const AFX_MSGMAP_ENTRY _messageEntries[]; \
  static const AFX_MSGMAP messageMap;              \
                                                   \
public:                                            \
  const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(cls, base)                                                \
  const AFX_MSGMAP* cls::GetMessageMap() const { return &cls::messageMap; }         \
  const AFX_MSGMAP cls::messageMap = {&base::messageMap, &cls::_messageEntries[0]}; \
  const AFX_MSGMAP_ENTRY cls::_messageEntries[] = {
#define END_MESSAGE_MAP()     \
  { 0, 0, 0, AfxSig_v, NULL } \
  }                           \
  ;

// Handlers of every signature are kept as the plain "void ()" type and turned
// back into their own type when called (single inheritance: same layout).
template <typename Handler>
AFX_PMSG AfxPlainHandler(Handler handler) {
  static_assert(sizeof(Handler) == sizeof(AFX_PMSG), "member pointers of one layout");
  AFX_PMSG plain;
  std::memcpy(&plain, &handler, sizeof plain);
  return plain;
}
template <typename Handler>
Handler AfxTypedHandler(AFX_PMSG plain) {
  static_assert(sizeof(Handler) == sizeof(AFX_PMSG), "member pointers of one layout");
  Handler handler;
  std::memcpy(&handler, &plain, sizeof handler);
  return handler;
}
#define AFX_HANDLER(type, fn) AfxPlainHandler<type>(static_cast<type>(fn))
#define ON_COMMAND(id, fn) {WM_COMMAND, 0, (id), AfxSig_v, AFX_HANDLER(void(CCmdTarget::*)(), fn)},
#define ON_CONTROL(code, id, fn) \
  {WM_COMMAND, (code), (id), AfxSig_v, AFX_HANDLER(void(CCmdTarget::*)(), fn)},
#define ON_BN_CLICKED(id, fn) ON_CONTROL(BN_CLICKED, id, fn)
#define ON_CBN_SELCHANGE(id, fn) ON_CONTROL(CBN_SELCHANGE, id, fn)
#define ON_WM_PAINT() {WM_PAINT, 0, 0, AfxSig_v, AFX_HANDLER(void(CWnd::*)(), &ThisClass::OnPaint)},
#define ON_WM_DESTROY() \
  {WM_DESTROY, 0, 0, AfxSig_v, AFX_HANDLER(void(CWnd::*)(), &ThisClass::OnDestroy)},
#define ON_WM_QUERYDRAGICON()            \
  {WM_QUERYDRAGICON, 0, 0, AfxSig_hIcon, \
   AFX_HANDLER(HCURSOR(CWnd::*)(), &ThisClass::OnQueryDragIcon)},
#define ON_WM_SYSCOMMAND()             \
  {WM_SYSCOMMAND, 0, 0, AfxSig_sysCmd, \
   AFX_HANDLER(void(CWnd::*)(UINT, LPARAM), &ThisClass::OnSysCommand)},
#define ON_WM_HSCROLL()             \
  {WM_HSCROLL, 0, 0, AfxSig_scroll, \
   AFX_HANDLER(void(CWnd::*)(UINT, UINT, CWnd*), &ThisClass::OnHScroll)},
#define ON_WM_LBUTTONDOWN()            \
  {WM_LBUTTONDOWN, 0, 0, AfxSig_mouse, \
   AFX_HANDLER(void(CWnd::*)(UINT, POINT), &ThisClass::OnLButtonDown)},

// Every class with a message map names itself for the ON_WM_ macros.
#define KQ_THIS_CLASS(cls) \
public:                    \
  typedef cls ThisClass;

class CCmdTarget : public CObject {
public:
  virtual const AFX_MSGMAP* GetMessageMap() const { return &messageMap; }
  // Runs the first handler of the map chain for a command; FALSE when none.
  BOOL OnCmdMsg(UINT id, UINT code);

protected:
  static const AFX_MSGMAP messageMap;
  static const AFX_MSGMAP_ENTRY* FindEntry(const AFX_MSGMAP* map, UINT message, UINT code, UINT id);
};

// ---------------------------------------------------------------------------
// The application

#define ID_HELP 0xE146

class CWinApp : public CCmdTarget {
  KQ_THIS_CLASS(CWinApp)
public:
  CWinApp();
  ~CWinApp() override;

  // Start-up after the framework is ready. FALSE ends the program without
  // running the message loop.
  virtual BOOL InitInstance() { return TRUE; }
  virtual int Run();
  virtual int ExitInstance() { return 0; }
  void OnHelp() {}

  HICON LoadIcon(UINT id) const;

  HINSTANCE m_hInstance;
  CWnd* m_pMainWnd;
};

CWinApp* AfxGetApp();
HINSTANCE AfxGetInstanceHandle();
// The module that dialog templates, strings and icons are loaded from: the
// program itself unless a resource library was installed.
HINSTANCE AfxGetResourceHandle();
void AfxSetResourceHandle(HINSTANCE module);
// The program entry behind WinMain: InitInstance, then Run when it answered TRUE.
int AfxWinMain(HINSTANCE instance, int showCommand);

// Base of command-line objects; the launcher's own parser does not use what
// this class would record.
class CCommandLineInfo : public CObject {
public:
  virtual void ParseParam(const char* /*param*/, BOOL /*flag*/, BOOL /*last*/) {}
};

// ---------------------------------------------------------------------------
// Windows

class CMenu {
public:
  HMENU m_hMenu = NULL;
  static CMenu* FromHandle(HMENU menu);
  BOOL AppendMenu(UINT flags, UINT_PTR id = 0, const char* text = NULL) {
    return ::AppendMenuA(m_hMenu, flags, id, text);
  }
};

class CDC {
public:
  HDC m_hDC = NULL;
  BOOL DrawIcon(int x, int y, HICON icon) { return ::DrawIcon(m_hDC, x, y, icon); }
};

class CWnd : public CCmdTarget {
  KQ_THIS_CLASS(CWnd)
public:
  CWnd() {}
  ~CWnd() override;

  HWND m_hWnd = NULL;
  HWND GetSafeHwnd() const { return m_hWnd; }

  // The object of a window: the one attached to it, or a temporary wrapper.
  static CWnd* FromHandle(HWND window);
  // Only the object attached to the window; NULL when none.
  static CWnd* FromHandlePermanent(HWND window);

  BOOL Attach(HWND window);
  HWND Detach();
  // Routes the window's messages through this object's message map first.
  BOOL SubclassWindow(HWND window);
  BOOL SubclassDlgItem(UINT id, CWnd* parent);
  BOOL CreateEx(DWORD exStyle, const char* className, const char* windowName, DWORD style, int x,
                int y, int width, int height, HWND parent, HMENU menu);
  virtual BOOL DestroyWindow();

  // Called for every message of the modal loop from the target window up to
  // the dialog; TRUE swallows the message.
  virtual BOOL PreTranslateMessage(MSG* msg);
  // The message-map dispatch; answers whether a handler took the message.
  virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // The default handling of the message being dispatched.
  LRESULT Default();
  virtual void PostNcDestroy() {}

  CWnd* GetDlgItem(int id) const;
  CWnd* GetParent() const;
  void SetWindowText(const char* text) { ::SetWindowTextA(m_hWnd, text); }
  CString GetWindowText() const;
  void SetDlgItemText(int id, const char* text) { ::SetDlgItemTextA(m_hWnd, id, text); }
  BOOL ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }
  BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
  BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
  void GetWindowRect(RECT* rect) const { ::GetWindowRect(m_hWnd, rect); }
  void GetClientRect(RECT* rect) const { ::GetClientRect(m_hWnd, rect); }
  BOOL SetWindowPos(HWND after, int x, int y, int cx, int cy, UINT flags) {
    return ::SetWindowPos(m_hWnd, after, x, y, cx, cy, flags);
  }
  CWnd* SetFocus();
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
    return ::SendMessageA(m_hWnd, message, wParam, lParam);
  }
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
    return ::PostMessageA(m_hWnd, message, wParam, lParam);
  }
  CMenu* GetSystemMenu(BOOL revert) const;
  HICON SetIcon(HICON icon, BOOL big) {
    return reinterpret_cast<HICON>(
        SendMessage(WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
  }
  void CheckDlgButton(int id, UINT check) { ::CheckDlgButton(m_hWnd, id, check); }

  // Handlers with a default behaviour, for message maps and derived classes.
  void OnPaint() { Default(); }
  void OnDestroy() { Default(); }
  void OnSysCommand(UINT, LPARAM) { Default(); }
  void OnHScroll(UINT, UINT, CWnd*) { Default(); }
  void OnLButtonDown(UINT, POINT) { Default(); }
  HCURSOR OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(Default()); }

protected:
  friend LRESULT CALLBACK AfxWndProc(HWND, UINT, WPARAM, LPARAM);
  friend INT_PTR CALLBACK AfxDlgProc(HWND, UINT, WPARAM, LPARAM);
  struct CurrentMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  };
  // The window procedure this object's messages fall back to (subclassed
  // windows); NULL for dialogs, whose default handling is the system's.
  WNDPROC m_pfnSuper = NULL;
  // A dialog handler asked for the system's default handling.
  bool m_bDefaultAsked = false;
  const CurrentMessage* m_pCurrentMsg = NULL;

  void HandleNcDestroy();
  // The dispatch for a dialog: answers TRUE when the system's dialog
  // handling is to be skipped.
  BOOL DialogMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
};

// Binding of controls in DoDataExchange.
class CDataExchange {
public:
  explicit CDataExchange(CWnd* dialog) : m_pDlgWnd(dialog) {}
  CWnd* m_pDlgWnd;
};
void DDX_Control(CDataExchange* dx, int id, CWnd& control);

class CDialog : public CWnd {
  KQ_THIS_CLASS(CDialog)
  DECLARE_DYNAMIC(CDialog)
public:
  explicit CDialog(UINT templateId = 0, CWnd* parent = NULL);

  // Runs the dialog with its own message loop until EndDialog; answers the
  // value given to EndDialog, or -1 when the dialog could not be created.
  virtual INT_PTR DoModal();
  // Creates the dialog as a modeless window (a child when the template says so).
  BOOL Create(UINT templateId, CWnd* parent);
  void EndDialog(int result);

  virtual BOOL OnInitDialog();
  virtual void OnOK() { EndDialog(IDOK); }
  virtual void OnCancel() { EndDialog(IDCANCEL); }
  virtual void DoDataExchange(CDataExchange* /*dx*/) {}
  BOOL UpdateData(BOOL save = TRUE);
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

protected:
  UINT m_nTemplateId;
  CWnd* m_pParentWnd;
  bool m_bInModalLoop = false;
  INT_PTR m_nModalResult = -1;

  HWND CreateFromTemplate(HWND parent);
};

// ---------------------------------------------------------------------------
// Controls

class CStatic : public CWnd {};
class CButton : public CWnd {
public:
  int GetCheck() const { return static_cast<int>(SendMessage(BM_GETCHECK)); }
  void SetCheck(int check) { SendMessage(BM_SETCHECK, static_cast<WPARAM>(check)); }
};
class CComboBox : public CWnd {
public:
  int AddString(const char* text) {
    return static_cast<int>(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)));
  }
  void ResetContent() { SendMessage(CB_RESETCONTENT); }
  int GetCount() const { return static_cast<int>(SendMessage(CB_GETCOUNT)); }
  int GetCurSel() const { return static_cast<int>(SendMessage(CB_GETCURSEL)); }
  int SetCurSel(int index) {
    return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(index)));
  }
  DWORD_PTR GetItemData(int index) const {
    return static_cast<DWORD_PTR>(SendMessage(CB_GETITEMDATA, static_cast<WPARAM>(index)));
  }
  int SetItemData(int index, DWORD_PTR data) {
    return static_cast<int>(
        SendMessage(CB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(data)));
  }
};
class CSliderCtrl : public CWnd {
public:
  int GetPos() const { return static_cast<int>(SendMessage(TBM_GETPOS)); }
  void SetPos(int pos) { SendMessage(TBM_SETPOS, TRUE, pos); }
  void SetRange(int low, int high, BOOL redraw = TRUE) {
    SendMessage(TBM_SETRANGEMIN, FALSE, low);
    SendMessage(TBM_SETRANGEMAX, redraw, high);
  }
  int GetRangeMin() const { return static_cast<int>(SendMessage(TBM_GETRANGEMIN)); }
  int GetRangeMax() const { return static_cast<int>(SendMessage(TBM_GETRANGEMAX)); }
};
class CTabCtrl : public CWnd {
public:
  int InsertItem(int index, const char* text);
  int GetItemCount() const { return static_cast<int>(SendMessage(TCM_GETITEMCOUNT)); }
  BOOL GetItemRect(int index, RECT* rect) const {
    return static_cast<BOOL>(
        SendMessage(TCM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(rect)));
  }
  BOOL GetItem(int index, TCITEMA* item) const {
    return static_cast<BOOL>(
        SendMessage(TCM_GETITEMA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(item)));
  }
  int GetCurSel() const { return static_cast<int>(SendMessage(TCM_GETCURSEL)); }
  int SetCurSel(int index) {
    return static_cast<int>(SendMessage(TCM_SETCURSEL, static_cast<WPARAM>(index)));
  }
  int GetCurFocus() const { return static_cast<int>(SendMessage(TCM_GETCURFOCUS)); }
};

// Painting a window's client area between BeginPaint and EndPaint.
class CPaintDC : public CDC {
public:
  explicit CPaintDC(CWnd* window);
  ~CPaintDC();
  CPaintDC(const CPaintDC&) = delete;
  CPaintDC& operator=(const CPaintDC&) = delete;

private:
  HWND m_hWnd;
  PAINTSTRUCT m_ps;
};
