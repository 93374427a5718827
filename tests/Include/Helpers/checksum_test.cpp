// Frame checksums: the store, its file form and the analyser's counters over runs of frames.
#include <filesystem>
#include <fstream>

#include "Helpers/VxCheckSum.h"
#include "StatsTest.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::stats;
namespace fs = std::filesystem;

// The audio checksum takes the upper 32 bits and the video checksum the lower 32, so Sum(1, 1) is
// 0x100000001. Audio is widened before the shift because shifting a 32-bit value by 32 is
// undefined.
LONGLONG Sum(DWORD video, DWORD audio) { return static_cast<LONGLONG>((ULONGLONG{audio} << 32) | video); }

class ChecksumTest : public StatsTest {
 protected:
  fs::path dir = MakeTempDir("cs");
  fs::path file = dir / "media.cs";

  // A failed Frame comes back as null, so Check then sees a null frame. A checksum of 0 is
  // attached like another value, which lets the refusal test tell it apart from a frame with no
  // item at all.
  CComPtr<IQvFrame> CsFrame(LONGLONG start, LONGLONG checksum, VX_AV_PROPS props = AvProps()) {
    CComPtr<IQvFrame> frame = Frame(start, 0, NoTimecode(), props);
    if (frame) SideDataDataSet(frame, u"__crc32a_", checksum, 0);
    return frame;
  }
  // 100 frames at 25 fps, each with a checksum of its index.
  void Run100(VxCSAnalyzer& cs, int mode = 0, DWORD videoOf50 = 0) {
    for (int i = 0; i < 100; ++i) {
      // Frame 50 normally carries video 1050 and audio 5050. A non-zero videoOf50 replaces the
      // video half only, and 0 leaves the run unaltered.
      const DWORD video = (i == 50 && videoOf50) ? videoOf50 : DWORD(1000 + i);
      // A failing ASSERT here leaves only Run100, and the calling test goes on to its own
      // expectations.
      ASSERT_EQ(0, cs.Check(CsFrame(i * kFrame, Sum(video, 5000 + i)), mode, node.Peek()));
    }
  }
  // The directory must exist, since the iterator throws otherwise. Its order is unspecified, so
  // callers may not rely on which stream comes first.
  std::vector<fs::path> Streams() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(fs::path(file.string() + ".streams"))) out.push_back(e.path());
    return out;
  }
};

TEST_F(ChecksumTest, SecondRunChecksWhatTheFirstAdded) {
  {
    // No Close is called: the stream file is expected on disk once the end of this block has
    // destroyed the analyzer.
    VxCSAnalyzer cs;
    cs.FileNameSet(file.u16string().c_str());
    Run100(cs);
    EXPECT_EQ(-1, Int(u"cs_loaded"));
    EXPECT_EQ(100, Int(u"cs_added"));
    EXPECT_FALSE(Has(u"cs_checked"));
  }
  ASSERT_EQ(1u, Streams().size());
  // Each record takes 64 bytes and nothing else is in the file, so 100 frames give exactly 6400
  // bytes.
  EXPECT_EQ(100u * 64, fs::file_size(Streams()[0]));
  EXPECT_FALSE(fs::exists(file)) << "the checksum file itself is not written";

  VxCSAnalyzer cs;
  cs.FileNameSet(file.u16string().c_str());
  Run100(cs);
  EXPECT_EQ(100, Int(u"cs_loaded"));
  EXPECT_EQ(100, Int(u"cs_checked"));
  EXPECT_FALSE(Has(u"cs_added")) << "counters restart when a store is loaded";
}

TEST_F(ChecksumTest, AlteredVideoHalfCountsAsVideoFailureAndModeOneReplacesIt) {
  {
    VxCSAnalyzer cs;
    cs.FileNameSet(file.u16string().c_str());
    Run100(cs);
  }
  {
    VxCSAnalyzer cs;
    cs.FileNameSet(file.u16string().c_str());
    // Frame 50 now has video 0xBAD against the stored 1050 while its audio half still matches,
    // hence 99 checked and one video failure. Check returns 0 even for the mismatch, as Run100
    // asserts.
    Run100(cs, 1, 0xBAD);
    EXPECT_EQ(1, Int(u"cs_video_fail"));
    EXPECT_FALSE(Has(u"cs_audio_fail"));
    EXPECT_EQ(99, Int(u"cs_checked"));
  }
  // The replaced half was saved: the altered run now checks clean.
  VxCSAnalyzer cs;
  cs.FileNameSet(file.u16string().c_str());
  Run100(cs, 0, 0xBAD);
  EXPECT_EQ(100, Int(u"cs_checked"));
  EXPECT_FALSE(Has(u"cs_video_fail"));
}

