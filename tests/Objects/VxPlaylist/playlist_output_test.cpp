// The playlist's output converter against ffmpeg: a 25 fps clip played into another rate keeps
// every picture (repeated, never skipped) with exactly the sound of each output period, and a
// clip played into a smaller size is scaled close to ffmpeg's own bicubic scale.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "PlayingPlaylist.h"
#include "support/FrameMd5.h"

namespace {

namespace fs = std::filesystem;
using namespace play_test;

// What one output frame carried.
struct OutFrame {
  std::string md5;
  LONG samples = 0;
  LONG width = 0, height = 0;
  LONG flags = 0;
  LONGLONG start = 0, end = 0;
  double rate = 0;
};

// Records every frame that leaves the playlist; optionally appends its I420 planes to a file.
class OutputLog : public CRefCounted<OutputLog, IVxReceiver_I> {
 public:
  STDMETHOD(MediaReceive)(BSTR, IUnknown*, IUnknown* in) override {
    CComQIPtr<IQvFrame> frame(in);
    if (!frame) return E_NOINTERFACE;
    OutFrame f;
    VX_AV_PROPS props{};
    frame->QvAVPropsGet(&props, &f.samples);
    VX_TIME time{};
    frame->QvTimeGet(&time);
    f.flags = time.eFFlags;
    f.start = time.rtStartTime;
    f.end = time.rtEndTime;
    f.width = props.vidProps.nWidth;
    f.height = std::abs(props.vidProps.nHeight);
    f.md5 = corvane::test::FrameMd5OfI420(frame);
    f.rate = props.vidProps.dblRate;
    std::lock_guard lock(m_lock);
    if (m_raw.is_open()) Planes(frame);
    m_frames.push_back(std::move(f));
    return S_OK;
  }
  STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override { return S_OK; }
  STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override { return S_OK; }
  std::vector<OutFrame> Frames() {
    std::lock_guard lock(m_lock);
    return m_frames;
  }
  void RawTo(const fs::path& path) { m_raw.open(path, std::ios::binary); }
  void RawClose() {
    std::lock_guard lock(m_lock);
    m_raw.close();
  }

 private:
  void Planes(IQvFrame* frame) {
    QV_VID_PTR ptr{};
    if (frame->QvVideoGetBytesEx(&ptr) != S_OK) return;
    for (int plane = 0; plane < 3; ++plane) {
      const auto* row = reinterpret_cast<const char*>(static_cast<uintptr_t>(ptr.lpVideoPlanes[plane]));
      for (LONG y = 0; y < ptr.szVideoPlanes[plane].cy; ++y, row += ptr.cbVideoRowBytes[plane])
        m_raw.write(row, ptr.szVideoPlanes[plane].cx);
    }
  }
  std::mutex m_lock;
  std::vector<OutFrame> m_frames;
  std::ofstream m_raw;
};

class PlaylistOutputTest : public PlayingPlaylist {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(corvane::test::MakeTempDir("ploutput"));
    // 835 frames of 25 fps are 33.4 s: 1001 frames of 29.97.
    ASSERT_TRUE(MakeClip(Clip("long.mov"), 33.4, "160x120"));
    ASSERT_TRUE(MakeClip(Clip("big.mov"), 2.0, "320x240"));
    ASSERT_TRUE(MakeClip(Clip("short.mov"), 0.4, "160x120"));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string Clip(const char* name) { return (*dir_ / name).string(); }

  void SetUp() override {
    PlayingPlaylist::SetUp();
    INT sending = 0;
    ASSERT_HR(S_OK, playlist->SenderChannelAdd(log_, CComBSTR(u"log"), CComBSTR(u"rate_control=0"), &sending));
    Set(u"loop", u"false");
  }
  void PlayToEnd(const std::string& clip) {
    AddFile(clip);
    ASSERT_HR(S_OK, playlist->ObjectStart(nullptr));
    ASSERT_HR(S_OK, playlist->FilePlayPause_I(-1.0));
    ASSERT_TRUE(corvane::test::Eventually([&] { return events->Has(u"EOL((null))"); }));
  }
  void Output(double rate, LONG width, LONG height) {
    VX_VID_PROPS video{};
    video.dblRate = rate;
    video.eInterlace = eVxI_Progressive;
    video.nWidth = width;
    video.nHeight = height;
    ASSERT_HR(S_OK, playlist->FormatVideoSet(eVxFT_Convert, &video));
  }

