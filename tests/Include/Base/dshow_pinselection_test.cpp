// The pin selection base: identity of pins and the filling from a filter.
#include <gtest/gtest.h>

#include "DSTL/DShowX/DSPinSelection.h"
#include "com/refcounted.h"
#include "PinStub.h"
#include "dsobjs_testfilter.h"
#include "support/Support.h"

namespace {

// A pin whose IUnknown face is not its IPin face.
class TwoFacedPin : public CRefCounted<TwoFacedPin, IKsPropertySet, PinStub> {
 public:
  // These three stubs only make the class instantiable. What matters is the extra IKsPropertySet
  // base, which gives the object a second interface pointer besides IPin.
  STDMETHODIMP Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP Get(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD, DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP QuerySupported(REFGUID, DWORD, DWORD*) override { return E_NOTIMPL; }
};

// A selector that takes every pin the base lets through.
class TakeAll : public CPinSelection {
 public:
  // Puts the pin straight into the held list without asking Select, so a test can set up what
  // counts as already held.
  void Add(IPin* pin) { m_pins.push_back(pin); }
};

TEST(PinSelection, APinIsKnownByIdentityWhicheverFaceIsGiven) {
  auto pin = TwoFacedPin::Make();
  CComPtr<IPin> asPin;
  ASSERT_HR(S_OK, pin->QueryInterface(IID_IPin, reinterpret_cast<void**>(&asPin)));
  CComPtr<IUnknown> asUnknown;
  ASSERT_HR(S_OK, pin->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&asUnknown)));
  // The whole test rests on these two addresses being different. If they were equal, a plain
  // pointer comparison in Select would pass as well.
  ASSERT_NE(static_cast<void*>(asPin.p), static_cast<void*>(asUnknown.p));
  TakeAll selection;
  EXPECT_EQ(S_OK, selection.Select(asUnknown));
  // A null pointer matches nothing that is held, so it is let through like an unknown pin.
  EXPECT_EQ(S_OK, selection.Select(nullptr));
  selection.Add(asPin);
  EXPECT_EQ(S_FALSE, selection.Select(asUnknown));
  EXPECT_EQ(S_FALSE, selection.Select(asPin));
  auto other = TwoFacedPin::Make();
  // Another object of the same class is a different identity and stays selectable. The cast
  // settles which interface face is passed.
  EXPECT_EQ(S_OK, selection.Select(static_cast<IPin*>(other.p)));
}

TEST(PinSelection, SelectPinsTakesEachPinOnceAndRefillsAlike) {
  CComPtr<CComObject<dsobjs::TestFilter>> filter;
  // Attach takes over the reference that Make hands out, without adding one.
  filter.Attach(dsobjs::TestFilter::Make());
  filter->AddPin(u"Out");
  TakeAll selection;
  ASSERT_HR(S_OK, selection.SelectPins(filter));
  // Only one pin was added above, so the filter brings one of its own.
  ASSERT_EQ(2u, selection.GetCount());
  IPin* first = selection.GetAt(0);
  ASSERT_HR(S_FALSE, selection.SelectPins(filter));  // already held: nothing is taken twice
  EXPECT_EQ(2u, selection.GetCount());
  selection.RemoveAll();
  ASSERT_HR(S_OK, selection.SelectPins(filter));
  ASSERT_EQ(2u, selection.GetCount());
  EXPECT_EQ(first, selection.GetAt(0));
  EXPECT_HR(E_INVALIDARG, selection.SelectPins(nullptr));
}

}  // namespace
