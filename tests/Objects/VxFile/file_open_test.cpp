// Opening files with the file object: which source a path gets and with which options, reuse of a
// chain that already holds the path, fallback to the other back-end, the host program, the
// opposite chain prepared on its own thread, the change types in every object state, the file's
// information from the real decoder, and object start and close.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "Base/VxModule.h"
#include "CoVxFile.h"
#include "FakeChain.h"
#include "TypeLib/Quorvel.h"
#include "support/Support.h"

namespace {

using corvane::test::FakeFileChain;
using corvane::test::Narrow;

constexpr HRESULT kBusy = static_cast<HRESULT>(0x800700AA);
constexpr HRESULT kTimeout = static_cast<HRESULT>(0x800705B4);
constexpr HRESULT kAborted = static_cast<HRESULT>(0x8007042B);
const CLSID kDecoderClass = {0xD6FC798C, 0xB43E, 0x43EB, {0xB1, 0x35, 0x5F, 0x87, 0xCF, 0x93, 0xB9, 0x84}};

bool Has(const std::u16string& text, const std::u16string& part) { return text.find(part) != std::u16string::npos; }

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Media made once per test program.
struct Media {
  std::string clip;     // 5 s, 25 fps, 320x240, timecode 01:02:03:04, stereo sound
  std::string corrupt;  // bytes that are no media
  std::string empty;    // a file of no bytes
  std::string spaced;   // a copy of the clip whose name holds a space
  std::string timecode; // the clip's timecode tag as ffprobe reads it
};

const Media& TestMedia() {
  static const Media media = [] {
    Media m;
    const std::filesystem::path dir = corvane::test::MakeTempDir("open");
    m.clip = (dir / "clip.mp4").string();
    m.corrupt = (dir / "corrupt.mp4").string();
    m.empty = (dir / "empty.mp4").string();
    m.spaced = (dir / "my clip.mp4").string();
    EXPECT_TRUE(corvane::test::RunCommand(
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i "
        "sine=frequency=1000:sample_rate=48000 -t 5 -timecode 01:02:03:04 -c:v libx264 -preset ultrafast -c:a aac "
        "-shortest '" + m.clip + "'"));
    std::filesystem::copy_file(m.clip, m.spaced, std::filesystem::copy_options::overwrite_existing);
    std::ofstream(m.corrupt, std::ios::binary) << std::string(4096, '\x5A');
    std::ofstream(m.empty, std::ios::binary);
    corvane::test::RunCommand("ffprobe -v error -show_entries format_tags=timecode -of default=nw=1:nk=1 '" + m.clip + "'",
                              &m.timecode);
    while (!m.timecode.empty() && (m.timecode.back() == '\n' || m.timecode.back() == '\r')) m.timecode.pop_back();
    return m;
  }();
  return media;
}

class FileOpenTest : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    ASSERT_HR(S_OK, CComObject<CCoVxFile>::CreateInstance(&file_));
    hold_ = file_->GetUnknown();
    props_ = file_;
  }
  void TearDown() override {
    if (file_) file_->ObjectClose();
    props_.Release();
    hold_.Release();
    PrivateEnvTest::TearDown();
  }
  std::u16string Get(LPCWSTR key) {
    CComBSTR value;
    return props_->PropsGet(CComBSTR(key), &value) == S_OK && value.m_str ? std::u16string(value.m_str) : u"<missing>";
  }
  void Set(LPCWSTR key, LPCWSTR value) { ASSERT_HR(S_OK, props_->PropsSet(CComBSTR(key), CComBSTR(value))); }
  // A fake that reports "ffmpeg" in chain `slot`; the object keeps it for "ffmpeg" rebuilds.
  CComPtr<FakeFileChain> Fake(INT slot) {
    CComPtr<FakeFileChain> fake = FakeFileChain::Make(u"ffmpeg");
    file_->ChainSet(slot, fake);
    return fake;
  }
  void StateSet(eVxState state) { __atomic_store_n(&file_->m_eState, static_cast<LONG>(state), __ATOMIC_SEQ_CST); }
  std::u16string ChainPath(INT slot) {
    CComQIPtr<IVxFile> chain(file_->ChainGet(slot));
    CComBSTR path;
    if (chain) chain->FileNameGet(&path);
    return chain ? std::u16string(path.m_str ? path.m_str : u"") : u"<empty>";
  }
  std::u16string ChainDecode(INT slot) {
    CComQIPtr<IVxProps> chain(file_->ChainGet(slot));
    CComBSTR value;
    if (chain) chain->PropsGet(CComBSTR(u"decode"), &value);
    return chain ? std::u16string(value.m_str ? value.m_str : u"") : u"<empty>";
  }
  HRESULT Update(INT counter, LPCWSTR path, bool rewind = true, bool rebuild = false, bool tryLock = false) {
    return file_->UpdateFile_I(counter, path, rewind, -1.0, tryLock, "test", rebuild);
  }

  CComObject<CCoVxFile>* file_ = nullptr;
  CComPtr<IUnknown> hold_;
  CComQIPtr<IVxProps> props_;
};

