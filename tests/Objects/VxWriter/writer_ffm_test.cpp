// Recordings end to end: a file object plays a short interlaced clip into a writer whose encoder
// back-ends are objects of the real encoder module (loaded from its file), and ffmpeg reads the
// recording back: every picture and every sample of the clip, pushed, pulled and direct, across
// numbered files at max_duration, through the video filter and in MP4 with H.264 and AAC.
// A pushing file object waits for the writer, so it may run unpaced (faster than real time); a
// pulling writer's reader never holds its source back, so a pulled file plays at its own pace.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "CoVxFile.h"
#include "support/FrameMd5.h"
#include "CoVxPlaylist.h"
#include "XML/XMLNodeOps.h"
#include "WriterRecordTest.h"

namespace {
using namespace writer_test;

constexpr int kFrames = 50;  // 2 s at 25 frames per second

CComPtr<IVxObject_I> NewWriterFFM() {
  HMODULE module = LoadLibraryW(u"Corvane.WriterFFM.x64.dll");
  if (!module) return nullptr;
  using GetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
  auto get = reinterpret_cast<GetClassObject>(GetProcAddress(module, "DllGetClassObject"));
  CComPtr<IClassFactory> factory;
  if (!get || FAILED(get(CLSID_VxWriterFFM, IID_IClassFactory, reinterpret_cast<void**>(&factory.p)))) return nullptr;
  CComPtr<IVxObject_I> object;
  factory->CreateInstance(nullptr, IID_IVxObject_I, reinterpret_cast<void**>(&object.p));
  return object;
}

// ffmpeg's MD5 of every picture of the first video track (as planar 4:2:2), in order.
std::vector<std::string> PictureMd5s(const std::string& input) {
  return corvane::test::FfmpegFramemd5(input + " -map 0:v:0 -pix_fmt yuv422p");
}

// The first audio track's samples as 16-bit stereo.
std::string Sound(const std::string& input) {
  std::string raw;
  corvane::test::RunCommand("ffmpeg -nostdin -v error " + input + " -map 0:a:0 -f s16le -ac 2 -", &raw);
  return raw;
}

std::string Quoted(const std::filesystem::path& path) { return "-i '" + path.string() + "'"; }

// The process's resident memory in transparent huge pages (KiB); -1 when the system does not say.
long HugePagesKiB() {
  std::ifstream rollup("/proc/self/smaps_rollup");
  for (std::string line; std::getline(rollup, line);)
    if (line.rfind("AnonHugePages:", 0) == 0) return std::atol(line.c_str() + 14);
  return -1;
}

// Whether the kernel gives huge pages to memory that asks for them ("always" or "madvise").
bool HugePagesOffered() {
  std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string text;
  std::getline(mode, text);
  return text.find("[never]") == std::string::npos && !text.empty();
}

// The bytes the allocator's heaps took from the system (its arenas, not the blocks it maps apart).
size_t HeapBytes() {
#if defined(__GLIBC__)
  return mallinfo2().arena;
#else
  return 0;
#endif
}
// What the heaps may grow by while an HD recording in parts runs (MiB): its small objects and the
// encoder's tables under a megabyte. The encoders' picture buffers are hundreds of MiB.
constexpr size_t kHeapsGrowth = 64;

class WriterFFMRecordRealClockTest : public WriterTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::filesystem::path(corvane::test::MakeTempDir("rec"));
    ASSERT_TRUE(sourcestest::Ffmpeg(
        "-f lavfi -i testsrc2=size=352x288:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 "
        "-c:v rawvideo -pix_fmt uyvy422 -field_order tt -c:a pcm_s16le -ac 2 '" + Clip() + "'"));
    ASSERT_TRUE(sourcestest::Ffmpeg(
        "-f lavfi -i smptebars=size=352x288:rate=25 -f lavfi -i sine=frequency=880:sample_rate=48000 -t 1 "
        "-c:v rawvideo -pix_fmt uyvy422 -field_order tt -c:a pcm_s16le -ac 2 '" + Clip2() + "'"));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string Clip() { return (*dir_ / "clip.mov").string(); }
  static std::string Clip2() { return (*dir_ / "bars.mov").string(); }
  std::u16string Frames() { return Prop(writer_->GetUnknown(), u"stat::total::frames"); }
  // Waits (at most 10 s) until the writer wrote `count` frames.
  bool WaitFrames(int count) {
    const std::u16string wanted = corvane::win::ToUtf16(std::to_string(count));
    for (int i = 0; i < 1000; ++i) {
      if (Frames() == wanted) return true;
      Sleep(10);
    }
    return false;
  }
  static std::filesystem::path Out(const std::string& name) { return *dir_ / name; }

