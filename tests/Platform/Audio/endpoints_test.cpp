// The audio endpoints of the platform: what the settings list, how shared and exclusive streams
// take formats, loopback capture of what a render endpoint plays, and a WAV-writing render endpoint.
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "atlbase.h"
#include "com/automation.h"
#include "support/AudioEndpoints.h"
#include "win/kernel.h"
#include "win/testhooks.h"
#include "win/utf.h"

namespace {

using corvane::test::Narrow;
namespace audio = corvane::audio;

// A copy of what a device reports, held in plain strings, so a test can go on using the id after
// the endpoint has left the setting.
struct Listed {
  std::u16string name;
  std::u16string id;
  EDataFlow flow;
};

class EndpointsTest : public corvane::test::AudioEndpointsTest {
 protected:
  // The enumerator is a new object on each call. In a chained call the temporary pointer keeps it
  // alive until the end of the statement.
  CComPtr<IMMDeviceEnumerator> Enumerator() {
    CComPtr<IMMDeviceEnumerator> e;
    EXPECT_HR(S_OK, CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                     reinterpret_cast<void**>(&e)));
    return e;
  }
  // A missing or unreadable name comes back as "?", so a failure shows up in the name comparison
  // instead of stopping the listing.
  static std::u16string Name(IMMDevice* device) {
    CComPtr<IPropertyStore> store;
    PROPVARIANT v;
    // The variant starts out empty, which gives GetValue a valid target to fill.
    PropVariantInit(&v);
    if (FAILED(device->OpenPropertyStore(STGM_READ, &store)) || FAILED(store->GetValue(PKEY_Device_FriendlyName, &v)))
      return u"?";
    // The text belongs to the variant, so it is copied before PropVariantClear frees it.
    std::u16string name = v.vt == VT_LPWSTR ? v.pwszVal : u"?";
    PropVariantClear(&v);
    return name;
  }
  // Only active endpoints are asked for, so one that was removed from the setting drops out of the
  // result even though its id can still be looked up.
  std::vector<Listed> List(EDataFlow flow) {
    std::vector<Listed> out;
    CComPtr<IMMDeviceCollection> c;
    EXPECT_HR(S_OK, Enumerator()->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, &c));
    UINT n = 0;
    c->GetCount(&n);
    for (UINT i = 0; i < n; ++i) {
      CComPtr<IMMDevice> d;
      c->Item(i, &d);
      // GetId allocates the text for the caller. push_back copies it into the u16string, and only
      // then may it be freed.
      LPWSTR id = nullptr;
      d->GetId(&id);
      // The direction of a device is reported by IMMEndpoint and not by IMMDevice, so a second
      // interface is queried.
      CComQIPtr<IMMEndpoint> ep(d);
      EDataFlow f = eAll;
      ep->GetDataFlow(&f);
      out.push_back({Name(d), id, f});
      CoTaskMemFree(id);
    }
    return out;
  }
  // The client of the endpoint listed under `name`.
  CComPtr<IAudioClient> Client(const std::u16string& name, EDataFlow flow) {
    CComPtr<IAudioClient> client;
    CComPtr<IMMDeviceCollection> c;
    Enumerator()->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, &c);
    UINT n = 0;
    c->GetCount(&n);
    for (UINT i = 0; i < n; ++i) {
      CComPtr<IMMDevice> d;
      c->Item(i, &d);
      // The name should occur once in the list, because a second match would activate into the
      // same pointer.
      if (Name(d) == name) d->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client));
    }
    // A function that returns a value cannot use ASSERT, so callers must check the pointer before
    // they use it.
    EXPECT_TRUE(client) << Narrow(name);
    return client;
  }
  // A WAV render endpoint "Recorder" writing `file`, with a loopback stream and a playing stream
  // initialised in its mix format (1 s buffers).
  void RecorderOpen(const std::string& file, std::u16string* path, CComPtr<IAudioClient>& loop,
                    CComPtr<IAudioClient>& player) {
    *path = corvane::win::ToUtf16((Dir() / file).string());
    // The fields are the kind, the name, the file and the format, split by bars. The path goes
    // back to the caller, which reads the file with WavRead afterwards.
    EndpointsSet(u"wavout|Recorder|" + *path + u"|48000,2");
    // Both clients come from the same render endpoint. The loopback stream differs only in the
    // flag it passes to Initialize.
    loop = Client(u"Recorder", eRender);
    player = Client(u"Recorder", eRender);
    // A failing ASSERT only leaves this helper, so the tests call it inside
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(loop && player);
    WAVEFORMATEX* mix = nullptr;
    ASSERT_HR(S_OK, player->GetMixFormat(&mix));
    // Durations are in units of 100 ns, so 10000000 is one second.
    ASSERT_HR(S_OK, loop->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, 10000000, 0, mix, nullptr));
    ASSERT_HR(S_OK, player->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 10000000, 0, mix, nullptr));
    // GetMixFormat allocates the format for the caller, and it is freed once both streams are
    // initialised.
    CoTaskMemFree(mix);
  }
};

