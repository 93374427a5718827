// Opening files with the file object: which source a path gets and with which options, reuse of a
// chain that already holds the path, fallback to the other back-end, the host program, the
// opposite chain prepared on its own thread, the change types in every object state, the file's
// information from the real decoder, and object start and close.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Base/VxModule.h"
#include "CoVxFile.h"
#include "FakeChain.h"
#include "LogCapture.h"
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
        "sine=frequency=1000:sample_rate=48000 -t 5 -timecode 01:02:03:04 -c:v libx264 -preset ultrafast -c:a aac -ac 2 "
        "-shortest '" + m.clip + "'"));
    std::filesystem::copy_file(m.clip, m.spaced, std::filesystem::copy_options::overwrite_existing);
    std::ofstream(m.corrupt, std::ios::binary) << std::string(4096, '\x5A');
    std::ofstream(m.empty, std::ios::binary);
    corvane::test::RunCommand("ffprobe -v error -select_streams v:0 -show_entries stream_tags=timecode -of default=nw=1:nk=1 '" + m.clip + "'",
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
  double Number(LPCWSTR key) {
    const std::u16string text = Get(key);
    return text == u"<missing>" ? -1.0 : std::stod(Narrow(text));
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

// ---- logging ----

// An address with a login, a secret query and a parameter line that holds another such address:
// the chain gets them as they are, the log lines of the open and of the chain update only masked.
TEST_F(FileOpenTest, AddressesWithLoginsReachTheChainButTheLogsOnlyMasked) {
  Set(u"file::decode", u"ffmpeg");
  CComPtr<FakeFileChain> fake = Fake(0);
  StateSet(eVxS_Stopped);
  const std::u16string url = u"srt://bob:s3cret@relay.example?passphrase=hunter22";
  corvane::test::LogCapture log;
  ASSERT_HR(S_OK, CComQIPtr<IVxFile>(props_)->FileNameSet(
                      CComBSTR(url.c_str()), CComBSTR(u"in=1 backup='rtmp://eve:t0psecret@cdn.example/live'")));
  EXPECT_EQ(url, fake->path_);
  EXPECT_TRUE(Has(fake->options_, u"rtmp://eve:t0psecret@cdn.example/live")) << Narrow(fake->options_);
  const auto lines = log.Lines();
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines)
    for (const char16_t* secret : {u"bob", u"s3cret", u"hunter22", u"eve:", u"t0psecret"})
      EXPECT_FALSE(Has(line.text, secret)) << Narrow(line.text);
  EXPECT_FALSE(log.Matching(u"FileNameSet(srt://***@relay.example?passphrase=***, ").empty());
  EXPECT_FALSE(log.Matching(u"backup='rtmp://***@cdn.example/live'").empty());
  EXPECT_FALSE(log.Matching(u"FileNameSet_I(***@relay.example?passphrase=***) [FILE]").empty());
}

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
  const std::u16string corrupt = Wide(media.corrupt);
  // Each back-end says in its own words that it cannot read the file, which shows which one tried.
  constexpr HRESULT kDShowCannot = static_cast<HRESULT>(0x80040265);
  constexpr HRESULT kDecoderCannot = static_cast<HRESULT>(0x80040240);
  // The same bytes under a name that no row of the decoder choice table matches.
  const std::string rowless = media.corrupt + ".zzz";
  std::filesystem::copy_file(media.corrupt, rowless, std::filesystem::copy_options::overwrite_existing);
  const struct {
    LPCWSTR decode;
    bool fallback;
    bool hasRow;  // the ".mp4" row, else a name without one
    HRESULT hr;
  } cases[] = {
      {u"dshow", false, true, kDShowCannot},
      {u"DShow", false, true, kDShowCannot},
      {u"dshow", false, false, kDecoderCannot},  // no row: the outside decoder, whatever the choice
      {u"auto", false, false, kDecoderCannot},
      {u"ffmpeg", false, true, kDecoderCannot},
      {u"auto", false, true, kDecoderCannot},
      {u"ffmpeg", true, true, kDShowCannot},  // the other back-end is tried once
      {u"dshow", true, true, kDecoderCannot},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.decode) + (c.fallback ? " with fallback" : "") + (c.hasRow ? "" : " without a row"));
    Set(u"file::decode", c.decode);
    Set(u"file::decode.fallback", c.fallback ? u"true" : u"false");
    const std::u16string path = c.hasRow ? corrupt : Wide(rowless);
    EXPECT_HR(c.hr, Update(0, path.c_str(), true, true));
    EXPECT_EQ(u"<empty>", ChainPath(0));  // a chain that could not open is never kept
  }
  Set(u"file::decode.fallback", u"false");
  Set(u"file::decode", u"ffmpeg");
  ASSERT_HR(S_OK, Update(0, clip.c_str(), true, true));
  EXPECT_EQ(u"ffmpeg", ChainDecode(0));
  EXPECT_EQ(clip, ChainPath(0));
  EXPECT_NEAR(5.0, std::stod(Narrow(Get(u"file::duration"))), 0.1);

  // A back-end whose open fails: without fallback the slot is emptied, with it the decoder opens
  // the file when the failing one was the DirectShow source.
  CComPtr<FakeFileChain> failing = FakeFileChain::Make(u"dshow");
  failing->hrInit_ = kDShowCannot;
  file_->ChainSet(0, failing);
  Set(u"file::decode", u"dshow");
  EXPECT_HR(kDShowCannot, Update(0, clip.c_str(), true, true));
  EXPECT_EQ(u"<empty>", ChainPath(0));
  EXPECT_GE(failing->Count(u"Close"), 2);
  Set(u"file::decode.fallback", u"true");
  file_->ChainSet(0, failing);
  EXPECT_HR(S_OK, Update(0, clip.c_str(), true, true));
  EXPECT_EQ(u"ffmpeg", ChainDecode(0));
  EXPECT_EQ(clip, ChainPath(0));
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
  // A host that ends is seen at its end, however long its start takes on a busy machine.
  file_->ExternWaitSet(20000);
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
  corvane::test::LogCapture log;
  ASSERT_TRUE(file_->UpdateNext_I(false, true, true));
  ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(opening, 10000));
  EXPECT_EQ(1u, log.Matching(u") - START State:eVxS_Running\n").size());  // the state by its name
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

