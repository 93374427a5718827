// External audio inputs: placement of blocks, aligned reads, waits, end of stream, flush, and
// the joined block of several inputs.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "Audio/AudioInput.h"
#include "support/Support.h"

namespace {

constexpr LONGLONG kSecond = 10000000;
constexpr LONGLONG kMs = 10000;
constexpr HRESULT kHrTimeout = static_cast<HRESULT>(0x800705B4);

VX_AUD_PROPS Props(LONG channels, LONG rate = 48000, LONG bits = 16) { return VX_AUD_PROPS{channels, rate, bits, 0}; }

// `samples` frames of `channels` 16-bit samples, all equal to `value`.
std::vector<BYTE> Block(int channels, int samples, SHORT value) {
  std::vector<SHORT> data(static_cast<size_t>(channels) * samples, value);
  return std::vector<BYTE>(reinterpret_cast<BYTE*>(data.data()), reinterpret_cast<BYTE*>(data.data()) + data.size() * 2);
}

HRESULT Put(CCoAMInputFile* input, LONGLONG start, int samples, SHORT value, LONG flags = 0, int channels = 2,
            bool isBreak = false) {
  const auto data = Block(channels, samples, value);
  AudioInputBlock block;
  block.pbData = data.data();
  block.cbData = static_cast<LONG>(data.size());
  block.rtStart = start;
  block.wfx = AudioInputFormatFromProps(Props(channels));
  block.eFlags = flags;
  return input->PutAudio(block, isBreak || (flags & 0x31) == 1);
}

VX_TIME Span(LONGLONG start, LONGLONG end, LONG flags = 0) {
  VX_TIME t{};
  t.rtStartTime = start;
  t.rtEndTime = end;
  t.eFFlags = static_cast<eVxFrameFlags>(flags);
  return t;
}

struct Got {
  HRESULT hr = E_FAIL;
  std::vector<SHORT> samples;  // interleaved
};

Got Get(CCoAMInputFile* input, VX_TIME span, DWORD waitMs = 0, bool silence = false, HANDLE flush = nullptr) {
  Got got;
  const BYTE* data = nullptr;
  LONG bytes = 0;
  got.hr = input->GetAudio_I(&span, &data, &bytes, false, nullptr, waitMs, flush, silence);
  if (SUCCEEDED(got.hr) && data) got.samples.assign(reinterpret_cast<const SHORT*>(data), reinterpret_cast<const SHORT*>(data) + bytes / 2);
  return got;
}

CComPtr<CCoAMInputFile> MakeInput(const char16_t* name = u"ext") { return CComPtr<CCoAMInputFile>(new CCoAMInputFile(name)); }

class AudioInputs : public ::testing::Test {};

TEST_F(AudioInputs, BlocksAppendOrGoToTheirTime) {
  auto input = MakeInput();
  // The first block sets the ring's time origin; the next is appended whatever its time says.
  ASSERT_EQ(Put(input, kSecond, 480, 1), S_OK);
  ASSERT_EQ(Put(input, 5 * kSecond, 480, 2), S_OK);
  Got got = Get(input, Span(kSecond, kSecond + 20 * kMs));
  ASSERT_EQ(got.hr, S_OK);
  ASSERT_EQ(got.samples.size(), 960u * 2);
  EXPECT_EQ(got.samples[2 * 479], 1);
  EXPECT_EQ(got.samples[2 * 480], 2);

  // Network blocks: 60 ms after the stored end are put at their time, 40 ms are appended.
  auto net = MakeInput();
  Put(net, 0, 480, 1, eQvF_Net);                   // ends at 10 ms
  Put(net, 70 * kMs, 480, 2, eQvF_Net);             // 60 ms late: silence before it
  Put(net, 80 * kMs + 40 * kMs, 480, 3, eQvF_Net);  // 40 ms late: appended at 80 ms
  got = Get(net, Span(0, 90 * kMs));
  ASSERT_EQ(got.hr, S_OK);
  ASSERT_EQ(got.samples.size(), 4320u * 2);
  EXPECT_EQ(got.samples[2 * 479], 1);
  EXPECT_EQ(got.samples[2 * 480], 0);
  EXPECT_EQ(got.samples[2 * 3359], 0);
  EXPECT_EQ(got.samples[2 * 3360], 2);
  EXPECT_EQ(got.samples[2 * 3840], 3);
}

TEST_F(AudioInputs, ReadsAlignToTheSpan) {
  auto input = MakeInput();
  Put(input, 0, 4800, 1);      // 0 .. 100 ms
  Put(input, 0, 4800, 2);      // appended: 100 .. 200 ms
  // 5 ms after the read point: continues from there.
  Got got = Get(input, Span(5 * kMs, 15 * kMs));
  ASSERT_EQ(got.hr, S_OK);
  EXPECT_EQ(input->StoredBytes(), (9600u - 480) * 4);
  // 20 ms after the read point: read at its own time, the older audio dropped.
  got = Get(input, Span(50 * kMs, 60 * kMs));
  ASSERT_EQ(got.hr, S_OK);
  EXPECT_EQ(input->StoredBytes(), (9600u - 2400 - 480) * 4);
  // A break span 10 ms before the first unread sample begins with 480 samples of silence.
  auto fresh = MakeInput();
  Put(fresh, 100 * kMs, 4800, 5, eQvF_Break);
  got = Get(fresh, Span(90 * kMs, 110 * kMs, eQvF_Break));
  ASSERT_EQ(got.hr, S_OK);
  EXPECT_EQ(got.samples[2 * 479], 0);
  EXPECT_EQ(got.samples[2 * 480], 5);
}

TEST_F(AudioInputs, WaitsTimeOutsAndTheCarry) {
  auto input = MakeInput();
  Put(input, 0, 100, 4);
  // Wait 0: at once, what is stored followed by silence.
  Got got = Get(input, Span(0, 10 * kMs));
  ASSERT_EQ(got.hr, S_OK);
  ASSERT_EQ(got.samples.size(), 480u * 2);
  EXPECT_EQ(got.samples[2 * 99], 4);
  EXPECT_EQ(got.samples[2 * 100], 0);
  // Waiting without the producer: the time-out, or with the packer's marker, silence.
  EXPECT_EQ(Get(input, Span(10 * kMs, 20 * kMs), 20).hr, kHrTimeout);
  got = Get(input, Span(10 * kMs, 20 * kMs), 20, true);
  EXPECT_EQ(got.hr, S_OK);
  EXPECT_EQ(got.samples.size(), 480u * 2);
  // One sample frame short is rounding: the read does not wait for it.
  auto shortBy1 = MakeInput();
  Put(shortBy1, 0, 479, 8);
  const auto before = std::chrono::steady_clock::now();
  got = Get(shortBy1, Span(0, 10 * kMs), 2000);
  EXPECT_EQ(got.hr, S_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1000));
  EXPECT_EQ(got.samples[2 * 478], 8);
  EXPECT_EQ(got.samples[2 * 479], 0);
  // A span of 29.97 fps carries its fraction of a sample to the next read.
  auto carry = MakeInput();
  LONGLONG total = 0;
  for (int i = 0; i < 30; ++i) {
    Put(carry, 0, 1700, 1);
    got = Get(carry, Span(i * 333667LL, (i + 1) * 333667LL));
    ASSERT_EQ(got.hr, S_OK);
    total += static_cast<LONGLONG>(got.samples.size() / 2);
    EXPECT_LE(carry->TimeCarryGet(), 0.0);
  }
  EXPECT_NEAR(static_cast<double>(total), 30 * 333667LL * 48000.0 / kSecond, 1.0);
  EXPECT_EQ(Get(carry, Span(0, 50)).hr, E_INVALIDARG);
}

