// Character generator content of a large size through the engine: on the fake generator, the call's
// log line with the client's text cut on its own and its length noted, and the reply to content the
// plug-in refuses for its size; on the generator of its module, over a playlist played to the
// simulated DekTec card, a megabyte of ticker words added while on air leaves no tick of the card
// unfilled and answers in a moment, as does a megabyte text item (refused: it is laid out past
// the size bound), a file past the limit is an error naming it, content of a few megabytes whose
// cost lies in its shape is answered in seconds (an error naming the bound it passes), and a close
// during a load ends the engine promptly.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "DtKitControl.h"
#include "EngineTestSupport.h"
#include "PlaylistTestArgs.h"
#include "support/LargeContent.h"
#include "support/Support.h"
#include "win/utf.h"

using corvane::remoting::CallResult;
using corvane::remoting::NamedValue;
using corvane::remoting::TextList;
using corvane::test::InProcessEngine;
using namespace corvane::test::playlist_args;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

using corvane::test::SecondsSince;
constexpr auto Words = corvane::test::WordsText;

// Under AddressSanitizer every step is slower and freed memory waits in quarantine.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kSanitizerFactor = 3;
#else
constexpr int kSanitizerFactor = 1;
#endif

std::vector<NamedValue> TextItem(const std::u16string& ident, const std::u16string& text) {
  return {Id(0), {"TargetIdent", ident}, {"TextString", text}, T("Font", "DejaVu Sans"), I("TextType", 0),
          I("FontColor", -1), I("FontSize", 32), I("Outline", 0), I("OutlineColor", 0), I("BackgroundColor", 0)};
}

std::vector<NamedValue> Ticker(const std::u16string& ident) {
  return {Id(0), {"TargetIdent", ident}, T("TickerType", "crawl"), T("TickerSpeed", "2"), T("FontFace", "DejaVu Sans"),
          T("FontColor", "white"), {"Background", false}, T("BackgroundColor1", ""), T("BackgroundColor2", ""),
          T("Custom", "")};
}

std::vector<NamedValue> TickerContent(const std::u16string& ident, const std::u16string& text) {
  return {Id(0), {"TargetIdent", ident}, {"TextString", text}};
}

// The line of the log text that holds `head`, without its line end.
std::string LineWith(const std::string& log, const std::string& head) {
  const size_t start = log.find(head);
  return start == std::string::npos ? std::string() : log.substr(start, log.find_first_of("\r\n", start) - start);
}

// A file of zeros one byte past the generator's content limit (sparse: it takes no disk).
fs::path TooLarge(const fs::path& path) {
  std::ofstream(path, std::ios::binary).put(' ');
  fs::resize_file(path, static_cast<uintmax_t>(ZR_CONTENT_MAX_BYTES) + 1);
  return path;
}

}  // namespace

// The client's text goes into the call's line cut on its own, its full length noted, in the log
// file as on the console; content the plug-in refuses for its size is an error naming the limit.
TEST(CharGenContent, TheTextIsCutInTheLineAndContentPastTheLimitIsAnError) {
  InProcessEngine e;
  ASSERT_TRUE(e.Call("CharGenCreate", {T("Ident", "")}).ok);
  const std::u16string words = Words(1 << 20);
  ASSERT_TRUE(e.Call("CharGenItemAddText", TextItem(u"title", words)).ok);
  ASSERT_TRUE(e.Call("CharGenItemAddTickerContent", TickerContent(u"title", words)).ok);
  corvane::test::Script(u"TickerAddContent", ZR_E_CONTENT_TOO_LARGE);
  corvane::test::Script(u"AddNewItem", ZR_E_CONTENT_TOO_LARGE);
  const CallResult ticker = e.Call("CharGenItemAddTickerContent", TickerContent(u"title", u"/big/feed.rss"));
  const CallResult item = e.Call("CharGenItemAdd", {Id(0), T("TargetIdent", "table"), T("Item", "/big/wide.csv")});
  corvane::test::Script(u"TickerAddContent", S_OK);
  corvane::test::Script(u"AddNewItem", S_OK);
  for (const CallResult& r : {ticker, item}) {
    EXPECT_FALSE(r.ok);
    EXPECT_THAT(r.error, testing::HasSubstr("the content is larger than 64 MiB"));
  }
  e.Close();
  const std::string length = "... (cut, " + std::to_string(words.size()) + " characters)";
  for (const std::string& text : {e.ObjectLog("chargen-0"), e.Console()}) {
    for (const char* head : {": CharGenItemAddText title markets", ": CharGenItemAddTickerContent title markets"}) {
      const std::string line = LineWith(text, head);
      EXPECT_THAT(line, testing::EndsWith(length)) << head;
      EXPECT_LT(line.size(), 2200u) << head;
    }
  }
}