// ---- file name changes ----

TEST_F(FileOpenTest, ChangeTypesOpenTheRightChainInEveryState) {
  enum Opened { None, Current, Opposite };
  const struct {
    eVxState state;
    LPCWSTR type;
    Opened opened;
    LPCWSTR openedPath;  // the path the opened chain got
    LPCWSTR current;     // FileNameGet afterwards
    LPCWSTR next;        // the "next" value's path (null: none)
  } cases[] = {
      {eVxS_Closed, u"normal", None, nullptr, u"/m/new.mp4", nullptr},
      {eVxS_Closed, u"next", None, nullptr, u"/m/old.mp4", u"/m/new.mp4"},
      {eVxS_Closed, u"break", None, nullptr, u"/m/new.mp4", nullptr},
      {eVxS_Closed, u"replace", Current, u"/m/new.mp4", u"/m/new.mp4", nullptr},
      {eVxS_Closed, u"next_no_cache", None, nullptr, u"/m/old.mp4", u"/m/new.mp4"},
      {eVxS_Error, u"normal", None, nullptr, u"/m/new.mp4", nullptr},
      {eVxS_Stopped, u"normal", Current, u"/m/new.mp4", u"/m/new.mp4", nullptr},
      {eVxS_Stopped, u"NEXT", Current, u"/m/old.mp4", u"/m/old.mp4", u"/m/new.mp4"},
      {eVxS_Stopped, u"break", Current, u"/m/new.mp4", u"/m/new.mp4", nullptr},
      {eVxS_Stopped, u"replace", Current, u"/m/new.mp4", u"/m/new.mp4", nullptr},
      {eVxS_Stopped, u"next_no_cache", Current, u"/m/old.mp4", u"/m/old.mp4", u"/m/new.mp4"},
      {eVxS_Running, u"normal", Opposite, u"/m/new.mp4", u"/m/new.mp4", nullptr},
      {eVxS_Paused, u"next", Opposite, u"/m/new.mp4", u"/m/old.mp4", u"/m/new.mp4"},
      {eVxS_Break, u"break", Opposite, u"/m/new.mp4", u"/m/new.mp4", nullptr},
      {eVxS_Running, u"replace", Opposite, u"/m/new.mp4", u"/m/new.mp4", nullptr},
      {eVxS_Running, u"next_no_cache", None, nullptr, u"/m/old.mp4", u"/m/new.mp4"},
      {eVxS_Running, u"unknown", Opposite, u"/m/new.mp4", u"/m/new.mp4", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.type) + " in state " + std::to_string(c.state));
    TearDown();
    SetUp();
    Set(u"file::decode", u"ffmpeg");
    file_->CurrentPath().Store(u"/m/old.mp4");
    CComPtr<FakeFileChain> chains[2] = {Fake(0), Fake(1)};
    StateSet(c.state);
    CComQIPtr<IVxFile> face(props_);
    const std::u16string param = std::u16string(u"change_type=") + c.type + u" in=10 out=20";
    ASSERT_HR(S_OK, face->FileNameSet(CComBSTR(u"/m/new.mp4"), CComBSTR(param.c_str())));
    for (INT slot = 0; slot < 2; ++slot) {
      const bool opened = (c.opened == Current && slot == 0) || (c.opened == Opposite && slot == 1);
      EXPECT_EQ(opened ? 1 : 0, chains[slot]->Count(u"FileNameSet")) << "chain " << slot;
      if (opened) {
        EXPECT_EQ(std::u16string(c.openedPath), chains[slot]->path_);
      }
    }
    CComBSTR current;
    ASSERT_HR(S_OK, face->FileNameGet(&current));
    EXPECT_EQ(std::u16string(c.current), std::u16string(current.m_str));
    XMLNodePtr next = file_->FileValueGet(u"next");
    EXPECT_EQ(c.next != nullptr, !next.IsEmpty());
    if (c.next && !next.IsEmpty()) {
      CComBSTR path;
      PropsGetStr(next.Peek(), u"path", path);
      EXPECT_EQ(std::u16string(c.next), std::u16string(path.m_str ? path.m_str : u""));
    }
    StateSet(eVxS_Closed);
  }
}

