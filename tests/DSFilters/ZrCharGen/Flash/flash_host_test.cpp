// The Flash control site with the stand-in control from its module: sizes and the movie's probed
// size, the render step over invalidated rectangles, frame reads in the no-clock mode, the services
// the control is handed, and the creation and stream-player faults of the script table.
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Flash/FlashHost.h"
#include "Flash/FlashObject.h"
#include "Flash/FlashState.h"
#include "Flash/GeneratedPicture.h"
#include "FlashTestObjects.h"
#include "FlashSurfaceFixture.h"
#include "SwfFixture.h"
#include "com/propbag.h"
#include "com/refcounted.h"
#include "support/Support.h"

namespace {

using corvane::test::kFccARGB32;

// The control's saved state holding `movie`, as a stream for CreateControl.
CComPtr<IStream> MovieStream(const std::vector<uint8_t>& movie) {
  corvane::flash::FlashSavedState state;
  state.hasMovie = true;
  state.movie = movie;
  const std::vector<uint8_t> bytes = corvane::flash::FlashStateSave(state);
  CComPtr<IStream> stream;
  EXPECT_HR(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
  stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
  return stream;
}

// A bag of texts, as the shell hands a control its properties.
class TestBag : public CRefCounted<TestBag, IPropertyBag> {
 public:
  std::vector<std::pair<std::u16string, std::u16string>> values;
  STDMETHOD(Read)(LPCOLESTR name, VARIANT* value, IErrorLog*) override {
    for (const auto& [key, text] : values)
      if (key == name) return CComVariant(text.c_str()).Detach(value);
    return E_INVALIDARG;
  }
  STDMETHOD(Write)(LPCOLESTR, VARIANT*) override { return E_NOTIMPL; }
};

// A bag naming the movie file `path` (written from `movie`), with an "rtmp" property when `stream`.
CComPtr<TestBag> MovieBag(const std::filesystem::path& path, const std::vector<uint8_t>& movie, bool stream) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(movie.data()), movie.size());
  CComPtr<TestBag> bag = TestBag::Make();
  bag->values.emplace_back(u"Movie", path.u16string());
  if (stream) bag->values.emplace_back(u"rtmp", u"rtmp://127.0.0.1/live/item");
  return bag;
}

CComPtr<CComObject<CFlashHost>> NewHost() { return corvane::test::NewFlashObject<CFlashHost>(); }

std::pair<int, int> ViewSize(IFlashHost* host, BOOL natural, HRESULT want = S_OK) {
  int w = -1, h = -1;
  EXPECT_HR(want, host->GetViewSize(natural, &w, &h));
  return {w, h};
}

class FlashHost : public corvane::test::PrivateEnvTest {};