  void SetUp() override {
    WriterTest::SetUp();
    CCoVxWriter::BackendMakers makers;
    makers.ffmpeg = [](CCoVxWriter* owner, bool) -> std::unique_ptr<VxWriterProvider> {
      CComPtr<IVxObject_I> first = NewWriterFFM(), second = NewWriterFFM();
      if (!first || !second) return nullptr;
      auto provider = std::make_unique<VxWriterProvider>(owner, first, second, u"FFMWriter");
      if (FAILED(provider->SupportedListSync(first))) return nullptr;
      return provider;
    };
    CCoVxWriter::BackendMakersSet(makers);
    writer_ = MakeWriter();
    ASSERT_TRUE(writer_);
    ASSERT_EQ(u"FFMWriter", std::u16string(writer_->ProviderGet(0)->Name()));
    Set(u"on_event.sync", u"true");
    ASSERT_HR(S_OK, writer_->ObjectCallbackSet(&events_, 0));
  }
  // A file object that plays `clip` at its own pace, as a playout does, or `unpaced` as fast as its
  // receivers take the frames.
  static CComPtr<CComObject<CCoVxFile>> FileMake(const std::string& clip, bool unpaced = false) {
    CComObject<CCoVxFile>* made = nullptr;
    EXPECT_HR(S_OK, CComObject<CCoVxFile>::CreateInstance(&made));
    CComPtr<CComObject<CCoVxFile>> file(made);
    if (!file) return file;
    const char16_t* pacing = unpaced ? u"0" : u"1";
    for (const auto& [key, value] : {std::pair{u"internal_receiver", u"0"}, {u"rate_control", pacing}, {u"active_frc", u"0"}})
      file->PropsSet(CComBSTR(key), CComBSTR(value));
    EXPECT_HR(S_OK, file->FileNameSet(CComBSTR(corvane::win::ToUtf16(clip).c_str()), nullptr));
    return file;
  }
  void FileOpen(bool unpaced = false) {
    if (file_) file_->ObjectClose();
    file_ = FileMake(Clip(), unpaced);
    ASSERT_TRUE(file_);
    file_->PropsSet(CComBSTR(u"on_event.sync"), CComBSTR(u"true"));
    ASSERT_HR(S_OK, file_->ObjectCallbackSet(&fileEvents_, 0));
  }
  // Waits (at most 10 s) for the file object's next end of file: a pushed clip's last frame has
  // then been handed on.
  bool WaitFileEnd(size_t ends) {
    for (int i = 0; i < 1000; ++i) {
      if (fileEvents_.Named({u"EOF"}).size() > ends) return true;
      Sleep(10);
    }
    return false;
  }
  void TearDown() override {
    if (writer_) writer_->ObjectClose();
    if (file_) file_->ObjectClose();
    writer_.Release();
    file_.Release();
    WriterTest::TearDown();
  }
  void Set(LPCWSTR key, LPCWSTR value) { writer_->PropsSet(CComBSTR(key), CComBSTR(value)); }
  // Records the whole clip into `name` with the parameter line `params`; `unpaced` pushes it as fast
  // as the writer takes it.
  void Record(const std::string& name, LPCWSTR params, bool unpaced = false) {
    const std::u16string out = corvane::win::ToUtf16(Out(name).string());
    if (unpaced) Set(u"pull_mode", u"false");
    FileOpen(unpaced);
    const size_t ends = fileEvents_.Named({u"EOF"}).size();
    ASSERT_HR(S_OK, writer_->WriterNameSet(CComBSTR(out.c_str()), CComBSTR(params)));
    ASSERT_HR(S_OK, writer_->ObjectStart(file_->GetUnknown()));
    ASSERT_HR(S_OK, file_->FilePlayStart());
    EXPECT_TRUE(WaitFileEnd(ends)) << "the clip's end";
    EXPECT_TRUE(WaitFrames(kFrames)) << "frames written: " << corvane::win::ToUtf8(Frames());
    ASSERT_HR(S_OK, writer_->ObjectClose());
    file_->FilePlayStop(0);
  }