TEST_F(ChecksumTest, ResetReportsTheStoredEntriesAndStartsEmpty) {
  {
    VxCSAnalyzer cs;
    cs.FileNameSet(file.u16string().c_str());
    Run100(cs);
  }
  VxCSAnalyzer cs;
  cs.FileNameSet(file.u16string().c_str());
  // Mode -1 drops the 100 loaded entries and counts them in cs_reset. The store is then empty, so
  // the same 100 frames count as added, not as checked.
  Run100(cs, -1);
  EXPECT_EQ(100, Int(u"cs_reset"));
  EXPECT_EQ(100, Int(u"cs_added"));
}

TEST_F(ChecksumTest, FormatChangeWritesASecondStream) {
  {
    VxCSAnalyzer cs;
    cs.FileNameSet(file.u16string().c_str());
    for (int i = 0; i < 10; ++i) ASSERT_EQ(0, cs.Check(CsFrame(i * kFrame, Sum(i + 1, 1)), 0, node.Peek()));
    VX_AV_PROPS other = AvProps(25.0, 2, 44100);
    for (int i = 10; i < 15; ++i) ASSERT_EQ(0, cs.Check(CsFrame(i * kFrame, Sum(i + 1, 1), other), 0, node.Peek()));
    // The count is 5 and not 15 because the counters start again with the second format's store.
    EXPECT_EQ(5, Int(u"cs_added"));
    ASSERT_EQ(1u, Streams().size()) << "the first format's stream is saved at the change";
  }
  const auto streams = Streams();
  ASSERT_EQ(2u, streams.size());
  std::vector<uintmax_t> sizes{fs::file_size(streams[0]), fs::file_size(streams[1])};
  // Directory order is unspecified, so the sizes are sorted before they are compared.
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ((std::vector<uintmax_t>{5 * 64, 10 * 64}), sizes);
  for (const auto& s : streams) {
    const std::string name = s.filename().string();
    EXPECT_EQ(std::string::npos, name.find(' ')) << name;
    EXPECT_EQ(std::string::npos, name.find(':')) << name;
  }
}

TEST_F(ChecksumTest, FramesWithoutChecksumOrArgumentsAreRefused) {
  VxCSAnalyzer cs;
  EXPECT_EQ(-1, cs.Check(CsFrame(0, 7), 0, node.Peek())) << "no file name";
  cs.FileNameSet(file.u16string().c_str());
  EXPECT_EQ(-1, cs.Check(nullptr, 0, node.Peek()));
  EXPECT_EQ(-1, cs.Check(CsFrame(0, 7), 0, nullptr));
  // A checksum of 0 counts as none and gets the same -2 as the frame without the item below.
  // Missing arguments or a missing file name give -1.
  EXPECT_EQ(-2, cs.Check(CsFrame(0, 0), 0, node.Peek()));
  EXPECT_EQ(-2, cs.Check(Frame(0), 0, node.Peek()));
}

TEST_F(ChecksumTest, StoreAddsByTimeAndByChecksum) {
  CComPtr<VxCSDeque> store;
  ASSERT_HR(S_OK, VxCSDeque::Create(&store));
  EXPECT_HR(E_POINTER, VxCSDeque::Create(nullptr));
  auto entry = [](LONGLONG start, LONGLONG sum) {
    VX_TIME t{};
    t.rtStartTime = start;
    CComPtr<FrameCS> cs;
    FrameCS::Create(&cs, &t, sum);
    return cs;
  };
  // The result is a set of bits. A new time with a new checksum gives 7, a new time of a known
  // checksum gives 3, an exact repeat gives 0, and a known time with another checksum gives -1.
  EXPECT_EQ(1 | 2 | 4, store->Add(entry(0, 77)));
  EXPECT_EQ(1 | 2, store->Add(entry(10, 77))) << "a second time of a known checksum";
  EXPECT_EQ(0, store->Add(entry(10, 77)));
  CComPtr<FrameCS> stored;
  // On a conflict the second argument receives the entry already held for that time, and the store
  // keeps it: 77 stays and 78 is not added.
  EXPECT_EQ(-1, store->Add(entry(10, 78), &stored));
  ASSERT_TRUE(stored);
  EXPECT_EQ(77, stored->m_llChecksum);
  EXPECT_EQ(2, store->Count());
  EXPECT_EQ(1, store->ChecksumCount());
}