TEST_F(EndpointsTest, TheSettingListsTheBuiltInEndpointsAndAlsaItsDevices) {
  const std::u16string in = WavWrite("in.wav", 48000, 2, std::vector<int16_t>(960));
  // Entries are separated by a semicolon or a newline, and the space before "wavout" does not
  // matter. Five entries are given and four are listed, because an unknown kind is skipped.
  EndpointsSet(u"null|Null Output; wavout|Recorder|" + corvane::win::ToUtf16((Dir() / "out.wav").string()) +
               u"\nwavin|Line In (File)|" + in + u";tone|Test Tone|440,0.25;bogus|Nothing");
  const std::vector<Listed> all = List(eAll);
  ASSERT_EQ(4u, all.size());
  EXPECT_EQ(u"Null Output", all[0].name);
  EXPECT_EQ(eRender, all[0].flow);
  EXPECT_EQ(u"Recorder", all[1].name);
  EXPECT_EQ(u"Line In (File)", all[2].name);
  EXPECT_EQ(eCapture, all[2].flow);
  EXPECT_EQ(u"Test Tone", all[3].name);
  // The WAV input and the tone are the two capture endpoints.
  EXPECT_EQ(2u, List(eCapture).size());

  // Defaults: the first of the flow, or the one the setting names.
  CComPtr<IMMDevice> d;
  ASSERT_HR(S_OK, Enumerator()->GetDefaultAudioEndpoint(eRender, eMultimedia, &d));
  EXPECT_EQ(u"Null Output", Name(d));
  // The pointer is emptied before its address is passed again, because writing over a held
  // interface would lose the reference.
  d.Release();
  // Without this the default would be the first capture entry, "Line In (File)".
  DefaultSet(eCapture, u"Test Tone");
  ASSERT_HR(S_OK, Enumerator()->GetDefaultAudioEndpoint(eCapture, eConsole, &d));
  EXPECT_EQ(u"Test Tone", Name(d));
  d.Release();

  // Dropped from the setting: no longer listed, and its id finds an endpoint that is not present.
  EndpointsSet(u"tone|Test Tone");
  ASSERT_EQ(1u, List(eAll).size());
  // The id was saved from the first listing. It still finds a device object, which now reports its
  // state as not present.
  ASSERT_HR(S_OK, Enumerator()->GetDevice(all[0].id.c_str(), &d));
  DWORD state = 0;
  d->GetState(&state);
  EXPECT_EQ(static_cast<DWORD>(DEVICE_STATE_NOTPRESENT), state);
  d.Release();
  EndpointsSet(u"");
  // With no endpoint configured and ALSA off, there is no default to give, and that is an error
  // code and not an empty success.
  EXPECT_HR(E_NOTFOUND, Enumerator()->GetDefaultAudioEndpoint(eRender, eMultimedia, &d));

  // ALSA's devices come first when listed; none may be on this machine.
  AlsaSet(true);
  EndpointsSet(u"null|Null Output");
  const std::vector<Listed> withAlsa = List(eAll);
  ASSERT_FALSE(withAlsa.empty());
  // ALSA devices come before the configured ones, so the configured endpoint must be last however
  // many devices the machine has.
  EXPECT_EQ(u"Null Output", withAlsa.back().name);
  size_t alsa = 0;
  for (const Listed& l : withAlsa)
    if (l.id.starts_with(u"alsa:")) {
      ++alsa;
      EXPECT_FALSE(l.name.empty());
      EXPECT_EQ(std::u16string::npos, l.name.find(u'\n'));
    }
  // A machine without sound devices is no failure, but the message shows that the loop above
  // checked nothing.
  if (alsa == 0) std::printf("no ALSA PCM device on this machine: its listing was not checked\n");
}

