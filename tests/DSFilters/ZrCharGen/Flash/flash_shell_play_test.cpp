// The Flash shell playing: Flash video files and an RTMP stream through the player movies, the end
// of a clip, a command the worker never finishes, calls out of the movie with their answer and the
// seek request of a stream (in a fresh process with a script table of the stand-in control).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "CoZrCharGen.h"
#include "Flash/FlashShellObject.h"
#include "SwfFixture.h"
#include "com/refcounted.h"
#include "support/Servers.h"
#include "support/Support.h"
#include "win/registry.h"
#include "win/utf.h"

namespace {

constexpr DWORD kArgb32 = 0x773C9AC0;

void FileWrite(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

CComPtr<IFlashShell> NewShell() {
  CComPtr<IFlashShell> shell;
  EXPECT_HR(S_OK, CreateFlashObject(&shell));
  return shell;
}

CComPtr<IFlashProperties> PropertiesOf(IFlashShell* shell) { return CComQIPtr<IFlashProperties>(shell); }

// The movie's own size as the shell tells it ({-1, -1} when it does not).
std::pair<int, int> OwnSize(IFlashShell* shell) {
  int w = -1, h = -1;
  if (PropertiesOf(shell)->GetSize(TRUE, &w, &h) != S_OK) return {-1, -1};
  return {w, h};
}

// `count` pictures of a running movie of `w` x `h`; each must be new (S_OK) and differ from the one
// before.
bool PicturesChange(IFlashShell* shell, int w, int h, int count) {
  std::vector<BYTE> picture(size_t(w) * h * 4), previous;
  for (int i = 0; i < count; ++i) {
    if (shell->GetVideo(picture.data(), DWORD(picture.size()), kArgb32, w * 4) != S_OK) return false;
    if (i > 0 && picture == previous) return false;
    previous = picture;
  }
  return true;
}

class FlashShellPlay : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    ASSERT_HR(S_OK, FlashPlayerFilesWrite());
  }
};

TEST_F(FlashShellPlay, FlashVideoFilesPlayThroughThePlayerMovie) {
  struct Case {
    const char* name;
    const char* args;
  } cases[] = {
      {"clip.flv", "-c:v flv"},
      {"clip.f4v", "-c:v libx264 -pix_fmt yuv420p -f f4v -movflags +faststart"},
  };
  CComPtr<IFlashShell> shell = NewShell();
  CComPtr<IFlashProperties> props = PropertiesOf(shell);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path file = Dir() / c.name;
    ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=352x288:rate=25 -t 2 " +
                                          std::string(c.args) + " '" + file.string() + "'"));
    ASSERT_HR(S_OK, shell->CreateFlash(CComBSTR(file.u16string().c_str()), FALSE)) << "the control gets flv.swf";
    ASSERT_HR(S_OK, shell->SetMode(FMODE_NoClock, nullptr));
    EXPECT_EQ(std::make_pair(352, 288), OwnSize(shell));
    // The container's duration (ffprobe's) in steps of the control's 40 ms.
    std::string seconds;
    ASSERT_TRUE(corvane::test::RunCommand(
        "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file.string() + "'", &seconds));
    int frames = 0;
    ASSERT_HR(S_OK, props->GetTotalFrames(&frames));
    EXPECT_EQ(std::lround(std::atof(seconds.c_str()) / 0.04), frames) << seconds;
    ASSERT_HR(S_OK, shell->Run());
    EXPECT_TRUE(PicturesChange(shell, 352, 288, 5));
  }

  // A query is left out for the file test, but the control is given the whole text.
  const std::filesystem::path swf = Dir() / "plain.swf";
  FileWrite(swf, corvane::test::PlainMovie(200, 100, 6));
  ASSERT_HR(S_OK, shell->CreateFlash(CComBSTR((swf.u16string() + u"?x=1").c_str()), FALSE));
  EXPECT_EQ(std::make_pair(200, 100), OwnSize(shell)) << "the header of the file without the query";
  int frames = 0;
  ASSERT_HR(S_OK, props->GetTotalFrames(&frames));
  EXPECT_EQ(6, frames);
  int frame = 0;
  EXPECT_HR(E_FAIL, props->GetCurrentFrame(&frame)) << "no movie of that whole name";
}

