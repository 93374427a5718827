// The Flash items' sound capture: the wave-out table's registrations and replacements, the sound
// object's reads and states, and the sound of a real control (the simulated one, from its module)
// captured through the timer, held against ffmpeg's decode of the movie's sound.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Flash/FlashAudio.h"
#include "Flash/FlashControl.h"
#include "ActiveControl.h"
#include "Flash/WaveOutHook.h"
#include "atlbase.h"
#include "com/oleembed.h"
#include "com/oletimer.h"
#include "com/persistinit.h"
#include "com/refcounted.h"
#include "support/AudioEndpoints.h"
#include "support/ModuleEntry.h"
#include "support/Support.h"
#include "win/utf.h"

namespace {

constexpr DWORD kRate = 44100;
constexpr DWORD kBlockBytes = kRate / 20 * 4;  // the control's blocks: 50 ms of 16-bit stereo

CComPtr<IFlashAudioGet> NewAudio() {
  CComPtr<IFlashAudioGet> audio;
  EXPECT_HR(S_OK, CreateFlashAudio(&audio));
  return audio;
}

CComPtr<IFlashAudioPut> PutOf(IFlashAudioGet* audio) { return CComQIPtr<IFlashAudioPut>(audio); }

template <class F>
F* Replacement(const char16_t* name) {
  return reinterpret_cast<F*>(CWaveOutHook::Instance().ReplacementOf(name));
}

void TestCallback(HWAVEOUT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {}

class FlashAudio : public corvane::test::AudioEndpointsTest {
 protected:
  void SetUp() override {
    AudioEndpointsTest::SetUp();
    EndpointsSet(u"null|Speakers");
    ASSERT_TRUE(flash_.Loaded());
    ASSERT_HR(S_OK, flash_.Call("DllRegisterServer"));
  }
  void TearDown() override {
    flash_.Call("DllUnregisterServer");
    AudioEndpointsTest::TearDown();
  }
  // A second of 25-frame video and MP3 sound (44100 Hz, stereo), and ffmpeg's decode of its sound.
  std::string Movie(std::vector<BYTE>* sound) {
    const std::string movie = (Dir() / "sound.swf").string();
    const std::string pcm = (Dir() / "sound.raw").string();
    EXPECT_TRUE(corvane::test::RunCommand(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=96x64:rate=25 -f lavfi -i "
        "\"aevalsrc=0.3*sin(2*PI*440*t)|0.2*sin(2*PI*1000*t):s=44100\" -t 1 -c:v flv -c:a libmp3lame -f swf " + movie));
    EXPECT_TRUE(corvane::test::RunCommand("ffmpeg -nostdin -v error -y -i " + movie + " -map 0:a -f s16le " + pcm));
    std::ifstream in(pcm, std::ios::binary);
    sound->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return movie;
  }
  // A control module's function, as a callback address inside the control's module.
  DWORD_PTR ControlModuleAddress() const {
    return reinterpret_cast<DWORD_PTR>(flash_.Entry<HRESULT()>("DllCanUnloadNow"));
  }

 private:
  corvane::test::ModuleRef flash_{u"Flash.dll"};
};

TEST_F(FlashAudio, OneItemCapturesAtATimeAndCapturingAndMutingExcludeEachOther) {
  CWaveOutHook& hook = CWaveOutHook::Instance();
  EXPECT_EQ(17u, hook.EntryCount());
  CComPtr<IFlashAudioGet> a = NewAudio(), b = NewAudio();
  const DWORD self = GetCurrentThreadId();
  const struct {
    const char* what;
    std::function<HRESULT()> call;
    HRESULT result;
  } steps[] = {
      {"thread 0", [&] { return hook.RegisterWaveOutThread(0, PutOf(a), true, true); }, E_INVALIDARG},
      {"capture without sink", [&] { return hook.RegisterWaveOutThread(self, nullptr, true, true); }, E_INVALIDARG},
      {"remove a thread never registered", [&] { return hook.RegisterWaveOutThread(4242, nullptr, false, false); }, S_OK},
      {"a captures", [&] { return a->EnableCapture(TRUE); }, S_OK},
      {"b captures too", [&] { return b->EnableCapture(TRUE); }, E_FLASH_CAPTURE_TAKEN},
      {"b is muted while a captures", [&] { return b->EnableCapture(FALSE); }, E_FLASH_CAPTURE_TAKEN},
      {"removal with another sink", [&] { return hook.RegisterWaveOutThread(self, PutOf(b), true, false); }, S_FALSE},
      {"removal without a sink", [&] { return hook.RegisterWaveOutThread(self, nullptr, true, false); }, S_FALSE},
      {"a stops capturing", [&] { return a->DisableCapture(); }, S_OK},
      {"another thread is muted", [&] { return hook.RegisterWaveOutThread(4242, nullptr, false, true); }, S_OK},
      {"b mutes this thread", [&] { return b->EnableCapture(FALSE); }, S_OK},
      {"a captures while a thread is muted", [&] { return a->EnableCapture(TRUE); }, E_FLASH_MUTED_THREADS},
      {"the other thread muted twice", [&] { return hook.RegisterWaveOutThread(4242, nullptr, false, true); }, S_OK},
      {"one of the two goes", [&] { return hook.RegisterWaveOutThread(4242, nullptr, false, false); }, S_OK},
      {"a still cannot capture", [&] { return a->EnableCapture(TRUE); }, E_FLASH_MUTED_THREADS},
      {"the other goes", [&] { return hook.RegisterWaveOutThread(4242, nullptr, false, false); }, S_OK},
      {"a captures now", [&] { return a->EnableCapture(TRUE); }, S_OK},
      {"a stops", [&] { return a->DisableCapture(); }, S_OK},
  };
  for (const auto& step : steps) EXPECT_HR(step.result, step.call()) << step.what;
}

TEST_F(FlashAudio, OnlyTheControlsCallbackOpenOnTheCaptureThreadIsDiverted) {
  std::vector<BYTE> sound;
  const std::string movie = Movie(&sound);
  CComPtr<IFlashAudioGet> audio = NewAudio();
  ASSERT_HR(S_OK, audio->EnableCapture(TRUE));
  CWaveOutHook& hook = CWaveOutHook::Instance();
  auto* open = Replacement<decltype(waveOutOpen)>(u"waveOutOpen");
  auto* close = Replacement<decltype(waveOutClose)>(u"waveOutClose");
  ASSERT_TRUE(open && close);
  WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, kRate, kRate * 4, 4, 16, 0};
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  const DWORD_PTR inControl = ControlModuleAddress();
  const struct {
    const char* what;
    bool handle;
    const WAVEFORMATEX* format;
    DWORD_PTR callback;
    DWORD flags;
    MMRESULT result;
  } opens[] = {
      {"format query", false, &format, inControl, CALLBACK_FUNCTION, MMSYSERR_NOERROR},
      {"no format", true, nullptr, inControl, CALLBACK_FUNCTION, MMSYSERR_NODRIVER},
      {"event", true, &format, reinterpret_cast<DWORD_PTR>(event), CALLBACK_EVENT, MMSYSERR_NOERROR},
      {"callback of another module", true, &format, reinterpret_cast<DWORD_PTR>(&TestCallback), CALLBACK_FUNCTION,
       MMSYSERR_NOERROR},
      {"function flag with more flags", true, &format, inControl, CALLBACK_FUNCTION | WAVE_ALLOWSYNC, MMSYSERR_NOERROR},
      {"no callback", true, &format, 0, CALLBACK_FUNCTION, MMSYSERR_NODRIVER},
  };
  for (const auto& o : opens) {
    HWAVEOUT device = nullptr;
    EXPECT_EQ(o.result, open(o.handle ? &device : nullptr, WAVE_MAPPER, o.format, o.callback, 0, o.flags)) << o.what;
    EXPECT_EQ(nullptr, hook.CapturedDevice()) << o.what;  // the real device, not diverted
    if (device) {
      EXPECT_EQ(MMSYSERR_NOERROR, close(device)) << o.what;
    }
  }
  CloseHandle(event);
  AM_MEDIA_TYPE* type = nullptr;
  EXPECT_HR(E_FAIL, audio->GetMediaType(&type));
  EXPECT_FALSE(audio->IsAudioCurrent(200));

  {
    corvane::test::ActiveControl control(movie);
    const HWAVEOUT captured = hook.CapturedDevice();
    ASSERT_NE(nullptr, captured);
    ASSERT_HR(S_OK, audio->GetMediaType(&type));
    EXPECT_TRUE(IsEqualGUID(MEDIATYPE_Audio, type->majortype));
    EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_PCM, type->subtype));
    EXPECT_TRUE(IsEqualGUID(FORMAT_WaveFormatEx, type->formattype));
    ASSERT_EQ(18u, type->cbFormat);
    EXPECT_EQ(0, std::memcmp(&format, type->pbFormat, 18));
    CoTaskMemFree(type->pbFormat);
    CoTaskMemFree(type);

