// Frame access of the object shell: the last-frame slot filled by Object_OnFrame and handed out by
// ObjectFrameGet (once, max_wait, direct, pixel formats, fields).
#include <thread>

#include "../Base/LogCapture.h"
#include "Base/VxFrameHelpers.h"
#include "shell_objects.h"
#include "support/Support.h"
#include "support/FakeFrame.h"

using namespace shell_test;

namespace {

CComPtr<IUnknown> MakeFrame(eVxInterlace interlace = eVxI_Progressive) {
  VX_AV_PROPS props{};
  props.vidProps.fccType = eQvCC_UYVY;
  props.vidProps.nWidth = 16;
  props.vidProps.nHeight = 8;
  props.vidProps.dblRate = 25.0;
  props.vidProps.eInterlace = interlace;
  CComPtr<IUnknown> frame;
  if (QvFactory_Get()) QvFactory_Get()->QvFrameCreateFromMem(&props, 0, 0, 0, &frame, nullptr);
  return frame;
}

VX_VID_PROPS VidOf(IUnknown* frame) {
  VX_AV_PROPS props{};
  FrameInfoGet(&props, frame);
  return props.vidProps;
}

class ShellFrameTest : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    ASSERT_NE(QvFactory_Get(), nullptr);
    frame = MakeFrame();
    ASSERT_TRUE(frame);
  }
  HRESULT Get(const char16_t* param, CComPtr<IVxFrame>& out) {
    out.Release();
    CComBSTR text(param);
    return obj->ObjectFrameGet(&out, text);
  }

  CComPtr<CComObject<CShellObject>> obj = MakeObject();
  CComPtr<IUnknown> frame;
};

TEST_F(ShellFrameTest, RealClockNoFrameTimesOut) {
  CComPtr<IVxFrame> out;
  EXPECT_HR(E_POINTER, obj->ObjectFrameGet(nullptr, nullptr));
  EXPECT_HR(static_cast<HRESULT>(0x800705B4), Get(u"max_wait=0", out));
  const DWORD start = GetTickCount();
  EXPECT_HR(static_cast<HRESULT>(0x800705B4), Get(u"max_wait=40", out));
  EXPECT_GE(GetTickCount() - start, 30u);
  EXPECT_EQ(out.p, nullptr);
}

TEST_F(ShellFrameTest, DirectGivesTheStoredFrameAgainUntilOnceTakesIt) {
  EXPECT_HR(S_OK, obj->Object_OnFrame(frame));
  CComPtr<IVxFrame> a, b;
  ASSERT_HR(S_OK, Get(u"direct=true max_wait=0", a));
  ASSERT_HR(S_OK, Get(u"direct=1 max_wait=0", b));
  EXPECT_TRUE(a.IsEqualObject(frame));
  EXPECT_TRUE(b.IsEqualObject(frame));

  // once takes the frame out: the next once request waits for a newer one.
  ASSERT_HR(S_OK, Get(u"once=true direct=true max_wait=0", a));
  EXPECT_TRUE(a.IsEqualObject(frame));
  EXPECT_HR(static_cast<HRESULT>(0x800705B4), Get(u"once=true max_wait=0", b));

  CComPtr<IUnknown> newer = MakeFrame();
  std::thread producer([&] {
    Sleep(30);
    obj->Object_OnFrame(newer);
  });
  EXPECT_HR(S_OK, Get(u"once=true direct=true max_wait=5000", b));
  producer.join();
  EXPECT_TRUE(b.IsEqualObject(newer));
}

// The copies FrameGet asks for: clone type and pixel format, and the frame copied.
struct CloneRequest {
  eVxFrameClone clone;
  eQvCC fourcc;
  CComPtr<IUnknown> source;
};
std::vector<CloneRequest>& Requests() {
  static std::vector<CloneRequest> requests;
  return requests;
}
HRESULT RecordClone(IUnknown* frame, IVxFrame** out, eVxFrameClone clone, eQvCC fourcc) {
  Requests().push_back({clone, fourcc, frame});
  // The runtime stand-in copies its own frames; a test frame stands for itself.
  if (SUCCEEDED(QvFrameCloneToVx(frame, out, eQvC_Full, eQvCC_Default))) return S_OK;
  return frame->QueryInterface(IID_IVxFrame, reinterpret_cast<void**>(out));
}