TEST_F(FileOpenTest, NextFileKeepsItsOwnPointsAndBreakKeepsTheInterruptedFile) {
  Set(u"file::decode", u"ffmpeg");
  CComQIPtr<IVxFile> face(props_);
  // A normal file: a timecode in point becomes seconds at the rate of its video.
  ASSERT_HR(S_OK, face->FileNameSet(CComBSTR(u"/m/a.mp4"), CComBSTR(u"in=00:00:10:00 out=30 loop=true")));
  EXPECT_DOUBLE_EQ(10.0, Number(u"file::in"));
  EXPECT_DOUBLE_EQ(30.0, Number(u"file::out"));
  EXPECT_EQ(u"true", Get(u"loop"));  // moved to the root
  EXPECT_EQ(u"<missing>", Get(u"file::loop"));

  // A next file while running: its points are its own, the current ones stay, and the opposite
  // chain opens it with them.
  CComPtr<FakeFileChain> opposite = Fake(1);
  StateSet(eVxS_Running);
  ASSERT_HR(S_OK, face->FileNameSet(CComBSTR(u"/m/b.mp4"), CComBSTR(u"change_type=NEXT in=00:00:04:00 out=20")));
  EXPECT_DOUBLE_EQ(10.0, Number(u"file::in"));
  EXPECT_DOUBLE_EQ(30.0, Number(u"file::out"));
  XMLNodePtr next = file_->FileValueGet(u"next");
  ASSERT_FALSE(next.IsEmpty());
  EXPECT_DOUBLE_EQ(4.0, PropsDoubleGet(next.Peek(), u"in", -1));  // at 25 for a next file
  EXPECT_DOUBLE_EQ(20.0, PropsDoubleGet(next.Peek(), u"out", -1));
  EXPECT_EQ(u"/m/b.mp4", opposite->path_);
  EXPECT_TRUE(Has(opposite->options_, u"in='4") || Has(opposite->options_, u"in=4")) << Narrow(opposite->options_);

  // A break keeps the interrupted file's settings and path for the return.
  ASSERT_HR(S_OK, face->FileNameSet(CComBSTR(u"/m/promo.mp4"), CComBSTR(u"change_type=break")));
  XMLNodePtr kept = file_->FileValueGet(u"break");
  ASSERT_FALSE(kept.IsEmpty());
  CComBSTR path;
  PropsGetStr(kept.Peek(), u"path", path);
  EXPECT_EQ(u"/m/a.mp4", std::u16string(path.m_str));
  EXPECT_DOUBLE_EQ(10.0, PropsDoubleGet(kept.Peek(), u"in", -1));
  EXPECT_TRUE(file_->FileValueGet(u"next").IsEmpty());
  StateSet(eVxS_Closed);
}

