// The converter object: Close of an unused object, Close stopping the field threads that a
// conversion started (a later conversion starts them again), and the rate planning and reset of
// its first engine under its lock.
#include <gtest/gtest.h>

#include "Base/VxFrameHelpers.h"
#include "Base/VxModule.h"
#include "LogCapture.h"
#include "Video/VxConverterRC2.h"
#include "XML/XMLProps.h"
#include "atlbase.h"
#include "support/FrameTime.h"
#include "support/Support.h"

namespace {

VX_VID_PROPS Uyvy(LONG width, LONG height, eVxInterlace interlace, double rate = 25) {
  VX_VID_PROPS p{};
  p.eVideoFormat = eVxVF_Custom;
  p.fccType = eQvCC_UYVY;
  p.nWidth = width;
  p.nHeight = height;
  p.nRowBytes = 2 * width;
  p.eInterlace = interlace;
  p.dblRate = rate;
  return p;
}

CComPtr<IVxFrame_I> Frame(const VX_VID_PROPS& props) {
  VX_AV_PROPS av{};
  av.vidProps = props;
  CComPtr<IUnknown> made;
  EXPECT_HR(S_OK, QvFactory_Get()->QvFrameCreateFromMem(&av, 0, 0, 0, &made, nullptr));
  CComQIPtr<IVxFrame_I> frame(made);
  return CComPtr<IVxFrame_I>(frame);
}

TEST(ConverterRC2, CloseStopsTheFieldThreadsAndALaterConversionStartsThemAgain) {
  corvane::test::LogCapture capture;
  VxConverterRC2* conv = nullptr;
  ASSERT_HR(S_OK, VxConverterRC2::Create(&conv));
  EXPECT_HR(E_POINTER, VxConverterRC2::Create(nullptr));
  // Never used: nothing to stop or close.
  conv->Close();
  EXPECT_FALSE(conv->FieldThreadsRunning());

  const CComPtr<IVxFrame_I> source = Frame(Uyvy(64, 32, eVxI_Field1First));
  const VX_VID_PROPS out = Uyvy(32, 16, eVxI_Field1First);
  XMLNodePtr props = XMLParse::XMLNodeNew(u"props");
  XMLParse::PropsStringSet(XMLParse::XMLPropsRoot(props), u"scaling_quality", u"2", true, false);
  for (int round = 0; round < 2; ++round) {
    CComPtr<IVxFrame_I> dest;
    ASSERT_HR(S_OK, conv->ConvertFrame(source, nullptr, &out, eVxCF_Frame, &dest, props)) << round;
    EXPECT_TRUE(conv->FieldThreadsRunning()) << round;
    conv->Close();
    EXPECT_FALSE(conv->FieldThreadsRunning()) << round;
  }
  conv->Close();
  EXPECT_EQ(0u, conv->Release());
  EXPECT_TRUE(capture.Matching(u"###Err###").empty());
}

TEST(ConverterRC2, RatePlanningAndResetRunOnTheFirstEngine) {
  VxConverterRC2 conv;
  VxConverterRC engine;
  const VX_VID_PROPS in = Uyvy(64, 32, eVxI_Progressive), out = Uyvy(64, 32, eVxI_Progressive, 50);
  for (int i = 0; i < 3; ++i) {
    VX_FRC_FIELDS a, b;
    const VX_TIME t = corvane::test::FrameTime(i * 400000, (i + 1) * 400000);
    EXPECT_EQ(engine.CalcFrame_RC_Deq(&t, &in, &out, a, 1, 1.0), conv.CalcFrame_RC_Deq(&t, &in, &out, b, 1, 1.0));
    ASSERT_EQ(2u, b.size());
    EXPECT_EQ(a.back().tOut.rtStartTime, b.back().tOut.rtStartTime);
  }
  // After a reset the next frame starts a new time line, marked as a break.
  conv.Reset();
  VX_FRC_FIELDS b;
  const VX_TIME later = corvane::test::FrameTime(50 * 400000, 51 * 400000);
  conv.CalcFrame_RC_Deq(&later, &in, &out, b, 1, 1.0);
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(50 * 400000, b.front().tOut.rtStartTime);
  EXPECT_EQ(eQvF_Break, b.front().tOut.eFFlags & eQvF_Break);
}

}  // namespace
