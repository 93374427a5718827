// A file object's virtual capture devices read from another process: the reader finds the
// device's pipe in its registration, asks for pictures or sound and gets the object's frames in
// order, with their format and times; a reader that stops reading does not slow the object; the
// devices' removal ends the readers' pipes and their channels on the object.
#include <string>

#include "ClipReceiver.h"
#include "Classes/VxVirtualFrames.h"
#include "DSTL/DSVirtualSource.h"
#include "PlayingFileTest.h"
#include "support/ChildProcess.h"
#include "support/Support.h"
#include "win/utf.h"

namespace {

using corvane::test::ClipReceiver;
using corvane::test::WaitFor;

constexpr LONGLONG kFrame = 400000;  // 25 fps

// Opens the device named args[0] of kind args[1] (1 pictures, 2 sound) through its registration
// and asks for its frames. With args[2] "stall" it reads nothing and waits for the parent's line;
// otherwise it reports each record "<start> <dropped> <width>x<height> <bytes>" until the pipe ends.
CORVANE_CHILD_MAIN(virtualDeviceClient) {
  const auto kind = static_cast<eVxVirtualKind>(std::stoul(args.at(1)));
  const std::u16string device = corvane::win::ToUtf16(args.at(0));
  const std::u16string pipeName =
      ObjectVirtualSource_SettingGet(device.c_str(), kind == eVxVirtualKind::Sound ? 1 : 0, u"pipe");
  if (pipeName.empty()) return 2;
  HANDLE pipe = VirtualPipeOpen((u"\\\\.\\pipe\\" + pipeName).c_str(), 10000);
  if (pipe == INVALID_HANDLE_VALUE) return 3;
  const VX_VIRTUAL_REQUEST request{kVxVirtualRequestMagic, kind};
  if (!VirtualPipeWrite(pipe, &request, sizeof request)) return 4;
  corvane::test::ChildSend("asked");
  if (args.size() > 2 && args[2] == "stall") {
    std::string line;
    corvane::test::ChildReceive(&line);
    CloseHandle(pipe);
    return 0;
  }
  VxVirtualFrame frame;
  while (VirtualFrameRead(pipe, &frame)) {
    const auto& h = frame.header;
    corvane::test::ChildSend(std::to_string(h.time.rtStartTime) + " " + std::to_string(h.dropped) + " " +
                             std::to_string(h.props.vidProps.nWidth) + "x" +
                             std::to_string(h.props.vidProps.nHeight) + " " + std::to_string(frame.data.size()));
  }
  CloseHandle(pipe);
  return 0;
}

struct Record {
  LONGLONG start = 0;
  uint64_t dropped = 0;
  std::string size;
  size_t bytes = 0;
};

Record Parse(const std::string& line) {
  Record r;
  size_t at = 0;
  r.start = std::stoll(line, &at);
  size_t more = 0;
  r.dropped = std::stoull(line.substr(at), &more);
  at += more + 1;
  const size_t space = line.find(' ', at);
  r.size = line.substr(at, space - at);
  r.bytes = std::stoull(line.substr(space));
  return r;
}

class FileVirtualDevicesTest : public corvane::test::PlayingFileTest<ClipReceiver> {
 protected:
  // Registers the devices under one name and keeps the names they got.
  void Register() {
    EXPECT_HR(S_OK, file_->ObjectVirtualSourceCreate(TRUE, CComBSTR(u"Clip Devices"), nullptr));
    video_ = Get(u"virtual_video");
    audio_ = Get(u"virtual_audio");
  }
  std::u16string Get(LPCWSTR key) {
    CComBSTR value;
    if (file_->PropsGet(CComBSTR(key), &value) != S_OK || !value.m_str) return u"(absent)";
    return value.m_str;
  }
  INT Channels() {
    INT count = 0;
    file_->SenderChannelGetCount(&count);
    return count;
  }
  // The request is read on the object's server thread: a reader counts once its channel exists.
  bool WaitForChannels(INT count) {
    return WaitFor([&] { return Channels() == count; });
  }
  bool Ended() {
    const auto play = events_->Named({u"EOF"});
    return !play.empty();
  }

