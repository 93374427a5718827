// The character generator's bounds through the real server, as a careless client meets them:
// TarvoEngine (a child process) plays colour bars to the simulated DekTec card with a character
// generator on its playlist; positions, sizes, font sizes and outlines past the bounds answer an
// error, an item as large as the bound is drawn while the card keeps every tick filled, and a title
// added after the refused adds is drawn. The engine lives through all of it and closes with exit 0.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "EngineTestSupport.h"
#include "remoting/Client.h"
#include "support/Support.h"

using corvane::remoting::CallResult;
using corvane::remoting::NamedValue;
using corvane::remoting::TextList;
using corvane::test::IdArg;
namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
// Under AddressSanitizer the engine runs about three times slower and may leave a tick unfilled
// now and then: such a build leaves the ticks unchecked.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

NamedValue Str(const char* name, const std::string& value) {
  return {name, std::u16string(value.begin(), value.end())};
}
NamedValue Int(const char* name, int32_t value) { return {name, value}; }

// The luma of one recorded frame (or clip frame), `n` counted from 0.
std::vector<uint8_t> Luma(const fs::path& file, int n) {
  const fs::path raw = file.string() + "." + std::to_string(n) + ".gray";
  corvane::test::RunCommand("ffmpeg -nostdin -v error -y -i '" + file.string() + "' -vf 'select=eq(n\\," +
                            std::to_string(n) + "),format=gray' -frames:v 1 -f rawvideo '" + raw.string() + "'");
  std::ifstream in(raw, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// How many pixels of the rectangle differ by more than 40 in luma between two pictures.
size_t Differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int x0, int y0, int w, int h) {
  if (a.size() != b.size() || a.size() != size_t(kWidth) * kHeight) return 0;
  size_t n = 0;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) n += std::abs(int(a[size_t(y) * kWidth + x]) - b[size_t(y) * kWidth + x]) > 40;
  return n;
}

