// The floor of the launcher's start: what the engine host must do before
// its dialog shows, in the same order and nothing else, then a dialog. A
// hidden 1x1 window; the Direct3D 8 object and a windowed device on it; the
// DirectInput 8 object with the attached game controllers listed and a
// keyboard device; the DirectSound object with its exclusive level, caps,
// primary format and notification thread. The libraries are loaded at run
// time, as the engine loads them. The dialog ends on IDOK or IDCANCEL, then
// everything is released. Started by bench_launcher; not a test.
#include <windows.h>
// clang-format off
#include <mmsystem.h>
// clang-format on

#include <d3d8.h>
#include <dinput.h>
#include <dsound.h>

#include <initializer_list>

namespace {

typedef IDirect3D8*(WINAPI* Direct3DCreate8Fn)(UINT version);
typedef HRESULT(WINAPI* DirectSoundCreate8Fn)(LPCGUID device, IDirectSound8** sound,
                                              IUnknown* outer);
typedef HRESULT(WINAPI* DirectInput8CreateFn)(HINSTANCE instance, DWORD version, REFIID iid,
                                              void** out, IUnknown* outer);

template <typename T>
void Release(T*& object) {
  if (object) object->Release();
  object = NULL;
}

template <typename F>
F Entry(HMODULE library, const char* name) {
  return library ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(library, name)))
                 : NULL;
}

struct Floor {
  HWND window;
  HMODULE d3d8_library, dsound_library, dinput8_library;
  IDirect3D8* d3d;
  IDirect3DDevice8* device;
  IDirectSound8* sound;
  HANDLE notify_event, thread;
  DWORD thread_id;
  IDirectInput8A* input;
  IDirectInputDevice8A* keyboard;
  int controllers;
};
Floor s_floor;

void MakeWindow(HINSTANCE instance) {
  WNDCLASSA window_class = {};
  window_class.lpfnWndProc = DefWindowProcA;
  window_class.hInstance = instance;
  window_class.lpszClassName = "FloorHost";
  RegisterClassA(&window_class);
  s_floor.window =
      CreateWindowExA(0, "FloorHost", "Floor", WS_POPUP, 0, 0, 1, 1, NULL, NULL, instance, NULL);
}

// The Direct3D 8 object and a windowed 1024x512 device with a depth buffer.
void StartGraphics() {
  s_floor.d3d8_library = LoadLibraryA("d3d8.dll");
  const Direct3DCreate8Fn create =
      Entry<Direct3DCreate8Fn>(s_floor.d3d8_library, "Direct3DCreate8");
  if (create) s_floor.d3d = create(D3D_SDK_VERSION);
  if (!s_floor.d3d) return;
  D3DDISPLAYMODE mode;
  D3DCAPS8 caps;
  if (FAILED(s_floor.d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode)) ||
      FAILED(s_floor.d3d->GetDeviceCaps(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, &caps)))
    return;
  D3DPRESENT_PARAMETERS present = {};
  present.BackBufferWidth = 1024;
  present.BackBufferHeight = 512;
  present.BackBufferFormat = mode.Format;
  present.BackBufferCount = 1;
  present.SwapEffect = D3DSWAPEFFECT_DISCARD;
  present.hDeviceWindow = s_floor.window;
  present.Windowed = TRUE;
  present.EnableAutoDepthStencil = TRUE;
  present.AutoDepthStencilFormat = D3DFMT_D24S8;
  const DWORD behaviour = caps.VertexShaderVersion != 0
                              ? (D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED)
                              : (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED);
  s_floor.d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, s_floor.window, behaviour, &present,
                            &s_floor.device);
}

DWORD WINAPI NotificationThread(LPVOID) {
  for (;;) {
    const DWORD result =
        MsgWaitForMultipleObjects(1, &s_floor.notify_event, FALSE, INFINITE, QS_ALLINPUT);
    if (result != WAIT_OBJECT_0 + 1) return 0;
    MSG message;
    while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE))
      if (message.message == WM_QUIT) return 0;
  }
}

