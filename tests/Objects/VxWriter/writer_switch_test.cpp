// File switching of a running recording and several senders into one writer: files split at
// max_duration into numbered files without a frame lost or doubled, the switch-count limit, a new
// destination while recording, a switch that is still running, network destinations, and the
// channels of several senders with their description for the back-end.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "LogCapture.h"
#include "WriterRecordTest.h"

namespace {
using namespace writer_test;

constexpr HRESULT kBusy = static_cast<HRESULT>(0x800700AA);
constexpr HRESULT kNotStopped = static_cast<HRESULT>(0x80040224);

using Files = std::vector<std::pair<std::u16string, std::vector<LONGLONG>>>;

std::vector<LONGLONG> Starts(int first, int count) {
  std::vector<LONGLONG> out;
  for (int i = first; i < first + count; ++i) out.push_back(LONGLONG(i) * 400000);
  return out;
}

class WriterSwitchTest : public RecordTest {
 protected:
  // Puts frames `first`..`last` (40 ms each); after each file's last frame (25 frames make the
  // second of max_duration 1) waits until the old file was closed.
  void PutSplitting(int first, int last) {
    for (int i = first; i <= last; ++i) {
      ASSERT_HR(S_OK, Put(LONGLONG(i) * 400000, LONGLONG(i + 1) * 400000));
      if ((i + 1) % 25 == 0) {
        ASSERT_TRUE(WaitEvents(u"file-close-info", closed_ + size_t((i + 1) / 25)));
      }
    }
  }
  size_t closed_ = 0;  // files closed by earlier runs of the test
};

// The frame at max_duration logs its times as time texts, and only it is marked as the split.
TEST_F(WriterSwitchTest, TheSplitFrameLogsItsTimesAndTheSwitchNext) {
  Set(u"max_duration", u"1");
  ASSERT_HR(S_OK, writer_->WriterNameSet(CComBSTR(u"/rec/show.mp4"), CComBSTR(u"format=mp4")));
  ASSERT_HR(S_OK, writer_->ObjectStart(Source()));
  std::vector<std::u16string> video, audio;
  {
    corvane::test::LogCapture log;
    PutSplitting(0, 24);
    video = log.Matching(u"CCoVxWriter::OnReceiveAV_I(VIDEO:");
    audio = log.Matching(u"CCoVxWriter::OnReceiveAV_I(AUDIO:");
  }
  ASSERT_HR(S_OK, writer_->ObjectClose());
  const auto time = [](LONGLONG t) {
    WCHAR text[64] = {};
    return std::u16string(RefTimeToStr(t, text));
  };
  const auto marked = [](const std::vector<std::u16string>& lines) {
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::u16string& l) { return l.find(u" (SWITCH NEXT) File:") != l.npos; });
  };
  ASSERT_EQ(25u, video.size());
  ASSERT_EQ(25u, audio.size());
  EXPECT_EQ(1, marked(video));
  EXPECT_EQ(1, marked(audio));
  const std::u16string frame = u"(VIDEO::0) Time: " + time(9600000) + u".." + time(10000000) + u"(";
  EXPECT_NE(video.back().npos, video.back().find(frame)) << corvane::win::ToUtf8(video.back());
  EXPECT_NE(video.back().npos, video.back().find(u")F:0000 Correct:" + time(10000000) + u"(" + time(400000) +
                                                 u") Max:" + time(10000000) + u" FPS:"))
      << corvane::win::ToUtf8(video.back());
  EXPECT_NE(audio.back().npos, audio.back().find(u"Len:" + time(400000) + u" Total Len:" + time(10000000) +
                                                 u" (SWITCH NEXT) File:/rec/show.mp4"))
      << corvane::win::ToUtf8(audio.back());
}

