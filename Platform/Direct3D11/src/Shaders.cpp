// The shader compiler, its byte code and the device's shader and input-layout objects.
#include <cstdint>
#include <string>
#include <string_view>

#include "Internal.h"
#include "d3dcompiler.h"

namespace corvane::d3d11 {
namespace {

// The programs the compiler knows, by the fingerprint of their text without white space.
struct KnownProgram {
  // Compared with Fingerprint() of the whole source text. Comments in the source count as well, so
  // an edited comment makes a program unknown until its entry here is changed.
  uint64_t fingerprint;
  UINT stage;  // 0 pixel, 1 vertex
  eShaderProgram program;
  // Copied unchanged into the byte code. For PixelFlipConvert it joins the mirror flag and the
  // matrix form, for PixelBorder it is a number from 0 to 15.
  UINT options;
};
// Moves the form to its place in the options, so that it can be or-ed with kFlipConvertMirror.
constexpr UINT Matrix(UINT form) { return form << kFlipConvertMatrixShift; }
constexpr KnownProgram kKnown[] = {
    {0x63A69176D45996CCull, 1, eShaderProgram::VertexRotate, 0},
    {0x6438C85C857BA172ull, 0, eShaderProgram::PixelFlipConvert, 0},
    {0x95A204E6DB41945Aull, 0, eShaderProgram::PixelFlipConvert, Matrix(1)},
    {0x65D6D7D04051C81Cull, 0, eShaderProgram::PixelFlipConvert, Matrix(2)},
    {0x09838D95265C6962ull, 0, eShaderProgram::PixelFlipConvert, kFlipConvertMirror},
    {0x5854B39E78071FF1ull, 0, eShaderProgram::PixelFlipConvert, kFlipConvertMirror | Matrix(1)},
    {0x3B99DC834C8A3193ull, 0, eShaderProgram::PixelFlipConvert, kFlipConvertMirror | Matrix(2)},
    {0x6A1526407A9C5EAEull, 0, eShaderProgram::PixelRotate, 0},
    {0x8D7FB515E796350Aull, 0, eShaderProgram::PixelSwizzleGBAR, 0},
    {0x7A6D35A56C9D9D4Aull, 0, eShaderProgram::PixelSwizzleGRAB, 0},
    {0xD933F1E820971579ull, 0, eShaderProgram::PixelFill, 0},
    {0x8A6E483842B7C8CAull, 0, eShaderProgram::PixelFillBlend, 0},
    // The border program in its variants, the options holding its sides.
    {0x9DE3FECB18AC70A1ull, 0, eShaderProgram::PixelBorder, 0},
    {0x4F6CC77A7179E040ull, 0, eShaderProgram::PixelBorder, 1},
    {0x987BBC745E587364ull, 0, eShaderProgram::PixelBorder, 2},
    {0xE1DDEDB92CE580C8ull, 0, eShaderProgram::PixelBorder, 3},
    {0x1AAE610651CB61CAull, 0, eShaderProgram::PixelBorder, 4},
    {0x3B3BB3483652F8F6ull, 0, eShaderProgram::PixelBorder, 5},
    {0x8A6CB09E5AB84146ull, 0, eShaderProgram::PixelBorder, 6},
    {0xC2195F1427268F22ull, 0, eShaderProgram::PixelBorder, 7},
    {0x65E5324E4B338BCEull, 0, eShaderProgram::PixelBorder, 8},
    {0x341F25AC4237E7DAull, 0, eShaderProgram::PixelBorder, 9},
    {0xD88261D05C75C536ull, 0, eShaderProgram::PixelBorder, 10},
    {0x85B42A92C37C3992ull, 0, eShaderProgram::PixelBorder, 11},
    {0x83C8D5E4DDCC29F4ull, 0, eShaderProgram::PixelBorder, 12},
    {0x646396D9650B9D18ull, 0, eShaderProgram::PixelBorder, 13},
    {0x39C455ADD4DC67C8ull, 0, eShaderProgram::PixelBorder, 14},
    {0xFE11938BD377D2FCull, 0, eShaderProgram::PixelBorder, 15},
};

// FNV-1a over the characters of the text that are not white space.
uint64_t Fingerprint(std::string_view text) {
  uint64_t hash = 1469598103934665603ull;
  // Read as unsigned char: a plain char may be signed, and a byte from 0x80 up would then be
  // sign-extended over the upper bits of the hash.
  for (const unsigned char c : text) {
    // Indentation and line endings therefore make no difference, but neither does a space between
    // two words: "a b" and "ab" have the same fingerprint.
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    hash = (hash ^ c) * 1099511628211ull;
  }
  return hash;
}

// Owns a copy of the bytes, so the pointer it hands out stays good for as long as the caller holds
// a reference, whatever becomes of the source buffer.
class Blob final : public CRefCounted<Blob, ID3D10Blob> {
 public:
  Blob(const void* data, size_t size) : m_bytes(static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + size) {}
  LPVOID STDMETHODCALLTYPE GetBufferPointer() override { return m_bytes.data(); }
  SIZE_T STDMETHODCALLTYPE GetBufferSize() override { return m_bytes.size(); }

