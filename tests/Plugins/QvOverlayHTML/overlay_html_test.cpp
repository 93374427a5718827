// The HTML overlay plug-in from its module: its placement settings, the browser object's settings
// through it, and a page composited onto frames of the host in 4-byte RGB (in place) and UYVY (on a
// copy), at its place and opacity.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "Base/VxModule.h"
#include "CoQvOverlayHTML.h"
#include "support/Servers.h"
#include "support/Support.h"
#include "win/utf.h"

namespace {

using corvane::test::Eventually;
using corvane::test::MakeTempDir;
using corvane::test::Narrow;
namespace fs = std::filesystem;

// A host frame of one colour: BGRA bytes for ARGB32, a U, Y, V, Y group for UYVY.
CComPtr<IQvFrame> HostFrame(eQvCC fcc, LONG width, LONG height, const uint8_t (&group)[4],
                            eVxVideoFormat format = eVxVF_Custom, eVxInterlace interlace = eVxI_Progressive) {
  VX_AV_PROPS props{};
  props.vidProps.eVideoFormat = format;
  props.vidProps.fccType = fcc;
  props.vidProps.nWidth = width;
  props.vidProps.nHeight = fcc == eQvCC_UYVY ? height : -height;
  props.vidProps.nRowBytes = fcc == eQvCC_UYVY ? width * 2 : width * 4;
  props.vidProps.dblRate = 25;
  props.vidProps.eInterlace = interlace;
  CComPtr<IUnknown> made;
  EXPECT_EQ(S_OK, QvFactory_Get()->QvFrameCreateFromMem(&props, 0, 0, 0, &made, nullptr));
  CComQIPtr<IQvFrame> frame(made);
  LONG size = 0;
  LONGLONG address = 0;
  frame->QvVideoGetBytes(&size, &address);
  auto* bytes = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
  for (LONG i = 0; i + 4 <= size; i += 4) std::memcpy(bytes + i, group, 4);
  return CComPtr<IQvFrame>(frame.p);
}

const uint8_t* Pixel(IQvFrame* frame, LONG x, LONG y) {
  VX_AV_PROPS props{};
  frame->QvAVPropsGet(&props, nullptr);
  LONG size = 0;
  LONGLONG address = 0;
  frame->QvVideoGetBytes(&size, &address);
  const LONG bytesPerPixel = props.vidProps.fccType == eQvCC_UYVY ? 2 : 4;
  return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address)) + y * props.vidProps.nRowBytes +
         x * bytesPerPixel;
}

class OverlayHTML : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QvOverlayHTML, nullptr, CLSCTX_INPROC_SERVER, IID_IQvBrowser,
                                     reinterpret_cast<void**>(&browser.p)));
    ASSERT_EQ(S_OK, browser->QueryInterface(IID_IVxProps, reinterpret_cast<void**>(&props.p)));
    ASSERT_EQ(S_OK, browser->QueryInterface(IID_IVxPlugin, reinterpret_cast<void**>(&plugin.p)));
    Set(u"cef.cache_path", (Dir() / "profile").u16string().c_str());
  }
  void TearDown() override {
    if (browser) browser->BrowserClose();
    plugin.Release();
    props.Release();
    browser.Release();
    CoUninitialize();
    PrivateEnvTest::TearDown();
  }
  void Set(LPCWSTR name, LPCWSTR value) { ASSERT_EQ(S_OK, props->PropsSet(CComBSTR(name), CComBSTR(value))); }
  // The page's rectangle on the frames.
  void Place(LPCWSTR x, LPCWSTR y, LPCWSTR w, LPCWSTR h) {
    Set(u"dst.x", x);
    Set(u"dst.y", y);
    Set(u"dst.w", w);
    Set(u"dst.h", h);
  }
  std::string Get(LPCWSTR name) {
    CComBSTR value;
    props->PropsGet(CComBSTR(name), &value);
    return Narrow(value.m_str);
  }
  void ShowPage() {
    const fs::path pages = MakeTempDir("pages");
    std::ofstream(pages / "solid.html") << "<body style='margin:0;background:rgb(10,200,30)'></body>";
    ASSERT_EQ(S_OK, browser->BrowserPageLoad(CComBSTR((pages / "solid.html").u16string().c_str())));
  }

  CComPtr<IQvBrowser> browser;
  CComPtr<IVxProps> props;
  CComPtr<IVxPlugin> plugin;
};

