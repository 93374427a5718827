// The filter plug-ins of a media object's input: created on first use from the filter module,
// given the description with every frame, and the split of a doubled-rate output.
#include <cstring>
#include <vector>

#include "plugins_objects.h"

namespace {

using namespace plugins_test;

// A frame from start to end with its flags and stereo sound of `level`.
CComPtr<IUnknown> MakeTimed(LONGLONG start, LONGLONG end, ULONG flags, short level = 0) {
  // A level of 0 gives a frame without any sound, because MakeFrame fills in audio properties for
  // nonzero levels only.
  const VX_TIME time{start, end, {}, static_cast<eVxFrameFlags>(flags)};
  return MakeFrame(&time, level);
}

VX_TIME TimeOf(IVxFrame_I* frame) {
  VX_TIME time{};
  frame->FrameTimeGet(&time);
  return time;
}
double RateOf(IVxFrame_I* frame) {
  VX_AV_PROPS props{};
  frame->FrameAVPropsGet(&props);
  return props.vidProps.dblRate;
}
// Returns 0 when there is no sound to read, so a test has to expect a nonzero sample to tell the
// two apart.
short FirstSample(IUnknown* frame) {
  CComQIPtr<IQvFrame> qv(frame);
  LONG bytes = 0;
  LONGLONG address = 0;
  if (!qv || qv->QvAudioGetBytes(&bytes, &address) != S_OK || !address) return 0;
  short v = 0;
  // Copying bytes reads the sample without relying on the alignment or type of the buffer behind
  // the integer address.
  std::memcpy(&v, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), sizeof(v));
  return v;
}

// Each test gets a fresh host, so both filter pointers start out null. A failed assertion in SetUp
// keeps the test body from running without a factory.
class PluginsFilters : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Factory());
    host_ = MakeHost();
  }
  CComPtr<CComObject<CTestHost>> host_;
};

TEST_F(PluginsFilters, EmptyDescriptionCreatesNothing) {
  CComPtr<IUnknown> frame = MakeTimed(0, 400000, 0, 1000);
  CComPtr<IVxFrame_I> first, second, audio;
  // The cast gives both list elements one type; a bare nullptr beside a string literal would not
  // let the loop deduce it.
  for (const char16_t* description : {static_cast<const char16_t*>(nullptr), u""}) {
    EXPECT_HR(S_FALSE, host_->_VFilterUpdate(description, frame, &first, &second));
    EXPECT_HR(S_FALSE, host_->AudioFilterCreate(description, frame, &audio));
  }
  EXPECT_FALSE(host_->m_pVFilter);
  EXPECT_FALSE(host_->m_pAFilter);
  EXPECT_FALSE(first || second || audio);
}

TEST_F(PluginsFilters, DoubledRateSplitsTheInputTimeAtItsMiddle) {
  // The rate filter hands a frame on once the next one has come: the first frame primes it.
  CComPtr<IVxFrame_I> first, second;
  // This input covers the 40 ms before zero. It yields S_FALSE and no output, which callers must
  // take as "nothing yet" and not as an error.
  EXPECT_HR(S_FALSE, host_->_VFilterUpdate(u"fps=50", MakeTimed(-400000, 0, 0), &first, &second));
  EXPECT_FALSE(first || second);

  ASSERT_HR(S_OK, host_->_VFilterUpdate(u"fps=50", MakeTimed(0, 400000, eQvF_Break), &first, &second));
  ASSERT_TRUE(first && second);
  // The halves divide the time of the input given in this very call: 0 to 400000 is cut at 200000.
  const VX_TIME a = TimeOf(first), b = TimeOf(second);
  EXPECT_EQ(0, a.rtStartTime);
  EXPECT_EQ(200000, a.rtEndTime);
  EXPECT_EQ(200000, b.rtStartTime);
  EXPECT_EQ(400000, b.rtEndTime);
  // The break flag belongs to the first half alone, so one discontinuity in the input is not
  // reported twice.
  EXPECT_EQ(eQvF_Break, a.eFFlags & 1);
  EXPECT_EQ(0, b.eFFlags & 1);
  EXPECT_DOUBLE_EQ(50.0, RateOf(first));
  EXPECT_DOUBLE_EQ(50.0, RateOf(second));
}

TEST_F(PluginsFilters, SingleOutputCarriesTheInputTimeAndRate) {
  CComPtr<IVxFrame_I> first, second;
  ASSERT_HR(S_OK, host_->_VFilterUpdate(u"hflip", MakeTimed(400000, 800000, eQvF_Break), &first, &second));
  ASSERT_TRUE(first);
  // One output leaves the second place null, which is how a caller tells a plain result from a
  // split one.
  EXPECT_FALSE(second);
  const VX_TIME a = TimeOf(first);
  EXPECT_EQ(400000, a.rtStartTime);
  EXPECT_EQ(800000, a.rtEndTime);
  EXPECT_EQ(eQvF_Break, a.eFFlags & 1);
  EXPECT_DOUBLE_EQ(25.0, RateOf(first));
}

TEST_F(PluginsFilters, ChangedDescriptionKeepsTheFilterObject) {
  CComPtr<IVxFrame_I> out;
  ASSERT_HR(S_OK, host_->AudioFilterCreate(u"volume=0.5", MakeTimed(0, 400000, 0, 1000), &out));
  // Held without a reference, for comparing addresses only; the host's own pointer keeps the
  // object alive.
  IVxPlugin* created = host_->m_pAFilter;
  ASSERT_TRUE(created);
  EXPECT_EQ(500, FirstSample(out));
  // CComPtr's address operator doesn't release what the pointer holds, so it is emptied before
  // being used as an output again.
  out.Release();
  ASSERT_HR(S_OK, host_->AudioFilterCreate(u"volume=0.25", MakeTimed(400000, 800000, 0, 1000), &out));
  // 1000 * 0.25 = 250, against 500 before: the new description took effect although the object
  // stayed the same.
  EXPECT_EQ(250, FirstSample(out));
  EXPECT_EQ(created, host_->m_pAFilter.p);

  CComPtr<IVxFrame_I> first, second;
  ASSERT_HR(S_OK, host_->_VFilterUpdate(u"hflip", MakeTimed(0, 400000, 0), &first, &second));
  IVxPlugin* video = host_->m_pVFilter;
  first.Release();
  ASSERT_HR(S_OK, host_->_VFilterUpdate(u"vflip", MakeTimed(400000, 800000, 0), &first, &second));
  EXPECT_EQ(video, host_->m_pVFilter.p);
}

TEST_F(PluginsFilters, RefusedDescriptionPassesNothingAndSaysWhy) {
  CComPtr<IVxFrame_I> first, second;
  // A refusal comes back as S_FALSE, the same code as an empty description, so the reason has to
  // be read from the filter's "error" property. The filter object therefore stays in place after
  // refusing.
  EXPECT_HR(S_FALSE, host_->_VFilterUpdate(u"movie=/etc/hostname", MakeTimed(0, 400000, 0), &first, &second));
  EXPECT_FALSE(first || second);
  CComQIPtr<IVxProps> props(host_->m_pVFilter.p);
  ASSERT_TRUE(props);
  CComBSTR error;
  props->PropsGet(CComBSTR(u"error"), &error);
  EXPECT_NE(std::u16string::npos, std::u16string(error.m_str ? error.m_str : u"").find(u"\"movie\" is refused"))
      << corvane::test::Narrow(error.m_str);
}

}  // namespace
