// The remote layer against a plain C request/response loop over loopback (a thread per connection,
// blocking reads and writes) with the same bytes each way, in the same run: calls per second and
// p50/p99 latency with PlaylistStateGet-sized requests and replies, on 1 and 64 connections, one
// call at a time and pipelined, and the ratio of the calls per second.
//   build/bin/remote_bench [--calls N] [--depth D] [--rounds R] [--connections 1|64] [--only layer|c]
// (--only runs one side alone, to profile it; no ratio then)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "remoting/Client.h"
#include "remoting/Server.h"

namespace rem = corvane::remoting;
using Clock = std::chrono::steady_clock;

namespace {

// What PlaylistStateGet answers for a running playlist with audio levels.
const std::u16string kStateText =
    u" State=2 Count=12 UniqueID-0={6F1C2D3E-4B5A-4C7D-8E9F-0A1B2C3D4E5F} UniqueID-1={7A2B3C4D-5E6F-4A8B-9C0D-1E2F3A4B5C6D}"
    u" Current=3 Position=127.48 PlaylistPosition=1843.2  AudioLevels=-12.5,-12.7,-60,-60,-60,-60,-60,-60"
    u" AudioPeaks=-3.1,-3.4,-60,-60,-60,-60,-60,-60 Frame=45913";

class BenchService {
 public:
  std::u16string PlaylistStateGet(int32_t) { return kStateText; }
};

struct Figures {
  double callsPerSecond = 0;
  double p50 = 0;
  double p99 = 0;
};

Figures Summarise(std::vector<double>& latencies, double seconds) {
  std::sort(latencies.begin(), latencies.end());
  Figures f;
  f.callsPerSecond = static_cast<double>(latencies.size()) / seconds;
  f.p50 = latencies[latencies.size() / 2];
  f.p99 = latencies[latencies.size() * 99 / 100];
  return f;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Runs `work(connection index, latencies)` on one thread per connection and times the whole.
template <class Work>
Figures RunConnections(int connections, Work work) {
  std::vector<std::vector<double>> latencies(connections);
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  for (int c = 0; c < connections; ++c) {
    threads.emplace_back([&, c] { work(c, latencies[c], ready, go); });
  }
  while (ready.load() < connections) std::this_thread::yield();
  const auto start = Clock::now();
  go = true;
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  return Summarise(all, seconds);
}

// ---- the layer ----

Figures LayerRun(uint16_t port, int connections, int calls, int depth) {
  return RunConnections(connections, [&](int, std::vector<double>& lat, std::atomic<int>& ready, std::atomic<bool>& go) {
    rem::RemoteClient client;
    std::string error;
    if (!client.Connect("127.0.0.1", port, &error)) {
      std::fprintf(stderr, "remote_bench: %s\n", error.c_str());
      std::exit(1);
    }
    lat.reserve(calls);
    ++ready;
    while (!go.load()) std::this_thread::yield();
    if (depth == 1) {  // one call at a time: the caller waits for each
      for (int done = 0; done < calls; ++done) {
        const auto sent = Clock::now();
        if (!client.Call("PlaylistStateGet", {{"ID", int32_t{done}}}).ok) std::exit(1);
        lat.push_back(Ms(Clock::now() - sent));
      }
      return;
    }
    std::vector<std::future<rem::CallResult>> batch;
    for (int done = 0; done < calls; done += depth) {
      const auto sent = Clock::now();
      batch.clear();
      for (int i = 0; i < depth; ++i) batch.push_back(client.CallAsync("PlaylistStateGet", {{"ID", int32_t{i}}}));
      for (auto& f : batch) {
        if (!f.get().ok) std::exit(1);
        lat.push_back(Ms(Clock::now() - sent));
      }
    }
  });
}

// ---- plain C: a thread per connection, blocking read and write of the same bytes each way ----

bool ReadAll(int fd, char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

int LoopbackSocket() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

sockaddr_in LoopbackAddress(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Reads a frame's length and body, writes the reply, and again, until the peer closes.
class PlainServer {
 public:
  explicit PlainServer(std::string reply) : reply_(std::move(reply)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = LoopbackAddress(0);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 512) != 0) {
      std::perror("remote_bench: plain server");
      std::exit(1);
    }
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~PlainServer() {
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    for (auto& t : sessions_) t.join();
  }
  uint16_t Port() const { return port_; }

 private:
  void Accept() {
    for (;;) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      sessions_.emplace_back([this, fd] { Serve(fd); });
    }
  }
  void Serve(int fd) {
    std::string body;
    for (;;) {
      uint32_t length = 0;
      if (!ReadAll(fd, reinterpret_cast<char*>(&length), 4)) break;
      body.resize(length);
      if (!ReadAll(fd, body.data(), length) || !WriteAll(fd, reply_.data(), reply_.size())) break;
    }
    ::close(fd);
  }
  const std::string reply_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> sessions_;  // the acceptor's
};

Figures PlainRun(uint16_t port, const std::string& request, size_t replySize, int connections, int calls, int depth) {
  return RunConnections(connections, [&](int, std::vector<double>& lat, std::atomic<int>& ready, std::atomic<bool>& go) {
    const int fd = LoopbackSocket();
    const sockaddr_in address = LoopbackAddress(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      std::perror("remote_bench: plain client");
      std::exit(1);
    }
    std::string batchBytes;
    for (int i = 0; i < depth; ++i) batchBytes += request;
    std::string reply(replySize, '\0');
    lat.reserve(calls);
    ++ready;
    while (!go.load()) std::this_thread::yield();
    for (int done = 0; done < calls; done += depth) {
      const auto sent = Clock::now();
      if (!WriteAll(fd, batchBytes.data(), batchBytes.size())) std::exit(1);
      for (int i = 0; i < depth; ++i) {
        if (!ReadAll(fd, reply.data(), reply.size())) std::exit(1);
        lat.push_back(Ms(Clock::now() - sent));
      }
    }
    ::close(fd);
  });
}

// The run of the most calls per second of `rounds`; layer and plain runs alternate, so that a load
// that comes and goes on the machine weighs on both alike.
Figures Best(const Figures& a, const Figures& b) { return a.callsPerSecond >= b.callsPerSecond ? a : b; }

}  // namespace

int main(int argc, char** argv) {
  int calls = 20000;
  int depth = 16;
  int rounds = 3;
  int onlyConnections = 0;  // 0: 1 and 64
  std::string only;         // empty: both sides
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--calls")) calls = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--depth")) depth = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--rounds")) rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--connections")) onlyConnections = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--only")) only = argv[i + 1];
  }
  auto service = std::make_shared<rem::ServiceDefinition>(rem::TarvoServiceIdentity());
  rem::ServiceClass<BenchService>(*service).Operation("PlaylistStateGet", &BenchService::PlaylistStateGet, {"ID"});
  rem::ServerOptions options;
  options.port = 0;
  options.log = [](rem::LogLevel, const std::string&) {};
  rem::RemoteServer server(service, options);
  if (server.Start()) return 1;

  const std::string request = rem::EncodeRequest(1, "TarvoService", "PlaylistStateGet", {{"ID", int32_t{0}}});
  const std::string reply = rem::EncodeReply(1, rem::Value{kStateText});
  PlainServer plain(reply);
  std::printf("remote_bench: PlaylistStateGet-sized calls, request %zu bytes, reply %zu bytes, best of %d rounds\n",
              request.size(), reply.size(), rounds);
  std::printf("%-5s %-5s %-6s | %12s %8s %8s | %12s %8s %8s | %s\n", "conns", "depth", "calls", "layer call/s",
              "p50 ms", "p99 ms", "C call/s", "p50 ms", "p99 ms", "ratio");
  for (const int connections : {1, 64}) {
    if (onlyConnections && connections != onlyConnections) continue;
    for (const int d : {1, depth}) {
      // Each connection makes a share of the calls, at least 1,000.
      const int perConnection = std::max(1000, calls / connections) / d * d;
      Figures layer, raw;
      for (int r = 0; r < rounds; ++r) {
        if (only != "c") layer = Best(layer, LayerRun(server.Port(), connections, perConnection, d));
        if (only != "layer") raw = Best(raw, PlainRun(plain.Port(), request, reply.size(), connections, perConnection, d));
      }
      char ratio[16] = "-";
      if (only.empty()) std::snprintf(ratio, sizeof ratio, "%.2f", layer.callsPerSecond / raw.callsPerSecond);
      std::printf("%-5d %-5d %-6d | %12.0f %8.3f %8.3f | %12.0f %8.3f %8.3f | %s\n", connections, d,
                  perConnection * connections, layer.callsPerSecond, layer.p50, layer.p99, raw.callsPerSecond, raw.p50,
                  raw.p99, ratio);
    }
  }
  server.Stop();
  return 0;
}
