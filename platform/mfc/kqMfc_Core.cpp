// Strings, run-time classes, message-map look-up, the application object and
// the program entry.
#include "kqMfc.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <vector>

// ---------------------------------------------------------------------------
// CString

CString CString::Mid(int first) const {
  if (first < 0) first = 0;
  if (first >= GetLength()) return CString();
  return CString(m_str.substr(static_cast<size_t>(first)));
}

CString CString::Mid(int first, int count) const {
  if (first < 0) first = 0;
  // A count running past the end is cut by substr, so "abcdef" with first 4 and count 10 gives
  // "ef". A negative first moves to 0 without shortening count.
  if (count <= 0 || first >= GetLength()) return CString();
  return CString(m_str.substr(static_cast<size_t>(first), static_cast<size_t>(count)));
}

CString& CString::Trim() {
  size_t begin = 0;
  size_t end = m_str.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(m_str[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(m_str[end - 1]))) --end;
  m_str = m_str.substr(begin, end - begin);
  return *this;
}

CString& CString::MakeLower() {
  // The cast to unsigned char matters because tolower is undefined for negative values, which
  // plain char can hold for bytes above 127.
  for (char& c : m_str) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return *this;
}

int CString::CompareNoCase(const char* other) const {
  return lstrcmpiA(m_str.c_str(), other ? other : "");
}

// Formats twice: once to measure, once to write. The first pass uses up its argument list, hence
// the copy. m_str changes only after the second pass, so an argument may point into this string's
// own text.
void CString::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int needed = std::vsnprintf(NULL, 0, format, copy);
  va_end(copy);
  if (needed < 0) {
    m_str.clear();
  } else {
    // One extra byte holds the terminator that vsnprintf writes; the assign below leaves it out.
    std::vector<char> text(static_cast<size_t>(needed) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    m_str.assign(text.data(), static_cast<size_t>(needed));
  }
  va_end(args);
}

BOOL CString::LoadString(UINT id) {
  char text[1024];
  // Text that does not fit is cut to 1023 characters, since the buffer also holds the terminator.
  const int length = ::LoadStringA(AfxGetResourceHandle(), id, text, sizeof text);
  if (length <= 0) {
    m_str.clear();
    return FALSE;
  }
  m_str.assign(text, static_cast<size_t>(length));
  return TRUE;
}

// ---------------------------------------------------------------------------
// Run-time classes and message maps

const CRuntimeClass CObject::classCObject = {NULL};

BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const {
  // The walk starts at the class itself, so a class counts as derived from itself.
  for (const CRuntimeClass* c = this; c != NULL; c = c->m_pBaseClass) {
    if (c == base) return TRUE;
  }
  return FALSE;
}

// The root of the map chain: just the zero entry that ends a table, and no base map, which ends
// the outer loop of FindEntry.
static const AFX_MSGMAP_ENTRY kNoEntries[] = {{0, 0, 0, AfxSig_v, NULL}};
const AFX_MSGMAP CCmdTarget::messageMap = {NULL, &kNoEntries[0]};

const AFX_MSGMAP_ENTRY* CCmdTarget::FindEntry(const AFX_MSGMAP* map, UINT message, UINT code,
                                              UINT id) {
  // The most derived map is searched first, so a class's entry hides one for the same message in
  // its base.
  for (; map != NULL; map = map->pBaseMap) {
    for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->nMessage != 0; ++e) {
      if (e->nMessage != message) continue;
      // Code and id tell only commands apart; other messages match by number alone.
      if (message == WM_COMMAND && (e->nCode != code || e->nID != id)) continue;
      return e;
    }
  }
  return NULL;
}

BOOL CCmdTarget::OnCmdMsg(UINT id, UINT code) {
  const AFX_MSGMAP_ENTRY* e = FindEntry(GetMessageMap(), WM_COMMAND, code, id);
  if (e == NULL) return FALSE;
  (this->*(e->pfn))();
  return TRUE;
}

// ---------------------------------------------------------------------------
// The application

static CWinApp* s_app = NULL;
static HINSTANCE s_resource = NULL;

// The constructor registers the object, so the program's application object must exist before
// WinMain runs; otherwise AfxWinMain answers -1.
CWinApp::CWinApp() : m_hInstance(GetModuleHandleA(NULL)), m_pMainWnd(NULL) { s_app = this; }

CWinApp::~CWinApp() {
  if (s_app == this) s_app = NULL;
}

int CWinApp::Run() {
  MSG msg;
  // Above 0 rather than nonzero, because GetMessageA answers -1 on an error and 0 on WM_QUIT; both
  // end the loop.
  while (GetMessageA(&msg, NULL, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return ExitInstance();
}

HICON CWinApp::LoadIcon(UINT id) const {
  return ::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(id));
}

CWinApp* AfxGetApp() { return s_app; }

HINSTANCE AfxGetInstanceHandle() {
  return s_app != NULL ? s_app->m_hInstance : GetModuleHandleA(NULL);
}

HINSTANCE AfxGetResourceHandle() {
  return s_resource != NULL ? s_resource : AfxGetInstanceHandle();
}

void AfxSetResourceHandle(HINSTANCE module) { s_resource = module; }

int AfxWinMain(HINSTANCE instance, int showCommand) {
  CWinApp* app = AfxGetApp();
  if (app == NULL) return -1;
  app->m_hInstance = instance;
  (void)showCommand;  // the main window decides how it shows
  if (!app->InitInstance()) return app->ExitInstance();
  return app->Run();
}

extern "C" int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
  return AfxWinMain(instance, showCommand);
}