namespace {

constexpr int kOutPort = 1;

// This run's own card: the kit's channel lock is a name shared by every process of the user.
long long CardSerial() { return 6000000 + getpid() % 1000000; }

// The generator of its module on a playlist played by the renderer to the simulated DekTec card's
// output, whose ticks are listed in the recording's frame list.
class CharGenContentOnCardRealClock : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = corvane::test::MakeTempDir("cg-content-card");
    record_ = dir_ / "card.mkv";
    std::string error;
    ASSERT_TRUE(DtKit::DtKitConfigure("{\"clock\":\"real\",\"cards\":[{\"category\":0,\"serial\":" +
                                          std::to_string(CardSerial()) +
                                          ",\"type\":2154,\"subtype\":0,\"channels\":[{\"index\":0,\"port\":" +
                                          std::to_string(kOutPort) + ",\"out\":true,\"output\":{\"standard\":61,"
                                          "\"record\":\"" + record_.string() + "\"}}]}]}",
                                      &error))
        << error;
    clip_ = (dir_ / "clip.mp4").string();
    ASSERT_TRUE(corvane::test::RunCommand(
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=320x180:rate=25 -f lavfi -i "
        "sine=f=440:r=48000 -t 20 -ac 2 -pix_fmt yuv420p -c:v libx264 -g 25 -c:a aac '" + clip_ + "'"));
  }
  void TearDown() override { DtKit::DtKitConfigure(""); }

  static InProcessEngine::Options Real() {
    InProcessEngine::Options options;
    options.fakePlaylists = false;
    options.fakeFiles = false;
    options.fakeFactory = false;
    options.fakeRenderers = false;
    options.fakeCharGens = false;
    return options;
  }
  static void Ok(InProcessEngine& e, const std::string& op, const std::vector<NamedValue>& values) {
    const CallResult r = e.Call(op, values);
    ASSERT_TRUE(r.ok) << op << ": " << r.error;
  }
  static int32_t Number(InProcessEngine& e, const std::string& op, const std::vector<NamedValue>& values) {
    const CallResult r = e.Call(op, values);
    EXPECT_TRUE(r.ok) << op << ": " << r.error;
    return r.ok ? std::get<int32_t>(r.value) : -1;
  }
  // The playlist of the clip in the card's 1080i50 with the generator on it, played by the
  // renderer to the card.
  void OnAir(InProcessEngine& e) {
    const std::vector<NamedValue> search = {Id(0), I("VideoWidth", 1920), I("VideoHeight", 1080), I("VideoAspectX", -1),
                                            I("VideoAspectY", -1), I("VideoInterlace", 1), D("VideoFrameRate", 25)};
    ASSERT_EQ(0, Number(e, "PlaylistCreate", {T("Ident", "")}));
    ASSERT_EQ(0, Number(e, "PlaylistItemAdd", {Id(0), T("Item", clip_), T("Params", ""), I("Position", -1),
                                               I("UniqueID", 0)}));
    const int32_t listFormat = Number(e, "PlaylistVideoFormatGet", search);
    ASSERT_GT(listFormat, 0);
    Ok(e, "PlaylistVideoFormatSet", {Id(0), I("TargetID", listFormat), T("sColorSpace", "")});
    ASSERT_EQ(0, Number(e, "CharGenCreate", {T("Ident", "")}));
    Ok(e, "CharGenItemAddTicker", Ticker(u"news"));
    Ok(e, "CharGenItemSetPosition", {Id(0), T("TargetIdent", "news"), I("PosX", 0), I("PosY", 900)});
    Ok(e, "CharGenItemSetSize", {Id(0), T("TargetIdent", "news"), I("SizeX", 1920), I("SizeY", 100)});
    Ok(e, "CharGenItemAddTickerContent", TickerContent(u"news", u"the first news"));
    Ok(e, "CharGenItemShow", {Id(0), T("TargetIdent", "news"), I("Fade", 0)});
    Ok(e, "CharGenStartPlaylist", {Id(0), I("TargetID", 0)});
    ASSERT_EQ(0, Number(e, "RendererCreate", {T("Ident", "")}));
    const CallResult devices = e.Call("RendererDeviceGetList", {Id(0)});
    ASSERT_TRUE(devices.ok) << devices.error;
    const TextList& names = std::get<TextList>(devices.value);
    const auto card = std::find_if(names.begin(), names.end(), [](const std::u16string& name) {
      return name.find(u"DekTec") != std::u16string::npos;
    });
    ASSERT_NE(names.end(), card);
    Ok(e, "RendererDeviceSet", {Id(0), I("TargetID", static_cast<int32_t>(card - names.begin()))});
    const int32_t found = Number(e, "RendererVideoFormatGet", search);
    ASSERT_GT(found, 0);
    Ok(e, "RendererVideoFormatSet", {Id(0), I("TargetID", found - 1), T("sColorSpace", "")});
    Ok(e, "RendererStartPlaylist", {Id(0), I("TargetID", 0)});
    Ok(e, "PlaylistPlay", {Id(0)});
  }
  static long long Ticks() { return DtKit::DtKitCallbacks(CardSerial(), kOutPort); }
  // The card's ticks from `from` on had their pictures: a loaded machine may miss a tick now and
  // then (never three in a row).
  void TicksFilledFrom(long long from, size_t least) const {
    const std::vector<bool> filled = corvane::test::RecordedTicksFilled(record_);
    ASSERT_GE(filled.size(), static_cast<size_t>(from) + least) << "the card's ticks, " << from << " before";
    std::string unfilled;
    size_t count = 0, run = 0, longest = 0;
    for (size_t i = static_cast<size_t>(from); i < filled.size(); ++i) {
      run = filled[i] ? 0 : run + 1;
      longest = std::max(longest, run);
      if (filled[i]) continue;
      ++count;
      unfilled += " " + std::to_string(i);
    }
    EXPECT_LE(longest, 2u) << "ticks left unfilled:" << unfilled << " (of " << filled.size() << ")";
    EXPECT_LE(count, 8u) << "ticks left unfilled:" << unfilled << " (of " << filled.size() << ")";
  }

  fs::path dir_, record_;
  std::string clip_;
};

}  // namespace