TEST_F(FileOpenTest, AnEmptyPathEndsABreakAndTheInterruptedFilePlaysAgain) {
  Set(u"file::decode", u"ffmpeg");
  file_->CurrentPath().Store(u"/m/a.mp4");
  CComPtr<FakeFileChain> film = Fake(0);
  film->path_ = u"/m/a.mp4";
  CComPtr<FakeFileChain> other = Fake(1);
  StateSet(eVxS_Running);
  CComQIPtr<IVxFile> face(props_);
  corvane::test::LogCapture log;
  ASSERT_HR(S_OK, face->FileNameSet(CComBSTR(u"/m/promo.mp4"), CComBSTR(u"change_type=break")));
  EXPECT_EQ(u"/m/promo.mp4", other->path_);
  EXPECT_EQ(1, file_->ChainCurrent() % 2);
  EXPECT_EQ(1u, log.Matching(u"[FILE] State:eVxS_Running Current(0) Opposite Upd:0\n").size());
  // The break is cancelled: the kept file comes back in the opposite chain, which still holds it.
  ASSERT_HR(S_OK, face->FileNameSet(CComBSTR(u""), nullptr));
  EXPECT_EQ(1u, log.Matching(u"[FILE] State:eVxS_Running Current(1) - SWITCH TO NEXT(BREAK CANCEL)\n").size());
  CComBSTR current;
  ASSERT_HR(S_OK, face->FileNameGet(&current));
  EXPECT_EQ(u"/m/a.mp4", std::u16string(current.m_str));
  EXPECT_EQ(0, file_->ChainCurrent() % 2);
  EXPECT_TRUE(file_->FileValueGet(u"break").IsEmpty());
  StateSet(eVxS_Closed);
}

