// Vertex shaders on a real Direct3D 8 device (Wine, virtual X server): the
// assembly layer's buffers, every generated program of a representative set
// accepted by CreateVertexShader, a generated shader drawing a known
// triangle, and the cache's selection, reset and release.
#include <gtest/gtest.h>

#include <windows.h>
#include <d3d8.h>
#include <string.h>

#include <string>
#include <vector>

#include "kqD3DX8.h"
#include "kqDX8_Display.h"
#include "kqDX8_VertexShader.h"
#include "kq_Debug.h"
#include "kq_Memory.h"

namespace {

// ---- The assembly layer ----------------------------------------------------

TEST(D3DXAssembleShader, CodeBufferHoldsTheTokens) {
  const char text[] = "vs.1.1\nmov oPos, v0\n";
  // The out pointers start at 1, neither NULL nor a real buffer, so the NULL checks below pass
  // only if the call itself wrote them.
  LPD3DXBUFFER code = NULL, errors = (LPD3DXBUFFER)1, constants = (LPD3DXBUFFER)1;
  ASSERT_EQ(S_OK, D3DXAssembleShader(text, (UINT)strlen(text), 0, &constants, &code, &errors));
  EXPECT_EQ(NULL, errors);
  EXPECT_EQ(NULL, constants);
  ASSERT_TRUE(code != NULL);
  // Five tokens of four bytes each: version, opcode, destination, source and end, 20 bytes in all.
  ASSERT_EQ(5u * 4u, code->GetBufferSize());
  const DWORD* tokens = (const DWORD*)code->GetBufferPointer();
  EXPECT_EQ(0xFFFE0101u, tokens[0]);
  EXPECT_EQ(1u, tokens[1]);
  // Destination oPos: bit 31 marks a parameter token, bits 28 to 30 give register type 4, and the
  // F at bits 16 to 19 is the full write mask. The source below has type 1 for v registers and
  // swizzle E4, which reads x, y, z, w in order.
  EXPECT_EQ(0xC00F0000u, tokens[2]);
  EXPECT_EQ(0x90E40000u, tokens[3]);
  EXPECT_EQ(0x0000FFFFu, tokens[4]);

  // A successful QueryInterface adds a reference, so the count goes 1, 2 and back to 1 at the
  // first Release. AddRef and two more Releases then give 2, 1 and 0, and the buffer must not be
  // touched after the 0.
  IUnknown* unknown = NULL;
  ASSERT_EQ(S_OK, code->QueryInterface(IID_IUnknown, (void**)&unknown));
  EXPECT_EQ((IUnknown*)code, unknown);
  EXPECT_EQ(1u, unknown->Release());
  EXPECT_EQ(2u, code->AddRef());
  EXPECT_EQ(1u, code->Release());
  EXPECT_EQ(0u, code->Release());
}

TEST(D3DXAssembleShader, FailureGivesTheMessagesAndNoCode) {
  // The third line reads both c1 and c2, while a vs.1.1 instruction may read one constant
  // register. The second line is valid, which shows that the message carries the right line
  // number.
  const char text[] = "vs.1.1\nmov r0, c1\nadd r0, c1, c2\n";
  LPD3DXBUFFER code = (LPD3DXBUFFER)1, errors = NULL;
  EXPECT_EQ(E_FAIL, D3DXAssembleShader(text, (UINT)strlen(text), 0, NULL, &code, &errors));
  EXPECT_EQ(NULL, code);
  ASSERT_TRUE(errors != NULL);
  const std::string message = "line 3: more than one constant register read\n";
  EXPECT_EQ(message, (const char*)errors->GetBufferPointer());
  // The buffer size counts the terminating zero, so the contents can be used directly as a C
  // string.
  EXPECT_EQ(message.size() + 1, errors->GetBufferSize());
  EXPECT_EQ(0u, errors->Release());

  // Without an error buffer the failure is still reported.
  code = (LPD3DXBUFFER)1;
  EXPECT_EQ(E_FAIL, D3DXAssembleShader(text, (UINT)strlen(text), 0, NULL, &code, NULL));
  EXPECT_EQ(NULL, code);
}

TEST(D3DXAssembleShader, RefusesBadArguments) {
  LPD3DXBUFFER code = NULL, errors = NULL;
  // Three refusals in turn: no place for the code, a nonzero flags argument, and no source text.
  // The text itself would assemble, so the arguments alone cause the errors.
  EXPECT_EQ(E_INVALIDARG, D3DXAssembleShader("vs.1.1\n", 7, 0, NULL, NULL, &errors));
  EXPECT_EQ(NULL, errors);
  EXPECT_EQ(E_INVALIDARG, D3DXAssembleShader("vs.1.1\n", 7, 1, NULL, &code, &errors));
  EXPECT_EQ(NULL, code);
  EXPECT_EQ(E_INVALIDARG, D3DXAssembleShader(NULL, 7, 0, NULL, &code, &errors));

  LPD3DXBUFFER buffer = NULL;
  ASSERT_EQ(S_OK, D3DXCreateBuffer(12, &buffer));
  EXPECT_EQ(12u, buffer->GetBufferSize());
  const uint8_t* bytes = (const uint8_t*)buffer->GetBufferPointer();
  // A new buffer must arrive zeroed, as nothing has been written to it yet.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(0, bytes[i]);
  EXPECT_EQ(0u, buffer->Release());
  EXPECT_EQ(E_POINTER, D3DXCreateBuffer(4, NULL));
}

// ---- On a device -------------------------------------------------------------

typedef IDirect3D8*(WINAPI* Direct3DCreate8Fn)(UINT);

// Edge of the square window and back buffer in pixels. The triangle test derives its sample points
// from it, so another size moves them too.
const int kSize = 64;

// Installed as the engine's fatal error handler, it turns a report into a gtest failure that
// carries the text. ADD_FAILURE does not return from the test, so the code that reported carries
// on after the call.
void FailOnReport(const char* caption, const char* text) {
  ADD_FAILURE() << caption << ": " << text;
}

// A windowed device with a lockable back buffer on a hidden window, handed
// to the engine through the display's device pointer; the cache is opened
// for each test and released after it.
class VertexShaderDevice : public ::testing::Test {
protected:
  // A failed assertion here leaves only this function, not the suite. device_ then stays NULL, its
  // initial value as a static, and the assertion at the start of SetUp fails each test instead of
  // letting it use a missing device.
  static void SetUpTestSuite() {
    window_ = CreateWindowExA(0, "STATIC", "shaders", WS_POPUP, 0, 0, kSize, kSize, NULL, NULL,
                              GetModuleHandleA(NULL), NULL);
    library_ = LoadLibraryA("d3d8.dll");
    ASSERT_TRUE(window_ != NULL && library_ != NULL);
    // The entry point is looked up by name at run time. GetProcAddress returns a generic function
    // pointer, so it is cast to the real signature before the call.
    Direct3DCreate8Fn create = reinterpret_cast<Direct3DCreate8Fn>(
        reinterpret_cast<void*>(GetProcAddress(library_, "Direct3DCreate8")));
    ASSERT_TRUE(create != NULL);
    d3d_ = create(D3D_SDK_VERSION);
    ASSERT_TRUE(d3d_ != NULL);
    D3DDISPLAYMODE mode;
    ASSERT_EQ(D3D_OK, d3d_->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode));
    ZeroMemory(&present_, sizeof present_);
    present_.Windowed = TRUE;
    present_.SwapEffect = D3DSWAPEFFECT_DISCARD;
    // A windowed Direct3D 8 device needs a back buffer in the format of the desktop, so the format
    // is whatever the display uses. That is why ReadBackPixel handles both 32-bit and 16-bit
    // layouts.
    present_.BackBufferFormat = mode.Format;
    present_.BackBufferWidth = kSize;
    present_.BackBufferHeight = kSize;
    present_.hDeviceWindow = window_;
    // Without this flag LockRect on the back buffer fails and no pixel could be read back.
    present_.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    // Software vertex processing runs the vertex shaders on the CPU, so the tests do not depend on
    // the adapter's own vertex shader support.
    ASSERT_EQ(D3D_OK, d3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window_,
                                         D3DCREATE_SOFTWARE_VERTEXPROCESSING, &present_, &device_));
  }
  static void TearDownTestSuite() {
    // The order matters: the device goes before the object that created it, both go before the
    // library that holds their code, and the window the device presents to goes last.
    if (device_) device_->Release();
    if (d3d_) d3d_->Release();
    device_ = NULL;
    d3d_ = NULL;
    FreeLibrary(library_);
    DestroyWindow(window_);
  }
  void SetUp() override {
    ASSERT_TRUE(device_ != NULL);
    saved_handler_ = kqgFatal_error_handler;
    kqgFatal_error_handler = FailOnReport;
    // Memory is started before ResetVertexShaderConstants opens the shader pool, and TearDown
    // undoes the two in the opposite order.
    MemInit(NULL);
    Direct3DDevice8 = device_;
    ASSERT_EQ(D3D_OK, device_->GetDeviceCaps(&kqgDevice_caps));
    // The whole state is zeroed by hand because ResetVertexShaderConstants keeps the light count,
    // which would otherwise carry over from the test before.
    memset(&kqgVertex_shader_state, 0, sizeof kqgVertex_shader_state);
    // Zero is no valid shader handle or FVF code, so the first selection of a test cannot be taken
    // for a repeat and does reach the device.
    kqgCurrent_vertex_shader = 0;
    ResetVertexShaderConstants();
    ASSERT_NE(0u, kqgVertex_shader_pool);
  }
  void TearDown() override {
    // The shaders are released while Direct3DDevice8 still points at the device, since deleting
    // them needs it. A test that has already released the cache may still end here.
    ReleaseVertexShaders();
    EXPECT_EQ(0u, kqgVertex_shader_pool);
    EXPECT_EQ(NULL, kqgVertex_shader_list);
    // The device is left on a fixed-function code, so the next test does not start with a deleted
    // handle as the current shader.
    device_->SetVertexShader(D3DFVF_XYZ);
    Direct3DDevice8 = NULL;
    MemShutdown();
    kqgFatal_error_handler = saved_handler_;
  }

  // Counts the records by walking the next links. Tests compare the count before and after a
  // selection to tell a new record from one found again.
  static int ListLength() {
    int n = 0;
    for (kqVertexShaderRecord* r = kqgVertex_shader_list; r; r = r->next) ++n;
    return n;
  }
  // Asks the device itself what is set. kqgCurrent_vertex_shader is only the cache's own note of
  // it, and several tests make the two differ on purpose.
  static DWORD DeviceShader() {
    DWORD shader = 0;
    EXPECT_EQ(D3D_OK, device_->GetVertexShader(&shader));
    return shader;
  }

  static HWND window_;
  static HMODULE library_;
  static IDirect3D8* d3d_;
  static IDirect3DDevice8* device_;
  static D3DPRESENT_PARAMETERS present_;
  // The handler in place before the test, put back by TearDown so that FailOnReport does not
  // outlive it.
  kqFatalErrorHandler saved_handler_;
};
HWND VertexShaderDevice::window_;
HMODULE VertexShaderDevice::library_;
IDirect3D8* VertexShaderDevice::d3d_;
IDirect3DDevice8* VertexShaderDevice::device_;
D3DPRESENT_PARAMETERS VertexShaderDevice::present_;