TEST_F(ShellFrameTest, CloneTypeAndPixelFormatOfTheCopy) {
  obj->LastFrame().m_pfnClone = &RecordClone;
  ASSERT_HR(S_OK, obj->Object_OnFrame(frame));
  struct Case {
    const char16_t* param;
    eVxFrameClone clone;
    eQvCC fourcc;
  } cases[] = {
      {u"max_wait=0", eQvC_Reference_ForceCPU, eQvCC_ARGB32},
      {u"max_wait=0 pixel_format=default", eQvC_Reference_ForceCPU, static_cast<eQvCC>(0)},
      {u"max_wait=0 pixel_format=YUY2", eQvC_Reference_ForceCPU, eQvCC_YUY2},
      {u"max_wait=0 pixel_format=nonsense", eQvC_Reference_ForceCPU, eQvCC_ARGB32},
      {u"max_wait=0 gpu=true", eQvC_Reference_ForceGPU, eQvCC_ARGB32},
      {u"max_wait=0 gpu=0", eQvC_Reference_ForceCPU, eQvCC_ARGB32},
      {u"max_wait=0 gpu=maybe", eQvC_Reference_ForceCPU, eQvCC_ARGB32},  // pipeline off: CPU
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(corvane::test::Narrow(c.param));
    Requests().clear();
    CComPtr<IVxFrame> out;
    ASSERT_HR(S_OK, Get(c.param, out));
    EXPECT_FALSE(out.IsEqualObject(frame));  // a copy, not the stored frame
    ASSERT_EQ(Requests().size(), 1u);
    EXPECT_EQ(Requests()[0].clone, c.clone);
    EXPECT_EQ(Requests()[0].fourcc, c.fourcc);
    EXPECT_TRUE(Requests()[0].source.IsEqualObject(frame));
  }
  // Without the hook the runtime makes the copy, converted to the asked pixel format.
  obj->LastFrame().m_pfnClone = &QvFrameCloneToVx;
  CComPtr<IVxFrame> out;
  ASSERT_HR(S_OK, Get(u"max_wait=0", out));
  EXPECT_EQ(VidOf(out).fccType, eQvCC_ARGB32);
  out.Release();
  ASSERT_HR(S_OK, Get(u"max_wait=0 pixel_format=default", out));
  EXPECT_EQ(VidOf(out).fccType, eQvCC_UYVY);
}

// A frame that cuts fields: the field is a frame of half the height.
class CutFrame : public CRefCounted<CutFrame, corvane::test::FakeQvFrame, IVxFrame> {
 public:
  VX_AV_PROPS m_props{};
  HRESULT m_hrCut = S_OK;
  LONG m_lastField = 0;

  STDMETHOD(QvAVPropsGet)(VX_AV_PROPS* props, LONG* samples) override {
    if (props) *props = m_props;
    if (samples) *samples = 0;
    return S_OK;
  }
  STDMETHOD(QvCut)(LONG field, QV_RECT*, IQvFrame** out) override {
    m_lastField = field;
    *out = nullptr;
    if (FAILED(m_hrCut)) return m_hrCut;
    if (m_hrCut == S_FALSE) return S_OK;  // no field made
    CComPtr<CutFrame> half = Make(m_props.vidProps.fccType, m_props.vidProps.nHeight / 2, eVxI_Progressive);
    *out = static_cast<IQvFrame*>(half.Detach());
    return S_OK;
  }
  STDMETHOD(QvGetProcessID)(DWORD* pid) override {
    *pid = GetCurrentProcessId();
    return S_OK;
  }
  STDMETHOD(QvTimeGet)(VX_TIME* time) override {
    *time = VX_TIME{};
    return S_OK;
  }
  STDMETHOD(QvWaitAsync)() override { return S_OK; }
  STDMETHOD(FrameAVPropsGet)(VX_AV_PROPS* props) override { return QvAVPropsGet(props, nullptr); }
  STDMETHOD(FrameAVPropsSet)(VX_AV_PROPS*) override { return E_NOTIMPL; }
  STDMETHOD(FrameTimeGet)(VX_TIME* time) override { return QvTimeGet(time); }
  STDMETHOD(FrameTimeSet)(VX_TIME*) override { return E_NOTIMPL; }
  STDMETHOD(FrameClone)(IVxFrame**, eVxFrameClone, eQvCC) override { return E_NOTIMPL; }
  STDMETHOD(FrameCut)(LONG, QV_RECT*, IVxFrame**) override { return E_NOTIMPL; }
  STDMETHOD(FrameVideoGetBytes)(LONG*, LONGLONG*) override { return E_NOTIMPL; }
  STDMETHOD(FrameOverlay)(IVxFrame*, IVxFrame*, LONG, LONG, DOUBLE, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(FrameVideoSaveToFile)(BSTR) override { return E_NOTIMPL; }

 private:
  friend CRefCounted;  // Make
  CutFrame(eQvCC fcc, LONG height, eVxInterlace interlace) {
    m_props.vidProps.fccType = fcc;
    m_props.vidProps.nWidth = 16;
    m_props.vidProps.nHeight = height;
    m_props.vidProps.dblRate = 25.0;
    m_props.vidProps.eInterlace = interlace;
  }
  virtual ~CutFrame() = default;
};

TEST_F(ShellFrameTest, FieldOfAnInterlacedFrame) {
  obj->LastFrame().m_pfnClone = &RecordClone;
  CComPtr<CutFrame> interlaced = CutFrame::Make(eQvCC_HDYC, 8, eVxI_Field1First);
  ASSERT_HR(S_OK, obj->Object_OnFrame(static_cast<IQvFrame*>(interlaced.p)));

  // The field in the frame's own format class is handed out as it is (HDYC counts as UYVY).
  CComPtr<IVxFrame> out;
  Requests().clear();
  ASSERT_HR(S_OK, Get(u"max_wait=0 field=2 pixel_format=UYVY", out));
  EXPECT_EQ(interlaced->m_lastField, 2);
  EXPECT_EQ(VidOf(out).nHeight, 4);
  EXPECT_TRUE(Requests().empty());
  ASSERT_HR(S_OK, Get(u"max_wait=0 field=1 pixel_format=default", out));
  EXPECT_TRUE(Requests().empty());

  // Another format: the field is converted.
  ASSERT_HR(S_OK, Get(u"max_wait=0 field=1", out));
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Requests()[0].fourcc, eQvCC_ARGB32);
  CComQIPtr<IQvFrame> field(Requests()[0].source);
  ASSERT_TRUE(field);
  EXPECT_FALSE(field.IsEqualObject(static_cast<IQvFrame*>(interlaced.p)));