TEST(OverlayHTMLAlpha, PerCentOrAShare) {
  struct Case {
    const char16_t* text;
    bool parsed;
    double alpha;
  };
  const Case cases[] = {{u"100%", true, 1.0}, {u"0%", true, 0.0}, {u"0", true, 0.0},   {u"0.25", true, 0.25},
                        {u"50 %", true, 0.5}, {u"50", true, 0.5},  {u"150%", true, 1.0}, {u"x", false, 0.0}};
  for (const Case& c : cases) {
    double alpha = 0;
    EXPECT_EQ(c.parsed, CCoQvOverlayHTML::AlphaParse(c.text, &alpha)) << Narrow(c.text);
    if (c.parsed) {
      EXPECT_DOUBLE_EQ(c.alpha, alpha) << Narrow(c.text);
    }
  }
}

// "dst.*" are the overlay's own; the other keys reach the browser object's tree.
TEST_F(OverlayHTML, PlacementAndBrowserSettings) {
  Set(u"dst.alpha", u"0%");
  Place(u"12", u"7", u"320", u"180");
  Set(u"dst.border_width", u"3");
  EXPECT_EQ("0", Get(u"dst.alpha"));
  EXPECT_EQ("12", Get(u"dst.x"));
  EXPECT_EQ("180", Get(u"dst.h"));
  EXPECT_EQ("3", Get(u"dst.border_width"));
  EXPECT_EQ(E_INVALIDARG, props->PropsSet(CComBSTR(u"dst.alpha"), CComBSTR(u"half")));
  Set(u"scroll.speed_v", u"0.5");
  EXPECT_EQ("0.5", Get(u"scroll.speed_v"));
  // Hidden, a frame passes untouched.
  const uint8_t black[4] = {0, 0, 0, 255};
  CComPtr<IQvFrame> frame = HostFrame(eQvCC_ARGB32, 64, 36, black);
  EXPECT_EQ(S_OK, plugin->OnMediaReceive(0, nullptr, frame, nullptr));
  EXPECT_EQ(0, Pixel(frame, 20, 10)[1]);
}

// The page at its place on a 4-byte RGB frame, opaque and at half opacity, and on a UYVY frame's
// copy; outside its rectangle the frame stays as it was.
TEST_F(OverlayHTML, ThePageGoesOverTheFramesAtItsPlace) {
  Place(u"8", u"4", u"32", u"18");
  ShowPage();
  const uint8_t black[4] = {0, 0, 0, 255};
  CComPtr<IQvFrame> frame;
  ASSERT_TRUE(Eventually([&] {
    frame = HostFrame(eQvCC_ARGB32, 64, 36, black);
    return plugin->OnMediaReceive(0, nullptr, frame, nullptr) == S_OK && Pixel(frame, 20, 10)[1] > 150;
  }));
  const uint8_t* inside = Pixel(frame, 39, 21);
  EXPECT_NEAR(30, inside[0], 2);
  EXPECT_NEAR(200, inside[1], 2);
  EXPECT_NEAR(10, inside[2], 2);
  for (auto [x, y] : {std::pair{7, 10}, std::pair{40, 10}, std::pair{20, 3}, std::pair{20, 22}})
    EXPECT_EQ(0, Pixel(frame, x, y)[1]) << x << "," << y;

  Set(u"dst.alpha", u"50%");
  frame = HostFrame(eQvCC_ARGB32, 64, 36, black);
  ASSERT_EQ(S_OK, plugin->OnMediaReceive(0, nullptr, frame, nullptr));
  EXPECT_NEAR(100, Pixel(frame, 20, 10)[1], 3);

  Set(u"dst.alpha", u"1");
  const uint8_t uyvyBlack[4] = {128, 16, 128, 16};
  CComPtr<IQvFrame> uyvy = HostFrame(eQvCC_UYVY, 64, 36, uyvyBlack);
  CComPtr<IUnknown> drawn;
  ASSERT_EQ(S_OK, plugin->OnMediaReceive(0, nullptr, uyvy, &drawn));
  CComQIPtr<IQvFrame> copy(drawn);
  ASSERT_TRUE(copy);
  EXPECT_EQ(16, Pixel(uyvy, 20, 10)[1]) << "the caller's frame is not drawn on";
  EXPECT_NEAR(122, Pixel(copy, 20, 10)[1], 4);  // the BT.601 luma of rgb(10, 200, 30) on a small frame
  EXPECT_EQ(16, Pixel(copy, 50, 10)[1]);
}

