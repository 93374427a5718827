// The recreation wrapper for real: the FFmpeg output handler writes a transport stream to a TCP
// listener that the test runs; the listener drops the connection and stops listening, and later
// listens again on the same port. The wrapper re-creates the output in the background and what the
// second listener receives is a stream that ffprobe reads.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "nvkit/node/NodeJson.h"
#include "nvkit/node/NodePath.h"
#include "src/factory/MediaHandlersFactory.h"
#include "src/utilities/events_notificator_impl.h"
#include "src/wrappers/recreate_wrapper.h"
#include "support/Servers.h"
#include "support/Support.h"

namespace nvkit::testing {
namespace {

using namespace impl::wrappers;
using Clock = std::chrono::steady_clock;

// Listens on 127.0.0.1:port and keeps what one client sends. With a cut, it resets the connection
// once that many bytes came and stops listening, so that the port refuses connections.
class TcpListener {
 public:
  TcpListener(int port, size_t cut) : cut_(cut) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(fd_, 4) == 0;
    thread_ = std::thread([this] { Serve(); });
  }
  ~TcpListener() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool Listening() const { return listening_; }
  bool Cut() const { return cut_done_; }
  // Waits for the client's end (at most the time given); the bytes it sent.
  std::string Bytes(std::chrono::seconds wait) {
    const auto end = Clock::now() + wait;
    while (!ended_ && Clock::now() < end) corvane::test::SleepMs(10);
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return bytes_;
  }

 private:
  void Serve() {
    pollfd waiting{fd_, POLLIN, 0};
    while (!stop_ && ::poll(&waiting, 1, 20) == 0) {
    }
    if (stop_) return;
    const int client = ::accept(fd_, nullptr, nullptr);
    if (client < 0) return;
    char buffer[65536];
    pollfd readable{client, POLLIN, 0};
    while (!stop_ && (cut_ == 0 || bytes_.size() < cut_)) {
      if (::poll(&readable, 1, 20) <= 0) continue;
      const ssize_t n = ::recv(client, buffer, sizeof(buffer), 0);
      if (n <= 0) break;
      bytes_.append(buffer, static_cast<size_t>(n));
    }
    if (cut_ != 0) {
      ::close(fd_);
      fd_ = -1;
      cut_done_ = true;
    }
    linger reset{1, 0};
    ::setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    ::close(client);
    ended_ = true;
  }

