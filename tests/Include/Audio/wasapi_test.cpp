// Endpoint lists and the capture of one endpoint: names, defaults and loopback entries, the opening
// ladder under scripted failures with its statistics, the no-audio flag and real-time capture.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "Audio/WASAPIBase.h"
#include "XML/XMLProps.h"
#include "support/AudioEndpoints.h"
#include "win/time.h"

namespace {

namespace audio = corvane::audio;
using Names = std::vector<std::u16string>;

// Shared fixture of the endpoint tests. Scripted endpoints are registered through Add, whose
// returned id later finds the recorded initialisation calls. The node m_owner is handed to the
// capture as its owner: settings are written there before an open, and the results come back from
// it as stat:: properties.
class WasapiTest : public corvane::test::AudioEndpointsTest {
 protected:
  std::u16string Add(const std::u16string& name, EDataFlow flow, bool isDefault = false) {
    audio::ScriptedEndpoint s;
    s.name = name;
    s.flow = flow;
    s.isDefault = isDefault;
    return audio::ScriptedEndpointAdd(s);
  }
  std::u16string Add(const audio::ScriptedEndpoint& s) { return audio::ScriptedEndpointAdd(s); }
  // The result check does not end the test, so the names are returned, and compared by the caller,
  // even after an unexpected HRESULT.
  static Names List(INT flow, HRESULT expected) {
    VxEndpointList list;
    EXPECT_HR(expected, VxAudioWASAPI::EnumDevicesByFlow(flow, list));
    Names names;
    for (int i = 0; i < list.GetSize(); ++i) names.emplace_back(list.GetKeyAt(i).m_str);
    return names;
  }
  std::u16string Str(LPCWSTR path) {
    CComBSTR text;
    XMLParse::PropsGetStr(m_owner, path, text);
    return text.m_str ? std::u16string(text.m_str) : u"<none>";
  }
  // Reads the name the capture holds, which survives a failed open, and on request the index
  // returned with it.
  std::u16string Held(VxCaptureWASAPI& capture, INT* index = nullptr) {
    CComBSTR name;
    const INT i = capture.CaptureDeviceGet(&name);
    if (index) *index = i;
    return name.m_str ? std::u16string(name.m_str) : u"<none>";
  }
  CoXMLNode* Owner() { return m_owner.Peek(); }