// On a frame of a standard format the page keeps the shape of its rectangle (the frame's display
// aspect is not the page's).
TEST_F(OverlayHTML, AWidePageOnAStandardFrameFillsItsRectangle) {
  Place(u"200", u"600", u"400", u"100");
  ShowPage();
  const uint8_t black[4] = {0, 0, 0, 255};
  CComPtr<IQvFrame> frame;
  // The first paints may come before the page has taken its rectangle's size (a busy machine): the
  // frame to hold is the first whose rectangle is painted from corner to corner.
  ASSERT_TRUE(Eventually([&] {
    frame = HostFrame(eQvCC_ARGB32, 1920, 1080, black, eVxVF_HD1080_50i, eVxI_Field1First);
    return plugin->OnMediaReceive(0, nullptr, frame, nullptr) == S_OK && Pixel(frame, 400, 650)[1] > 150 &&
           Pixel(frame, 202, 602)[1] > 150 && Pixel(frame, 597, 697)[1] > 150;
  }));
  for (auto [x, y] : {std::pair{202, 602}, std::pair{597, 697}, std::pair{400, 605}, std::pair{400, 695}})
    EXPECT_NEAR(200, Pixel(frame, x, y)[1], 2) << x << "," << y;
  for (auto [x, y] : {std::pair{400, 598}, std::pair{400, 701}, std::pair{198, 650}, std::pair{602, 650}})
    EXPECT_EQ(0, Pixel(frame, x, y)[1]) << x << "," << y;
}

// The host's frames on their own thread at 25 a second, 1080i50 as a playlist's output hands them
// to its plug-ins: the last frame's pixel (B, G, R) at a point inside the page's rectangle.
class OnAir {
 public:
  OnAir(IVxPlugin* plugin, LONG x, LONG y) : m_plugin(plugin), m_x(x), m_y(y), m_thread([this] { Run(); }) {}
  ~OnAir() {
    m_stop = true;
    m_thread.join();
  }
  int Frames() const { return m_frames.load(); }
  // Whether the last frame's pixel is within 3 of (b, g, r).
  bool Shows(int b, int g, int r) const {
    const uint32_t p = m_pixel.load();
    return std::abs(static_cast<int>(p & 0xFF) - b) <= 3 && std::abs(static_cast<int>(p >> 8 & 0xFF) - g) <= 3 &&
           std::abs(static_cast<int>(p >> 16 & 0xFF) - r) <= 3;
  }

 private:
  void Run() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const uint8_t black[4] = {0, 0, 0, 255};
    while (!m_stop) {
      CComPtr<IQvFrame> frame = HostFrame(eQvCC_ARGB32, 1920, 1080, black, eVxVF_HD1080_50i, eVxI_Field1First);
      m_plugin->OnMediaReceive(0, nullptr, frame, nullptr);
      uint32_t pixel = 0;
      std::memcpy(&pixel, Pixel(frame, m_x, m_y), 4);
      m_pixel = pixel;
      ++m_frames;
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    CoUninitialize();
  }
  IVxPlugin* m_plugin;
  const LONG m_x, m_y;
  std::atomic<bool> m_stop{false};
  std::atomic<uint32_t> m_pixel{0};
  std::atomic<int> m_frames{0};
  std::thread m_thread;
};