TEST_F(FlashShellPlay, AnRtmpStreamPlaysThroughThePlayerMovieRealClock) {
  const int port = corvane::test::FreeLoopbackPort();
  corvane::test::ExternalProcess server;
  const std::string url = "rtmp://127.0.0.1:" + std::to_string(port) + "/live/cam";
  ASSERT_TRUE(server.Start({"ffmpeg", "-v", "error", "-re", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t",
                            "30", "-c:v", "flv", "-f", "flv", "-listen", "1", url},
                           Dir() / "ffmpeg.log"));
  ASSERT_TRUE(corvane::test::WaitForTcpListener(port, 15000)) << "the stream server is not listening";
  CComPtr<IFlashShell> shell = NewShell();
  // Opening a live stream may outlast the 3000 ms of a posted command: the load then goes on alone.
  const HRESULT hr = shell->CreateFlash(CComBSTR(corvane::win::ToUtf16(url + ".flv").c_str()), FALSE);
  ASSERT_TRUE(hr == S_OK || hr == HRESULT_FROM_WIN32(ERROR_TIMEOUT)) << std::hex << hr;
  int state = FSTATE_Closed;
  for (int i = 0; i < 150 && state != FSTATE_Stopped; ++i) {
    shell->GetState(&state);
    if (state != FSTATE_Stopped) Sleep(100);
  }
  ASSERT_EQ(FSTATE_Stopped, state);
  ASSERT_HR(S_OK, shell->SetMode(FMODE_NoClock, nullptr));
  CComPtr<IFlashProperties> props = PropertiesOf(shell);
  EXPECT_EQ(std::make_pair(320, 240), OwnSize(shell));
  LONGLONG duration = 0;
  ASSERT_HR(S_OK, props->GetFrameDuration(&duration));
  EXPECT_EQ(400000, duration) << "the player's frame rate";
  ASSERT_HR(S_OK, shell->Run());
  // The stand-in control gives a live stream (no duration) one frame: its picture, drawn once.
  std::vector<BYTE> picture(320 * 240 * 4);
  EXPECT_TRUE(SUCCEEDED(shell->GetVideo(picture.data(), DWORD(picture.size()), kArgb32, 320 * 4)));
  EXPECT_NE(std::vector<BYTE>(picture.size()), picture);
  EXPECT_HR(S_OK, props->SetCurrentFrame(50));
  shell.Release();
  props.Release();
  server.Stop(1000);
}

// ---- in a fresh process with a script table ----

// The generator's side as a test sees it: it records each call and answers "notify" at once, as
// a client of OnFlashCallback answers through FlashSetReturnValueCB; "hang" waits for the test.
class StandInGenerator : public CRefCounted<StandInGenerator, IFlashExternal> {
 public:
  std::vector<std::u16string> calls;
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~StandInGenerator() { CloseHandle(release); }
  STDMETHOD(CallExternal)(BSTR method, BSTR parameters, BSTR itemId, IFlashProperties* shell) override {
    calls.push_back(std::u16string(method) + u"|" + parameters + u"|" + itemId);
    if (std::u16string(method) == u"notify") shell->SetReturnValue(CComBSTR(u"answer"));
    if (std::u16string(method) == u"hang") WaitForSingleObject(release, 8000);
    return S_OK;
  }
};

// A client of the generator that answers a movie's call from its handler, as clients do.
class AnsweringClient : public CRefCounted<AnsweringClient, IZrCharGenCallback> {
 public:
  explicit AnsweringClient(CCoCharGen* generator) : generator_(generator) {}
  std::vector<std::u16string> heard;
  STDMETHOD(OnFrame)(LONGLONG, DOUBLE, LONG, LONG) override { return S_OK; }
  STDMETHOD(OnEndOfClip)(LONGLONG, BSTR) override { return S_OK; }
  STDMETHOD(OnTransitionDone)(LONGLONG, BSTR, VARIANT_BOOL) override { return S_OK; }
  STDMETHOD(OnFlashCallback)(LONGLONG, BSTR id, BSTR method, BSTR params) override {
    heard.push_back(std::u16string(id) + u"|" + method + u"|" + params);
    return generator_->FlashSetReturnValueCB(CComBSTR(u"from the client"));
  }
  STDMETHOD(OnCGEvent)(LONGLONG, BSTR, BSTR, BSTR) override { return S_OK; }

 private:
  CCoCharGen* generator_;
};