  XMLNodePtr m_owner = XMLParse::XMLNodeNew(u"m-props");
};

TEST_F(WasapiTest, ListsNumberDuplicateNamesAndAddTheirDefaultAndLoopbackEntries) {
  Add(u"Mic", eCapture, true);
  Add(u"Mic", eCapture);
  Add(u"Mic", eCapture);
  Add(u"Speakers", eRender, true);
  Add(u"", eRender);  // no name: never listed
  EXPECT_EQ((Names{u"Mic", u"Mic (2)", u"Mic (3)"}), List(eWS_Capture, S_OK));
  EXPECT_EQ((Names{u"Default Audio Device", u"Speakers"}), List(eWS_Render, S_OK));
  // The suffix is added to an empty name too, so the nameless render endpoint appears here as the
  // bare suffix, although the plain render list leaves it out.
  EXPECT_EQ((Names{u"PC Sounds (Loopback)", u"Speakers (Loopback)", u" (Loopback)"}), List(eWS_Loopback, S_OK));
  EXPECT_EQ((Names{u"PC Sounds (Loopback)"}), List(eWS_LoopbackDefault, S_OK));
  EXPECT_EQ((Names{u"Mic", u"Mic (2)", u"Mic (3)", u"PC Sounds (Loopback)", u"Speakers (Loopback)", u" (Loopback)"}),
            List(eWS_Capture_n_Loopback, S_OK));
  EXPECT_EQ((Names{u"Mic", u"Mic (2)", u"Mic (3)", u"PC Sounds (Loopback)"}),
            List(eWS_Capture_n_LoopbackDefault, S_OK));

  // The names offered for capture go in front of the caller's terminator; an empty array gets none.
  std::vector<CComBSTR> names{CComBSTR(u"")};
  EXPECT_HR(S_OK, VxAudioWASAPI::EnumDevices(names));
  // The four names of the last list above plus the caller's empty terminator, which has moved from
  // index 0 to index 4.
  ASSERT_EQ(5u, names.size());
  EXPECT_EQ(std::u16string(u"PC Sounds (Loopback)"), names[3].m_str);
  EXPECT_EQ(0u, names[4].Length());
  std::vector<CComBSTR> none;
  EXPECT_HR(S_OK, VxAudioWASAPI::EnumDevices(none));
  EXPECT_TRUE(none.empty());
}

TEST_F(WasapiTest, ListsOfAMachineWithoutCaptureOrRenderEndpoints) {
  EXPECT_EQ(Names{}, List(eWS_Render, S_FALSE));
  EXPECT_EQ(Names{}, List(eWS_Capture_n_LoopbackDefault, S_FALSE));
  // Not marked as the default, yet one render endpoint is enough for the PC Sounds entry to be
  // offered.
  Add(u"Speakers", eRender);
  EXPECT_EQ(Names{u"PC Sounds (Loopback)"}, List(eWS_Capture_n_LoopbackDefault, S_OK));
  VxCaptureWASAPI capture;
  CComBSTR name;
  // Index 0 is the PC Sounds entry, so the endpoint's own loopback entry has index 1, and index 2
  // is already past the end.
  EXPECT_HR(S_OK, capture.CaptureDeviceGetByIndex(1, &name));
  EXPECT_EQ(std::u16string(u"Speakers (Loopback)"), name.m_str);
  // CComBSTR expects to be empty when its address is passed as an out parameter; a string still
  // held would be overwritten and leaked.
  name.Empty();
  EXPECT_HR(S_FALSE, capture.CaptureDeviceGetByIndex(2, &name));
  EXPECT_EQ(std::u16string(u"default"), name.m_str);
  EXPECT_HR(E_UNEXPECTED, capture.CaptureOpen(u"default", nullptr, Owner()));  // no default capture endpoint
}

TEST_F(WasapiTest, DefaultEmptyNullAndNumericNames) {
  Add(u"A", eCapture, true);
  Add(u"B", eCapture);
  Add(u"C", eCapture);
  VxCaptureWASAPI capture;
  // Null means the name already held. Nothing has been opened yet, so there is none to fall back
  // on; the same call succeeds further down.
  EXPECT_HR(E_INVALIDARG, capture.CaptureOpen(nullptr, nullptr, Owner()));
  EXPECT_FALSE(capture.CaptureIsOpen());
  ASSERT_HR(S_OK, capture.CaptureOpen(u"default", nullptr, Owner()));
  EXPECT_TRUE(capture.CaptureIsOpen());
  EXPECT_EQ(u"A", Str(u"stat::wasapi.device"));
  EXPECT_EQ(u"default", Held(capture));
  ASSERT_HR(S_OK, capture.CaptureOpen(u"", nullptr, Owner()));
  EXPECT_EQ(u"", Held(capture));
  ASSERT_HR(S_OK, capture.CaptureOpen(nullptr, nullptr, Owner()));  // the held name

  // A start value no lookup should return, so an index that was not written would show.
  INT index = -5;
  ASSERT_HR(S_OK, capture.CaptureOpen(u"1", nullptr, Owner()));
  EXPECT_EQ(u"B", Held(capture, &index));
  EXPECT_EQ(1, index);
  // An index past the end is clamped to the last entry: with three endpoints, 7 gives index 2,
  // which is C. A negative number is not clamped but fails as not found.
  ASSERT_HR(S_OK, capture.CaptureOpen(u"7", nullptr, Owner()));
  EXPECT_EQ(u"C", Held(capture, &index));
  EXPECT_EQ(2, index);
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), capture.CaptureOpen(u"-1", nullptr, Owner()));
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), capture.CaptureOpen(u"Nowhere", nullptr, Owner()));
  EXPECT_EQ(u"Nowhere", Str(u"stat::wasapi.device_not_found"));
  EXPECT_FALSE(capture.CaptureIsOpen());
  EXPECT_EQ(u"C", Held(capture));  // a failed open keeps the name
  ASSERT_HR(S_OK, capture.CaptureOpen(u"B", nullptr, Owner()));
  // A successful open clears the failure recorded by the one before it.
  EXPECT_EQ(u"<none>", Str(u"stat::wasapi.device_not_found"));
  EXPECT_EQ(0, capture.CaptureDevicesEnum(eWS_Render));  // no render endpoint
}

