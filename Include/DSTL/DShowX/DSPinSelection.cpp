/*
 * Chooses pins of a filter by direction, connection, media type or category and gathers them in a
 * list held by the selector. SelectPins walks the filter's pins and asks Select about each one:
 * S_OK takes the pin, S_FALSE passes over it and a failure ends the walk. The derived Select
 * methods start with SelectBase, which turns away pins already held, and then chain the Test
 * methods while the answer stays S_OK.
 */
#include "DSTL/DShowX/DSPinSelection.h"

#include <new>

#include "Base/VxAutoObj.h"
#include "Base/VxLog.h"
#include "DSTL/DSCalls.h"
#include "DSTL/DSMediaType.h"

namespace {

constexpr const char* kSource = "Include\\DSTL\\DShowX\\DSPinSelection";
constexpr int kSelectAttempts = 16;

// One COM object can hand out different pointers for different interfaces, so identities are
// compared and not raw pointers.
bool SameObject(IUnknown* a, IUnknown* b) {
  return VxAutoObjDetail::SameIdentity(VxAutoObjDetail::IdentityOf(a), VxAutoObjDetail::IdentityOf(b));
}

// An unset GUID matches everything: with only the major type set, every subtype of it passes.
bool TypeMatches(const AM_MEDIA_TYPE& mt, REFGUID major, REFGUID subtype) {
  if (GuidIsSet(major) && !GuidEqual(mt.majortype, major)) return false;
  if (GuidIsSet(subtype) && !GuidEqual(mt.subtype, subtype)) return false;
  return true;
}

// One walk of the enumerator from its start; the pins taken go to `out`.
HRESULT WalkPins(CPinSelection& selector, IEnumPins* pins, PinArray& out) {
  // Resetting also brings the enumerator back in step after the filter's pins have changed, which
  // lets SelectPins try again with the same one.
  if (HRESULT hr = EnumReset(pins); FAILED(hr)) return hr;
  for (;;) {
    CComPtr<IPin> pin;
    ULONG fetched = 0;
    HRESULT hr = EnumNext(pins, &pin, &fetched);
    if (FAILED(hr)) return hr;
    if (hr != S_OK) return S_OK;  // the end
    if (!VX_CHECK_TEXT_AT(kSource, fetched == 1, "cFetched == 1") || !pin) return E_FAIL;
    hr = selector.Select(pin);
    if (FAILED(hr)) return hr;
    if (hr == S_FALSE) continue;
    if (hr != S_OK) return E_FAIL;
    try {
      out.push_back(pin);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }
}

}  // namespace

int CPinSelection::Select(IUnknown* pin) {
  if (!pin) return S_OK;
  for (const CComPtr<IPin>& held : m_pins)
    if (SameObject(held, pin)) return S_FALSE;
  return S_OK;
}

HRESULT CPinSelection::SelectBase(IUnknown* unknown, CComPtr<IPin>& pin) {
  // The qualified name runs the base test itself; a plain call would go back to the override that
  // called this method.
  const HRESULT hr = CPinSelection::Select(unknown);
  if (hr != S_OK) return hr;
  // The base Select answers S_OK for a null pointer, so null is turned away here, as is an object
  // without IPin.
  if (!unknown || FAILED(unknown->QueryInterface(IID_IPin, reinterpret_cast<void**>(&pin)))) return S_FALSE;
  return S_OK;
}

HRESULT CPinSelection::SelectPinsFromEnum(CPinSelection& selector, IEnumPins* pins, PinArray& out) {
  out.clear();
  const HRESULT hr = WalkPins(selector, pins, out);
  if (FAILED(hr)) out.clear();
  return hr;
}

HRESULT CPinSelection::SelectPins(IBaseFilter* filter) {
  if (!VX_CHECK_TEXT_AT(kSource, filter != nullptr, "pFilterUnk != 0")) return E_INVALIDARG;
  CComPtr<IEnumPins> pins;
  HRESULT hr = FilterEnumPins(filter, &pins);
  if (FAILED(hr)) return hr;
  if (!pins) return E_FAIL;
  // Taken pins stay apart from m_pins until a walk succeeds. Select rejects what m_pins holds, so
  // if a walk that broke off had already added two pins there, the next attempt would skip them.
  PinArray taken;
  for (int attempt = 0; attempt < kSelectAttempts; ++attempt) {
    hr = SelectPinsFromEnum(*this, pins, taken);
    // Only pins that changed during the walk lead to another attempt; if the 16th also breaks off,
    // its code is returned.
    if (hr != VFW_E_ENUM_OUT_OF_SYNC) break;
  }
  if (FAILED(hr)) return hr;
  try {
    m_pins.insert(m_pins.end(), taken.begin(), taken.end());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return taken.empty() ? S_FALSE : S_OK;
}

HRESULT CPinSelection::TestDirection(IPin* pin, PIN_DIRECTION direction) {
  PIN_DIRECTION actual = PINDIR_INPUT;
  const HRESULT hr = PinQueryDirection(pin, &actual);
  if (FAILED(hr)) return hr;
  return actual == direction ? S_OK : S_FALSE;
}

HRESULT CPinSelection::TestConnection(IPin* pin, bool connected) {
  CComPtr<IPin> peer;
  HRESULT hr = PinConnectedTo(pin, &peer);
  if (hr == VFW_E_NOT_CONNECTED) return connected ? S_FALSE : S_OK;
  if (FAILED(hr)) return hr;
  CComPtr<IPin> back;
  if (peer) peer->ConnectedTo(&back);
  // Both ends must name each other. When the peer's ConnectedTo fails, back stays null and the
  // connection counts as broken too.
  if (!peer || !SameObject(back, pin)) {
    VX_ASSERT_TEXT_AT(kSource, false, "CPinSelection::TestConnection(): connection broken, pin pointers are different");
    return E_FAIL;
  }
  return connected ? S_OK : S_FALSE;
}

HRESULT CPinSelection::TestMediaType(IPin* pin, REFGUID major, REFGUID subtype) {
  if (!GuidIsSet(major) && !GuidIsSet(subtype)) {
    VX_ASSERT_TEXT_AT(kSource, false, "CPinSelection::TestMediaType(): Bad search conditions");
    return E_INVALIDARG;
  }
  CComPtr<IEnumMediaTypes> types;
  HRESULT hr = PinEnumMediaTypes(pin, &types);
  if (FAILED(hr)) return hr;
  if (!types) return S_FALSE;
  if (hr = EnumReset(types); FAILED(hr)) return hr;
  for (;;) {
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG fetched = 0;
    hr = EnumNext(types, &mt, &fetched);
    // Running out of types means no match, while a failure goes up through Select and ends the pin
    // walk.
    if (hr != S_OK || !mt) return FAILED(hr) ? hr : S_FALSE;
    const bool match = TypeMatches(*mt, major, subtype);
    // The entry belongs to the caller of Next and is freed on every pass, so the result of the
    // comparison is taken first.
    DeleteMediaType(mt);
    if (match) return S_OK;
  }
}

HRESULT CPinSelection::TestConnectionMediaType(IPin* pin, REFGUID major, REFGUID subtype) {
  if (!GuidIsSet(major) && !GuidIsSet(subtype)) {
    VX_ASSERT_TEXT_AT(kSource, false, "CPinSelection::TestConnectionMediaType(): Bad search conditions");
    return E_INVALIDARG;
  }
  CDSMediaType mt;
  // An unconnected pin gives a failure here, which would end a walk; CPinSelConnectedWithType
  // therefore tests the connection first.
  const HRESULT hr = PinConnectionMediaType(pin, &mt);
  if (FAILED(hr)) return hr;
  return TypeMatches(mt, major, subtype) ? S_OK : S_FALSE;
}

HRESULT CPinSelection::TestPinCategory(IPin* pin, REFGUID category) {
  CComQIPtr<IKsPropertySet> props(pin);
  if (!props) return S_FALSE;
  GUID actual = GUID_NULL;
  DWORD bytes = 0;
  HRESULT hr = E_UNEXPECTED;
  try {
    hr = KsPropertyGetPinCategory(props, &actual, &bytes);
  } catch (...) {
    hr = E_UNEXPECTED;
  }
  // A pin that cannot tell its category is passed over, so it does not end the walk for the
  // others.
  if (FAILED(hr)) return S_FALSE;
  VX_ASSERT_TEXT_AT(kSource, bytes == sizeof(GUID), "cbBytes == sizeof(GUID)");
  return GuidEqual(actual, category) ? S_OK : S_FALSE;
}

int CPinSelConnect::Select(IUnknown* unknown) {
  CComPtr<IPin> pin;
  HRESULT hr = SelectBase(unknown, pin);
  if (hr == S_OK) hr = TestConnection(pin, m_bConnected);
  return hr;
}

int CPinSelDir::Select(IUnknown* unknown) {
  CComPtr<IPin> pin;
  HRESULT hr = SelectBase(unknown, pin);
  if (hr == S_OK) hr = TestDirection(pin, m_eDir);
  return hr;
}

int CPinSelStd::Select(IUnknown* unknown) {
  CComPtr<IPin> pin;
  HRESULT hr = SelectBase(unknown, pin);
  if (hr == S_OK) hr = TestDirection(pin, m_eDir);
  if (hr == S_OK) hr = TestConnection(pin, m_bConnected);
  return hr;
}

int CPinSelOutFreeWithType::Select(IUnknown* unknown) {
  CComPtr<IPin> pin;
  HRESULT hr = SelectBase(unknown, pin);
  if (hr == S_OK) hr = TestDirection(pin, PINDIR_OUTPUT);
  if (hr == S_OK) hr = TestConnection(pin, false);
  // With neither GUID set, the first pin to get this far makes the whole selection fail with
  // E_INVALIDARG.
  if (hr == S_OK) hr = TestMediaType(pin, m_major, m_subtype);
  return hr;
}

HRESULT CPinSelOutFreeWithType::Reselect(IBaseFilter* filter) {
  // Pins still held would count as duplicates and be skipped, so the list is emptied before the
  // new walk.
  RemoveAll();
  return SelectPins(filter);
}

int CPinSelConnectedWithType::Select(IUnknown* unknown) {
  CComPtr<IPin> pin;
  HRESULT hr = SelectBase(unknown, pin);
  if (hr == S_OK) hr = TestDirection(pin, m_eDir);
  if (hr == S_OK) hr = TestConnection(pin, true);
  if (hr == S_OK) hr = TestConnectionMediaType(pin, m_major, m_subtype);
  return hr;
}

int CPinSelForConnect::Select(IUnknown* unknown) {
  CComPtr<IPin> pin;
  HRESULT hr = SelectBase(unknown, pin);
  if (hr == S_OK) hr = TestDirection(pin, m_eDir);
  if (hr == S_OK) hr = TestConnection(pin, false);
  // Type and category are optional here. An unset major type skips the type test, subtype
  // included, and so avoids the E_INVALIDARG that TestMediaType gives when both are unset.
  if (hr == S_OK && GuidIsSet(m_major)) hr = TestMediaType(pin, m_major, m_subtype);
  if (hr == S_OK && GuidIsSet(m_category)) hr = TestPinCategory(pin, m_category);
  return hr;
}