  // A cut that fails, or gives no field, is not used.
  interlaced->m_hrCut = E_OUTOFMEMORY;
  EXPECT_HR(E_OUTOFMEMORY, Get(u"max_wait=0 field=1", out));
  interlaced->m_hrCut = S_FALSE;
  EXPECT_TRUE(FAILED(Get(u"max_wait=0 field=1", out)));
  EXPECT_EQ(out.p, nullptr);

  // A progressive frame is copied whole.
  CComPtr<CutFrame> progressive = CutFrame::Make(eQvCC_UYVY, 8, eVxI_Progressive);
  ASSERT_HR(S_OK, obj->Object_OnFrame(static_cast<IQvFrame*>(progressive.p)));
  Requests().clear();
  ASSERT_HR(S_OK, Get(u"max_wait=0 field=1 pixel_format=default", out));
  EXPECT_EQ(progressive->m_lastField, 0);
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_TRUE(Requests()[0].source.IsEqualObject(static_cast<IQvFrame*>(progressive.p)));
}

TEST_F(ShellFrameTest, LogLines) {
  corvane::test::LogCapture capture;
  CComPtr<IVxFrame> out;
  EXPECT_HR(static_cast<HRESULT>(0x800705B4), Get(u"max_wait=0", out));
  EXPECT_EQ(capture.Matching(u"(max_wait=0) TIMEOUT").size(), 1u);
  EXPECT_HR(static_cast<HRESULT>(0x800705B4), Get(u"max_wait=1", out));
  EXPECT_EQ(capture.Matching(u"(max_wait=1) WaitForSingleObject(m_shLastFrame,1)=258").size(), 1u);
  ASSERT_HR(S_OK, obj->Object_OnFrame(frame));
  EXPECT_EQ(capture.Matching(u"Update Last Frame:").size(), 1u);
  ASSERT_HR(S_OK, Get(u"max_wait=0 direct=1", out));
  EXPECT_EQ(capture.Matching(u"(max_wait=0 direct=1) Frame Ready:").size(), 1u);
}

TEST_F(ShellFrameTest, CloseEmptiesTheSlotAndNonFramesAreIgnored) {
  Journal journal;
  CComPtr<FakeMedia> notAFrame = FakeMedia::Make(kFile, &journal);
  EXPECT_HR(S_FALSE, obj->Object_OnFrame(static_cast<IVxItem*>(notAFrame.p)));
  EXPECT_TRUE(obj->LastFrame().IsEmpty());

  ASSERT_HR(S_OK, obj->ObjectStart(nullptr));
  ASSERT_HR(S_OK, obj->Object_OnFrame(frame));
  EXPECT_FALSE(obj->LastFrame().IsEmpty());
  EXPECT_EQ(WaitForSingleObject(obj->LastFrame().Event(), 0), WAIT_OBJECT_0);
  ASSERT_HR(S_OK, obj->ObjectClose());
  EXPECT_TRUE(obj->LastFrame().IsEmpty());
  EXPECT_EQ(WaitForSingleObject(obj->LastFrame().Event(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CComPtr<IVxFrame> out;
  EXPECT_HR(static_cast<HRESULT>(0x800705B4), Get(u"max_wait=0", out));
}

}  // namespace
