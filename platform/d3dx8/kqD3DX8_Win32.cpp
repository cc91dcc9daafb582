// The buffer object and D3DXAssembleShader over the platform-free assembler.
#include "kqD3DX8.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "kqVsAssembler.h"

namespace {

// IID of the buffer interface: {932E6A7E-C68E-45DD-A7BF-53D19C86DB1F}.
const GUID kIID_Buffer = {
    0x932e6a7e, 0xc68e, 0x45dd, {0xa7, 0xbf, 0x53, 0xd1, 0x9c, 0x86, 0xdb, 0x1f}};

// A reference-counted owner of a malloc'ed block. It starts with one reference, which belongs to
// whoever receives the pointer, and the Release that brings the count to 0 frees the data and the
// object. The destructor is private, so outside code has to go through Release.
class Buffer : public ID3DXBuffer {
public:
  Buffer(void* data, DWORD size) : m_refs(1), m_data(data), m_size(size) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, kIID_Buffer)) {
      // The pointer handed out carries its own reference.
      AddRef();
      *object = this;
      return S_OK;
    }
    *object = NULL;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)InterlockedIncrement(&m_refs); }
  ULONG STDMETHODCALLTYPE Release() override {
    // Kept in a local because m_refs no longer exists after delete this.
    const LONG refs = InterlockedDecrement(&m_refs);
    if (refs == 0) {
      free(m_data);
      delete this;
    }
    return (ULONG)refs;
  }
  LPVOID STDMETHODCALLTYPE GetBufferPointer() override { return m_data; }
  DWORD STDMETHODCALLTYPE GetBufferSize() override { return m_size; }

private:
  virtual ~Buffer() {}
  LONG m_refs;
  void* m_data;
  DWORD m_size;
};

// Wraps malloc'ed data (taken over, freed on failure) in a buffer object.
HRESULT WrapBuffer(void* data, DWORD size, LPD3DXBUFFER* buffer) {
  Buffer* object = new (std::nothrow) Buffer(data, size);
  if (!object) {
    free(data);
    *buffer = NULL;
    return E_OUTOFMEMORY;
  }
  *buffer = object;
  return S_OK;
}

}  // namespace

HRESULT WINAPI D3DXCreateBuffer(DWORD size, LPD3DXBUFFER* buffer) {
  if (!buffer) return E_POINTER;
  *buffer = NULL;
  // Size 0 still allocates one byte, so null can only mean failure; the buffer reports 0 all the
  // same.
  void* data = calloc(1, size ? size : 1);
  if (!data) return E_OUTOFMEMORY;
  return WrapBuffer(data, size, buffer);
}

HRESULT WINAPI D3DXAssembleShader(LPCVOID text, UINT length, DWORD flags, LPD3DXBUFFER* constants,
                                  LPD3DXBUFFER* code, LPD3DXBUFFER* errors) {
  // Cleared before the arguments are checked, so E_INVALIDARG also leaves null in them.
  if (code) *code = NULL;
  if (errors) *errors = NULL;
  if (constants) *constants = NULL;
  if (!code || (!text && length) || flags) return E_INVALIDARG;

  kqVsAssembly assembly;
  const int ok = kqVsAssemble((const char*)text, length, &assembly);
  // Failure without messages means memory ran out: kqVsAssemble drops its messages then.
  HRESULT result = ok ? S_OK : (assembly.errors ? E_FAIL : E_OUTOFMEMORY);
  if (ok) {
    result = WrapBuffer(assembly.tokens, assembly.token_count * sizeof(uint32_t), code);
    // WrapBuffer has taken or freed the tokens, so kqVsAssemblyFree must not see them.
    assembly.tokens = NULL;
  }
  if (errors && assembly.errors) {
    // The messages with their terminator; a failed wrap frees them.
    if (FAILED(WrapBuffer(assembly.errors, assembly.errors_length + 1, errors)) &&
        SUCCEEDED(result)) {
      (*code)->Release();
      *code = NULL;
      result = E_OUTOFMEMORY;
    }
    assembly.errors = NULL;
  }
  kqVsAssemblyFree(&assembly);
  return result;
}