TEST_F(AudioInputs, EndOfStreamWakesTheReaderAndABreakRestarts) {
  auto input = MakeInput();
  Put(input, 0, 100, 3);
  auto reader = std::async(std::launch::async, [&] { return Get(input, Span(0, 10 * kMs), 10000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  input->PutAudioEOS();
  Got got = reader.get();
  ASSERT_EQ(got.hr, S_OK);
  EXPECT_EQ(got.samples[2 * 99], 3);
  EXPECT_EQ(got.samples[2 * 100], 0);
  EXPECT_EQ(Put(input, 10 * kMs, 100, 3), static_cast<HRESULT>(0x80070026));
  EXPECT_EQ(Put(input, 0, 100, 4, eQvF_Break), S_OK);
  EXPECT_FALSE(input->EndOfStreamGet());
  EXPECT_EQ(input->SegmentStateGet(), -1);  // the break came while the stream had ended
}

TEST_F(AudioInputs, SegmentsStartAtTheSendersBreak) {
  auto input = MakeInput();
  Put(input, 0, 480, 1, eQvF_Break);
  EXPECT_EQ(input->SegmentStateGet(), 1);
  // A break was put: a reader must ask for a break first.
  EXPECT_EQ(Get(input, Span(0, 10 * kMs)).hr, static_cast<HRESULT>(0x80040227));
  EXPECT_EQ(Get(input, Span(0, 10 * kMs, eQvF_Break)).hr, S_OK);
  EXPECT_EQ(input->SegmentStateGet(), 0);
  // A break read with no break of the sender waits for one; with the packer's marker the
  // silence of the time-out starts the segment instead of waiting again without end.
  Put(input, 10 * kMs, 480, 2);
  const auto start = std::chrono::steady_clock::now();
  Got got = Get(input, Span(20 * kMs, 30 * kMs, eQvF_Break), 30, true);
  EXPECT_EQ(got.hr, S_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// A break that goes on where the stored audio ends (a run after a pause) keeps what is stored;
// a break elsewhere on the time line, or after a flush, starts from an empty ring.
TEST_F(AudioInputs, ABreakKeepsTheStoredAudioOnlyWhereItGoesOn) {
  struct Case {
    const char* what;
    LONGLONG breakAt;
    bool flushFirst;
    SHORT firstSample;  // the first sample of the break block's read
    DWORD stored;       // bytes after the break block
  };
  const Case cases[] = {
      {"at the stored end", 10 * kMs, false, 1, 2 * 480 * 4},
      {"within the jitter", 10 * kMs + 50000, false, 1, 2 * 480 * 4},
      {"later on the time line", 500 * kMs, false, 2, 480 * 4},
      {"back at the start", 0, false, 2, 480 * 4},
      {"after a flush", 10 * kMs, true, 2, 480 * 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto input = MakeInput();
    ASSERT_EQ(Put(input, 0, 480, 1, eQvF_Break), S_OK);  // 0 .. 10 ms
    if (c.flushFirst) {
      input->FlushAudio(true);
      input->FlushAudio(false);
    }
    ASSERT_EQ(Put(input, c.breakAt, 480, 2, eQvF_Break), S_OK);
    EXPECT_EQ(input->StoredBytes(), c.stored);
    EXPECT_EQ(input->SegmentStateGet(), 1);
    const LONGLONG from = c.stored > 480 * 4 ? 0 : c.breakAt;
    Got got = Get(input, Span(from, from + 10 * kMs, eQvF_Break));
    ASSERT_EQ(got.hr, S_OK);
    EXPECT_EQ(got.samples[0], c.firstSample);
  }
}

TEST_F(AudioInputs, FormatChangesNeedABreak) {
  auto input = MakeInput();
  Put(input, 0, 480, 1);
  EXPECT_EQ(Put(input, 10 * kMs, 480, 1, 0, 1), static_cast<HRESULT>(0x80040248));  // mono without break
  EXPECT_EQ(Put(input, 10 * kMs, 480, 1, 0, 1, true), S_OK);
  EXPECT_EQ(input->OutFormatGet().nChannels, 1);
  VX_AUD_PROPS mono = Props(1);
  EXPECT_EQ(input->OutFormatSet(&mono), S_FALSE);
  VX_AUD_PROPS stereo = Props(2);
  EXPECT_EQ(input->OutFormatSet(&stereo), static_cast<HRESULT>(0x80040248));  // audio is stored
  VX_AUD_PROPS bad = Props(0);
  EXPECT_EQ(input->OutFormatSet(&bad), E_INVALIDARG);
  // Float audio keeps 32-bit samples: the same properties find their own ring again.
  auto floats = MakeInput();
  VX_AUD_PROPS f32 = Props(2, 48000, -32);
  EXPECT_EQ(floats->OutFormatSet(&f32), S_OK);
  EXPECT_EQ(floats->OutFormatSet(&f32), S_FALSE);
  EXPECT_EQ(floats->OutFormatGet().nBitsPerSample, -32);
}

TEST_F(AudioInputs, FlushReleasesABlockedPut) {
  auto input = MakeInput();
  // 3 s of ring: a non-live block that does not fit waits for room.
  ASSERT_EQ(Put(input, 0, 144000, 1), S_OK);
  auto writer = std::async(std::launch::async, [&] { return Put(input, 0, 4800, 2); });
  EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  input->FlushAudio(true);
  EXPECT_EQ(writer.get(), E_ABORT);
  EXPECT_EQ(Put(input, 0, 480, 3), S_FALSE);  // dropped while flushing
  input->FlushAudio(false);
  EXPECT_EQ(Put(input, 0, 480, 3), S_OK);

  // A reader that consumes makes room for a waiting writer; a live block goes in at once.
  auto full = MakeInput();
  Put(full, 0, 144000, 1);
  auto waiting = std::async(std::launch::async, [&] { return Put(full, 0, 4800, 2); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);
  EXPECT_EQ(Get(full, Span(0, 200 * kMs)).hr, S_OK);
  EXPECT_EQ(waiting.get(), S_OK);
  EXPECT_EQ(Put(full, 0, 4800, 3, eQvF_Live), S_OK);
}

TEST_F(AudioInputs, SeveralInputsJoinChannelByChannel) {
  CAMMultiInputFile list;
  VX_TIME span = Span(0, 10 * kMs);
  const BYTE* data = nullptr;
  LONG bytes = 0;
  VX_AUD_PROPS props{};
  EXPECT_EQ(list.GetAudio(&span, &data, &bytes, &props, 0, nullptr), static_cast<HRESULT>(0x80040256));

  Put(list.InputGet(u"a", true), 0, 480, 1);
  Put(list.InputGet(u"b", true), 0, 480, 2);
  ASSERT_EQ(list.GetAudio(&span, &data, &bytes, &props, 0, nullptr), S_OK);
  EXPECT_EQ(props.nChannels, 4);
  EXPECT_EQ(props.nTrackSplitBits, 0b1010);
  ASSERT_EQ(bytes, 480 * 8);
  const SHORT* s = reinterpret_cast<const SHORT*>(data);
  EXPECT_EQ(s[0], 1);
  EXPECT_EQ(s[2], 2);
  EXPECT_EQ(s[4 * 479 + 3], 2);
  EXPECT_EQ(list.InputAudioEOS(u"none"), static_cast<HRESULT>(0x80070002));
  EXPECT_EQ(list.InputOutFormatSet(u"a", nullptr), S_OK);
  EXPECT_EQ(list.InputsCountGet(), 1);

  CAMMultiInputFile monos;
  Put(monos.InputGet(u"l", true), 0, 480, 5, 0, 1);
  Put(monos.InputGet(u"r", true), 0, 480, 6, 0, 1);
  ASSERT_EQ(monos.GetAudio(&span, &data, &bytes, &props, 0, nullptr), S_OK);
  EXPECT_EQ(props.nChannels, 2);
  EXPECT_EQ(props.nTrackSplitBits, 0b10);
}

TEST_F(AudioInputs, AShorterInputIsPaddedWithSilence) {
  CAMMultiInputFile list;
  auto a = list.InputGet(u"a", true);
  auto b = list.InputGet(u"b", true);
  Put(a, 0, 4800, 1);
  Put(b, 0, 9600, 2);
  // Two reads of b alone leave it a carry: its next span is one sample shorter than a's.
  Get(b, Span(0, 333667));
  Get(b, Span(333667, 667334));
  VX_TIME span = Span(0, 333667);
  const BYTE* data = nullptr;
  LONG bytes = 0;
  VX_AUD_PROPS props{};
  ASSERT_EQ(list.GetAudio(&span, &data, &bytes, &props, 0, nullptr), S_OK);
  ASSERT_EQ(props.nChannels, 4);
  const LONG frames = bytes / 8;
  ASSERT_EQ(frames, 1602);
  const SHORT* s = reinterpret_cast<const SHORT*>(data);
  EXPECT_EQ(s[4 * 1600 + 2], 2);
  EXPECT_EQ(s[4 * 1601 + 0], 1);
  EXPECT_EQ(s[4 * 1601 + 2], 0);  // past b's own samples
}

}  // namespace
