// The module "Winmm.dll": wave-out over the default render endpoint (headers played in order at the
// format's rate, messages from the device's own thread, reset, pause, position, refusals) and the
// multimedia timer on the layer's test counter.
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "mmsystem.h"
#include "support/AudioEndpoints.h"
#include "win/kernel.h"
#include "win/testhooks.h"
#include "win/utf.h"

namespace {

// What the device's callback was told, in order.
struct Heard {
  UINT message;
  // For WOM_DONE this is the address of the WAVEHDR that finished, which lets a test match each
  // message to its block.
  DWORD_PTR parameter;
  DWORD thread;
};

// Collects the device's messages. The callback runs on the device's thread while the test thread
// counts, so both take the lock.
struct Listener {
  std::mutex lock;
  std::vector<Heard> heard;
  size_t Count(UINT message) {
    std::lock_guard guard(lock);
    size_t n = 0;
    for (const Heard& h : heard) n += h.message == message;
    return n;
  }
  // Static because waveOutOpen takes a plain function address; the Listener itself travels as the
  // instance value given at open.
  static void Callback(HWAVEOUT, UINT message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR) {
    auto* self = reinterpret_cast<Listener*>(instance);
    std::lock_guard guard(self->lock);
    self->heard.push_back({message, p1, GetCurrentThreadId()});
  }
};

// The block size and byte rate are derived from the other fields so that they agree: 8000 Hz
// stereo gives 4 bytes a frame and 32000 bytes a second.
WAVEFORMATEX Pcm16(DWORD rate, WORD channels) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = 16;
  f.nBlockAlign = static_cast<WORD>(channels * 2);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  return f;
}

// A header over `samples`, prepared on `device`.
struct Block {
  // Owns the memory that header.lpData points to. The Block must outlive its time in the device's
  // queue, and resizing the vector would leave the header pointing at the old buffer.
  std::vector<int16_t> samples;
  WAVEHDR header{};
  explicit Block(std::vector<int16_t> s) : samples(std::move(s)) {
    header.lpData = reinterpret_cast<LPSTR>(samples.data());
    // The length is in bytes, two for each sample: 800 stereo frames are 1600 samples, so 3200
    // bytes.
    header.dwBufferLength = static_cast<DWORD>(samples.size() * 2);
  }
};

// Samples first, first + 1, ... of a stereo block of `frames` frames.
std::vector<int16_t> Ramp(int first, int frames) {
  std::vector<int16_t> s(static_cast<size_t>(frames) * 2);
  // The value steps by sample, not by frame, so 800 frames use up 1600 values and a block that
  // continues the ramp starts 1600 higher.
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(first + static_cast<int>(i));
  return s;
}

// Polls every 5 ms. The limit counts the sleeps asked for and not a clock, so on a busy machine
// the real wait can be longer than ms.
bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
  for (int waited = 0; waited < ms; waited += 5) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One more look, for a condition that came true during the last sleep.
  return done();
}

class WaveOutTest : public corvane::test::AudioEndpointsTest {
 protected:
  std::u16string RecorderSet() {
    const std::u16string path = corvane::win::ToUtf16((Dir() / "played.wav").string());
    EndpointsSet(u"wavout|Recorder|" + path + u"|48000,2");
    return path;
  }
  // A failed open is only recorded as an EXPECT failure and gives back null, so callers assert on
  // the device before using it.
  HWAVEOUT OpenListened(const WAVEFORMATEX& format) {
    HWAVEOUT device = nullptr;
    EXPECT_EQ(MMSYSERR_NOERROR, waveOutOpen(&device, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(&Listener::Callback),
                                            reinterpret_cast<DWORD_PTR>(&listener), CALLBACK_FUNCTION));
    return device;
  }
  // The device holds this object's address from the open on, so a test closes its device before
  // the fixture goes away.
  Listener listener;
};