 private:
  std::vector<BYTE> m_bytes;
};

// The size takes in the terminating zero, so the blob can be read as a C string. A caller that
// passed no place for messages still gets the failure code.
HRESULT Fail(ID3DBlob** errors, const std::string& message) {
  if (errors) *errors = Blob::Make(message.c_str(), message.size() + 1).Detach();
  return E_FAIL;
}

// Splits "ps_4_0" into "ps_" and "4_0" and compares both exactly, case included. A target shorter
// than three characters fails at the prefix, so the second substr never starts beyond the end.
bool ProfileFits(std::string_view target, UINT stage) {
  const std::string_view prefix = stage == 0 ? "ps_" : "vs_";
  if (target.substr(0, 3) != prefix) return false;
  const std::string_view version = target.substr(3);
  return version == "2_0" || version == "4_0" || version == "4_1" || version == "5_0";
}

// Shared by both shader kinds. The result is cleared before anything can fail, and the byte code
// is checked even when the caller passes no place for the shader: S_FALSE then says that the code
// would have been accepted.
template <class Made, class Face>
HRESULT CreateShader(Device* device, UINT stage, const void* code, SIZE_T size, Face** shader) {
  if (shader) *shader = nullptr;
  if (device->Removed()) return DXGI_ERROR_DEVICE_REMOVED;
  ShaderCode read;
  // The stage test keeps pixel byte code out of CreateVertexShader and the other way round,
  // although ShaderCodeRead accepts either.
  if (!ShaderCodeRead(code, size, read) || read.stage != stage) return E_INVALIDARG;
  if (!shader) return S_FALSE;
  *shader = Made::Make(device, read).Detach();
  return S_OK;
}
}  // namespace

// Gatekeeper for byte code from the caller. The bytes are copied out, as the pointer may have no
// alignment fit for the struct. `out` may already be overwritten when the answer is false, so
// callers must not use it then.
bool ShaderCodeRead(const void* code, SIZE_T size, ShaderCode& out) {
  if (!code || size != sizeof(ShaderCode)) return false;
  std::memcpy(&out, code, sizeof out);
  if (std::memcmp(out.magic, "CPUS", 4) != 0) return false;
  // Ties each program to its stage. A value outside the list matches no case and ends at the false
  // below, so a new program has to be added here before its byte code is accepted.
  switch (out.program) {
    case eShaderProgram::VertexRotate:
      return out.stage == 1;
    case eShaderProgram::PixelFlipConvert:
    case eShaderProgram::PixelRotate:
    case eShaderProgram::PixelSwizzleGBAR:
    case eShaderProgram::PixelSwizzleGRAB:
    case eShaderProgram::PixelFill:
    case eShaderProgram::PixelFillBlend:
    case eShaderProgram::PixelBorder:
      return out.stage == 0;
  }
  return false;
}

HRESULT Device::CreateVertexShader(const void* code, SIZE_T size, IUnknown*, ID3D11VertexShader** shader) {
  return CreateShader<VertexShader>(this, 1, code, size, shader);
}

HRESULT Device::CreatePixelShader(const void* code, SIZE_T size, IUnknown*, ID3D11PixelShader** shader) {
  return CreateShader<PixelShader>(this, 0, code, size, shader);
}

// The vertex program reads a position of three or four floats and a texture coordinate of two.
HRESULT Device::CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* code, SIZE_T size,
                                  ID3D11InputLayout** layout) {
  if (layout) *layout = nullptr;
  if (m_removed) return DXGI_ERROR_DEVICE_REMOVED;
  ShaderCode read;
  if (!elements || !ShaderCodeRead(code, size, read) || read.stage != 1) return E_INVALIDARG;
  // UINT(-1) stands for "not found yet"; both must have been replaced by the end of the loop.
  UINT position = UINT(-1), texcoord = UINT(-1);
  for (UINT i = 0; i < count; ++i) {
    const std::string_view name = elements[i].SemanticName ? elements[i].SemanticName : "";
    // Holds for every element, even one whose semantic the program does not read. An element of
    // another name or format is passed over: a POSITION of two floats leaves `position` unset and
    // the layout is refused after the loop.
    if (elements[i].InputSlot != 0 || elements[i].InputSlotClass != D3D11_INPUT_PER_VERTEX_DATA) return E_INVALIDARG;
    if (name == "POSITION" && (elements[i].Format == DXGI_FORMAT_R32G32B32_FLOAT ||
                               elements[i].Format == DXGI_FORMAT_R32G32B32A32_FLOAT))
      position = elements[i].AlignedByteOffset;
    else if (name == "TEXCOORD" && elements[i].Format == DXGI_FORMAT_R32G32_FLOAT)
      texcoord = elements[i].AlignedByteOffset;
  }
  if (position == UINT(-1) || texcoord == UINT(-1)) return E_INVALIDARG;
  if (!layout) return S_FALSE;
  *layout = InputLayout::Make(this, position, texcoord).Detach();
  return S_OK;
}

}  // namespace corvane::d3d11