// Before, the ticker's megabyte was drawn while the generator held its items and the card went
// 51-76 ticks without pictures; the text item took seconds to answer. The megabyte on one line is
// far past the size bound: the text item is refused with the bound.
TEST_F(CharGenContentOnCardRealClock, AMegabyteOfContentAddedOnAirLeavesNoTickUnfilled) {
  InProcessEngine e(Real());
  ASSERT_NO_FATAL_FAILURE(OnAir(e));
  std::this_thread::sleep_for(std::chrono::seconds(2));  // on air, past the start of the play
  const std::u16string words = Words(1 << 20);
  const long long from = Ticks();
  Clock::time_point start = Clock::now();
  Ok(e, "CharGenItemAddTickerContent", TickerContent(u"news", words));
  const double ticker = SecondsSince(start);
  start = Clock::now();
  const CallResult title = e.Call("CharGenItemAddText", TextItem(u"title", words));
  const double text = SecondsSince(start);
  EXPECT_FALSE(title.ok);
  EXPECT_THAT(title.error, testing::HasSubstr("The text is larger than 16384 x 16384 pixels at its font size"));
  const std::u16string csv = corvane::win::ToUtf16(TooLarge(dir_ / "wide.csv").string());
  const CallResult refused = e.Call("CharGenItemAddTickerContent", TickerContent(u"news", csv));
  EXPECT_FALSE(refused.ok);
  EXPECT_THAT(refused.error, testing::HasSubstr("the content is larger than 64 MiB"));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  Ok(e, "RendererClose", {Id(0)});
  EXPECT_LT(ticker, 5.0) << "the ticker content's answer, s";
  EXPECT_LT(text, 5.0) << "the text item's answer, s";

  // From the first add on the card had its pictures, while the generator busy with the content left
  // it without for seconds.
  TicksFilledFrom(from, 50);
}