const uint32_t F3 = KQ_VF_FLOAT3(1);
const uint32_t N1 = KQ_VF_NORMALS(1);

// One case of the acceptance test: a vertex key plus the parts of the shader state it needs. Only
// the first three stage bytes are given; later ones stay zero from SetUp. The length of lights
// becomes the light count.
struct KeyState {
  const char* name;
  kqVertexFormat key;
  uint32_t flags;
  uint8_t stages[3];
  std::vector<uint8_t> lights;
};

// These two helpers move a small mode number into its bit field of the flags. The value is not
// masked, so one too large for its field would spill into the neighbouring bits.
uint32_t Specular(uint32_t mode) { return mode << KQ_VS_SPECULAR_SHIFT; }
uint32_t Diffuse(uint32_t source) { return source << KQ_VS_DIFFUSE_SHIFT; }

TEST_F(VertexShaderDevice, EveryGeneratedProgramIsAcceptedByTheDevice) {
  const uint8_t DS = KQ_LIGHT_KIND_DIRECTIONAL | KQ_LIGHT_SPECULAR,
                PS = KQ_LIGHT_KIND_POINT | KQ_LIGHT_SPECULAR;
  // The low bits of flags hold the number of texture stages, so a bare 2 means that two of the
  // stage bytes are in use. The remaining options are or-ed in above that count.
  const KeyState cases[] = {
      {"position", F3, 0, {}, {}},
      {"vertex colour", F3 | KQ_VF_COLOURS(1), Diffuse(1), {}, {}},
      {"modulated colour, clip test", F3 | KQ_VF_COLOURS(1), Diffuse(2) | KQ_VS_CLIP_ALPHA, {}, {}},
      {"forced alpha, point size", F3, KQ_VS_FORCED_ALPHA | KQ_VS_POINT_SIZE, {}, {}},
      {"two textured stages", F3 | KQ_VF_COORDS(2), 2, {0, 1}, {}},
      {"packed coordinates, scroll",
       F3 | KQ_VF_COORDS(2) | KQ_VF_PACKED_COORDS,
       2,
       {KQ_VS_STAGE_SCROLL, 1},
       {}},
      {"transform", F3 | KQ_VF_COORDS(1), 1, {KQ_VS_STAGE_TRANSFORM}, {}},
      {"flipbooks",
       F3 | KQ_VF_COLOURS(2) | KQ_VF_COORDS(1),
       2,
       {KQ_VS_STAGE_FLIPBOOK, KQ_VS_STAGE_FLIPBOOK | KQ_VS_STAGE_FLIPBOOK_FROM_VERTEX},
       {}},
      {"lit, specular, three lights",
       F3 | N1 | KQ_VF_COLOURS(1) | KQ_VF_COORDS(1),
       KQ_VS_LIGHTING | Specular(1) | Diffuse(1) | 1,
       {0},
       {DS, KQ_LIGHT_KIND_POINT, KQ_LIGHT_KIND_POINT_NO_FACING}},
      {"specular alone, point specular", F3 | N1, KQ_VS_LIGHTING | Specular(2), {}, {PS}},
      {"specular kept", F3 | N1, KQ_VS_LIGHTING | Specular(3), {}, {DS, PS}},
      {"generated coordinates",
       F3 | N1 | KQ_VF_COORDS(1),
       3,
       {KQ_VS_STAGE_SOURCE_REFLECTION, KQ_VS_STAGE_SOURCE_VIEW, KQ_VS_STAGE_SOURCE_PROJECTION},
       {}},
      {"camera-space normal, packed",
       F3 | N1 | KQ_VF_PACKED_NORMALS,
       1,
       {KQ_VS_STAGE_SOURCE_NORMAL},
       {}},
      {"extrusion", F3 | N1, KQ_VS_EXTRUSION | 1u << KQ_VS_EXTRUSION_SHIFT, {}, {}},
      {"colour-packed position", KQ_VF_COLOURS(2), 1u << KQ_VS_POSITION_SHIFT, {}, {}},
      {"short-packed position", KQ_VF_SHORTS(4), 2u << KQ_VS_POSITION_SHIFT, {}, {}},
      {"one bone",
       F3 | KQ_VF_WEIGHTS(1) | N1,
       KQ_VS_SKINNING | KQ_VS_LIGHTING,
       {},
       {KQ_LIGHT_KIND_DIRECTIONAL}},
      {"two bones", F3 | KQ_VF_WEIGHTS(2) | N1, KQ_VS_SKINNING | KQ_VS_LIGHTING, {}, {}},
      {"four bones, packed normal",
       F3 | KQ_VF_WEIGHTS(4) | N1 | KQ_VF_PACKED_NORMALS,
       KQ_VS_SKINNING | KQ_VS_LIGHTING,
       {},
       {}},
  };
  for (const KeyState& c : cases) {
    SCOPED_TRACE(c.name);
    kqgVertex_shader_state.flags = c.flags;
    // All three bytes are copied even for a case without stages, which wipes what the case before
    // left there.
    memcpy(kqgVertex_shader_state.stage_coords, c.stages, sizeof c.stages);
    kqgVertex_shader_state.light_count = (int32_t)c.lights.size();
    // Entries past the new light count keep the bytes of an earlier case. They take part in the
    // comparison of states, but no two cases here share both key and flags, so the number of
    // records is unaffected.
    for (size_t i = 0; i < c.lights.size(); ++i)
      kqgVertex_shader_state.light_types[i] = c.lights[i];
    kqVertexShaderRecord* record = SelectVertexShader(NULL, c.key);
    ASSERT_TRUE(record != NULL);
    // A handle of 0 means that generating or assembling failed. The program text is printed then,
    // as the quickest way to see what was refused.
    EXPECT_NE(0u, record->handle) << kqgVertex_shader_text;
    EXPECT_EQ(record->handle, DeviceShader());
  }
  // One record per case: none was answered with the record of another case, and none left two
  // behind.
  EXPECT_EQ((int)(sizeof cases / sizeof cases[0]), ListLength());
}