TEST_F(FileOpenTest, ParametersReachTheFormatsAndTheObject) {
  CComQIPtr<IVxFile> face(props_);
  ASSERT_HR(S_OK, face->FileNameSet(CComBSTR(u"/m/film.mp4"),
                                    CComBSTR(u"width=1280 external_process=true object_name=Desk-2 background=true")));
  EXPECT_EQ(u"1280", Get(u"file::width"));  // the override format lives on the file node
  EXPECT_EQ(u"true", Get(u"object::external_process"));
  EXPECT_EQ(u"true", Get(u"object::background"));
  CComQIPtr<IVxObject> object(props_);
  CComBSTR name;
  object->ObjectNameGet(&name);
  EXPECT_EQ(u"Desk-2", std::u16string(name.m_str));
  EXPECT_HR(E_POINTER, face->FileNameGet(nullptr));
  // The change type in any case; the 3D marks of a name.
  EXPECT_EQ(eVxCT_Next, VxFileChangeTypeOf(u"NEXT"));
  EXPECT_EQ(eVxCT_NextNoCache, VxFileChangeTypeOf(u"Next_No_Cache"));
  EXPECT_EQ(eVxCT_Normal, VxFileChangeTypeOf(u"later"));
  EXPECT_EQ(eVxCT_Normal, VxFileChangeTypeOf(nullptr));
  EXPECT_EQ(0x200, VxFile3DBits(u"/m/film.3DSS.mp4"));
  EXPECT_EQ(0x400, VxFile3DBits(u"/m/film.3dtb.mov"));
  EXPECT_EQ(0x200, VxFile3DBits(u"/m/a.3dss.3dtb.mov"));
  EXPECT_EQ(0, VxFile3DBits(u"/m/film.mp4"));
}

TEST_F(FileOpenTest, InformationOfTheSourceAndTimecodePoints) {
  Set(u"file::decode", u"ffmpeg");
  CComPtr<FakeFileChain> fake = Fake(0);
  fake->tree_ = u"<m-props decode='ffmpeg'><info video_tracks='1' start_timecode='10:00:00:00'/></m-props>";
  file_->CurrentPath().Store(u"/m/a.mp4");
  // Timecode points count from the file's own start timecode.
  Set(u"file::tc_in", u"10:00:02:00");
  Set(u"file::tc_out", u"10:00:04:12");
  ASSERT_HR(S_OK, Update(0, nullptr));
  EXPECT_EQ(u"1", Get(u"file::info::video_tracks"));
  EXPECT_EQ(u"/m/a.mp4", Get(u"file::info::path"));
  EXPECT_EQ(u"10:00:00:00", Get(u"file::start_timecode"));
  EXPECT_DOUBLE_EQ(2.0, Number(u"file::in"));
  EXPECT_DOUBLE_EQ(4.48, Number(u"file::out"));
  // A start timecode of the user's wins.
  Set(u"file::start_timecode", u"09:59:58:00");
  ASSERT_HR(S_OK, Update(0, nullptr, true, true));
  EXPECT_EQ(u"09:59:58:00", Get(u"file::start_timecode"));
  EXPECT_DOUBLE_EQ(4.0, Number(u"file::in"));
}

TEST_F(FileOpenTest, RealDecoderGivesDurationTracksAndTheStartTimecode) {
  const Media& media = TestMedia();
  CComQIPtr<IVxFile> face(props_);
  ASSERT_HR(S_OK, face->FileNameSet(CComBSTR(Wide(media.clip).c_str()), nullptr));
  EXPECT_EQ(u"<empty>", ChainPath(0));  // a closed object opens when it starts
  CComQIPtr<IVxObject> object(props_);
  ASSERT_HR(S_OK, object->ObjectStart(nullptr));
  EXPECT_NEAR(5.0, std::stod(Narrow(Get(u"file::duration"))), 0.05);
  EXPECT_EQ(u"1", Get(u"file::info::video_tracks"));
  ASSERT_FALSE(media.timecode.empty());
  EXPECT_EQ(Wide(media.timecode), Get(u"file::start_timecode"));
  VX_VID_PROPS video{};
  VX_AUD_PROPS audio{};
  file_->FileFormatsGet(&video, &audio);
  EXPECT_EQ(320, video.nWidth);
  EXPECT_NEAR(25.0, video.dblRate, 0.01);
  EXPECT_EQ(2, audio.nChannels);
  // The object's input format describes the opened file before any frame has passed.
  CComQIPtr<IVxFormat> format(props_);
  VX_VID_PROPS input{};
  VX_AUD_PROPS inputAudio{};
  ASSERT_HR(S_OK, format->FormatVideoGet(eVxFT_Input, &input, nullptr, nullptr));
  EXPECT_EQ(320, input.nWidth);
  EXPECT_NEAR(25.0, input.dblRate, 0.01);
  format->FormatAudioGet(eVxFT_Input, &inputAudio, nullptr, nullptr);
  EXPECT_EQ(2, inputAudio.nChannels);
  // The audio part lays out its tracks for the file's sound before any frame has passed.
  CComQIPtr<IVxAudio> tracks(props_);
  LONG count = 0;
  ASSERT_HR(S_OK, tracks->AudioTracksGetCount(&count));
  EXPECT_EQ(1, count);
}