    // A second open of the control's module on the capture thread reaches the real device.
    HWAVEOUT second = nullptr;
    EXPECT_EQ(MMSYSERR_NOERROR, open(&second, WAVE_MAPPER, &format, inControl, 0, CALLBACK_FUNCTION));
    EXPECT_NE(captured, second);
    EXPECT_EQ(captured, hook.CapturedDevice());
    EXPECT_EQ(MMSYSERR_NOERROR, close(second));

    // Headers shorter than a 64-bit WAVEHDR are refused; the position is in bytes whatever unit.
    WAVEHDR header{};
    header.lpData = reinterpret_cast<LPSTR>(sound.data());
    header.dwBufferLength = 4;
    EXPECT_EQ(static_cast<MMRESULT>(MMSYSERR_INVALHANDLE),
              Replacement<decltype(waveOutWrite)>(u"waveOutWrite")(captured, &header, 40));
    MMTIME time{};
    time.wType = TIME_SAMPLES;
    ASSERT_EQ(MMSYSERR_NOERROR, Replacement<decltype(waveOutGetPosition)>(u"waveOutGetPosition")(captured, &time, sizeof time));
    EXPECT_EQ(static_cast<UINT>(TIME_SAMPLES), time.wType);
    DWORD returned = 1;
    ASSERT_HR(S_OK, PutOf(audio)->GetPosition(&returned));
    EXPECT_EQ(returned, time.u.cb);
    DWORD pitch = 0;
    EXPECT_EQ(static_cast<MMRESULT>(MMSYSERR_NOTSUPPORTED),
              Replacement<decltype(waveOutGetPitch)>(u"waveOutGetPitch")(captured, &pitch));
  }
  EXPECT_EQ(nullptr, hook.CapturedDevice());  // the control's close ended the capture
  EXPECT_HR(S_OK, audio->DisableCapture());
}

