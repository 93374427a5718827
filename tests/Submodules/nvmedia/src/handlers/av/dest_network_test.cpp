// The output handler on network outputs: TCP and UDP listeners on free loopback ports that collect
// the transport stream for ffprobe, a listener whose accept queue is full (the connect time limit),
// one that never reads (Close ends the blocked write) and one that drops the connection (one
// kConnectionBroken event). Every listener runs in the test and is closed by it.
#include "DestTestKit.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

namespace nvkit::testing {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

int BoundSocket(int type, int* port) {
  const int fd = ::socket(AF_INET, type, 0);
  sockaddr_in address = Loopback(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t size = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  *port = ntohs(address.sin_port);
  return fd;
}

// A TCP listener on 127.0.0.1. kCollect keeps every byte of one client until it closes; kNoRead
// accepts with a small receive buffer and never reads; kDrop reads `cut` bytes, then resets the
// connection; kNoAccept never accepts and has its accept queue filled.
class TcpListener {
 public:
  enum class Mode { kCollect, kNoRead, kDrop, kNoAccept };
  TcpListener(Mode mode, size_t cut = 0) : mode_(mode), cut_(cut) {
    fd_ = BoundSocket(SOCK_STREAM, &port_);
    if (mode == Mode::kNoRead) {
      const int small = 4096;
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    }
    ::listen(fd_, mode == Mode::kNoAccept ? 0 : 4);
    if (mode == Mode::kNoAccept) {
      for (int i = 0; i < 3; ++i) {
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address = Loopback(port_);
        ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        fillers_.push_back(filler);
      }
      corvane::test::SleepMs(100);
    } else {
      thread_ = std::thread([this] { Serve(); });
    }
  }
  ~TcpListener() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : fillers_) ::close(fd);
    ::close(fd_);
  }
  std::string Url() const { return "tcp://127.0.0.1:" + std::to_string(port_); }
  // Waits for the client's end; the bytes it sent.
  std::string Bytes() {
    if (thread_.joinable()) thread_.join();
    return bytes_;
  }

 private:
  void Serve() {
    pollfd wait{fd_, POLLIN, 0};
    while (!stop_ && ::poll(&wait, 1, 50) == 0) {
    }
    if (stop_) return;
    const int client = ::accept(fd_, nullptr, nullptr);
    if (client < 0) return;
    if (mode_ == Mode::kNoRead) {
      while (!stop_) corvane::test::SleepMs(20);
    } else {
      char buffer[65536];
      pollfd readable{client, POLLIN, 0};
      while (!stop_ && (mode_ != Mode::kDrop || bytes_.size() < cut_)) {
        if (::poll(&readable, 1, 50) <= 0) continue;
        const ssize_t n = ::recv(client, buffer, sizeof(buffer), 0);
        if (n <= 0) break;
        bytes_.append(buffer, static_cast<size_t>(n));
      }
    }
    linger reset{1, 0};
    ::setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    ::close(client);
  }

  Mode mode_;
  size_t cut_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<int> fillers_;
  std::string bytes_;
};

// A UDP socket on 127.0.0.1 that keeps every datagram until `Bytes` has seen 500 ms of silence.
class UdpCollector {
 public:
  UdpCollector() {
    fd_ = BoundSocket(SOCK_DGRAM, &port_);
    const int large = 8 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &large, sizeof(large));
    thread_ = std::thread([this] {
      char buffer[65536];
      pollfd readable{fd_, POLLIN, 0};
      while (!stop_) {
        if (::poll(&readable, 1, 500) <= 0) {
          if (sent_) break;
          continue;
        }
        const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
        if (n > 0) bytes_.append(buffer, static_cast<size_t>(n));
      }
    });
  }
  ~UdpCollector() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  std::string Url() const { return "udp://127.0.0.1:" + std::to_string(port_) + "?pkt_size=1316"; }
  std::string Bytes() {
    sent_ = true;
    if (thread_.joinable()) thread_.join();
    return bytes_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> sent_{false};
  std::thread thread_;
  std::string bytes_;
};

std::string Clip() {
  return av_lib::test::ClipMake("dest_network.nut",
                                "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -f lavfi -i "
                                "sine=sample_rate=48000:duration=2 -c:v mpeg2video -b:v 4M -g 12 -c:a mp2");
}

// Large enough to fill any socket buffer of a peer that does not read.
std::string LargeClip() {
  return av_lib::test::ClipMake("dest_network_large.nut",
                                "-f lavfi -i testsrc2=size=1280x720:rate=25:duration=3 -c:v mpeg2video -b:v 30M "
                                "-minrate 30M -maxrate 30M -bufsize 2M -g 12");
}

