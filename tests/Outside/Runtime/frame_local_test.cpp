// Frames of other processes: the factory's test key makes new frames report another process id,
// and QvFrameMakeLocal gives a copy that belongs to this process.
#include "RuntimeTest.h"

namespace {

using namespace corvane::test;

// The same number as the text u"4242" that the tests pass to SetForeign; change both together.
constexpr DWORD kForeignPid = 4242;

// The key lives in the factory, not in the fixture, so it outlasts a test body and affects every
// frame made until it is set to 0 or removed. Tests therefore order their MakeFrame calls around
// SetForeign with care.
class ForeignFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    props_ = CComQIPtr<IQvProps>(Factory());
    ASSERT_NE(props_, nullptr);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so props_ can be null here.
    if (props_) props_->PropsRemove(CComBSTR(u"runtime::test.foreign_pid"));
  }
  void SetForeign(const char16_t* pid) {
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_HR(S_OK, props_->PropsSet(CComBSTR(u"runtime::test.foreign_pid"), CComBSTR(pid)));
  }
  static DWORD Pid(IQvFrame* frame) {
    // If the call fails and writes nothing, 0 remains, which matches neither kForeignPid nor the
    // current process, so the comparison fails.
    DWORD pid = 0;
    frame->QvGetProcessID(&pid);
    return pid;
  }
  CComPtr<IQvProps> props_;
};

TEST_F(ForeignFrames, TestKeyMakesNewFramesReportAnotherProcess) {
  // Made before the key is set but asked for its id afterwards: the key acts when a frame is made
  // and leaves existing frames alone.
  CComPtr<IQvFrame> before = MakeFrame(AVProps(eQvCC_UYVY, 16, 8));
  SetForeign(u"4242");
  CComBSTR value;
  ASSERT_HR(S_OK, props_->PropsGet(CComBSTR(u"runtime::test.foreign_pid"), &value));
  EXPECT_THAT(value.m_str, U16Eq(u"4242"));
  CComPtr<IQvFrame> foreign = MakeFrame(AVProps(eQvCC_UYVY, 16, 8));
  EXPECT_EQ(Pid(before), GetCurrentProcessId());
  EXPECT_EQ(Pid(foreign), kForeignPid);
  EXPECT_EQ(Info(foreign).dwProcessID, kForeignPid);
  CComPtr<IUnknown> clone;
  // A clone counts as a new frame, so it takes the foreign id although its source is local.
  ASSERT_HR(S_OK, Factory()->QvFrameClone(before, &clone, eQvC_Reference, eQvCC_Default));
  EXPECT_EQ(Info(clone).dwProcessID, kForeignPid);

  // 0 (or removing the key) ends it.
  SetForeign(u"0");
  EXPECT_EQ(Pid(MakeFrame(AVProps(eQvCC_UYVY, 16, 8))), GetCurrentProcessId());
  SetForeign(u"77");
  // Removed under another spelling to show that key names ignore case. The value is 77 at this
  // point, so the removal alone must end the effect.
  ASSERT_HR(S_OK, props_->PropsRemove(CComBSTR(u"RUNTIME::Test.Foreign_Pid")));
  EXPECT_EQ(Pid(MakeFrame(AVProps(eQvCC_UYVY, 16, 8))), GetCurrentProcessId());
  value.Empty();
  EXPECT_HR(S_FALSE, props_->PropsGet(CComBSTR(u"runtime::test.foreign_pid"), &value));
}

TEST_F(ForeignFrames, MakeLocalCopiesForeignFramesAndKeepsLocalOnes) {
  CComPtr<IQvFrame> local = MakeFrame(AVProps(eQvCC_UYVY, 16, 8, 2), nullptr, 100);
  SetForeign(u"4242");
  // Two channels of 100 samples: 200 SHORTs, or 400 bytes.
  std::vector<SHORT> sound(2 * 100, 321);
  CComPtr<IQvFrame> foreign = MakeFrame(AVProps(eQvCC_UYVY, 16, 8, 2), nullptr, 100, sound.data());
  CComQIPtr<IQvSideData>(foreign)->QvStrSet(CComBSTR(u"v_colors"), CComBSTR(u"BT709"));
  CComQIPtr<IQvSideData>(foreign)->QvObjSet(CComBSTR(u"mask"), local);
  // Marks one picture byte, so that the check below can tell copied content from a newly made
  // blank picture.
  Ptr(Info(foreign).lpVideo)[3] = 0x42;

  CComPtr<IUnknown> result;
  // The key is still 4242 here, yet the copy must report this process: unlike a clone, a local
  // copy is not subject to the key.
  ASSERT_HR(S_OK, Factory()->QvFrameMakeLocal(foreign, &result, FALSE));
  CComQIPtr<IQvFrame> made(result);
  ASSERT_NE(made, nullptr);
  EXPECT_NE(made.p, foreign.p);
  const QV_FRAME_INFO from = Info(foreign), to = Info(made);
  EXPECT_EQ(to.dwProcessID, GetCurrentProcessId());
  EXPECT_NE(to.lpVideo, from.lpVideo);  // a copy, not a reference
  ASSERT_EQ(to.cbVideo, from.cbVideo);
  EXPECT_EQ(Ptr(to.lpVideo)[3], 0x42);
  // Must hold before the memcmp, which reads cbAudio bytes from both buffers.
  ASSERT_EQ(to.cbAudio, from.cbAudio);
  EXPECT_EQ(0, std::memcmp(Ptr(to.lpAudio), sound.data(), to.cbAudio));
  EXPECT_EQ(to.nStrCount, 1);
  EXPECT_EQ(to.nObjCount, 1);

  // A frame of this process comes back as it is, unless a copy is asked for.
  result.Release();
  ASSERT_HR(S_OK, Factory()->QvFrameMakeLocal(local, &result, FALSE));
  EXPECT_EQ(CComQIPtr<IQvFrame>(result).p, local.p);
  result.Release();
  ASSERT_HR(S_OK, Factory()->QvFrameMakeLocal(local, &result, TRUE));
  EXPECT_NE(CComQIPtr<IQvFrame>(result).p, local.p);
  EXPECT_EQ(Info(result).dwProcessID, GetCurrentProcessId());

  result.Release();
  EXPECT_HR(E_INVALIDARG, Factory()->QvFrameMakeLocal(nullptr, &result, FALSE));
  // The factory's property interface is a valid object but not a frame.
  EXPECT_HR(E_NOINTERFACE, Factory()->QvFrameMakeLocal(props_, &result, FALSE));
}