TEST_F(WaveOutTest, HeadersPlayInOrderAtTheirRateIntoTheDefaultEndpointRealClock) {
  const std::u16string path = RecorderSet();
  const WAVEFORMATEX format = Pcm16(8000, 2);
  const HWAVEOUT device = OpenListened(format);
  ASSERT_TRUE(device);
  // WOM_OPEN came before the open returned, from a thread that is not the caller's.
  ASSERT_EQ(1u, listener.Count(WOM_OPEN));
  EXPECT_NE(GetCurrentThreadId(), listener.heard[0].thread);

  // The ramps join without a gap: 0 to 1599, 1600 to 3199, 3200 to 4799. A block lost, repeated or
  // out of order therefore shows in the recorded samples.
  Block blocks[3] = {Block(Ramp(0, 800)), Block(Ramp(1600, 800)), Block(Ramp(3200, 800))};  // 100 ms each
  const auto start = std::chrono::steady_clock::now();
  for (Block& b : blocks) {
    ASSERT_EQ(MMSYSERR_NOERROR, waveOutPrepareHeader(device, &b.header, sizeof(WAVEHDR)));
    ASSERT_EQ(MMSYSERR_NOERROR, waveOutWrite(device, &b.header, sizeof(WAVEHDR)));
    // A block lasts 100 ms, so right after the write it is still expected in the queue.
    EXPECT_TRUE(b.header.dwFlags & WHDR_INQUEUE);
  }
  ASSERT_TRUE(WaitFor([&] { return listener.Count(WOM_DONE) == 3; }));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // 2400 frames at 8000 Hz last 300 ms, less 20 ms of tolerance. Played at 48000 Hz they would be
  // over in 50 ms.
  EXPECT_GE(elapsed, std::chrono::milliseconds(280));
  EXPECT_LT(elapsed, std::chrono::milliseconds(3000));
  for (int i = 0; i < 3; ++i) {
    // Entry 0 is WOM_OPEN, so the message for block i is entry 1 + i.
    EXPECT_EQ(reinterpret_cast<DWORD_PTR>(&blocks[i].header), listener.heard[1 + i].parameter);
    EXPECT_EQ(listener.heard[0].thread, listener.heard[1 + i].thread);
    // An exact comparison: WHDR_INQUEUE must be gone, while WHDR_PREPARED stays until the header
    // is unprepared.
    EXPECT_EQ(WHDR_DONE | WHDR_PREPARED, blocks[i].header.dwFlags);
  }

  // The position in each unit, then the samples as the endpoint received them.
  const struct {
    UINT asked, answered;
    // All three blocks have played: 2400 frames of 4 bytes are 9600 bytes, and 2400 / 8000 s is
    // 300 ms. The SMPTE request is answered in bytes, with wType changed to say so.
    DWORD value;
  } units[] = {{TIME_BYTES, TIME_BYTES, 9600}, {TIME_SAMPLES, TIME_SAMPLES, 2400}, {TIME_MS, TIME_MS, 300},
               {TIME_SMPTE, TIME_BYTES, 9600}};
  for (const auto& unit : units) {
    MMTIME time{};
    time.wType = unit.asked;
    ASSERT_EQ(MMSYSERR_NOERROR, waveOutGetPosition(device, &time, sizeof time));
    EXPECT_EQ(unit.answered, time.wType);
    // The byte, sample and millisecond counts are DWORDs sharing one place in the union, so cb
    // reads whichever was answered.
    EXPECT_EQ(unit.value, time.u.cb) << unit.asked;
  }
  for (Block& b : blocks) ASSERT_EQ(MMSYSERR_NOERROR, waveOutUnprepareHeader(device, &b.header, sizeof(WAVEHDR)));
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutClose(device));
  EXPECT_EQ(1u, listener.Count(WOM_CLOSE));
  EXPECT_EQ(static_cast<UINT>(WOM_CLOSE), listener.heard.back().message);

  WAVEFORMATEX written{};
  std::vector<BYTE> data;
  ASSERT_TRUE(WavRead(path, &written, &data));
  // The recording keeps the rate of the opened format, not the 48000 in the endpoint's
  // description.
  EXPECT_EQ(8000u, written.nSamplesPerSec);
  const std::vector<int16_t> all = Ramp(0, 2400);
  ASSERT_EQ(all.size() * 2, data.size());
  EXPECT_EQ(0, std::memcmp(all.data(), data.data(), data.size()));
}

