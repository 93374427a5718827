// Switches that start item transitions in a playing list: the incoming clip's first second is
// mixed with the outgoing one at a rising weight and its sound fades in, after which its own
// pictures follow; a positioned switch cuts unless "setpos_transition" is set.
#include <cmath>
#include <filesystem>

#include "PlayingPlaylist.h"
#include "support/FrameMd5.h"

namespace {

namespace fs = std::filesystem;
using namespace play_test;

// Mean luma and the loudest sample of every frame that leaves the list.
class LevelLog : public CRefCounted<LevelLog, IVxReceiver_I> {
 public:
  struct Level {
    double luma = 0;
    int peak = 0;
  };
  STDMETHOD(MediaReceive)(BSTR, IUnknown*, IUnknown* in) override {
    CComQIPtr<IQvFrame> frame(in);
    if (!frame) return E_NOINTERFACE;
    Level level;
    QV_VID_PTR ptr{};
    if (frame->QvVideoGetBytesEx(&ptr) == S_OK && ptr.lpVideoPlanes[0]) {
      double sum = 0;
      for (LONG y = 0; y < ptr.szVideoPlanes[0].cy; ++y)
        for (LONG x = 0; x < ptr.szVideoPlanes[0].cx; ++x)
          sum += reinterpret_cast<const BYTE*>(ptr.lpVideoPlanes[0])[y * ptr.cbVideoRowBytes[0] + x];
      level.luma = sum / (double(ptr.szVideoPlanes[0].cx) * ptr.szVideoPlanes[0].cy);
    }
    LONG bytes = 0;
    LONGLONG address = 0;
    if (SUCCEEDED(frame->QvAudioGetBytes(&bytes, &address)) && address)
      for (LONG i = 0; i + 1 < bytes; i += 2)
        level.peak = std::max(level.peak, std::abs(int(*reinterpret_cast<const int16_t*>(address + i))));
    std::lock_guard lock(m_lock);
    m_levels.push_back(level);
    return S_OK;
  }
  STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override { return S_OK; }
  STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override { return S_OK; }
  std::vector<Level> Levels() {
    std::lock_guard lock(m_lock);
    return m_levels;
  }

 private:
  std::mutex m_lock;
  std::vector<Level> m_levels;
};

// A flat picture of luma `y` with a tone, `seconds` long.
bool MakeFlatClip(const std::string& path, double seconds, const char* colour) {
  return corvane::test::RunCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=" + std::string(colour) +
                                   ":size=320x240:rate=25 -f lavfi -i sine=frequency=1000:sample_rate=48000 -t " +
                                   std::to_string(seconds) +
                                   " -pix_fmt yuv420p -c:v libx264 -g 25 -c:a pcm_s16le -ac 2 '" + path + "'");
}

class PlaylistTransitionTest : public PlayingPlaylist {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(corvane::test::MakeTempDir("pltrans"));
    ASSERT_TRUE(MakeFlatClip(Clip("white.mov"), 1.0, "white"));
    ASSERT_TRUE(MakeFlatClip(Clip("black.mov"), 2.0, "black"));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    PlayingPlaylist::SetUp();
    INT sending = 0;
    ASSERT_HR(S_OK, playlist->SenderChannelAdd(levels_, CComBSTR(u"levels"), CComBSTR(u"rate_control=0"), &sending));
  }
  static std::string Clip(const char* name) { return (*dir_ / name).string(); }
  static fs::path* dir_;
  CComPtr<LevelLog> levels_ = LevelLog::Make();
};
fs::path* PlaylistTransitionTest::dir_ = nullptr;

TEST_F(PlaylistTransitionTest, ASwitchInPlayOrderFadesOverOneSecond) {
  Set(u"loop", u"false");
  CComPtr<CCoVxItem> a = AddFile(Clip("white.mov")), b = AddFile(Clip("black.mov"));
  ASSERT_HR(S_OK, a->PropsSet(CComBSTR(u"transition_out::time"), CComBSTR(u"1")));
  ASSERT_HR(S_OK, a->PropsSet(CComBSTR(u"transition_out::type"), CComBSTR(u"fade")));
  ASSERT_HR(S_OK, playlist->ObjectStart(nullptr));
  ASSERT_HR(S_OK, playlist->FilePlayPause_I(-1.0));
  ASSERT_TRUE(corvane::test::Eventually([&] { return events->Has(u"EOL((null))"); }));

  const std::vector<LevelLog::Level> levels = levels_->Levels();
  ASSERT_EQ(75u, levels.size());
  const double white = levels[24].luma, black = levels[74].luma;
  ASSERT_GT(white, black + 100);
  // The incoming clip's first 25 frames mix in the outgoing one's last picture at positions 0,
  // 1/25 ... 24/25: darker each frame; then the black clip's own pictures follow.
  EXPECT_NEAR(white, levels[25].luma, 1) << "position 0";
  for (size_t i = 26; i < 50; ++i) {
    EXPECT_LT(levels[i].luma, levels[i - 1].luma) << "frame " << i;
    EXPECT_NEAR(white - (white - black) * double(i - 25) / 25, levels[i].luma, 2) << "frame " << i;
  }
  for (size_t i = 50; i < 75; ++i) EXPECT_NEAR(black, levels[i].luma, 1) << "frame " << i;
  // The incoming sound comes up from silence over the second.
  EXPECT_LT(levels[25].peak, levels[45].peak / 4);
  EXPECT_GT(levels[60].peak, levels[45].peak / 2);
}

// A positioned switch while the black clip plays cuts without "setpos_transition".
TEST_F(PlaylistTransitionTest, APositionedSwitchCutsWithoutSetposTransition) {
  Set(u"loop", u"false");
  Set(u"setpos_transition", u"false");
  CComPtr<CCoVxItem> a = AddFile(Clip("black.mov")), b = AddFile(Clip("white.mov"));
  ASSERT_HR(S_OK, b->PropsSet(CComBSTR(u"transition_in::time"), CComBSTR(u"0.4")));
  ASSERT_HR(S_OK, playlist->ObjectStart(nullptr));
  ASSERT_HR(S_OK, playlist->FilePlayPause_I(-1.0));
  ASSERT_TRUE(corvane::test::Eventually([&] { return levels_->Levels().size() >= 10; }));
  ASSERT_HR(S_OK, playlist->SwitchToFile(CVxItemRef(b.p), CVxItemRef(), true, 0, u"test"));
  ASSERT_TRUE(corvane::test::Eventually([&] { return events->Has(u"EOL((null))"); }));
  const std::vector<LevelLog::Level> levels = levels_->Levels();
  ASSERT_FALSE(levels.empty());
  size_t mixed = 0;
  for (const LevelLog::Level& level : levels)
    if (level.luma > levels.front().luma + 20 && level.luma < levels.back().luma - 20) ++mixed;
  EXPECT_EQ(0u, mixed);
}

}  // namespace