using namespace corvane::d3d11;

// Nothing is translated: the text is looked up by fingerprint, and the blob receives a ShaderCode
// naming the program. Macros, includes and flags are ignored, so a variant is told apart by its
// text alone.
HRESULT WINAPI D3DCompile(LPCVOID pSrcData, SIZE_T SrcDataSize, LPCSTR, const D3D_SHADER_MACRO*, ID3DInclude*,
                          LPCSTR pEntrypoint, LPCSTR pTarget, UINT, UINT, ID3DBlob** ppCode, ID3DBlob** ppErrorMsgs) {
  if (ppCode) *ppCode = nullptr;
  if (ppErrorMsgs) *ppErrorMsgs = nullptr;
  if (!pSrcData || SrcDataSize == 0 || !ppCode) return E_INVALIDARG;
  std::string_view text(static_cast<const char*>(pSrcData), SrcDataSize);
  // Cuts at the first zero, so a size that counts the string's terminator gives the same
  // fingerprint as one that does not. Without a zero, find gives npos and substr keeps the whole
  // text.
  text = text.substr(0, text.find('\0'));
  const uint64_t fingerprint = Fingerprint(text);
  const KnownProgram* known = nullptr;
  for (const KnownProgram& program : kKnown)
    if (program.fingerprint == fingerprint) known = &program;
  if (!known) return Fail(ppErrorMsgs, "(1,1): error X3000: the CPU shader compiler does not know this program");
  const std::string_view entry = pEntrypoint ? pEntrypoint : "";
  // The entry point must be named exactly PS or VS, according to the stage of the program found; a
  // null name counts as empty and is refused.
  if (entry != (known->stage == 0 ? "PS" : "VS"))
    return Fail(ppErrorMsgs, "error X3501: '" + std::string(entry) + "': entrypoint not found");
  const std::string_view target = pTarget ? pTarget : "";
  if (!ProfileFits(target, known->stage))
    return Fail(ppErrorMsgs, "error X3504: profile '" + std::string(target) + "' does not fit this program");
  ShaderCode code;
  code.stage = known->stage;
  code.program = known->program;
  code.options = known->options;
  *ppCode = Blob::Make(&code, sizeof code).Detach();
  return S_OK;
}