TEST_F(FlashHost, SizesBeforeTheControlExists) {
  CComPtr<CComObject<CFlashHost>> host = NewHost();
  EXPECT_EQ(std::make_pair(320, 240), ViewSize(host, FALSE));
  EXPECT_EQ(std::make_pair(0, 0), ViewSize(host, TRUE, S_FALSE));
  int w = 0;
  EXPECT_HR(E_POINTER, host->GetViewSize(FALSE, &w, nullptr));
  struct Case {
    const char* name;
    std::function<HRESULT()> call;
    HRESULT hr;
    std::pair<int, int> natural, view;
  } cases[] = {
      {"default rounded up to even", [&] { return host->SetDefaultSize(639, 479); }, S_OK, {640, 480}, {320, 240}},
      {"default of no width", [&] { return host->SetDefaultSize(0, 480); }, E_INVALIDARG, {640, 480}, {320, 240}},
      {"default over 16M pixels", [&] { return host->SetDefaultSize(4097, 4096); }, E_INVALIDARG, {640, 480}, {320, 240}},
      {"odd view width", [&] { return host->SetViewSize(639, 480); }, E_INVALIDARG, {640, 480}, {320, 240}},
      {"view of one zero side", [&] { return host->SetViewSize(0, 480); }, E_INVALIDARG, {640, 480}, {320, 240}},
      {"view of 16M pixels", [&] { return host->SetViewSize(4096, 4096); }, S_OK, {640, 480}, {4096, 4096}},
      {"view over 16M pixels", [&] { return host->SetViewSize(4096, 4098); }, E_INVALIDARG, {640, 480}, {4096, 4096}},
      {"automatic size: the default", [&] { return host->SetViewSize(0, 0); }, S_OK, {640, 480}, {640, 480}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_HR(c.hr, c.call());
    EXPECT_EQ(c.natural, ViewSize(host, TRUE));
    EXPECT_EQ(c.view, ViewSize(host, FALSE));
  }
  // What needs the control or its substitutes.
  DWORD colour = 7;
  EXPECT_HR(E_FAIL, host->GetBackgroundColor(&colour));
  EXPECT_EQ(0u, colour);
  EXPECT_HR(E_FAIL, host->SetBackgroundColor(0xFF000000));
  EXPECT_HR(E_FAIL, host->EnableRendering(TRUE));
  EXPECT_HR(E_FAIL, host->GetFrameInterval(&w));
  EXPECT_HR(S_FALSE, host->RenderFrame());  // rendering is off
  EXPECT_HR(S_FALSE, host->SetClock(nullptr, nullptr));
  EXPECT_HR(S_OK, host->SetTickListener(nullptr));
  EXPECT_HR(E_FAIL, host->SetTickListener(static_cast<IFlashHost*>(host)));
  EXPECT_HR(E_INVALIDARG, host->CreateControl(nullptr, 0, nullptr));
}

TEST_F(FlashHost, ViewSizeAfterCreation) {
  struct Case {
    const char* name;
    std::vector<uint8_t> movie;
    std::pair<int, int> defaultSize;  // {0, 0}: none
    std::pair<int, int> natural, view;
  } cases[] = {
      {"the probed movie", corvane::test::HandMadeMovie(), {0, 0}, {550, 400}, {550, 400}},
      {"right edge 641 probes 640", corvane::test::PlainMovie(639, 479, 4), {0, 0}, {640, 480}, {640, 480}},
      {"right edge 640 probes 638", corvane::test::PlainMovie(638, 478, 4), {0, 0}, {638, 478}, {638, 478}},
      {"the default wins", corvane::test::HandMadeMovie(), {639, 479}, {640, 480}, {640, 480}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CComPtr<CComObject<CFlashHost>> host = NewHost();
    if (c.defaultSize.first) {
      ASSERT_HR(S_OK, host->SetDefaultSize(c.defaultSize.first, c.defaultSize.second));
    }
    CComPtr<IShockwaveFlash> flash;
    ASSERT_HR(S_OK, host->CreateControl(MovieStream(c.movie), 0, &flash));
    ASSERT_TRUE(flash);
    EXPECT_EQ(c.natural, ViewSize(host, TRUE));
    EXPECT_EQ(c.view, ViewSize(host, FALSE));
    EXPECT_HR(S_OK, host->DestroyControl());
  }

  // A control that never invalidates (its movie does not open) leaves the fallback size.
  CComPtr<CComObject<CFlashHost>> host = NewHost();
  ASSERT_HR(S_OK, host->SetViewSize(0, 0));
  CComPtr<TestBag> bag = TestBag::Make();
  bag->values.emplace_back(u"Movie", (Dir() / "missing.swf").u16string());
  ASSERT_HR(S_OK, host->CreateControl(bag, 0, nullptr));
  EXPECT_EQ(std::make_pair(320, 240), ViewSize(host, FALSE));
  EXPECT_EQ(std::make_pair(0, 0), ViewSize(host, TRUE, S_FALSE));
  host->DestroyControl();
}

TEST_F(FlashHost, CreatesOnceUntilDestroyed) {
  CComPtr<CComObject<CFlashHost>> host = NewHost();
  const std::vector<uint8_t> movie = corvane::test::HandMadeMovie();
  HWND window = reinterpret_cast<HWND>(1);
  EXPECT_HR(S_OK, host->GetWindow(&window));
  EXPECT_EQ(nullptr, window);
  ASSERT_HR(S_OK, host->CreateControl(MovieStream(movie), 0, nullptr));
  EXPECT_HR(S_OK, host->GetWindow(&window));
  EXPECT_TRUE(IsWindow(window));
  CComPtr<IShockwaveFlash> second;
  EXPECT_HR(E_FAIL, host->CreateControl(MovieStream(movie), 0, &second));
  EXPECT_EQ(nullptr, second.p);
  int interval = 0;
  EXPECT_HR(S_OK, host->GetFrameInterval(&interval));
  EXPECT_EQ(80, interval);  // 12.5 frames a second
  EXPECT_HR(S_OK, host->DestroyControl());
  EXPECT_FALSE(IsWindow(window));
  EXPECT_HR(S_OK, host->DestroyControl());
  ASSERT_HR(S_OK, host->CreateControl(MovieStream(movie), 0, &second));
  EXPECT_TRUE(second);
  host->DestroyControl();
}

TEST_F(FlashHost, ServicesMatchTheirIdentifiers) {
  CComPtr<CComObject<CFlashHost>> host = NewHost();
  struct Case {
    const char* name;
    IID service, riid;
    HRESULT hr;
  } cases[] = {
      {"DirectDraw", IID_IDirectDraw3, IID_IDirectDraw3, S_OK},
      {"page window", IID_IHTMLWindow2, IID_IHTMLWindow2, S_OK},
      {"browser", IID_IWebBrowser, IID_IWebBrowser, S_OK},
      {"browser application", IID_IWebBrowserApp, IID_IWebBrowserApp, S_OK},
      {"timer service", IID_ITimerService, IID_ITimerService, S_OK},
      {"differing ids", IID_IWebBrowserApp, IID_IWebBrowser, E_NOTIMPL},
      {"unknown service", IID_IWebBrowser2, IID_IWebBrowser2, E_NOTIMPL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CComPtr<IUnknown> first, again;
    EXPECT_HR(c.hr, host->QueryService(c.service, c.riid, reinterpret_cast<void**>(&first)));
    EXPECT_HR(c.hr, host->QueryService(c.service, c.riid, reinterpret_cast<void**>(&again)));
    EXPECT_EQ(first.p, again.p);  // made on the first request and kept
    if (c.hr == S_OK) {
      EXPECT_TRUE(CComQIPtr<IDebugQueryInterface>(first) || IsEqualGUID(c.service, IID_ITimerService));
    }
  }
  EXPECT_HR(E_POINTER, host->QueryService(IID_ITimerService, IID_ITimerService, nullptr));
  // The events dispatch: one type information, none that describes the events.
  UINT count = 0;
  EXPECT_HR(S_OK, host->GetTypeInfoCount(&count));
  EXPECT_EQ(1u, count);
  EXPECT_TRUE(CComQIPtr<IMarshal>(static_cast<IFlashHost*>(host)));
  CComPtr<IUnknown> events;
  EXPECT_HR(S_OK, host->QueryInterface(DIID__IShockwaveFlashEvents, reinterpret_cast<void**>(&events)));
  host->DestroyControl();
}

TEST_F(FlashHost, RendersOnlyWhatWasInvalidated) {
  CComPtr<CComObject<CFlashHost>> host = NewHost();
  ASSERT_HR(S_OK, host->CreateControl(MovieStream(corvane::test::PlainMovie(64, 48, 1)), 0, nullptr));
  HANDLE frameEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  host->SetFrameEvent(frameEvent);
  EXPECT_HR(S_FALSE, host->RenderFrame());  // rendering is still off
  ASSERT_HR(S_OK, host->EnableRendering(TRUE));
  const RECT r{0, 0, 8, 8};
  struct Step {
    const char* name;
    std::function<void()> before;
    HRESULT hr;
    bool signalled;
  } steps[] = {
      // The probe's two whole-movie rectangles are still to draw; a one-frame movie invalidates no more.
      {"the probe's rectangles", [] {}, S_OK, true},
      {"nothing new", [] {}, S_FALSE, false},
      {"a null rectangle", [&] { host->InvalidateRect(nullptr, FALSE); }, S_FALSE, false},
      {"one rectangle", [&] { host->InvalidateRect(&r, FALSE); }, S_OK, true},
      {"and nothing after it", [] {}, S_FALSE, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.before();
    EXPECT_HR(s.hr, host->RenderFrame());
    EXPECT_EQ(s.signalled, WaitForSingleObject(frameEvent, 0) == WAIT_OBJECT_0);
  }
  host->DestroyControl();
  EXPECT_HR(E_FAIL, host->EnableRendering(FALSE));
  CloseHandle(frameEvent);
}

// In the no-clock mode each read steps the movie one frame: the picture read is the control's frame
// as the kit's formula gives it; an unchanged picture is not read again.
TEST_F(FlashHost, FrameReadsStepTheMovieInTheNoClockMode) {
  constexpr int kW = 64, kH = 48;
  CComPtr<CComObject<CFlashHost>> host = NewHost();
  CComPtr<IShockwaveFlash> flash;
  ASSERT_HR(S_OK, host->CreateControl(MovieStream(corvane::test::PlainMovie(kW, kH, 5)), 0, &flash));
  ASSERT_HR(S_OK, host->EnableRendering(TRUE));
  std::vector<BYTE> frame(kW * kH * 4);
  for (int read = 0; read < 3; ++read) {
    SCOPED_TRACE(read);
    ASSERT_HR(S_OK, host->GetFrame(frame.data(), kFccARGB32, -kW * 4));
    LONG n = -1;
    ASSERT_HR(S_OK, flash->get_FrameNum(&n));
    int wrong = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const corvane::flash::GeneratedPixel p = corvane::flash::GeneratedPictureAt(n, x, y);
        const BYTE* got = &frame[(static_cast<size_t>(y) * kW + x) * 4];
        wrong += got[0] != p.b || got[1] != p.g || got[2] != p.r || got[3] != p.a;
      }
    EXPECT_EQ(0, wrong) << "frame " << n;
  }
  // A stopped movie invalidates nothing: the read does no conversion and leaves the buffer alone.
  ASSERT_HR(S_OK, flash->Stop());
  std::vector<BYTE> untouched(frame.size(), 0xAB);
  EXPECT_HR(S_FALSE, host->GetFrame(untouched.data(), kFccARGB32, -kW * 4));
  EXPECT_EQ(std::vector<BYTE>(frame.size(), 0xAB), untouched);
  EXPECT_HR(S_FALSE, host->GetFrame(nullptr, kFccARGB32, 0));

  // The background is the surface's fill value; setting it redraws the view.
  ASSERT_HR(S_OK, host->SetBackgroundColor(0x80FF0000));
  DWORD colour = 0;
  EXPECT_HR(S_OK, host->GetBackgroundColor(&colour));
  EXPECT_EQ(0x80FF0000u, colour);
  host->DestroyControl();
}

// On a clock of its own the timer releases the shell's semaphore once per frame interval; each
// release is one render step, the sound object told the time first, and frame reads do not step.
TEST_F(FlashHost, OwnClockReleasesTheTickSemaphore) {
  constexpr int kW = 64, kH = 48;
  CComPtr<CComObject<CFlashHost>> host = NewHost();
  CComPtr<IShockwaveFlash> flash;
  ASSERT_HR(S_OK, host->CreateControl(MovieStream(corvane::test::PlainMovie(kW, kH, 50)), 0, &flash));
  std::vector<std::string> log;
  ASSERT_HR(S_OK, host->SetTickListener(corvane::test::TestListener::Make(&log)));
  ASSERT_HR(S_OK, host->ResetTimer());
  HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 1000, nullptr);
  ASSERT_HR(S_OK, host->SetClock(nullptr, semaphore));
  HWND notify = nullptr;  // the site's own hidden window serves as the one told of frames
  ASSERT_HR(S_OK, host->GetWindow(&notify));
  EXPECT_HR(S_OK, host->SetNotifyWindow(notify, WM_APP + 7));
  ASSERT_HR(S_OK, host->EnableRendering(TRUE));  // advises the clock, and ticks once at once
  EXPECT_EQ(std::vector<std::string>{"time 0"}, log);

  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(semaphore, 10'000));
  EXPECT_HR(S_OK, host->RenderFrame());
  EXPECT_EQ((std::vector<std::string>{"time 0", "time 40"}), log);  // 25 frames a second
  MSG message{};
  EXPECT_TRUE(PeekMessageW(&message, notify, WM_APP + 7, WM_APP + 7, PM_REMOVE));
  LONG before = -1, after = -2;
  flash->get_FrameNum(&before);
  std::vector<BYTE> frame(kW * kH * 4);
  EXPECT_HR(S_OK, host->GetFrame(frame.data(), kFccARGB32, -kW * 4));
  EXPECT_HR(S_FALSE, host->GetFrame(frame.data(), kFccARGB32, -kW * 4));  // drawn once, read once
  flash->get_FrameNum(&after);
  EXPECT_EQ(before, after);

  EXPECT_HR(S_OK, host->SetNotifyWindow(reinterpret_cast<HWND>(0x1234), WM_APP));  // not a window: cleared
  const RECT r{0, 0, 8, 8};
  host->InvalidateRect(&r, FALSE);
  EXPECT_HR(S_OK, host->RenderFrame());
  EXPECT_FALSE(PeekMessageW(&message, notify, 0, 0, PM_REMOVE));
  host->DestroyControl();
  CloseHandle(semaphore);
}

// The script table of the child processes below: two stream players (one that reports its size,
// one that never does), a movie whose frame 1 calls out, and the third creation failing.
void WriteScriptTable() {
  const auto config = corvane::test::MakeTempDir("flashcfg") / "flash.json";
  std::ofstream(config) << R"({"movies": [
    {"movie": "stream.swf", "variables": {"videoProps.width": "853.4", "videoProps.height": "480"}},
    {"movie": "silent.swf", "variables": {"videoProps.width": "", "statusProps": "undefined"}},
    {"movie": "calls.swf", "calls": [{"frame": 1, "script": "try { __flash__toXML(notify(1)) ; } catch (e) { }"}]}],
    "faults": {"create": 4}})";
  setenv("CORVANE_FLASH_CONFIG", config.c_str(), 1);
}