class CharGenBoundsOnCardRealClock : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = corvane::test::MakeTempDir("chargen-bounds");
    clip_ = dir_ / "bars.mov";
    record_ = dir_ / "card.mkv";
    // Bars do not move: one decoded frame of the clip stands for every frame of it.
    ASSERT_TRUE(corvane::test::RunCommand(
        "ffmpeg -nostdin -v error -y -f lavfi -i smptehdbars=size=1920x1080:rate=25 -f lavfi -i sine=f=440:r=48000 "
        "-t 10 -ac 2 -vf setfield=tff -c:v mpeg2video -q:v 4 -flags +ildct+ilme -pix_fmt yuv420p -c:a pcm_s16le '" +
        clip_.string() + "'"));
    const fs::path config = dir_ / "dektec.json";
    std::ofstream(config) << "{\"clock\":\"real\",\"cards\":[{\"category\":0,\"serial\":"
                          << 3000000 + getpid() % 1000000 << ",\"type\":2154,\"subtype\":0,\"channels\":[{\"index\":0,\"port\":1,\"out\":true,"
                          << "\"output\":{\"standard\":61,\"record\":\"" << record_.string() << "\"}}]}]}";
    // The output's threads in the real-time class, as on a playout server, so that a busy machine
    // does not starve them.
    setenv("CORVANE_DEKTEC_CONFIG", config.c_str(), 1);
    setenv("CORVANE_REALTIME_THREADS", "1", 1);
    const uint16_t port = corvane::test::FreePort();
    const bool started = program_.Start({"-p", std::to_string(port), "-logdir", (dir_ / "logs").string(), "-eventdir",
                                         (dir_ / "events").string()});
    unsetenv("CORVANE_DEKTEC_CONFIG");
    unsetenv("CORVANE_REALTIME_THREADS");
    ASSERT_TRUE(started);
    ASSERT_TRUE(program_.WaitForLine("Started"));
    std::string error;
    ASSERT_TRUE(client_.Connect("127.0.0.1", port, &error)) << error;
  }
  void TearDown() override {
    if (!closed_) Call("EngineClose", {});
    program_.Wait();
  }

  CallResult Call(const std::string& operation, const std::vector<NamedValue>& values) {
    return client_.Call(operation, values);
  }
  // A call that must succeed; its number, when it answers one.
  int32_t Step(const std::string& operation, const std::vector<NamedValue>& values) {
    const CallResult r = Call(operation, values);
    EXPECT_TRUE(r.ok) << operation << ": " << r.error;
    return r.ok && std::holds_alternative<int32_t>(r.value) ? std::get<int32_t>(r.value) : -1;
  }
  // A call that must answer an error holding `text`.
  void Refused(const std::string& operation, const std::vector<NamedValue>& values, const std::string& text) {
    const CallResult r = Call(operation, values);
    EXPECT_FALSE(r.ok) << operation;
    EXPECT_THAT(r.error, testing::HasSubstr(text)) << operation;
  }
  void AddText(const std::string& ident, const std::u16string& text, int32_t fontSize, int32_t outline,
               const std::string& expectedError = "") {
    const std::vector<NamedValue> values = {IdArg(chargen_),         Str("TargetIdent", ident),
                                            {"TextString", text},     Str("Font", "DejaVu Sans"),
                                            Int("TextType", 0),       Int("FontColor", -1),
                                            Int("FontSize", fontSize), Int("Outline", outline),
                                            Int("OutlineColor", 0),   Int("BackgroundColor", 0)};
    if (expectedError.empty())
      Step("CharGenItemAddText", values);
    else
      Refused("CharGenItemAddText", values, expectedError);
  }
  static std::vector<NamedValue> Search(int32_t id) {
    return {IdArg(id),        Int("VideoWidth", kWidth), Int("VideoHeight", kHeight), Int("VideoAspectX", -1),
            Int("VideoAspectY", -1), Int("VideoInterlace", 1), {"VideoFrameRate", 25.0}};
  }
  // The clip playing on a playlist in the card's 1080i50, a character generator on it and a
  // renderer on the card.
  void PlayOnCard() {
    const int32_t playlist = Step("PlaylistCreate", {Str("Ident", "bounds")});
    ASSERT_GE(Step("PlaylistItemAdd", {IdArg(playlist), Str("Item", clip_.string()), Str("Params", ""),
                                       Int("Position", -1), Int("UniqueID", 0)}),
              0);
    const int32_t listFormat = Step("PlaylistVideoFormatGet", Search(playlist));
    ASSERT_GT(listFormat, 0);
    Step("PlaylistVideoFormatSet", {IdArg(playlist), Int("TargetID", listFormat), Str("sColorSpace", "")});
    chargen_ = Step("CharGenCreate", {Str("Ident", "bounds")});
    Step("CharGenStartPlaylist", {IdArg(chargen_), Int("TargetID", playlist)});
    const int32_t renderer = Step("RendererCreate", {Str("Ident", "bounds-out")});
    const CallResult devices = Call("RendererDeviceGetList", {IdArg(renderer)});
    ASSERT_TRUE(devices.ok) << devices.error;
    const TextList& list = std::get<TextList>(devices.value);
    int32_t device = -1;
    for (size_t i = 0; i < list.size() && device < 0; ++i)
      if (list[i].find(u"DekTec") != std::u16string::npos) device = static_cast<int32_t>(i);
    ASSERT_GE(device, 0) << "no DekTec output";
    Step("RendererDeviceSet", {IdArg(renderer), Int("TargetID", device)});
    const int32_t found = Step("RendererVideoFormatGet", Search(renderer));
    ASSERT_GT(found, 0);
    Step("RendererVideoFormatSet", {IdArg(renderer), Int("TargetID", found - 1), Str("sColorSpace", "")});
    Step("RendererStartPlaylist", {IdArg(renderer), Int("TargetID", playlist)});
    Step("PlaylistPlay", {IdArg(playlist)});
  }
  void Show(const std::string& ident) {
    Step("CharGenItemShow", {IdArg(chargen_), Str("TargetIdent", ident), Int("Fade", 0)});
  }
  // The engine answers, closes at EngineClose and ends with exit 0.
  void Close() {
    EXPECT_TRUE(Call("CharGenItemVisible", {IdArg(chargen_), Str("TargetIdent", "title")}).ok);
    Call("EngineClose", {});
    closed_ = true;
    EXPECT_EQ(0, program_.Wait());
  }
  // The card's ticks by its frame list: false for one left unfilled.
  std::vector<bool> Ticks() const {
    std::vector<bool> filled;
    std::ifstream list(record_.string() + ".md5");
    for (std::string line; std::getline(list, line);)
      if (!line.empty() && line[0] != '#') filled.push_back(line.find("unfilled") == std::string::npos);
    return filled;
  }
  // The unfilled ticks of the play: from a second after the first tick filled (the start settles)
  // to the last.
  std::vector<size_t> UnfilledWhilePlaying() const {
    const std::vector<bool> ticks = Ticks();
    std::vector<size_t> unfilled;
    size_t first = ticks.size(), last = 0;
    for (size_t i = 0; i < ticks.size(); ++i)
      if (ticks[i]) first = std::min(first, i), last = i;
    for (size_t i = first + 25; i < last; ++i)
      if (!ticks[i]) unfilled.push_back(i);
    EXPECT_GE(last - std::min(first, last), 50u) << "the card recorded two seconds of play at least";
    return unfilled;
  }
  // Closes the engine and holds the card's ticks (each filled while it played); the luma of a
  // frame recorded at the end and of the clip's picture.
  std::pair<std::vector<uint8_t>, std::vector<uint8_t>> CloseAndRead() {
    Close();
    const std::vector<size_t> unfilled = UnfilledWhilePlaying();
    if (!kSanitized) {
      EXPECT_EQ(std::vector<size_t>{}, unfilled);
    }
    const size_t frames = Ticks().size();
    return {Luma(record_, frames > 12 ? static_cast<int>(frames - 12) : 0), Luma(clip_, 0)};
  }
  std::u16string ItemSize(const std::string& ident) {
    const CallResult r = Call("CharGenItemGetSize", {IdArg(chargen_), Str("TargetIdent", ident)});
    EXPECT_TRUE(r.ok) << r.error;
    return r.ok ? std::get<std::u16string>(r.value) : u"";
  }

  fs::path dir_, clip_, record_;
  corvane::test::EngineProgram program_;
  corvane::remoting::RemoteClient client_;
  int32_t chargen_ = -1;
  bool closed_ = false;
};

}  // namespace