// Returns the pixel as 0xRRGGBB whatever the back buffer format, so the expected values need not
// depend on the desktop's colour depth. Pixel y counts down from the top.
uint32_t ReadBackPixel(IDirect3DDevice8* device, int x, int y) {
  IDirect3DSurface8* back = NULL;
  EXPECT_EQ(D3D_OK, device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back));
  if (!back) return 0;
  D3DSURFACE_DESC desc;
  back->GetDesc(&desc);
  D3DLOCKED_RECT locked;
  uint32_t value = 0;
  if (back->LockRect(&locked, NULL, D3DLOCK_READONLY) == D3D_OK) {
    // Pitch is the distance between rows in bytes and may exceed the width times the pixel size,
    // so the row is found with a byte pointer before the cast to pixels.
    const uint8_t* row = (const uint8_t*)locked.pBits + locked.Pitch * y;
    // The top byte is alpha or unused and may hold anything, so it is masked off.
    if (desc.Format == D3DFMT_X8R8G8B8 || desc.Format == D3DFMT_A8R8G8B8)
      value = ((const uint32_t*)row)[x] & 0xFFFFFF;
    else if (desc.Format == D3DFMT_R5G6B5) {
      const uint16_t p = ((const uint16_t*)row)[x];
      // Each channel is stretched to 0 to 255. A full red pixel 0xF800 gives 31 * 255 / 31 = 255,
      // hence 0xFF0000, the same as in a 32-bit format.
      value = (uint32_t)((p >> 11) * 255 / 31) << 16 | (uint32_t)(((p >> 5) & 63) * 255 / 63) << 8 |
              (uint32_t)((p & 31) * 255 / 31);
    } else {
      ADD_FAILURE() << "back buffer format " << desc.Format;
    }
    back->UnlockRect();
  }
  // GetBackBuffer added a reference. Keeping it would hold the surface alive after the test has
  // finished with the device.
  back->Release();
  return value;
}

