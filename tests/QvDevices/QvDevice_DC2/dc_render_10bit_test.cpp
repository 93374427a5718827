// Frames on an output started with the 10-bit packing: the slot holds three 10-bit planes equal to
// ffmpeg's yuv422p10le of the same picture, whatever the frame's pixel format; colour signalling of
// a frame that differs from the stream's restarts the output.
#include <filesystem>
#include <fstream>

#include "DCRenderTest.h"
#include "LogCapture.h"
#include "support/Support.h"

namespace {

using namespace dcrender_test;
using corvane::test::LogCapture;
using corvane::test::RunCommand;

constexpr LONG kWidth = 1280, kHeight = 720;

// One 1280x720 frame of a lavfi source as ffmpeg writes it (raw, in the arguments' format).
std::string Ffmpeg(const std::string& args) {
  std::string out;
  EXPECT_TRUE(RunCommand("ffmpeg -v error " + args + " -frames:v 1 -f rawvideo -", &out)) << args;
  return out;
}

int MaxDiff10(const std::vector<BYTE>& slot, const std::string& reference) {
  if (slot.size() != reference.size()) return 10000;
  int most = 0;
  for (size_t i = 0; i + 1 < slot.size(); i += 2) {
    const int a = slot[i] | slot[i + 1] << 8, b = BYTE(reference[i]) | BYTE(reference[i + 1]) << 8;
    most = std::max(most, std::abs(a - b));
  }
  return most;
}

class DCRender10Bit : public DCRenderTest {
 protected:
  void SetUp() override {
    DCRenderTest::SetUp();
    ASSERT_TRUE(Configure({TxBoard({3})}));
    Set(u"output.10bit", u"true");
    Make();
  }
  CComPtr<IQvFrame> Frame(eVxVideoFormat format, eQvCC fcc, const std::string& picture) {
    VX_AV_PROPS props = Format(format, fcc);
    if (fcc == eQvCC_ARGB32 || fcc == eQvCC_r210) props.vidProps.nHeight = -std::abs(props.vidProps.nHeight);  // top row first
    EXPECT_EQ(size_t(props.vidProps.nRowBytes) * std::abs(props.vidProps.nHeight), picture.size());
    m_picture.assign(picture.begin(), picture.end());
    m_picture.resize(size_t(props.vidProps.nRowBytes) * std::abs(props.vidProps.nHeight));
    return FrameMake(props, m_picture.data(), nullptr, 0);
  }
  static void SideSet(IQvFrame* frame, LPCWSTR name, LPCWSTR text) {
    CComQIPtr<IQvSideData> side(frame);
    ASSERT_TRUE(side);
    side->QvStrSet(CComBSTR(name), CComBSTR(text));
  }
  std::vector<DcKit::DcPlayedSlot> Played() { return DcKit::DcKitPlayed(0, 0); }