TEST_F(WriterSwitchTest, MaxDurationSplitsIntoNumberedFilesThatTogetherHoldEveryFrameOnce) {
  Set(u"max_duration", u"1");
  for (const char16_t* sync : {u"false", u"true"}) {
    SCOPED_TRACE(corvane::win::ToUtf8(sync));
    Set(u"writer.sync_switch", sync);
    ASSERT_HR(S_OK, writer_->WriterNameSet(CComBSTR(u"/rec/show.mp4"), CComBSTR(u"format=mp4")));
    BackendSet(u"_frames_clear", u"1");
    ASSERT_HR(S_OK, writer_->ObjectStart(Source()));
    PutSplitting(0, 79);  // 3.2 s
    ASSERT_HR(S_OK, writer_->ObjectClose());
    EXPECT_EQ(u"3", Get(u"stat::total::switch_count"));
    EXPECT_EQ(u"80", Get(u"stat::total::frames"));
    EXPECT_EQ(u"5", Get(u"stat::last::frames")) << "the last file alone";
    EXPECT_EQ(u"5", Attr(writer_->ClosedFileNodeGet().Peek(), u"frames"));
    EXPECT_EQ(u"/rec/show_0003.mp4", Attr(writer_->ClosedFileNodeGet().Peek(), u"file"));
    EXPECT_EQ((Files{{u"/rec/show.mp4", Starts(0, 25)},
                     {u"/rec/show_0001.mp4", Starts(25, 25)},
                     {u"/rec/show_0002.mp4", Starts(50, 25)},
                     {u"/rec/show_0003.mp4", Starts(75, 5)}}),
              ByDestination());
    std::vector<std::u16string> expected{u"start=/rec/show.mp4"};
    const std::vector<std::u16string> names{u"/rec/show.mp4", u"/rec/show_0001.mp4", u"/rec/show_0002.mp4",
                                            u"/rec/show_0003.mp4"};
    for (size_t i = 1; i < names.size(); ++i) {
      expected.push_back(u"switch=" + names[i]);
      expected.push_back(u"file-close=" + names[i - 1]);
    }
    expected.push_back(u"file-close=" + names.back());
    expected.push_back(u"stop=/rec/show.mp4");
    const auto run = events_.Named({u"start", u"switch", u"file-close", u"stop"});
    EXPECT_EQ(expected, std::vector<std::u16string>(run.end() - expected.size(), run.end()));
    const auto infos = events_.Named({u"file-close-info"});
    ASSERT_GE(infos.size(), 4u);
    EXPECT_NE(std::u16string::npos, infos[infos.size() - 4].find(u"file='/rec/show.mp4'"));
    EXPECT_NE(std::u16string::npos, infos[infos.size() - 4].find(u"frames='25'"));
    closed_ = events_.Named({u"file-close-info"}).size();
  }
}

// After a run that switched files the back-end object kept for the next start may still be set for
// a later file of that run: a second start without a new name records the destination again and
// leaves that file alone.
TEST_F(WriterSwitchTest, ASecondStartWithoutANewNameRecordsTheDestinationAgain) {
  Set(u"max_duration", u"1");
  for (const int frames : {30, 55, 80}) {  // one, two and three switches in the first run
    SCOPED_TRACE(frames);
    ASSERT_HR(S_OK, writer_->WriterNameSet(CComBSTR(u"/rec/show.mp4"), CComBSTR(u"format=mp4")));
    for (const int run : {frames, 10}) {
      BackendSet(u"_frames_clear", u"1");
      closed_ = events_.Named({u"file-close-info"}).size();
      ASSERT_HR(S_OK, writer_->ObjectStart(Source()));
      PutSplitting(0, run - 1);
      ASSERT_HR(S_OK, writer_->ObjectClose());
    }
    EXPECT_EQ((Files{{u"/rec/show.mp4", Starts(0, 10)}}), ByDestination()) << "the second run";
    EXPECT_EQ(u"stop=/rec/show.mp4", events_.Named({u"stop"}).back());
  }
}