TEST_F(VertexShaderDevice, GeneratedShaderDrawsAKnownTriangle) {
  // Position and vertex colour; c4 to c7 the identity, so positions are in
  // clip space already; the triangle covers the half below the diagonal from
  // the top-left to the bottom-right corner.
  kqgVertex_shader_state.flags = Diffuse(1);
  const kqVertexFormat key = F3 | KQ_VF_COLOURS(1);
  // Twelve bytes of position and four of colour. This must equal the size of Vertex below, which
  // is passed as the stride of the draw.
  ASSERT_EQ(16u, kq_VertexFormatSize(key));
  const float constants[] = {
      1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1,  // c4 to c7
  };
  ASSERT_EQ(D3D_OK, device_->SetVertexShaderConstant(4, constants, 4));
  // The material in c13 is blue while the vertices are red, so a program that took its colour from
  // c13 instead of the vertex would fail the checks for red.
  const float material[4] = {0, 0, 1, 1};
  ASSERT_EQ(D3D_OK, device_->SetVertexShaderConstant(13, material, 1));
  // The member order must follow the key: three position floats, then the colour as 0xAARRGGBB.
  struct Vertex {
    float x, y, z;
    DWORD colour;
  } const triangle[3] = {
      {-1, 1, 0.5f, 0xFFFF0000u}, {1, -1, 0.5f, 0xFFFF0000u}, {-1, -1, 0.5f, 0xFFFF0000u}};

  kqVertexShaderRecord* record = SelectVertexShader(NULL, key);
  ASSERT_TRUE(record != NULL);
  ASSERT_NE(0u, record->handle) << kqgVertex_shader_text;
  // The states are set so that nothing but the vertex shader decides the picture: no depth test,
  // no culling by winding, no fog or blending, and stage 0 passes the interpolated diffuse colour
  // through without a texture.
  device_->SetRenderState(D3DRS_ZENABLE, FALSE);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  device_->SetRenderState(D3DRS_FOGENABLE, FALSE);
  device_->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  ASSERT_EQ(D3D_OK, device_->Clear(0, NULL, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0));
  ASSERT_EQ(D3D_OK, device_->BeginScene());
  EXPECT_EQ(D3D_OK, device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, triangle, sizeof triangle[0]));
  ASSERT_EQ(D3D_OK, device_->EndScene());

  // A pixel lies inside when its y is greater than its x. Here (4, 59) is near the corner at clip
  // position (-0.86, -0.86).
  EXPECT_EQ(0xFF0000u, ReadBackPixel(device_, 4, kSize - 5));  // bottom-left: inside
  // With a size of 64 this is (24, 36), and its counterpart below is (40, 28). Both are 12 off the
  // diagonal, far enough that the edge rules of the rasterizer do not matter.
  EXPECT_EQ(0xFF0000u, ReadBackPixel(device_, kSize / 2 - 8, kSize / 2 + 4));
  EXPECT_EQ(0x000000u, ReadBackPixel(device_, kSize - 5, 4));  // top-right: outside
  EXPECT_EQ(0x000000u, ReadBackPixel(device_, kSize / 2 + 8, kSize / 2 - 4));
}