  std::u16string video_, audio_;
};

TEST_F(FileVirtualDevicesTest, ReadersInAnotherProcessGetThePicturesAndTheSoundInOrder) {
  const std::u16string clip = corvane::test::ColourClip(Dir(), "red.mp4", "red", 2);
  Register();
  ASSERT_FALSE(video_.empty());
  ASSERT_FALSE(audio_.empty());
  corvane::test::ChildProcess pictures, sound;
  ASSERT_TRUE(pictures.Start("virtualDeviceClient", {corvane::win::ToUtf8(video_), "1"}));
  ASSERT_TRUE(sound.Start("virtualDeviceClient", {corvane::win::ToUtf8(audio_), "2"}));
  std::string line;
  ASSERT_TRUE(pictures.ReadLine(&line));
  ASSERT_TRUE(sound.ReadLine(&line));
  ASSERT_TRUE(WaitForChannels(3)) << "the output and one channel a reader";

  ASSERT_HR(S_OK, file_->FileNameSet(CComBSTR(clip.c_str()), nullptr));
  ASSERT_HR(S_OK, file_->FilePlayStart());
  ASSERT_TRUE(WaitFor([&] { return Ended(); }));
  const auto frames = output_->Frames();
  ASSERT_EQ(50u, frames.size());

  // Every picture the reader got is the object's frame of its time, in order; a record lost on the
  // way is counted in the next one's header.
  LONGLONG expected = 0;
  uint64_t lost = 0;
  size_t got = 0;
  while (expected < 50 * kFrame && pictures.ReadLine(&line)) {
    const Record r = Parse(line);
    SCOPED_TRACE(line);
    ASSERT_EQ(0, r.start % kFrame);
    EXPECT_EQ(expected + static_cast<LONGLONG>(r.dropped - lost) * kFrame, r.start) << "contiguous but for the losses";
    EXPECT_EQ("160x90", r.size);
    EXPECT_GE(r.bytes, 160u * 90u * 3 / 2) << "the whole picture";
    lost = r.dropped;
    expected = r.start + kFrame;
    ++got;
  }
  EXPECT_EQ(50 * kFrame, expected) << "the last picture arrives";
  EXPECT_EQ(50u, got + lost);

  // Sound: 1920 stereo 16-bit samples a frame, in order.
  expected = 0;
  lost = 0;
  size_t bytes = 0;
  while (expected < 50 * kFrame && sound.ReadLine(&line)) {
    const Record r = Parse(line);
    SCOPED_TRACE(line);
    EXPECT_EQ(expected + static_cast<LONGLONG>(r.dropped - lost) * kFrame, r.start);
    EXPECT_EQ(1920u * 2 * 2, r.bytes);
    lost = r.dropped;
    expected = r.start + kFrame;
    bytes += r.bytes;
  }
  EXPECT_EQ(50 * kFrame, expected);
  EXPECT_EQ((50 - lost) * 1920u * 4, bytes);

  // The removal ends both readers' pipes and takes their channels off the object.
  ASSERT_HR(S_OK, file_->ObjectVirtualSourceCreate(FALSE, nullptr, nullptr));
  EXPECT_EQ(0, pictures.Wait());
  EXPECT_EQ(0, sound.Wait());
  EXPECT_EQ(1, Channels());
  EXPECT_EQ(u"(absent)", Get(u"virtual_video"));
}

TEST_F(FileVirtualDevicesTest, AReaderThatStopsReadingDoesNotHoldTheObjectUpAndTheCloseLetsItGo) {
  const std::u16string clip = corvane::test::ColourClip(Dir(), "blue.mp4", "blue", 5);
  Register();
  corvane::test::ChildProcess stalled;
  ASSERT_TRUE(stalled.Start("virtualDeviceClient", {corvane::win::ToUtf8(video_), "1", "stall"}));
  std::string line;
  ASSERT_TRUE(stalled.ReadLine(&line));
  ASSERT_TRUE(WaitForChannels(2));

  ASSERT_HR(S_OK, file_->FileNameSet(CComBSTR(clip.c_str()), nullptr));
  ASSERT_HR(S_OK, file_->FilePlayStart());
  ASSERT_TRUE(WaitFor([&] { return Ended(); })) << "the clip plays to its end past a reader that reads nothing";
  EXPECT_EQ(125u, output_->Frames().size());

  // Closing the object removes the devices and lets the stalled reader go.
  ASSERT_HR(S_OK, file_->ObjectClose());
  EXPECT_EQ(1, Channels());
  EXPECT_EQ(u"(absent)", Get(u"virtual_video"));
  stalled.WriteLine("done");
  EXPECT_EQ(0, stalled.Wait());
}

}  // namespace