// Each format candidate is tried with a fixed ladder of eight buffer and period pairs before the
// next candidate gets its turn. The scripted endpoint refuses the first ten attempts and records
// all of them, so the test can check the order as well as the final outcome.
TEST_F(WasapiTest, TheInitialisationLadderUnderScriptedFailures) {
  audio::ScriptedEndpoint s;
  s.name = u"Mic";
  s.isDefault = true;
  // Periods are in units of 100 ns: 30000 is 3 ms and 100000 is 10 ms, the values the statistics
  // below report in milliseconds.
  s.minimumPeriod = 30000;
  s.defaultPeriod = 100000;
  s.formatSupported = {S_OK};
  // Ten refusals use up the eight steps for the requested format and the first two for the mix
  // format, so the eleventh attempt is the one that succeeds.
  for (int i = 0; i < 10; ++i) s.initialize.push_back(AUDCLNT_E_UNSUPPORTED_FORMAT);
  const std::u16string id = Add(s);
  VxCaptureWASAPI capture;
  const VX_AUD_PROPS wanted{1, 0, 16, 0};  // channels and bits; the rate from the mix format
  ASSERT_HR(S_OK, capture.CaptureOpen(u"Mic", &wanted, Owner()));
  const auto calls = audio::ScriptedEndpointCalls(id);
  ASSERT_EQ(11u, calls.size());
  struct Try {
    REFERENCE_TIME buffer, period;
  };
  // The first four steps ask for a period equal to the buffer, the last four repeat the same
  // buffers with period 0. Attempt 10 is step 10 % 8 = 2 of the second pass, a buffer and period
  // of 100000.
  const Try tries[8] = {{0, 0}, {30000, 30000}, {100000, 100000}, {100000, 100000},
                        {0, 0}, {30000, 0},     {100000, 0},      {100000, 0}};
  for (size_t i = 0; i < 11; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tries[i % 8].buffer, calls[i].buffer);
    EXPECT_EQ(tries[i % 8].period, calls[i].period);
    EXPECT_EQ(AUDCLNT_SHAREMODE_SHARED, calls[i].share);
    EXPECT_EQ(AUDCLNT_STREAMFLAGS_EVENTCALLBACK, calls[i].flags);
    // The request first (mono 16-bit at the mix rate), then the mix format.
    EXPECT_EQ(i < 8 ? 1 : 2, calls[i].format.Format.nChannels);
    EXPECT_EQ(48000u, calls[i].format.Format.nSamplesPerSec);
  }
  EXPECT_HR(S_OK, calls[10].result);
  const VX_AUD_PROPS opened = capture.CaptureFormatGet();
  EXPECT_EQ(2, opened.nChannels);
  // A negative bit count marks floating-point samples; the same format reads 32f in the
  // statistics.
  EXPECT_EQ(-32, opened.nBitsPerSample);
  EXPECT_EQ(u"10", Str(u"stat::wasapi.use_period_msec"));
  EXPECT_EQ(u"10", Str(u"stat::wasapi.def_period_msec"));
  EXPECT_EQ(u"3", Str(u"stat::wasapi.min_period_msec"));
  EXPECT_EQ(u"20", Str(u"stat::wasapi.buffer_msec"));
  EXPECT_EQ(u"2,48000,32f:", Str(u"stat::wasapi.format"));
  EXPECT_EQ(u"2,48000,32f:", Str(u"stat::wasapi.mix_format"));
  EXPECT_EQ(id, Str(u"stat::wasapi.deviceid"));

  // Every attempt fails: the capture stays closed and the last result is kept.
  audio::ScriptedEndpoint all = s;
  all.name = u"Broken";
  // Attempts beyond the script succeed, as the eleventh did above, so the script has to cover
  // every try: 24 is three full passes of eight steps.
  all.initialize.assign(24, E_FAIL);
  all.formatSupported = {S_OK};
  const std::u16string broken = Add(all);
  // The endpoint was added after this capture had opened another one, so the devices are
  // enumerated again before it is opened by name.
  capture.CaptureDevicesEnum(eWS_Capture_n_Loopback);
  EXPECT_HR(E_FAIL, capture.CaptureOpen(u"Broken", &wanted, Owner()));
  EXPECT_EQ(24u, audio::ScriptedEndpointCalls(broken).size());
  EXPECT_FALSE(capture.CaptureIsOpen());
  // The statistic holds the HRESULT as signed decimal text, for E_FAIL -2147467259.
  EXPECT_EQ(std::to_string(static_cast<LONG>(E_FAIL)), corvane::test::Narrow(Str(u"stat::wasapi.initialize_failed")));
  // Without a wanted format there is no request candidate: the mix format is tried first.
  audio::ScriptedEndpoint plain = s;
  plain.name = u"Plain";
  // The copy would otherwise bring along the ten refusals scripted for the first endpoint.
  plain.initialize.clear();
  const std::u16string plainId = Add(plain);
  capture.CaptureDevicesEnum(eWS_Capture_n_Loopback);
  ASSERT_HR(S_OK, capture.CaptureOpen(u"Plain", nullptr, Owner()));
  ASSERT_EQ(1u, audio::ScriptedEndpointCalls(plainId).size());
  EXPECT_EQ(2, audio::ScriptedEndpointCalls(plainId)[0].format.Format.nChannels);
  EXPECT_EQ(u"<none>", Str(u"stat::wasapi.initialize_failed"));
}