TEST_F(WriterSwitchTest, TheSwitchCountLimitEndsTheRecordingAndClosesTheWriter) {
  Set(u"max_duration", u"1");
  Set(u"max_switch_count", u"2");
  Set(u"writer.buffers", u"0");
  ASSERT_HR(S_OK, writer_->ObjectStart(Source()));
  PutSplitting(0, 24);
  for (int i = 25; i < 60; ++i) Put(LONGLONG(i) * 400000, LONGLONG(i + 1) * 400000);
  ASSERT_TRUE(WaitEvents(u"stop", 1));
  EXPECT_EQ(1u, events_.Named({u"max-switch"}).size());
  EXPECT_EQ((Files{{u"/rec/show.mp4", Starts(0, 25)}, {u"/rec/show_0001.mp4", Starts(25, 25)}}), ByDestination());
  EXPECT_EQ(u"/rec/show_0001.mp4", Attr(writer_->ClosedFileNodeGet().Peek(), u"file"));
}

TEST_F(WriterSwitchTest, ANewNameWhileRecordingIsTheNextFileAndItsStemNumbersTheFollowingOnes) {
  Set(u"writer.buffers", u"0");
  ASSERT_HR(S_OK, writer_->ObjectStart(Source()));
  for (int i = 0; i < 5; ++i) Put(LONGLONG(i) * 400000, LONGLONG(i + 1) * 400000);
  ASSERT_HR(S_OK, writer_->WriterNameSet(CComBSTR(u"/rec/late.mp4"), nullptr));
  for (int i = 5; i < 10; ++i) Put(LONGLONG(i) * 400000, LONGLONG(i + 1) * 400000);
  ASSERT_TRUE(WaitEvents(u"file-close-info", 1));
  ASSERT_HR(S_OK, writer_->WriterNameSet(CComBSTR(u"/rec/late.mp4"), nullptr));
  for (int i = 10; i < 15; ++i) Put(LONGLONG(i) * 400000, LONGLONG(i + 1) * 400000);
  ASSERT_HR(S_OK, writer_->ObjectClose());
  EXPECT_EQ((Files{{u"/rec/show.mp4", Starts(0, 5)}, {u"/rec/late.mp4", Starts(5, 5)}, {u"/rec/late_0001.mp4", Starts(10, 5)}}),
            ByDestination());
  EXPECT_EQ((std::vector<std::u16string>{u"switch=/rec/late.mp4", u"switch=/rec/late_0001.mp4"}),
            events_.Named({u"switch"}));
}

// A client that names the next file when it is told that one closed (from the close event, on the
// thread that raised it) is answered, not refused as busy: the switch is over by then.
TEST_F(WriterSwitchTest, AClientThatNamesTheNextFileWhenOneClosesIsAnswered) {
  Set(u"writer.buffers", u"0");
  ASSERT_HR(S_OK, writer_->ObjectStart(Source()));
  for (int i = 0; i < 5; ++i) Put(LONGLONG(i) * 400000, LONGLONG(i + 1) * 400000);
  std::atomic<bool> asked{false}, answered{false};
  std::atomic<HRESULT> answer{E_FAIL};
  events_.ReactSet([&](const std::u16string& name) {
    if (name != u"file-close-info" || asked.exchange(true)) return;
    answer = writer_->WriterNameSet(CComBSTR(u"/rec/next.mp4"), nullptr);
    answered = true;
  });
  ASSERT_HR(S_OK, writer_->WriterNameSet(CComBSTR(u"/rec/late.mp4"), nullptr));
  for (int i = 5; i < 10; ++i) Put(LONGLONG(i) * 400000, LONGLONG(i + 1) * 400000);
  ASSERT_TRUE(corvane::test::Eventually([&] { return answered.load(); }));
  for (int i = 10; i < 15; ++i) Put(LONGLONG(i) * 400000, LONGLONG(i + 1) * 400000);
  ASSERT_HR(S_OK, writer_->ObjectClose());
  events_.ReactSet(nullptr);
  EXPECT_HR(S_OK, answer.load());
  // The frames after the answer go to the new name; where late.mp4 ends is not fixed (the answer
  // comes while frames go on), but every frame is recorded once, in order.
  std::vector<std::u16string> names;
  std::vector<LONGLONG> all;
  for (const auto& [destination, starts] : ByDestination()) {
    names.push_back(destination);
    all.insert(all.end(), starts.begin(), starts.end());
  }
  EXPECT_EQ((std::vector<std::u16string>{u"/rec/show.mp4", u"/rec/late.mp4", u"/rec/next.mp4"}), names);
  EXPECT_EQ(Starts(0, 15), all);
}