TEST_F(WaveOutTest, ResetHandsEveryHeaderBackBeforeItReturnsAndPauseHoldsThePositionRealClock) {
  RecorderSet();
  const HWAVEOUT device = OpenListened(Pcm16(8000, 2));
  ASSERT_TRUE(device);
  // Paused before the first write, so that no sample can play ahead of the position check.
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutPause(device));
  Block blocks[2] = {Block(Ramp(0, 8000)), Block(Ramp(0, 8000))};  // a second each
  for (Block& b : blocks) {
    ASSERT_EQ(MMSYSERR_NOERROR, waveOutPrepareHeader(device, &b.header, sizeof(WAVEHDR)));
    ASSERT_EQ(MMSYSERR_NOERROR, waveOutWrite(device, &b.header, sizeof(WAVEHDR)));
  }
  // Time enough for a device that ignored the pause to show it: 50 ms would be 1600 bytes.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  MMTIME time{};
  time.wType = TIME_BYTES;
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutGetPosition(device, &time, sizeof time));
  EXPECT_EQ(0u, time.u.cb);  // paused before anything played
  EXPECT_EQ(static_cast<MMRESULT>(WAVERR_STILLPLAYING), waveOutUnprepareHeader(device, &blocks[0].header, sizeof(WAVEHDR)));
  // The refused close must leave the device open, since the same handle is restarted and reset
  // below.
  EXPECT_EQ(static_cast<MMRESULT>(WAVERR_STILLPLAYING), waveOutClose(device));

  ASSERT_EQ(MMSYSERR_NOERROR, waveOutRestart(device));
  // Only a tenth of a second out of two is played, so both headers are still unfinished when the
  // reset comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutReset(device));
  // Counted without WaitFor on purpose: both messages must have arrived by the time the reset
  // returns.
  EXPECT_EQ(2u, listener.Count(WOM_DONE));
  for (Block& b : blocks) EXPECT_EQ(WHDR_DONE | WHDR_PREPARED, b.header.dwFlags);
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutGetPosition(device, &time, sizeof time));
  EXPECT_EQ(0u, time.u.cb);
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutClose(device));
}

TEST_F(WaveOutTest, RefusalsAsTheirCodes) {
  RecorderSet();
  const WAVEFORMATEX good = Pcm16(44100, 2);
  WAVEFORMATEX adpcm = good;
  adpcm.wFormatTag = 2;
  WAVEFORMATEX misaligned = good;
  // 16-bit stereo needs 4 bytes a frame; the other fields stay valid, so this one alone causes the
  // refusal.
  misaligned.nBlockAlign = 3;
  HWAVEOUT device = nullptr;
  Block block(Ramp(0, 16));
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutOpen(&device, 0, &good, 0, 0, CALLBACK_NULL));
  WAVEOUTCAPSW caps{};
  WAVEOUTCAPSA capsA{};
  // Starts at a value that is no device's id here, so the 0 checked later must have been written
  // by waveOutGetID.
  UINT id = 99;
  DWORD value = 0;
  // A non-null address that waveOutOpen never gave out as a handle.
  HWAVEOUT unknown = reinterpret_cast<HWAVEOUT>(&block);
  const struct {
    const char* what;
    // The lambdas capture by reference and run in table order in the loop below; id, caps and
    // capsA are checked after it.
    std::function<MMRESULT()> call;
    MMRESULT result;
  } cases[] = {
      {"format query", [&] { return waveOutOpen(nullptr, WAVE_MAPPER, &good, 0, 0, 0); }, MMSYSERR_NOERROR},
      {"query flag", [&] { HWAVEOUT h = nullptr; return waveOutOpen(&h, 0, &good, 0, 0, WAVE_FORMAT_QUERY); }, MMSYSERR_NOERROR},
      {"compressed format", [&] { return waveOutOpen(nullptr, 0, &adpcm, 0, 0, 0); }, WAVERR_BADFORMAT},
      {"inconsistent format", [&] { return waveOutOpen(nullptr, 0, &misaligned, 0, 0, 0); }, WAVERR_BADFORMAT},
      {"no format", [&] { return waveOutOpen(nullptr, 0, nullptr, 0, 0, 0); }, MMSYSERR_INVALPARAM},
      {"second device", [&] { HWAVEOUT h = nullptr; return waveOutOpen(&h, 1, &good, 0, 0, 0); }, MMSYSERR_BADDEVICEID},
      {"function callback without function",
       [&] { HWAVEOUT h = nullptr; return waveOutOpen(&h, 0, &good, 0, 0, CALLBACK_FUNCTION); }, MMSYSERR_INVALPARAM},
      {"write unprepared", [&] { return waveOutWrite(device, &block.header, sizeof(WAVEHDR)); }, WAVERR_UNPREPARED},
      {"header of 40 bytes", [&] { return waveOutPrepareHeader(device, &block.header, 40); }, MMSYSERR_INVALPARAM},
      {"unknown handle", [&] { return waveOutReset(unknown); }, MMSYSERR_INVALHANDLE},
      {"null handle", [&] { return waveOutWrite(nullptr, &block.header, sizeof(WAVEHDR)); }, MMSYSERR_INVALHANDLE},
      {"pitch", [&] { return waveOutGetPitch(device, &value); }, MMSYSERR_NOTSUPPORTED},
      {"playback rate", [&] { return waveOutSetPlaybackRate(device, 0x10000); }, MMSYSERR_NOTSUPPORTED},
      {"id", [&] { return waveOutGetID(device, &id); }, MMSYSERR_NOERROR},
      {"caps", [&] { return waveOutGetDevCapsW(WAVE_MAPPER, &caps, sizeof caps); }, MMSYSERR_NOERROR},
      {"narrow caps", [&] { return waveOutGetDevCapsA(0, &capsA, sizeof capsA); }, MMSYSERR_NOERROR},
      {"caps too small", [&] { return waveOutGetDevCapsW(0, &caps, sizeof caps - 1); }, MMSYSERR_INVALPARAM},
      {"caps of device 3", [&] { return waveOutGetDevCapsW(3, &caps, sizeof caps); }, MMSYSERR_BADDEVICEID},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, c.call()) << c.what;
  EXPECT_EQ(0u, id);
  EXPECT_EQ(u"Recorder", std::u16string(caps.szPname));
  EXPECT_STREQ("Recorder", capsA.szPname);
  EXPECT_EQ(MMSYSERR_NOERROR, waveOutClose(device));
  // The handle is no longer known once closed, so the second close is refused.
  EXPECT_EQ(MMSYSERR_INVALHANDLE, waveOutClose(device));

  // Without a render endpoint there is no device to open.
  EndpointsSet(u"tone|Mic");
  HWAVEOUT none = nullptr;
  // Id 0 opened while there was a render endpoint; with none left the code is MMSYSERR_NODRIVER,
  // not MMSYSERR_BADDEVICEID.
  EXPECT_EQ(MMSYSERR_NODRIVER, waveOutOpen(&none, 0, &good, 0, 0, 0));
}