// ---- rebuilding a chain ----

TEST_F(FileOpenTest, DecodedFileOpensWithTheOptionsLineAndIsInitialised) {
  Set(u"file::decode", u"FFMPEG");
  Set(u"file::hw_decode", u"true");
  Set(u"object::scaling_quality", u"high");
  CComPtr<FakeFileChain> fake = Fake(0);
  ASSERT_HR(S_OK, Update(0, u"/media/a.mp4"));
  EXPECT_EQ(u"/media/a.mp4", fake->path_);
  EXPECT_TRUE(Has(fake->options_, u"hw_decode=")) << Narrow(fake->options_);
  EXPECT_TRUE(Has(fake->options_, u"scaling_quality=")) << Narrow(fake->options_);
  EXPECT_FALSE(Has(fake->options_, u"file-type=")) << Narrow(fake->options_);
  // Opened, then initialised in order: the back-end closes first, the start comes last.
  const std::u16string calls = fake->Calls();
  EXPECT_LT(calls.find(u"Close"), calls.find(u"FileNameSet")) << Narrow(calls);
  EXPECT_LT(calls.find(u"FileNameSet"), calls.find(u"Init")) << Narrow(calls);
  EXPECT_LT(calls.find(u"Init"), calls.find(u"FileRateSet")) << Narrow(calls);
  EXPECT_NE(std::u16string::npos, calls.rfind(u"FilePlayStart")) << Narrow(calls);
  EXPECT_EQ(u"12.5", Get(u"file::duration").substr(0, 4));
  EXPECT_EQ(eVxFSK_File, file_->SourceKindGet());
  EXPECT_NE(fake->sets_.end(), std::find(fake->sets_.begin(), fake->sets_.end(), u"parent_name=VxFile"));
}

TEST_F(FileOpenTest, ChainThatHoldsThePathIsReinitialisedOrRefreshedInsteadOfRebuilt) {
  Set(u"file::decode", u"ffmpeg");
  CComPtr<FakeFileChain> fake = Fake(0);
  ASSERT_HR(S_OK, Update(0, u"/media/a.mp4"));
  // Same path without rewind: only the information is refreshed.
  EXPECT_HR(S_FALSE, Update(0, u"/media/a.mp4", false));
  EXPECT_EQ(1, fake->Count(u"FileNameSet"));
  EXPECT_EQ(1, fake->Count(u"Init"));
  // With rewind the chain is initialised again, still not reopened.
  EXPECT_HR(S_OK, Update(0, u"/media/a.mp4", true));
  EXPECT_EQ(1, fake->Count(u"FileNameSet"));
  EXPECT_EQ(2, fake->Count(u"Init"));
  // The rebuild flag and another path both reopen it.
  EXPECT_HR(S_OK, Update(0, u"/media/a.mp4", false, true));
  EXPECT_HR(S_OK, Update(0, u"/media/b.mp4", false));
  EXPECT_EQ(3, fake->Count(u"FileNameSet"));
  EXPECT_EQ(u"/media/b.mp4", fake->path_);
  // A source whose duration cannot be read is taken as an hour long.
  fake->hrInOut_ = E_FAIL;
  EXPECT_HR(S_OK, Update(0, u"/media/c.mp4"));
  EXPECT_EQ(u"3600", Get(u"file::duration").substr(0, 4));
}

