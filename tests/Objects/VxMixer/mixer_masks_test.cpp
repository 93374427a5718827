// The mask slots of a video block: the built-in masks, pictures loaded from files made with ffmpeg,
// the requests that change nothing, and brightness and contrast on the mask's bytes.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "VxMasks.h"
#include "VxVideoBlock.h"
#include "atlbase.h"
#include "support/Support.h"

namespace {

constexpr double kSame = 1.0;

VX_VID_PROPS Picture(eQvCC fcc, LONG width, LONG height) {
  VX_VID_PROPS props{};
  props.fccType = fcc;
  props.nWidth = width;
  props.nHeight = height;
  return props;
}

// The bytes of a slot's picture rows (without row padding), with its properties.
struct MaskBytes {
  VX_VID_PROPS props{};
  std::vector<BYTE> bytes;
  BYTE At(int x, int y) const { return bytes[(size_t(y) * props.nWidth + x) * 3]; }  // RGB24 only
};

MaskBytes Read(const VxVideoBlock& block, eMaskSlot slot) {
  MaskBytes out;
  const BYTE* picture = block.MaskPicture(slot, &out.props);
  if (!picture) return out;
  const int rowBytes = out.props.nWidth * (out.props.fccType == eQvCC_RGB32 ? 4 : 3);
  for (int y = 0; y < std::abs(out.props.nHeight); ++y)
    out.bytes.insert(out.bytes.end(), picture + y * out.props.nRowBytes, picture + y * out.props.nRowBytes + rowBytes);
  return out;
}

class MaskSlots : public ::testing::Test {
 protected:
  VxVideoBlock& Block() { return *block_.Peek(); }
  HRESULT Set(const char16_t* name, double brightness = kSame, double contrast = kSame,
              eMaskSlot slot = eMaskSlot::Mask) {
    return Block().SetMask(slot, name, brightness, contrast);
  }
  void Prepare() { Block().PreparedSourceSet(frame_); }

  CAutoObj<VxVideoBlock> block_{new VxVideoBlock};
  CComPtr<IUnknown> frame_{static_cast<IUnknown*>(new CBLOBHolder<CCoTaskAlloc>)};
};

TEST_F(MaskSlots, BuiltInMasksAreGreyShapesOnBlackAnyCase) {
  struct Case {
    const char16_t* name;
    BYTE nearCorner;  // at (14, 14): outside the circle and the rounded corner, inside the square
  };
  const Case cases[] = {{u"Circle", 0}, {u"RECT", 252}, {u"round_rect", 0}};
  for (const Case& c : cases) {
    ASSERT_HR(S_OK, Set(c.name));
    const MaskBytes mask = Read(Block(), eMaskSlot::Mask);
    const std::string label = corvane::test::Narrow(c.name);
    EXPECT_EQ(eQvCC_RGB24, mask.props.fccType) << label;
    EXPECT_EQ(256, mask.props.nWidth) << label;
    EXPECT_EQ(256, mask.props.nHeight) << label;  // rows bottom-up
    EXPECT_EQ(768, mask.props.nRowBytes) << label;
    EXPECT_EQ(252, *std::max_element(mask.bytes.begin(), mask.bytes.end())) << label;
    EXPECT_EQ(252, mask.At(128, 128)) << label;
    EXPECT_EQ(0, mask.At(0, 0)) << label;
    EXPECT_EQ(c.nearCorner, mask.At(14, 14)) << label;
    // A soft edge: some values lie between black and the brightest.
    EXPECT_TRUE(std::any_of(mask.bytes.begin(), mask.bytes.end(), [](BYTE v) { return v > 0 && v < 252; })) << label;
    EXPECT_EQ(std::u16string(c.name), Block().MaskName(eMaskSlot::Mask));
  }
}

TEST_F(MaskSlots, ARepeatChangesNothingAndAChangeAsksForANewPreparation) {
  ASSERT_HR(S_FALSE, Set(nullptr));  // an empty slot stays empty
  ASSERT_HR(S_OK, Set(u"circle"));
  Block().MaskScaledForSet(eMaskSlot::Mask, Picture(eQvCC_RGB8, 100, 100));
  Prepare();
  EXPECT_HR(S_FALSE, Set(u"CIRCLE"));
  EXPECT_TRUE(Block().IsPrepared());
  EXPECT_EQ(100, Block().MaskScaledFor(eMaskSlot::Mask).nWidth);

  EXPECT_HR(S_OK, Set(u"circle", 1.0, 1.5));  // another contrast
  EXPECT_FALSE(Block().IsPrepared());
  EXPECT_EQ(0, Block().MaskScaledFor(eMaskSlot::Mask).nWidth);

  // The screen mask is a slot of its own.
  Prepare();
  EXPECT_HR(S_OK, Set(u"rect", kSame, kSame, eMaskSlot::ScreenMask));
  EXPECT_FALSE(Block().IsPrepared());
  EXPECT_EQ(u"circle", Block().MaskName(eMaskSlot::Mask));
  EXPECT_EQ(u"rect", Block().MaskName(eMaskSlot::ScreenMask));
}

TEST_F(MaskSlots, UnknownNamesLeaveTheSlotAndNoneOrNothingEmptiesIt) {
  ASSERT_HR(S_OK, Set(u"circle"));
  Prepare();
  EXPECT_HR(E_INVALIDARG, Set(u"ellipse"));
  EXPECT_HR(E_INVALIDARG, Set(u"C:\\missing\\mask.png"));  // not a file: a name, and unknown
  EXPECT_EQ(u"circle", Block().MaskName(eMaskSlot::Mask));
  EXPECT_NE(nullptr, Block().MaskPicture(eMaskSlot::Mask, nullptr));
  EXPECT_TRUE(Block().IsPrepared());

  EXPECT_HR(S_OK, Set(u"None"));
  VX_VID_PROPS props = Picture(eQvCC_RGB24, 1, 1);
  EXPECT_EQ(nullptr, Block().MaskPicture(eMaskSlot::Mask, &props));
  EXPECT_EQ(0, props.nWidth);
  EXPECT_HR(S_FALSE, Set(u"none"));

  ASSERT_HR(S_OK, Set(u"rect"));
  EXPECT_HR(S_OK, Set(u""));
  EXPECT_EQ(nullptr, Block().MaskPicture(eMaskSlot::Mask, nullptr));
  EXPECT_EQ(u"", Block().MaskName(eMaskSlot::Mask));
}

TEST_F(MaskSlots, PicturesLoadByPathAndAFailedLoadKeepsTheSlot) {
  const std::filesystem::path dir = corvane::test::MakeTempDir("mask");
  const std::string png = (dir / "grey.png").string();
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i color=0x808080:s=64x48 "
                                        "-frames:v 1 -pix_fmt rgba '" + png + "'"));
  const std::u16string path = std::filesystem::path(png).u16string();
  ASSERT_HR(S_OK, Set(path.c_str()));
  const MaskBytes mask = Read(Block(), eMaskSlot::Mask);
  EXPECT_EQ(eQvCC_RGB32, mask.props.fccType);  // the picture's alpha is no part of the mask
  EXPECT_EQ(64, mask.props.nWidth);
  EXPECT_EQ(48, std::abs(mask.props.nHeight));
  EXPECT_EQ(256, mask.props.nRowBytes);
  EXPECT_EQ(0x80, mask.bytes[0]);
  EXPECT_EQ(path, Block().MaskName(eMaskSlot::Mask));

  // A folder exists but is no picture: the loader's error, the slot as it was.
  const std::u16string folder = dir.u16string();
  const HRESULT hr = Set(folder.c_str());
  EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
  EXPECT_EQ(path, Block().MaskName(eMaskSlot::Mask));
}

