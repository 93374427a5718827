// The device worker contracts: the bases' default answers, their states, the slot order every
// worker shares, and the device map that enumeration fills.
#include <cstring>

#include "Devices/VxDeviceWorkers.h"
#include "XML/XMLNode.h"
#include "com/refcounted.h"
#include "support/FakeFrame.h"
#include "support/Support.h"

namespace {

// Fills in the render overrides with fixed answers, so a test runs the base's own code for
// whatever is not overridden here: Render_SetFormat, Render_Stop, GetName, GetState and
// GetAVProps.
class RenderWorker : public VxRenderBase<RenderWorker> {
 public:
  // The two format tests return these flags. Both start true, so a test clears one to have a
  // single stream refused.
  bool video = true;
  bool audio = true;
  // Puts the worker straight into a state through the base's StateSet, so a case need not open or
  // start anything first.
  void State(INT state) { StateSet(state); }
  bool IsBusy() override { return false; }
  bool IsVideoFormatSupported(const VX_VID_PROPS*, void*) override { return video; }
  bool IsAudioFormatSupported(const VX_AUD_PROPS*, void*) override { return audio; }
  HRESULT Render_OnPropsSet(LPCWSTR, LPCWSTR) override { return S_OK; }
  BSTR GetProps(LPCWSTR) override { return nullptr; }
  HRESULT Render_Open(IVxNode*) override { return S_OK; }
  HRESULT Render_Frame(IQvFrame*, IVxNode*) override { return S_OK; }
  HRESULT ResetDefaultProperties() override { return S_OK; }
  bool Render_IsFormatSupported(const VX_AV_PROPS*, VX_AV_PROPS*) override { return true; }
  HRESULT Render_Start(VX_AV_PROPS*, IVxNode*) override { return S_OK; }
  // Exposes the node the worker holds, so the enumeration test can compare it by pointer with the
  // node it passed in.
  IVxNode* Node() { return PropsNode().Peek(); }
};

// Unlike RenderWorker, this one leaves both format tests to the base as well, along with the audio
// and video format enumerations.
class CaptureWorker : public VxCaptureBase<CaptureWorker> {
 public:
  bool IsBusy() override { return false; }
  HRESULT Capture_OnPropsSet(LPCWSTR, LPCWSTR) override { return S_OK; }
  BSTR GetProps(LPCWSTR) override { return nullptr; }
  HRESULT Capture_Open(IVxNode*) override { return S_OK; }
  HRESULT Capture_Start(VX_AV_PROPS*, void*, pfOnFrame) override { return S_OK; }
  HRESULT Capture_Stop() override { return S_OK; }
  HRESULT Capture_Close() override { return S_OK; }
  bool EnumInputVideoFormats(CSimpleArray<VX_VID_PROPS>*) override { return false; }
};

// The table slot of a virtual member function (the Itanium ABI keeps 1 + its byte offset).
template <class F>
ptrdiff_t Slot(F f) {
  // A member pointer cannot be cast to an integer, so its first word is copied out. With 8-byte
  // pointers a raw value of 41 gives (41 - 1) / 8 = slot 5. The result means something only for
  // virtual functions; for others that word is a code address.
  ptrdiff_t raw = 0;
  std::memcpy(&raw, &f, sizeof(raw));
  return (raw - 1) / static_cast<ptrdiff_t>(sizeof(void*));
}

// The literal is unsigned and too large for a signed 32-bit HRESULT, hence the explicit cast. The
// value comes out negative, so it counts as a failure.
constexpr HRESULT kBadFormat = static_cast<HRESULT>(0x80040248);

TEST(WorkerContract, RenderSetFormatAnswersByStateAndFormatTests) {
  // The wrong-state rows keep both formats acceptable, so the state alone decides them. The
  // bad-format rows are in a state that is otherwise accepted and turn off one stream each, which
  // shows that either refusal is enough.
  const struct {
    INT state;
    bool video, audio;
    HRESULT hr;
  } cases[] = {{eVxWS_Open, true, true, VFW_E_WRONG_STATE},    {eVxWS_Closed, true, true, VFW_E_WRONG_STATE},
               {eVxWS_Running, false, true, kBadFormat},       {eVxWS_Running, true, false, kBadFormat},
               {eVxWS_Started, true, true, S_OK},              {eVxWS_Running, true, true, S_OK}};
  for (const auto& c : cases) {
    // A fresh worker for each row keeps the state and format of one case from reaching the next.
    RenderWorker w;
    w.State(c.state);
    w.video = c.video;
    w.audio = c.audio;
    VX_AV_PROPS props{};
    EXPECT_HR(c.hr, w.Render_SetFormat(&props)) << c.state << c.video << c.audio;
  }
}

TEST(WorkerContract, StatesStartAndStopAsTheBasesSay) {
  RenderWorker render;
  CaptureWorker capture;
  // Before any call the two bases differ: a render worker starts open, a capture worker closed.
  EXPECT_EQ(eVxWS_Open, render.GetState());
  EXPECT_EQ(eVxWS_Closed, capture.GetState());
  // Stopping takes a running worker back to open, not to closed, and leaves a closed or open one
  // where it was. It answers S_OK in all three cases.
  const struct {
    INT before, after;
  } stops[] = {{eVxWS_Closed, eVxWS_Closed}, {eVxWS_Open, eVxWS_Open}, {eVxWS_Running, eVxWS_Open}};
  for (const auto& c : stops) {
    render.State(c.before);
    EXPECT_HR(S_OK, render.Render_Stop());
    EXPECT_EQ(c.after, render.GetState());
  }
  CSimpleArray<VX_AUD_PROPS> formats;
  // The default enumeration reports false and must also leave the caller's list empty.
  EXPECT_FALSE(capture.EnumAudioFormats(&formats));
  EXPECT_EQ(0, formats.GetSize());
  VX_AV_PROPS zero{};
  const VX_AV_PROPS got = capture.GetAVProps();
  // Comparing bytes covers the whole record without naming its fields.
  EXPECT_EQ(0, std::memcmp(&zero, &got, sizeof(zero)));
}

TEST(WorkerContract, GetNameCopiesTheNameByteForByte) {
  RenderWorker w;
  // Until a listing is set there is no name, and the answer is null rather than an empty string.
  EXPECT_EQ(nullptr, w.GetName());
  // An odd byte length survives the copy.
  CComBSTR odd;
  // Three bytes are one and a half UTF-16 characters. A copy made by character count would take 3
  // / 2 = 1 character and lose the third byte. Attach hands the string to the CComBSTR, which
  // frees it.
  odd.Attach(SysAllocStringByteLen("abc", 3));
  w.ListingSet(odd, nullptr);
  BSTR name = w.GetName();
  ASSERT_NE(nullptr, name);
  EXPECT_EQ(3u, SysStringByteLen(name));
  EXPECT_EQ(0, std::memcmp(name, "abc", 3));
  // The returned name is a copy that belongs to the caller, who must free it.
  SysFreeString(name);
}

TEST(WorkerContract, SlotsFollowTheContractsOrder) {
  using R = VxRenderBase<RenderWorker>;
  // The array order is the expected table order. Callers reach virtual methods by slot, so moving
  // a declaration in the base would send already built callers to the wrong method.
  const ptrdiff_t render[] = {Slot(&R::GetName),
                              Slot(&R::IsBusy),
                              Slot(&R::IsVideoFormatSupported),
                              Slot(&R::IsAudioFormatSupported),
                              Slot(&R::EnumAudioFormats),
                              Slot(&R::EnumVideoFormats),
                              Slot(&R::Render_OnPropsSet),
                              Slot(&R::GetProps),
                              Slot(&R::Render_Open),
                              Slot(&R::Render_SetFormat),
                              Slot(&R::Render_Frame),
                              Slot(&R::Render_Stop),
                              Slot(&R::GetAVProps),
                              Slot(&R::ResetDefaultProperties),
                              Slot(&R::GetState),
                              Slot(&R::Render_IsFormatSupported),
                              Slot(&R::Render_Start)};
  using C = VxCaptureBase<CaptureWorker>;
  // The capture order is not the render order: audio support comes before video support here, and
  // GetState before GetAVProps. The two lists must not be merged or sorted alike.
  const ptrdiff_t capture[] = {Slot(&C::GetName),          Slot(&C::IsBusy),
                               Slot(&C::IsAudioFormatSupported), Slot(&C::IsVideoFormatSupported),
                               Slot(&C::EnumAudioFormats), Slot(&C::EnumVideoFormats),
                               Slot(&C::Capture_OnPropsSet), Slot(&C::GetProps),
                               Slot(&C::Capture_Open),     Slot(&C::Capture_Start),
                               Slot(&C::Capture_Stop),     Slot(&C::Capture_Close),
                               Slot(&C::GetState),         Slot(&C::GetAVProps),
                               Slot(&C::EnumInputVideoFormats)};
  // IUnknown's three, then the deleting and complete destructors, then the contract.
  for (size_t i = 0; i < std::size(render); ++i) EXPECT_EQ(static_cast<ptrdiff_t>(5 + i), render[i]) << i;
  // Entry 0 belongs in slot 5, and the last of the 15 capture entries in slot 19.
  for (size_t i = 0; i < std::size(capture); ++i) EXPECT_EQ(static_cast<ptrdiff_t>(5 + i), capture[i]) << i;
}

TEST(WorkerContract, EnumerationFillsTheMapInScanOrderWithTheSharedNode) {
  XMLNodePtr node;
  ASSERT_HR(S_OK, CoXMLNode::CreateNamed(node, u"m-props", nullptr));
  // Casting to IVxNode first settles which IUnknown base is meant; the smart pointer then queries
  // that object for the interface.
  CComQIPtr<IVxNode> vxNode(static_cast<IUnknown*>(static_cast<IVxNode*>(node.Peek())));
  ASSERT_TRUE(vxNode);
  CAutoObj<IVxNode> shared(vxNode.p);
  CVxDeviceMap<RenderWorker> map;
  // Plays the part of a device search. It reports three workers under two names, out of
  // alphabetical order, to show what filling does with duplicates and order.
  const auto scan = [](std::vector<std::pair<CComBSTR, CAutoObj<RenderWorker>>>& out) {
    for (const char16_t* name : {u"B Ch 0", u"A Ch 1", u"B Ch 0"}) out.emplace_back(name, new RenderWorker());
    return true;
  };
  // The result is either a count or a failure code in one integer. A missing map and a missing
  // node are both refused.
  EXPECT_EQ(E_POINTER, EnumDevicesFill<RenderWorker>(shared, nullptr, scan));
  EXPECT_EQ(E_POINTER, EnumDevicesFill<RenderWorker>(CAutoObj<IVxNode>(), &map, scan));
  // Three workers were found but two are counted, because the repeated "B Ch 0" takes no second
  // entry. Keys stay in order of first appearance, so B comes before A.
  ASSERT_EQ(2, EnumDevicesFill<RenderWorker>(shared, &map, scan));
  EXPECT_THAT(map.GetKeyAt(0).m_str, corvane::test::U16Eq(u"B Ch 0"));
  EXPECT_THAT(map.GetKeyAt(1).m_str, corvane::test::U16Eq(u"A Ch 1"));
  // Pointer equality shows that the workers hold the very node passed in, not copies of it.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(vxNode.p, map.GetValueAt(i).Peek()->Node());
  // The scan built its workers without names, so this name can only have been set from the key
  // while the map was filled.
  BSTR name = map.GetValueAt(1).Peek()->GetName();
  EXPECT_THAT(name, corvane::test::U16Eq(u"A Ch 1"));
  SysFreeString(name);
  // A failed scan empties the map and counts nothing.
  EXPECT_EQ(0, EnumDevicesFill<RenderWorker>(shared, &map, [](auto&) { return false; }));
  // The map still held two entries from the earlier fill, so zero here shows that they were
  // removed.
  EXPECT_EQ(0, map.GetSize());
}

// A frame that reports one video and one audio value, enough to show that both halves of the
// record come through. It leaves the sample count unwritten.
class PropsFrame : public CRefCounted<PropsFrame, corvane::test::FakeQvFrame> {
 public:
  STDMETHOD(QvAVPropsGet)(VX_AV_PROPS* props, LONG*) override {
    props->vidProps.nWidth = 1920;
    props->audProps.nChannels = 4;
    return S_OK;
  }
};

TEST(WorkerContract, FrameAVPropsGet2ReadsTheFramesRecord) {
  auto frame = PropsFrame::Make();
  VX_AV_PROPS props{};
  EXPECT_HR(S_OK, FrameAVPropsGet2(frame, &props));
  EXPECT_EQ(1920, props.vidProps.nWidth);
  EXPECT_EQ(4, props.audProps.nChannels);
  // Either pointer being null is refused with the same code.
  EXPECT_HR(E_POINTER, FrameAVPropsGet2(nullptr, &props));
  EXPECT_HR(E_POINTER, FrameAVPropsGet2(frame, nullptr));
}

}  // namespace