// A size past 16384, or a position past 1000000, answers an error and changes nothing; an item of
// 16384 x 16384, the bound, that reaches into the output's corner (a full block) is drawn there
// while the card keeps every tick filled: only the part the output shows is made.
TEST_F(CharGenBoundsOnCardRealClock, AnItemAsLargeAsTheBoundIsDrawnWithEveryTickFilled) {
  PlayOnCard();
  AddText("title", u"\u2588", 40, 0);
  Step("CharGenItemSetPosition", {IdArg(chargen_), Str("TargetIdent", "title"), Int("PosX", 900), Int("PosY", 500)});
  Show("title");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::u16string size = ItemSize("title");
  for (const auto& [x, y] : {std::pair{100000, 100000}, std::pair{16385, 10}, std::pair{10, -16385}})
    Refused("CharGenItemSetSize", {IdArg(chargen_), Str("TargetIdent", "title"), Int("SizeX", x), Int("SizeY", y)},
            "An item size of " + std::to_string(x) + " x " + std::to_string(y) + " is larger than 16384 x 16384");
  Refused("CharGenItemSetSizePosition",
          {IdArg(chargen_), Str("TargetIdent", "title"), Int("PosX", 0), Int("PosY", 0), Int("SizeX", 40000),
           Int("SizeY", 40000)},
          "is larger than 16384 x 16384");
  // A position past the bound likewise, also beside a size within it.
  Refused("CharGenItemSetPosition", {IdArg(chargen_), Str("TargetIdent", "title"), Int("PosX", 1000001), Int("PosY", 0)},
          "An item position of 1000001, 0 is past 1000000 pixels either way");
  Refused("CharGenItemSetSizePosition",
          {IdArg(chargen_), Str("TargetIdent", "title"), Int("PosX", 0), Int("PosY", INT32_MIN), Int("SizeX", 20),
           Int("SizeY", 20)},
          "An item position of 0, -2147483648 is past 1000000 pixels either way");
  EXPECT_EQ(size, ItemSize("title")) << "the refused sizes and positions changed nothing";
  // The item's top-left corner in the output's bottom-right corner: the rest lies off the output.
  Step("CharGenItemSetSizePosition", {IdArg(chargen_), Str("TargetIdent", "title"), Int("PosX", kWidth - 300),
                                      Int("PosY", kHeight - 200), Int("SizeX", 16384), Int("SizeY", 16384)});
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const auto [late, bars] = CloseAndRead();
  EXPECT_GT(Differing(late, bars, kWidth - 280, kHeight - 180, 260, 160), 260u * 160 * 9 / 10) << "the block's corner";
  EXPECT_EQ(0u, Differing(late, bars, 0, 0, kWidth - 320, kHeight - 220)) << "nothing left of and above it";
}

