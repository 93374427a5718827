// The generator's two filter pins against hand-made neighbours: the stream calls and their states,
// the redirected seeking and property sets, the connection searches and refusals, the allocator
// agreements of both buffer modes, and leaving the graph.
#include <algorithm>

#include "CharGenPeerPins.h"
#include "CoZrCharGen.h"
#include "DShowTestSupport.h"
#include "com/refcounted.h"
#include "support/Support.h"
#include "win/utf.h"

namespace {

// A frame is two bytes a pixel, so 720x576 gives biSizeImage 829440. AvgTimePerFrame is in 100 ns
// units: 400000 is 40 ms, 25 frames a second. For a YUV format biCompression holds the FOURCC,
// which is also the first field of the subtype GUID.
CDSMediaType Uyvy(LONG width, LONG height) {
  VIDEOINFOHEADER vih{};
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = width;
  vih.bmiHeader.biHeight = height;
  vih.bmiHeader.biBitCount = 16;
  vih.bmiHeader.biCompression = MEDIASUBTYPE_UYVY.Data1;
  vih.bmiHeader.biSizeImage = static_cast<DWORD>(width * height * 2);
  vih.AvgTimePerFrame = 400000;
  CDSMediaType type;
  MediaTypeInitVideoInfo(&type, MEDIATYPE_Video, MEDIASUBTYPE_UYVY, sizeof(vih), &vih);
  return type;
}

// The braces at the call sites fill buffer count, buffer size, alignment and prefix, in that
// order. The allocator comes back uncommitted, so a caller that wants samples from it must call
// Commit first. The checks are EXPECT rather than ASSERT because a fatal gtest assertion needs a
// function returning void.
CComPtr<IMemAllocator> Allocator(ALLOCATOR_PROPERTIES props) {
  CComPtr<IMemAllocator> allocator;
  EXPECT_HR(S_OK, CMemoryAllocatorT::Create(&allocator));
  ALLOCATOR_PROPERTIES actual{};
  EXPECT_HR(S_OK, allocator->SetProperties(&props, &actual));
  return allocator;
}

// An enumerator whose Reset fails.
class CBrokenTypes : public CRefCounted<CBrokenTypes, IEnumMediaTypes> {
 public:
  STDMETHOD(Next)(ULONG, AM_MEDIA_TYPE**, ULONG*) override { return S_FALSE; }
  STDMETHOD(Skip)(ULONG) override { return S_FALSE; }
  // The error is a code that the other failures of a connection search here don't use, so a test
  // can recognise it when Connect returns it.
  STDMETHOD(Reset)() override { return E_UNEXPECTED; }
  STDMETHOD(Clone)(IEnumMediaTypes**) override { return E_NOTIMPL; }
};

// The upstream output pin; with `seeking` it answers IMediaSeeking (only GetDuration does work).
class CUpPin : public CPeerPin<CUpPin, IMediaSeeking> {
 public:
  explicit CUpPin(const AM_MEDIA_TYPE& type) : CPeerPin(PINDIR_OUTPUT, type) {}
  // Refusing the query makes the pin look as if it had no seeking at all, although the class
  // implements the interface. The flag is read on each query, so a test may set it after the pin
  // is made.
  HRESULT QueryRefuse(REFIID riid) override {
    return !seeking && IsEqualIID(riid, IID_IMediaSeeking) ? E_NOINTERFACE : S_OK;
  }
  // Four seconds in 100 ns units. The value exists nowhere else in the tests' filter chain, so
  // getting it from the generator's output shows that the call crossed the filter.
  STDMETHOD(GetDuration)(LONGLONG* duration) override {
    *duration = 4 * 10000000LL;
    return S_OK;
  }
  STDMETHOD(GetCapabilities)(DWORD*) override { return E_NOTIMPL; }
  STDMETHOD(CheckCapabilities)(DWORD*) override { return E_NOTIMPL; }
  STDMETHOD(IsFormatSupported)(const GUID*) override { return E_NOTIMPL; }
  STDMETHOD(QueryPreferredFormat)(GUID*) override { return E_NOTIMPL; }
  STDMETHOD(GetTimeFormat)(GUID*) override { return E_NOTIMPL; }
  STDMETHOD(IsUsingTimeFormat)(const GUID*) override { return E_NOTIMPL; }
  STDMETHOD(SetTimeFormat)(const GUID*) override { return E_NOTIMPL; }
  STDMETHOD(GetStopPosition)(LONGLONG*) override { return E_NOTIMPL; }
  STDMETHOD(GetCurrentPosition)(LONGLONG*) override { return E_NOTIMPL; }
  STDMETHOD(ConvertTimeFormat)(LONGLONG*, const GUID*, LONGLONG, const GUID*) override { return E_NOTIMPL; }
  STDMETHOD(SetPositions)(LONGLONG*, DWORD, LONGLONG*, DWORD) override { return E_NOTIMPL; }
  STDMETHOD(GetPositions)(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  STDMETHOD(GetAvailable)(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  STDMETHOD(SetRate)(double) override { return E_NOTIMPL; }
  STDMETHOD(GetRate)(double*) override { return E_NOTIMPL; }
  STDMETHOD(GetPreroll)(LONGLONG*) override { return E_NOTIMPL; }
  STDMETHOD(EnumMediaTypes)(IEnumMediaTypes** out) override {
    // Checked on each call, so a test can break the enumerator after the input has already
    // connected.
    if (!brokenTypes) return CPeerPin::EnumMediaTypes(out);
    *out = CBrokenTypes::Make().Detach();
    return S_OK;
  }
  bool seeking = false, brokenTypes = false;
};

class CharGenPinsTest : public corvane::test::PrivateEnvTest {
 protected:
  // Also called from inside a test body to start over, so it replaces what a former run left: a
  // new filter, two new peers and the same default properties.
  void SetUp() override {
    PrivateEnvTest::SetUp();
    ASSERT_HR(S_OK, CComObject<CCoCharGen>::CreateInstance(&cg_));
    // CreateInstance on a CComObject hands back an object with a reference count of zero. This
    // reference is the fixture's own and is given back by the Release in TearDown.
    cg_->AddRef();
    Set(u"Overlay.Thread", u"0");
    Set(u"ExtraBuffer.Mode", u"0");  // in place unless a test asks otherwise
    up_ = CUpPin::Make(type_);
    down_ = CDownPin::Make(type_);
  }
  void TearDown() override {
    // Stop has to come first: both pins answer Disconnect with VFW_E_NOT_STOPPED while the filter
    // is paused or running, and the peers would stay connected.
    cg_->Stop();
    Out()->Disconnect();
    In()->Disconnect();
    if (samples_) samples_->Decommit();  // a committed allocator holds itself
    // Release also nulls the pointer, which makes Sample() build a new allocator if the fixture is
    // set up again.
    samples_.Release();
    cg_->Release();
    PrivateEnvTest::TearDown();
  }
  void Set(const char16_t* name, const char16_t* value) {
    CComQIPtr<IZrProperties>(cg_->GetUnknown())->SetZrProps(CComBSTR(name), CComBSTR(value));
  }
  IPin* In() { return cg_->InputPin(); }
  IPin* Out() { return cg_->OutputPin(); }
  IMemInputPin* InMem() { return cg_->InputPin(); }
  // The input goes first so that the output connects with an upstream type and allocator source
  // already in place. A failed ASSERT leaves only this helper; the calling test runs on.
  void ConnectBoth() {
    ASSERT_HR(S_OK, In()->ReceiveConnection(up_, &type_));
    ASSERT_HR(S_OK, Out()->Connect(down_, &type_));
  }
  // The allocator is made on first use and has a single buffer. A test must let go of one sample
  // before asking for another, since GetBuffer without AM_GBF_NOWAIT waits for a free buffer. One
  // sample may be passed to Receive repeatedly.
  CComPtr<IMediaSample> Sample() {
    if (!samples_) {
      samples_ = Allocator({1, 720 * 576 * 2, 1, 0});
      samples_->Commit();
    }
    CComPtr<IMediaSample> sample;
    EXPECT_HR(S_OK, samples_->GetBuffer(&sample, nullptr, nullptr, 0));
    return sample;
  }

  CDSMediaType type_ = Uyvy(720, 576);
  CComObject<CCoCharGen>* cg_ = nullptr;
  CComPtr<CUpPin> up_;
  CComPtr<CDownPin> down_;
  CComPtr<IMemAllocator> samples_;
};

// The stream calls in each state, and the calls each pin does not take.
TEST_F(CharGenPinsTest, StreamCallsFollowTheState) {
  // The order of the steps matters: the same calls are made stopped, then paused and flushing,
  // then paused after the flush, and the answer changes with each state.
  ConnectBoth();
  CComPtr<IMediaSample> sample = Sample();
  EXPECT_HR(VFW_E_WRONG_STATE, InMem()->Receive(sample)) << "stopped";
  ASSERT_HR(S_OK, cg_->Pause());
  ASSERT_HR(S_OK, In()->BeginFlush());
  EXPECT_HR(S_FALSE, InMem()->Receive(sample)) << "flushing";
  // During a flush the end of the stream is an error, whereas a sample is merely turned away with
  // S_FALSE. The same call succeeds once EndFlush has been called.
  EXPECT_HR(E_UNEXPECTED, In()->EndOfStream());
  EXPECT_EQ(0, down_->received) << "nothing reached the filter";
  ASSERT_HR(S_OK, In()->EndFlush());
  EXPECT_HR(S_OK, In()->EndOfStream());
  EXPECT_HR(VFW_E_NOT_STOPPED, In()->Disconnect());
  EXPECT_HR(VFW_E_NOT_STOPPED, Out()->Disconnect());

  IMediaSample* none[1] = {sample};
  // Starts at a wrong value so that the 1 checked below must have been written by the call.
  LONG count = 5;
  EXPECT_HR(E_INVALIDARG, InMem()->ReceiveMultiple(none, 0, &count));
  // The end of the stream was delivered just before, yet the input still takes samples. The
  // earlier refused ones left the downstream count at 0, so this one makes it exactly 1.
  EXPECT_HR(S_OK, InMem()->ReceiveMultiple(none, 1, &count));
  EXPECT_EQ(1, count);
  EXPECT_EQ(1, down_->received);

  struct Case {
    const char* call;
    HRESULT got, expected;
  };
  // The calls run while the array is being initialised, with the filter paused and both pins
  // connected; the loop below merely compares results. The last two rows show how the pins share
  // IQualityControl: the input takes SetSink but not Notify, the output Notify but not SetSink.
  const Case cases[] = {
      {"in Connect", In()->Connect(down_, &type_), E_NOTIMPL},
      {"out ReceiveConnection", Out()->ReceiveConnection(up_, &type_), E_NOTIMPL},
      {"out EndOfStream", Out()->EndOfStream(), E_NOTIMPL},
      {"out BeginFlush", Out()->BeginFlush(), E_NOTIMPL},
      {"out EndFlush", Out()->EndFlush(), E_NOTIMPL},
      {"out NewSegment", Out()->NewSegment(0, 1, 1.0), E_NOTIMPL},
      {"in Notify", CComQIPtr<IQualityControl>(In())->Notify(nullptr, Quality{}), E_NOTIMPL},
      {"out SetSink", CComQIPtr<IQualityControl>(Out())->SetSink(nullptr), E_NOTIMPL},
  };
  for (const Case& c : cases) EXPECT_HR(c.expected, c.got) << c.call;
}

// A quality sink that counts the messages it gets.
class CQualitySink : public CRefCounted<CQualitySink, IQualityControl> {
 public:
  // Keeps the Late field of the latest message, which is enough to tell that the message came
  // through unchanged in that field.
  STDMETHOD(Notify)(IBaseFilter*, Quality q) override {
    late = q.Late;
    return S_OK;
  }
  STDMETHOD(SetSink)(IQualityControl*) override { return E_NOTIMPL; }
  REFERENCE_TIME late = 0;
};

// The output passes quality messages upstream: to the input's sink when one is set, else to the
// upstream pin (which here has no IQualityControl).
TEST_F(CharGenPinsTest, QualityMessagesGoUpstream) {
  CComQIPtr<IQualityControl> out(Out()), in(In());
  // The fields are type, proportion, lateness and time stamp, all different, so the 1234 found in
  // the sink can only be the lateness.
  const Quality q{Famine, 900, 1234, 5678};
  EXPECT_HR(VFW_E_NOT_CONNECTED, out->Notify(nullptr, q));
  ConnectBoth();
  // Connected but without a sink, the output asks the upstream pin for IQualityControl and returns
  // that query's failure.
  EXPECT_HR(E_NOINTERFACE, out->Notify(nullptr, q));
  CComPtr<CQualitySink> sink = CQualitySink::Make();
  ASSERT_HR(S_OK, in->SetSink(sink));
  EXPECT_HR(S_OK, out->Notify(nullptr, q));
  EXPECT_EQ(1234, sink->late);
  // The sink is taken out while it is still alive: the filter outlasts this test body, and the
  // local pointer to the sink does not.
  ASSERT_HR(S_OK, in->SetSink(nullptr));
}

// Seeking on the output and property sets on the input exist only while the pin across the
// filter has them, and go to it.
TEST_F(CharGenPinsTest, SeekingAndPropertySetsAreThoseAcrossTheFilter) {
  // CComQIPtr is null when the query fails, so this tests whether the interface is offered at all.
  EXPECT_FALSE(CComQIPtr<IMediaSeeking>(Out())) << "input unconnected";
  up_->seeking = true;
  down_->propertySet = true;
  ConnectBoth();
  CComQIPtr<IMediaSeeking> seeking(Out());
  ASSERT_TRUE(seeking);
  LONGLONG duration = 0;
  EXPECT_HR(S_OK, seeking->GetDuration(&duration));
  EXPECT_EQ(4 * 10000000LL, duration);
  CComQIPtr<IKsPropertySet> props(In());
  ASSERT_TRUE(props);
  // Two ids with different answers: a pin that returned a fixed result instead of the peer's could
  // not satisfy both checks.
  EXPECT_HR(S_OK, props->Set(GUID_NULL, 7, nullptr, 0, nullptr, 0));
  EXPECT_HR(E_PROP_ID_UNSUPPORTED, props->Set(GUID_NULL, 8, nullptr, 0, nullptr, 0));

  // The two interface pointers are kept across the disconnects on purpose. They must stay callable
  // and answer E_NOTIMPL instead of reaching for a peer that has left, while a new query no longer
  // finds the interface.
  ASSERT_HR(S_OK, Out()->Disconnect());
  ASSERT_HR(S_OK, In()->Disconnect());
  EXPECT_HR(E_NOTIMPL, seeking->GetDuration(&duration)) << "upstream gone";
  EXPECT_HR(E_NOTIMPL, props->Set(GUID_NULL, 7, nullptr, 0, nullptr, 0)) << "downstream gone";
  EXPECT_FALSE(CComQIPtr<IMediaSeeking>(Out()));
}

// The output's searches for a type and its refusals.
TEST_F(CharGenPinsTest, OutputConnectTriesTheTypesItShould) {
  // Null major type and subtype make the type partial: it names no format, so Connect has to look
  // for a complete one among its sources.
  CDSMediaType partial;
  MediaTypeInit(&partial, GUID_NULL, GUID_NULL);
  down_->offers = false;
  EXPECT_HR(E_FAIL, Out()->Connect(down_, &partial)) << "input unconnected: the third source";
  // The peer here is itself an output pin, so the direction is wrong whatever the type.
  EXPECT_HR(VFW_E_INVALID_DIRECTION, Out()->Connect(up_, &type_));

  ASSERT_HR(S_OK, In()->ReceiveConnection(up_, &type_));
  // The peer accepts the type but has no IMemInputPin, which the output finds out only after the
  // peer has connected. It must then undo both ends, or the peer would believe in a connection
  // that the output has dropped.
  down_->memInput = false;
  EXPECT_HR(E_NOINTERFACE, Out()->Connect(down_, &type_));
  EXPECT_FALSE(cg_->OutputPin()->IsConnected());
  // The count covers the earlier failed attempt too: that one never got as far as a connection, so
  // it added no disconnect.
  EXPECT_EQ(1, down_->disconnects) << "the peer was told to disconnect";
  EXPECT_FALSE(down_->connected);

  down_->memInput = true;
  // The downstream pin still offers no types, so the complete type found must have come from the
  // input's side of the filter.
  ASSERT_HR(S_OK, Out()->Connect(down_, &partial)) << "the upstream pin's type";
  CDSMediaType got;
  ASSERT_HR(S_OK, Out()->ConnectionMediaType(&got));
  EXPECT_TRUE(MediaTypeEqual(&type_, &got));
  EXPECT_HR(VFW_E_ALREADY_CONNECTED, Out()->Connect(down_, &type_));
}

// With the input connected, a partial type none of whose candidates connects fails with what the
// last source, the upstream pin's enumerator, came to.
TEST_F(CharGenPinsTest, OutputSearchFailsWithTheUpstreamSourcesResult) {
  CDSMediaType partial;
  MediaTypeInit(&partial, GUID_NULL, GUID_NULL);
  ASSERT_HR(S_OK, In()->ReceiveConnection(up_, &type_));
  // With nothing offered downstream and every proposal refused, the search runs through all its
  // sources, and the result of the last one is what Connect returns.
  down_->offers = false;
  down_->refuses = true;
  EXPECT_HR(E_FAIL, Out()->Connect(down_, &partial)) << "upstream types offered, none taken";
  // Switched after the input connected: the next search asks the upstream pin for a new enumerator
  // and meets the failing Reset.
  up_->brokenTypes = true;
  EXPECT_HR(E_UNEXPECTED, Out()->Connect(down_, &partial)) << "the enumerator's Reset error as it came";
  EXPECT_FALSE(cg_->OutputPin()->IsConnected());
}

// While running only the connected peer may connect again, and then with its new type.
TEST_F(CharGenPinsTest, ReceiveConnectionWhileRunning) {
  ConnectBoth();
  // Paused is enough for the rule; the input makes its exception for the connected peer whenever
  // the filter isn't stopped.
  ASSERT_HR(S_OK, cg_->Pause());
  // Same type as the connected pin, so the refusal depends on which pin is asking and not on the
  // format.
  CComPtr<CUpPin> other = CUpPin::Make(type_);
  EXPECT_HR(E_FAIL, In()->ReceiveConnection(other, &type_));
  const CDSMediaType smaller = Uyvy(640, 480);
  ASSERT_HR(S_OK, In()->ReceiveConnection(up_, &smaller));
  CDSMediaType got;
  ASSERT_HR(S_OK, In()->ConnectionMediaType(&got));
  EXPECT_TRUE(MediaTypeEqual(&smaller, &got));
  // Once stopped, the exception ends: even the connected peer must disconnect before it can
  // connect again.
  ASSERT_HR(S_OK, cg_->Stop());
  EXPECT_HR(VFW_E_ALREADY_CONNECTED, In()->ReceiveConnection(up_, &type_));
}

// With an extra buffer each GetAllocator is a new allocator and notifications stay in the filter.
TEST_F(CharGenPinsTest, ExtraBufferGivesNewAllocatorsAndKeepsNotifications) {
  // Set before connecting, because the output settles its allocator while it connects.
  Set(u"ExtraBuffer.Mode", u"1");
  ConnectBoth();
  // Connecting may itself notify downstream, so the count is taken afterwards and compared, not
  // expected to be zero.
  const int notified = down_->notifications;
  CComPtr<IMemAllocator> a, b;
  ASSERT_HR(S_OK, InMem()->GetAllocator(&a));
  ASSERT_HR(S_OK, InMem()->GetAllocator(&b));
  EXPECT_NE(a.p, b.p);
  // What upstream gets is also not the output's allocator: with an extra buffer the two sides of
  // the filter use separate memory.
  EXPECT_NE(a.p, cg_->OutputPin()->Allocator());
  ASSERT_HR(S_OK, InMem()->NotifyAllocator(a, FALSE));
  EXPECT_EQ(notified, down_->notifications);
  EXPECT_EQ(eTransAllocator::Own, cg_->OutputPin()->AllocatorKind());
}

// Which allocator the output agrees on, in place, for upstream and downstream allocators of
// smaller, larger and read-only properties.
TEST_F(CharGenPinsTest, InPlaceAgreementKinds) {
  const LONG frame = 720 * 576 * 2;
  struct Case {
    const char* name;
    LONG upSize;
    bool upReadOnly;
    LONG downSize;  // 0: no allocator of its own
    bool refuseReadOnly;
    eTransAllocator kind;
  };
  // A frame is 829440 bytes and half of one 414720. A writable upstream allocator that is too
  // small can be enlarged and still be passed through; a read-only one that is too small cannot be
  // used. Being large enough doesn't help a read-only one if downstream refuses it. Without either
  // side's allocator the filter makes its own.
  const Case cases[] = {
      {"upstream large enough", frame, false, frame, false, eTransAllocator::PassThrough},
      {"upstream smaller, enlarged", frame / 2, false, frame, false, eTransAllocator::PassThrough},
      {"upstream read-only and smaller", frame / 2, true, frame, false, eTransAllocator::Downstream},
      {"upstream read-only, refused downstream", frame, true, frame, true, eTransAllocator::Downstream},
      {"upstream read-only, nothing downstream", frame / 2, true, 0, false, eTransAllocator::Own},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs an unconnected filter and new peers. Tearing down before setting up keeps
    // the calls paired with the SetUp and TearDown that gtest makes around the whole test.
    TearDown();
    SetUp();
    ASSERT_HR(S_OK, In()->ReceiveConnection(up_, &type_));
    CComPtr<IMemAllocator> upstream = Allocator({2, c.upSize, 1, 0});
    // Upstream's allocator is announced before the output connects, so it is already a candidate
    // when the output makes its agreement.
    ASSERT_HR(S_OK, InMem()->NotifyAllocator(upstream, c.upReadOnly));
    if (c.downSize) down_->own = Allocator({3, c.downSize, 1, 0});
    down_->refuseReadOnly = c.refuseReadOnly;
    ASSERT_HR(S_OK, Out()->Connect(down_, &type_));
    EXPECT_EQ(c.kind, cg_->OutputPin()->AllocatorKind());
    IMemAllocator* agreed = cg_->OutputPin()->Allocator();
    EXPECT_EQ(agreed, down_->notified.p) << "downstream was told of the agreed allocator";
    if (c.kind == eTransAllocator::PassThrough) {
      EXPECT_EQ(upstream.p, agreed);
    } else if (c.kind == eTransAllocator::Downstream) {
      EXPECT_EQ(down_->own.p, agreed);
    }
    // Read back from the agreed object itself. In the second case that is upstream's own
    // allocator, made with 414720 bytes, so finding at least 829440 shows that it was enlarged in
    // place.
    ALLOCATOR_PROPERTIES props{};
    agreed->GetProperties(&props);
    if (!(c.kind == eTransAllocator::PassThrough && c.upReadOnly)) {
      EXPECT_GE(props.cbBuffer, frame) << "a frame";
    }
    // In place the input hands out what the output agreed on.
    CComPtr<IMemAllocator> given;
    ASSERT_HR(S_OK, InMem()->GetAllocator(&given));
    EXPECT_EQ(agreed, given.p);
  }
}

// Upstream's new allocator replaces the one passed through when downstream takes it; refused, the
// passed-through one stays and downstream hears of it again.
TEST_F(CharGenPinsTest, ANewUpstreamAllocatorReplacesThePassedThroughOne) {
  const LONG frame = 720 * 576 * 2;
  ASSERT_HR(S_OK, In()->ReceiveConnection(up_, &type_));
  CComPtr<IMemAllocator> first = Allocator({2, frame, 1, 0});
  ASSERT_HR(S_OK, InMem()->NotifyAllocator(first, FALSE));
  ASSERT_HR(S_OK, Out()->Connect(down_, &type_));
  ASSERT_EQ(eTransAllocator::PassThrough, cg_->OutputPin()->AllocatorKind());

  // Half a frame and writable: it can replace the first one only if the filter raises its size to
  // what was agreed before.
  CComPtr<IMemAllocator> second = Allocator({2, frame / 2, 1, 0});
  ASSERT_HR(S_OK, InMem()->NotifyAllocator(second, FALSE));
  EXPECT_EQ(second.p, cg_->OutputPin()->Allocator());
  EXPECT_EQ(second.p, down_->notified.p);
  ALLOCATOR_PROPERTIES props{};
  second->GetProperties(&props);
  EXPECT_GE(props.cbBuffer, frame) << "raised to the agreed size";

  // Turned on only now, so that the earlier steps are not affected. The third allocator holds a
  // whole frame, which leaves its read-only mark as the reason for the refusal.
  down_->refuseReadOnly = true;
  CComPtr<IMemAllocator> third = Allocator({2, frame, 1, 0});
  // The call succeeds although downstream refuses the allocator: upstream is not told, and the
  // output goes on with the second one.
  ASSERT_HR(S_OK, InMem()->NotifyAllocator(third, TRUE));
  EXPECT_EQ(second.p, cg_->OutputPin()->Allocator()) << "refused downstream";
  EXPECT_EQ(second.p, down_->notified.p);
  EXPECT_FALSE(down_->notifiedReadOnly);
}

// A copy takes the source's times, media times, flags and type, but not its data length.
TEST_F(CharGenPinsTest, SamplePropertiesCopyWithoutTheData) {
  // Two buffers, because both samples are held at once and a second GetBuffer would otherwise
  // wait. No picture data is needed, so 64 bytes do.
  CComPtr<IMemAllocator> pool = Allocator({2, 64, 1, 0});
  ASSERT_HR(S_OK, pool->Commit());
  CComPtr<IMediaSample> from, to;
  ASSERT_HR(S_OK, pool->GetBuffer(&from, nullptr, nullptr, 0));
  ASSERT_HR(S_OK, pool->GetBuffer(&to, nullptr, nullptr, 0));
  // Equal times would give a sample without length. The copy must carry a stop of start + 1, here
  // 101, while the start stays 100.
  REFERENCE_TIME start = 100, stop = 100;  // a stop not after the start
  LONGLONG mediaStart = 7, mediaStop = 8;
  ASSERT_HR(S_OK, from->SetTime(&start, &stop));
  ASSERT_HR(S_OK, from->SetMediaTime(&mediaStart, &mediaStop));
  from->SetSyncPoint(TRUE);
  from->SetDiscontinuity(TRUE);
  from->SetPreroll(FALSE);
  from->SetMediaType(&type_);
  // The lengths differ, 10 against 20, so a copy that also took the length would show at the end
  // of the test.
  from->SetActualDataLength(10);
  to->SetActualDataLength(20);
  ASSERT_HR(S_OK, VxDSTrans::SamplePropsCopy(from, to, VxDSTrans::kSamplePropsNoData));
  REFERENCE_TIME gotStart = 0, gotStop = 0;
  ASSERT_HR(S_OK, to->GetTime(&gotStart, &gotStop));
  EXPECT_EQ(100, gotStart);
  EXPECT_EQ(101, gotStop) << "start + 1";
  LONGLONG gotMediaStart = 0, gotMediaStop = 0;
  ASSERT_HR(S_OK, to->GetMediaTime(&gotMediaStart, &gotMediaStop));
  EXPECT_EQ(7, gotMediaStart);
  EXPECT_HR(S_OK, to->IsSyncPoint());
  EXPECT_HR(S_OK, to->IsDiscontinuity());
  EXPECT_HR(S_FALSE, to->IsPreroll());
  // GetMediaType allocates the structure it returns, and the caller frees it.
  AM_MEDIA_TYPE* type = nullptr;
  ASSERT_HR(S_OK, to->GetMediaType(&type));
  EXPECT_TRUE(MediaTypeEqual(&type_, type));
  MediaTypeFree(type);
  EXPECT_EQ(20, to->GetActualDataLength()) << "the data length stays";
  // Both samples go back before the Decommit, so the allocator has all its buffers when it is told
  // to give them up.
  from.Release();
  to.Release();
  pool->Decommit();
}

// Copying into a downstream buffer marked with another format would misread the bytes: the
// sample is refused and nothing reaches downstream.
TEST_F(CharGenPinsTest, ADownstreamBufferOfAnotherFormatIsRefused) {
  // The typed pointer is kept because MediaTypeNextSet isn't part of IMemAllocator. Attach takes
  // over the reference without adding one, so this pointer stays valid only as long as the peer
  // keeps the allocator.
  CMemoryAllocatorT* own = nullptr;
  ASSERT_HR(S_OK, CMemoryAllocatorT::CreateInstance(&own));
  down_->own.Attach(own);
  ConnectBoth();
  // The rest of the test depends on this: upstream announced no allocator, so the filter copies
  // each sample into a buffer that downstream owns.
  ASSERT_EQ(eTransAllocator::Downstream, cg_->OutputPin()->AllocatorKind());
  ASSERT_HR(S_OK, cg_->Pause());
  // Twice the width at the same height: a row is 2880 bytes instead of 1440, so rows copied as
  // they are would land in the wrong places.
  const CDSMediaType wider = Uyvy(1440, 576);
  ASSERT_HR(S_OK, own->MediaTypeNextSet(&wider));
  CComPtr<IMediaSample> sample = Sample();
  sample->SetActualDataLength(720 * 576 * 2);
  EXPECT_HR(VFW_E_INVALIDMEDIATYPE, InMem()->Receive(sample));
  EXPECT_EQ(0, down_->received);
  // The mark applied to one buffer only. The same sample goes through this time, which shows that
  // the refusal leaves the stream able to go on.
  EXPECT_HR(S_OK, InMem()->Receive(sample)) << "the next buffer has the format again";
  EXPECT_EQ(1, down_->received);
}

// A sample's type-specific flags reach the items as the frame's timecode word: a timecode text
// with no offset shows the one the sample carries.
TEST_F(CharGenPinsTest, SampleFieldFlagsReachTheItems) {
  ConnectBoth();
  CComBSTR id(u"tc");
  ASSERT_HR(S_OK, cg_->AddNewItem(CComBSTR(u"<cg-item><text type='timecode' face='DejaVu Sans' "
                                           u"font-size='12'>00:00:00:00</text></cg-item>"),
                                  0, 0, 0, 1, &id));
  ASSERT_HR(S_OK, cg_->Pause());
  CComPtr<IMediaSample> sample = Sample();
  sample->SetActualDataLength(720 * 576 * 2);
  CComQIPtr<IMediaSample2> extended(sample);
  ASSERT_TRUE(extended);
  AM_SAMPLE2_PROPERTIES values{};
  // The size up to dwSampleFlags covers just cbData and dwTypeSpecificFlags. With this short size
  // the other properties, such as the data length set above, are neither read nor overwritten.
  const DWORD size = offsetof(AM_SAMPLE2_PROPERTIES, dwSampleFlags);
  ASSERT_HR(S_OK, extended->GetProperties(size, reinterpret_cast<BYTE*>(&values)));
  values.cbData = size;
  // The top bit marks the word as valid; without it 0x81 is 01, and the remaining bytes 02, 03 and
  // 04 follow in order.
  values.dwTypeSpecificFlags = 0x81020304;  // valid, 01:02:03:04
  ASSERT_HR(S_OK, extended->SetProperties(size, reinterpret_cast<const BYTE*>(&values)));
  ASSERT_HR(S_OK, InMem()->Receive(sample));
  CCoCharGen::CCGItem* item = cg_->FindItem(u"tc");
  ASSERT_NE(nullptr, item);
  // The item was created with 00:00:00:00, so the new text must come from the sample just
  // received.
  EXPECT_EQ(u"01:02:03:04", item->m_strText);
}

// Leaving the graph clears the flushing flag and the segment; the filter is outside any graph.
TEST_F(CharGenPinsTest, LeavingAndJoiningResetThePins) {
  CComPtr<IFilterGraph> graph;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph,
                                   reinterpret_cast<void**>(&graph)));
  ASSERT_HR(S_OK, graph->AddFilter(cg_, u"generator"));
  ConnectBoth();
  // The rate of 2.0 differs from the reset value 1.0, so the check below can see that the segment
  // was cleared.
  ASSERT_HR(S_OK, In()->NewSegment(10, 20, 2.0));
  ASSERT_HR(S_OK, In()->BeginFlush());
  ASSERT_HR(S_OK, cg_->JoinFilterGraph(nullptr, nullptr));
  EXPECT_FALSE(cg_->InputPin()->IsFlushing());
  EXPECT_EQ(1.0, cg_->InputPin()->SegmentRate());
  FILTER_INFO info{};
  ASSERT_HR(S_OK, cg_->QueryFilterInfo(&info));
  // QueryFilterInfo adds a reference to the graph it returns; with none there is nothing to
  // release.
  EXPECT_EQ(nullptr, info.pGraph);
  // Preset to another state, so that State_Stopped must have been written by the call.
  FILTER_STATE state = State_Running;
  ASSERT_HR(S_OK, cg_->GetState(0, &state));
  EXPECT_EQ(State_Stopped, state);
  ASSERT_HR(S_OK, cg_->JoinFilterGraph(graph, u"again"));
  // Leaves once more before the local graph pointer goes, so that the filter ends the test outside
  // any graph.
  ASSERT_HR(S_OK, cg_->JoinFilterGraph(nullptr, nullptr));
}

// A 1080i50 clip through the FFmpeg source and decoder, the generator without items and the
// recording sink: every frame as ffmpeg decodes it in both buffer modes; the sink sees the segment,
// the end of the stream and, on a seek, the flushes and the new segment.
TEST_F(CharGenPinsTest, AnInterlacedHdClipPassesUnchangedWithItsStreamCalls) {
  const std::filesystem::path clip = Dir() / "hd_1080i50.mp4";
  // One second at 50 pictures, woven in pairs into interlaced frames, makes 25 frames. The count
  // is checked before the graph is built, so a clip that came out wrong isn't blamed on the
  // filter.
  ASSERT_TRUE(corvane::test::RunCommand(
      "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=50 -t 1 "
      "-vf tinterlace=interleave_top,fieldorder=tff -c:v libx264 -preset ultrafast -flags +ildct+ilme "
      "-x264-params tff=1 -pix_fmt yuv422p '" + clip.string() + "'"));
  const std::vector<std::string> expected = corvane::test::dshow::FfmpegFrameMd5(clip, "uyvy422");
  ASSERT_EQ(25u, expected.size());
  // Both rounds use the same generator, so each must end with it disconnected and out of its
  // graph.
  for (const char16_t* mode : {u"0", u"1"}) {
    SCOPED_TRACE(corvane::win::ToUtf8(mode));
    Set(u"ExtraBuffer.Mode", mode);
    CComPtr<IGraphBuilder> graph;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     reinterpret_cast<void**>(&graph)));
    // Without a reference clock the graph runs as fast as it can, and no frame is dropped for
    // being late.
    CComQIPtr<IMediaFilter>(graph)->SetSyncSource(nullptr);
    ASSERT_HR(S_OK, graph->AddFilter(cg_, u"generator"));
    CComPtr<IBaseFilter> source;
    ASSERT_HR(S_OK, graph->AddSourceFilter(corvane::win::ToUtf16(clip.string()).c_str(), u"source", &source));
    // Connect may put further filters such as the decoder in between, while ConnectDirect below
    // joins the generator and the sink with nothing between them.
    ASSERT_HR(S_OK, graph->Connect(corvane::test::dshow::OutputPin(source, MEDIATYPE_Video), In()));
    corvane::test::dshow::CTestSink* sink = nullptr;
    // The typed pointer is for inspection; sinkFilter holds the reference that keeps the sink
    // alive.
    CComPtr<IBaseFilter> sinkFilter = corvane::test::dshow::CTestSink::Create({MEDIASUBTYPE_UYVY}, &sink);
    ASSERT_HR(S_OK, graph->AddFilter(sinkFilter, u"sink"));
    ASSERT_HR(S_OK, graph->ConnectDirect(Out(), sink->InputPin(), nullptr));
    EXPECT_EQ(mode[0] == u'0' ? eTransAllocator::PassThrough : eTransAllocator::Own,
              cg_->OutputPin()->AllocatorKind());