void WriteScriptTable() {
  const auto config = corvane::test::MakeTempDir("shellcfg") / "flash.json";
  std::ofstream(config) << R"({"movies": [
    {"movie": "calls.swf", "calls": [
      {"frame": 1, "script": "try { __flash__toXML(notify(\"a\",2)) ; } catch (e) { \"<undefined/>\"; }", "result": "reply"},
      {"frame": 2, "script": "try { __flash__toXML(done()) ; } catch (e) { \"<undefined/>\"; }", "result": "reply2"}]},
    {"movie": "hang.swf", "calls": [{"frame": 1, "script": "try { __flash__toXML(hang()) ; } catch (e) { }"}]},
    {"movie": "hang2.swf", "calls": [{"frame": 2, "script": "try { __flash__toXML(hang()) ; } catch (e) { }"}]},
    {"movie": "eof.swf", "streamEOF": 2},
    {"movie": "rtmp.swf", "functions": {
      "<invoke name=\"setPos\"><arguments><string>2.000000</string></arguments></invoke>": "<true/>"}}]})";
  setenv("CORVANE_FLASH_CONFIG", config.c_str(), 1);
}

CComPtr<IFlashShell> Loaded(const std::filesystem::path& movie) {
  CComPtr<IFlashShell> shell;
  if (FAILED(CreateFlashObject(&shell)) || shell->CreateFlash(CComBSTR(movie.u16string().c_str()), FALSE) != S_OK ||
      shell->SetMode(FMODE_NoClock, nullptr) != S_OK || PropertiesOf(shell)->SetProperty(FPROP_Loop, 0) != S_OK)
    shell.Release();
  return shell;
}

// Undrawn pictures asked for until `ended` is signalled or `rounds` have passed; the rounds taken.
int RoundsToEnd(IFlashShell* shell, HANDLE ended, int rounds, int pauseMs) {
  for (int i = 0; i < rounds; ++i) {
    shell->GetVideo(nullptr, 0, kArgb32, 0);
    if (WaitForSingleObject(ended, 0) == WAIT_OBJECT_0) return i;
    if (pauseMs) Sleep(pauseMs);
  }
  return rounds;
}

