// The virtual devices' frame form: records cross a pipe to another process with their planes,
// times and formats; a reader that stops reading loses the oldest records, counted in the records
// it gets, never holds the sender up, and does not keep a closing sender waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <string>

#include "Classes/VxVirtualFrames.h"
#include "support/ChildProcess.h"
#include "support/Support.h"
#include "win/pipe.h"
#include "win/utf.h"

namespace {

std::u16string PipePath(const std::string& name) { return u"\\\\.\\pipe\\" + corvane::win::ToUtf16(name); }

HANDLE Serve(const std::string& name) {
  return CreateNamedPipeW(PipePath(name).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
}

HANDLE Open(const std::string& name) {
  return CreateFileW(PipePath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

bool Accept(HANDLE pipe) { return ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED; }

VX_TIME TimeAt(LONGLONG start) {
  VX_TIME time{};
  time.rtStartTime = start;
  time.rtEndTime = start + 400000;
  time.tcFrame.nFrames = 7;
  return time;
}

// Asks for pictures, then reports each record it reads as one line, until the pipe ends.
CORVANE_CHILD_MAIN(virtualReader) {
  HANDLE pipe = Open(args.at(0));
  if (pipe == INVALID_HANDLE_VALUE) return 2;
  const VX_VIRTUAL_REQUEST request{kVxVirtualRequestMagic, eVxVirtualKind::Picture};
  if (!VirtualPipeWrite(pipe, &request, sizeof request)) return 3;
  VxVirtualFrame frame;
  while (VirtualFrameRead(pipe, &frame)) {
    const auto& h = frame.header;
    std::string line = std::to_string(static_cast<uint32_t>(h.kind)) + " " + std::to_string(h.planes);
    for (uint32_t i = 0; i < h.planes; ++i) line += " " + std::to_string(h.rowBytes[i]) + "x" + std::to_string(h.rows[i]);
    line += " t" + std::to_string(h.time.rtStartTime) + "-" + std::to_string(h.time.rtEndTime) + " tc" +
            std::to_string(h.time.tcFrame.nFrames) + " w" + std::to_string(h.props.vidProps.nWidth) + " ch" +
            std::to_string(h.props.audProps.nChannels) + " sum" +
            std::to_string(std::accumulate(frame.data.begin(), frame.data.end(), 0u));
    corvane::test::ChildSend(line);
  }
  CloseHandle(pipe);
  return 0;
}

class VirtualFrames : public corvane::test::PrivateEnvTest {};

TEST_F(VirtualFrames, RecordsReachAReaderInAnotherProcessWithTheirPlanesTimesAndFormats) {
  HANDLE pipe = Serve("frames");
  ASSERT_NE(INVALID_HANDLE_VALUE, pipe);
  corvane::test::ChildProcess reader;
  ASSERT_TRUE(reader.Start("virtualReader", {"frames"}));
  ASSERT_TRUE(Accept(pipe));
  VX_VIRTUAL_REQUEST request{};
  ASSERT_TRUE(VirtualPipeRead(pipe, &request, sizeof request));
  EXPECT_EQ(kVxVirtualRequestMagic, request.magic);
  EXPECT_EQ(eVxVirtualKind::Picture, request.kind);
  {
    VxVirtualSender sender(pipe, 8);
    // An I420 picture 4 x 2: distinct planes, so that a swapped or cut plane shows in the sums.
    const BYTE luma[8] = {1, 2, 3, 4, 5, 6, 7, 8}, u[2] = {100, 101}, v[2] = {200, 201};
    const VxVirtualPlane planes[] = {{luma, 4, 2}, {u, 2, 1}, {v, 2, 1}};
    VX_AV_PROPS props{};
    props.vidProps.nWidth = 4;
    props.vidProps.nHeight = 2;
    props.audProps.nChannels = 2;
    sender.Push(VirtualFrameEncode(eVxVirtualKind::Picture, props, TimeAt(1000), planes, 3));
    const int16_t pcm[4] = {1000, -1000, 32767, -32768};
    const VxVirtualPlane sound{reinterpret_cast<const BYTE*>(pcm), sizeof pcm, 1};
    sender.Push(VirtualFrameEncode(eVxVirtualKind::Sound, props, TimeAt(2000), &sound, 1));
    std::string line;
    ASSERT_TRUE(reader.ReadLine(&line));
    EXPECT_EQ("1 3 4x2 2x1 2x1 t1000-401000 tc7 w4 ch2 sum638", line);
    ASSERT_TRUE(reader.ReadLine(&line));
    const unsigned pcmSum = std::accumulate(reinterpret_cast<const BYTE*>(pcm),
                                            reinterpret_cast<const BYTE*>(pcm) + sizeof pcm, 0u);
    EXPECT_EQ("2 1 8x1 t2000-402000 tc7 w4 ch2 sum" + std::to_string(pcmSum), line);
  }
  EXPECT_EQ(0, reader.Wait()) << "closing the sender ends the reader's pipe";
}

TEST_F(VirtualFrames, AReaderThatStopsLosesTheOldestRecordsCountedAndNeverHoldsTheSenderUp) {
  HANDLE pipe = Serve("stall");
  ASSERT_NE(INVALID_HANDLE_VALUE, pipe);
  HANDLE client = Open("stall");
  ASSERT_NE(INVALID_HANDLE_VALUE, client);
  ASSERT_TRUE(Accept(pipe));
  constexpr int kRecords = 40;
  std::vector<BYTE> picture(1 << 20, 0x5A);  // far more than the pipe holds
  const VxVirtualPlane plane{picture.data(), 1024, 1024};
  VX_AV_PROPS props{};
  auto sender = std::make_unique<VxVirtualSender>(pipe, 4);
  for (int i = 0; i < kRecords; ++i)  // the reader reads nothing yet: every push must return
    sender->Push(VirtualFrameEncode(eVxVirtualKind::Picture, props, TimeAt(i), &plane, 1));

  VxVirtualFrame frame;
  int received = 0;
  LONGLONG last = -1;
  while (last < kRecords - 1 && VirtualFrameRead(client, &frame)) {
    const LONGLONG at = frame.header.time.rtStartTime;
    EXPECT_GT(at, last) << "records keep their order";
    EXPECT_EQ(static_cast<uint64_t>(at - received), frame.header.dropped) << "every record lost before it is counted";
    EXPECT_EQ(picture.size(), frame.data.size());
    last = at;
    ++received;
  }
  EXPECT_EQ(kRecords - 1, last) << "the newest record arrives";
  EXPECT_LT(received, kRecords);
  EXPECT_EQ(static_cast<uint64_t>(kRecords - received), sender->Dropped());

  // Stalled again, with a record held up in the pipe: closing still returns and ends the pipe.
  for (int i = 0; i < 8; ++i) sender->Push(VirtualFrameEncode(eVxVirtualKind::Picture, props, TimeAt(i), &plane, 1));
  sender.reset();
  while (VirtualFrameRead(client, &frame)) {
  }
  CloseHandle(client);
}

}  // namespace

namespace {

// Connects to a device's pipe, asks for `kind` and reports the start time of each record.
CORVANE_CHILD_MAIN(virtualDeviceReader) {
  HANDLE pipe = VirtualPipeOpen(PipePath(args.at(0)).c_str(), 10000);
  if (pipe == INVALID_HANDLE_VALUE) return 2;
  const VX_VIRTUAL_REQUEST request{kVxVirtualRequestMagic, static_cast<eVxVirtualKind>(std::stoul(args.at(1)))};
  if (!VirtualPipeWrite(pipe, &request, sizeof request)) return 3;
  corvane::test::ChildSend("asked");
  VxVirtualFrame frame;
  while (VirtualFrameRead(pipe, &frame)) corvane::test::ChildSend(std::to_string(frame.header.time.rtStartTime));
  CloseHandle(pipe);
  return 0;
}

// A stand-in for the object's channels: the senders attached for each kind, until let go.
struct Channels {
  std::mutex lock;
  std::vector<std::pair<eVxVirtualKind, std::weak_ptr<VxVirtualSender>>> attached;
  std::atomic<int> released{0};

  VxVirtualServer::Attach Attach() {
    return [this](eVxVirtualKind kind, std::shared_ptr<VxVirtualSender> sender) {
      std::lock_guard guard(lock);
      attached.emplace_back(kind, sender);
      return std::shared_ptr<void>(nullptr, [this](void*) { ++released; });
    };
  }
  void Send(eVxVirtualKind kind, LONGLONG at) {
    std::lock_guard guard(lock);
    VX_AV_PROPS props{};
    const BYTE byte = 1;
    const VxVirtualPlane plane{&byte, 1, 1};
    for (auto& [k, weak] : attached)
      if (auto sender = weak.lock(); sender && k == kind)
        sender->Push(VirtualFrameEncode(kind, props, TimeAt(at), &plane, 1));
  }
};

TEST_F(VirtualFrames, TheServerGivesEachReaderItsKindAndLetsThemGoWhenItStops) {
  Channels channels;
  auto server = std::make_unique<VxVirtualServer>(u"device", channels.Attach(), 8);
  ASSERT_TRUE(server->Started());
  VxVirtualServer taken(u"device", channels.Attach(), 8);
  EXPECT_FALSE(taken.Started()) << "one server a pipe";

  // Two readers at once: one of them finds the pipe busy for a moment and tries again.
  corvane::test::ChildProcess video, audio;
  ASSERT_TRUE(video.Start("virtualDeviceReader", {"device", "1"}));
  ASSERT_TRUE(audio.Start("virtualDeviceReader", {"device", "2"}));
  std::string line;
  ASSERT_TRUE(video.ReadLine(&line));
  ASSERT_TRUE(audio.ReadLine(&line));
  // The request is read on the server's thread: wait until both readers are attached.
  for (int i = 0; i < 10000 && server->Readers() < 2; ++i) Sleep(1);
  ASSERT_EQ(2u, server->Readers());
  for (LONGLONG at = 1; at <= 3; ++at) {
    channels.Send(eVxVirtualKind::Picture, at);
    channels.Send(eVxVirtualKind::Sound, 10 * at);
  }
  for (const char* expected : {"1", "2", "3"}) {
    ASSERT_TRUE(video.ReadLine(&line));
    EXPECT_EQ(expected, line);
  }
  for (const char* expected : {"10", "20", "30"}) {
    ASSERT_TRUE(audio.ReadLine(&line));
    EXPECT_EQ(expected, line);
  }
  server.reset();
  EXPECT_EQ(2, channels.released.load());
  EXPECT_EQ(0, video.Wait()) << "the stop ends the readers' pipes";
  EXPECT_EQ(0, audio.Wait());
  HANDLE gone = Open("device");
  EXPECT_EQ(INVALID_HANDLE_VALUE, gone) << "nothing serves the pipe any more";
}

}  // namespace
