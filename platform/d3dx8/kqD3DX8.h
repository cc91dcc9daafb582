// Our small layer for the Direct3D 8 extension library: the buffer object
// and vertex-shader assembly, which neither the toolchain nor Wine provides.
// Only what the engine needs.
#pragma once

#include <windows.h>
#include <unknwn.h>

// A block of bytes owned by a reference-counted object; the last Release
// frees it.
struct ID3DXBuffer : public IUnknown {
  virtual LPVOID STDMETHODCALLTYPE GetBufferPointer() = 0;
  virtual DWORD STDMETHODCALLTYPE GetBufferSize() = 0;
};
typedef ID3DXBuffer* LPD3DXBUFFER;

// Makes a zero-filled buffer of size bytes (one reference). E_OUTOFMEMORY
// or E_POINTER on failure, *buffer then NULL.
HRESULT WINAPI D3DXCreateBuffer(DWORD size, LPD3DXBUFFER* buffer);

// Assembles length bytes of vs.1.0 / vs.1.1 text (a zero byte ends it
// early). On success *code holds the shader tokens; on failure it is NULL
// and the result is E_FAIL (E_OUTOFMEMORY when memory ran out). When errors is
// not NULL it receives the zero-terminated, line-numbered messages, or NULL
// when there are none. flags must be 0, and constants NULL or given a NULL:
// this assembler makes no constants buffer. Every buffer returned holds one
// reference for the caller.
HRESULT WINAPI D3DXAssembleShader(LPCVOID text, UINT length, DWORD flags, LPD3DXBUFFER* constants,
                                  LPD3DXBUFFER* code, LPD3DXBUFFER* errors);