TEST_F(VertexShaderDevice, PretransformedKeysSetTheirFVFCode) {
  const kqVertexFormat key = KQ_VF_RHW(1) | KQ_VF_COLOURS(1) | KQ_VF_COORDS(1);
  // A key with RHW needs no vertex program, so no record is made and the result is NULL, which is
  // not an error here. The FVF code takes the place of a handle in kqgCurrent_vertex_shader.
  EXPECT_EQ(NULL, SelectVertexShader(NULL, key));
  EXPECT_EQ(VertexFormatToFVF(key), kqgCurrent_vertex_shader);
  EXPECT_EQ(VertexFormatToFVF(key), DeviceShader());
  // The same key again does not reach the device: a shader set behind the
  // cache's back stays.
  device_->SetVertexShader(D3DFVF_XYZ);
  EXPECT_EQ(NULL, SelectVertexShader(NULL, key));
  EXPECT_EQ((DWORD)D3DFVF_XYZ, DeviceShader());
  EXPECT_EQ(0, ListLength());
  // Another key does.
  EXPECT_EQ(NULL, SelectVertexShader(NULL, KQ_VF_RHW(1) | KQ_VF_COLOURS(1)));
  EXPECT_EQ(VertexFormatToFVF(KQ_VF_RHW(1) | KQ_VF_COLOURS(1)), DeviceShader());
  EXPECT_EQ(0, ListLength());
}