// The old file's close hangs: a new name is refused as busy, or waited for with switching.wait.
TEST_F(WriterSwitchTest, ANameWhileASwitchStillRunsIsBusyUnlessTheWriterWaits) {
  Set(u"writer.buffers", u"0");
  ASSERT_HR(S_OK, writer_->ObjectStart(Source()));
  BackendSet(u"_hold_close", u"1");
  CComPtr<IVxObject_I> held = writer_->ActiveBackendGet();
  Put(0, 400000);
  ASSERT_HR(S_OK, writer_->WriterNameSet(CComBSTR(u"/rec/b.mp4"), nullptr));
  Put(400000, 800000);  // the switch: the switch thread now hangs in the old file's close
  EXPECT_HR(kBusy, writer_->WriterNameSet(CComBSTR(u"/rec/c.mp4"), nullptr));
  Set(u"switching.wait", u"true");
  HRESULT waited = E_FAIL;
  std::thread caller([&] { waited = writer_->WriterNameSet(CComBSTR(u"/rec/c.mp4"), nullptr); });
  CComQIPtr<IVxProps>(held)->PropsSet(CComBSTR(u"_hold_close"), CComBSTR(u"0"));
  caller.join();
  EXPECT_HR(S_OK, waited);
}

// A client names files on a thread of its own while max_duration splits the recording every five
// frames: each name is answered or refused as busy, each file that opens closes, and every frame
// is recorded once, in order, whichever file it went to.
TEST_F(WriterSwitchTest, NamesFromAnotherThreadWhilePartsSwitchQuicklyLoseNoFrame) {
  Set(u"max_duration", u"0.2");
  ASSERT_HR(S_OK, writer_->ObjectStart(Source()));
  std::atomic<bool> done{false};
  std::atomic<int> answered{0}, unexpected{0};
  std::thread client([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    for (int n = 0; !done.load(); ++n) {
      const HRESULT hr = writer_->WriterNameSet(CComBSTR(n % 2 ? u"/rec/odd.mp4" : u"/rec/even.mp4"), nullptr);
      if (hr == S_OK)
        ++answered;
      else if (hr != kBusy)
        ++unexpected;
    }
    CoUninitialize();
  });
  // At least 200 frames (40 parts by their length, less those whose split came while a name's
  // switch ran), and on until the client was answered a few times (at most a minute).
  int frames = 0;
  const DWORD start = GetTickCount();
  while (frames < 200 || (answered.load() < 5 && GetTickCount() - start < 60000)) {
    Put(LONGLONG(frames) * 400000, LONGLONG(frames + 1) * 400000);
    if (++frames % 25 == 0) Sleep(1);  // lets the queue thread catch up now and then
  }
  done = true;
  client.join();
  ASSERT_HR(S_OK, writer_->ObjectClose());
  EXPECT_EQ(0, unexpected.load());
  EXPECT_GE(answered.load(), 5);
  std::vector<LONGLONG> all;
  for (const auto& [destination, starts] : ByDestination()) all.insert(all.end(), starts.begin(), starts.end());
  EXPECT_EQ(Starts(0, frames), all);
  const size_t switches = events_.Named({u"switch"}).size();
  EXPECT_GE(switches, 5u);
  EXPECT_EQ(switches + 1, events_.Named({u"file-close"}).size());
}