TEST_F(FlashAudio, MutedThreadsGetNoDeviceAndCannotWrite) {
  CComPtr<IFlashAudioGet> audio = NewAudio();
  ASSERT_HR(S_OK, audio->EnableCapture(FALSE));
  WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, kRate, kRate * 4, 4, 16, 0};
  HWAVEOUT device = nullptr;
  EXPECT_EQ(static_cast<MMRESULT>(MMSYSERR_NODRIVER),
            Replacement<decltype(waveOutOpen)>(u"waveOutOpen")(&device, WAVE_MAPPER, &format, ControlModuleAddress(), 0,
                                                              CALLBACK_FUNCTION));
  WAVEHDR header{};
  EXPECT_EQ(static_cast<MMRESULT>(MMSYSERR_NODRIVER),
            Replacement<decltype(waveOutWrite)>(u"waveOutWrite")(reinterpret_cast<HWAVEOUT>(&header), &header, sizeof header));
  // Another thread is not muted: its open reaches the real device.
  std::thread other([&] {
    HWAVEOUT real = nullptr;
    EXPECT_EQ(MMSYSERR_NOERROR, Replacement<decltype(waveOutOpen)>(u"waveOutOpen")(&real, WAVE_MAPPER, &format,
                                                                                  ControlModuleAddress(), 0, CALLBACK_FUNCTION));
    EXPECT_EQ(MMSYSERR_NOERROR, waveOutClose(real));
  });
  other.join();
  // The sound object of a muted thread is not a sink.
  CComPtr<IFlashAudioPut> put = PutOf(audio);
  EXPECT_HR(S_FALSE, put->IsCapturing());
  EXPECT_HR(E_ABORT, put->Open(reinterpret_cast<HWAVEOUT>(&header), &format));
  BYTE buffer[16];
  DWORD filled = 7;
  EXPECT_HR(E_ABORT, audio->Read(buffer, sizeof buffer, &filled, TRUE));
  EXPECT_EQ(0u, filled);
  EXPECT_HR(S_FALSE, audio->SetRunning(TRUE));
  EXPECT_HR(E_ABORT, audio->SetReadyEvent(1, reinterpret_cast<HANDLE>(&header), nullptr));
  EXPECT_HR(S_OK, audio->DisableCapture());
}

