// A Direct3D 8 device of our own that records the calls made on it, for
// tests where the rule is which device calls are made. Every call is noted
// with its name and up to four numeric arguments; the answers of Present,
// TestCooperativeLevel, Reset, GetBackBuffer, CreateVertexBuffer and the
// buffer locks can be scripted. Its vertex buffers hold real memory, so
// what the engine writes can be read back.
#ifndef KQ_RECORDINGDEVICE_H
#define KQ_RECORDINGDEVICE_H

#include <windows.h>
#include <d3d8.h>
#include <string.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace kqtest {

// One noted call. What a to d mean depends on the method that noted it, and arguments it did not
// give are 0.
struct DeviceCall {
  std::string name;
  DWORD a, b, c, d;
};

// The call log, shared by the device and the objects it hands out.
class CallLog {
public:
  // Takes the arguments as 32-bit words, so pointers go through PointerWord and floats must be
  // copied bit by bit first.
  void Note(const char* name, DWORD a = 0, DWORD b = 0, DWORD c = 0, DWORD d = 0) {
    calls.push_back(DeviceCall{name, a, b, c, d});
  }
  // Calls of that name (and, when given, those first arguments).
  int Count(const char* name) const {
    int n = 0;
    for (const DeviceCall& call : calls) n += call.name == name;
    return n;
  }
  // Matches the name and the first argument and ignores the rest.
  int Count(const char* name, DWORD a) const {
    int n = 0;
    for (const DeviceCall& call : calls) n += call.name == name && call.a == a;
    return n;
  }
  // For example, Count("SetTextureStageState", 0, D3DTSS_COLOROP) counts the writes of that state
  // on stage 0 whatever value was written, because the value is the third argument.
  int Count(const char* name, DWORD a, DWORD b) const {
    int n = 0;
    for (const DeviceCall& call : calls) n += call.name == name && call.a == a && call.b == b;
    return n;
  }
  // The calls of that name in order.
  std::vector<DeviceCall> Of(const char* name) const {
    // The answer holds copies, so it stays usable after the log has been cleared or has grown.
    std::vector<DeviceCall> out;
    for (const DeviceCall& call : calls)
      if (call.name == name) out.push_back(call);
    return out;
  }
  // The names of all calls in order, joined by blanks.
  std::string Names() const {
    std::string out;
    // A lock followed by an unlock gives "VB::Lock VB::Unlock", and an empty log gives an empty
    // string, which lets a test check in one line that nothing was called.
    for (const DeviceCall& call : calls) out += (out.empty() ? "" : " ") + call.name;
    return out;
  }
  std::vector<DeviceCall> calls;
};

// Keeps the low 32 bits of an address. That is enough to note a pointer, and null stays 0, but in
// a 64-bit build two addresses may share a word; use RecordingDevice::Buffer to identify a buffer.
inline DWORD PointerWord(const void* pointer) { return (DWORD)(uintptr_t)pointer; }