  // Records 3 s of 1080 H.264 in parts of 0.4 s (10 frames), calling `atClose` at each part's
  // close; answers the parts closed (on a busy machine a split may fall while the last switch still
  // closes its encoder, and that part goes on to the next split).
  size_t RecordHdInParts(const std::function<void()>& atClose) {
    const std::string hd = Out("hd.mp4").string();
    EXPECT_TRUE(corvane::test::FfmpegMakeOnce(hd, "-f lavfi -i testsrc2=size=1920x1080:rate=25 -f lavfi -i "
                                                  "sine=sample_rate=48000 -t 3 -c:v libx264 -preset ultrafast "
                                                  "-pix_fmt yuv420p -c:a aac -ac 2"));
    std::mutex lock;
    events_.ReactSet([&](const std::u16string& name) {
      std::lock_guard held(lock);
      if (name == u"file-close") atClose();
    });
    Set(u"max_duration", u"0.4");
    Set(u"pull_mode", u"false");
    file_ = FileMake(hd);
    if (!file_) return 0;
    file_->PropsSet(CComBSTR(u"on_event.sync"), CComBSTR(u"true"));
    EXPECT_HR(S_OK, file_->ObjectCallbackSet(&fileEvents_, 0));
    const std::u16string out = corvane::win::ToUtf16(Out("parts.mp4").string());
    EXPECT_HR(S_OK, writer_->WriterNameSet(CComBSTR(out.c_str()), CComBSTR(u"format=mp4 video::codec=h264 "
                                                                           u"video::preset=veryfast audio::codec=aac")));
    EXPECT_HR(S_OK, writer_->ObjectStart(file_->GetUnknown()));
    EXPECT_HR(S_OK, file_->FilePlayStart());
    EXPECT_TRUE(WaitFileEnd(0)) << "the clip's end";
    EXPECT_HR(S_OK, writer_->ObjectClose());
    events_.ReactSet(nullptr);
    return events_.Named({u"file-close"}).size();
  }

  static std::filesystem::path* dir_;
  CComPtr<CComObject<CCoVxWriter>> writer_;
  CComPtr<CComObject<CCoVxFile>> file_;
  EventLog events_;
  EventLog fileEvents_;
};
std::filesystem::path* WriterFFMRecordRealClockTest::dir_ = nullptr;

TEST_F(WriterFFMRecordRealClockTest, PushedPulledAndDirectRecordingsHoldEveryPictureAndSampleOfTheClip) {
  const std::vector<std::string> pictures = PictureMd5s("-i '" + Clip() + "'");
  const std::string sound = Sound("-i '" + Clip() + "'");
  ASSERT_EQ(size_t(kFrames), pictures.size());
  struct Case {
    const char* name;
    bool pushed;
    const char16_t* buffers;
  };
  for (const Case& c : {Case{"pushed.mkv", true, u"100"}, Case{"pulled.mkv", false, u"100"},
                        Case{"direct.mkv", true, u"0"}}) {
    SCOPED_TRACE(c.name);
    Set(u"pull_mode", c.pushed ? u"false" : u"true");
    Set(u"writer.buffers", c.buffers);
    Record(c.name, u"format=mkv video::codec=ffv1 audio::codec=pcm_s16le", c.pushed);
    EXPECT_EQ(pictures, PictureMd5s(Quoted(Out(c.name))));
    EXPECT_TRUE(sound == Sound(Quoted(Out(c.name)))) << "the clip's samples";
  }
}

