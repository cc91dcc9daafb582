// Our small layer for the Direct3D 8 extension library: the buffer object,
// vertex-shader assembly and surface copies, which neither the toolchain nor
// Wine provides. Only what the engine needs.
#pragma once

#include <windows.h>
#include <unknwn.h>
#include <d3d8.h>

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

// Filters of D3DXLoadSurfaceFromSurface: exactly one of NONE and POINT, and
// DITHER, which is accepted and not applied.
#define D3DX_FILTER_NONE 1
#define D3DX_FILTER_POINT 2
#define D3DX_FILTER_DITHER 0x80000

// Copies the source rectangle of the source surface into the destination
// rectangle of the destination surface, converting pixel by pixel (NULL
// rectangles: the whole surface). FILTER_NONE copies unscaled, and the part
// of the destination rectangle the source does not cover becomes
// transparent black; FILTER_POINT scales to the nearest pixel. A colour key
// other than 0 turns source pixels of that ARGB value transparent black.
// Sources: R8G8B8, A8R8G8B8, X8R8G8B8, R5G6B5, X1R5G5B5, A1R5G5B5,
// A4R4G4B4, R3G3B2, A8, P8 (through source_palette, whose flags byte is the
// alpha), DXT1 and DXT5; destinations: the same but P8 and the compressed
// formats, so destination_palette is not read. Both surfaces must be
// lockable; they may be one surface. Returns S_OK, E_NOTIMPL for a format
// or filter outside these, D3DERR_INVALIDCALL for a bad surface, rectangle
// or missing palette, E_OUTOFMEMORY, or the lock's failure.
HRESULT WINAPI D3DXLoadSurfaceFromSurface(IDirect3DSurface8* destination,
                                          const PALETTEENTRY* destination_palette,
                                          const RECT* destination_rect, IDirect3DSurface8* source,
                                          const PALETTEENTRY* source_palette,
                                          const RECT* source_rect, DWORD filter,
                                          D3DCOLOR colour_key);