// A vertex buffer with memory behind it. Lock notes offset, size and flags;
// lock_result makes the lock fail.
class RecordingVertexBuffer : public IDirect3DVertexBuffer8 {
public:
  // A length of zero still gets one byte, so that a lock at offset 0 has an element to point to.
  // The bytes start as zero.
  RecordingVertexBuffer(CallLog* log, UINT length) : log_(log), data(length ? length : 1) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Counts down but frees nothing: the device owns the object, so its data can still be read after
  // the engine has let go. The count stops at 0 because it is unsigned and would wrap round.
  ULONG STDMETHODCALLTYPE Release() override {
    log_->Note("VB::Release", PointerWord(this));
    return refs > 0 ? --refs : 0;
  }
  HRESULT STDMETHODCALLTYPE Lock(UINT offset, UINT size, BYTE** out, DWORD flags) override {
    log_->Note("VB::Lock", offset, size, flags, PointerWord(this));
    // A scripted failure goes before the range check. In a 24-byte buffer, offset 12 with size 12
    // passes, while size 16 reaches 28 and is refused. Size 0, which in Direct3D means the whole
    // buffer, adds nothing to the sum.
    if (FAILED(lock_result) || offset + size > data.size()) {
      *out = NULL;
      return FAILED(lock_result) ? lock_result : D3DERR_INVALIDCALL;
    }
    *out = &data[offset];
    // Reached by successful locks alone, so a refused lock needs no unlock to bring the count back
    // to zero.
    ++locks;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE Unlock() override {
    log_->Note("VB::Unlock", PointerWord(this));
    // Counted down even when unlock_result reports a failure. A value below zero means more
    // unlocks than successful locks.
    --locks;
    return unlock_result;
  }
  D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return D3DRTYPE_VERTEXBUFFER; }
  HRESULT STDMETHODCALLTYPE GetDevice(struct IDirect3DDevice8**) override {
    // This and the following calls note a bare name without the VB prefix. Surfaces and textures
    // use the same names in the same log, so a count of GetDevice does not tell which kind of
    // object was asked.
    Note("GetDevice");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, const void*, DWORD, DWORD) override {
    Note("SetPrivateData");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, void*, DWORD*) override {
    Note("GetPrivateData");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE FreePrivateData(REFGUID) override {
    Note("FreePrivateData");
    return D3D_OK;
  }
  DWORD STDMETHODCALLTYPE SetPriority(DWORD) override {
    Note("SetPriority");
    return 0;
  }
  DWORD STDMETHODCALLTYPE GetPriority() override {
    Note("GetPriority");
    return 0;
  }
  void STDMETHODCALLTYPE PreLoad() override { Note("PreLoad"); }
  HRESULT STDMETHODCALLTYPE GetDesc(D3DVERTEXBUFFER_DESC*) override {
    Note("GetDesc");
    return D3D_OK;
  }

  // A new buffer starts with the one reference that its creator receives, as COM objects do.
  ULONG refs = 1;
  int locks = 0;  // locks not yet unlocked
  // Stays in force for each lock until a test changes it; it is not used up like the scripted
  // lists of the device.
  HRESULT lock_result = D3D_OK;
  HRESULT unlock_result = D3D_OK;

private:
  void Note(const char* name) { log_->Note(name); }
  // Not owned: this is the device's log, which has to outlive the buffer.
  CallLog* log_;

public:
  // Public so that a test can read the bytes back. Nothing resizes it after construction, so a
  // pointer given out by Lock stays valid as long as the buffer lives.
  std::vector<BYTE> data;
};

// A surface that only answers its lock.
class RecordingSurface : public IDirect3DSurface8 {
public:
  explicit RecordingSurface(CallLog* log) : log_(log) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // The device keeps its back buffer as a plain member, so reaching zero references must not
  // delete it.
  ULONG STDMETHODCALLTYPE Release() override {
    log_->Note("Surface::Release");
    return refs > 0 ? --refs : 0;
  }
  HRESULT STDMETHODCALLTYPE LockRect(D3DLOCKED_RECT* locked, const RECT* rect,
                                     DWORD flags) override {
    // The first argument is 1 when the whole surface is locked and 0 when a rectangle is given;
    // the rectangle itself is not noted.
    log_->Note("Surface::LockRect", rect == NULL, flags);
    if (FAILED(lock_result)) return lock_result;
    // There is one 32-bit pixel behind the surface, so a caller may read or write just the first
    // four bytes, whatever rectangle it asked for.
    locked->Pitch = 4;
    locked->pBits = pixel;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE UnlockRect() override {
    log_->Note("Surface::UnlockRect");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDesc(D3DSURFACE_DESC* desc) override {
    // Answers a description of zeros, so width, height and format say nothing about the surface.
    // The call is not noted.
    ZeroMemory(desc, sizeof *desc);
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDevice(struct IDirect3DDevice8**) override {
    Note("GetDevice");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, const void*, DWORD, DWORD) override {
    Note("SetPrivateData");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, void*, DWORD*) override {
    Note("GetPrivateData");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE FreePrivateData(REFGUID) override {
    Note("FreePrivateData");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetContainer(REFIID, void**) override {
    Note("GetContainer");
    return D3D_OK;
  }

  ULONG refs = 1;
  HRESULT lock_result = D3D_OK;
  // A test can set this to decide what the engine reads from the back buffer.
  DWORD pixel[1] = {0};

private:
  void Note(const char* name) { log_->Note(name); }
  CallLog* log_;
};

// A texture that only answers its level count; its surfaces cannot be had.
class RecordingTexture : public IDirect3DTexture8 {
public:
  explicit RecordingTexture(CallLog* log) : log_(log) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Notes which texture was released. As with the buffers, the object itself stays with the
  // device.
  ULONG STDMETHODCALLTYPE Release() override {
    log_->Note("Texture::Release", PointerWord(this));
    return refs > 0 ? --refs : 0;
  }
  D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return D3DRTYPE_TEXTURE; }
  DWORD STDMETHODCALLTYPE GetLevelCount() override { return 1; }
  // Clears the answer as well as failing, so that a caller does not go on with an old pointer.
  HRESULT STDMETHODCALLTYPE GetSurfaceLevel(UINT, IDirect3DSurface8** out) override {
    *out = NULL;
    return D3DERR_INVALIDCALL;
  }
  // Fails without noting the call or writing the locked rectangle. Together with the missing
  // surfaces this means that no pixels can be stored in the texture; tests see it created, bound
  // and released.
  HRESULT STDMETHODCALLTYPE LockRect(UINT, D3DLOCKED_RECT*, const RECT*, DWORD) override {
    return D3DERR_INVALIDCALL;
  }
  HRESULT STDMETHODCALLTYPE GetDevice(struct IDirect3DDevice8**) override {
    Note("GetDevice");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, const void*, DWORD, DWORD) override {
    Note("SetPrivateData");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, void*, DWORD*) override {
    Note("GetPrivateData");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE FreePrivateData(REFGUID) override {
    Note("FreePrivateData");
    return D3D_OK;
  }
  DWORD STDMETHODCALLTYPE SetPriority(DWORD) override {
    Note("SetPriority");
    return 0;
  }
  DWORD STDMETHODCALLTYPE GetPriority() override {
    Note("GetPriority");
    return 0;
  }
  void STDMETHODCALLTYPE PreLoad() override { Note("PreLoad"); }
  DWORD STDMETHODCALLTYPE SetLOD(DWORD) override {
    Note("SetLOD");
    return 0;
  }
  DWORD STDMETHODCALLTYPE GetLOD() override {
    Note("GetLOD");
    return 0;
  }
  HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT, D3DSURFACE_DESC*) override {
    Note("GetLevelDesc");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE UnlockRect(UINT) override {
    // Noted without a prefix, unlike the surface's own unlock, so the two can be told apart in the
    // log.
    Note("UnlockRect");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE AddDirtyRect(const RECT*) override {
    Note("AddDirtyRect");
    return D3D_OK;
  }

  ULONG refs = 1;

private:
  void Note(const char* name) { log_->Note(name); }
  CallLog* log_;
};

// The device the engine is given in tests. Methods whose arguments matter note them and answer
// from a script or with success; the rest note their name alone. It keeps no device state, so
// tests look at the log or at the engine's own caches. It owns the buffers and textures it hands
// out until it is destroyed itself.
class RecordingDevice : public IDirect3DDevice8 {
public:
  // The back buffer gets the address of the log of this same device, so the device must not be
  // copied or moved.
  RecordingDevice() : back_buffer(&log) { ZeroMemory(&caps, sizeof caps); }
  // Virtual because test devices derive from this class to script further answers.
  virtual ~RecordingDevice() = default;

  // Scripted answers: each call takes the front one; empty gives D3D_OK.
  std::deque<HRESULT> present_results, cooperative_results, reset_results;
  // Applies to each call until it is changed, unlike the lists above, which are used up.
  HRESULT back_buffer_result = D3D_OK;
  // Used once create_buffer_results is empty. With {D3D_OK, E_OUTOFMEMORY} in that list and
  // success here, the first creation succeeds, the second fails and the third succeeds.
  HRESULT create_buffer_result = D3D_OK;
  // Answers of the next vertex-buffer creations, before create_buffer_result.
  std::deque<HRESULT> create_buffer_results;
  // Starts as zeros, and is separate from the engine's kqgDevice_caps, which the fixture fills
  // directly.
  D3DCAPS8 caps;  // what GetDeviceCaps answers
  // Declared before the objects that point to it: members are destroyed in reverse order, so the
  // log goes after them.
  CallLog log;
  RecordingSurface back_buffer;
  // Held by pointer so that a buffer keeps its address when the vector grows; the engine and the
  // tests hold raw pointers to it.
  std::vector<std::unique_ptr<RecordingVertexBuffer>> buffers;
  std::vector<std::unique_ptr<RecordingTexture>> textures;
  ULONG refs = 1;

  int Count(const char* name) const { return log.Count(name); }
  int Count(const char* name, DWORD a) const { return log.Count(name, a); }
  int Count(const char* name, DWORD a, DWORD b) const { return log.Count(name, a, b); }
  // Empties the log and nothing else: scripted answers, buffers and reference counts stay as they
  // are.
  void ClearLog() { log.calls.clear(); }
  // Turns the pointer the engine holds into the recording type, through which a test reads the
  // data or scripts a lock. It compares addresses and does not touch the pointer, so null or a
  // foreign one simply answers NULL. Released buffers are still found.
  RecordingVertexBuffer* Buffer(const void* pointer) const {
    for (const auto& buffer : buffers)
      if (buffer.get() == pointer) return buffer.get();
    return NULL;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Does not destroy the device, which belongs to the test that declared it.
  ULONG STDMETHODCALLTYPE Release() override { return refs > 0 ? --refs : 0; }
  HRESULT STDMETHODCALLTYPE TestCooperativeLevel() override {
    log.Note("TestCooperativeLevel");
    // With {D3DERR_DEVICELOST, D3DERR_DEVICENOTRESET} in the list, the first call reports a lost
    // device, the second one that can be reset, and later calls success.
    return Next(&cooperative_results);
  }
  HRESULT STDMETHODCALLTYPE GetDeviceCaps(D3DCAPS8* out) override {
    log.Note("GetDeviceCaps");
    *out = caps;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE Reset(D3DPRESENT_PARAMETERS*) override {
    // The parameters are not noted, and a successful reset leaves buffers, textures and the log
    // untouched.
    log.Note("Reset");
    return Next(&reset_results);
  }
  HRESULT STDMETHODCALLTYPE Present(const RECT* source, const RECT* destination, HWND window,
                                    const RGNDATA* dirty) override {
    // Null arguments are noted as 0, so four zeros stand for a plain present of the whole window.
    log.Note("Present", PointerWord(source), PointerWord(destination), PointerWord(window),
             PointerWord(dirty));
    return Next(&present_results);
  }
  HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type,
                                          IDirect3DSurface8** out) override {
    log.Note("GetBackBuffer", index, type);
    if (FAILED(back_buffer_result)) {
      *out = NULL;
      return back_buffer_result;
    }
    // The caller gets its own reference and has to release it, as in Direct3D. The same surface is
    // given for any index, so its count shows how many references are still out. A refused call
    // adds none.
    back_buffer.AddRef();
    *out = &back_buffer;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                               IDirect3DVertexBuffer8** out) override {
    // Noted before the answer is chosen, so refused creations are counted too. The order is
    // length, usage, FVF and pool.
    log.Note("CreateVertexBuffer", length, usage, fvf, pool);
    // The list goes first, entry by entry, and the lasting answer takes over when it is empty.
    const HRESULT result =
        create_buffer_results.empty() ? create_buffer_result : Next(&create_buffer_results);
    if (FAILED(result)) {
      *out = NULL;
      return result;
    }
    // The caller gets a raw pointer with one reference while the device keeps the ownership. A
    // refused creation never comes here and adds no buffer.
    buffers.emplace_back(new RecordingVertexBuffer(&log, length));
    *out = buffers.back().get();
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateTexture(UINT width, UINT height, UINT levels, DWORD usage,
                                          D3DFORMAT, D3DPOOL, IDirect3DTexture8** out) override {
    // A call has room for four arguments, so format and pool are left out.
    log.Note("CreateTexture", width, height, levels, usage);
    textures.emplace_back(new RecordingTexture(&log));
    *out = textures.back().get();
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE CopyRects(IDirect3DSurface8* source, const RECT* rects, UINT count,
                                      IDirect3DSurface8* destination,
                                      const POINT* points) override {
    // Packs the lower right corner of the first rectangle into one word: 640 by 480 becomes
    // 0x028001E0. The first target point is packed the same way; a null point list gives 0, just
    // as the point (0, 0) does. The last argument is 1 when a real source is copied to the back
    // buffer.
    log.Note("CopyRects", count, rects ? (DWORD)(rects[0].right << 16 | rects[0].bottom) : 0,
             points ? (DWORD)(points[0].x << 16 | points[0].y) : 0,
             destination == &back_buffer && source != NULL);
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetViewport(const D3DVIEWPORT8* viewport) override {
    // Position and size take one word each, with x or width in the upper half. The last two
    // arguments are 1 when the depth range runs from exactly 0 to exactly 1.
    log.Note("SetViewport", viewport->X << 16 | viewport->Y,
             viewport->Width << 16 | viewport->Height, viewport->MinZ == 0.0f,
             viewport->MaxZ == 1.0f);
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE BeginScene() override {
    log.Note("BeginScene");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE EndScene() override {
    log.Note("EndScene");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE Clear(DWORD, const D3DRECT*, DWORD flags, D3DCOLOR colour, float,
                                  DWORD) override {
    // Rectangles, depth and stencil values are not noted.
    log.Note("Clear", flags, colour);
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override {
    // The value is noted but not kept. A state the engine's cache holds back shows up as a missing
    // entry here.
    log.Note("SetRenderState", state, value);
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetTexture(DWORD stage, IDirect3DBaseTexture8* texture) override {
    // Taking a texture off a stage is noted as 0.
    log.Note("SetTexture", stage, PointerWord(texture));
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type,
                                                 DWORD value) override {
    log.Note("SetTextureStageState", stage, type, value);
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetPaletteEntries(UINT index, const PALETTEENTRY* entries) override {
    log.Note("SetPaletteEntries", index, PointerWord(entries));
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCurrentTexturePalette(UINT index) override {
    log.Note("SetCurrentTexturePalette", index);
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE DrawPrimitive(D3DPRIMITIVETYPE type, UINT first, UINT count) override {
    log.Note("DrawPrimitive", type, first, count);
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetVertexShader(DWORD handle) override {
    log.Note("SetVertexShader", handle);
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetVertexShaderConstant(DWORD reg, const void* data,
                                                    DWORD count) override {
    // Register and count come first, so tests can count by them. The first two floats follow as
    // raw bits, since a conversion would lose fractions: 0.5 is noted as 0x3F000000. The data must
    // hold at least those two floats; one register already has four.
    const float* f = static_cast<const float*>(data);
    DWORD x, y;
    memcpy(&x, &f[0], 4);
    memcpy(&y, &f[1], 4);
    log.Note("SetVertexShaderConstant", reg, count, x, y);
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetStreamSource(UINT stream, IDirect3DVertexBuffer8* buffer,
                                            UINT stride) override {
    // A stream that is cleared has 0 as its buffer word.
    log.Note("SetStreamSource", stream, PointerWord(buffer), stride);
    return D3D_OK;
  }
  // From here on the public methods note just their name. They write nothing through their output
  // pointers even where they answer D3D_OK, so a test that needs a result has to override the
  // method.
  UINT STDMETHODCALLTYPE GetAvailableTextureMem() override {
    Note("GetAvailableTextureMem");
    return 0;
  }
  HRESULT STDMETHODCALLTYPE ResourceManagerDiscardBytes(DWORD) override {
    Note("ResourceManagerDiscardBytes");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDirect3D(IDirect3D8**) override {
    Note("GetDirect3D");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDisplayMode(D3DDISPLAYMODE*) override {
    Note("GetDisplayMode");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS*) override {
    Note("GetCreationParameters");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCursorProperties(UINT, UINT, IDirect3DSurface8*) override {
    Note("SetCursorProperties");
    return D3D_OK;
  }
  void STDMETHODCALLTYPE SetCursorPosition(UINT, UINT, DWORD) override {
    Note("SetCursorPosition");
  }
  WINBOOL STDMETHODCALLTYPE ShowCursor(WINBOOL) override {
    Note("ShowCursor");
    // Says that the cursor was hidden before, whatever earlier calls asked for.
    return 0;
  }
  HRESULT STDMETHODCALLTYPE CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS*,
                                                      IDirect3DSwapChain8**) override {
    Note("CreateAdditionalSwapChain");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRasterStatus(D3DRASTER_STATUS*) override {
    Note("GetRasterStatus");
    return D3D_OK;
  }
  void STDMETHODCALLTYPE SetGammaRamp(DWORD, const D3DGAMMARAMP*) override { Note("SetGammaRamp"); }
  void STDMETHODCALLTYPE GetGammaRamp(D3DGAMMARAMP*) override { Note("GetGammaRamp"); }
  HRESULT STDMETHODCALLTYPE CreateVolumeTexture(UINT, UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL,
                                                IDirect3DVolumeTexture8**) override {
    Note("CreateVolumeTexture");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateCubeTexture(UINT, UINT, DWORD, D3DFORMAT, D3DPOOL,
                                              IDirect3DCubeTexture8**) override {
    Note("CreateCubeTexture");
    return D3D_OK;
  }
  // Answers success but hands out no buffer, so the caller's pointer keeps the value it had.
  HRESULT STDMETHODCALLTYPE CreateIndexBuffer(UINT, DWORD, D3DFORMAT, D3DPOOL,
                                              IDirect3DIndexBuffer8**) override {
    Note("CreateIndexBuffer");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateRenderTarget(UINT, UINT, D3DFORMAT, D3DMULTISAMPLE_TYPE, WINBOOL,
                                               IDirect3DSurface8**) override {
    Note("CreateRenderTarget");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateDepthStencilSurface(UINT, UINT, D3DFORMAT, D3DMULTISAMPLE_TYPE,
                                                      IDirect3DSurface8**) override {
    Note("CreateDepthStencilSurface");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateImageSurface(UINT, UINT, D3DFORMAT,
                                               IDirect3DSurface8**) override {
    Note("CreateImageSurface");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE UpdateTexture(IDirect3DBaseTexture8*, IDirect3DBaseTexture8*) override {
    Note("UpdateTexture");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetFrontBuffer(IDirect3DSurface8*) override {
    Note("GetFrontBuffer");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetRenderTarget(IDirect3DSurface8*, IDirect3DSurface8*) override {
    Note("SetRenderTarget");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRenderTarget(IDirect3DSurface8**) override {
    Note("GetRenderTarget");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDepthStencilSurface(IDirect3DSurface8**) override {
    Note("GetDepthStencilSurface");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetTransform(D3DTRANSFORMSTATETYPE, const D3DMATRIX*) override {
    Note("SetTransform");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTransform(D3DTRANSFORMSTATETYPE, D3DMATRIX*) override {
    Note("GetTransform");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE MultiplyTransform(D3DTRANSFORMSTATETYPE, const D3DMATRIX*) override {
    Note("MultiplyTransform");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetViewport(D3DVIEWPORT8*) override {
    Note("GetViewport");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetMaterial(const D3DMATERIAL8*) override {
    Note("SetMaterial");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMaterial(D3DMATERIAL8*) override {
    Note("GetMaterial");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetLight(DWORD, const D3DLIGHT8*) override {
    Note("SetLight");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetLight(DWORD, D3DLIGHT8*) override {
    Note("GetLight");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE LightEnable(DWORD, WINBOOL) override {
    Note("LightEnable");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetLightEnable(DWORD, WINBOOL*) override {
    Note("GetLightEnable");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetClipPlane(DWORD, const float*) override {
    Note("SetClipPlane");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetClipPlane(DWORD, float*) override {
    Note("GetClipPlane");
    return D3D_OK;
  }
  // Cannot tell what SetRenderState was given, as the device keeps no state; tests read
  // kqgRender_state_cache instead.
  HRESULT STDMETHODCALLTYPE GetRenderState(D3DRENDERSTATETYPE, DWORD*) override {
    Note("GetRenderState");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE BeginStateBlock() override {
    Note("BeginStateBlock");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE EndStateBlock(DWORD*) override {
    Note("EndStateBlock");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE ApplyStateBlock(DWORD) override {
    Note("ApplyStateBlock");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE CaptureStateBlock(DWORD) override {
    Note("CaptureStateBlock");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE DeleteStateBlock(DWORD) override {
    Note("DeleteStateBlock");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateStateBlock(D3DSTATEBLOCKTYPE, DWORD*) override {
    Note("CreateStateBlock");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetClipStatus(const D3DCLIPSTATUS8*) override {
    Note("SetClipStatus");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetClipStatus(D3DCLIPSTATUS8*) override {
    Note("GetClipStatus");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTexture(DWORD, IDirect3DBaseTexture8**) override {
    Note("GetTexture");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTextureStageState(DWORD, D3DTEXTURESTAGESTATETYPE, DWORD*) override {
    Note("GetTextureStageState");
    return D3D_OK;
  }
  // Accepts any set-up but leaves the number of passes unwritten. ScriptedValidation overrides it
  // where the tests need refusals or a pass count.
  HRESULT STDMETHODCALLTYPE ValidateDevice(DWORD*) override {
    Note("ValidateDevice");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetInfo(DWORD, void*, DWORD) override {
    Note("GetInfo");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPaletteEntries(UINT, PALETTEENTRY*) override {
    Note("GetPaletteEntries");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCurrentTexturePalette(UINT*) override {
    Note("GetCurrentTexturePalette");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE DrawIndexedPrimitive(D3DPRIMITIVETYPE, UINT, UINT, UINT,
                                                 UINT) override {
    // Unlike DrawPrimitive, this notes no type or counts, so a test can tell how often it was
    // called but not how much was drawn.
    Note("DrawIndexedPrimitive");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE DrawPrimitiveUP(D3DPRIMITIVETYPE, UINT, const void*, UINT) override {
    Note("DrawPrimitiveUP");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE, UINT, UINT, UINT, const void*,
                                                   D3DFORMAT, const void*, UINT) override {
    Note("DrawIndexedPrimitiveUP");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE ProcessVertices(UINT, UINT, UINT, IDirect3DVertexBuffer8*,
                                            DWORD) override {
    Note("ProcessVertices");
    return D3D_OK;
  }
  // The handle is not written, so after this success the caller still has the value it started
  // with.
  HRESULT STDMETHODCALLTYPE CreateVertexShader(const DWORD*, const DWORD*, DWORD*, DWORD) override {
    Note("CreateVertexShader");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetVertexShader(DWORD*) override {
    Note("GetVertexShader");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE DeleteVertexShader(DWORD) override {
    // The handle is not noted: deletions can be counted but not matched to a shader.
    Note("DeleteVertexShader");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetVertexShaderConstant(DWORD, void*, DWORD) override {
    Note("GetVertexShaderConstant");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetVertexShaderDeclaration(DWORD, void*, DWORD*) override {
    Note("GetVertexShaderDeclaration");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetVertexShaderFunction(DWORD, void*, DWORD*) override {
    Note("GetVertexShaderFunction");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStreamSource(UINT, IDirect3DVertexBuffer8**, UINT*) override {
    Note("GetStreamSource");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetIndices(IDirect3DIndexBuffer8*, UINT) override {
    Note("SetIndices");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIndices(IDirect3DIndexBuffer8**, UINT*) override {
    Note("GetIndices");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE CreatePixelShader(const DWORD*, DWORD*) override {
    Note("CreatePixelShader");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetPixelShader(DWORD) override {
    Note("SetPixelShader");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPixelShader(DWORD*) override {
    Note("GetPixelShader");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE DeletePixelShader(DWORD) override {
    Note("DeletePixelShader");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetPixelShaderConstant(DWORD, const void*, DWORD) override {
    Note("SetPixelShaderConstant");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPixelShaderConstant(DWORD, void*, DWORD) override {
    Note("GetPixelShaderConstant");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPixelShaderFunction(DWORD, void*, DWORD*) override {
    Note("GetPixelShaderFunction");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE DrawRectPatch(UINT, const float*, const D3DRECTPATCH_INFO*) override {
    Note("DrawRectPatch");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE DrawTriPatch(UINT, const float*, const D3DTRIPATCH_INFO*) override {
    Note("DrawTriPatch");
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE DeletePatch(UINT) override {
    Note("DeletePatch");
    return D3D_OK;
  }

private:
  // The arguments default to 0, so Count with a first argument of 0 also matches calls noted this
  // way.
  void Note(const char* name) { log.Note(name); }
  // Takes one answer off the front of the list, hence the pointer. An empty list means success, so
  // a test scripts just the failures it wants: with one D3DERR_DEVICELOST, the first call fails
  // and the next succeeds.
  static HRESULT Next(std::deque<HRESULT>* results) {
    if (results->empty()) return D3D_OK;
    const HRESULT result = results->front();
    results->pop_front();
    return result;
  }
};

}  // namespace kqtest

#endif
