// Frames from a plane record: each plane copied from its own row steps into the frame's layout, and
// the sound interleaved from planar blocks unless "convert_planar=false" keeps it as given.
#include <numeric>

#include "RuntimeTest.h"

namespace {

using namespace corvane::test;

CComPtr<IQvFrame> MakeFromRecord(VX_AV_PROPS props, QV_VID_PTR* planes, LONG samples, const void* sound,
                                 const char16_t* options) {
  CComPtr<IUnknown> made;
  EXPECT_HR(S_OK, Factory()->QvFrameCreateFromMemEx(&props, planes, samples, Addr(sound), &made,
                                                      options ? CComBSTR(options) : CComBSTR()));
  return CComQIPtr<IQvFrame>(made);
}

TEST(FrameCreateEx, PlanesCopiedFromTheirOwnRowSteps) {
  // I420 8x4 with rows of 16 bytes (Y) and 12 bytes (U, V): wider steps than the frame's own.
  std::vector<BYTE> y(16 * 4), u(12 * 2), v(12 * 2);
  std::iota(y.begin(), y.end(), 0);
  std::iota(u.begin(), u.end(), 100);
  std::iota(v.begin(), v.end(), 200);
  QV_VID_PTR record{};
  const std::vector<BYTE>* planes[] = {&y, &u, &v};
  const LONG steps[] = {16, 12, 12}, widths[] = {8, 4, 4}, rows[] = {4, 2, 2};
  for (int p = 0; p < 3; ++p) {
    record.lpVideoPlanes[p] = Addr(planes[p]->data());
    record.szVideoPlanes[p] = {widths[p], rows[p]};
    record.cbVideoRowBytes[p] = steps[p];
  }
  const CComPtr<IQvFrame> frame = MakeFromRecord(AVProps(eQvCC_I420, 8, 4), &record, 0, nullptr, nullptr);
  ASSERT_TRUE(frame);
  QV_VID_PTR own{};
  ASSERT_HR(S_OK, CComQIPtr<IQvFrameExt>(frame)->VideoPtrGet(&own));
  for (int p = 0; p < 3; ++p)
    for (LONG row = 0; row < rows[p]; ++row)
      for (LONG x = 0; x < widths[p]; ++x)
        EXPECT_EQ(Ptr(own.lpVideoPlanes[p])[row * own.cbVideoRowBytes[p] + x], (*planes[p])[row * steps[p] + x])
            << p << " " << row << " " << x;

  // No record (or no first plane): a frame without a picture.
  const CComPtr<IQvFrame> none = MakeFromRecord(AVProps(eQvCC_I420, 8, 4), nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(Info(none).avProps.vidProps.nWidth, 0);
}

// A picture of a record made in a reused buffer of the picture pool (every byte 0xEE before): rows
// without padding that the record gives whole are copied without a clearing first, and what a
// narrower record leaves is zero, never the pool's old bytes.
TEST(FrameCreateEx, ReusedBufferHoldsOnlyTheRecordAndZeros) {
  constexpr LONG kWidth = 8, kHeight = 2, kRow = kWidth * 2;
  struct Case {
    const char* what;
    LONG step;
    LONG given;  // bytes of each row taken from the record
  } cases[] = {{"rows given whole", kRow, kRow}, {"rows given narrower", kRow / 2, kRow / 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const VX_AV_PROPS props = AVProps(eQvCC_UYVY, kWidth, kHeight);
    std::vector<BYTE> old(kRow * kHeight + 4096, 0xEE);
    ASSERT_TRUE(MakeFrame(props, old.data()));  // released at once: its buffer waits in the pool
    std::vector<BYTE> rows(c.step * kHeight);
    std::iota(rows.begin(), rows.end(), 1);
    QV_VID_PTR record{};
    record.lpVideoPlanes[0] = Addr(rows.data());
    record.szVideoPlanes[0] = {kWidth, kHeight};
    record.cbVideoRowBytes[0] = c.step;
    const CComPtr<IQvFrame> frame = MakeFromRecord(props, &record, 0, nullptr, nullptr);
    ASSERT_TRUE(frame);
    QV_VID_PTR own{};
    ASSERT_HR(S_OK, CComQIPtr<IQvFrameExt>(frame)->VideoPtrGet(&own));
    ASSERT_EQ(own.cbVideoRowBytes[0], kRow);
    for (LONG row = 0; row < kHeight; ++row)
      for (LONG x = 0; x < kRow; ++x)
        EXPECT_EQ(Ptr(own.lpVideoPlanes[0])[row * kRow + x], x < c.given ? rows[row * c.step + x] : 0) << row << " " << x;
  }
}

TEST(FrameCreateEx, SoundPlanarUnlessKeptAsGiven) {
  const SHORT planar[] = {1, 2, 3, -1, -2, -3};
  struct Case {
    const char16_t* options;
    std::vector<SHORT> expected;
  };
  for (const Case& c : {Case{nullptr, {1, -1, 2, -2, 3, -3}}, {u"convert_planar=true", {1, -1, 2, -2, 3, -3}},
                        {u"convert_planar=false", {1, 2, 3, -1, -2, -3}}}) {
    const CComPtr<IQvFrame> frame = MakeFromRecord(AVProps(eQvCC_Default, 0, 0, 2), nullptr, 3, planar, c.options);
    ASSERT_TRUE(frame);
    const QV_FRAME_INFO info = Info(frame);
    ASSERT_EQ(info.cbAudio, 12u);
    const auto* samples = reinterpret_cast<const SHORT*>(Ptr(info.lpAudio));
    EXPECT_EQ(std::vector<SHORT>(samples, samples + 6), c.expected);
  }
}

}  // namespace
