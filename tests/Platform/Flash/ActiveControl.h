// The simulated Flash control from its module, loaded with a movie and active in place on the
// calling thread in a windowless site that offers only a timer, which the test ticks by hand.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Flash/FlashControl.h"
#include "atlbase.h"
#include "com/oleembed.h"
#include "com/oletimer.h"
#include "com/persistinit.h"
#include "com/refcounted.h"
#include "support/Support.h"
#include "win/utf.h"

namespace corvane::test {

// Hosts the control for a test. ActiveControl makes a timer and a site, creates the control by
// class, loads it from a property bag whose one value names the movie, then gives it the site and
// activates it in place. The control can reach the timer through the site's QueryService and leave
// a sink with Advise; from then on Tick calls that sink, on the thread that calls Tick. The site
// and ActiveControl share one timer object, so it must be in the site before activation.
class MovieBag : public CRefCounted<MovieBag, IPropertyBag> {
 public:
  std::map<std::u16string, CComVariant> values;
  STDMETHOD(Read)(LPCOLESTR name, VARIANT* value, IErrorLog*) override {
    const auto it = values.find(name);
    // A missing name leaves the caller's value untouched. VariantCopy clears its target before
    // copying, so the caller must pass an initialised VARIANT.
    return it == values.end() ? E_INVALIDARG : VariantCopy(value, &it->second);
  }
  STDMETHOD(Write)(LPCOLESTR, VARIANT*) override { return E_NOTIMPL; }
};

// The timer the test ticks by hand, as the item's timer in the mode without a clock.
class HandTimer : public CRefCounted<HandTimer, ITimer, ITimerService> {
 public:
  CComPtr<ITimerSink> sink;
  STDMETHOD(Advise)(VARIANT, VARIANT, VARIANT, DWORD, ITimerSink* s, DWORD* cookie) override {
    // One sink is held at a time: a later Advise replaces the earlier one, and both get cookie 1.
    sink = s;
    *cookie = 1;
    return S_OK;
  }
  STDMETHOD(Unadvise)(DWORD) override {
    sink.Release();
    return S_OK;
  }
  STDMETHOD(Freeze)(BOOL) override { return E_NOTIMPL; }
  STDMETHOD(GetTime)(VARIANT*) override { return E_NOTIMPL; }
  STDMETHOD(CreateTimer)(ITimer*, ITimer** timer) override {
    *timer = this;
    // Service and timer are the same object, so the pointer handed out needs a reference of its
    // own for the caller to release.
    AddRef();
    return S_OK;
  }
  STDMETHOD(GetNamedTimer)(REFGUID, ITimer**) override { return E_NOTIMPL; }
  STDMETHOD(SetNamedTimerReference)(REFGUID, ITimer*) override { return E_NOTIMPL; }
  void Tick() {
    // The time stays VT_EMPTY, as there is no clock; a sink can learn from it only that a tick
    // came.
    VARIANT now;
    VariantInit(&now);
    if (sink) sink->OnTimer(now);
  }
};

// A windowless site that offers only the timer service.
class SoundSite : public CRefCounted<SoundSite, IOleClientSite, IOleInPlaceSiteWindowless, IServiceProvider> {
 public:
  CComPtr<HandTimer> timer;
  STDMETHOD(QueryService)(REFGUID service, REFIID riid, void** object) override {
    *object = nullptr;
    // The timer is used without a null check, so it has to be set before the control asks for this
    // service.
    return IsEqualGUID(service, IID_ITimerService) ? timer->QueryInterface(riid, object) : E_NOTIMPL;
  }
  STDMETHOD(SaveObject)() override { return E_NOTIMPL; }
  STDMETHOD(GetMoniker)(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  STDMETHOD(GetContainer)(IOleContainer**) override { return E_NOINTERFACE; }
  STDMETHOD(ShowObject)() override { return S_OK; }
  STDMETHOD(OnShowWindow)(BOOL) override { return S_OK; }
  STDMETHOD(RequestNewObjectLayout)() override { return E_NOTIMPL; }
  STDMETHOD(GetWindow)(HWND*) override { return E_FAIL; }
  STDMETHOD(ContextSensitiveHelp)(BOOL) override { return E_NOTIMPL; }
  STDMETHOD(CanInPlaceActivate)() override { return S_OK; }
  STDMETHOD(OnInPlaceActivate)() override { return S_OK; }
  STDMETHOD(OnUIActivate)() override { return E_UNEXPECTED; }
  // Position and clip are the same 96 x 64 rectangle that ActiveControl passes to DoVerb; change
  // the two together.
  STDMETHOD(GetWindowContext)(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc, LPRECT position, LPRECT clip,
                              LPOLEINPLACEFRAMEINFO) override {
    *frame = nullptr;
    *doc = nullptr;
    *position = *clip = RECT{0, 0, 96, 64};
    return S_OK;
  }
  STDMETHOD(Scroll)(SIZE) override { return E_NOTIMPL; }
  STDMETHOD(OnUIDeactivate)(BOOL) override { return S_OK; }
  STDMETHOD(OnInPlaceDeactivate)() override { return S_OK; }
  STDMETHOD(DiscardUndoState)() override { return E_NOTIMPL; }
  STDMETHOD(DeactivateAndUndo)() override { return E_NOTIMPL; }
  STDMETHOD(OnPosRectChange)(LPCRECT) override { return E_NOTIMPL; }
  STDMETHOD(OnInPlaceActivateEx)(BOOL* noRedraw, DWORD) override {
    if (noRedraw) *noRedraw = FALSE;
    return S_OK;
  }
  STDMETHOD(OnInPlaceDeactivateEx)(BOOL) override { return S_OK; }
  STDMETHOD(RequestUIActivate)() override { return E_NOTIMPL; }
  STDMETHOD(CanWindowlessActivate)() override { return S_OK; }
  STDMETHOD(GetCapture)() override { return S_FALSE; }
  STDMETHOD(SetCapture)(BOOL) override { return E_NOTIMPL; }
  STDMETHOD(GetFocus)() override { return S_FALSE; }
  STDMETHOD(SetFocus)(BOOL) override { return E_NOTIMPL; }
  STDMETHOD(GetDC)(LPCRECT, DWORD, HDC*) override { return E_FAIL; }
  STDMETHOD(ReleaseDC)(HDC) override { return E_FAIL; }
  STDMETHOD(InvalidateRect)(LPCRECT, BOOL) override { return S_OK; }
  STDMETHOD(InvalidateRgn)(HRGN, BOOL) override { return S_OK; }
  STDMETHOD(ScrollRect)(INT, INT, LPCRECT, LPCRECT) override { return E_NOTIMPL; }
  STDMETHOD(AdjustRect)(LPRECT) override { return E_NOTIMPL; }
  STDMETHOD(OnDefWindowMessage)(UINT, WPARAM, LPARAM, LRESULT*) override { return S_FALSE; }
};

// The control playing `movie`, active in place on the calling thread (so its wave-out device
// opens there), ticked by `timer`.
struct ActiveControl {
  CComPtr<IUnknown> control;
  CComPtr<SoundSite> site;
  CComPtr<HandTimer> timer;
  explicit ActiveControl(const std::string& movie) {
    // Attach takes the pointer without adding a reference, whereas the assignment to the site's
    // timer below adds one.
    timer.Attach(new HandTimer);
    site.Attach(new SoundSite);
    site->timer = timer;
    EXPECT_HR(S_OK, CoCreateInstance(CLSID_ShockwaveFlash, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                     reinterpret_cast<void**>(&control)));
    // A failed creation is already recorded by the expectation; control stays null, which the
    // destructor checks too.
    if (!control) return;
    CComPtr<MovieBag> bag;
    bag.Attach(new MovieBag);
    bag->values[u"Movie"] = CComVariant(corvane::win::ToUtf16(movie).c_str());
    EXPECT_HR(S_OK, CComQIPtr<IPersistPropertyBag>(control)->Load(bag, nullptr));
    CComQIPtr<IOleObject> object(control);
    EXPECT_HR(S_OK, object->SetClientSite(site));
    RECT position{0, 0, 96, 64};
    EXPECT_HR(S_OK, object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site, 0, nullptr, &position));
  }
  ~ActiveControl() {
    // The body runs before the members are released, so site and timer are still alive for
    // whatever the control calls on them while closing.
    if (control) CComQIPtr<IOleObject>(control)->Close(OLECLOSE_NOSAVE);
  }
};

}  // namespace corvane::test