TEST_F(EndpointsTest, SharedModeTakesTheMixFormatAndExclusiveModeItsRateAndChannels) {
  EndpointsSet(u"tone|Tone");
  CComPtr<IAudioClient> client = Client(u"Tone", eCapture);
  ASSERT_TRUE(client);
  WAVEFORMATEX* mix = nullptr;
  ASSERT_HR(S_OK, client->GetMixFormat(&mix));
  EXPECT_EQ(48000u, mix->nSamplesPerSec);
  EXPECT_EQ(2, mix->nChannels);
  // This has the same rate and channel count as the mix format but 16-bit samples, so the sample
  // type is what shared mode refuses and exclusive mode takes.
  const WAVEFORMATEXTENSIBLE pcm16 = audio::MakeFormat(48000, 2, 16, false);
  WAVEFORMATEX* closest = nullptr;
  EXPECT_HR(S_OK, client->IsFormatSupported(AUDCLNT_SHAREMODE_SHARED, mix, &closest));
  // S_FALSE means that the format is not taken as it is but a closest match was allocated. Here
  // the match is the mix format itself, and the caller frees it.
  EXPECT_HR(S_FALSE, client->IsFormatSupported(AUDCLNT_SHAREMODE_SHARED, &pcm16.Format, &closest));
  ASSERT_NE(nullptr, closest);
  EXPECT_EQ(0, std::memcmp(closest, mix, sizeof(WAVEFORMATEXTENSIBLE)));
  CoTaskMemFree(closest);
  EXPECT_HR(S_OK, client->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, &pcm16.Format, nullptr));
  const WAVEFORMATEXTENSIBLE mono = audio::MakeFormat(48000, 1, 16, false);
  // A different channel count is refused in exclusive mode too.
  EXPECT_HR(AUDCLNT_E_UNSUPPORTED_FORMAT, client->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, &mono.Format, nullptr));

  // The refused Initialize calls must leave the client uninitialised, because the same client is
  // initialised for real further down.
  EXPECT_HR(AUDCLNT_E_UNSUPPORTED_FORMAT,
            client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 0, 0, &pcm16.Format, nullptr));
  // Loopback records what a render endpoint plays, so the flag is wrong on this capture endpoint.
  EXPECT_HR(AUDCLNT_E_WRONG_ENDPOINT_TYPE,
            client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, 0, 0, mix, nullptr));
  // A period of 10000 units is 1 ms, which is refused as too short; the 50000 units used next are
  // 5 ms.
  EXPECT_HR(AUDCLNT_E_INVALID_DEVICE_PERIOD,
            client->Initialize(AUDCLNT_SHAREMODE_EXCLUSIVE, 0, 10000, 10000, &pcm16.Format, nullptr));
  ASSERT_HR(S_OK, client->Initialize(AUDCLNT_SHAREMODE_EXCLUSIVE, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 50000, 50000,
                                     &pcm16.Format, nullptr));
  // A client takes one successful Initialize, and a second is refused even with a valid format.
  EXPECT_HR(AUDCLNT_E_ALREADY_INITIALIZED, client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 0, 0, mix, nullptr));
  UINT32 frames = 0;
  EXPECT_HR(S_OK, client->GetBufferSize(&frames));
  EXPECT_EQ(240u, frames);  // 5 ms at 48 kHz
  // The stream was opened with the event flag, so it cannot start before an event handle has been
  // set.
  EXPECT_HR(AUDCLNT_E_EVENTHANDLE_NOT_SET, client->Start());
  CComPtr<IAudioRenderClient> render;
  // This is a capture stream, so the render service is refused although Initialize succeeded.
  EXPECT_HR(AUDCLNT_E_NOT_INITIALIZED, client->GetService(IID_IAudioRenderClient, reinterpret_cast<void**>(&render)));
  CoTaskMemFree(mix);
}