  CComPtr<OutputLog> log_ = OutputLog::Make();
  static fs::path* dir_;
};
fs::path* PlaylistOutputTest::dir_ = nullptr;

// On the caller's thread, and on the converter's thread waited for or paced by its timer.
class PlaylistOutputModes : public PlaylistOutputTest, public ::testing::WithParamInterface<const char16_t*> {};
INSTANTIATE_TEST_SUITE_P(Frc, PlaylistOutputModes, ::testing::Values(u"0", u"1", u"2"));

TEST_P(PlaylistOutputModes, A25FpsClipInto2997KeepsEveryPictureAndTheExactSound) {
  Set(u"active_frc", GetParam());
  Output(30000.0 / 1001, 0, 0);
  PlayToEnd(Clip("long.mov"));
  const std::vector<OutFrame> frames = log_->Frames();
  ASSERT_EQ(1001u, frames.size());
  LONGLONG total = 0, duration = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_TRUE(frames[i].samples == 1601 || frames[i].samples == 1602) << "frame " << i << ": " << frames[i].samples;
    total += frames[i].samples;
    duration += frames[i].end - frames[i].start;
  }
  // The output slots lie on the exact 29.97 grid (333666 and 333667 long): the sound of the whole
  // run is that of its duration to within one sample.
  EXPECT_NEAR(static_cast<double>(duration) * 48000 / 1e7, static_cast<double>(total), 1.0);

  // Every picture is one of the clip's, in order; each is shown at least once.
  const std::vector<std::string> input = corvane::test::FfmpegFrameMd5List(Clip("long.mov"));
  ASSERT_EQ(835u, input.size());
  size_t at = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].md5 == input[at]) continue;
    ASSERT_LT(at + 1, input.size()) << "frame " << i << " after the clip's last picture";
    ASSERT_EQ(input[at + 1], frames[i].md5) << "frame " << i << " is not the next picture of the clip";
    ++at;
  }
  EXPECT_EQ(input.size() - 1, at) << "pictures skipped at the end";
}

// The smallest per-picture PSNR (dB) of a raw I420 file against ffmpeg's bicubic scale of the clip.
double MinPsnr(const fs::path& raw, const std::string& clip, LONG width, LONG height, const fs::path& stats) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const std::string command = "ffmpeg -nostdin -v error -f rawvideo -pix_fmt yuv420p -s " + size + " -r 25 -i '" +
                              raw.string() + "' -i '" + clip + "' -lavfi '[1:v]scale=" + std::to_string(width) + ":" +
                              std::to_string(height) + ":flags=bicubic,format=yuv420p[ref];[0:v][ref]psnr=stats_file=" +
                              stats.string() + "' -f null -";
  if (!corvane::test::RunCommand(command)) return -1;
  std::ifstream in(stats);
  std::string line;
  double low = 1e9;
  int count = 0;
  while (std::getline(in, line)) {
    const size_t pos = line.find("psnr_avg:");
    if (pos == std::string::npos) continue;
    const std::string value = line.substr(pos + 9, line.find(' ', pos) - pos - 9);
    low = std::min(low, value == "inf" ? 1e9 : std::stod(value));
    ++count;
  }
  return count ? low : -1;
}

TEST_F(PlaylistOutputTest, AClipIntoASmallerSizeIsScaledAndKeepsItsSoundPerFrame) {
  Output(0, 176, 144);
  log_->RawTo(Dir() / "out.yuv");
  PlayToEnd(Clip("big.mov"));
  log_->RawClose();
  const std::vector<OutFrame> frames = log_->Frames();
  ASSERT_EQ(50u, frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(176, frames[i].width) << "frame " << i;
    EXPECT_EQ(144, frames[i].height) << "frame " << i;
    EXPECT_EQ(1920, frames[i].samples) << "frame " << i;
  }
  EXPECT_GE(MinPsnr(Dir() / "out.yuv", Clip("big.mov"), 176, 144, Dir() / "psnr.txt"), 30.0);
}

// H.264 in 4:2:0, 4:2:2 and 4:4:4: each reaches the output converted to its layout.
class PlaylistChromaLayouts : public PlaylistOutputTest, public ::testing::WithParamInterface<const char*> {};
INSTANTIATE_TEST_SUITE_P(H264, PlaylistChromaLayouts, ::testing::Values("yuv420p", "yuv422p", "yuv444p"));

TEST_P(PlaylistChromaLayouts, AClipReachesTheOutputWithItsPictures) {
  const std::string layout = GetParam();
  const std::string clip = Clip((layout + ".mkv").c_str());
  ASSERT_TRUE(corvane::test::RunCommand(
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i "
      "sine=frequency=1000:sample_rate=48000 -t 1 -pix_fmt " + layout + " -c:v libx264 -g 25 -c:a pcm_s16le -ac 2 '" +
      clip + "'"));
  VX_VID_PROPS video{};
  video.fccType = eQvCC_I420;
  video.eInterlace = eVxI_Progressive;
  video.nWidth = 160;
  video.nHeight = 120;
  ASSERT_HR(S_OK, playlist->FormatVideoSet(eVxFT_Convert, &video));
  log_->RawTo(Dir() / "out.yuv");
  PlayToEnd(clip);
  log_->RawClose();
  EXPECT_EQ(25u, log_->Frames().size());
  EXPECT_GE(MinPsnr(Dir() / "out.yuv", clip, 160, 120, Dir() / "psnr.txt"), 30.0);
}