namespace {

// The reply to content refused for its shape names the bound.
std::string RefusalText(HRESULT hr) {
  if (hr == ZR_E_CONTENT_TOO_MANY_LINES) return "more than " + std::to_string(ZR_CONTENT_MAX_LINES) + " lines";
  if (hr == ZR_E_CONTENT_TOO_MANY_CELLS) return "more than " + std::to_string(ZR_CONTENT_MAX_CELLS) + " cells";
  return "more than " + std::to_string(ZR_CONTENT_MAX_ELEMENTS) + " XML elements";
}

}  // namespace

// Before, none of the four files past the bounds was answered in a minute, the engine's memory grew
// by 240 MB to 1.6 GB, and EngineClose then did not end the engine in 40 s. Now each is answered in
// seconds, the shapes past their bounds with an error naming the bound, at a peak well under
// 400 MB; a close while the cell of 16 MiB is loaded ends the engine in moments, and the card has
// its pictures all the while.
TEST_F(CharGenContentOnCardRealClock, ContentOfEachShapeIsAnsweredInSecondsAndACloseDuringALoadEndsPromptly) {
  InProcessEngine e(Real());
  ASSERT_NO_FATAL_FAILURE(OnAir(e));
  std::this_thread::sleep_for(std::chrono::seconds(2));  // on air, past the start of the play
  const std::vector<corvane::test::ContentShape> shapes = corvane::test::ContentShapesWrite(dir_);
  const long long from = Ticks();
  for (const corvane::test::ContentShape& shape : shapes) {
    corvane::test::PeakResidentReset();
    const size_t resident = corvane::test::StatusBytes("VmRSS:");
    const Clock::time_point start = Clock::now();
    const CallResult r =
        e.Call("CharGenItemAddTickerContent", TickerContent(u"news", corvane::win::ToUtf16(shape.file.string())));
    const double seconds = SecondsSince(start);
    const size_t peak = corvane::test::StatusBytes("VmHWM:") - std::min(resident, corvane::test::StatusBytes("VmHWM:"));
    if (FAILED(shape.refused)) {
      EXPECT_FALSE(r.ok) << shape.name;
      EXPECT_THAT(r.error, testing::HasSubstr(RefusalText(shape.refused))) << shape.name;
    } else {
      EXPECT_TRUE(r.ok) << shape.name << ": " << r.error;
    }
    EXPECT_LT(seconds, 5.0 * kSanitizerFactor) << shape.name << ": the answer, s";
    EXPECT_LT(peak, kSanitizerFactor * (size_t{300} << 20)) << shape.name << ": the peak, bytes";
  }

  auto loading = e.Client().CallAsync("CharGenItemAddTickerContent",
                                      TickerContent(u"news", corvane::win::ToUtf16(shapes.back().file.string())));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  corvane::remoting::RemoteClient other;
  std::string error;
  ASSERT_TRUE(other.Connect("127.0.0.1", e.Port(), &error, std::chrono::seconds(5))) << error;
  const Clock::time_point start = Clock::now();
  other.Call("EngineClose", {});
  EXPECT_EQ(0, e.Join());
  const double close = SecondsSince(start);
  loading.wait();
  EXPECT_LT(close, 6.0 * kSanitizerFactor) << "the close, s";
  TicksFilledFrom(from, 20);
}