// Pages loaded while the frames go by show at once: a local file, then an address of a web
// server; a load that fails then (nobody answers its address) leaves the page on the frames.
TEST_F(OverlayHTML, PagesLoadedOnAirShowRealClock) {
  Place(u"200", u"600", u"400", u"100");
  const fs::path site = MakeTempDir("site");
  std::ofstream(site / "red.html") << "<body style='margin:0;background:rgb(200,20,30)'></body>";
  corvane::test::HttpServer server;
  ASSERT_TRUE(server.Start(site));
  OnAir air(plugin, 400, 650);
  ASSERT_TRUE(Eventually([&] { return air.Frames() > 50; }));  // the empty page on air a while
  ShowPage();
  EXPECT_TRUE(Eventually([&] { return air.Shows(30, 200, 10); }));
  ASSERT_EQ(S_OK, browser->BrowserPageLoad(CComBSTR(corvane::win::ToUtf16(server.Url("/red.html")).c_str())));
  EXPECT_TRUE(Eventually([&] { return air.Shows(30, 20, 200); }));
  const std::string refused = "http://127.0.0.1:" + std::to_string(corvane::test::FreeLoopbackPort()) + "/";
  ASSERT_EQ(S_OK, browser->BrowserPageLoad(CComBSTR(corvane::win::ToUtf16(refused).c_str())));
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(air.Shows(30, 20, 200)) << i;
    corvane::test::SleepMs(40);
  }
  server.Stop();
}