TEST_F(ForeignFrames, FrameLocalObjectsOfSideData) {
  SetForeign(u"4242");
  CComPtr<IQvFrame> foreign = MakeFrame(AVProps(eQvCC_UYVY, 16, 8));
  // The stored frame keeps its foreign id after this, while the holder made next is local.
  props_->PropsRemove(CComBSTR(u"runtime::test.foreign_pid"));
  CComPtr<IQvFrame> holder = MakeFrame(AVProps(eQvCC_Default, 0, 0));
  ASSERT_HR(S_OK, holder->QvObjSet(CComBSTR(u"attached"), foreign));

  CComPtr<IUnknown> asStored, asLocal;
  ASSERT_HR(S_OK, holder->QvObjGet(CComBSTR(u"attached"), &asStored, FALSE));
  EXPECT_EQ(asStored.p, static_cast<IUnknown*>(foreign.p));
  ASSERT_HR(S_OK, holder->QvObjGet(CComBSTR(u"attached"), &asLocal, TRUE));
  EXPECT_NE(asLocal.p, static_cast<IUnknown*>(foreign.p));
  EXPECT_EQ(Info(asLocal).dwProcessID, GetCurrentProcessId());
  CComBSTR name;
  CComPtr<IUnknown> byIndex;
  ASSERT_HR(S_OK, CComQIPtr<IQvSideData>(holder)->QvObjGetByIndex(0, &name, &byIndex, TRUE));
  EXPECT_EQ(Info(byIndex).dwProcessID, GetCurrentProcessId());
}

TEST_F(ForeignFrames, SettingsOfTheProcess) {
  // Media objects pass "runtime::x" on as "x"; the factory takes both forms for the same setting.
  ASSERT_HR(S_OK, props_->PropsSet(CComBSTR(u"runtime::gpu_pipeline"), CComBSTR(u"false")));
  CComQIPtr<IVxProps> vx(Factory());
  CComBSTR value;
  ASSERT_HR(S_OK, vx->PropsGet(CComBSTR(u"gpu_pipeline"), &value));
  EXPECT_THAT(value.m_str, U16Eq(u"false"));
  LONG count = 0;
  ASSERT_HR(S_OK, vx->PropsGetCount(nullptr, &count));
  bool listed = false;
  // Other settings may be listed too and their order is not assumed, so the whole list is
  // searched.
  for (LONG i = 0; i < count; ++i) {
    CComBSTR name, text;
    ASSERT_HR(S_OK, vx->PropsGetByIndex(nullptr, i, &name, &text, nullptr));
    listed |= std::u16string(name) == u"gpu_pipeline";
  }
  EXPECT_TRUE(listed);
  EXPECT_HR(S_OK, vx->PropsRemove(CComBSTR(u"runtime::gpu_pipeline")));
  value.Empty();
  EXPECT_HR(S_FALSE, vx->PropsGet(CComBSTR(u"gpu_pipeline"), &value));

  // The test key in the form a media object forwards it.
  ASSERT_HR(S_OK, vx->PropsSet(CComBSTR(u"test.foreign_pid"), CComBSTR(u"4242")));
  EXPECT_EQ(Pid(MakeFrame(AVProps(eQvCC_UYVY, 16, 8))), kForeignPid);
  // Texts that are not a process id leave frames in this process.
  SetForeign(u"12x");
  // The leading 12 is not accepted on its own, and the earlier 4242 no longer applies.
  EXPECT_EQ(Pid(MakeFrame(AVProps(eQvCC_UYVY, 16, 8))), GetCurrentProcessId());
}

}  // namespace
