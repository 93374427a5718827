// The decoder's threads: an open decodes its first picture on the caller's thread alone (all a
// scan needs), and playing on, the stream's threads take over without losing or repeating a picture.
#include <filesystem>

#include "FileFFMTestSupport.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::fileffm;

int ThreadCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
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
  CComPtr<IVxFile> decoder = OpenDecoder(file, u"", &hr);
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

}  // namespace