// The level in dBFS of the tone `hz` in the left channel of stereo float sound (Goertzel).
double ToneDb(const float* stereo, LONG frames, double hz) {
  const double k = 2 * std::cos(2 * M_PI * hz / 48000.0);
  double s1 = 0, s2 = 0;
  for (LONG i = 0; i < frames; ++i) {
    const double s0 = stereo[i * 2] + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = std::max(s1 * s1 + s2 * s2 - k * s1 * s2, 1e-30);
  return 20 * std::log10(2 * std::sqrt(power) / frames);
}

// A host frame of 1080i50 with its own 40 ms of a 440 Hz tone at -18 dBFS (stereo float), the
// tone continuing from frame to frame.
CComPtr<IQvFrame> HostFrameWithTone(LONG index) {
  const uint8_t black[4] = {0, 0, 0, 255};
  CComPtr<IQvFrame> frame = HostFrame(eQvCC_ARGB32, 1920, 1080, black, eVxVF_HD1080_50i, eVxI_Field1First);
  std::vector<float> sound(1920 * 2);
  for (LONG i = 0; i < 1920; ++i) {
    const double t = (index * 1920.0 + i) / 48000.0;
    sound[i * 2] = sound[i * 2 + 1] = static_cast<float>(0.125 * std::sin(2 * M_PI * 440 * t));
  }
  VX_AUD_PROPS props{2, 48000, -32, 0};
  EXPECT_EQ(S_OK, frame->QvAudioSet(&props, static_cast<LONG>(sound.size() * sizeof(float)),
                                    reinterpret_cast<LONGLONG>(sound.data())));
  return frame;
}

// A page of a Web Audio tone of 1300 Hz at -12 dBFS, in a folder of its own.
fs::path TonePage() {
  const fs::path page = MakeTempDir("pages") / "tone.html";
  std::ofstream(page) << "<body style='margin:0;background:rgb(10,200,30)'><script>"
                         "var c=new AudioContext();var o=c.createOscillator();var g=c.createGain();"
                         "o.frequency.value=1300;g.gain.value=0.25118864;o.connect(g);"
                         "g.connect(c.destination);o.start();</script></body>";
  return page;
}

// A page's Web Audio tone on air: host frames come at 25 a second with their own sound, as a
// playlist's output hands them to its plug-ins; once the page's tone has started and its audio
// engine has settled, every frame carries both tones at their levels (none of the page's sound
// cut or delayed into silence).
TEST_F(OverlayHTML, ThePagesSoundGoesIntoEveryFrameBesideTheFramesOwnRealClock) {
  Place(u"0", u"0", u"320", u"180");
  ASSERT_EQ(S_OK, browser->BrowserPageLoad(CComBSTR(TonePage().u16string().c_str())));
  // The frames on the output's clock; the page's tone is measured from a second after its first
  // frame at its level (the engine's first blocks come unevenly), over 4 seconds.
  constexpr int kSettling = 25, kMeasured = 100;
  struct Levels {
    double host, page;
  };
  std::vector<Levels> levels;
  const auto start = std::chrono::steady_clock::now();
  for (LONG k = 0; k < 1500 && static_cast<int>(levels.size()) < kSettling + kMeasured; ++k) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(40) * k);
    CComPtr<IQvFrame> frame = HostFrameWithTone(k);
    ASSERT_TRUE(SUCCEEDED(plugin->OnMediaReceive(0, nullptr, frame, nullptr)));
    VX_AV_PROPS av{};
    LONG samples = 0;
    frame->QvAVPropsGet(&av, &samples);
    LONG bytes = 0;
    LONGLONG address = 0;
    ASSERT_EQ(S_OK, frame->QvAudioGetBytes(&bytes, &address));
    ASSERT_EQ(1920, samples);
    ASSERT_EQ(-32, av.audProps.nBitsPerSample);
    const auto* sound = reinterpret_cast<const float*>(static_cast<uintptr_t>(address));
    const Levels got{ToneDb(sound, samples, 440), ToneDb(sound, samples, 1300)};
    if (levels.empty() && std::fabs(got.page + 12.0) > 1.0) continue;  // the page's tone not started yet
    levels.push_back(got);
  }
  ASSERT_EQ(kSettling + kMeasured, static_cast<int>(levels.size())) << "the page's tone never came";
  std::string off;
  for (size_t i = kSettling; i < levels.size(); ++i)
    if (std::fabs(levels[i].host + 18.06) > 1.0 || std::fabs(levels[i].page + 12.0) > 1.0)
      off += " " + std::to_string(i) + ":" + std::to_string(levels[i].host) + "/" + std::to_string(levels[i].page);
  EXPECT_EQ("", off) << "frames with a tone off its level (host/page dB)";
}

// Each packet of a page's sound comes in a descriptor that stays the browser back-end's, which
// closes it once the packet is taken. While the page's tone plays in 100 frames, another thread of
// the process keeps taking the lowest free descriptors (a pipe at a time, held for 20 us): none of
// them is closed under it, as one would be by a second close of a packet's descriptor.
TEST_F(OverlayHTML, ThePagesSoundClosesNoDescriptorOfAnotherThreadRealClock) {
  Place(u"0", u"0", u"320", u"180");
  ASSERT_EQ(S_OK, browser->BrowserPageLoad(CComBSTR(TonePage().u16string().c_str())));
  std::atomic<bool> done{false};
  std::atomic<int> pipes{0}, lost{0};
  std::thread holder([&] {
    while (!done) {
      int ends[2];
      if (pipe2(ends, O_CLOEXEC) != 0) continue;
      bool open[2] = {true, true};
      for (const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
           std::chrono::steady_clock::now() < until;)
        for (int e = 0; e < 2; ++e)
          if (open[e] && fcntl(ends[e], F_GETFD) == -1) {
            open[e] = false;
            ++lost;
          }
      for (int e = 0; e < 2; ++e)
        if (open[e]) close(ends[e]);
      ++pipes;
    }
  });
  int withTone = 0;  // frames that carry the page's tone
  const auto start = std::chrono::steady_clock::now();
  for (LONG k = 0; k < 1500 && withTone < 100; ++k) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(40) * k);
    CComPtr<IQvFrame> frame = HostFrameWithTone(k);
    EXPECT_TRUE(SUCCEEDED(plugin->OnMediaReceive(0, nullptr, frame, nullptr)));
    LONG bytes = 0;
    LONGLONG address = 0;
    if (frame->QvAudioGetBytes(&bytes, &address) != S_OK || bytes < 1920 * 2 * 4) continue;
    if (ToneDb(reinterpret_cast<const float*>(static_cast<uintptr_t>(address)), 1920, 1300) > -13.0) ++withTone;
  }
  done = true;
  holder.join();
  EXPECT_EQ(100, withTone) << "the page's sound never came";
  EXPECT_GT(pipes.load(), 100);
  EXPECT_EQ(0, lost.load()) << "descriptors closed under their holder, of " << pipes.load();
}