    CComQIPtr<IMediaControl> control(graph);
    CComQIPtr<IMediaEvent> events(graph);
    ASSERT_HR(S_OK, control->Run());
    ASSERT_EQ(EC_COMPLETE, corvane::test::dshow::WaitForCompletion(events, 60000));
    std::vector<std::string> md5s;
    for (const auto& s : sink->Samples()) md5s.push_back(s.md5);
    // Comparing the whole lists catches lost, repeated and reordered frames as well as changed
    // bytes.
    EXPECT_EQ(expected, md5s);
    std::vector<std::string> log = sink->Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ("segment 0", log.front());
    EXPECT_EQ("eos", log.back());

    // The run's own entries must go first, or the check that the log starts with a flush would
    // meet "segment 0".
    sink->ClearLog();
    // Pause may return S_FALSE while the change of state is still under way, so any success code
    // will do.
    ASSERT_TRUE(SUCCEEDED(control->Pause()));
    CComQIPtr<IMediaSeeking> seeking(graph);
    // 4000000 is 0.4 s, the start of the eleventh frame at 40 ms each.
    LONGLONG at = 4000000;
    ASSERT_HR(S_OK, seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
    // The new segment travels with the stream after SetPositions has returned, so the log is
    // polled. The last copy taken is the one examined below.
    ASSERT_TRUE(corvane::test::Eventually([&] {
      log = sink->Log();
      return std::find(log.begin(), log.end(), "segment 4000000") != log.end();
    })) << ::testing::PrintToString(sink->Log());
    EXPECT_EQ("flush", log.front()) << "the seek flushed before the new segment";
    // Stopped first, since the generator's pins refuse to disconnect otherwise. Removing the
    // generator last leaves it free to join the next round's graph.
    control->Stop();
    Out()->Disconnect();
    sink->InputPin()->Disconnect();
    ASSERT_HR(S_OK, graph->RemoveFilter(sinkFilter));
    ASSERT_HR(S_OK, graph->RemoveFilter(cg_));
  }
}

}  // namespace