// Text adds with a font size or outline past the bounds, and descriptions asking for them, answer
// an error; a font size of 0 is taken (the default height). A text laid out wider than 16384
// pixels answers an error naming the bound, as an add and as a new text of the shown title, which
// keeps its text and stays drawn; 300 of the same letters are taken. A title added after them is
// drawn.
TEST_F(CharGenBoundsOnCardRealClock, RefusedFontsLeaveTheTitlesAddedAfterThemDrawn) {
  PlayOnCard();
  AddText("title", u"Title", 40, 0);
  Show("title");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::u16string title = ItemSize("title"), wide(400, u'W');
  const std::string past = "The text is larger than 16384 x 16384 pixels at its font size";
  AddText("wide", wide, 40, 0, past);
  Refused("CharGenItemAdd",
          {IdArg(chargen_), Str("TargetIdent", "wide"),
           {"Item", u"<text face='DejaVu Sans' font-size='40'>" + wide + u"</text>"}},
          past);
  Refused("CharGenItemUpdateText", {IdArg(chargen_), Str("TargetIdent", "title"), {"TextString", wide}}, past);
  Refused("CharGenItemPropSet", {IdArg(chargen_), Str("TargetIdent", "title"), Str("Key", "text"), {"Value", wide}},
          past);
  EXPECT_EQ(title, ItemSize("title"));
  AddText("long", std::u16string(300, u'W'), 40, 0);
  EXPECT_EQ(u"Width=15900 Height=63", ItemSize("long"));
  for (const int32_t points : {1000000, INT32_MAX, -5})
    AddText("big", u"Big", points, 0, "A font size of " + std::to_string(points) + " is outside 0 .. 2000");
  AddText("outlined", u"Big", 40, 1000000, "An outline of 1000000 is larger than 1000");
  AddText("plain", u"Plain", 0, 0);
  const std::string bound =
      "failed hr=8002000A: a position, size, font size, outline or number of sides is past its bound";
  for (const char* item : {"<text face='DejaVu Sans' font-size='1000000'>Big</text>",
                           "<text font-size='nan'>Big</text>", "<text h-pos='2000000'>Far</text>",
                           "<graphics type='rect' width='40000' height='10' color='Red'/>"})
    Refused("CharGenItemAdd", {IdArg(chargen_), Str("TargetIdent", "described"), Str("Item", item)}, bound);
  Refused("CharGenItemAddGeo",
          {IdArg(chargen_), Str("TargetIdent", "shape"), Str("Shape", "polygon"), Str("Color", "Red"),
           Str("Outline", "inf"), Str("OutlineColor", "White"), Str("Rounded", "0"), Str("Sides", "6"),
           Str("Inset", "0")},
          bound);
  AddText("late", u"Late title", 40, 0);
  Step("CharGenItemSetPosition", {IdArg(chargen_), Str("TargetIdent", "late"), Int("PosX", 300), Int("PosY", 200)});
  Show("late");
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const auto [late, bars] = CloseAndRead();
  EXPECT_GT(Differing(late, bars, 300, 200, 240, 60), 500u) << "the late title is drawn";
  EXPECT_GT(Differing(late, bars, 0, 0, 140, 60), 300u) << "the title kept its text";
  EXPECT_EQ(0u, Differing(late, bars, 300, 700, 240, 60)) << "nothing where nothing was added";
}
