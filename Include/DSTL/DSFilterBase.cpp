#include "DSTL/DSFilterBase.h"

#include "win/text.h"

namespace VxDSFilter {

void NameCopy(WCHAR* target, LPCWSTR name) {
  target[0] = 0;  // a missing name leaves the target empty
  if (name) lstrcpynW(target, name, MAX_FILTER_NAME);
}

namespace {
bool SameId(LPCWSTR a, LPCWSTR b) { return a && b && wcscmp(a, b) == 0; }
}  // namespace

HRESULT FindPin(IBaseFilter* filter, LPCWSTR id, IPin** pin) {
  if (pin) *pin = nullptr;
  if (!id || !pin) return E_POINTER;
  IEnumPins* pins = nullptr;
  HRESULT hr = filter->EnumPins(&pins);
  if (FAILED(hr)) return hr;
  if (!pins) return E_FAIL;
  pins->Reset();
  for (;;) {
    IPin* candidate = nullptr;
    ULONG fetched = 0;
    hr = pins->Next(1, &candidate, &fetched);
    if (hr == S_FALSE || (hr == S_OK && !candidate)) {
      if (candidate) candidate->Release();
      hr = VFW_E_NOT_FOUND;
      break;
    }
    if (hr != S_OK) {
      if (candidate) candidate->Release();
      if (SUCCEEDED(hr)) hr = E_FAIL;
      break;
    }
    LPWSTR candidateId = nullptr;
    hr = candidate->QueryId(&candidateId);
    if (FAILED(hr)) {
      candidate->Release();
      break;
    }
    const bool match = SameId(candidateId, id);
    CoTaskMemFree(candidateId);
    if (match) {
      *pin = candidate;
      hr = S_OK;
      break;
    }
    candidate->Release();
  }
  pins->Release();
  return hr;
}

}  // namespace VxDSFilter
