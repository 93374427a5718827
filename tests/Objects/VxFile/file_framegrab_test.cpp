// Single frames of the file object: the grab object it opens on the current file with the decoder
// module, the sources that refuse to grab, a failed grab remembered, and the idle thread that
// closes the grab object after ten steps without a grab (stepped by the test).
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "CoVxFile.h"
#include "SourcesHost.h"
#include "support/Support.h"

namespace {

constexpr HRESULT kNotSupported = static_cast<HRESULT>(0x80070032);
constexpr HRESULT kInvalidMedia = static_cast<HRESULT>(0x800710CC);

// The idle thread's pauses, released by the test one step at a time.
class Stepper {
 public:
  void Pause(DWORD ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    pauses_.push_back(ms);
    ++entered_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return free_ || allowed_ >= entered_; });
  }
  // Waits until the thread has made `steps` steps in all and stands in its pause.
  bool WaitSteps(int steps) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return entered_ >= steps; });
  }
  // Lets `more` steps run and waits until the thread stands in the pause after them.
  bool Run(int more) {
    int target = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      allowed_ += more;
      target = allowed_ + 1;
      cv_.notify_all();
    }
    return WaitSteps(target);
  }
  void Free() {
    std::lock_guard<std::mutex> lock(mutex_);
    free_ = true;
    cv_.notify_all();
  }
  // Stops the thread again at its next pause.
  void Block() {
    std::lock_guard<std::mutex> lock(mutex_);
    free_ = false;
    allowed_ = entered_;
  }
  std::vector<DWORD> Pauses() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pauses_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int entered_ = 0;
  int allowed_ = 0;
  bool free_ = false;
  std::vector<DWORD> pauses_;
};

using corvane::test::Eventually;

class FileFrameGrabTest : public corvane::test::PrivateEnvTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::filesystem::path(corvane::test::MakeTempDir("grab"));
    ASSERT_TRUE(sourcestest::Ffmpeg("-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440 -t 2 "
                                    "-pix_fmt yuv420p -c:v libx264 -g 5 -c:a aac '" + (*dir_ / "clip.mp4").string() + "'"));
    ASSERT_TRUE(sourcestest::Ffmpeg("-f lavfi -i sine=frequency=440 -t 1 '" + (*dir_ / "tone.wav").string() + "'"));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    corvane::test::PrivateEnvTest::SetUp();
    ASSERT_HR(S_OK, CComObject<CCoVxFile>::CreateInstance(&file));
    hold = file->GetUnknown();
    file->FrameGrab().PauseSet([this](DWORD ms) { stepper.Pause(ms); });
  }
  void TearDown() override {
    stepper.Free();
    hold.Release();
    corvane::test::PrivateEnvTest::TearDown();
  }
  static std::u16string Path(const char* name) {
    const std::string path = (*dir_ / name).string();
    return std::u16string(path.begin(), path.end());
  }
  void Open(const char* name) { file->CurrentPath().Store(Path(name).c_str()); }
  void Set(LPCWSTR key, LPCWSTR value) { ASSERT_HR(S_OK, file->PropsSet(CComBSTR(key), CComBSTR(value))); }
  // A grab at `seconds`: its result, and the frame's start time in seconds (-1 without a frame).
  HRESULT Grab(double seconds, double* at = nullptr) {
    CComPtr<IVxFrame> frame;
    const HRESULT hr = file->FileFrameGet(seconds, 0, &frame);
    VX_TIME time{};
    CComQIPtr<IQvFrame> picture(frame);
    if (picture) picture->QvTimeGet(&time);
    if (at) *at = picture ? static_cast<double>(time.rtStartTime) / 1e7 : -1;
    return hr;
  }
  IVxFile* Held() {
    CComExternal<IVxFile>& holder = file->FrameGrab().Holder();
    return holder.IsHeld() ? holder.ObjectGet().p : nullptr;
  }

  static std::filesystem::path* dir_;
  CComObject<CCoVxFile>* file = nullptr;
  CComPtr<IUnknown> hold;
  Stepper stepper;
};
std::filesystem::path* FileFrameGrabTest::dir_ = nullptr;