// Each switch has finished long before the next file is full.
TEST_F(WriterFFMRecordRealClockTest, NumberedFilesAtMaxDurationTogetherHoldTheClip) {
  Set(u"max_duration", u"0.6");
  Record("split.mkv", u"format=mkv video::codec=ffv1 audio::codec=pcm_s16le");
  std::vector<std::string> pictures;
  std::string sound;
  for (const char* name : {"split.mkv", "split_0001.mkv", "split_0002.mkv", "split_0003.mkv"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(std::filesystem::exists(Out(name)));
    const auto part = PictureMd5s(Quoted(Out(name)));
    if (std::string(name) != "split_0003.mkv") {
      EXPECT_EQ(15u, part.size()) << "0.6 s of pictures";
    }
    pictures.insert(pictures.end(), part.begin(), part.end());
    sound += Sound(Quoted(Out(name)));
  }
  EXPECT_FALSE(std::filesystem::exists(Out("split_0004.mkv")));
  EXPECT_EQ(PictureMd5s("-i '" + Clip() + "'"), pictures);
  EXPECT_TRUE(Sound("-i '" + Clip() + "'") == sound);
}

// The clip ends right at a split: the part the switch opened gets no frame and is not left behind.
TEST_F(WriterFFMRecordRealClockTest, ASplitThatFallsAtTheCloseLeavesNoEmptyPart) {
  Set(u"max_duration", u"1");
  Record("whole.mkv", u"format=mkv video::codec=ffv1 audio::codec=pcm_s16le");
  for (const char* name : {"whole.mkv", "whole_0001.mkv"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(25u, PictureMd5s(Quoted(Out(name))).size()) << "1 s of pictures";
  }
  EXPECT_FALSE(std::filesystem::exists(Out("whole_0002.mkv")));
}

// The filter and the H.264 encoder are slower than the file object's decoder, which runs unpaced.
// The value of `key` in an attribute line (key='value' ...), empty when missing.
std::string LineValue(const std::u16string& line, const std::u16string& key) {
  const std::u16string start = u" " + key + u"='";
  const size_t at = (u" " + line).find(start);
  if (at == std::u16string::npos) return "";
  const size_t from = at + start.size() - 1;
  return corvane::win::ToUtf8(line.substr(from, line.find(u'\'', from) - from));
}

// The clip ends just after a split, and the writer closes while the switch is still busy with the
// file it ended (a client takes its time over that file's "file-close" until the stop has taken the
// last part's figures): each "file-close-info" carries the figures of the file it names, as
// ffprobe counts them.
TEST_F(WriterFFMRecordRealClockTest, EachFileCloseReportsItsOwnFileWhenTheStopFollowsASwitch) {
  Set(u"max_duration", u"0.96");  // parts of 24, 24 and 2 frames
  std::atomic<int> closes{0};
  events_.ReactSet([&](const std::u16string& name) {
    if (name != u"file-close" || ++closes != 2) return;
    for (int i = 0; i < 1000 && Attr(writer_->ClosedFileNodeGet().Peek(), u"frames") != u"2"; ++i) Sleep(10);
  });
  FileOpen();
  const std::u16string out = corvane::win::ToUtf16(Out("part.mp4").string());
  ASSERT_HR(S_OK, writer_->WriterNameSet(CComBSTR(out.c_str()), CComBSTR(u"format=mp4 video::codec=h264 audio::codec=aac")));
  ASSERT_HR(S_OK, writer_->ObjectStart(file_->GetUnknown()));
  ASSERT_HR(S_OK, file_->FilePlayStart());
  EXPECT_TRUE(WaitFrames(kFrames)) << "frames written: " << corvane::win::ToUtf8(Frames());
  ASSERT_HR(S_OK, writer_->ObjectClose());
  events_.ReactSet(nullptr);
  file_->FilePlayStop(0);
  EXPECT_EQ(u"2", Attr(writer_->ClosedFileNodeGet().Peek(), u"frames")) << "the last part's figures";
  std::vector<std::string> files;
  for (const std::u16string& event : events_.Named({u"file-close-info"})) {
    const std::u16string line = event.substr(event.find(u'=') + 1);
    const std::string file = LineValue(line, u"file");
    SCOPED_TRACE(file);
    files.push_back(std::filesystem::path(file).filename().string());
    std::string probe;
    corvane::test::RunCommand("ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames "
                              "-of default=nw=1:nk=1 '" + file + "'", &probe);
    const int frames = std::atoi(probe.c_str());
    EXPECT_EQ(std::to_string(frames), LineValue(line, u"frames")) << corvane::win::ToUtf8(line);
    EXPECT_NEAR(frames * 0.04, std::atof(LineValue(line, u"video_time").c_str()), 0.001);
  }
  EXPECT_EQ((std::vector<std::string>{"part.mp4", "part_0001.mp4", "part_0002.mp4"}), files);
}

TEST_F(WriterFFMRecordRealClockTest, TheVideoFilterGivesFfmpegsPictures) {
  Set(u"vfilter", u"hflip");
  Record("flipped.mkv", u"format=mkv video::codec=ffv1 audio::codec=pcm_s16le", true);
  EXPECT_EQ(PictureMd5s("-i '" + Clip() + "' -vf hflip"), PictureMd5s(Quoted(Out("flipped.mkv"))));
}

TEST_F(WriterFFMRecordRealClockTest, Mp4WithH264AndAacKeepsTheFieldOrderAndEveryFrame) {
  Record("clip.mp4", u"format=mp4 video::codec=h264 audio::codec=aac", true);
  std::string probe;
  corvane::test::RunCommand("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                            "stream=field_order,nb_read_frames -of default=nw=1 '" + Out("clip.mp4").string() + "'",
                            &probe);
  EXPECT_NE(std::string::npos, probe.find("field_order=tt")) << probe;
  EXPECT_NE(std::string::npos, probe.find("nb_read_frames=" + std::to_string(kFrames))) << probe;
  std::string psnr;
  corvane::test::RunCommand("ffmpeg -nostdin -v info -i '" + Out("clip.mp4").string() + "' -i '" + Clip() +
                                "' -lavfi '[0:v]setpts=PTS-STARTPTS,format=yuv422p[a];[1:v]setpts=PTS-STARTPTS,format=yuv422p[b];[a][b]psnr' "
                                "-f null - 2>&1 | grep -o 'average:[0-9.]*'",
                            &psnr);
  ASSERT_FALSE(psnr.empty());
  EXPECT_GT(std::stod(psnr.substr(8)), 35.0) << psnr;
}

// A recording in parts: the H.264 encoder asks for huge pages for its HD picture buffers, and from
// the second part on the allocator serves them from its heap, which keeps that advice after the
// part's encoder closed, and the heap's later small objects brought in 2 MiB pages there: a
// channel recording in 5-minute parts grew by them for hours. No memory of the process is in huge
// pages while the parts switch nor after the close.
TEST_F(WriterFFMRecordRealClockTest, PartsOfAnHdRecordingLeaveNoMemoryInHugePages) {
  if (!HugePagesOffered() || HugePagesKiB() < 0) GTEST_SKIP() << "the system gives no huge pages";
  long most = 0;
  EXPECT_GE(RecordHdInParts([&] { most = std::max(most, HugePagesKiB()); }), 4u) << "parts";
  EXPECT_EQ(0, most) << "KiB in huge pages at a part's close, at most";
  EXPECT_EQ(0, HugePagesKiB()) << "KiB in huge pages after the close";
}

// A recording in parts opens an H.264 encoder a part, and each takes its HD picture buffers as
// blocks of 2 MiB and more. Once the first encoder had given its blocks back, the allocator cut the
// next encoders' out of the heaps that the process's small objects share, and the holes they left
// at each close made the heaps grow part after part: a channel recording in 5-minute parts on 4
// cores grew for hours. The encoders' blocks stay mapped on their own: while the parts switch (the
// next encoder open) the heaps hold no more than the small objects' share.
TEST_F(WriterFFMRecordRealClockTest, TheEncodersOfAnHdRecordingInPartsKeepTheirBuffersOutOfTheHeaps) {
  const size_t before = HeapBytes();
  size_t most = 0;
  ASSERT_GE(RecordHdInParts([&] { most = std::max(most, HeapBytes()); }), 3u) << "parts";
  EXPECT_LT(most, before + (kHeapsGrowth << 20)) << "bytes in the heaps before: " << before;
}

// A looping list opens a decoder an item, and the decoder takes the planes of its pictures from a
// pool of its own (a 1080 chroma plane is half a megabyte), given back at the item's end. Cut out of
// the heap of the thread that decoded, beside small objects of that thread that outlive the item,
// they left holes there: a channel recording a looping list on 4 cores kept 120 to 170 MiB free in
// its heaps, in resident pages. Once a writer exists the planes are mapped on their own, and the
// heaps keep nothing of a pool given back.
TEST_F(WriterTest, ADecodersPoolOfHdPicturePlanesLeavesNoHolesInTheHeapsOnceAWriterExists) {
  ASSERT_TRUE(NewWriterFFM());
  constexpr size_t kPlane = 1024 * 544;  // about a 1080 chroma plane with the decoder's borders
  constexpr int kPool = 40;
  const size_t before = HeapBytes();
  size_t kept = 0;
  std::thread decoder([&] {
    std::vector<void*> planes;
    std::vector<std::unique_ptr<char[]>> outliving;
    for (int i = 0; i < kPool; ++i) {
      planes.push_back(aligned_alloc(64, kPlane));
      outliving.push_back(std::make_unique<char[]>(256));
    }
    for (void* plane : planes) free(plane);
    kept = HeapBytes();
  });
  decoder.join();
  EXPECT_LT(kept, before + (4 << 20)) << "bytes in the heaps before: " << before;
}

TEST_F(WriterFFMRecordRealClockTest, APlaylistOfTwoClipsIsRecordedAcrossItsJoinWithNothingLostOrDoubled) {
  CComObject<CCoVxPlaylist>* made = nullptr;
  ASSERT_HR(S_OK, CCoVxPlaylist::CreateInstance_I(&made));
  CComPtr<CComObject<CCoVxPlaylist>> playlist(made);
  for (const auto& [key, value] : {std::pair{u"rate_control", u"1"}, {u"active_frc", u"0"}, {u"loop", u"false"}})
    playlist->PropsSet(CComBSTR(key), CComBSTR(value));
  for (const std::string& clip : {Clip(), Clip2()}) {
    CCoVxItem* item = nullptr;
    ASSERT_HR(S_OK, playlist->CreateVxItem(nullptr, CComBSTR(corvane::win::ToUtf16(clip).c_str()), nullptr, false, &item));
    CComPtr<CCoVxItem> held;
    held.Attach(item);
    LONG at = -1;
    ASSERT_HR(S_OK, playlist->PlaylistAdd_I(held, &at));
  }
  ASSERT_HR(S_OK, playlist->ObjectStart(nullptr));
  const std::u16string out = corvane::win::ToUtf16(Out("joined.mkv").string());
  ASSERT_HR(S_OK, writer_->WriterNameSet(CComBSTR(out.c_str()), CComBSTR(u"format=mkv video::codec=ffv1 audio::codec=pcm_s16le")));
  ASSERT_HR(S_OK, writer_->ObjectStart(playlist->GetUnknown()));
  // The writer reads from the list as soon as it is started: the list's first picture is its.
  EXPECT_EQ(1u, playlist->ReaderCount());
  ASSERT_HR(S_OK, playlist->FilePlayStart());
  EXPECT_TRUE(WaitFrames(kFrames + 25)) << "frames written: " << corvane::win::ToUtf8(Frames());
  ASSERT_HR(S_OK, writer_->ObjectClose());
  playlist->ObjectClose();
  std::vector<std::string> expected = PictureMd5s("-i '" + Clip() + "'");
  for (const std::string& md5 : PictureMd5s("-i '" + Clip2() + "'")) expected.push_back(md5);
  EXPECT_EQ(expected, PictureMd5s(Quoted(Out("joined.mkv"))));
  EXPECT_TRUE(Sound("-i '" + Clip() + "'") + Sound("-i '" + Clip2() + "'") == Sound(Quoted(Out("joined.mkv"))));
}

TEST_F(WriterFFMRecordRealClockTest, TwoSendersGiveTwoStreamPairsEachWithItsOwnClip) {
  Set(u"multiple-senders", u"2");
  auto bars = FileMake(Clip2());
  auto clip = FileMake(Clip());
  const std::u16string out = corvane::win::ToUtf16(Out("two.mkv").string());
  ASSERT_HR(S_OK, writer_->WriterNameSet(CComBSTR(out.c_str()), CComBSTR(u"format=mkv video::codec=ffv1 audio::codec=pcm_s16le")));
  EXPECT_HR(S_FALSE, writer_->ObjectStart(bars->GetUnknown()));
  ASSERT_HR(S_OK, writer_->ObjectStart(clip->GetUnknown()));
  ASSERT_HR(S_OK, bars->FilePlayStart());
  ASSERT_HR(S_OK, clip->FilePlayStart());
  // The second channel counts in the channel node under stat::total.
  XMLNodePtr total;
  ASSERT_TRUE(writer_->PropsRoot().Peek()->NodeGetByPath(total, u"stat::total", false));
  auto written = [&] {
    int n = XMLParse::PropsIntGet(total.Peek(), u"frames", 0);
    for (int i = 0; i < total.Peek()->ChildCount(); ++i) {
      XMLNodePtr child = XMLParse::ChildGetExcept(total.Peek(), i, nullptr);
      if (!child.IsEmpty()) n += XMLParse::PropsIntGet(child.Peek(), u"frames", 0);
    }
    return n;
  };
  for (int i = 0; i < 1000 && written() < kFrames + 25; ++i) Sleep(10);
  EXPECT_EQ(kFrames + 25, written());
  ASSERT_HR(S_OK, writer_->ObjectClose());
  bars->ObjectClose();
  clip->ObjectClose();
  std::string streams;
  corvane::test::RunCommand("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + Out("two.mkv").string() + "'",
                            &streams);
  EXPECT_EQ(2, std::count(streams.begin(), streams.end(), 'v')) << streams;
  EXPECT_EQ("video\naudio\nvideo\naudio\n", streams);
  std::vector<std::vector<std::string>> got;
  for (const char* track : {"0:v:0", "0:v:1"}) {
    std::string text;
    corvane::test::RunCommand("ffmpeg -nostdin -v error -i '" + Out("two.mkv").string() + "' -map " + track +
                                  " -pix_fmt yuv422p -f framemd5 - | grep -v '^#' | sed 's/.*, *//'",
                              &text);
    std::vector<std::string> lines;
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
      end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      if (end > at) lines.push_back(text.substr(at, end - at));
    }
    got.push_back(lines);
  }
  std::vector<std::vector<std::string>> expected{PictureMd5s("-i '" + Clip() + "'"), PictureMd5s("-i '" + Clip2() + "'")};
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, got);
}

// The full device: the encoder answers a full disk, the writer stops, keeps the closed file's
// statistics and closes itself.
TEST_F(WriterFFMRecordRealClockTest, AFullDiskStopsTheRecordingAndTheWriterClosesItself) {
  ASSERT_HR(S_OK, writer_->WriterNameSet(CComBSTR(u"/dev/full"), CComBSTR(u"format=mkv video::codec=ffv1 audio::codec=pcm_s16le")));
  FileOpen();
  ASSERT_HR(S_OK, writer_->ObjectStart(file_->GetUnknown()));
  ASSERT_HR(S_OK, file_->FilePlayStart());
  eVxState state = eVxS_Running;
  for (int i = 0; i < 1000 && state != eVxS_Closed; ++i) {
    writer_->ObjectStateGet(&state);
    if (state != eVxS_Closed) Sleep(10);
  }
  EXPECT_EQ(eVxS_Closed, state) << "closed by itself";
  EXPECT_EQ(1u, events_.Named({u"disk-full"}).size());
  EXPECT_EQ(1u, events_.Named({u"stop"}).size());
  EXPECT_FALSE(Attr(writer_->ClosedFileNodeGet().Peek(), u"frames").empty());
}

}  // namespace