// Three opens use up the scripted answers in turn. The first stops at activation and consumes no
// format answer, the second takes both E_FAIL answers, and the third gets S_FALSE with the closest
// match.
TEST_F(WasapiTest, ActivationAndFormatFailuresAndTheirStatistics) {
  audio::ScriptedEndpoint s;
  s.name = u"Mic";
  s.activate = {E_ACCESSDENIED};
  s.formatSupported = {E_FAIL, E_FAIL, S_FALSE};
  s.closest = audio::MakeFormat(48000, 2, 32, true);
  s.mix = audio::MakeFormat(48000, 2, 24, false);
  const std::u16string id = Add(s);
  VxCaptureWASAPI capture;
  EXPECT_HR(E_ACCESSDENIED, capture.CaptureOpen(u"Mic", nullptr, Owner()));
  EXPECT_EQ(std::to_string(static_cast<LONG>(E_ACCESSDENIED)),
            corvane::test::Narrow(Str(u"stat::wasapi.activate_failed")));
  const VX_AUD_PROPS wanted{2, 44100, 16, 0};
  EXPECT_HR(E_FAIL, capture.CaptureOpen(u"Mic", &wanted, Owner()));  // the request, then the mix format
  // The statistic names the format refused last, here the mix format and not the 44100 Hz request.
  EXPECT_EQ(u"2,48000,24i:", Str(u"stat::wasapi.format_not_supported"));
  EXPECT_FALSE(capture.CaptureIsOpen());
  // S_FALSE: the closest match becomes the request (refused by the shared stream), then the mix.
  ASSERT_HR(S_OK, capture.CaptureOpen(u"Mic", &wanted, Owner()));
  const auto calls = audio::ScriptedEndpointCalls(id);
  // Eight steps with the closest match and one with the mix format. The two failed opens add
  // nothing, since neither got as far as initialisation.
  ASSERT_EQ(9u, calls.size());
  EXPECT_EQ(32, calls[0].format.Format.wBitsPerSample);
  EXPECT_EQ(24, calls[8].format.Format.wBitsPerSample);
  EXPECT_EQ(24, capture.CaptureFormatGet().nBitsPerSample);  // a 24-bit device reports 24
  for (LPCWSTR key : {u"stat::wasapi.activate_failed", u"stat::wasapi.format_not_supported"})
    EXPECT_EQ(u"<none>", Str(key));
}

TEST_F(WasapiTest, ExclusiveModeAndReopeningWithAnotherOwner) {
  const std::u16string id = Add(u"Mic", eCapture);
  // The mode is read from the owner's properties, so it has to be set before the open.
  XMLParse::PropsStringSet(m_owner, u"audio.exclusive_mode", u"true", true, false);
  VxCaptureWASAPI capture;
  ASSERT_HR(S_OK, capture.CaptureOpen(u"Mic", nullptr, Owner()));
  ASSERT_EQ(1u, audio::ScriptedEndpointCalls(id).size());
  EXPECT_EQ(AUDCLNT_SHAREMODE_EXCLUSIVE, audio::ScriptedEndpointCalls(id)[0].share);

  XMLNodePtr second = XMLParse::XMLNodeNew(u"m-props");
  // Opening the same name again only changes the owner: no second initialisation is recorded,
  // while the device statistic and later property calls go to the new node.
  ASSERT_HR(S_OK, capture.CaptureOpen(u"Mic", nullptr, second.Peek()));
  EXPECT_EQ(1u, audio::ScriptedEndpointCalls(id).size());  // the open stream stays in use
  CComBSTR device;
  XMLParse::PropsGetStr(second, u"stat::wasapi.device", device);
  EXPECT_EQ(std::u16string(u"Mic"), device.m_str);
  ASSERT_HR(S_OK, capture.CapturePropsSet(u"stat::mark", u"7", 1));
  EXPECT_EQ(7, XMLParse::PropsIntGet(second, u"stat::mark", 0));
  CComBSTR text;
  EXPECT_HR(S_OK, capture.CapturePropsGet(u"stat::wasapi.device", &text));
  EXPECT_EQ(std::u16string(u"Mic"), text.m_str);
  text.Empty();
  // A path that stops at stat returns text covering the properties below it, including the mark
  // set above.
  EXPECT_HR(S_OK, capture.CapturePropsGet(u"stat", &text));
  EXPECT_NE(std::u16string::npos, std::u16string(text.m_str).find(u"mark")) << corvane::test::Narrow(text.m_str);
}