int ScriptedShell() {
  WriteScriptTable();
  const auto dir = corvane::test::MakeTempDir("shellmovies");
  const std::vector<uint8_t> movie = corvane::test::PlainMovie(64, 48, 4);
  for (const char* name : {"calls.swf", "hang.swf", "hang2.swf", "eof.swf", "plain.swf"}) FileWrite(dir / name, movie);
  int failed = 0;
  CComPtr<StandInGenerator> generator = StandInGenerator::Make();
  {  // The movie's call reaches the generator; its answer lands in the movie, a stray one does not.
    CComPtr<IFlashShell> shell = Loaded(dir / "calls.swf");
    CComPtr<IFlashProperties> props = shell ? PropertiesOf(shell) : nullptr;
    if (!props || props->SetExternal(generator, CComBSTR(u"item7")) != S_OK || shell->Run() != S_OK) return 251;
    // Frame 1 calls notify("a",2), which the generator answers; frame 2 calls done(), unanswered.
    for (int i = 0; i < 3 && generator->calls.empty(); ++i) shell->GetVideo(nullptr, 0, kArgb32, 0);
    CComBSTR reply;
    if (props->GetVariable(CComBSTR(u"reply"), &reply) != S_OK || reply != u"answer") failed |= 1;
    props->SetReturnValue(CComBSTR(u"stray"));
    for (int i = 0; i < 3 && generator->calls.size() < 2; ++i) shell->GetVideo(nullptr, 0, kArgb32, 0);
    reply.Empty();
    if (props->GetVariable(CComBSTR(u"reply2"), &reply) != E_FAIL) failed |= 2;
    const std::vector<std::u16string> want = {u"notify|\"a\",2|item7", u"done||item7"};
    if (generator->calls != want) failed |= 4;
  }
  {  // Through the generator: its client hears the call and its answer lands in the movie (the
     // generator calls its clients at once when told so).
    const DWORD sync = 1;
    if (RegSetKeyValueW(HKEY_CURRENT_USER, kCharGenRegistryKey, u"on_event.sync", REG_DWORD, &sync, 4) != ERROR_SUCCESS)
      return 245;
    CComObject<CCoCharGen>* made = nullptr;
    if (FAILED(CComObject<CCoCharGen>::CreateInstance(&made))) return 250;
    CComPtr<IUnknown> hold(made->GetUnknown());
    CComPtr<AnsweringClient> client = AnsweringClient::Make(made);
    CComPtr<IFlashShell> shell = Loaded(dir / "calls.swf");
    CComPtr<IFlashProperties> props = shell ? PropertiesOf(shell) : nullptr;
    if (!props || made->AddCallback(client, 3) != S_OK ||
        props->SetExternal(static_cast<IFlashExternal*>(made), CComBSTR(u"item9")) != S_OK || shell->Run() != S_OK)
      return 249;
    for (int i = 0; i < 3 && client->heard.empty(); ++i) shell->GetVideo(nullptr, 0, kArgb32, 0);
    CComBSTR reply;
    if (props->GetVariable(CComBSTR(u"reply"), &reply) != S_OK || reply != u"from the client") failed |= 8192;
    if (client->heard.empty() || client->heard[0] != u"item9|notify|\"a\",2") failed |= 16384;
    props->SetExternal(nullptr, nullptr);
    made->RemoveCallback(client);
  }
  {  // A command the worker does not finish: the wait runs out, and the next post fails at once.
    CComPtr<IFlashShell> shell = Loaded(dir / "hang.swf");
    CComPtr<IFlashProperties> props = shell ? PropertiesOf(shell) : nullptr;
    if (!props || props->SetExternal(generator, CComBSTR(u"item8")) != S_OK) return 252;
    // The call of frame 1 comes in the command that steps onto it: the start or the first picture.
    DWORD start = GetTickCount();
    HRESULT hr = shell->Run();
    if (hr == S_OK) {
      start = GetTickCount();
      hr = shell->GetVideo(nullptr, 0, kArgb32, 0);
    }
    if (hr != HRESULT_FROM_WIN32(ERROR_TIMEOUT)) failed |= 8;
    if (GetTickCount() - start < 2900) failed |= 16;
    int frame = -1;
    if (props->GetCurrentFrame(&frame) != E_FAIL) failed |= 32;
    SetEvent(generator->release);
    Sleep(300);
    if (props->GetCurrentFrame(&frame) != S_OK || frame < 1) failed |= 64;
  }
  {  // A picture whose command overruns the wait: the call gives up after 3 s, and the worker,
     // finishing later, never writes into the caller's buffer (frame 2's call hangs until released).
    CComPtr<StandInGenerator> stuck = StandInGenerator::Make();
    CComPtr<IFlashShell> shell = Loaded(dir / "hang2.swf");
    CComPtr<IFlashProperties> props = shell ? PropertiesOf(shell) : nullptr;
    if (!props || props->SetExternal(stuck, CComBSTR(u"item6")) != S_OK || shell->Run() != S_OK) return 244;
    const LONG stride = 64 * 4;
    std::vector<BYTE> picture(size_t(stride) * 48, 0xEE);
    HRESULT hr = S_OK;
    for (int i = 0; i < 4 && hr != HRESULT_FROM_WIN32(ERROR_TIMEOUT); ++i)
      hr = shell->GetVideo(picture.data(), DWORD(picture.size()), kArgb32, stride);
    if (hr != HRESULT_FROM_WIN32(ERROR_TIMEOUT)) failed |= 262144;
    std::fill(picture.begin(), picture.end(), BYTE(0x11));  // the caller's again
    SetEvent(stuck->release);
    int frame = -1;
    for (int i = 0; i < 100 && props->GetCurrentFrame(&frame) == E_FAIL; ++i) Sleep(20);  // the worker is done
    if (std::count(picture.begin(), picture.end(), BYTE(0x11)) != std::ptrdiff_t(picture.size())) failed |= 262144;
    // The next picture comes as usual.
    if (FAILED(shell->GetVideo(picture.data(), DWORD(picture.size()), kArgb32, stride)) || picture[3] == 0x11)
      failed |= 262144;
    props->SetExternal(nullptr, nullptr);
  }
  {  // "streamEOF" ends the clip at the first undrawn picture.
    CComPtr<IFlashShell> shell = Loaded(dir / "eof.swf");
    HANDLE ended = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!shell || shell->SetVideoNotify(0, DWORD(reinterpret_cast<uintptr_t>(ended))) != S_OK || shell->Run() != S_OK)
      return 253;
    HRESULT hr = S_OK;
    for (int i = 0; i < 10 && hr == S_OK; ++i) {  // the frames up to the last, each drawn
      hr = shell->GetVideo(nullptr, 0, kArgb32, 0);
      if (hr == S_OK && WaitForSingleObject(ended, 0) != WAIT_TIMEOUT) failed |= 128;
    }
    if (hr != S_FALSE || WaitForSingleObject(ended, 0) != WAIT_OBJECT_0) failed |= 256;
    CloseHandle(ended);
  }
  {  // Without a target nothing is checked; then the first undrawn picture arms, one 200 ms later ends.
    CComPtr<IFlashShell> shell = Loaded(dir / "plain.swf");
    HANDLE ended = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!shell || shell->Run() != S_OK) return 254;
    RoundsToEnd(shell, ended, 6, 50);  // past the last frame, nothing to tell
    if (shell->SetVideoNotify(0, DWORD(reinterpret_cast<uintptr_t>(ended))) != S_OK) return 255;
    const DWORD armed = GetTickCount();
    if (RoundsToEnd(shell, ended, 1, 0) != 1) failed |= 512;  // armed
    // A round under 200 ms after the arm does not end it (held only when the machine was that quick).
    const bool early = RoundsToEnd(shell, ended, 1, 0) == 0;
    if (early && GetTickCount() - armed < 150) failed |= 512;
    Sleep(220);
    if (!early && RoundsToEnd(shell, ended, 1, 0) != 0) failed |= 1024;
    // Once per run: stopping and running again clears the mark, and the end comes anew.
    if (RoundsToEnd(shell, ended, 2, 250) != 2) failed |= 2048;
    shell->Stop();
    shell->Run();
    if (RoundsToEnd(shell, ended, 12, 60) >= 12) failed |= 4096;
    CloseHandle(ended);
  }
  {  // A looping movie never ends.
    CComPtr<IFlashShell> shell = Loaded(dir / "plain.swf");
    HANDLE ended = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!shell || PropertiesOf(shell)->SetProperty(FPROP_Loop, 1) != S_OK ||
        shell->SetVideoNotify(0, DWORD(reinterpret_cast<uintptr_t>(ended))) != S_OK || shell->Run() != S_OK)
      return 248;
    if (RoundsToEnd(shell, ended, 10, 60) != 10) failed |= 32768;
    CloseHandle(ended);
  }
  {  // A seek on a stream asks its player for the position in seconds (answered: a pause to settle).
    const int port = corvane::test::FreeLoopbackPort();
    corvane::test::ExternalProcess server;
    const std::string url = "rtmp://127.0.0.1:" + std::to_string(port) + "/live/cam";
    if (!server.Start({"ffmpeg", "-v", "error", "-re", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "30",
                       "-c:v", "flv", "-f", "flv", "-listen", "1", url},
                      dir / "ffmpeg.log") ||
        !corvane::test::WaitForTcpListener(port, 15000))
      return 247;
    CComPtr<IFlashShell> shell = NewShell();
    shell->CreateFlash(CComBSTR(corvane::win::ToUtf16(url).c_str()), FALSE);
    int state = FSTATE_Closed;
    for (int i = 0; i < 150 && state != FSTATE_Stopped; ++i) {
      shell->GetState(&state);
      if (state != FSTATE_Stopped) Sleep(100);
    }
    if (state != FSTATE_Stopped || shell->Run() != S_OK) return 246;
    const DWORD start = GetTickCount();
    if (PropertiesOf(shell)->SetCurrentFrame(50) != S_OK) failed |= 65536;  // 50 frames at 25 fps: 2 s
    if (GetTickCount() - start < 95) failed |= 131072;
    shell.Release();
    server.Stop(1000);
  }
  return failed;
}

class FlashShellScripted : public corvane::test::PrivateEnvTest {};

TEST_F(FlashShellScripted, CallsOutTheEndOfAClipAndAStuckCommandRealClock) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // An exit code keeps 8 bits: the checks that failed are told on the error output.
  auto run = [] {
    const int failed = ScriptedShell();
    if (failed) std::fprintf(stderr, "failed checks 0x%X\n", static_cast<unsigned>(failed));
    std::exit(failed ? 1 : 0);
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
}

}  // namespace
