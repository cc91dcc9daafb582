// The Windows platform under Wine: the registry of the test prefix and a
// Direct3D 8 device on a hidden window under the virtual X server.
#include <gtest/gtest.h>

#include <windows.h>
#include <d3d8.h>
#include <mmsystem.h>
#include <dsound.h>

#include "kq_TestSupport.h"

namespace {

const char kKey[] = "Software\\KqHarnessTest";

// The key is closed after writing and opened again by its path, so the value is read through a new
// handle.
TEST(Harness, RegistryValueUnderLocalMachineReadsBack) {
  HKEY key = NULL;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, NULL, 0, KEY_ALL_ACCESS,
                                           NULL, &key, NULL));
  const DWORD written = 0x12345678;
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "Probe", 0, REG_DWORD,
                                          reinterpret_cast<const BYTE*>(&written), sizeof written));
  RegCloseKey(key);

  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key));
  // Size goes in as the room in the buffer and comes back as the number of bytes stored.
  DWORD read = 0, type = 0, size = sizeof read;
  ASSERT_EQ(ERROR_SUCCESS,
            RegQueryValueExA(key, "Probe", NULL, &type, reinterpret_cast<BYTE*>(&read), &size));
  EXPECT_EQ(static_cast<DWORD>(REG_DWORD), type);
  EXPECT_EQ(written, read);
  RegDeleteValueA(key, "Probe");
  RegCloseKey(key);
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, kKey);
}

TEST(Harness, Direct3D8DeviceOnAHiddenWindow) {
  HiddenWindowDevice d3d;
  ASSERT_EQ("", d3d.Open("probe"));
  EXPECT_EQ(D3D_OK, d3d.device->Clear(0, NULL, D3DCLEAR_TARGET, 0xFF202020, 1.0f, 0));
  // Release answers the references left, so 0 shows that nothing else holds the device. The device
  // goes first because it keeps a reference to the Direct3D object, whose own count could not
  // reach 0 before.
  EXPECT_EQ(0u, d3d.device->Release());
  EXPECT_EQ(0u, d3d.d3d->Release());
  // Both objects are gone by now, so the pointers are cleared before Close runs.
  d3d.device = NULL;
  d3d.d3d = NULL;
  d3d.Close();
}

// The function is looked up at run time, so its type is spelled out here. WINAPI must match the
// library's calling convention, or a 32-bit call would upset the stack.
typedef HRESULT(WINAPI* DirectSoundCreateFn)(LPCGUID, IDirectSound**, IUnknown*);

// Sound goes to ALSA's null device: DirectSound must still open and play.
TEST(Harness, DirectSoundBufferOnTheNullDevice) {
  HWND window = CreateWindowExA(0, "STATIC", "probe", WS_POPUP, 0, 0, 1, 1, NULL, NULL,
                                GetModuleHandleA(NULL), NULL);
  ASSERT_TRUE(window != NULL);
  HMODULE library = LoadLibraryA("dsound.dll");
  ASSERT_TRUE(library != NULL);
  DirectSoundCreateFn create = reinterpret_cast<DirectSoundCreateFn>(
      reinterpret_cast<void*>(GetProcAddress(library, "DirectSoundCreate")));
  ASSERT_TRUE(create != NULL);
  IDirectSound* sound = NULL;
  ASSERT_EQ(DS_OK, create(NULL, &sound, NULL));
  ASSERT_EQ(DS_OK, sound->SetCooperativeLevel(window, DSSCL_PRIORITY));

  WAVEFORMATEX format;
  ZeroMemory(&format, sizeof format);
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 1;
  format.nSamplesPerSec = 22050;
  format.wBitsPerSample = 16;
  // One channel of 16 bits makes 2 bytes per sample, and 22050 samples a second make 44100 bytes.
  // The 4410 bytes below therefore hold a tenth of a second.
  format.nBlockAlign = 2;
  format.nAvgBytesPerSec = 44100;
  DSBUFFERDESC desc;
  ZeroMemory(&desc, sizeof desc);
  desc.dwSize = sizeof desc;
  desc.dwBufferBytes = 4410;
  desc.lpwfxFormat = &format;
  IDirectSoundBuffer* buffer = NULL;
  ASSERT_EQ(DS_OK, sound->CreateSoundBuffer(&desc, &buffer, NULL));
  EXPECT_EQ(DS_OK, buffer->Play(0, 0, DSBPLAY_LOOPING));
  EXPECT_EQ(DS_OK, buffer->Stop());
  buffer->Release();
  EXPECT_EQ(0u, sound->Release());
  // Unloaded only after the last release, since the code behind the interfaces lives in this
  // library.
  FreeLibrary(library);
  DestroyWindow(window);
}

}  // namespace