// Waits up to `limit` for the condition.
template <class Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit) {
  // The steady clock keeps a change of the system time from shortening or stretching the wait.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    // Checked only after the condition has failed, so a condition that came true during the last
    // sleep still counts, even slightly past the limit.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST_F(WasapiTest, RealClockTheNoAudioFlagOfASilentLoopbackAndASilentDevice) {
  Add(u"Speakers", eRender, true);
  audio::ScriptedEndpoint silent;
  silent.name = u"Quiet";
  silent.silentCapture = true;
  Add(silent);
  VxCaptureWASAPI loopback;
  // Taken before the start, so the measured time includes the opening and cannot come out shorter
  // than the polling itself.
  auto started = std::chrono::steady_clock::now();
  ASSERT_HR(S_OK, loopback.CaptureStart(u"PC Sounds (Loopback)", nullptr, Owner(), nullptr, nullptr));
  ASSERT_TRUE(WaitFor([&] { return loopback.CaptureNoAudio(); }, std::chrono::seconds(5)));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(33));  // 33 polls of 1 ms
  // The PC Sounds entry resolves to the default render endpoint, and the statistic names that
  // endpoint's loopback entry.
  EXPECT_EQ(u"Speakers (Loopback)", Str(u"stat::wasapi.device"));
  EXPECT_EQ(u"<none>", Str(u"stat::wasapi.deviceid"));
  loopback.CaptureStop(true);

  VxCaptureWASAPI device;
  started = std::chrono::steady_clock::now();
  ASSERT_HR(S_OK, device.CaptureStart(u"Quiet", nullptr, Owner(), nullptr, nullptr));
  ASSERT_TRUE(WaitFor([&] { return device.CaptureNoAudio(); }, std::chrono::seconds(10)));
  // A device that delivers silent packets has a higher lower bound than the idle loopback, 129 ms
  // against 33 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(129));
  device.CaptureStop(false);
}

// Filled by the capture callback and read by the test, with the lock guarding both sides. The
// start time must be set before the capture starts if lateness is to mean anything; otherwise its
// entries serve only as a packet count.
struct Received {
  std::mutex lock;
  std::vector<int16_t> samples;
  std::vector<LONGLONG> lateness;  // arrival minus the clock time of the packet's last sample
  LONGLONG start = 0;
  VX_AUD_PROPS format{};
};

HRESULT Collect(void* context, const VX_AUD_PROPS* format, const BYTE* data, INT bytes) {
  auto* r = static_cast<Received*>(context);
  LARGE_INTEGER now;
  // The time is taken before the lock, so waiting for the lock does not count as lateness.
  QueryPerformanceCounter(&now);
  std::lock_guard lock(r->lock);
  r->format = *format;
  const auto* s = reinterpret_cast<const int16_t*>(data);
  // Takes the data as 16-bit mono, two bytes a sample, which the clock test confirms from the
  // stored format.
  r->samples.insert(r->samples.end(), s, s + bytes / 2);
  // Runs after the insert, so the size includes this packet's last sample. Multiplying before
  // dividing keeps the fraction: 480 samples give 480 * 10000000 / 48000 = 100000 ticks, or 10 ms
  // at 100 ns a tick.
  r->lateness.push_back(now.QuadPart - (r->start + static_cast<LONGLONG>(r->samples.size()) * 10000000 / 48000));
  return S_OK;
}

