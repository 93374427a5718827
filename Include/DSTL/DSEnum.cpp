#include "DSTL/DSEnum.h"

#include <cstdint>

#include "DSTL/DSMediaType.h"

namespace VxDSEnum {

HRESULT Next(State& state, const Ops& ops, ULONG count, void* array, ULONG* fetched) {
  if (fetched) *fetched = 0;  // also for every refusal: nothing was handed out
  if (!array) return E_POINTER;
  if (!fetched && count > 1) return E_INVALIDARG;
  if (state.m_bOutOfSync) return VFW_E_ENUM_OUT_OF_SYNC;
  ULONG handed = 0;
  while (handed < count) {
    const HRESULT hr = ops.get(ops.self, state.m_nPosition, array, handed);
    if (hr == S_OK) {
      ++state.m_nPosition;
      ++handed;
      continue;
    }
    if (SUCCEEDED(hr)) break;  // past the last item
    // Nothing of this call stays handed out.
    state.m_nPosition -= static_cast<INT>(handed);
    for (ULONG i = 0; i < handed; ++i) ops.drop(array, i);
    if (hr == VFW_E_ENUM_OUT_OF_SYNC) state.m_bOutOfSync = true;
    return hr;
  }
  if (fetched) *fetched = handed;
  return handed < count ? S_FALSE : S_OK;
}

HRESULT ItemCheck(State& state, const Ops& ops, INT position) {
  const HRESULT hr = ops.check(ops.self, position);
  if (hr == VFW_E_ENUM_OUT_OF_SYNC) state.m_bOutOfSync = true;
  return hr;
}

HRESULT Skip(State& state, const Ops& ops, ULONG count) {
  if (state.m_bOutOfSync) return VFW_E_ENUM_OUT_OF_SYNC;
  // A count that would carry the position beyond the 32-bit range simply lies past the end.
  const int64_t last = static_cast<int64_t>(state.m_nPosition) + (count == 0 ? 0 : static_cast<int64_t>(count) - 1);
  const HRESULT hr = last > INT32_MAX ? S_FALSE : ItemCheck(state, ops, static_cast<INT>(last));
  if (FAILED(hr)) return hr;
  const int64_t next = static_cast<int64_t>(state.m_nPosition) + count;
  state.m_nPosition = next > INT32_MAX ? INT32_MAX : static_cast<INT>(next);
  return hr;
}

HRESULT MediaTypeHandOut(const AM_MEDIA_TYPE& type, AM_MEDIA_TYPE** out) {
  *out = nullptr;
  if (!GuidIsSet(type.majortype)) return S_FALSE;  // a type is set once its major type is
  *out = MediaTypeCreateCopy(&type);
  return *out ? S_OK : E_FAIL;
}

}  // namespace VxDSEnum
