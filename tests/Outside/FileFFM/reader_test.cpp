// The decoder's frame-level reader face: one frame a request, numbered in the timecode's extra
// counter, the last one flagged and handed out again past the end, seeks by number, the number
// handed out last asked again, the "loop"
// property, and frames converted to the size asked for.
#include <cmath>
#include <vector>

#include "FileFFMTestSupport.h"
#include "TypeLib/Quorvel.h"
#include "VxFileFFM.h"

namespace corvane::test::fileffm {
namespace {

struct Got {
  LONG number;
  bool last;
  LONG width;
};

Got Request(IQvSource* source, LONG number, LONG width = 0, LONG height = 0) {
  VX_AV_PROPS wanted{};
  wanted.vidProps.nWidth = width;
  wanted.vidProps.nHeight = -height;
  CComPtr<IQvFrame> frame;
  const HRESULT hr = source->SourceFrameConvertedGetByNumber(width ? &wanted : nullptr, number, 10000000, &frame,
                                                             CComBSTR(u"async=true read_only=true"));
  EXPECT_HR(S_OK, hr);
  if (!frame) return {-100, false, 0};
  VX_TIME time{};
  frame->QvTimeGet(&time);
  VX_AV_PROPS av{};
  frame->QvAVPropsGet(&av, nullptr);
  return {time.tcFrame.nExtraCounter, (time.eFFlags & eQvF_Last) != 0, av.vidProps.nWidth};
}

TEST(FileFFMReader, FramesByNumberToTheEndAndRound) {
  const std::filesystem::path clip =
      Media("reader.mp4", "-f lavfi -i testsrc2=s=64x36:r=25 -frames:v 4 -c:v libx264 -pix_fmt yuv420p -g 2");
  ASSERT_FALSE(clip.empty());
  CComPtr<IQvReader> reader;
  ASSERT_HR(S_OK, reader.CoCreateInstance(CLSID_VxFileFFM_I, nullptr, CLSCTX_INPROC_SERVER));
  CComPtr<IQvFrame> none;
  EXPECT_HR(static_cast<HRESULT>(0x80040209), reader->SourceFrameConvertedGetByNumber(nullptr, -1, 0, &none, nullptr))
      << "nothing open";
  ASSERT_HR(S_OK, reader->ReaderOpen(CComBSTR(U16(clip.string()).c_str()), CComBSTR(u"audio_track='-1'")));
  double duration = 0;
  ASSERT_HR(S_OK, reader->ReaderDurationGet(&duration));
  EXPECT_NEAR(0.16, duration, 0.01);
  VX_AV_PROPS av{};
  ASSERT_HR(S_OK, reader->SourceAVPropsGet(&av));
  EXPECT_EQ(64, av.vidProps.nWidth);
  EXPECT_EQ(36, std::abs(av.vidProps.nHeight));
  EXPECT_DOUBLE_EQ(25.0, av.vidProps.dblRate);

  std::vector<LONG> numbers;
  std::vector<bool> lasts;
  for (int i = 0; i < 5; ++i) {
    const Got got = Request(reader, -1);
    numbers.push_back(got.number);
    lasts.push_back(got.last);
  }
  EXPECT_EQ((std::vector<LONG>{0, 1, 2, 3, 3}), numbers) << "past the end the last frame again";
  EXPECT_EQ((std::vector<bool>{false, false, false, true, true}), lasts);
  EXPECT_EQ(1, Request(reader, 1).number) << "sought back";
  EXPECT_EQ(2, Request(reader, -1).number);
  // The number handed out last, asked for again, gives that very frame (no seek, no new decode),
  // and the next one follows it.
  CComPtr<IQvFrame> first, again;
  ASSERT_HR(S_OK, reader->SourceFrameConvertedGetByNumber(nullptr, 2, 10000000, &first, nullptr));
  ASSERT_HR(S_OK, reader->SourceFrameConvertedGetByNumber(nullptr, 2, 10000000, &again, nullptr));
  EXPECT_TRUE(first.IsEqualObject(again)) << "the same frame again";
  EXPECT_EQ(3, Request(reader, -1).number);

  const Got small = Request(reader, 0, 32, 18);
  EXPECT_EQ(0, small.number);
  EXPECT_EQ(32, small.width) << "converted to the asked size";

  CComQIPtr<IQvProps> props(reader);
  ASSERT_HR(S_OK, props->PropsSet(CComBSTR(u"loop"), CComBSTR(u"true")));
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(n, Request(reader, -1).number);
  EXPECT_EQ(0, Request(reader, -1).number) << "a looping reader starts again";
}

}  // namespace
}  // namespace corvane::test::fileffm
