// The decoder's threads: an open decodes its first picture on the caller's thread alone (all a
// scan needs), and playing on, a bounded number of decoder threads ("decoder.threads") takes over
// without losing or repeating a picture.
#include <filesystem>
#include <set>

#include "FileFFMTestSupport.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::fileffm;

int ThreadCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// The process's thread ids: counting the new ones is not thrown off by a thread of the process
// that ends meanwhile (a pool's idle worker on a busy machine).
std::set<std::string> ThreadIds() {
  std::set<std::string> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ids.insert(entry.path().filename());
  return ids;
}

int ThreadsSince(const std::set<std::string>& before) {
  int count = 0;
  for (const std::string& id : ThreadIds()) count += before.count(id) == 0;
  return count;
}

// B-frames, so that pictures come out of the decoder in another order than their packets.
std::filesystem::path H264WithBFrames() {
  return Media("h264_bframes.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -c:v libx264 -preset veryfast"
                                   " -bf 3 -g 12 -pix_fmt yuv420p");
}

TEST(DecoderThreads, TheFirstPictureTakesNoThreadsAndPlayingOnMissesNoPicture) {
  const std::filesystem::path file = H264WithBFrames();
  ASSERT_FALSE(file.empty());
  const std::vector<std::string> expected = FfmpegFrameMd5s(file);
  ASSERT_EQ(50u, expected.size());
  const int before = ThreadCount();
  HRESULT hr = E_FAIL;
  CComPtr<IVxFile> decoder = OpenDecoder(file, u"decoder.threads=2", &hr);
  ASSERT_HR(S_OK, hr);
  EXPECT_LE(ThreadCount() - before, 1) << "the open started decoder threads";

  // From the start without a seek: the first picture's decoder hands over to the threaded one.
  auto recorder = Recorder::Make();
  recorder->m_bMd5 = true;
  PlayToEnd(decoder, recorder);
  const std::vector<Received> frames = recorder->Frames();
  ASSERT_EQ(expected.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(expected[i], frames[i].md5) << "picture " << i;
}

// The threads that the decoder of `file` holds once it has played to its end with the parameter
// line `params` (the delivery thread included), and whether they were all gone after its close;
// its pictures' MD5s into `md5s` when given. The first decoder of a process also starts the pools
// that every decoder shares (frame copies), which stay.
struct DecoderThreadCount {
  int held = -1;
  bool goneAfterClose = false;
};

DecoderThreadCount ThreadsOfPlayedDecoder(const std::filesystem::path& file, const std::u16string& params,
                                          std::vector<std::string>* md5s = nullptr) {
  DecoderThreadCount count;
  const std::set<std::string> before = ThreadIds();
  HRESULT hr = E_FAIL;
  CComPtr<IVxFile> decoder = OpenDecoder(file, params, &hr);
  EXPECT_HR(S_OK, hr);
  if (FAILED(hr)) return count;
  auto recorder = Recorder::Make();
  recorder->m_bMd5 = md5s != nullptr;
  PlayToEnd(decoder, recorder);
  count.held = ThreadsSince(before);
  if (md5s)
    for (const Received& frame : recorder->Frames()) md5s->push_back(frame.md5);
  CComQIPtr<IVxObject_I>(decoder)->Close();
  decoder.Release();
  count.goneAfterClose = Eventually([&] { return ThreadCount() <= static_cast<int>(before.size()); });
  return count;
}

// H.264 gains from frame threads: "decoder.threads" of them take over, one each, and the pictures
// stay ffmpeg's whatever the count.
TEST(DecoderThreads, AnH264DecoderRunsTheThreadsTheSettingAsks) {
  const std::filesystem::path file = H264WithBFrames();
  ASSERT_FALSE(file.empty());
  const std::vector<std::string> expected = FfmpegFrameMd5s(file);
  ASSERT_EQ(50u, expected.size());
  ThreadsOfPlayedDecoder(file, u"decoder.threads=1");  // the shared pools start
  std::vector<std::string> aloneMd5s;
  const DecoderThreadCount alone = ThreadsOfPlayedDecoder(file, u"decoder.threads=1", &aloneMd5s);
  ASSERT_GE(alone.held, 1);
  EXPECT_TRUE(alone.goneAfterClose);
  EXPECT_EQ(expected, aloneMd5s) << "the first picture's decoder alone";
  for (int threads : {2, 3, 5}) {
    std::vector<std::string> md5s;
    const DecoderThreadCount count =
        ThreadsOfPlayedDecoder(file, u"decoder.threads=" + U16(std::to_string(threads)), &md5s);
    EXPECT_EQ(threads, count.held - alone.held) << threads << " threads asked";
    EXPECT_TRUE(count.goneAfterClose) << threads << " threads asked";
    EXPECT_EQ(expected, md5s) << threads << " threads asked";
  }
}

// Without a count on the line, small pictures decode on the first picture's decoder alone (frame
// threads would cost more than they bring) and large, fast ones on two frame threads; the pictures
// stay ffmpeg's.
TEST(DecoderThreads, TheDefaultFollowsThePictures) {
  struct Case {
    std::filesystem::path file;
    int threadsAdded;
  };
  const Case cases[] = {
      {H264WithBFrames(), 0},
      {Media("h264_1080p50.mp4", "-f lavfi -i testsrc2=size=1920x1080:rate=50 -t 0.2 -c:v libx264 -preset ultrafast"
                                 " -pix_fmt yuv420p"),
       2},
  };
  for (const Case& c : cases) {
    const std::filesystem::path& file = c.file;
    ASSERT_FALSE(file.empty());
    const std::vector<std::string> expected = FfmpegFrameMd5s(file);
    ThreadsOfPlayedDecoder(file, u"decoder.threads=1");  // the shared pools start
    const DecoderThreadCount alone = ThreadsOfPlayedDecoder(file, u"decoder.threads=1");
    std::vector<std::string> md5s;
    const DecoderThreadCount byDefault = ThreadsOfPlayedDecoder(file, u"", &md5s);
    EXPECT_EQ(c.threadsAdded, byDefault.held - alone.held) << file;
    EXPECT_TRUE(byDefault.goneAfterClose) << file;
    EXPECT_EQ(expected, md5s) << file;
  }
}

// ProRes codes each picture on its own in slices: slice threads share a picture (the caller's
// thread is one of them) instead of a decoder copy per thread.
TEST(DecoderThreads, AnIntraCodecRunsSliceThreads) {
  const std::filesystem::path file = ProResMov();
  ASSERT_FALSE(file.empty());
  ThreadsOfPlayedDecoder(file, u"decoder.threads=1");
  const DecoderThreadCount alone = ThreadsOfPlayedDecoder(file, u"decoder.threads=1");
  ASSERT_GE(alone.held, 1);
  EXPECT_EQ(3, ThreadsOfPlayedDecoder(file, u"decoder.threads=4").held - alone.held);
}

}  // namespace