  size_t cut_;
  int fd_ = -1;
  bool listening_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  std::atomic<bool> cut_done_{false};
  std::thread thread_;
  std::string bytes_;
};

class Events final : public IMediaNotification {
 public:
  void OnMediaEvent(const std::shared_ptr<IMediaHandler>&, MediaEvent event, const std::shared_ptr<INode>&) override {
    std::lock_guard guard(mutex_);
    seen_.push_back(event);
  }
  size_t Count(MediaEvent event) const {
    std::lock_guard guard(mutex_);
    return static_cast<size_t>(std::count(seen_.begin(), seen_.end(), event));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<MediaEvent> seen_;
};

std::string Clip() {
  const std::string path = (corvane::test::ProgramTempDir() / "recreate_network.nut").string();
  if (std::filesystem::exists(path)) return path;
  const bool made = corvane::test::RunCommand(
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=20 -f lavfi -i "
      "sine=sample_rate=48000:duration=20 -c:v mpeg2video -b:v 2M -g 12 -c:a mp2 '" + path + "'");
  return made ? path : std::string();
}

// The codec of every stream ffprobe finds in the file, in its order.
std::vector<std::string> ProbeCodecs(const std::string& path) {
  std::string text;
  corvane::test::RunCommand("ffprobe -v error -show_entries stream=codec_name -of json '" + path + "'", &text);
  std::vector<std::string> codecs;
  const auto parsed = NodeFromJson(text);
  if (parsed.status != 0 || !parsed.node) return codecs;
  for (size_t i = 0;; ++i) {
    NvKeyPath key = NvKeyPath::FromText("streams[" + std::to_string(i) + "]::codec_name");
    const NvValue codec = NodeValueGetAtPath(parsed.node, key).value;
    if (!codec.HasValue()) return codecs;
    codecs.push_back(codec.ToString(""));
  }
}

TEST(RecreateWrapperRealClock, OutputComesBackAfterTheListenerReturns) {
  const std::string clip = Clip();
  ASSERT_FALSE(clip.empty());
  auto source = HandlersFactoryGet()->CreateByType("av_demultiplexer", "source", nullptr, nullptr);
  ASSERT_TRUE(source.HasValue() && source.Value());
  ASSERT_FALSE(source.Value()->Init(clip, nullptr, {}).Error());
  const StreamUnits streams = source.Value()->OutputStreamsGet({});
  ASSERT_EQ(streams.size(), 2u);

  const int port = corvane::test::FreeLoopbackPort();
  auto first = std::make_unique<TcpListener>(port, 64 * 1024);
  ASSERT_TRUE(first->Listening());
  IContainerScheme::ItemDesc desc;
  desc.handler = std::string("av_multiplexer");
  desc.name = "out";
  auto settings = NodeFromJson(R"({"interval_min_sec":0.1,"interval_max_sec":0.3,"intervals_steps":2})", "recreation");
  auto events = std::make_shared<Events>();
  auto wrapper = WrapperCreatorFor("recreation")(WrapperTarget(std::move(desc)), settings.node,
                                                 CreateNotificationData(events), nullptr);
  const std::string url = "tcp://127.0.0.1:" + std::to_string(port);
  ASSERT_FALSE(wrapper->Init(url, NodeFromJson(R"({"av_format_name":"mpegts"})").node, streams).Error());

  // Feeds the clip; units the wrapper refuses during the re-creation are dropped, as a live source
  // would drop them. Each phase ends on the events it waits for.
  std::unique_ptr<TcpListener> second;
  size_t afterSuccess = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  for (;;) {
    auto unit = source.Value()->MediaGet(std::nullopt, nullptr);
    ASSERT_TRUE(unit.HasValue()) << "the clip ended before the output came back";
    if (!unit.Value()) break;
    const std::error_code put = wrapper->MediaPut(unit.Value(), nullptr);
    const bool recreating = put == make_error_code(NvError::RecreationInProgress);
    if (events->Count(MediaEvent::kRecreationSucceeded) > 0) {
      ++afterSuccess;
      if (afterSuccess > 200) break;
      continue;
    }
    ASSERT_LT(Clock::now(), deadline) << "no re-creation came";
    // Down long enough for failed attempts, then listening again on the same port.
    if (!second && events->Count(MediaEvent::kRecreationFailed) >= 2) {
      second = std::make_unique<TcpListener>(port, 0);
      ASSERT_TRUE(second->Listening());
    }
    if (recreating || first->Cut()) corvane::test::SleepMs(5);
  }
  wrapper->Close();
  ASSERT_TRUE(second);
  EXPECT_EQ(events->Count(MediaEvent::kConnectionBroken), 1u);
  EXPECT_EQ(events->Count(MediaEvent::kRecreationStart), 1u);
  EXPECT_GE(events->Count(MediaEvent::kRecreationFailed), 2u);
  EXPECT_EQ(events->Count(MediaEvent::kRecreationSucceeded), 1u);
  EXPECT_EQ(afterSuccess, 201u);

  const std::string bytes = second->Bytes(std::chrono::seconds(10));
  ASSERT_GT(bytes.size(), 10000u);
  const std::string path = (corvane::test::ProgramTempDir() / "recreate_network_after.ts").string();
  std::ofstream(path, std::ios::binary) << bytes;
  EXPECT_EQ(ProbeCodecs(path), (std::vector<std::string>{"mpeg2video", "mp2"}));
  source.Value()->Close();
}

}  // namespace
}  // namespace nvkit::testing