TEST_F(WasapiTest, RealClockCaptureFromAWavFileDeliversItsSamplesInOrderOnTheClock) {
  std::vector<int16_t> file(48000 * 3);
  // A ramp from -25000 to 24999 that fits 16 bits and repeats only after 50000 samples, more than
  // a second, so a lost or repeated packet shifts the values and fails the comparison. Three
  // seconds of file outlast the two seconds of capture.
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<int16_t>(static_cast<int>(i % 50000) - 25000);
  EndpointsSet(u"wavin|Line In|" + WavWrite("in.wav", 48000, 1, file));
  VxCaptureWASAPI capture;
  Received got;
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  got.start = now.QuadPart;
  ASSERT_HR(S_OK, capture.CaptureStart(u"Line In", nullptr, Owner(), &Collect, &got));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  capture.CaptureStop(false);
  std::lock_guard lock(got.lock);
  EXPECT_EQ(1, got.format.nChannels);
  EXPECT_EQ(16, got.format.nBitsPerSample);
  // Between 1.5 and 2.1 seconds of sound, 72000 to 100800 samples, for a two-second run. The lower
  // bound is an assertion because the checks below need at least one packet.
  ASSERT_GE(got.samples.size(), 48000u * 15 / 10);
  EXPECT_LE(got.samples.size(), 48000u * 21 / 10);
  for (size_t i = 0; i < got.samples.size(); ++i) ASSERT_EQ(file[i], got.samples[i]) << i;
  // Packets arrive after their last sample's time on the clock, typically within one buffer period
  // (20 ms); a busy machine may delay a wake-up, never the time stamps.
  std::vector<LONGLONG> late = got.lateness;
  std::sort(late.begin(), late.end());
  EXPECT_GT(late.front(), -10000);
  // The median has to stay below 30 ms, one 20 ms buffer plus 10 ms of slack, while the slowest
  // packet may take up to 500 ms. The median keeps a few delayed wake-ups from failing the test.
  EXPECT_LT(late[late.size() / 2], 200000 + 100000);
  EXPECT_LT(late.back(), 5000000);
  // The default of 99 lies outside the limit, so a missing statistic fails the check.
  EXPECT_LT(std::abs(XMLParse::PropsDoubleGet(m_owner, u"stat::wasapi.ac_at_sync", 99.0)), 10.0);
}

// A callback that holds every 20th packet for 35 ms, as a busy machine holds a late thread: the
// device's event comes again meanwhile, and several periods become one wake-up.
HRESULT CollectSlowly(void* context, const VX_AUD_PROPS* format, const BYTE* data, INT bytes) {
  // Collect takes and releases the lock itself. The mutex is not recursive, so it may be locked
  // here only after that call has returned.
  Collect(context, format, data, bytes);
  auto* r = static_cast<Received*>(context);
  bool hold = false;
  {
    std::lock_guard lock(r->lock);
    hold = r->lateness.size() % 20 == 0;  // one entry a packet
  }
  // Sleeps after the lock is released, so only the capture thread is held up. The packet is
  // counted before the test, so the first hold comes at packet 20 and not at a count of zero.
  if (hold) std::this_thread::sleep_for(std::chrono::milliseconds(35));
  return S_OK;
}

TEST_F(WasapiTest, RealClockACaptureThreadHeldUpCatchesUpAndLosesNoSound) {
  std::vector<int16_t> file(48000 * 4);
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<int16_t>(static_cast<int>(i % 50000) - 25000);
  EndpointsSet(u"wavin|Line In|" + WavWrite("in.wav", 48000, 1, file));
  // The 150 ms buffer leaves room for the sound that arrives during a 35 ms hold. It must be set
  // before the start, which opens the device with it.
  XMLParse::PropsStringSet(m_owner, u"ext_audio.wasapi_buffer_msec", u"150", true, false);
  VxCaptureWASAPI capture;
  Received got;
  ASSERT_HR(S_OK, capture.CaptureStart(u"Line In", nullptr, Owner(), &CollectSlowly, &got));
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  capture.CaptureStop(false);
  std::lock_guard lock(got.lock);
  EXPECT_EQ(150, XMLParse::PropsIntGet(m_owner, u"stat::wasapi.buffer_msec", 0));
  // At least two of the 2.5 seconds must have arrived, 96000 samples, which leaves half a second
  // for starting up and for the last hold.
  ASSERT_GE(got.samples.size(), 48000u * 2);
  for (size_t i = 0; i < got.samples.size(); ++i) ASSERT_EQ(file[i], got.samples[i]) << i;
  // The sample comparison proves that nothing is missing; this also requires that no gap was
  // reported while the thread was held up.
  EXPECT_EQ(u"<none>", Str(u"stat::wasapi.discontinuity"));
}

}  // namespace