TEST_F(VertexShaderDevice, OneRecordPerKeyAndState) {
  kqVertexShaderRecord* first = SelectVertexShader(NULL, F3 | N1);
  ASSERT_TRUE(first != NULL);
  ASSERT_NE(0u, first->handle);
  // Without a hint the record is found by search; the next line passes it as its own hint. Both
  // ways must end at the same record.
  EXPECT_EQ(first, SelectVertexShader(NULL, F3 | N1));
  EXPECT_EQ(first, SelectVertexShader(first, F3 | N1));
  EXPECT_EQ(1, ListLength());
  // A repeat selection does not set the shader again.
  device_->SetVertexShader(D3DFVF_XYZ);
  EXPECT_EQ(first, SelectVertexShader(first, F3 | N1));
  EXPECT_EQ((DWORD)D3DFVF_XYZ, DeviceShader());
  // Forgetting the current shader is enough to make the next selection call the device again,
  // still with the same record.
  kqgCurrent_vertex_shader = 0;
  EXPECT_EQ(first, SelectVertexShader(first, F3 | N1));
  EXPECT_EQ(first->handle, DeviceShader());

  // Any single field of the state makes another record; going back finds
  // the first again, through a stale hint too.
  kqVertexShaderState& state = kqgVertex_shader_state;
  const kqVertexShaderState saved = state;
  int expected = 1;
  // Called after one field was changed. It expects a new record, selects that again through its
  // own hint, then restores the state and selects with the new record as a stale hint: its key
  // matches but its state does not, so a hint must be compared in full. The ASSERT leaves only the
  // lambda.
  auto expect_new = [&](const char* what) {
    kqVertexShaderRecord* record = SelectVertexShader(first, F3 | N1);
    ASSERT_TRUE(record != NULL) << what;
    EXPECT_NE(first, record) << what;
    EXPECT_EQ(++expected, ListLength()) << what;
    EXPECT_EQ(record, kqgVertex_shader_list) << what;  // newest first
    EXPECT_EQ(record, SelectVertexShader(record, F3 | N1)) << what;
    EXPECT_EQ(expected, ListLength()) << what;
    state = saved;
    EXPECT_EQ(first, SelectVertexShader(record, F3 | N1)) << what;
    EXPECT_EQ(first->handle, kqgCurrent_vertex_shader) << what;
  };
  // All eight stage bytes count although the flags ask for no stage, and so does the last light
  // type below with a light count of 0. The state is compared as a whole, not by what the program
  // uses.
  for (int i = 0; i < 8; ++i) {
    state.stage_coords[i] = 0x40;
    expect_new("stage byte");
  }
  state.flags = KQ_VS_LIGHTING;
  expect_new("flag bit");
  state.extra = 1;
  expect_new("extra word");
  state.light_count = 1;
  expect_new("light count");
  state.light_types[7] = 1;
  expect_new("light type byte");

  // Unused key bits count.
  kqVertexShaderRecord* other = SelectVertexShader(NULL, F3 | N1 | 0x80000000u);
  ASSERT_TRUE(other != NULL);
  EXPECT_NE(first, other);
  // The record keeps the key as given, with the top bit unmasked.
  EXPECT_EQ(F3 | N1 | 0x80000000u, other->key);
  // A lookup by key uses the current state, which is back to the saved one here. It makes nothing:
  // F3 was never selected, so the last lookup gives NULL.
  EXPECT_EQ(other, FindCachedVertexShader(F3 | N1 | 0x80000000u));
  EXPECT_EQ(first, FindCachedVertexShader(F3 | N1));
  EXPECT_EQ(NULL, FindCachedVertexShader(F3));
}