// Exits with a bit set for each check that failed (0: all held).
void ScriptedCreations() {
  WriteScriptTable();
  const auto dir = corvane::test::MakeTempDir("movies");
  const std::vector<uint8_t> movie = corvane::test::PlainMovie(64, 48, 4);
  int failed = 0;
  {  // "853.4" x "480" reported by the stream player: 854 x 480.
    CComPtr<CComObject<CFlashHost>> host = NewHost();
    const HRESULT hr = host->CreateControl(MovieBag(dir / "stream.swf", movie, true), 0, nullptr);
    int w = 0, h = 0;
    host->GetViewSize(TRUE, &w, &h);
    if (hr != S_OK || w != 854 || h != 480) failed |= 1;
    host->GetViewSize(FALSE, &w, &h);
    if (w != 854 || h != 480) failed |= 2;
    host->DestroyControl();
  }
  {  // A player that never reports its size, after ten seconds.
    CComPtr<CComObject<CFlashHost>> host = NewHost();
    if (host->CreateControl(MovieBag(dir / "silent.swf", movie, true), 0, nullptr) != FLASH_E_STREAMSIZE) failed |= 4;
    host->DestroyControl();
  }
  {  // The movie's call reaches the script handler given before the control was made.
    CComPtr<CComObject<CFlashHost>> host = NewHost();
    corvane::test::ScriptRecorder scripts;
    host->SetScriptHandler(&scripts);
    if (host->CreateControl(MovieBag(dir / "calls.swf", movie, false), 0, nullptr) != S_OK) failed |= 8;
    const std::vector<std::u16string> want = {u"try { __flash__toXML(notify(1)) ; } catch (e) { }"};
    if (scripts.scripts != want) failed |= 16;
    host->DestroyControl();
  }
  {  // The fourth creation fails; the window it made stays until DestroyControl.
    CComPtr<CComObject<CFlashHost>> host = NewHost();
    if (host->CreateControl(MovieStream(movie), 0, nullptr) != FLASH_E_NOCONTROL) failed |= 32;
    if (host->CreateControl(MovieStream(movie), 0, nullptr) != E_FAIL) failed |= 64;
    host->DestroyControl();
    if (host->CreateControl(MovieStream(movie), 0, nullptr) != S_OK) failed |= 128;
    host->DestroyControl();
  }
  std::exit(failed);
}

TEST(FlashHostScripted, StreamSizesCallsAndTheCreationFault) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ScriptedCreations(), testing::ExitedWithCode(0), "");
}

}  // namespace