TEST_F(ChecksumTest, FilesLoadCompleteRecordsOnly) {
  CComPtr<VxCSDeque> store;
  ASSERT_HR(S_OK, VxCSDeque::Create(&store));
  for (int i = 0; i < 100; ++i) {
    VX_TIME t{};
    t.rtStartTime = i * kFrame;
    t.rtEndTime = t.rtStartTime + kFrame;
    t.tcFrame = Timecode(1, 2, 3, i % 25);
    CComPtr<FrameCS> cs;
    // Entry 0 has the checksum Sum(0, 0), which is 0. The store accepts it, although the analyzer
    // refuses such a frame.
    FrameCS::Create(&cs, &t, Sum(i, 2 * i));
    cs->m_llExtra = i;
    store->Add(cs);
  }
  const fs::path path = dir / "store.bin";
  ASSERT_EQ(100, store->Save(path.u16string().c_str()));
  // Twenty bytes are less than one 64-byte record, so Load must ignore this tail. The temporary
  // stream closes at the end of the statement, which puts the bytes on disk before Load reads
  // them.
  std::ofstream(path, std::ios::binary | std::ios::app).write("twenty stray bytes!!", 20);
  CComPtr<VxCSDeque> loaded;
  ASSERT_HR(S_OK, VxCSDeque::Create(&loaded));
  EXPECT_EQ(100, loaded->Load(path.u16string().c_str()));
  // Saved again, the records are byte for byte those of the first store.
  const fs::path again = dir / "again.bin";
  ASSERT_EQ(100, loaded->Save(again.u16string().c_str()));
  std::ifstream a(path, std::ios::binary), b(again, std::ios::binary);
  std::string x((std::istreambuf_iterator<char>(a)), {}), y((std::istreambuf_iterator<char>(b)), {});
  // The first file still has its stray tail, so only its 100 records of 64 bytes are compared.
  EXPECT_EQ(x.substr(0, 6400), y);
  EXPECT_EQ(-1, loaded->Load((dir / "absent.bin").u16string().c_str()));
  EXPECT_EQ(-1, loaded->Save((dir / "no" / "such.bin").u16string().c_str()));
}

TEST_F(ChecksumTest, OtherFilesAreNeverOverwrittenAndNamesStayInTheFolder) {
  CComPtr<IQvFrame> frame = CsFrame(0, 5);
  VX_AV_PROPS props{};
  // The stream path depends on the frame's properties, so they are read from the very frame that
  // Check gets later.
  FrameInfoGet(&props, frame);
  // A path whose stream file is taken by something that is not a store.
  const fs::path stream(std::u16string(VxCSAnalyzer::StreamPathGet(file.u16string().c_str(), &props).m_str));
  fs::create_directories(stream.parent_path());
  const std::string text(200, 'x');
  std::ofstream(stream, std::ios::binary) << text;
  {
    LogCapture log;
    // Declared after the log capture, so the analyzer is destroyed first and its messages still
    // reach the capture.
    VxCSAnalyzer cs;
    cs.FileNameSet(file.u16string().c_str());
    ASSERT_EQ(0, cs.Check(frame, 0, node.Peek()));
    cs.Close();
    EXPECT_EQ(1u, log.Matching(u"is not a checksum store: not overwritten").size());
  }
  std::ifstream in(stream, std::ios::binary);
  EXPECT_EQ(text, std::string((std::istreambuf_iterator<char>(in)), {}));

  // Descriptions that would climb out of the folder or name another one are escaped.
  const std::u16string base = file.u16string();
  // A lone dot, as in 25.000p, stays as it is, while the dots of ".." are escaped. The percent
  // sign is escaped too, so a literal "%2F" in a description cannot be mistaken for an escaped
  // slash.
  const struct {
    LPCWSTR description;
    LPCWSTR name;
  } cases[] = {{u"../x", u"%2E%2E%2Fx"}, {u"a/b", u"a%2Fb"}, {u"a\\b", u"a%5Cb"}, {u"..", u"%2E%2E"},
               {u"1080(UYVY)@25.000p|2,48000,16i", u"1080(UYVY)@25.000p|2,48000,16i"}, {u"50%", u"50%25"},
               {u"", u"_"}};
  for (const auto& c : cases)
    EXPECT_THAT(VxCSAnalyzer::SidecarPathGet(base.c_str(), c.description).m_str,
                U16Eq(base + u".streams/" + c.name));
}

}  // namespace