// The DirectSound object, its exclusive level and caps, a 22050 Hz 16-bit
// stereo primary buffer and the notification thread.
void StartSound() {
  s_floor.dsound_library = LoadLibraryA("Dsound.dll");
  const DirectSoundCreate8Fn create =
      Entry<DirectSoundCreate8Fn>(s_floor.dsound_library, "DirectSoundCreate8");
  if (!create || FAILED(create(NULL, &s_floor.sound, NULL)) || !s_floor.sound) return;
  s_floor.sound->SetCooperativeLevel(s_floor.window, DSSCL_EXCLUSIVE);
  DSCAPS caps = {};
  caps.dwSize = sizeof caps;
  s_floor.sound->GetCaps(&caps);
  s_floor.notify_event = CreateEventA(NULL, FALSE, FALSE, NULL);
  DSBUFFERDESC desc = {};
  desc.dwSize = sizeof desc;
  desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
  IDirectSoundBuffer* primary = NULL;
  if (SUCCEEDED(s_floor.sound->CreateSoundBuffer(&desc, &primary, NULL))) {
    WAVEFORMATEX format = {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = 22050;
    format.wBitsPerSample = 16;
    format.nBlockAlign = 4;
    format.nAvgBytesPerSec = 4 * 22050;
    primary->SetFormat(&format);
    Release(primary);
  }
  s_floor.thread = CreateThread(NULL, 0, NotificationThread, NULL, 0, &s_floor.thread_id);
}

BOOL CALLBACK CountController(LPCDIDEVICEINSTANCEA, LPVOID) {
  s_floor.controllers++;
  return DIENUM_CONTINUE;
}

// The DirectInput 8 object, the attached game controllers listed and a
// keyboard device with its data format and cooperative level.
void StartInput(HINSTANCE instance) {
  s_floor.dinput8_library = LoadLibraryA("DINPUT8.DLL");
  const DirectInput8CreateFn create =
      Entry<DirectInput8CreateFn>(s_floor.dinput8_library, "DirectInput8Create");
  if (!create || FAILED(create(instance, DIRECTINPUT_VERSION, IID_IDirectInput8A,
                               reinterpret_cast<void**>(&s_floor.input), NULL)))
    return;
  s_floor.input->EnumDevices(DI8DEVCLASS_GAMECTRL, CountController, NULL, DIEDFL_ATTACHEDONLY);
  if (SUCCEEDED(s_floor.input->CreateDevice(GUID_SysKeyboard, &s_floor.keyboard, NULL))) {
    s_floor.keyboard->SetDataFormat(&c_dfDIKeyboard);
    s_floor.keyboard->SetCooperativeLevel(s_floor.window, DISCL_FOREGROUND | DISCL_NONEXCLUSIVE);
  }
}

void Stop() {
  Release(s_floor.keyboard);
  Release(s_floor.input);
  if (s_floor.thread) {
    PostThreadMessageA(s_floor.thread_id, WM_QUIT, 0, 0);
    SetEvent(s_floor.notify_event);
    WaitForSingleObject(s_floor.thread, INFINITE);
    CloseHandle(s_floor.thread);
  }
  if (s_floor.notify_event) CloseHandle(s_floor.notify_event);
  Release(s_floor.sound);
  Release(s_floor.device);
  Release(s_floor.d3d);
  for (HMODULE library : {s_floor.dinput8_library, s_floor.dsound_library, s_floor.d3d8_library})
    if (library) FreeLibrary(library);
  if (s_floor.window) DestroyWindow(s_floor.window);
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  if (message == WM_INITDIALOG) return TRUE;
  if (message == WM_COMMAND && (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL)) {
    EndDialog(dialog, LOWORD(wparam));
    return TRUE;
  }
  return FALSE;
}

// A captioned dialog of the launcher's size, from a template in memory.
INT_PTR RunDialog(HINSTANCE instance) {
  struct {
    DLGTEMPLATE header;
    WORD menu, window_class;
    WCHAR title[8];
  } dialog = {};
  dialog.header.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE | DS_CENTER;
  dialog.header.cx = 320;
  dialog.header.cy = 220;
  lstrcpyW(dialog.title, L"Floor");
  return DialogBoxIndirectParamA(instance, &dialog.header, NULL, DialogProc, 0);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  MakeWindow(instance);
  StartGraphics();
  StartInput(instance);
  StartSound();
  RunDialog(instance);
  Stop();
  return 0;
}
