// The decoder's queues ("buffer.*", their limits from the parameter line) and the captions it
// finds in the video ("info::cc_type", the frames' "GA94" items).
#include <fstream>
#include <sstream>

#include "FFMOptions.h"
#include "FileFFMTestSupport.h"
#include "win/utf.h"

namespace corvane::test::fileffm {
namespace {

using corvane::fileffm::FFMOptions;
using corvane::fileffm::OptionsFromNode;
using corvane::fileffm::ParamNodeFromLine;

constexpr HRESULT kHold = static_cast<HRESULT>(0x80070019);  // the receiver's "end, no switch"

double PropsNumber(IUnknown* object, const char16_t* key) {
  const std::string text = PropsText(object, key);
  return text.empty() ? -1.0 : std::stod(text);
}

// The queue as the decoder reports it.
struct Queues {
  double video = -1, audio = -1, frames = -1, limitVideo = -1, limitAudio = -1;
};
// The queues once `frames` were delivered. The receiver holds the decoder at the last of them
// ("end, no switch"), so that it stands there however late this thread sees the frames: taking
// them as they come, a slow machine let it play the 3 s file to its end, queues empty. The
// decoder publishes its queues before it hands a frame on.
Queues QueuesAfter(const std::u16string& params, size_t frames) {
  HRESULT hr = E_FAIL;
  CComPtr<IVxFile> decoder = OpenDecoder(H264Small(), params, &hr);
  Queues q;
  if (FAILED(hr)) return q;
  auto recorder = Recorder::Make();
  recorder->m_answer = [frames](int call) { return static_cast<size_t>(call) + 1 == frames ? kHold : S_OK; };
  CComQIPtr<IVxObject_I> object(decoder);
  object->Init(nullptr);
  object->SetInterface(recorder, 0);
  decoder->FilePlayStart();
  const bool delivered = recorder->WaitFor([&] { return recorder->Frames().size() >= frames; }, 60.0);
  decoder->FilePlayStop(0);
  if (delivered) {
    q.video = PropsNumber(decoder, u"buffer.video");
    q.audio = PropsNumber(decoder, u"buffer.audio");
    q.frames = PropsNumber(decoder, u"buffer.frames");
    q.limitVideo = PropsNumber(decoder, u"info::buffer_video");
    q.limitAudio = PropsNumber(decoder, u"info::buffer_audio");
  }
  object->Close();
  return q;
}

TEST(Buffers, ParameterLinePicksFileOrNetworkLimits) {
  struct Case {
    const char16_t* line;
    bool network;
    double min, max;
  } cases[] = {
      {u"", false, 0.0, 2.0},
      {u"", true, 1.0, 10.0},
      {u"file.buffer_min=0.5 file.buffer_max=3 network.buffer_min=4", false, 0.5, 3.0},
      {u"file.buffer_min=0.5 network.buffer_min=4 network.buffer_max=6", true, 4.0, 6.0},
      {u"file.buffer_min=5 file.buffer_max=1", false, 1.0, 1.0},  // the limit holds over the minimum
  };
  for (const Case& c : cases) {
    const FFMOptions o = OptionsFromNode(ParamNodeFromLine(c.line), c.network);
    EXPECT_EQ(o.bufferMin, c.min) << win::ToUtf8(c.line);
    EXPECT_EQ(o.bufferMax, c.max) << win::ToUtf8(c.line);
  }
}

TEST(Buffers, QueueHoldsTheMinimumWithinTheLimit) {
  ASSERT_FALSE(H264Small().empty());
  // 25 frames a second, 3 s: the read-ahead shows in the queue while the file is far from its end.
  struct Case {
    const char16_t* line;
    double frames;
  } cases[] = {
      {u"file.buffer_min=1", 25},
      {u"file.buffer_min=2 file.buffer_max=1", 25},  // the limit
  };
  const Queues plain = QueuesAfter(u"", 8);
  EXPECT_LE(plain.frames, 6);  // by default no more than a decoding run of six is read ahead
  EXPECT_GE(plain.frames, 0);
  EXPECT_GE(plain.audio, 0.0);
  for (const Case& c : cases) {
    const Queues q = QueuesAfter(c.line, 5);
    EXPECT_EQ(q.frames, c.frames) << win::ToUtf8(c.line);
    EXPECT_NEAR(q.video, c.frames / 25.0, 1e-6);
    // The sound read along with the pictures waits too.
    EXPECT_GT(q.audio, plain.audio + 0.5) << win::ToUtf8(c.line);
  }
  EXPECT_EQ(plain.limitVideo, 2.0);
  EXPECT_EQ(plain.limitAudio, 2.0);
}

// The cc_data entries of picture k of the caption fixture: a 608 pair, a 708 packet start and
// one that names the picture.
std::vector<uint8_t> EntriesOf(int k) {
  return {0xFC, 0x94, 0x2C, 0xFD, 0x80, 0x80, 0xFA, static_cast<uint8_t>(k), 0x02};
}

// The "GA94" item of the entries of pictures [from, to] in that order (to < from: backwards).
std::vector<uint8_t> ItemOf(int from, int to) {
  std::vector<uint8_t> entries;
  for (int k = from;; k += to >= from ? 1 : -1) {
    const std::vector<uint8_t> e = EntriesOf(k);
    entries.insert(entries.end(), e.begin(), e.end());
    if (k == to) break;
  }
  const uint8_t header[] = {'G', 'A', '9', '4', 3, static_cast<uint8_t>(0x40 | (entries.size() / 3)), 0xFF};
  entries.insert(entries.begin(), std::begin(header), std::end(header));
  return entries;
}

// Raw H.264 of ffmpeg's, 10 pictures at 25 a second, with an A/53 caption SEI of EntriesOf(k)
// put before the slice of picture k.
std::filesystem::path H264WithCaptions() {
  const std::filesystem::path plain =
      Media("captions_plain.h264", "-f lavfi -i testsrc2=size=160x120:rate=25 -t 0.4 -c:v libx264 -preset ultrafast"
                                   " -threads 1 -bf 0 -pix_fmt yuv420p -f h264");
  if (plain.empty()) return {};
  std::ifstream in(plain.string(), std::ios::binary);
  const std::string stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // SEI: user data registered (type 4): country 0xB5, provider 0x0031, "GA94", type code 3,
  // cc_count with process_cc_data_flag, em_data, entries, marker 0xFF, then RBSP stop bit.
  const auto sei = [](int k) {
    const std::vector<uint8_t> entries = EntriesOf(k);
    std::string payload = {'\xB5', 0, '\x31', 'G', 'A', '9', '4', 3, static_cast<char>(0x40 | (entries.size() / 3)),
                           '\xFF'};
    payload.append(entries.begin(), entries.end());
    payload += '\xFF';
    std::string unit = {0, 0, 0, 1, 6, 4};
    unit += static_cast<char>(payload.size());
    unit += payload;
    unit += '\x80';
    return unit;
  };
  std::string out;
  size_t at = 0;
  int picture = 0;
  for (;;) {
    const size_t start = stream.find(std::string("\0\0\1", 3), at);
    if (start == std::string::npos || start + 3 >= stream.size()) break;
    const int type = stream[start + 3] & 0x1F;
    const size_t begin = start > 0 && stream[start - 1] == 0 ? start - 1 : start;
    out.append(stream, at, begin - at);
    if (type == 1 || type == 5) out += sei(picture++);
    at = begin;
    out.append(stream, at, start + 3 - at);
    at = start + 3;
  }
  out.append(stream, at, std::string::npos);
  const std::filesystem::path result = plain.parent_path() / "captions.h264";
  std::ofstream(result.string(), std::ios::binary) << out;
  return result;
}

TEST(Captions, A53CaptionsAreFoundAndCarriedByEveryFrame) {
  const std::filesystem::path file = H264WithCaptions();
  ASSERT_FALSE(file.empty());
  HRESULT hr = E_FAIL;
  CComPtr<IVxFile> decoder = OpenDecoder(file, u"", &hr);
  ASSERT_HR(S_OK, hr);
  EXPECT_EQ(PropsText(decoder, u"info::cc_type"), "GA94");
  auto recorder = Recorder::Make();
  recorder->m_bStrings = true;
  PlayToEnd(decoder, recorder);
  const std::vector<Received> frames = recorder->Frames();
  ASSERT_EQ(frames.size(), 10u);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(frames[k].ga94, ItemOf(k, k)) << k;

  // A file without captions names none.
  CComPtr<IVxFile> plain = OpenDecoder(H264Small(), u"", &hr);
  ASSERT_HR(S_OK, hr);
  EXPECT_EQ(PropsText(plain, u"info::cc_type"), "");
}

// Away from normal play every picture handed on carries its captions; in fast play the pictures
// passed over give theirs to the next one handed on, so no caption byte is lost.
TEST(Captions, A53CaptionsTravelInFastSlowAndReversePlay) {
  // In a container, so that seeks find the pictures by their times.
  const std::filesystem::path raw = H264WithCaptions();
  ASSERT_FALSE(raw.empty());
  const std::filesystem::path file =
      Media("captions.mp4", "-framerate 25 -f h264 -i '" + raw.string() + "' -c copy -f mp4");
  ASSERT_FALSE(file.empty());
  struct Case {
    double rate, from;
    size_t frames;
  } cases[] = {{2.0, 0.0, 5}, {3.0, 0.0, 4}, {0.5, 0.0, 10}, {-1.0, 0.36, 10}, {-2.0, 0.36, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    HRESULT hr = E_FAIL;
    CComPtr<IVxFile> decoder = OpenDecoder(file, u"", &hr);
    ASSERT_HR(S_OK, hr);
    ASSERT_HR(S_OK, decoder->FileRateSet(c.rate));
    auto recorder = Recorder::Make();
    recorder->m_bStrings = true;
    PlayToEnd(decoder, recorder, c.from);
    const std::vector<Received> frames = recorder->Frames();
    ASSERT_EQ(frames.size(), c.frames);
    int previous = -1;
    for (const Received& r : frames) {
      ASSERT_TRUE(r.hasSource);
      const int n = static_cast<int>(r.source.rtStartTime / 400000);
      // The pictures since the last one handed on, in the order of play.
      const int from = previous < 0 ? n : c.rate > 0 ? previous + 1 : previous - 1;
      EXPECT_EQ(r.ga94, ItemOf(from, n)) << n;
      previous = n;
    }
  }
}

}  // namespace
}  // namespace corvane::test::fileffm