TEST_F(EndpointsTest, ARemovedScriptedEndpointInvalidatesItsStreams) {
  audio::ScriptedEndpoint script;
  // Only the name is set. The endpoint is then found among the capture devices, so that is the
  // default flow of a script.
  script.name = u"Scripted";
  const std::u16string id = audio::ScriptedEndpointAdd(script);
  CComPtr<IAudioClient> client = Client(u"Scripted", eCapture);
  ASSERT_TRUE(client);
  WAVEFORMATEX* mix = nullptr;
  ASSERT_HR(S_OK, client->GetMixFormat(&mix));
  ASSERT_HR(S_OK, client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 0, 0, mix, nullptr));
  CoTaskMemFree(mix);
  CComPtr<IAudioCaptureClient> capture;
  ASSERT_HR(S_OK, client->GetService(IID_IAudioCaptureClient, reinterpret_cast<void**>(&capture)));
  // The start value 99 shows that the call itself wrote the 0.
  UINT32 next = 99;
  EXPECT_HR(S_OK, capture->GetNextPacketSize(&next));
  EXPECT_EQ(0u, next);  // not started: nothing recorded
  audio::ScriptedEndpointRemove(id);
  // The interfaces stay valid after the removal, but calls on them report that the device is gone.
  // This holds for the capture service and for its client.
  EXPECT_HR(AUDCLNT_E_DEVICE_INVALIDATED, capture->GetNextPacketSize(&next));
  EXPECT_HR(AUDCLNT_E_DEVICE_INVALIDATED, client->Start());
  EXPECT_TRUE(List(eCapture).empty());
}

// What a WAV render endpoint plays reaches its file and its loopback stream, in order; with no
// running stream the loopback stream has nothing.
TEST_F(EndpointsTest, RealClockRenderWritesTheFileAndLoopbackCapturesWhatPlays) {
  std::u16string out;
  CComPtr<IAudioClient> loop, player;
  ASSERT_NO_FATAL_FAILURE(RecorderOpen("out.wav", &out, loop, player));
  CComPtr<IAudioCaptureClient> capture;
  CComPtr<IAudioRenderClient> render;
  ASSERT_HR(S_OK, loop->GetService(IID_IAudioCaptureClient, reinterpret_cast<void**>(&capture)));
  ASSERT_HR(S_OK, player->GetService(IID_IAudioRenderClient, reinterpret_cast<void**>(&render)));
  // The loopback stream starts before the player, so it cannot miss the first frames.
  ASSERT_HR(S_OK, loop->Start());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  UINT32 next = 99;
  EXPECT_HR(S_OK, capture->GetNextPacketSize(&next));
  EXPECT_EQ(0u, next);  // nothing plays

  // 4800 frames of a ramp, then start playing.
  const UINT32 frames = 4800;
  BYTE* data = nullptr;
  ASSERT_HR(S_OK, render->GetBuffer(frames, &data));
  auto* samples = reinterpret_cast<float*>(data);
  // Two channels give 9600 samples. The ramp repeats every 1000 values, from 0.000 to 0.999, so a
  // lost or moved block shows up at its index.
  for (UINT32 i = 0; i < frames * 2; ++i) samples[i] = static_cast<float>(i % 1000) / 1000.0f;
  ASSERT_HR(S_OK, render->ReleaseBuffer(frames, 0));
  // The frames are already in the buffer when the stream starts, so the ramp is the first thing to
  // play.
  ASSERT_HR(S_OK, player->Start());
  // 4800 frames at 48 kHz last 100 ms; the longer sleep lets them all play on a loaded machine
  // too.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  ASSERT_HR(S_OK, player->Stop());

  std::vector<float> looped;
  for (;;) {
    BYTE* packet = nullptr;
    UINT32 n = 0;
    DWORD flags = 0;
    // The comparison is with S_OK because an empty buffer is reported by another success code,
    // which a test for failure would let through.
    if (capture->GetBuffer(&packet, &n, &flags, nullptr, nullptr) != S_OK) break;
    // A frame holds two floats, so n frames are n * 2 values. They are copied before ReleaseBuffer
    // ends the right to read the packet.
    looped.insert(looped.end(), reinterpret_cast<float*>(packet), reinterpret_cast<float*>(packet) + n * 2);
    capture->ReleaseBuffer(n);
  }
  // More than the ramp may arrive, because the stream ran on after it, so only the first 9600
  // values are compared.
  ASSERT_GE(looped.size(), frames * 2u);
  for (UINT32 i = 0; i < frames * 2; ++i) ASSERT_FLOAT_EQ(static_cast<float>(i % 1000) / 1000.0f, looped[i]) << i;

  WAVEFORMATEX format{};
  std::vector<BYTE> written;
  ASSERT_TRUE(WavRead(out, &format, &written));
  EXPECT_EQ(3, format.wFormatTag);
  EXPECT_EQ(48000u, format.nSamplesPerSec);
  // A frame takes 8 bytes: two channels of 4-byte floats.
  ASSERT_GE(written.size(), frames * 8u);  // then silence for the time it played nothing
  EXPECT_EQ(0, std::memcmp(written.data(), looped.data(), frames * 8));
}