TEST_F(FileFrameGrabTest, GrabsReuseTheirObjectUntilItHasIdledForTenSteps) {
  Open("clip.mp4");
  double at = -1;
  ASSERT_HR(S_OK, Grab(1.0, &at));
  EXPECT_NEAR(1.0, at, 0.041);
  IVxFile* const first = Held();
  ASSERT_NE(nullptr, first);
  ASSERT_TRUE(stepper.WaitSteps(1));
  EXPECT_EQ(9, file->FrameGrab().IdleCount());
  ASSERT_TRUE(stepper.Run(3));
  EXPECT_EQ(6, file->FrameGrab().IdleCount());

  // A grab while the object idles takes the same object and tops the count up.
  ASSERT_HR(S_OK, Grab(0.4, &at));
  EXPECT_NEAR(0.4, at, 0.041);
  EXPECT_EQ(first, Held());
  EXPECT_EQ(16, file->FrameGrab().IdleCount());
  EXPECT_TRUE(file->FrameGrab().Used());

  // Run out: closed and destroyed, then the thread sleeps until the next grab.
  ASSERT_TRUE(stepper.Run(16));
  EXPECT_EQ(0, file->FrameGrab().IdleCount());
  EXPECT_EQ(first, Held());
  stepper.Free();
  EXPECT_TRUE(Eventually([&] { return Held() == nullptr && file->FrameGrab().IdleCount() == -1; }));
  for (const DWORD ms : stepper.Pauses()) EXPECT_EQ(100u, ms);

  // The next grab opens a new object.
  stepper.Block();
  ASSERT_HR(S_OK, Grab(1.5, &at));
  EXPECT_NEAR(1.5, at, 0.041);
  EXPECT_NE(nullptr, Held());
  file->FrameGrabClose_I(5000);
  EXPECT_EQ(nullptr, Held());
}

TEST_F(FileFrameGrabTest, AnotherFileReopensTheHeldObject) {
  Set(u"object::external_process", u"true");  // no host program here: made in process
  Open("clip.mp4");
  ASSERT_HR(S_OK, Grab(0.2));
  IVxFile* const first = Held();
  Open("tone.wav");
  EXPECT_HR(kInvalidMedia, Grab(0.2));  // the decoder finds no picture in it
  EXPECT_EQ(first, Held());
  CComBSTR path;
  ASSERT_HR(S_OK, first->FileNameGet(&path));
  EXPECT_EQ(Path("tone.wav"), std::u16string(path.m_str));
}

TEST_F(FileFrameGrabTest, ColourNamesAndPicturesGrabFromThePictureSource) {
  for (const char* name : {"Red", "colorbars-pal"}) {
    SCOPED_TRACE(name);
    file->CurrentPath().Store(std::u16string(name, name + strlen(name)).c_str());
    CComPtr<IVxFrame> frame;
    ASSERT_HR(S_OK, file->FileFrameGet(0, 0, &frame));
    EXPECT_TRUE(frame);
    ASSERT_NE(nullptr, Held());
    CComPtr<IUnknown> packer;  // the picture source packs its own frames; the decoder does not
    EXPECT_HR(S_OK, Held()->QueryInterface(IID_IVxPacker_I, reinterpret_cast<void**>(&packer)));
  }
  // A file after a picture gets the decoder again.
  Open("clip.mp4");
  CComPtr<IVxFrame> frame;
  ASSERT_HR(S_OK, file->FileFrameGet(0, 0, &frame));
  CComPtr<IUnknown> packer;
  EXPECT_HR(E_NOINTERFACE, Held()->QueryInterface(IID_IVxPacker_I, reinterpret_cast<void**>(&packer)));
}

TEST_F(FileFrameGrabTest, SourcesWithoutPicturesAndFailedGrabs) {
  Open("clip.mp4");
  EXPECT_HR(E_POINTER, file->FileFrameGet(0, 0, nullptr));

  // Network streams never grab; an open file without a picture track refuses at once.
  Set(u"file::info::network", u"true");
  EXPECT_HR(kNotSupported, Grab(0));
  Set(u"file::info::network", u"false");
  __atomic_store_n(&file->m_eState, static_cast<LONG>(eVxS_Stopped), __ATOMIC_SEQ_CST);
  Set(u"file::info::video_tracks", u"0");
  EXPECT_HR(kInvalidMedia, Grab(0));
  EXPECT_EQ(nullptr, Held());
  Set(u"file::info::video_tracks", u"1");
  EXPECT_HR(S_OK, Grab(0));

  // A grab that failed is answered again without a new attempt, even once the file is there.
  file->FrameGrabClose_I(5000);
  Open("later.mp4");
  const HRESULT failed = Grab(0);
  EXPECT_TRUE(FAILED(failed));
  std::filesystem::copy_file(*dir_ / "clip.mp4", *dir_ / "later.mp4");
  file->FrameGrabClose_I(5000);
  EXPECT_HR(failed, Grab(0));
  EXPECT_EQ(nullptr, Held());
}

}  // namespace
