// Texture creation as tests script it: scripted results of CreateTexture2D and formats whose
// unordered-access binding the device refuses.
#include "Internal.h"

namespace corvane::d3d11 {

// Asks the refusal set first, so a refused unordered-access texture does not use up a scripted
// result. Otherwise each call takes one result from the front: after {E_OUTOFMEMORY, S_OK} the
// first call fails, the second passes, and from then on the empty queue answers S_OK.
HRESULT Device::TextureScriptedResult(const D3D11_TEXTURE2D_DESC& desc) {
  std::lock_guard lock(m_scriptLock);
  if ((desc.BindFlags & D3D11_BIND_UNORDERED_ACCESS) && m_unorderedRefused.count(desc.Format)) return E_INVALIDARG;
  if (m_textureResults.empty()) return S_OK;
  const HRESULT hr = m_textureResults.front();
  m_textureResults.pop_front();
  return hr;
}

// Replaces what is left of an earlier script instead of adding to it; an empty list ends the
// script.
void Device::TextureResultsSet(std::vector<HRESULT> results) {
  std::lock_guard lock(m_scriptLock);
  m_textureResults.assign(results.begin(), results.end());
}

void Device::UnorderedAccessRefuse(DXGI_FORMAT format, bool refuse) {
  std::lock_guard lock(m_scriptLock);
  if (refuse)
    m_unorderedRefused.insert(format);
  else
    m_unorderedRefused.erase(format);
}

}  // namespace corvane::d3d11

// Null results give an empty list whatever the count says, which clears the script.
void D3D11Cpu_TextureResultsSet(ID3D11Device* device, const HRESULT* results, UINT count) {
  if (!device) return;
  std::vector<HRESULT> list;
  if (results) list.assign(results, results + count);
  corvane::d3d11::DeviceFrom(device)->TextureResultsSet(std::move(list));
}

UINT64 D3D11Cpu_TexturesCreated(ID3D11Device* device) {
  return device ? corvane::d3d11::DeviceFrom(device)->TexturesCreated() : 0;
}

void D3D11Cpu_UnorderedAccessRefuse(ID3D11Device* device, DXGI_FORMAT format, BOOL refuse) {
  if (device) corvane::d3d11::DeviceFrom(device)->UnorderedAccessRefuse(format, refuse != FALSE);
}