TEST_F(FlashAudio, ReadsTakeWhatTheControlWroteAfterTheSwitchToRunning) {
  std::vector<BYTE> sound;
  const std::string movie = Movie(&sound);
  CComPtr<IFlashAudioGet> audio = NewAudio();
  ASSERT_HR(S_OK, audio->EnableCapture(TRUE));
  BYTE buffer[4 * kBlockBytes];
  DWORD filled = 5;
  EXPECT_HR(S_FLASH_NO_DEVICE, audio->Read(buffer, sizeof buffer, &filled, TRUE));
  EXPECT_EQ(0u, filled);
  const struct {
    const char* what;
    BYTE* buffer;
    DWORD size;
    DWORD* filled;
    HRESULT result;
  } bad[] = {{"null buffer", nullptr, 4, &filled, E_INVALIDARG},
             {"no size", buffer, 0, &filled, E_INVALIDARG},
             {"no filled", buffer, 4, nullptr, E_POINTER}};
  for (const auto& b : bad) EXPECT_HR(b.result, audio->Read(b.buffer, b.size, b.filled, TRUE)) << b.what;

  corvane::test::ActiveControl control(movie);
  EXPECT_HR(VFW_E_WRONG_STATE, audio->Read(buffer, sizeof buffer, &filled, TRUE));  // stopped
  // What the control wrote while stopped (its first four blocks) is never read.
  ASSERT_HR(S_OK, audio->SetRunning(TRUE));
  EXPECT_HR(S_OK, audio->Read(buffer, sizeof buffer, &filled, TRUE));
  EXPECT_EQ(0u, filled);
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_HR(S_OK, audio->SetReadyEvent(0, ready, nullptr));  // threshold 0 as 1
  CComPtr<IFlashAudioPut> put = PutOf(audio);
  // The timer runs 100 ms: two blocks go back, and the control writes the fifth and sixth.
  ASSERT_HR(S_OK, put->SetTime(100));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 0));
  CloseHandle(ready);
  DWORD returned = 0;
  ASSERT_HR(S_OK, put->GetPosition(&returned));
  EXPECT_EQ(2 * kBlockBytes, returned);

  // A window is told at once when enough is there, with the bytes available; event and window
  // share one threshold.
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.lpszClassName = u"CorvaneFlashAudioTest";
  RegisterClassW(&windowClass);
  HWND window = CreateWindowExW(0, u"CorvaneFlashAudioTest", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, window);
  constexpr UINT kReady = WM_APP + 1;
  MSG message{};
  ASSERT_HR(S_OK, audio->SetReadyWindow(3 * kBlockBytes, window, kReady, 0));
  EXPECT_FALSE(PeekMessageW(&message, window, kReady, kReady, PM_REMOVE));
  ASSERT_HR(S_OK, audio->SetReadyWindow(kBlockBytes, window, kReady, 0));
  ASSERT_TRUE(PeekMessageW(&message, window, kReady, kReady, PM_REMOVE));
  EXPECT_EQ(static_cast<WPARAM>(2 * kBlockBytes), message.wParam);
  ASSERT_HR(S_OK, audio->SetReadyWindow(1, nullptr, kReady, 0));  // not a window: cleared
  ASSERT_HR(S_OK, audio->SetReadyEvent(0, nullptr, nullptr));
  DestroyWindow(window);
  UnregisterClassW(u"CorvaneFlashAudioTest", nullptr);

  // Whole reads copy nothing unless all is there; partial reads take what there is.
  EXPECT_HR(S_FALSE, audio->Read(buffer, 2 * kBlockBytes + 1, &filled, FALSE));
  EXPECT_EQ(0u, filled);
  ASSERT_HR(S_OK, audio->Read(buffer, 1000, &filled, FALSE));
  ASSERT_EQ(1000u, filled);
  DWORD rest = 0;
  ASSERT_HR(S_OK, audio->Read(buffer + 1000, sizeof buffer - 1000, &rest, TRUE));
  EXPECT_EQ(2 * kBlockBytes - 1000, rest);
  ASSERT_GE(sound.size(), 6u * kBlockBytes);
  EXPECT_EQ(0, std::memcmp(sound.data() + 4 * kBlockBytes, buffer, 2 * kBlockBytes));
  EXPECT_TRUE(audio->IsAudioCurrent(200));
  EXPECT_HR(S_OK, audio->SetRunning(FALSE));
  EXPECT_HR(VFW_E_WRONG_STATE, audio->Read(buffer, sizeof buffer, &filled, TRUE));
  EXPECT_HR(S_OK, audio->DisableCapture());
}