TEST_F(WriterSwitchTest, ANetworkDestinationKeepsItsAddressAtEverySwitch) {
  ASSERT_HR(S_OK, writer_->WriterNameSet(CComBSTR(u"udp://239.1.1.1:1234"), CComBSTR(u"format=mpegts")));
  Set(u"max_duration", u"1");
  Set(u"writer.buffers", u"0");
  ASSERT_HR(S_OK, writer_->ObjectStart(Source()));
  PutSplitting(0, 59);
  ASSERT_HR(S_OK, writer_->ObjectClose());
  EXPECT_EQ((std::vector<std::u16string>{u"switch=udp://239.1.1.1:1234", u"switch=udp://239.1.1.1:1234"}),
            events_.Named({u"switch"}));
  const auto frames = Frames();
  EXPECT_EQ(60u, frames.size());
  for (const Received& r : frames) EXPECT_EQ(u"udp://239.1.1.1:1234", r.destination);
}

// With "writer.refuse_links" a file that the writer names itself and that is a symbolic link
// (dangling or not) is refused: the part at max_duration and a new name while recording end the
// recording with "error-abort" (E_ACCESSDENIED), and nothing goes to the link. Before the setting
// a part is written through a link; once set, the setting cannot be taken back.
TEST_F(WriterSwitchTest, AFileItNamesThatIsASymbolicLinkEndsTheRecordingOnceLinksAreRefused) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    bool refused;
    bool existing;  // the link leads to a file that exists
    bool renamed;   // the linked file is a new name while recording, not the next part
  };
  const Case cases[] = {
      {"followed", false, false, false},
      {"dangling", true, false, false},
      {"existing", true, true, false},
      {"renamed", true, false, true},
  };
  Set(u"max_duration", u"1");
  Set(u"writer.buffers", u"0");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = Dir() / c.name;
    fs::create_directories(folder);
    const fs::path first = folder / "show.mp4", linked = folder / (c.renamed ? "late.mp4" : "show_0001.mp4");
    const fs::path target = Dir() / (std::string(c.name) + "-elsewhere.mp4");
    if (c.existing) std::ofstream(target) << "kept";
    fs::create_symlink(target, linked);
    if (c.refused) Set(u"writer.refuse_links", u"true");
    const size_t stops = events_.Named({u"stop"}).size(), aborts = events_.Named({u"error-abort"}).size();
    ASSERT_HR(S_OK, writer_->WriterNameSet(CComBSTR(first.u16string().c_str()), CComBSTR(u"format=mp4")));
    BackendSet(u"_frames_clear", u"1");
    ASSERT_HR(S_OK, writer_->ObjectStart(Source()));
    const int frames = c.renamed ? 5 : 40;
    for (int i = 0; i < frames; ++i) Put(LONGLONG(i) * 400000, LONGLONG(i + 1) * 400000);
    if (c.renamed) {
      EXPECT_HR(c.refused ? E_ACCESSDENIED : S_OK,
                writer_->WriterNameSet(CComBSTR(linked.u16string().c_str()), nullptr));
      for (int i = frames; i < 10; ++i) Put(LONGLONG(i) * 400000, LONGLONG(i + 1) * 400000);
    }
    if (!c.refused) {
      ASSERT_HR(S_OK, writer_->ObjectClose());
      EXPECT_EQ((Files{{first.u16string(), Starts(0, 25)}, {linked.u16string(), Starts(25, 15)}}), ByDestination());
      continue;
    }
    ASSERT_TRUE(WaitEvents(u"stop", stops + 1)) << "the writer closes itself";
    const auto aborted = events_.Named({u"error-abort"});
    ASSERT_EQ(aborts + 1, aborted.size());
    EXPECT_EQ(u"error-abort=-2147024891", aborted.back());
    EXPECT_EQ((Files{{first.u16string(), Starts(0, c.renamed ? 5 : 25)}}), ByDestination());
    for (const std::u16string& name : events_.Named({u"switch"}))
      EXPECT_EQ(std::u16string::npos, name.find(linked.u16string())) << corvane::win::ToUtf8(name);
    EXPECT_HR(E_ACCESSDENIED, writer_->PropsSet(CComBSTR(u"writer.refuse_links"), CComBSTR(u"false")));
    EXPECT_EQ(u"true", Get(u"writer.refuse_links"));
  }
}