// A page stepped by its frame function: each call draws the count of calls so far as 8 blocks
// (white for a set bit) over a green strip. Host frames of 1080i50 come every 60 ms, slower than
// the 25 a second they are stamped with (a late output), for 6 s. Each field of a frame is a
// request of its own: it calls the page once and gets one paint, so that the count steps by two
// a frame and the browser paints once a call, whatever its own frame rate (50 here) would give.
TEST_F(OverlayHTML, EachFieldCallsThePageOnceAndGetsOnePaintRealClock) {
  Place(u"0", u"0", u"320", u"180");
  const fs::path pages = MakeTempDir("pages");
  std::ofstream(pages / "steps.html")
      << "<body style='margin:0;background:#000'>"
         "<div style='position:absolute;left:0;top:150px;width:320px;height:30px;background:#0f0'></div><script>"
         "var blocks=[];for(var i=0;i<8;i++){var d=document.createElement('div');"
         "d.style.cssText='position:absolute;top:0;height:150px;width:40px;left:'+i*40+'px';"
         "document.body.appendChild(d);blocks.push(d);}"
         "var calls=0;function onFrame(){calls++;"
         "for(var i=0;i<8;i++)blocks[i].style.background=calls>>i&1?'#fff':'#000';}"
         "cef_plugin.subscribe('frame','onFrame');</script></body>";
  ASSERT_EQ(S_OK, browser->BrowserPageLoad(CComBSTR((pages / "steps.html").u16string().c_str())));
  auto count = [](IQvFrame* frame) {
    int n = 0;
    for (int i = 0; i < 8; ++i) n |= (Pixel(frame, i * 40 + 20, 74)[0] > 128 ? 1 : 0) << i;
    return n;
  };
  auto paints = [&] { return std::stoll("0" + Get(u"stat::video_frames")); };
  constexpr int kFrames = 100;
  std::vector<int> shown;
  long long paintsFirst = 0;
  const uint8_t black[4] = {0, 0, 0, 255};
  const auto start = std::chrono::steady_clock::now();
  for (LONG k = 0; k < 500 && shown.size() < kFrames; ++k) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(60) * k);
    CComPtr<IQvFrame> frame = HostFrame(eQvCC_ARGB32, 1920, 1080, black, eVxVF_HD1080_50i, eVxI_Field1First);
    ASSERT_TRUE(SUCCEEDED(plugin->OnMediaReceive(0, nullptr, frame, nullptr)));
    const uint8_t* strip = Pixel(frame, 160, 165);
    if (strip[1] < 128 || strip[0] > 128) continue;  // the page not painted yet
    if (shown.empty()) paintsFirst = paints();
    shown.push_back(count(frame));
  }
  ASSERT_EQ(kFrames, static_cast<int>(shown.size())) << "the page never showed";
  // A busy machine may hold a paint past its field's wait now and then, or WebKit lay a call
  // into the paint after its own: a frame comes a step early or late, the next one makes up for
  // it. A browser painting on its own timer steps by four (the second fields' calls on top).
  int calls = 0, stepsOfTwo = 0;
  std::string steps;
  for (size_t i = 1; i < shown.size(); ++i) {
    const int step = (shown[i] - shown[i - 1] + 256) % 256;
    calls += step;
    stepsOfTwo += step == 2;
    steps += " " + std::to_string(step);
  }
  const long long painted = paints() - paintsFirst;
  EXPECT_GE(stepsOfTwo, (kFrames - 1) * 3 / 4) << "the count's steps from frame to frame:" << steps;
  EXPECT_NEAR(1.0, static_cast<double>(painted) / calls, 0.05) << painted << " paints for " << calls << " calls";
}