TEST_F(VertexShaderDevice, AfterADeviceResetTheCachedShaderIsSetAgainWithoutNewText) {
  kqVertexShaderRecord* record = SelectVertexShader(NULL, F3 | KQ_VF_COLOURS(1));
  ASSERT_TRUE(record != NULL && record->handle != 0);
  const uint32_t pool = kqgVertex_shader_pool;
  device_->SetVertexShader(D3DFVF_XYZ);

  // What a device reset does: the current shader forgotten, the cache's
  // reset run; then the same selection.
  kqgCurrent_vertex_shader = 0;
  kqgVertex_shader_state.light_count = 2;
  kqgVertex_shader_state.flags = 0x1234;
  kqgVertex_shader_state.stage_coords[3] = 5;
  ResetVertexShaderConstants();
  // Running the reset on an open cache keeps the same pool, and with it the records.
  EXPECT_EQ(pool, kqgVertex_shader_pool);
  EXPECT_EQ(0u, kqgVertex_shader_state.flags);
  EXPECT_EQ(0, kqgVertex_shader_state.stage_coords[3]);
  EXPECT_EQ(2, kqgVertex_shader_state.light_count);  // the lights are kept
  // The count must go back to the 0 the record was made with, otherwise the selection below would
  // make a second record.
  kqgVertex_shader_state.light_count = 0;

  // Generating a program overwrites this buffer, so a marker that survives the selection proves
  // that the existing handle was reused.
  strcpy(kqgVertex_shader_text, "untouched");
  EXPECT_EQ(record, SelectVertexShader(NULL, F3 | KQ_VF_COLOURS(1)));
  EXPECT_STREQ("untouched", kqgVertex_shader_text);
  EXPECT_EQ(record->handle, kqgCurrent_vertex_shader);
  EXPECT_EQ(record->handle, DeviceShader());
  EXPECT_EQ(1, ListLength());
}