// A performance counter that the test moves (10 MHz ticks).
std::atomic<LONGLONG> g_testClock{0};
// The counter moves only when the test changes g_testClock, so the number of frames played does
// not depend on how fast the machine runs.
LONGLONG TestClock(void*) { return g_testClock.load(); }

// The gains of a render stream scale what it plays, in its file and in its loopback capture; the
// interface checks the channel count and the 0..1 range. Played on a clock the test moves.
TEST_F(EndpointsTest, RenderStreamVolumesScaleTheFileAndTheLoopback) {
  std::u16string out;
  CComPtr<IAudioClient> loop, player;
  ASSERT_NO_FATAL_FAILURE(RecorderOpen("gain.wav", &out, loop, player));
  CComPtr<IAudioStreamVolume> volume;
  // A loopback stream has no gains of its own, so the volume service is refused on it and the
  // pointer stays empty for the next call.
  EXPECT_HR(AUDCLNT_E_NOT_INITIALIZED, loop->GetService(IID_IAudioStreamVolume, reinterpret_cast<void**>(&volume)));
  ASSERT_HR(S_OK, player->GetService(IID_IAudioStreamVolume, reinterpret_cast<void**>(&volume)));

  UINT32 count = 0;
  EXPECT_HR(S_OK, volume->GetChannelCount(&count));
  EXPECT_EQ(2u, count);
  // The levels start at 0, so the 1.0 checked below must have come from the call: a new stream
  // plays at full gain.
  float levels[2] = {0.0f, 0.0f};
  EXPECT_HR(S_OK, volume->GetAllVolumes(2, levels));
  EXPECT_EQ(1.0f, levels[0]);
  const float tooMany[3] = {0.5f, 0.5f, 0.5f};
  const float tooLoud[2] = {0.5f, 1.5f};
  const float gains[2] = {0.5f, 0.25f};
  // Three bad calls: three gains for two channels, a gain above 1, and channel 2 where only 0 and
  // 1 exist.
  EXPECT_HR(E_INVALIDARG, volume->SetAllVolumes(3, tooMany));
  EXPECT_HR(E_INVALIDARG, volume->SetAllVolumes(2, tooLoud));
  EXPECT_HR(E_INVALIDARG, volume->SetChannelVolume(2, 0.5f));
  ASSERT_HR(S_OK, volume->SetAllVolumes(2, gains));
  float right = 0.0f;
  EXPECT_HR(S_OK, volume->GetChannelVolume(1, &right));
  // 0.25 has an exact float value, so it can be compared without a tolerance.
  EXPECT_EQ(0.25f, right);

  CComPtr<IAudioCaptureClient> capture;
  CComPtr<IAudioRenderClient> render;
  ASSERT_HR(S_OK, loop->GetService(IID_IAudioCaptureClient, reinterpret_cast<void**>(&capture)));
  ASSERT_HR(S_OK, player->GetService(IID_IAudioRenderClient, reinterpret_cast<void**>(&render)));
  const UINT32 frames = 480;
  BYTE* data = nullptr;
  ASSERT_HR(S_OK, render->GetBuffer(frames, &data));
  // Both channels get 0.8, so gains of 0.5 and 0.25 must give 0.4 on the left and 0.2 on the
  // right.
  std::fill_n(reinterpret_cast<float*>(data), frames * 2, 0.8f);
  ASSERT_HR(S_OK, render->ReleaseBuffer(frames, 0));

  // The clock gets its value before the hook goes in, so both streams start from the same known
  // time.
  g_testClock = 1000000000;
  CorvaneTestSetPerformanceCounter(&TestClock, nullptr);
  ASSERT_HR(S_OK, loop->Start());
  ASSERT_HR(S_OK, player->Start());
  // 100000 ticks at 10 MHz are 10 ms, and at 48 kHz that is exactly the 480 frames written.
  g_testClock += 100000;  // 10 ms: all 480 frames play
  UINT32 padding = 99;
  EXPECT_HR(S_OK, player->GetCurrentPadding(&padding));
  EXPECT_EQ(0u, padding);
  player->Stop();
  BYTE* packet = nullptr;
  UINT32 n = 0;
  DWORD flags = 0;
  std::vector<float> looped;
  if (capture->GetBuffer(&packet, &n, &flags, nullptr, nullptr) == S_OK) {
    looped.assign(reinterpret_cast<float*>(packet), reinterpret_cast<float*>(packet) + n * 2);
    capture->ReleaseBuffer(n);
  }
  loop->Stop();
  // The real counter is put back before the results are asserted, so a failed comparison ends the
  // test with the hook already gone.
  CorvaneTestSetPerformanceCounter(nullptr, nullptr);

  ASSERT_EQ(frames * 2u, looped.size());
  // Samples are interleaved: even indexes are the left channel and odd ones the right.
  for (UINT32 i = 0; i < frames * 2; ++i) ASSERT_FLOAT_EQ(i % 2 ? 0.2f : 0.4f, looped[i]) << i;
  WAVEFORMATEX format{};
  std::vector<BYTE> written;
  ASSERT_TRUE(WavRead(out, &format, &written));
  // The size must match exactly, 480 * 8 = 3840 bytes, because the clock stood still after 10 ms
  // and no silence could follow.
  ASSERT_EQ(frames * 8u, written.size());
  const auto* file = reinterpret_cast<const float*>(written.data());
  for (UINT32 i = 0; i < frames * 2; ++i) ASSERT_FLOAT_EQ(i % 2 ? 0.2f : 0.4f, file[i]) << i;
}

