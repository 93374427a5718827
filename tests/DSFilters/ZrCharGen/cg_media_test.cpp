// Media items: clips made by ffmpeg opened through the decoder's frame-level reader, the item's
// frames against ffmpeg's own decode scaled by libswscale, and the opening's numbers and failures.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CharGenSyncTest.h"
#include "Items/CGItem.h"
#include "LogCapture.h"
#include "XML/XMLProps.h"
#include "objbase.h"
#include "support/Support.h"
#include "win/utf.h"

namespace {

using CGItem = CCoCharGen::CCGItem;
using corvane::test::LogCapture;
using corvane::test::RunCommand;
constexpr LONGLONG kFrame = 400000;
constexpr LONG W = 1920, H = 1080;

std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

class CharGenMediaTest : public CharGenSyncTest {
 protected:
  // An H.264 clip of ffmpeg's test picture: `frames` frames of that size and rate.
  std::u16string Clip(const std::string& name, const std::string& size, const std::string& rate, int frames) {
    const std::string path = (Dir() / name).string();
    EXPECT_TRUE(RunCommand("ffmpeg -v error -y -f lavfi -i testsrc2=s=" + size + ":r=" + rate + " -frames:v " +
                           std::to_string(frames) + " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 5 '" + path +
                           "'"));
    return corvane::win::ToUtf16(path);
  }
  CGItem* Add(const std::u16string& desc, const char16_t* id, double x = 0, double y = 0) {
    CComBSTR name(id);
    cg_->AddNewItem(CComBSTR(desc.c_str()), x, y, 0, 1, &name);
    return cg_->FindItem(id);
  }
  // One advance of the item on the output's picture, as the pass makes it.
  HRESULT Next(CGItem* item, INT field = -1) {
    std::lock_guard<std::recursive_mutex> lock(cg_->ItemsLock());
    const PIC_PROPS format = cg_->DrawingFormat();
    bool done = false;
    INT visibility = 0;
    return item->NextFrame(&format, done, frame_++ * kFrame, field, 0, visibility);
  }
  // A manifest of this test that sends the class to a module file (by default one that does not
  // exist, so that the class cannot be created, as without its module), active while it lives.
  struct ClassRedirect {
    HANDLE context = INVALID_HANDLE_VALUE;
    ULONG_PTR cookie = 0;
    ClassRedirect(const std::filesystem::path& dir, const char* clsid,
                  const std::string& module = "libs\\Corvane.Missing.x64.dll") {
      const std::filesystem::path manifest = dir / (std::string(clsid) + ".manifest");
      std::ofstream(manifest) << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                                 "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
                                 "  <file name=\""
                              << module << "\">\n    <comClass clsid=\"" << clsid
                              << "\" threadingModel=\"Both\"/>\n  </file>\n</assembly>\n";
      const std::u16string source = corvane::win::ToUtf16(manifest.string());
      ACTCTXW act{};
      act.cbSize = sizeof act;
      act.lpSource = source.c_str();
      context = CreateActCtxW(&act);
      EXPECT_NE(INVALID_HANDLE_VALUE, context);
      EXPECT_TRUE(ActivateActCtx(context, &cookie));
    }
    ~ClassRedirect() {
      DeactivateActCtx(0, cookie);
      ReleaseActCtx(context);
    }
  };
};

// The outside check: a 1080p clip in a 960 x 540 item over 1080i50 UYVY frames, as ffmpeg decodes
// it and libswscale scales it: output frame k (from 0) shows clip frame k - 1 (the first frame twice),
// and clip frame k with "media.low_delay".
TEST_F(CharGenMediaTest, ItemShowsTheClipAsFfmpegScalesIt) {
  const std::u16string clip = Clip("hd.mp4", "1920x1080", "25", 6);
  const std::filesystem::path reference = Dir() / "reference.uyvy";
  ASSERT_TRUE(RunCommand("ffmpeg -v error -y -i '" + corvane::win::ToUtf8(clip) +
                         "' -vf scale=960:540,format=uyvy422 -f rawvideo '" + reference.string() + "'"));
  const std::vector<uint8_t> expected = ReadAll(reference);
  const size_t picture = size_t(960) * 540 * 2;
  ASSERT_EQ(picture * 6, expected.size());
  for (const bool lowDelay : {false, true}) {
    SCOPED_TRACE(lowDelay ? "low delay" : "one frame ahead");
    // A fresh generator for each mode.
    cg_->Release();
    ASSERT_HR(S_OK, CComObject<CCoCharGen>::CreateInstance(&cg_));
    cg_->AddRef();
    frame_ = 0;
    CComQIPtr<IZrProperties> props(cg_->GetUnknown());
    props->SetZrProps(CComBSTR(u"media.low_delay"), CComBSTR(lowDelay ? u"yes" : u"no"));
    props->SetZrProps(CComBSTR(u"Overlay.Thread"), CComBSTR(u"0"));
    Start(W, H, eCGI_Field1First);
    CGItem* item = Add(u"<cg-item><cg-props width='960' height='540' play-mode='onetime'/><img path='" + clip + u"'/></cg-item>",
                       u"clip", 480, 270);
    ASSERT_TRUE(item);
    ASSERT_EQ(eCGIT_MediaFile, item->Kind());
    std::vector<uint8_t> out(size_t(W) * H * 2);
    for (int k = 0; k < 6; ++k) {
      SCOPED_TRACE("frame " + std::to_string(k));
      for (size_t i = 0; i < out.size(); i += 2) out[i] = 128, out[i + 1] = 16;
      ASSERT_HR(S_OK, cg_->OnSampleTime(frame_ * kFrame));
      ASSERT_HR(S_OK, cg_->OverlayItems(cg_->DrawingFormat(), out.data(), frame_ * kFrame, 0, nullptr, nullptr));
      ++frame_;
      const int shown = lowDelay ? k : std::max(0, k - 1);
      EXPECT_EQ(shown, item->m_nMediaFrameIndex);
      std::vector<uint8_t> got;
      for (LONG y = 270; y < 270 + 540; ++y)
        got.insert(got.end(), out.begin() + (size_t(y) * W + 480) * 2, out.begin() + (size_t(y) * W + 480 + 960) * 2);
      const std::vector<uint8_t> want(expected.begin() + picture * shown, expected.begin() + picture * (shown + 1));
      EXPECT_GE(Psnr(got, want), 35.0);
      EXPECT_EQ(16, out[(size_t(100) * W + 100) * 2 + 1]) << "outside the item the frame stays";
    }
  }
}

// The opening's numbers: in and out points from seconds, the frame duration of a 29.97 clip, the
// size of an item without one (with its indents).
TEST_F(CharGenMediaTest, OpeningTakesPointsDurationAndSize) {
  Start(64, 32);
  const std::u16string clip = Clip("small.mp4", "64x36", "25", 6);
  CGItem* points = Add(u"<img path='" + clip + u"' in='2.0' out='4.0'/>", u"points");
  ASSERT_TRUE(points);
  EXPECT_EQ(eCGIT_MediaFile, points->Kind());
  EXPECT_EQ(400000, points->m_rtAvgFrame);
  EXPECT_EQ(50, points->m_nImgIn);
  EXPECT_EQ(100, points->m_nImgOut);
  EXPECT_EQ(64, std::lround(points->m_cgProps.szItem.cx)) << "no size: the clip's";
  EXPECT_EQ(36, std::lround(points->m_cgProps.szItem.cy));
  EXPECT_THAT(XMLParse::PropsStrGetBuf(points->Node(), u"img::border", u"(absent)"), corvane::test::U16Eq(u"0"));

  CGItem* indented = Add(u"<cg-item><cg-props indent='4,2'/><img path='" + clip + u"'/></cg-item>", u"indented");
  ASSERT_TRUE(indented);
  EXPECT_EQ(64 + 8, std::lround(indented->m_cgProps.szItem.cx)) << "the clip's size and the indents";
  EXPECT_EQ(36 + 4, std::lround(indented->m_cgProps.szItem.cy));

  const std::u16string ntsc = Clip("ntsc.mp4", "64x36", "30000/1001", 3);
  CGItem* item = Add(u"<img path='" + ntsc + u"'/>", u"ntsc");
  ASSERT_TRUE(item);
  EXPECT_EQ(333667, item->m_rtAvgFrame);
  EXPECT_EQ(0, item->m_nImgIn);
}

// The end comes from the last-frame flag without an out frame; a start position counts from the
// in frame.
TEST_F(CharGenMediaTest, EndAtLastFrameAndStartFromInFrame) {
  Start(64, 32);
  const std::u16string clip = Clip("count.mp4", "64x36", "25", 160);
  CGItem* item = Add(u"<cg-item><cg-props play-mode='onetime'/><img path='" + clip + u"' frame-in='50'/></cg-item>", u"seek");
  ASSERT_TRUE(item);
  XMLParse::PropsStringSet(item->Node(), u"internal::start_pos", u"100", true, false);
  ASSERT_HR(S_OK, item->Init(false, nullptr));
  EXPECT_EQ(S_OK, Next(item));
  EXPECT_EQ(150, item->m_nMediaFrameIndex) << "frame 100 after the in frame 50";
  LONG playing = -9;
  ASSERT_HR(S_OK, cg_->GetPlayingFrame(item->m_cbsItemID, &playing, nullptr));
  EXPECT_EQ(150, playing) << "the reader's current frame";
  EXPECT_FALSE(XMLParse::PropsStrGetBuf(item->Node(), u"internal::start_pos")) << "removed when read";

  const std::u16string shortClip = Clip("short.mp4", "64x36", "25", 4);
  CGItem* last = Add(u"<cg-item><cg-props play-mode='onetime'/><img path='" + shortClip + u"'/></cg-item>", u"last");
  ASSERT_TRUE(last);
  std::vector<HRESULT> results;
  std::vector<LONG> shown;
  for (int k = 0; k < 5; ++k) {
    results.push_back(Next(last));
    shown.push_back(last->m_nMediaFrameIndex);
  }
  EXPECT_EQ((std::vector<HRESULT>{S_OK, S_OK, S_OK, S_OK, CGItem::kClipEnded}), results);
  EXPECT_EQ((std::vector<LONG>{0, 0, 1, 2, 3}), shown) << "the first frame twice, one frame after its fetch";
}

// On interlaced output an odd height asks for whole field pairs.
TEST_F(CharGenMediaTest, InterlacedOutputAsksEvenRows) {
  Start(320, 240, eCGI_Field1First);
  const std::u16string clip = Clip("rows.mp4", "64x36", "25", 3);
  CGItem* item = Add(u"<cg-item><cg-props width='200' height='101'/><img path='" + clip + u"'/></cg-item>", u"rows");
  ASSERT_TRUE(item);
  EXPECT_EQ(S_OK, Next(item, 0));
  ASSERT_TRUE(item->ItemFrame());
  VX_AV_PROPS av{};
  item->ItemFrame()->QvAVPropsGet(&av, nullptr);
  EXPECT_EQ(100, std::abs(av.vidProps.nHeight)) << "101 rows fitted, 100 asked for";
}

// A frame fitted inside a wider item is drawn at its offset and its own size, not stretched over
// the item.
TEST_F(CharGenMediaTest, FittedFrameLiesAtItsOffset) {
  Start(320, 240);
  CComQIPtr<IZrProperties>(cg_->GetUnknown())->SetZrProps(CComBSTR(u"media.low_delay"), CComBSTR(u"yes"));
  const std::u16string clip = Clip("fit.mp4", "64x36", "25", 2);
  CGItem* item = Add(u"<cg-item><cg-props width='200' height='101'/><img path='" + clip + u"'/></cg-item>", u"fit");
  ASSERT_TRUE(item);
  std::vector<uint8_t> out(size_t(320) * 240 * 2);
  for (size_t i = 0; i < out.size(); i += 2) out[i] = 128, out[i + 1] = 16;
  ASSERT_HR(S_OK, cg_->OnSampleTime(0));
  ASSERT_HR(S_OK, cg_->OverlayItems(cg_->DrawingFormat(), out.data(), 0, 0, nullptr, nullptr));
  EXPECT_EQ(0, item->m_ptFrameOffset.x) << "180 of 200 columns, from the left";
  auto drawnRows = [&](LONG x) {
    int rows = 0;
    for (LONG y = 0; y < 240; ++y) rows += out[(size_t(y) * 320 + x) * 2 + 1] != 16;
    return rows;
  };
  EXPECT_GT(drawnRows(4), 80) << "the frame";
  EXPECT_LE(drawnRows(4), 101);
  EXPECT_EQ(0, drawnRows(186)) << "right of the frame";
  EXPECT_EQ(0, drawnRows(196));
}

// A failed open is kept: the next initialisation answers the same error at once. Without the
// decoder module (and without the frame-level reader) the creation's error is kept.
TEST_F(CharGenMediaTest, FailedOpenIsKept) {
  Start(64, 32);
  LogCapture log;
  const std::u16string clip = Clip("any.mp4", "64x36", "25", 2);
  {
    ClassRedirect decoder(Dir(), "{D6FC798C-B43E-43EB-B135-5F87CF93B984}");
    CGItem* item = Add(u"<img path='" + clip + u"'/>", u"nodecoder");
    ASSERT_TRUE(item);
    EXPECT_TRUE(FAILED(item->m_hrMediaOpen));
    EXPECT_EQ(1u, log.Matching(u") (Ts) FAILED hr=").size());
    EXPECT_EQ(1u, log.Matching(u"(Qv) FAILED hr=").size());
  }
  CGItem* missing = Add(u"<img path='" + corvane::win::ToUtf16((Dir() / "missing.mov").string()) + u"'/>", u"missing");
  ASSERT_TRUE(missing);
  const HRESULT first = missing->m_hrMediaOpen;
  EXPECT_TRUE(FAILED(first));
  EXPECT_EQ(1u, log.Matching(u"m_cpMediaReader->ReaderOpen(").size());
  missing->Init(false, nullptr);
  EXPECT_EQ(first, missing->m_hrMediaOpen);
  EXPECT_EQ(1u, log.Matching(u"CCGItem::InitMedia(missing) - PREV ERROR").size());
  EXPECT_EQ(1u, log.Matching(u"m_cpMediaReader->ReaderOpen(").size()) << "not tried again";
}

// An http(s) address (the scheme in any case) opens the browser object; when that cannot be
// created the error is traced and returned, and not kept.
TEST_F(CharGenMediaTest, WebAddressWithoutBrowserReturnsTheError) {
  Start(64, 32);
  LogCapture log;
  ClassRedirect browser(Dir(), "{877DD976-9AB6-4366-A3DA-89A76FD8B547}");
  CGItem* item = Add(u"<cg-item><cg-props width='32' height='16'/><img path='HTTPS://example.invalid/page'/></cg-item>",
                     u"page");
  ASSERT_TRUE(item);
  EXPECT_EQ(1u, log.Matching(u"m_cpMediaReader.CoCreateInstance( __uuidof(VxPluginHTML) ) = ").size());
  EXPECT_EQ(S_OK, item->m_hrMediaOpen) << "a browser that cannot be made is not kept";
  EXPECT_EQ(0u, log.Matching(u"(Ts) FAILED").size()) << "the decoder is not asked";
}

// An http(s) address (the scheme in any case) opens the recording browser object: the page is
// loaded and its frames are asked for at the fitted size.
TEST_F(CharGenMediaTest, WebAddressOpensTheBrowserObject) {
  Start(64, 32);
  const std::filesystem::path record = Dir() / "browser.log";
  setenv("CORVANE_TEST_BROWSER_LOG", record.c_str(), 1);
  {
    const std::string module = (corvane::test::ProgramDir() / "libs" / "Corvane.TestBrowser.x64.dll").string();
    ClassRedirect browser(Dir(), "{877DD976-9AB6-4366-A3DA-89A76FD8B547}", module);
    CGItem* item =
        Add(u"<cg-item><cg-props width='32' height='18'/><img path='Https://example.invalid/page'/></cg-item>", u"page");
    ASSERT_TRUE(item);
    EXPECT_EQ(eCGIT_MediaFile, item->Kind());
    EXPECT_EQ(S_OK, Next(item));
    EXPECT_EQ(S_OK, Next(item));
  }
  unsetenv("CORVANE_TEST_BROWSER_LOG");
  std::ifstream in(record);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The start position (0) twice for the first shown frame, then the next ones.
  const std::string hints = " 32x18 async=true read_only=true";
  EXPECT_EQ((std::vector<std::string>{"BrowserPageLoad Https://example.invalid/page", "Frame 0" + hints,
                                      "Frame 0" + hints, "Frame -1" + hints}),
            lines);
}

}  // namespace
