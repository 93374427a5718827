// The input handler on live inputs: a loopback TCP listener serving an MPEG-TS made by ffmpeg that
// breaks the connection, goes silent or never accepts, and FFmpeg's lavfi input device, paced and
// not. Every listener runs on a free loopback port and is closed by the test.
#include "SourceTestKit.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "NvTraceCapture.h"
#include "support/Support.h"

namespace nvkit::testing {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// 25 frames a second for 4 s give 100 frames. A clip that cannot be read gives an empty vector
// rather than an error, so check the size before relying on the bytes.
std::vector<char> StreamBytes() {
  const std::string clip = av_lib::test::ClipMake(
      "source_network.ts", "-f lavfi -i testsrc2=size=160x120:rate=25:duration=4 -c:v mpeg2video -g 12");
  std::ifstream file(clip, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(file), {});
}

// A listener on 127.0.0.1 that serves the first `cut` bytes to one client, then by mode closes
// with a reset or stays silent until the test ends; kNoAccept never accepts (a backlog of 0).
class TsListener {
 public:
  enum class Mode { kReset, kSilent, kNoAccept };
  // The zeroed address leaves the port at 0, so the kernel picks a free one and getsockname reads
  // it back. The socket listens before the constructor returns, so a client can connect to Url at
  // once, even if the thread has not run yet. The thread starts last, when the fields it reads are
  // set.
  TsListener(std::vector<char> bytes, size_t cut, Mode mode) : bytes_(std::move(bytes)), cut_(cut), mode_(mode) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(fd_, mode == Mode::kNoAccept ? 0 : 4);
    socklen_t size = sizeof(address);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    if (mode != Mode::kNoAccept) thread_ = std::thread([this] { Serve(); });
  }
  // The order matters: stop_ ends the loops in Serve, join waits for it to return, and only then
  // is the listening socket closed, because Serve polls and accepts on it.
  ~TsListener() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : fillers_) ::close(fd);
    ::close(fd_);
  }
  std::string Url() const { return "tcp://127.0.0.1:" + std::to_string(port_); }
  // Connects without being accepted until the accept queue is full.
  void FillQueue() {
    // With no one accepting, these connections stay in the queue and hold it full until the
    // destructor closes them. The sockets are non-blocking because a connect that finds no room
    // would otherwise hang here. The pause afterwards gives the loopback handshakes time to
    // settle.
    for (int i = 0; i < 3; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<uint16_t>(port_));
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
      fillers_.push_back(fd);
    }
    corvane::test::SleepMs(100);
  }

 private:
  void Serve() {
    // The 50 ms timeout lets the loop look at stop_ again, so a listener that no client visits can
    // still be destroyed.
    pollfd wait{fd_, POLLIN, 0};
    while (!stop_ && ::poll(&wait, 1, 50) == 0) {
    }
    if (stop_) return;
    const int client = ::accept(fd_, nullptr, nullptr);
    if (client < 0) return;
    for (size_t sent = 0; sent < cut_;) {
      // send may take only part of the data, so the loop goes on from what was taken. MSG_NOSIGNAL
      // turns a vanished client into an error return; without it SIGPIPE would end the whole test
      // process.
      const ssize_t n = ::send(client, bytes_.data() + sent, cut_ - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    // A silent listener keeps the connection open until the destructor sets stop_. The other
    // branch waits 300 ms so the client can take what was sent, since a reset can discard data not
    // yet read.
    if (mode_ == Mode::kSilent)
      while (!stop_) corvane::test::SleepMs(20);
    else
      corvane::test::SleepMs(300);
    // Lingering switched on with a time of 0 makes close send a reset instead of an orderly end.
    // The reader then sees a connection error and not a plain end of stream.
    linger reset{1, 0};
    ::setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    ::close(client);
  }

  std::vector<char> bytes_;
  // Must not exceed the size of bytes_, because Serve sends up to this offset without comparing
  // the two.
  size_t cut_;
  Mode mode_;
  int fd_ = -1;
  int port_ = 0;
  // Written by the test's thread and read by the serving thread, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<int> fillers_;
};

TEST(MediaSourceAVNetworkRealClock, BrokenConnectionSendsTheEventThenTheReadsError) {
  const std::vector<char> bytes = StreamBytes();
  // Half of the stream is served, so this guarantees over 50000 bytes: enough for Init to find the
  // stream and for units to be left over before the break.
  ASSERT_GT(bytes.size(), 100000u);
  TsListener listener(bytes, bytes.size() / 2, TsListener::Mode::kReset);
  Made made = MakeSource();
  ASSERT_TRUE(made.source);
  auto opened = made.source->Init(listener.Url(), nullptr, {});
  ASSERT_FALSE(opened.Error()) << opened.Error().message();
  const Pulled pulled = PullAll(*made.source);
  EXPECT_FALSE(pulled.units.empty());
  EXPECT_TRUE(av_lib::IsAVError(pulled.end)) << pulled.end.message();
  const auto broken = made.events->Of(MediaEvent::kConnectionBroken);
  ASSERT_EQ(broken.size(), 1u);
  EXPECT_EQ(ValueAtPath(broken[0], "details::counter").ToInt64(0), 1);
  EXPECT_EQ(ValueAtPath(made.source->StatGet({}), "error::av_read_frame::counter").ToInt64(0), 1);
}

// The start correction needs a seekable input: the transport stream from a file is corrected, the
// same stream from the network is not.
TEST(MediaSourceAVNetworkRealClock, OnlyASeekableTransportStreamIsCorrected) {
  const std::vector<char> bytes = StreamBytes();
  ASSERT_FALSE(bytes.empty());
  // Serve accepts a single client. The file case does not connect, so that one place is left for
  // the network case.
  TsListener listener(bytes, bytes.size(), TsListener::Mode::kSilent);
  // The name and arguments repeat those in StreamBytes, so file and listener deliver the same
  // stream. Change both together, or the two cases no longer differ only in being seekable.
  const std::string file = av_lib::test::ClipMake(
      "source_network.ts", "-f lavfi -i testsrc2=size=160x120:rate=25:duration=4 -c:v mpeg2video -g 12");
  for (const auto& [url, corrected] : {std::pair{file, true}, std::pair{listener.Url(), false}}) {
    SCOPED_TRACE(url);
    // The file case runs first and does trace the line, so the network case needs a capture of its
    // own to be judged by its own lines.
    TraceCapture capture;
    Made made = MakeSource();
    ASSERT_TRUE(made.source);
    ASSERT_FALSE(made.source->Init(url, nullptr, {}).Error());
    bool found = false;
    // The search depends on the handler's exact wording. If that text changes, the file case
    // fails, while the network case would pass without proving anything.
    for (const TraceLine& line : TraceCapture::Lines())
      found = found || line.text.find(u"Start Times corrected") != std::u16string::npos;
    EXPECT_EQ(found, corrected);
  }
}

TEST(MediaSourceAVNetworkRealClock, CloseAbortsAReadWaitingOnASilentListener) {
  const std::vector<char> bytes = StreamBytes();
  ASSERT_FALSE(bytes.empty());
  TsListener listener(bytes, bytes.size() / 2, TsListener::Mode::kSilent);
  Made made = MakeSource();
  ASSERT_TRUE(made.source);
  ASSERT_FALSE(made.source->Init(listener.Url(), nullptr, {}).Error());
  std::atomic<bool> ended{false};
  std::thread reader([&] {
    PullAll(*made.source);
    ended = true;
  });
  // Let the reader drain what was sent and wait in FFmpeg.
  corvane::test::SleepMs(1500);
  // Shows that the reader is still waiting. Had it already finished, the Close below would have no
  // blocked read to abort.
  EXPECT_FALSE(ended);
  const Clock::time_point start = Clock::now();
  made.source->Close();
  // Taken before the join, so the 0.5 s limit applies to Close alone. The join has no limit of its
  // own: if Close did not wake the reader, the test would hang there.
  const double took = SecondsSince(start);
  reader.join();
  EXPECT_LT(took, 0.5);
  EXPECT_TRUE(ended);
  EXPECT_EQ(made.source->HandlerStateGet(), State::Closed);
}

TEST(MediaSourceAVNetworkRealClock, ConnectDeadlineAnswersNetTimeoutAndEndsWithTheOpen) {
  {
    SCOPED_TRACE("full accept queue");
    TsListener listener({}, 0, TsListener::Mode::kNoAccept);
    // Must come before Init. While the queue has room the kernel completes a handshake without any
    // accept, and the handler's connect would succeed instead of running into its deadline.
    listener.FillQueue();
    Made made = MakeSource("av_demultiplexer", R"({"connect_timeout_msec":2000})");
    ASSERT_TRUE(made.source);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(made.source->Init(listener.Url(), nullptr, {}).Error(), make_error_code(NvError::NetTimeout));
    const double took = SecondsSince(start);
    // The lower bound shows that the handler waited out its 2000 ms and did not fail at once; the
    // upper one that the deadline did end the wait.
    EXPECT_GT(took, 1.8);
    EXPECT_LT(took, 4.0);
  }
  {
    SCOPED_TRACE("read after the deadline");
    const std::vector<char> bytes = StreamBytes();
    TsListener listener(bytes, bytes.size(), TsListener::Mode::kSilent);
    Made made = MakeSource("av_demultiplexer", R"({"connect_timeout_msec":1000})");
    ASSERT_TRUE(made.source);
    ASSERT_FALSE(made.source->Init(listener.Url(), nullptr, {}).Error());
    // Longer than the 1000 ms connect timeout, so the deadline of the open has passed before the
    // next read.
    corvane::test::SleepMs(1500);
    // Reading on needs the network again (the open buffered only the first packets): nearly the
    // whole 4 s clip comes, no read aborted by the deadline of the open.
    int units = 0;
    while (units < 90 && made.source->MediaGet(std::nullopt, nullptr).HasValue()) ++units;
    // The clip has 100 frames, and the count stops at 90 on purpose: the listener sends no end of
    // stream, so a read for the last few could wait for data that does not come.
    EXPECT_EQ(90, units);
  }
}

TEST(MediaSourceAVNetworkRealClock, LavfiDeviceOpensAndStartsWithinTheDrainBound) {
  struct Case {
    const char* name;
    const char* url;
    double most;  // seconds Init may take
  };
  // The realtime and arealtime filters hold the source to the speed of its time stamps. Without
  // them lavfi delivers as fast as it is read, and that case gets the longer limit of 1.6 s.
  const Case cases[] = {
      {"paced", "lavfi://testsrc2=size=320x240:rate=25,realtime", 0.5},
      {"unpaced", "lavfi://testsrc2=size=320x240:rate=25", 1.6},
      {"sound", "lavfi://sine=frequency=440:sample_rate=48000,arealtime", 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Made made = MakeSource("av_input_device");
    ASSERT_TRUE(made.source);
    const Clock::time_point start = Clock::now();
    auto opened = made.source->Init(std::string(c.url), Json(R"({"video":{"av_decode":true}})"), {});
    ASSERT_FALSE(opened.Error()) << opened.Error().message();
    EXPECT_LT(SecondsSince(start), c.most);
    const auto stat = made.source->StatGet({});
    NvKeyPath path{NvKey("selected_device")};
    const auto selected = NodeAtPath(std::shared_ptr<const INode>(stat), path);
    ASSERT_TRUE(selected);
    // Exactly one device is listed as selected, under its FFmpeg name, with the device's long
    // description as the value.
    EXPECT_EQ(selected->ValuesCount(), 1u);
    EXPECT_EQ(selected->ValueGetConst(NvKey("lavfi")).value.ToString(""), "Libavfilter virtual input device");
    NvKeyPath devicesPath{NvKey("devices")};
    const auto devices = NodeAtPath(std::shared_ptr<const INode>(stat), devicesPath);
    ASSERT_TRUE(devices);
    // The devices node must exist and yet hold no values, so a missing node fails the assertion
    // before this check.
    EXPECT_TRUE(devices->ValuesEmpty());
    EXPECT_TRUE(made.source->MediaGet(std::nullopt, nullptr).HasValue());
  }
}

}  // namespace
}  // namespace nvkit::testing