std::string Saved(const std::string& bytes, const std::string& name) {
  const std::string path = TempPath(name);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

TEST(MediaDestAVNetworkRealClock, ListenersReceiveATransportStream) {
  const std::string clip = Clip();
  ASSERT_FALSE(clip.empty());
  {
    TcpListener listener(TcpListener::Mode::kCollect);
    const Written written = Transfer(clip, "", listener.Url(), R"({"av_format_name":"mpegts"})");
    ASSERT_FALSE(written.init) << written.init.message();
    const std::string path = Saved(listener.Bytes(), "dest_tcp.ts");
    // The packets of ffmpeg's own transport stream of the clip.
    const std::string reference = TempPath("dest_network_ref.ts");
    ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -nostdin -v error -y -i '" + clip + "' -c copy -f mpegts '" +
                                          reference + "'"));
    EXPECT_EQ(Probe(path, "stream=codec_name,nb_read_packets", "-count_packets"),
              Probe(reference, "stream=codec_name,nb_read_packets", "-count_packets"));
  }
  {
    UdpCollector collector;
    const Written written = Transfer(clip, "", collector.Url(), "");
    ASSERT_FALSE(written.init) << written.init.message();
    const std::string path = Saved(collector.Bytes(), "dest_udp.ts");
    EXPECT_EQ(Probe(path, "format=format_name"), std::vector<std::string>{"mpegts"});
    EXPECT_EQ(Probe(path, "stream=codec_name"), (std::vector<std::string>{"mpeg2video", "mp2"}));
  }
}

TEST(MediaDestAVNetworkRealClock, ConnectTimeLimitAgainstAFullAcceptQueue) {
  TcpListener listener(TcpListener::Mode::kNoAccept);
  Input input = OpenInput(Clip(), "");
  MadeDest made = MakeDest();
  const auto start = Clock::now();
  auto opened = made.dest->Open(OpenTarget(listener.Url()),
                                Json(R"({"av_format_name":"mpegts","connect_timeout_msec":2000})"), input.streams);
  const double seconds = SecondsSince(start);
  EXPECT_EQ(opened.Error(), make_error_code(NvError::NetTimeout)) << opened.Error().message();
  EXPECT_GE(seconds, 1.9);
  EXPECT_LT(seconds, 5.0);
  EXPECT_EQ(StatAt(*made.dest, "error::avio_open::counter").ToInt64(0), 1);
  made.dest->Close();
}

// A peer that never reads: the write blocks inside MediaPut until Close interrupts it.
TEST(MediaDestAVNetworkRealClock, CloseEndsAWriteStalledOnThePeer) {
  TcpListener listener(TcpListener::Mode::kNoRead);
  Input input = OpenInput(LargeClip(), "");
  MadeDest made = MakeDest();
  auto opened = made.dest->Open(OpenTarget(listener.Url() + "?send_buffer_size=8192"),
                                Json(R"({"av_format_name":"mpegts"})"), input.streams);
  ASSERT_TRUE(opened.HasValue()) << opened.Error().message();
  std::atomic<int64_t> putStarted{0};
  auto writer = std::async(std::launch::async, [&] {
    std::error_code last;
    for (;;) {
      auto unit = input.made.source->MediaGet(std::nullopt, nullptr);
      if (!unit.HasValue() || !unit.Value()) return last;
      putStarted = Clock::now().time_since_epoch().count();
      last = made.dest->MediaPut(unit.Value(), nullptr);
      putStarted = 0;
      if (last && last != make_error_code(NvError::StreamFinished)) return last;
    }
  });
  // Waits until one MediaPut has been blocked for half a second.
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    if (writer.wait_for(std::chrono::seconds(0)) == std::future_status::ready) break;
    const int64_t started = putStarted.load();
    if (started && Clock::now().time_since_epoch().count() - started > 500000000) break;
    corvane::test::SleepMs(20);
  }
  ASSERT_EQ(writer.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the write never blocked: " << writer.get().message();
  const auto start = Clock::now();
  made.dest->Close();
  EXPECT_LT(SecondsSince(start), 1.0);
  const std::error_code put = writer.get();
  EXPECT_EQ(put, av_lib::AVErrorCode(AVERROR_EXIT)) << put.message();
  EXPECT_EQ(made.dest->HandlerStateGet(), State::Closed);
}

// A peer that drops the connection: the failed writes give one kConnectionBroken with the details.
TEST(MediaDestAVNetworkRealClock, DroppedConnectionReportsOnce) {
  TcpListener listener(TcpListener::Mode::kDrop, 64 * 1024);
  Input input = OpenInput(Clip(), "");
  MadeDest made = MakeDest();
  auto opened = made.dest->Open(OpenTarget(listener.Url()), Json(R"({"av_format_name":"mpegts"})"), input.streams);
  ASSERT_TRUE(opened.HasValue()) << opened.Error().message();
  int failures = 0;
  for (;;) {
    auto unit = input.made.source->MediaGet(std::nullopt, nullptr);
    if (!unit.HasValue() || !unit.Value()) break;
    const std::error_code put = made.dest->MediaPut(unit.Value(), nullptr);
    if (av_lib::IsAVError(put)) ++failures;
    // Gives the peer time to go.
    if (failures == 0) corvane::test::SleepMs(2);
  }
  EXPECT_GT(failures, 3);
  const auto broken = made.events->Of(MediaEvent::kConnectionBroken);
  ASSERT_EQ(broken.size(), 1u);
  EXPECT_EQ(ValueAtPath(broken[0], "reason").ToString(""), "av_interleaved_write_frame");
  EXPECT_EQ(ValueAtPath(broken[0], "details::counter").ToInt64(0), 1);
  EXPECT_GE(StatAt(*made.dest, "error::av_interleaved_write_frame::counter").ToInt64(0), failures);
  made.dest->Close();
}

}  // namespace
}  // namespace nvkit::testing
