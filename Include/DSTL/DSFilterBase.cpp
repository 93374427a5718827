#include "DSTL/DSFilterBase.h"

namespace VxDSFilter {

void NameCopy(WCHAR* target, LPCWSTR name) {
  int i = 0;
  if (name)
    for (; i < MAX_FILTER_NAME - 1 && name[i]; ++i) target[i] = name[i];
  target[i] = 0;
}

namespace {
bool SameId(LPCWSTR a, LPCWSTR b) {
  if (!a || !b) return false;
  for (; *a && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}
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