// With "writer.write_roots" each part of a split recording is held to the roots at its switch, its
// folder resolved as it is then: the folder swapped for a link out of the roots after the start, or
// a next name put into "writer.sync_switch.name" outside them, ends the recording with
// "error-abort" (E_ACCESSDENIED) and nothing goes there. A link that stays inside the roots, a name
// inside them, and any of it before the roots are set, are recorded.
TEST_F(WriterSwitchTest, APartOutsideTheWriteRootsAtItsSwitchEndsTheRecording) {
  namespace fs = std::filesystem;
  const fs::path root = Dir() / "root", outside = Dir() / "outside";
  enum class Change { kFolderOut, kFolderIn, kNameOut, kNameIn };
  struct Case {
    const char* name;
    bool bound;
    Change change;
    bool refused;
  };
  const Case cases[] = {
      {"unbound", false, Change::kFolderOut, false}, {"folder-in", true, Change::kFolderIn, false},
      {"folder-out", true, Change::kFolderOut, true}, {"name-in", true, Change::kNameIn, false},
      {"name-out", true, Change::kNameOut, true},
  };
  Set(u"max_duration", u"1");
  Set(u"writer.buffers", u"0");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = root / c.name / "s2", first = folder / "b.mp4";
    const bool inside = c.change == Change::kFolderIn || c.change == Change::kNameIn;
    const fs::path elsewhere = (inside ? root : outside) / (std::string(c.name) + "-there");
    fs::create_directories(folder);
    fs::create_directories(elsewhere);
    if (c.bound) {
      const std::u16string roots = u"/nonexistent:" + root.u16string();
      ASSERT_HR(S_OK, writer_->PropsSet(CComBSTR(u"writer.write_roots"), CComBSTR(roots.c_str())));
    }
    const size_t stops = events_.Named({u"stop"}).size(), aborts = events_.Named({u"error-abort"}).size();
    ASSERT_HR(S_OK, writer_->WriterNameSet(CComBSTR(first.u16string().c_str()), CComBSTR(u"format=mp4")));
    BackendSet(u"_frames_clear", u"1");
    corvane::test::LogCapture log;
    closed_ = events_.Named({u"file-close-info"}).size();
    ASSERT_HR(S_OK, writer_->ObjectStart(Source()));
    PutSplitting(0, 29);  // into b_0001.mp4
    fs::path next = folder / "b_0002.mp4";
    if (c.change == Change::kFolderOut || c.change == Change::kFolderIn) {
      fs::rename(folder, folder.string() + ".moved");
      fs::create_symlink(elsewhere, folder);
    } else {
      next = elsewhere / "injected.mp4";
      Set(u"writer.sync_switch.name", next.u16string().c_str());
    }
    PutSplitting(30, 49);
    const Files recorded{{first.u16string(), Starts(0, 25)}, {(folder / "b_0001.mp4").u16string(), Starts(25, 25)}};
    if (!c.refused) {
      PutSplitting(50, 54);
      ASSERT_HR(S_OK, writer_->ObjectClose());
      Files all = recorded;
      all.push_back({next.u16string(), Starts(50, 5)});
      EXPECT_EQ(all, ByDestination());
      continue;
    }
    ASSERT_TRUE(WaitEvents(u"stop", stops + 1)) << "the writer closes itself";
    const auto aborted = events_.Named({u"error-abort"});
    ASSERT_EQ(aborts + 1, aborted.size());
    EXPECT_EQ(u"error-abort=-2147024891", aborted.back());
    EXPECT_EQ(recorded, ByDestination());
    const fs::path there = fs::canonical(elsewhere) / next.filename();
    EXPECT_EQ(1u, log.Matching(u"the next file " + there.u16string() +
                               u" lies outside the write roots: the recording ends").size());
    for (const std::u16string& name : events_.Named({u"switch"}))
      EXPECT_NE(u"switch=" + next.u16string(), name);
  }
}