TEST_F(VertexShaderDevice, AFailedShaderKeepsHandleZeroAndIsNotRetried) {
  // Coordinates from a colour the key lacks: refused by the generator.
  kqgVertex_shader_state.flags = 1;
  // The flags ask for one stage and its byte points at a vertex colour, but the key F3 has only a
  // position.
  kqgVertex_shader_state.stage_coords[0] = KQ_VS_STAGE_FROM_COLOUR;
  kqVertexShaderRecord* record = SelectVertexShader(NULL, F3);
  ASSERT_TRUE(record != NULL);
  // The failure is kept as a record with handle 0. The next selection finds it and so does not run
  // the generator again, as the marker text shows.
  EXPECT_EQ(0u, record->handle);
  strcpy(kqgVertex_shader_text, "untouched");
  EXPECT_EQ(record, SelectVertexShader(NULL, F3));
  EXPECT_STREQ("untouched", kqgVertex_shader_text);
  EXPECT_EQ(0u, kqgCurrent_vertex_shader);
  EXPECT_EQ(1, ListLength());

  // Text the assembler rejects gives 0; accepted text a handle.
  const uint32_t declaration[] = {KQ_VSD_STREAM_0, KQ_VSD_REG_BASE | KQ_VSDT_FLOAT3 << 16,
                                  KQ_VSD_END};
  // The declaration feeds three floats of stream 0 to v0. The source has a second constant in its
  // third line, which the assembler refuses.
  EXPECT_EQ(0u, AssembleVertexShader("vs.1.1\nmov r0, c1\nadd r0, c1, c2\n", declaration));
  const uint32_t handle = AssembleVertexShader("vs.1.1\nmov oPos, v0\n", declaration);
  EXPECT_NE(0u, handle);
  // This shader was made directly and has no record, so ReleaseVertexShaders would not delete it.
  if (handle) device_->DeleteVertexShader(handle);
}

TEST_F(VertexShaderDevice, ReleaseDeletesEveryShaderAndClosesThePool) {
  std::vector<DWORD> handles;
  for (uint32_t colours = 0; colours < 3; ++colours) {
    kqgVertex_shader_state.flags = Diffuse(1);
    // The three keys have 0, 1 and 2 colours. Even the one without a colour gives a working
    // program, although the flags ask for the vertex colour.
    kqVertexShaderRecord* record = SelectVertexShader(NULL, F3 | KQ_VF_COLOURS(colours));
    ASSERT_TRUE(record != NULL && record->handle != 0);
    handles.push_back(record->handle);
  }
  // Takes the last selected shader off the device, so that none of those about to be deleted is
  // current.
  device_->SetVertexShader(D3DFVF_XYZ);
  ReleaseVertexShaders();
  EXPECT_EQ(0u, kqgVertex_shader_pool);
  EXPECT_EQ(NULL, kqgVertex_shader_list);
  EXPECT_EQ(0u, kqgCurrent_vertex_shader);
  for (DWORD handle : handles) {
    DWORD size = 0;
    // With no data pointer the call asks just for the size, which fails for a handle that has been
    // deleted.
    EXPECT_NE(D3D_OK, device_->GetVertexShaderFunction(handle, NULL, &size)) << handle;
  }
  // A closed cache gives no records; releasing again only finds nothing.
  EXPECT_EQ(NULL, SelectVertexShader(NULL, F3));
  ReleaseVertexShaders();
  EXPECT_EQ(0u, kqgVertex_shader_pool);
  // The reset opens a closed cache again, so TearDown has a pool to release.
  ResetVertexShaderConstants();
  EXPECT_NE(0u, kqgVertex_shader_pool);
}

}  // namespace