// ---- object start and close ----

struct Events {
  std::vector<std::u16string> names;
  static HRESULT OnEvent(LONGLONG user, BSTR, BSTR name, BSTR, IUnknown*) {
    reinterpret_cast<Events*>(user)->names.push_back(name ? name : u"");
    return S_OK;
  }
};

LONGLONG Published(LPCWSTR key) {
  CComQIPtr<IQvSideData> side(QvFactory_Get());
  LONG size = 0;
  LONGLONG value = -100;
  if (!side || FAILED(side->QvDataGet(CComBSTR(key), &size, &value))) return -100;
  return value;
}

TEST_F(FileOpenTest, AutoStartPlaysAStoppedObjectAfterTheOpen) {
  Events events;
  ASSERT_HR(S_OK, file_->ObjectCallbackSetFunc(reinterpret_cast<LONGLONG>(&Events::OnEvent), 0,
                                               reinterpret_cast<LONGLONG>(&events)));
  Set(u"object::on_event.sync", u"true");
  Set(u"file::decode", u"ffmpeg");
  CComPtr<FakeFileChain> chain = Fake(0);
  StateSet(eVxS_Stopped);
  CComQIPtr<IVxFile> face(props_);
  ASSERT_HR(S_OK, face->FileNameSet(CComBSTR(u"/m/a.mp4"), nullptr));
  eVxState state = eVxS_Error;
  CComQIPtr<IVxObject>(props_)->ObjectStateGet(&state);
  EXPECT_EQ(eVxS_Stopped, state);  // without auto_start the object waits
  Set(u"object::auto_start", u"true");
  ASSERT_HR(S_OK, face->FileNameSet(CComBSTR(u"/m/b.mp4"), nullptr));
  CComQIPtr<IVxObject>(props_)->ObjectStateGet(&state);
  EXPECT_EQ(eVxS_Running, state);
  EXPECT_EQ(u"/m/b.mp4", chain->path_);
  EXPECT_TRUE(std::find(events.names.begin(), events.names.end(), u"start") != events.names.end());
  StateSet(eVxS_Closed);
}