TEST_F(FileOpenTest, RebuildsThatAreRefusedChangeNothing) {
  Set(u"file::decode", u"ffmpeg");
  CComPtr<FakeFileChain> fake = Fake(0);
  EXPECT_HR(E_INVALIDARG, Update(0, nullptr));  // no current path
  // The current chain is never touched while the object plays; the opposite one is.
  StateSet(eVxS_Running);
  EXPECT_HR(kTimeout, Update(0, u"/media/a.mp4"));
  CComPtr<FakeFileChain> opposite = Fake(1);
  EXPECT_HR(S_OK, Update(1, u"/media/a.mp4"));
  EXPECT_EQ(u"/media/a.mp4", opposite->path_);
  StateSet(eVxS_Stopped);
  // A busy object lock makes a try-lock rebuild give up at once.
  HANDLE locked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread holder([&] {
    file_->m_lockObject.WriteLock(true, nullptr);
    SetEvent(locked);
    WaitForSingleObject(release, INFINITE);
    file_->m_lockObject.WriteUnlock();
  });
  WaitForSingleObject(locked, INFINITE);
  EXPECT_HR(kBusy, Update(0, u"/media/b.mp4", true, false, true));
  SetEvent(release);
  holder.join();
  CloseHandle(locked);
  CloseHandle(release);
  EXPECT_EQ(0, fake->Count(u"FileNameSet"));
  EXPECT_HR(S_OK, Update(0, u"/media/b.mp4", true, false, true));
}

TEST_F(FileOpenTest, PathsChooseTheSourceKind) {
  Set(u"file::decode", u"ffmpeg");
  const struct {
    LPCWSTR path;
    bool forceFfmpeg;
    LPCWSTR live;  // the decoder's "live"
    eVxFileSourceKind kind;
    bool fakeKept;  // the decoder back-end stayed in the slot
  } cases[] = {
      {u"ts://Desk", false, u"false", eVxFSK_ObjectRef, false},
      {u"TESSALY://Desk", false, u"false", eVxFSK_ObjectRef, false},
      {u"Red", false, u"false", eVxFSK_Image, false},
      {u"colorbars", false, u"false", eVxFSK_Image, false},
      {u"/media/still.png", true, u"false", eVxFSK_File, true},
      {u"rtmp://host/app/stream", false, u"false", eVxFSK_Stream, true},
      {u"/media/a.mp4", false, u"true", eVxFSK_Stream, true},
      {u"/media/a.mp4", false, u"false", eVxFSK_File, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.path));
    Set(u"file::image.force_ffmpeg", c.forceFfmpeg ? u"true" : u"false");
    file_->CurrentPath().Store(c.path);
    CComPtr<FakeFileChain> fake = Fake(0);
    fake->live_ = c.live;
    Update(0, c.path, true, true);
    EXPECT_EQ(c.kind, file_->SourceKindGet());
    EXPECT_EQ(c.fakeKept, file_->ChainGet(0).p == static_cast<IVxObject_I*>(fake.p));
    if (!c.fakeKept) {
      EXPECT_EQ(1, fake->Count(u"Close"));  // the decoder was closed for the source
    }
  }
}

TEST_F(FileOpenTest, BackEndChoiceAndFallbackWithTheRealSources) {
  const Media& media = TestMedia();
  const std::u16string clip = Wide(media.clip);
  // "dshow" reaches the DirectShow source, "ffmpeg" the outside decoder.
  Set(u"file::decode", u"dshow");
  ASSERT_HR(S_OK, Update(0, clip.c_str(), true, true));
  EXPECT_EQ(u"dshow", ChainDecode(0));
  EXPECT_EQ(clip, ChainPath(0));
  Set(u"file::decode", u"ffmpeg");
  ASSERT_HR(S_OK, Update(0, clip.c_str(), true, true));
  EXPECT_EQ(u"ffmpeg", ChainDecode(0));
  EXPECT_NEAR(5.0, std::stod(Narrow(Get(u"file::duration"))), 0.1);

  // A back-end that cannot open: without fallback the slot is emptied ...
  CComPtr<FakeFileChain> failing = Fake(0);
  failing->hrInit_ = static_cast<HRESULT>(0x8004022F);
  EXPECT_HR(static_cast<HRESULT>(0x8004022F), Update(0, clip.c_str(), true, true));
  EXPECT_EQ(u"<empty>", ChainPath(0));
  EXPECT_GE(failing->Count(u"Close"), 2);
  // ... with it the other back-end opens the file.
  Set(u"file::decode.fallback", u"true");
  failing = Fake(0);
  failing->hrInit_ = static_cast<HRESULT>(0x8004022F);
  EXPECT_HR(S_OK, Update(0, clip.c_str(), true, true));
  EXPECT_EQ(u"dshow", ChainDecode(0));
  // A file neither back-end reads leaves the slot empty as well.
  EXPECT_FALSE(SUCCEEDED(Update(0, Wide(media.corrupt).c_str(), true, true)));
  EXPECT_EQ(u"<empty>", ChainPath(0));
}