// A new name while recording that the writer refuses (outside "writer.write_roots", or a link with
// "writer.refuse_links") ends the recording without becoming its destination: the stop event and
// WriterNameGet name the file that was written.
TEST_F(WriterSwitchTest, ARefusedNewNameWhileRecordingLeavesTheDestinationAsItWas) {
  namespace fs = std::filesystem;
  const fs::path root = Dir() / "root";
  fs::create_directories(root / "sub");
  fs::create_directories(Dir() / "outside");
  fs::create_symlink(Dir() / "outside" / "linked.mp4", root / "sub" / "linked.mp4");
  ASSERT_HR(S_OK, writer_->PropsSet(CComBSTR(u"writer.write_roots"), CComBSTR(root.u16string().c_str())));
  Set(u"writer.refuse_links", u"true");
  Set(u"writer.buffers", u"0");
  const fs::path first = root / "show.mp4";
  for (const fs::path& refused : {root / "sub" / "linked.mp4", Dir() / "outside" / "late.mp4"}) {
    SCOPED_TRACE(refused.string());
    const size_t stops = events_.Named({u"stop"}).size();
    ASSERT_HR(S_OK, writer_->WriterNameSet(CComBSTR(first.u16string().c_str()), CComBSTR(u"format=mp4")));
    BackendSet(u"_frames_clear", u"1");
    ASSERT_HR(S_OK, writer_->ObjectStart(Source()));
    for (int i = 0; i < 5; ++i) Put(LONGLONG(i) * 400000, LONGLONG(i + 1) * 400000);
    EXPECT_HR(E_ACCESSDENIED, writer_->WriterNameSet(CComBSTR(refused.u16string().c_str()), nullptr));
    ASSERT_TRUE(WaitEvents(u"stop", stops + 1));
    EXPECT_EQ(u"stop=" + first.u16string(), events_.Named({u"stop"}).back());
    CComBSTR name;
    ASSERT_HR(S_OK, writer_->WriterNameGet(&name));
    EXPECT_EQ(first.u16string(), std::u16string(name.m_str ? name.m_str : u""));
    EXPECT_EQ((Files{{first.u16string(), Starts(0, 5)}}), ByDestination());
  }
}

TEST_F(WriterSwitchTest, TwoSendersStartTheWriterTogetherAndEachKeepsItsChannel) {
  Set(u"multiple-senders", u"2");
  auto second = sourcestest::CNamedSender::Make((SenderName() + u"-2").c_str(), true, false, false);
  EXPECT_HR(S_FALSE, writer_->ObjectStart(Source()));
  EXPECT_EQ(eVxS_Closed, State());
  ASSERT_HR(S_OK, writer_->ObjectStart(second->GetUnknown()));
  for (int i = 0; i < 5; ++i) {
    sender_->Send(LONGLONG(i) * 400000);
    second->Send(LONGLONG(i) * 400000);
  }
  EXPECT_HR(kNotStopped, writer_->ObjectStart(Source()));
  ASSERT_HR(S_OK, writer_->ObjectClose());
  std::map<std::u16string, std::vector<LONGLONG>> channels;
  for (const Received& r : Frames()) channels[r.channel].push_back(r.start);
  ASSERT_EQ(2u, channels.size());
  for (const auto& [channel, starts] : channels) {
    SCOPED_TRACE(corvane::win::ToUtf8(channel));
    EXPECT_EQ(Starts(0, 5), starts);
    const std::u16string key = u"multiple-senders-info::" + channel;
    CComQIPtr<IVxProps> backend(writer_->ActiveBackendGet());
    for (const char16_t* leaf : {u"::video::width", u"::video::height", u"::audio::channels", u"::audio::rate"}) {
      CComBSTR value;
      EXPECT_HR(S_OK, backend->PropsGet(CComBSTR((key + leaf).c_str()), &value)) << corvane::win::ToUtf8(key + leaf);
    }
  }
}

}  // namespace