TEST_F(FileOpenTest, BadFilesFailTheStartAndTheObjectOpensAGoodFileNext) {
  const Media& media = TestMedia();
  Events events;
  ASSERT_HR(S_OK, file_->ObjectCallbackSetFunc(reinterpret_cast<LONGLONG>(&Events::OnEvent), 0,
                                               reinterpret_cast<LONGLONG>(&events)));
  Set(u"object::on_event.sync", u"true");
  CComQIPtr<IVxObject> object(props_);
  CComQIPtr<IVxFile> face(props_);
  EXPECT_HR(static_cast<HRESULT>(0x80040227), object->ObjectStart(nullptr));  // no file name
  const std::string bad[] = {TestMedia().clip + ".missing", media.empty, media.corrupt};
  for (const std::string& path : bad) {
    SCOPED_TRACE(path);
    ASSERT_HR(S_OK, face->FileNameSet(CComBSTR(Wide(path).c_str()), nullptr));
    EXPECT_FALSE(SUCCEEDED(object->ObjectStart(nullptr)));
    eVxState state = eVxS_Running;
    object->ObjectStateGet(&state);
    EXPECT_EQ(eVxS_Error, state);
    EXPECT_EQ(u"<empty>", ChainPath(0));
    EXPECT_LE(Published(u"vxfile.open"), 0);  // never counted as open
  }
  ASSERT_HR(S_OK, face->FileNameSet(CComBSTR(Wide(media.clip).c_str()), nullptr));
  ASSERT_HR(S_OK, object->ObjectStart(nullptr));
  eVxState state = eVxS_Error;
  object->ObjectStateGet(&state);
  EXPECT_EQ(eVxS_Stopped, state);
  EXPECT_EQ(Wide(media.clip), ChainPath(0));
  EXPECT_EQ(1, Published(u"vxfile.open"));
  EXPECT_TRUE(std::find(events.names.begin(), events.names.end(), u"start") == events.names.end());
}

TEST_F(FileOpenTest, StartPreparesTheLoopChainAndCloseEmptiesBoth) {
  const Media& media = TestMedia();
  CComQIPtr<IVxObject> object(props_);
  CComQIPtr<IVxFile> face(props_);
  Set(u"loop", u"true");
  ASSERT_HR(S_OK, object->ObjectNameSet(CComBSTR(u"")));
  ASSERT_HR(S_OK, face->FileNameSet(CComBSTR(Wide(media.spaced).c_str()), nullptr));
  ASSERT_HR(S_OK, object->ObjectStart(nullptr));
  CComBSTR name;
  object->ObjectNameGet(&name);
  EXPECT_EQ(u"my-clip.mp4", std::u16string(name.m_str));  // the file's name, made safe
  EXPECT_EQ(Wide(media.spaced), ChainPath(0));
  EXPECT_EQ(Wide(media.spaced), ChainPath(1));
  CComPtr<IVxObject_I> chains[2] = {file_->ChainGet(0), file_->ChainGet(1)};
  ASSERT_HR(S_OK, object->ObjectClose());
  EXPECT_EQ(u"<empty>", ChainPath(0));
  EXPECT_EQ(u"<empty>", ChainPath(1));
  for (IVxObject_I* chain : {chains[0].p, chains[1].p}) {
    eVxState state = eVxS_Running;
    chain->StateGet(&state, nullptr);
    EXPECT_EQ(eVxS_Closed, state);  // the decoder's thread has ended
  }
  EXPECT_EQ(0, Published(u"vxfile.open"));
  EXPECT_FALSE(file_->IsUpdateBusy_I());

  // Pictures loop as well; a stream opens only its current chain.
  ASSERT_HR(S_OK, face->FileNameSet(CComBSTR(u"Red"), nullptr));
  ASSERT_HR(S_OK, object->ObjectStart(nullptr));
  EXPECT_EQ(u"Red", ChainPath(1));
  ASSERT_HR(S_OK, object->ObjectClose());
  Set(u"file::decode", u"ffmpeg");
  CComPtr<FakeFileChain> stream = Fake(0);
  stream->live_ = u"true";
  ASSERT_HR(S_OK, face->FileNameSet(CComBSTR(u"/m/live.ts"), nullptr));
  ASSERT_HR(S_OK, object->ObjectStart(nullptr));
  EXPECT_EQ(u"/m/live.ts", ChainPath(0));
  EXPECT_EQ(u"<empty>", ChainPath(1));
  // An object in error stays in error when it closes, also through its internal object interface.
  StateSet(eVxS_Error);
  CComQIPtr<IVxObject_I> inner(props_);
  ASSERT_TRUE(inner);
  ASSERT_HR(S_OK, inner->Close());
  EXPECT_EQ(u"<empty>", ChainPath(0));
  eVxState state = eVxS_Running;
  object->ObjectStateGet(&state);
  EXPECT_EQ(eVxS_Error, state);
  EXPECT_GE(stream->Count(u"Close"), 2);
}

