// The chosen subtitle track is decoded into its queue ("buffer.sub") and its text rides on the
// frames shown within each subtitle's time, as the frame string "subtitle".
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "FileFFMTestSupport.h"
#include "win/utf.h"

namespace corvane::test::fileffm {
namespace {

// 3 s of 25p video with two subtitles: 0.5-1.0 s and 1.5-2.2 s (the second in italics, two lines).
std::filesystem::path WithSubtitles(const std::string& name, const std::string& codec) {
  const std::filesystem::path srt = ProgramTempDir() / "two.srt";
  if (!std::filesystem::exists(srt))
    std::ofstream(srt.string()) << "1\n00:00:00,500 --> 00:00:01,000\nFirst line\n\n"
                                   "2\n00:00:01,500 --> 00:00:02,200\n<i>Second</i>\ntwo lines\n\n";
  return Media(name, "-f lavfi -i testsrc2=size=160x120:rate=25 -i '" + srt.string() +
                         "' -t 3 -map 0:v -map 1:s -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:s " + codec);
}

// The text that frame n (25 a second) shows: what lies under the middle of the frame.
std::string ExpectedAt(int n) {
  const double t = (n + 0.5) / 25.0;
  if (t >= 0.5 && t < 1.0) return "First line";
  if (t >= 1.5 && t < 2.2) return "Second\ntwo lines";
  return "";
}

struct Played {
  std::vector<Received> frames;
  double queuedEarly = -1;  // "buffer.sub" while the fourth frame is offered
  double queuedAtEnd = -1;
};

double Number(const std::string& text) { return text.empty() ? -1.0 : std::stod(text); }

Played Play(const std::filesystem::path& file, const std::u16string& params) {
  Played out;
  HRESULT hr = E_FAIL;
  CComPtr<IVxFile> decoder = OpenDecoder(file, params, &hr);
  EXPECT_HR(S_OK, hr);
  if (FAILED(hr)) return out;
  auto recorder = Recorder::Make();
  recorder->m_bStrings = true;
  // The fourth frame waits in the receiver while the queue is read.
  std::mutex lock;
  std::condition_variable changed;
  bool offered = false, released = false;
  recorder->m_answer = [&](int call) {
    if (call != 3) return S_OK;
    std::unique_lock<std::mutex> guard(lock);
    offered = true;
    changed.notify_all();
    changed.wait(guard, [&] { return released; });
    return S_OK;
  };
  CComQIPtr<IVxObject_I> object(decoder);
  EXPECT_HR(S_OK, object->Init(recorder));
  EXPECT_HR(S_OK, decoder->FilePlayStart());
  {
    std::unique_lock<std::mutex> guard(lock);
    EXPECT_TRUE(changed.wait_for(guard, std::chrono::seconds(20), [&] { return offered; }));
    out.queuedEarly = Number(PropsText(decoder, u"buffer.sub"));
    released = true;
    changed.notify_all();
  }
  EXPECT_TRUE(recorder->WaitFor([&] { return recorder->Ends() > 0; }));
  out.queuedAtEnd = Number(PropsText(decoder, u"buffer.sub"));
  out.frames = recorder->Frames();
  object->Close();
  return out;
}

TEST(Subtitles, ChosenTrackIsDecodedAndShownOnItsFrames) {
  struct Case {
    const char* name;
    std::filesystem::path file;
  } cases[] = {
      {"srt in Matroska", WithSubtitles("subtitles.mkv", "srt")},
      {"mov_text in MP4", WithSubtitles("subtitles.mp4", "mov_text")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.file.empty());
    // The read-ahead of 2 s holds both subtitles before the first is shown.
    const Played chosen = Play(c.file, u"subtitle_track=0 file.buffer_min=2");
    ASSERT_EQ(chosen.frames.size(), 75u);
    EXPECT_EQ(chosen.queuedEarly, 2.0);
    EXPECT_EQ(chosen.queuedAtEnd, 0.0);  // all shown and let go
    for (size_t n = 0; n < chosen.frames.size(); ++n)
      EXPECT_EQ(chosen.frames[n].subtitle, ExpectedAt(static_cast<int>(n))) << n;

    // Without a chosen track nothing is decoded.
    const Played none = Play(c.file, u"file.buffer_min=2");
    ASSERT_EQ(none.frames.size(), 75u);
    EXPECT_EQ(none.queuedEarly, 0.0);
    for (const Received& r : none.frames) EXPECT_EQ(r.subtitle, "");
  }
}

// A seek lands inside the second subtitle, forward (the demuxer starts at the key frame at 1 s,
// before the subtitle's packet) or for reverse play: the frames after it show what lies under them.
TEST(Subtitles, SeekAndReversePlayShowWhatLiesUnderEachFrame) {
  const std::filesystem::path file = WithSubtitles("subtitles_gop.mkv", "srt -g 25");
  ASSERT_FALSE(file.empty());
  struct Case {
    double rate, from;
  } cases[] = {{1.0, 1.6}, {-1.0, 2.4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    HRESULT hr = E_FAIL;
    CComPtr<IVxFile> decoder = OpenDecoder(file, u"subtitle_track=0", &hr);
    ASSERT_HR(S_OK, hr);
    if (c.rate != 1.0) {
      ASSERT_HR(S_OK, decoder->FileRateSet(c.rate));
    }
    auto recorder = Recorder::Make();
    recorder->m_bStrings = true;
    PlayToEnd(decoder, recorder, c.from);
    const std::vector<Received> frames = recorder->Frames();
    const int first = recorder->FirstAfterFlush();
    ASSERT_GE(first, 0);
    ASSERT_GT(frames.size(), static_cast<size_t>(first) + 20);
    int shown = 0;
    for (size_t i = static_cast<size_t>(first); i < frames.size(); ++i) {
      const VX_TIME& time = frames[i].hasSource ? frames[i].source : frames[i].time;
      const int n = static_cast<int>(time.rtStartTime / 400000);
      EXPECT_EQ(frames[i].subtitle, ExpectedAt(n)) << n;
      shown += frames[i].subtitle.empty() ? 0 : 1;
    }
    EXPECT_GT(shown, 10);
  }
}

}  // namespace
}  // namespace corvane::test::fileffm