// A scripted render endpoint fails GetBuffer with the queued codes, one call each, then serves.
TEST_F(EndpointsTest, AScriptedRenderGetBufferFailsWithTheQueuedCodes) {
  audio::ScriptedEndpoint script;
  script.name = u"Speakers";
  // The flow is set because a script would otherwise be a capture endpoint, which Client would not
  // find under eRender.
  script.flow = eRender;
  // The codes are used up in order, one per GetBuffer call, so the third call is the first to
  // succeed.
  script.getBuffer = {AUDCLNT_E_DEVICE_INVALIDATED, E_OUTOFMEMORY};
  audio::ScriptedEndpointAdd(script);
  CComPtr<IAudioClient> client = Client(u"Speakers", eRender);
  ASSERT_TRUE(client);
  WAVEFORMATEX* mix = nullptr;
  ASSERT_HR(S_OK, client->GetMixFormat(&mix));
  ASSERT_HR(S_OK, client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 0, 0, mix, nullptr));
  CoTaskMemFree(mix);
  CComPtr<IAudioRenderClient> render;
  ASSERT_HR(S_OK, client->GetService(IID_IAudioRenderClient, reinterpret_cast<void**>(&render)));
  BYTE* data = nullptr;
  EXPECT_HR(AUDCLNT_E_DEVICE_INVALIDATED, render->GetBuffer(16, &data));
  EXPECT_HR(E_OUTOFMEMORY, render->GetBuffer(16, &data));
  // Neither failure may write to the pointer, which still holds its starting null.
  EXPECT_EQ(nullptr, data);
  ASSERT_HR(S_OK, render->GetBuffer(16, &data));
  // The 16 frames released here are the ones handed out by the successful call; the failed calls
  // left nothing to release.
  EXPECT_HR(S_OK, render->ReleaseBuffer(16, 0));
}

}  // namespace