// ---- the host program ----

class FileHostTest : public FileOpenTest {
 protected:
  void SetUp() override {
    runtime_ = QvFactory_Get();
    ASSERT_TRUE(runtime_);
    ASSERT_HR(S_OK, runtime_->PropsSet(CComBSTR(u"__vxserver_path_"), CComBSTR(VXSERVER_TEST_HOST_U)));
    FileOpenTest::SetUp();  // the object finds the host when it is made
    file_->ExternWaitSet(200);
  }
  void TearDown() override {
    FileOpenTest::TearDown();
    runtime_->PropsRemove(CComBSTR(u"__vxserver_path_"));
    unsetenv("VXSERVER_TEST_HOST");
  }
  CComQIPtr<IQvProps> runtime_;
};

TEST_F(FileHostTest, HostThatFailsGivesItsErrorAndTheDecoderIsMadeInProcess) {
  CComPtr<IVxObject_I> object;
  EXPECT_HR(kTimeout, file_->CreateExtern(0, kDecoderClass, &object));  // never announces itself
  setenv("VXSERVER_TEST_HOST", "exit", 1);
  EXPECT_HR(kAborted, file_->CreateExtern(0, kDecoderClass, &object));  // ends at once
  EXPECT_FALSE(object);
  EXPECT_EQ(0u, file_->DestroyExtern(0, 1000));  // nothing left to end

  // Eight hosts that end at once, then the decoder in process.
  Set(u"file::decode", u"ffmpeg");
  Set(u"object::external_process", u"true");
  const std::u16string clip = Wide(TestMedia().clip);
  file_->CurrentPath().Store(clip.c_str());
  ASSERT_HR(S_OK, Update(0, clip.c_str(), true, true));
  EXPECT_EQ(u"ffmpeg", ChainDecode(0));
  EXPECT_EQ(0u, file_->DestroyExtern(0, 1000));  // the decoder runs in this process
  EXPECT_EQ(clip, ChainPath(0));

  // A recorder's ".sbe" file is never decoded out of process.
  file_->CurrentPath().Store(u"/media/missing.sbe");
  file_->ChainSet(0, nullptr);
  Update(0, u"/media/missing.sbe", true, true);
  EXPECT_EQ(u"false", Get(u"object::external_process"));
}

// ---- the opposite chain ----

TEST_F(FileOpenTest, OppositeChainIsPreparedOnItsOwnThreadAndCloseWaitsForIt) {
  Set(u"file::decode", u"ffmpeg");
  file_->CurrentPath().Store(u"/media/a.mp4");
  CComPtr<FakeFileChain> current = Fake(0);
  CComPtr<FakeFileChain> opposite = Fake(1);
  StateSet(eVxS_Running);
  HANDLE opening = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  opposite->onOpen_ = [&] {
    SetEvent(opening);
    WaitForSingleObject(release, INFINITE);
  };
  ASSERT_TRUE(file_->UpdateNext_I(false, true, true));
  ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(opening, 10000));
  EXPECT_TRUE(file_->IsUpdateBusy_I());
  EXPECT_FALSE(file_->UpdateNext_I(false, true, true));  // one preparation at a time
  std::thread closer([&] { file_->ObjectClose(); });
  Sleep(100);
  EXPECT_EQ(0, opposite->Count(u"Close") - 1);  // the close waits: only the back-end's own close so far
  SetEvent(release);
  closer.join();
  CloseHandle(opening);
  CloseHandle(release);
  EXPECT_EQ(u"/media/a.mp4", opposite->path_);
  EXPECT_FALSE(file_->IsUpdateBusy_I());
  EXPECT_EQ(u"<empty>", ChainPath(0));
  EXPECT_EQ(u"<empty>", ChainPath(1));
  EXPECT_GE(current->Count(u"Close"), 1);
  EXPECT_GE(opposite->Count(u"Close"), 2);
}

}  // namespace