// A preview object: it counts its calls and the "pull_mode" it is given.
class FakePreview : public CRefCounted<FakePreview, IVxObject_I, IVxReceiver_I, corvane::test::FakeQvProps> {
 public:
  STDMETHOD(Init)(IUnknown*) override { return Note("Init"); }
  STDMETHOD(Close)() override { return Note("Close"); }
  STDMETHOD(SetInterface)(IUnknown*, INT) override { return Note("SetInterface"); }
  STDMETHOD(AVPropsGet)(VX_VID_PROPS*, VX_AUD_PROPS*) override { return E_NOTIMPL; }
  STDMETHOD(StateGet)(eVxState*, IUnknown**) override { return E_NOTIMPL; }
  STDMETHOD(Reserved)() override { return E_NOTIMPL; }
  STDMETHOD(MediaReceive)(BSTR, IUnknown*, IUnknown*) override { return S_OK; }
  STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override { return S_OK; }
  STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override { return S_OK; }
  STDMETHOD(PropsSet)(BSTR key, BSTR value) override {
    if (key && std::u16string(key) == u"pull_mode") pullMode = value ? value : u"";
    return S_OK;
  }
  std::string calls;
  std::u16string pullMode;

 protected:
  HRESULT QueryMore(REFIID riid, void** ppv) override {
    return IsEqualIID(riid, IID_IVxProps)
               ? Answer(static_cast<IVxProps*>(static_cast<corvane::test::FakeQvProps*>(this)), ppv)
               : E_NOINTERFACE;
  }

 private:
  HRESULT Note(const char* call) {
    calls += std::string(calls.empty() ? "" : ",") + call;
    return S_OK;
  }
};

TEST_F(FileOpenTest, PreviewReceivesOrPullsFromTheStartUntilTheClose) {
  Set(u"file::decode", u"ffmpeg");
  CComQIPtr<IVxObject> object(props_);
  CComQIPtr<IVxSender_I> sender(props_);
  ASSERT_TRUE(sender);
  auto channels = [&] {
    std::u16string all;
    INT count = 0;
    sender->SenderChannelGetCount(&count);
    for (INT i = 0; i < count; ++i) {
      CComBSTR name, options;
      sender->SenderChannelGetByIndex(i, &name, &options);
      all += std::u16string(name.m_str ? name.m_str : u"") + u"(" + (options.m_str ? options.m_str : u"") + u")";
    }
    return all;
  };
  for (const bool pull : {false, true}) {
    SCOPED_TRACE(pull ? "pull" : "receive");
    Set(u"file::preview.pull", pull ? u"true" : u"false");
    CComPtr<FakePreview> preview = FakePreview::Make();
    file_->PreviewObjectSet(static_cast<IVxObject_I*>(preview.p));
    CComPtr<FakeFileChain> chain = Fake(0);
    ASSERT_HR(S_OK, CComQIPtr<IVxFile>(props_)->FileNameSet(CComBSTR(u"/m/a.mp4"), nullptr));
    ASSERT_HR(S_OK, object->ObjectStart(nullptr));
    EXPECT_EQ(pull ? u"true" : u"false", preview->pullMode);
    EXPECT_EQ(pull ? "Init,Init,SetInterface" : "Init,Init", preview->calls);
    EXPECT_EQ(pull ? u"" : u"_preview_( rate_control='0')", channels());
    ASSERT_HR(S_OK, object->ObjectClose());
    EXPECT_EQ(u"", channels());
    EXPECT_EQ(pull ? "Init,Init,SetInterface,Close" : "Init,Init,Close", preview->calls);
    file_->PreviewObjectSet(nullptr);
  }
}

}  // namespace