  std::vector<BYTE> m_picture;
};

TEST_F(DCRender10Bit, SlotHoldsThePlanesOfTheSamePicture) {
  const std::filesystem::path dir = corvane::test::MakeTempDir("dc10");
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  const std::string kToBt709 = "scale=out_color_matrix=bt709:out_range=tv:flags=accurate_rnd+bitexact";
  const struct {
    const char* what;
    const char* source;  // lavfi
    eQvCC fcc;
    const char* encode;  // ffmpeg output arguments of the frame's picture
    std::string decode;  // ffmpeg arguments that read that picture back as the yuv422p10le reference
    int tolerance;
  } cases[] = {
      {"v210 bars", "smptehdbars", eQvCC_v210, "-pix_fmt yuv422p10le -c:v v210", "-f v210", 0},
      {"v210 ramps", "testsrc2", eQvCC_v210, "-pix_fmt yuv422p10le -c:v v210", "-f v210", 0},
      {"UYVY bars", "smptehdbars", eQvCC_UYVY, "-pix_fmt uyvy422", "-f rawvideo -pix_fmt uyvy422", 0},
      {"BGRA ramps BT.709", "testsrc2", eQvCC_ARGB32, "-pix_fmt bgra",
       "-f rawvideo -pix_fmt bgra -vf " + kToBt709, 1},
      // r210 decoded by ffmpeg, its chroma then taken from pairs as for 8-bit RGB. swscale's 16-bit
      // RGB path lands up to 4 (of 1023) above the exact matrix; a wrong matrix or layout is far off.
      {"r210 ramps BT.709", "testsrc2", eQvCC_r210, "-pix_fmt gbrp10le -c:v r210",
       "-f rawvideo -pix_fmt rgba -c:v r210 -vf format=rgb48le," + kToBt709, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string picture = Ffmpeg(std::string("-f lavfi -i ") + c.source + "=s=" + size + " " + c.encode);
    const std::filesystem::path raw = dir / "picture.raw";
    std::ofstream(raw, std::ios::binary).write(picture.data(), std::streamsize(picture.size()));
    const size_t filter = c.decode.find(" -vf ");
    const std::string input = c.decode.substr(0, filter);
    const std::string output = filter == std::string::npos ? "" : c.decode.substr(filter);
    const std::string reference =
        Ffmpeg(input + " -s " + size + " -i '" + raw.string() + "'" + output + " -pix_fmt yuv422p10le");
    DcKit::DcKitPlayedClear();
    ASSERT_HR(S_OK, Play(Frame(eVxVF_HD720_50p, c.fcc, picture)));
    const auto played = Played();
    ASSERT_EQ(1u, played.size());
    EXPECT_EQ(23u, played[0].packing);
    EXPECT_LE(MaxDiff10(played[0].picture[0], reference), c.tolerance);
  }
}

TEST_F(DCRender10Bit, ColourMatrixOfTheLock) {
  const struct {
    const char* what;
    eVxVideoFormat format;
    LPCWSTR property;  // "v_colors"
    LPCWSTR side;      // side data "v_colors"
    const char16_t* lock;  // the pixel format locked: 10-bit planes with BT.709, BT.2020 or BT.601
  } cases[] = {
      {"HD", eVxVF_HD720_50p, nullptr, nullptr, u"QvVideoLock(F000510A), hr=00000000"},
      {"SD", eVxVF_PAL, nullptr, nullptr, u"QvVideoLock(F000530A), hr=00000000"},
      {"forced", eVxVF_HD720_50p, u"BT2020", nullptr, u"QvVideoLock(F000520A), hr=00000000"},
      {"side data of another name", eVxVF_HD720_50p, nullptr, u"xvYCC", u"QvVideoLock(F000530A), hr=00000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Set(u"v_colors", c.property ? c.property : u"");
    Make();
    VX_AV_PROPS props = Format(c.format);
    const std::string black(size_t(props.vidProps.nRowBytes) * std::abs(props.vidProps.nHeight), '\0');
    CComPtr<IQvFrame> frame = Frame(c.format, eQvCC_UYVY, black);
    if (c.side) SideSet(frame, u"v_colors", c.side);
    DcKit::DcKitPlayedClear();
    LogCapture log;
    ASSERT_HR(S_OK, Play(frame));
    EXPECT_EQ(1u, log.Matching(c.lock).size());
    EXPECT_EQ(1u, Played().size());
  }
}

TEST_F(DCRender10Bit, NewColourSignallingRestartsTheOutput) {
  const struct {
    LPCWSTR name, text;
    const char* written;  // the stream property the restart writes
    const char16_t* logged;
  } cases[] = {{u"v_colors", u"BT2020", "VHD_SetStreamProperty 0/2 0x2000011=1",
                u"VHD_SDI_SP_COLORIMETRY:0, New:BT2020. RESTART!"},
               {u"v_hdr", u"PQ", "VHD_SetStreamProperty 0/2 0x2000010=2",
                u"VHD_SDI_SP_TRANSFER_CHARACTERISTICS:0, New:PQ. RESTART!"}};
  for (const auto& c : cases) {
    Make();
    DcKit::DcKitPlayedClear();
    const std::string black(size_t(kWidth) * kHeight * 2, '\0');
    ASSERT_HR(S_OK, Play(Frame(eVxVF_HD720_50p, eQvCC_UYVY, black)));
    ASSERT_EQ(1u, Played().size());
    CComPtr<IQvFrame> frame = Frame(eVxVF_HD720_50p, eQvCC_UYVY, black);
    SideSet(frame, c.name, c.text);
    DcKit::DcKitJournalClear();
    {
      LogCapture log;
      EXPECT_HR(S_OK, Play(frame));
      EXPECT_EQ(1u, log.Matching(c.logged).size());
    }
    EXPECT_EQ(1u, Played().size());  // the frame that asked for the restart is not played
    EXPECT_TRUE(Journaled(c.written));
    LogCapture log;
    EXPECT_HR(S_OK, Play(frame));
    EXPECT_EQ(2u, Played().size());
    EXPECT_EQ(1u, log.Matching(u"nForceColors:2").size());
  }
}

TEST_F(DCRender10Bit, PlanesThatDoNotFitTheSlotAreNotCopied) {
  // A 1080-line picture on the 720p output that its format started.
  VX_AV_PROPS props = Format(eVxVF_HD720_50p);
  props.vidProps.nWidth = 1920;
  props.vidProps.nHeight = 1080;
  props.vidProps.nRowBytes = 1920 * 2;
  m_picture.assign(size_t(1920) * 1080 * 2, 0x80);
  CComPtr<IQvFrame> frame = FrameMake(props, m_picture.data(), nullptr, 0);
  ASSERT_TRUE(frame);
  LogCapture log;
  EXPECT_HR(S_FALSE, Play(frame));
  EXPECT_EQ(1u, log.Matching(u"cbVideoOut != cbVideoOutCacl").size());
  // The slot still went back to the kit, and the next frame is locked and handed back again.
  EXPECT_EQ(1u, Played().size());
  EXPECT_HR(S_FALSE, Play(frame));
  EXPECT_EQ(2u, Played().size());
  EXPECT_EQ(2u, log.Matching(u"QvVideoLock(F000510A), hr=00000000").size());
}

}  // namespace
