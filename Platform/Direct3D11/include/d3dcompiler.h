// The run-time shader compiler of the CPU Direct3D 11. It knows the HLSL texts of this system's GPU
// picture operations (the quad's turning vertex shader, the flip-and-colour-matrix pixel shaders,
// the quarter-turn pixel shader and the UYVY-to-YUY2 swizzle) and compiles each into a CPU program
// that the device's draw runs; any other text fails with an error message blob. Texts are known by
// their characters apart from white space.
#pragma once
#include "d3d11.h"

struct ID3D10Blob : IUnknown {
  virtual LPVOID STDMETHODCALLTYPE GetBufferPointer() = 0;
  virtual SIZE_T STDMETHODCALLTYPE GetBufferSize() = 0;
};
CORVANE_INTERFACE_ID(ID3D10Blob, "8BA5FB08-5195-40E2-AC58-0D989C3A0102");
using ID3DBlob = ID3D10Blob;

struct D3D_SHADER_MACRO {
  LPCSTR Name;
  LPCSTR Definition;
};
struct ID3DInclude;

// Compiles the text for the entry point and profile ("ps_5_0", "vs_4_0", ...). The program must be
// one the compiler knows, with its own entry point ("PS" or "VS") and a profile of its stage;
// otherwise E_FAIL with a message in *ppErrorMsgs (when given). E_INVALIDARG without text or output.
HRESULT WINAPI D3DCompile(LPCVOID pSrcData, SIZE_T SrcDataSize, LPCSTR pSourceName, const D3D_SHADER_MACRO* pDefines,
                          ID3DInclude* pInclude, LPCSTR pEntrypoint, LPCSTR pTarget, UINT Flags1, UINT Flags2,
                          ID3DBlob** ppCode, ID3DBlob** ppErrorMsgs);