// The page's <audio autoplay loop> of a 700 Hz tone at -18 dBFS (a WAV file of 16-bit samples made
// by ffmpeg beside the page): the level of the tone in each of `frames` host frames at 25 a
// second, from the page's load on.
std::vector<double> MediaElementLevels(IQvBrowser* browser, IVxPlugin* plugin, int frames) {
  const fs::path pages = MakeTempDir("media");
  std::vector<double> levels;
  if (!corvane::test::RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=700:sample_rate=48000 "
                                 "-t 3 -ac 2 -c:a pcm_s16le '" + (pages / "tone.wav").string() + "'")) {
    ADD_FAILURE() << "cannot make the tone";
    return levels;
  }
  std::ofstream(pages / "media.html") << "<body style='margin:0;background:rgb(10,200,30)'>"
                                         "<audio autoplay loop src='tone.wav'></audio></body>";
  EXPECT_EQ(S_OK, browser->BrowserPageLoad(CComBSTR((pages / "media.html").u16string().c_str())));
  const auto start = std::chrono::steady_clock::now();
  for (LONG k = 0; k < frames; ++k) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(40) * k);
    CComPtr<IQvFrame> frame = HostFrameWithTone(k);
    EXPECT_TRUE(SUCCEEDED(plugin->OnMediaReceive(0, nullptr, frame, nullptr)));
    LONG samples = 0, bytes = 0;
    LONGLONG address = 0;
    VX_AV_PROPS av{};
    frame->QvAVPropsGet(&av, &samples);
    if (frame->QvAudioGetBytes(&bytes, &address) != S_OK || samples <= 0) continue;
    levels.push_back(ToneDb(reinterpret_cast<const float*>(static_cast<uintptr_t>(address)), samples, 700));
  }
  return levels;
}

// An off-screen page has no user to give a gesture: its media elements play without one, and their
// sound (here 16-bit samples, not Web Audio's float) reaches the frames as Web Audio's does.
TEST_F(OverlayHTML, AMediaElementPlaysWithoutAGestureRealClock) {
  Place(u"0", u"0", u"320", u"180");
  const std::vector<double> levels = MediaElementLevels(browser, plugin, 200);
  ASSERT_EQ(200u, levels.size());
  const auto heard = std::count_if(levels.begin() + 100, levels.end(), [](double db) { return db > -24.0; });
  EXPECT_GE(heard, 90) << "frames of the last four seconds with the element's tone";
}

// A station that wants the gesture back sets the policy through "cef.config_string": the element
// stays silent (the frames' own 440 Hz tone leaks below -45 dB into the 700 Hz measure).
TEST_F(OverlayHTML, TheGestureRequirementComesBackThroughTheConfigStringRealClock) {
  Place(u"0", u"0", u"320", u"180");
  Set(u"cef.config_string", u"autoplay-policy=user-gesture-required");
  const std::vector<double> levels = MediaElementLevels(browser, plugin, 150);
  ASSERT_EQ(150u, levels.size());
  const auto sounding = std::count_if(levels.begin(), levels.end(), [](double db) { return !(db < -40.0); });
  EXPECT_EQ(0, sounding) << "frames with the element's tone";
}

}  // namespace