TEST_F(FlashAudio, TheMovieSoundCapturedThroughTheTimerIsFfmpegsDecodeAtTheTimersPace) {
  std::vector<BYTE> sound;
  const std::string movie = Movie(&sound);
  ASSERT_GT(sound.size(), kRate * 4 * 9 / 10);
  CComPtr<IFlashAudioGet> audio = NewAudio();
  CComPtr<IFlashAudioPut> put = PutOf(audio);
  ASSERT_HR(S_OK, audio->EnableCapture(TRUE));
  ASSERT_HR(S_OK, audio->SetRunning(TRUE));
  std::vector<BYTE> captured;
  {
    corvane::test::ActiveControl control(movie);
    std::vector<BYTE> buffer(1 << 16);
    // The mode without a clock: each frame the timer's time goes 40 ms on before the tick.
    for (DWORD frame = 1; frame <= 100 && captured.size() < sound.size(); ++frame) {
      const DWORD ms = frame * 40;
      ASSERT_HR(S_OK, put->SetTime(ms));
      control.timer->Tick();
      DWORD filled = 0;
      ASSERT_HR(S_OK, audio->Read(buffer.data(), static_cast<DWORD>(buffer.size()), &filled, TRUE));
      captured.insert(captured.end(), buffer.begin(), buffer.begin() + filled);
      // Buffers go back no faster than the timer runs: at most one block ahead of its time.
      DWORD returned = 0;
      ASSERT_HR(S_OK, put->GetPosition(&returned));
      EXPECT_LE(returned, static_cast<uint64_t>(ms) * kRate * 4 / 1000 + kBlockBytes) << "frame " << frame;
    }
  }
  ASSERT_EQ(sound.size(), captured.size());
  EXPECT_TRUE(sound == captured);
  EXPECT_HR(S_OK, audio->DisableCapture());
}

}  // namespace