// A number the pull source stamps on a frame; -1 without it.
LONGLONG Stamp(IUnknown* frame, const char16_t* name) {
  CComQIPtr<IQvSideData> side(frame);
  LONG size = -1;
  LONGLONG value = -1;
  if (!side || FAILED(side->QvDataGet(CComBSTR(name), &size, &value))) return -1;
  return value;
}

TEST_F(PlaylistOutputTest, AReaderPullsThePlayingListUntilItEnds) {
  Set(u"playlist.eol_rewind", u"false");
  AddFile(Clip("short.mov"));
  ASSERT_HR(S_OK, playlist->ObjectStart(nullptr));
  LONGLONG reader = 0;
  ASSERT_HR(S_OK, playlist->Source_FrameGetEx_I(&reader, nullptr, 0, 0, 64));  // the reader, before the play
  ASSERT_HR(S_OK, playlist->FilePlayPause_I(-1.0));
  std::vector<CComPtr<IUnknown>> pulled;
  HRESULT hr = S_OK;
  int flushes = 0;
  for (int i = 0; i < 100 && pulled.size() < 10 && (hr == S_OK || (hr == E_ABORT && pulled.empty())); ++i) {
    CComPtr<IUnknown> frame;
    hr = playlist->Source_FrameGetEx_I(&reader, &frame, 5 * VX_TIME_SECOND, 0, 64);
    if (hr == S_OK) pulled.push_back(frame);
    if (hr == E_ABORT) {  // the start flushes the readers until its first frame
      ++flushes;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ASSERT_EQ(10u, pulled.size()) << flushes << " flushed gets before";
  for (IUnknown* frame : pulled) {
    EXPECT_GE(Stamp(frame, u"AFPT"), 0);
    EXPECT_GE(Stamp(frame, u"WAIT"), 0);
    EXPECT_GE(Stamp(frame, u"_reader_deq_"), 0);
  }
  ASSERT_TRUE(corvane::test::Eventually([&] { return events->Has(u"EOL((null))"); }));
  // The end of the list ends the readers' stream: a reader asking then does not wait for frames.
  const auto asked = std::chrono::steady_clock::now();
  CComPtr<IUnknown> none;
  EXPECT_HR(static_cast<HRESULT>(0x8007044C), playlist->Source_FrameGetEx_I(&reader, &none, 10 * VX_TIME_SECOND, 0, 64));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
  // A reader that comes after the readers closed finds the ended stream too.
  playlist->Source_CloseAll();
  LONGLONG late = 0;
  CComPtr<IUnknown> after;
  EXPECT_HR(static_cast<HRESULT>(0x8007044C), playlist->Source_FrameGetEx_I(&late, &after, VX_TIME_SECOND, 0, 4));
}

}  // namespace

// A 50p clip into the 1080i50 format picked from the list, as the playout script sets it: one frame a
// period of the format set (25 a second), each of 1920 samples.
TEST_F(PlaylistOutputTest, A50pClipIntoAn1080i50OutputGivesOneFramePerOutputPeriod) {
  const std::string clip = (Dir() / "p50.mov").string();
  ASSERT_TRUE(corvane::test::RunCommand(
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=320x180:rate=50 -f lavfi -i "
      "sine=frequency=1000:sample_rate=48000 -t 1 -pix_fmt yuv420p -c:v libx264 -g 50 -c:a pcm_s16le -ac 2 '" +
      clip + "'"));
  VX_VID_PROPS record{};
  ASSERT_HR(S_OK, playlist->FormatVideoSet(eVxFT_Convert, &record));
  LONG count = 0;
  ASSERT_HR(S_OK, playlist->FormatVideoGetCount(eVxFT_Convert, &count));
  LONG index = -1;
  for (LONG i = 0; i < count && index < 0; ++i) {
    CComBSTR name;
    VX_VID_PROPS row{};
    if (playlist->FormatVideoGetByIndex(eVxFT_Convert, i, &row, &name) == S_OK && row.eVideoFormat == eVxVF_HD1080_50i)
      index = i;
  }
  ASSERT_GE(index, 0);
  CComBSTR name;
  ASSERT_HR(S_OK, playlist->FormatVideoGetByIndex(eVxFT_Convert, index, &record, &name));
  record.nRowBytes = 0;
  ASSERT_HR(S_OK, playlist->FormatVideoSet(eVxFT_Convert, &record));
  PlayToEnd(clip);
  const std::vector<OutFrame> frames = log_->Frames();
  ASSERT_EQ(25u, frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(1080, frames[i].height) << "frame " << i;
    EXPECT_EQ(25.0, frames[i].rate) << "frame " << i;
    EXPECT_EQ(400000, frames[i].end - frames[i].start) << "frame " << i;
    EXPECT_EQ(1920, frames[i].samples) << "frame " << i;
  }
}