namespace {
using namespace writer_test;

TEST_F(WriterTest, NextFileNamesNumberTheStemAndKeepTheExtension) {
  auto writer = MakeWriter();
  struct Case {
    const char16_t* base;
    const char16_t* first;
    const char16_t* second;
  };
  for (const Case& c : {Case{u"D:\\rec\\show.mp4", u"D:\\rec\\show_0001.mp4", u"D:\\rec\\show_0002.mp4"},
                        Case{u"D:\\rec.old\\show", u"D:\\rec.old\\show_0001", u"D:\\rec.old\\show_0002"},
                        Case{u"/rec/a.b/clip.tar.mxf", u"/rec/a.b/clip.tar_0001.mxf", u"/rec/a.b/clip.tar_0002.mxf"},
                        Case{u".hidden", u".hidden_0001", u".hidden_0002"}}) {
    ASSERT_HR(S_OK, writer->WriterNameSet(CComBSTR(u"/rec/reset.mp4"), CComBSTR(u"format=mp4")));  // counter 0
    EXPECT_EQ(std::u16string(c.first), std::u16string(writer->NextFileName(c.base).m_str));
    EXPECT_EQ(std::u16string(c.second), std::u16string(writer->NextFileName(c.base).m_str));
  }
  for (int i = 2; i < 9999; ++i) writer->NextFileName(u"x.ts");
  EXPECT_EQ(u"x_10000.ts", std::u16string(writer->NextFileName(u"x.ts").m_str)) << "all the digits";
}

}  // namespace

namespace {
using namespace writer_test;

// An encoder provider with one object and no standby slot cannot switch: a name while recording is
// busy at once, and max_duration leaves the recording in its file (said once).
class WriterNoStandbyTest : public RecordTest {
 protected:
  void SetUp() override {
    CCoVxWriter::BackendMakers makers;
    makers.ffmpeg = [](CCoVxWriter* owner, bool) -> std::unique_ptr<VxWriterProvider> {
      CComPtr<IUnknown> only;
      if (FAILED(CoCreateInstance(CLSID_VxWriterFFM, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&only.p))))
        return nullptr;
      auto provider = std::make_unique<VxWriterProvider>(owner, only, nullptr, u"FFMWriter");
      if (FAILED(provider->SupportedListSync(only))) return nullptr;
      return provider;
    };
    CCoVxWriter::BackendMakersSet(makers);
    RecordTest::SetUp();
  }
};

TEST_F(WriterNoStandbyTest, ARecordingWithoutAStandbySlotStaysInItsFile) {
  Set(u"max_duration", u"1");
  Set(u"writer.buffers", u"0");
  ASSERT_HR(S_OK, writer_->ObjectStart(Source()));
  corvane::test::LogCapture log;
  for (int i = 0; i < 60; ++i) Put(LONGLONG(i) * 400000, LONGLONG(i + 1) * 400000);
  EXPECT_HR(static_cast<HRESULT>(0x800700AA), writer_->WriterNameSet(CComBSTR(u"/rec/other.mp4"), nullptr));
  ASSERT_HR(S_OK, writer_->ObjectClose());
  EXPECT_EQ(1u, log.Matching(u"cannot switch files").size());
  EXPECT_TRUE(events_.Named({u"switch"}).empty());
  const auto frames = Frames();
  EXPECT_EQ(60u, frames.size());
  for (const Received& r : frames) EXPECT_EQ(u"/rec/show.mp4", r.destination);
  EXPECT_FALSE(writer_->IsSwitching());
}

}  // namespace
