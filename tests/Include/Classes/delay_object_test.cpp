// The delay object base: inert without a plug-in, frames through a plug-in on the caller's thread
// or on its worker, the live preview, and the settings it forwards and reports.
#include <atomic>

#include "Base/VxModule.h"
#include "Classes/VxDelayImpl.h"
#include "Devices/VxPropsImpl.h"
#include "support/Support.h"

namespace {

// The class passes itself to the base as template argument and supplies what the base works with:
// the settings tree `m_pXMLProps` and the `DelaySendLive` hook. Tests steer the delay by writing
// to the tree and observe it through the tree, the frame they pass in and `live`.
class DelayOwner : public CVxDelayImpl<DelayOwner> {
 public:
  DelayOwner() {
    // The tree has to exist before `DelayDefaultsSet`, whose defaults are then readable from it,
    // such as "false" for `mdelay.enabled`.
    CoXMLNode::CreateNamed(m_pXMLProps, u"m-props", nullptr);
    DelayDefaultsSet();
  }
  HRESULT DelaySendLive(IUnknown*, IUnknown* frame) {
    // Each entry holds a reference, so the frames stay alive and can be compared in sending order
    // after the call.
    live.push_back(frame);
    return S_OK;
  }
  std::u16string Get(LPCWSTR path) {
    CComBSTR out;
    BYTE found = 0;
    PropsGetStr(m_pXMLProps, path, out, nullptr, &found);
    // The marker keeps an absent key apart from a key whose value is empty.
    return found ? std::u16string(out.m_str ? out.m_str : u"") : u"<missing>";
  }
  void Set(LPCWSTR path, LPCWSTR value) { PropsStringSet(m_pXMLProps, path, value, true, false); }

