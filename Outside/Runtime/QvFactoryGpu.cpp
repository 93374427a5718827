// The frame factory's choice of graphics adapter, over the adapter list of the Direct3D 11 layer.
#include <cstring>
#include <iterator>

#include "QvFactory.h"
#include "d3d11cpu.h"
#include "dxgi.h"

namespace corvane::runtime {
namespace {

// Joins the halves of a LUID into one 64-bit value. HighPart is signed, so it passes through
// uint32_t before it is widened and shifted: HighPart 1 with LowPart 2 gives 0x100000002.
LONGLONG LuidValue(const LUID& luid) {
  return static_cast<LONGLONG>((static_cast<uint64_t>(static_cast<uint32_t>(luid.HighPart)) << 32) | luid.LowPart);
}

HRESULT AdapterDesc(UINT index, DXGI_ADAPTER_DESC* desc) {
  CComPtr<IDXGIAdapter> adapter;
  const HRESULT hr = D3D11Cpu_AdapterGet(index, &adapter);
  if (FAILED(hr)) return hr;
  return adapter->GetDesc(desc);
}

}  // namespace

STDMETHODIMP CQvFactory::GPUGetCount(LONG* _pnCount) {
  if (!_pnCount) return E_POINTER;
  // Indexes are tried from 0 until one fails, and that index is the count. With no adapter at all
  // the answer is 0 and still S_OK.
  LONG count = 0;
  DXGI_ADAPTER_DESC desc{};
  while (SUCCEEDED(AdapterDesc(static_cast<UINT>(count), &desc))) ++count;
  *_pnCount = count;
  return S_OK;
}

STDMETHODIMP CQvFactory::GPUGetAdapterDescByIndex(LONG _nIndex, VX_ADAPTER_DESC* _pDesc) {
  if (!_pDesc) return E_POINTER;
  if (_nIndex < 0) return E_INVALIDARG;
  DXGI_ADAPTER_DESC desc{};
  const HRESULT hr = AdapterDesc(static_cast<UINT>(_nIndex), &desc);
  // An index past the end of the list is reported as a bad argument; other failures reach the
  // caller unchanged.
  if (FAILED(hr)) return hr == DXGI_ERROR_NOT_FOUND ? E_INVALIDARG : hr;
  *_pDesc = VX_ADAPTER_DESC{};
  static_assert(sizeof(_pDesc->szDescription) == sizeof(desc.Description));
  std::memcpy(_pDesc->szDescription, desc.Description, sizeof(desc.Description));
  _pDesc->szDescription[std::size(_pDesc->szDescription) - 1] = 0;
  _pDesc->llAdapterLuid = LuidValue(desc.AdapterLuid);
  return S_OK;
}

STDMETHODIMP CQvFactory::GPUSetAdapterByLuid(LONGLONG _llAdapterLuid, BSTR) {
  DXGI_ADAPTER_DESC desc{};
  // The value is stored only when a listed adapter carries it, so a refused LUID leaves the
  // earlier choice in force.
  for (UINT i = 0; SUCCEEDED(AdapterDesc(i, &desc)); ++i) {
    if (LuidValue(desc.AdapterLuid) == _llAdapterLuid) {
      m_adapterLuid.store(_llAdapterLuid);
      return S_OK;
    }
  }
  return E_INVALIDARG;
}

}  // namespace corvane::runtime