TEST_F(MaskSlots, BrightnessIsAppliedAsTheMaskLoads) {
  ASSERT_HR(S_OK, Set(u"rect", 0.5, 1.0));
  const MaskBytes mask = Read(Block(), eMaskSlot::Mask);
  EXPECT_EQ(124, mask.At(128, 128));
  EXPECT_EQ(0, mask.At(0, 0));
}

// A 3 x 2 picture with rows padded to 4 bytes; the padding must stay.
TEST(MaskAdjustTest, BrightnessAndContrastOnEveryByteWithSaturation) {
  struct Case {
    const char* label;
    double brightness, contrast;
    std::vector<BYTE> expected;  // for the bytes 0, 1, 100, 127, 128, 129, 192, 252, 255
  };
  const std::vector<BYTE> values = {0, 1, 100, 127, 128, 129, 192, 252, 255};
  const Case cases[] = {
      {"unchanged", 1, 1, values},
      {"half brightness", 0.5, 1, {0, 0, 0, 0, 0, 1, 64, 124, 127}},
      {"black", 0, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"white", 2, 1, {255, 255, 255, 255, 255, 255, 255, 255, 255}},
      {"double contrast", 1, 2, {0, 0, 72, 126, 128, 130, 255, 255, 255}},
      {"negative contrast reads as positive", 1, -2, {0, 0, 72, 126, 128, 130, 255, 255, 255}},
      {"no contrast", 1, 0, {128, 128, 128, 128, 128, 128, 128, 128, 128}},
  };
  for (const Case& c : cases) {
    // Row 0 holds the nine values, row 1 the same; three pad bytes 0xEE after each row.
    std::vector<BYTE> picture;
    for (int row = 0; row < 2; ++row) {
      picture.insert(picture.end(), values.begin(), values.end());
      picture.insert(picture.end(), {0xEE, 0xEE, 0xEE});
    }
    const VX_VID_PROPS props = Picture(eQvCC_RGB24, 3, 2);
    MaskAdjust(picture.data(), props, c.brightness, c.contrast);
    for (int row = 0; row < 2; ++row) {
      EXPECT_EQ(c.expected, std::vector<BYTE>(picture.begin() + row * 12, picture.begin() + row * 12 + 9)) << c.label;
      EXPECT_EQ((std::vector<BYTE>{0xEE, 0xEE, 0xEE}),
                std::vector<BYTE>(picture.begin() + row * 12 + 9, picture.begin() + row * 12 + 12))
          << c.label;
    }
  }
}

TEST(MaskAdjustTest, TheFourthByteOfRgb32PixelsStays) {
  std::vector<BYTE> picture = {10, 200, 130, 77, 0, 255, 128, 1};
  MaskAdjust(picture.data(), Picture(eQvCC_RGB32, 2, -1), 0.5, 1);
  EXPECT_EQ((std::vector<BYTE>{0, 72, 2, 77, 0, 127, 0, 1}), picture);
}

}  // namespace