LONGLONG FakeCounter(void* context) { return static_cast<std::atomic<LONGLONG>*>(context)->load(); }

TEST(MediaTimer, TimeFollowsThePerformanceCounterAndPeriodsHaveTheirBounds) {
  // The test counter runs at 10000 ticks a millisecond: 123450000 ticks are 12345 ms, and 400000
  // more add 40.
  std::atomic<LONGLONG> counter{123'450'000};
  CorvaneTestSetPerformanceCounter(&FakeCounter, &counter);
  EXPECT_EQ(12345u, timeGetTime());
  counter += 400'000;
  EXPECT_EQ(12385u, timeGetTime());
  counter = (LONGLONG{1} << 32) * 10000 + 70'000;  // 2^32 ms wraps to 7
  EXPECT_EQ(7u, timeGetTime());
  // The hook holds the address of a local variable, so it is taken out before that variable ends.
  CorvaneTestSetPerformanceCounter(nullptr, nullptr);

  TIMECAPS caps{};
  EXPECT_EQ(static_cast<MMRESULT>(TIMERR_NOERROR), timeGetDevCaps(&caps, sizeof caps));
  EXPECT_EQ(1u, caps.wPeriodMin);
  EXPECT_EQ(1000000u, caps.wPeriodMax);
  EXPECT_EQ(static_cast<MMRESULT>(TIMERR_NOCANDO), timeGetDevCaps(&caps, sizeof caps - 1));
  EXPECT_EQ(static_cast<MMRESULT>(TIMERR_NOCANDO), timeGetDevCaps(nullptr, sizeof caps));
  // Both bounds are themselves valid, and each begin is paired with an end of the same period.
  for (UINT period : {1u, 1000000u}) {
    EXPECT_EQ(static_cast<MMRESULT>(TIMERR_NOERROR), timeBeginPeriod(period));
    EXPECT_EQ(static_cast<MMRESULT>(TIMERR_NOERROR), timeEndPeriod(period));
  }
  // One below and one above the bounds; the end is refused just as the begin is.
  for (UINT period : {0u, 1000001u}) {
    EXPECT_EQ(static_cast<MMRESULT>(TIMERR_NOCANDO), timeBeginPeriod(period));
    EXPECT_EQ(static_cast<MMRESULT>(TIMERR_NOCANDO), timeEndPeriod(period));
  }
}

}  // namespace