  XMLNodePtr m_pXMLProps;
  std::vector<CComPtr<IUnknown>> live;
};

// A delay plug-in that returns the frame it was given one call earlier (the first call returns
// the frame itself), holds a fixed span and keeps its settings in a tree of its own.
class CFakeDelay : public CComObjectRootEx<CComMultiThreadModel>,
                   public IVxPropsImpl<CFakeDelay, IVxProps>,
                   public IVxDelayControl,
                   public IVxPlugin {
 public:
  // ATL answers IUnknown with the first entry, so that entry fixes the identity of the object.
  BEGIN_COM_MAP(CFakeDelay)
  COM_INTERFACE_ENTRY(IVxDelayControl)
  COM_INTERFACE_ENTRY(IVxPlugin)
  COM_INTERFACE_ENTRY(IVxProps)
  END_COM_MAP()

  STDMETHOD(DelayStart)() override {
    // Counted before the result is returned, so a start that fails is counted as well.
    ++starts;
    return startResult;
  }
  STDMETHOD(DelayReserved)() override { return E_NOTIMPL; }
  // The span is 35000000 - 10000000 = 25000000; at ten million units to the second that is 2.5 s,
  // which the tests read back as "2.50".
  STDMETHOD(DelayRangeGet)(LONGLONG* start, LONGLONG* end) override {
    *start = 10000000;
    *end = 35000000;
    return S_OK;
  }
  // Stopping does not clear `previous`: after a restart the first output is still the last frame
  // received before the stop.
  STDMETHOD(DelayStop)() override {
    ++stops;
    return S_OK;
  }
  STDMETHOD(OnMediaReceive)(LONGLONG, IUnknown*, IUnknown* frame, IUnknown** result) override {
    // For inputs A, B, C the outputs are A, A, B. `out` takes its reference before `previous` is
    // overwritten, so the older frame survives the change, and `Detach` then hands that reference
    // to the caller.
    CComPtr<IUnknown> out = previous ? previous : CComPtr<IUnknown>(frame);
    previous = frame;
    *result = out.Detach();
    // Raised last, after the output and `previous` are set, so a test that polls this counter and
    // sees it grow knows the frame was handled.
    ++received;
    return S_OK;
  }
  STDMETHOD(OnMediaEnd)(LONGLONG, IUnknown*, ULONG) override { return S_OK; }
  STDMETHOD(OnMediaFlush)(LONGLONG, IUnknown*, ULONG) override { return S_OK; }

  // Atomic because in asynchronous mode the worker calls the plug-in while the test thread reads
  // the counters.
  std::atomic<int> starts{0}, stops{0}, received{0};
  HRESULT startResult = S_OK;
  CComPtr<IUnknown> previous;
};

CComPtr<IUnknown> NewFrame() {
  CComPtr<IUnknown> frame;
  EXPECT_HR(S_OK, QvFactory_Get()->QvFrameCreatePlain(0, &frame));
  return frame;
}

// `CreateInstance` returns an object with no references, and `holder` takes the first one. The raw
// pointer returned is valid only while `holder` or another owner keeps the object alive.
CComObject<CFakeDelay>* NewPlugin(CComPtr<IUnknown>& holder) {
  CComObject<CFakeDelay>* plugin = nullptr;
  EXPECT_HR(S_OK, CComObject<CFakeDelay>::CreateInstance(&plugin));
  // The cast picks one base, as a direct conversion to IUnknown would be ambiguous with several
  // COM interfaces.
  holder = static_cast<IVxDelayControl*>(plugin);
  return plugin;
}

TEST(DelayObject, WithoutAPlugInFramesPassAndTheDelaySwitchesItselfOff) {
  DelayOwner owner;
  EXPECT_EQ(u"false", owner.Get(u"object::mdelay.enabled"));
  EXPECT_EQ(u"false", owner.Get(u"object::mdelay.live_preview"));
  owner.Set(u"object::mdelay.enabled", u"true");
  CComPtr<IUnknown> frame = NewFrame(), sent = frame;
  // True means the caller goes on with the frame it passed in. The frame is an in-out argument, so
  // it is compared with a copy taken before.
  EXPECT_TRUE(owner.DelayProcess(nullptr, frame));
  EXPECT_EQ(sent, frame);
  EXPECT_EQ(u"false", owner.Get(u"object::mdelay.enabled"));

  CComBSTR text;
  // S_FALSE still comes with a text, "0.00", so the caller has something to show without a
  // plug-in.
  EXPECT_HR(S_FALSE, owner.DelayPropsGet(u"OBJECT::mdelay.available", &text));
  EXPECT_EQ(std::u16string(u"0.00"), std::u16string(text.m_str));
  // Forwarded keys fall through to the object's own properties.
  CComBSTR value;
  EXPECT_HR(VxDelayDetail::kNotDelayKey, owner.DelayPropsGet(u"object::mdelay.time", &value));
  EXPECT_HR(VxDelayDetail::kNotDelayKey, owner.DelayPropsSet(u"object::mdelay.time", u"2"));
  EXPECT_HR(VxDelayDetail::kNotDelayKey, owner.DelayPropsGet(nullptr, &value));
  EXPECT_FALSE(owner.DelayIsLivePreview());
}

TEST(DelayObject, SynchronousPlugInReplacesFramesAndSendsTheLivePreview) {
  DelayOwner owner;
  CComPtr<IUnknown> holder;
  CComObject<CFakeDelay>* plugin = NewPlugin(holder);
  owner.DelayPluginSet(holder);
  owner.Set(u"object::mdelay.enabled", u"true");
  owner.Set(u"object::mdelay.live_preview", u"true");
  EXPECT_TRUE(owner.DelayIsLivePreview());

  CComPtr<IUnknown> first = NewFrame(), second = NewFrame();
  CComPtr<IUnknown> frame = first;
  // False although the frame is unchanged: the plug-in handled it and, having no older frame,
  // returned the same one. The result cannot be read as "the frame differs".
  EXPECT_FALSE(owner.DelayProcess(nullptr, frame));
  EXPECT_EQ(first, frame);
  frame = second;
  EXPECT_FALSE(owner.DelayProcess(nullptr, frame));
  EXPECT_EQ(first, frame);  // the plug-in's older frame in its place
  ASSERT_EQ(2u, owner.live.size());
  EXPECT_EQ(second, owner.live[1]);  // the undelayed frame went out at once

  // Switched off: the plug-in is stopped and frames pass.
  owner.Set(u"object::mdelay.enabled", u"false");
  frame = second;
  // `Set` just writes the tree; the stop is checked after this call, in which the delay meets the
  // new value.
  EXPECT_TRUE(owner.DelayProcess(nullptr, frame));
  EXPECT_EQ(1, plugin->stops.load());
  // A plug-in that does not start switches the delay off.
  plugin->startResult = E_FAIL;
  owner.Set(u"object::mdelay.enabled", u"true");
  EXPECT_TRUE(owner.DelayProcess(nullptr, frame));
  EXPECT_EQ(u"false", owner.Get(u"object::mdelay.enabled"));
}

TEST(DelayObject, AsynchronousFirstFramePassesAndTheWorkersOutputReplacesALaterOne) {
  DelayOwner owner;
  CComPtr<IUnknown> holder;
  CComObject<CFakeDelay>* plugin = NewPlugin(holder);
  owner.DelayPluginSet(holder);
  owner.Set(u"object::mdelay.enabled", u"true");
  owner.Set(u"object::mdelay.async", u"true");
  CComPtr<IUnknown> first = NewFrame(), second = NewFrame(), third = NewFrame();
  CComPtr<IUnknown> frame = first;
  EXPECT_TRUE(owner.DelayProcess(nullptr, frame));
  EXPECT_EQ(first, frame);
  // Waits until the worker has handled the frame, for 500 rounds of 2 ms at least. Without the
  // wait the next call could come before the output is there, and the result would depend on
  // timing.
  for (int i = 0; i < 500 && plugin->received.load() < 1; ++i) Sleep(2);
  ASSERT_EQ(1, plugin->received.load());
  // Each later call takes the worker's output for the frame before it (the plug-in's older frame).
  frame = second;
  EXPECT_FALSE(owner.DelayProcess(nullptr, frame));
  // Compares COM identity, since the replacement may be another interface pointer of the same
  // object; a plain pointer comparison could fail.
  EXPECT_TRUE(frame.IsEqualObject(first));
  for (int i = 0; i < 500 && plugin->received.load() < 2; ++i) Sleep(2);
  frame = third;
  EXPECT_FALSE(owner.DelayProcess(nullptr, frame));
  EXPECT_TRUE(frame.IsEqualObject(first));
  for (int i = 0; i < 500 && plugin->received.load() < 3; ++i) Sleep(2);
  frame = first;
  EXPECT_FALSE(owner.DelayProcess(nullptr, frame));
  // The worker's outputs for first, second and third are first, first and second, each taken one
  // call later, so the fourth call is the earliest to give `second`.
  EXPECT_TRUE(frame.IsEqualObject(second));
  // The replacement is the frame's internal interface.
  CComPtr<IUnknown> expected;
  second->QueryInterface(__uuidof(IVxFrame_I), reinterpret_cast<void**>(&expected));
  EXPECT_EQ(expected, frame);
  owner.DelayReset();
}

TEST(DelayObject, ForwardedKeysNeedTheExactCaseAfterThePrefix) {
  DelayOwner owner;
  CComPtr<IUnknown> holder;
  NewPlugin(holder);
  CComQIPtr<IVxProps> pluginProps(holder);
  // Set before the plug-in is bound, and without the "object::" prefix, which belongs to the
  // owner's names and not to the plug-in's.
  ASSERT_HR(S_OK, pluginProps->PropsSet(CComBSTR(u"mdelay.time"), CComBSTR(u"4.5")));
  owner.DelayPluginSet(holder);
  EXPECT_EQ(u"4.5", owner.Get(u"object::mdelay.time"));  // copied into the tree when bound

  // The prefix is matched in either case, while the rest must be exact: "OBJECT::mdelay.time" is
  // forwarded, "object::MDELAY.time" is not, and neither is a name without the prefix.
  EXPECT_HR(S_OK, owner.DelayPropsSet(u"OBJECT::mdelay.time", u"7"));
  CComBSTR value;
  EXPECT_HR(S_OK, owner.DelayPropsGet(u"object::mdelay.time", &value));
  EXPECT_EQ(std::u16string(u"7"), std::u16string(value.m_str));
  EXPECT_HR(VxDelayDetail::kNotDelayKey, owner.DelayPropsSet(u"object::MDELAY.time", u"9"));
  EXPECT_HR(VxDelayDetail::kNotDelayKey, owner.DelayPropsSet(u"mdelay.time", u"9"));
  CComBSTR span;
  EXPECT_HR(S_OK, owner.DelayPropsGet(u"object::mdelay.available", &span));
  EXPECT_EQ(std::u16string(u"2.50"), std::u16string(span.m_str));
}

}  // namespace

TEST(DelayObject, PluginIsHandedOutOnlyWhileLoaded) {
  DelayOwner owner;
  CComPtr<IUnknown> got;
  EXPECT_HR(E_NOINTERFACE, owner.DelayPluginGet(&got));
  // The failed call must leave the pointer null, also because `got` is passed by address again
  // below and ATL asserts that it is empty then.
  EXPECT_EQ(nullptr, got.p);
  CComPtr<IUnknown> holder;
  NewPlugin(holder);
  owner.DelayPluginSet(holder);
  ASSERT_HR(S_OK, owner.DelayPluginGet(&got));
  EXPECT_TRUE(got.IsEqualObject(holder));
}
