// The network sink: an HTTP server on a port. Each GET is answered with the stream's header and
// then the live data packets from the next one on; clients beyond the maximum get 503. A thread
// of the sink accepts the clients and feeds them from their own queues, so a slow player never
// holds up the writer; one that falls too far behind is dropped.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <list>
#include <thread>

#include "WMNet.h"
#include "WMProfileObjects.h"
#include "WMSinkBase.h"

namespace corvane::wmf {

namespace {
constexpr size_t kClientBacklog = 32u << 20;  // bytes queued for one player before it is dropped
constexpr size_t kRequestMax = 16384;

// One connection: it collects the request, receives an answer in its queue, then gets the header
// and live packets until closing is set and the queue has drained. The socket is closed by Serve,
// or by Stop once the thread has ended.
struct Client {
  int fd = -1;
  std::string request;
  bool served = false;   // got the 200 answer
  bool hasHeader = false;
  bool closing = false;  // close once the queue is sent
  std::vector<uint8_t> queue;
};

// The writer's calls run under m_muxLock and the server thread under m_lock. Muxer output reaches
// Header and Packet with m_muxLock held, and these then take m_lock. That order must be kept:
// taking m_muxLock while holding m_lock could deadlock.
class CWMNetworkSink final : public CWMSinkBase<CWMNetworkSink, IWMWriterNetworkSink> {
 public:
  ~CWMNetworkSink() override { Stop(); }

  STDMETHOD(SetMaximumClients)(DWORD n) override {
    std::lock_guard guard(m_lock);
    m_maxClients = n;
    return S_OK;
  }
  STDMETHOD(GetMaximumClients)(DWORD* p) override {
    if (!p) return E_POINTER;
    std::lock_guard guard(m_lock);
    *p = m_maxClients;
    return S_OK;
  }
  STDMETHOD(SetNetworkProtocol)(WMT_NET_PROTOCOL protocol) override {
    return protocol == WMT_PROTOCOL_HTTP ? S_OK : E_INVALIDARG;
  }
  STDMETHOD(GetNetworkProtocol)(WMT_NET_PROTOCOL* p) override {
    if (!p) return E_POINTER;
    *p = WMT_PROTOCOL_HTTP;
    return S_OK;
  }
  STDMETHOD(GetHostURL)(WCHAR* url, DWORD* cch) override {
    std::lock_guard guard(m_lock);
    if (m_listen < 0) return NS_E_NOT_CONFIGURED;
    const std::string text = "http://127.0.0.1:" + std::to_string(m_port);
    return CopyName(std::u16string(text.begin(), text.end()), url, cch);
  }
  STDMETHOD(Open)(DWORD* port) override;
  STDMETHOD(Disconnect)() override {
    std::lock_guard guard(m_lock);
    // Clients still receive what is queued before they are closed. The listener stays open, so new
    // players can connect afterwards.
    for (Client& client : m_clients) client.closing = true;
    Wake();
    return S_OK;
  }
  STDMETHOD(Close)() override {
    Stop();
    Status().Clear();
    return S_OK;
  }

  STDMETHOD(PacketsBegin)(const MuxLayout& layout) override {
    std::lock_guard guard(m_muxLock);
    // The cutter must exist before OpenStream, which already sends it the header bytes. A fresh
    // one is made for each run because it starts in header mode.
    m_cutter = std::make_unique<AsfStreamCutter>([this](std::vector<uint8_t> header) { Header(std::move(header)); },
                                                 [this](const uint8_t* data, size_t size) { Packet(data, size); });
    const HRESULT hr = m_muxer.OpenStream([this](const uint8_t* data, size_t size) { m_cutter->Bytes(data, size); },
                                          layout);
    if (FAILED(hr)) {
      Status().Report(WMT_ERROR, hr);
      return hr;
    }
    // OpenStream has flushed by now, so the cutter holds the entire header and nothing else.
    m_cutter->HeaderDone();
    return S_OK;
  }
  STDMETHOD(PacketsWrite)(const AVPacket* packet) override {
    std::lock_guard guard(m_muxLock);
    return m_muxer.IsOpen() ? m_muxer.Write(packet) : S_FALSE;
  }
  STDMETHOD(PacketsEnd)() override {
    std::lock_guard guard(m_muxLock);
    // Finish can emit last packets, which Packet queues under m_lock. It therefore runs before
    // m_lock is taken here, as the mutex is not recursive, and before the clients are marked
    // closing, so that those packets are queued first.
    const HRESULT hr = m_muxer.Finish();
    std::lock_guard clients(m_lock);
    m_ended = true;
    for (Client& client : m_clients) client.closing = true;
    Wake();
    return hr;
  }

 private:
  void Header(std::vector<uint8_t> header) {
    std::lock_guard guard(m_lock);
    // Kept for players that connect later. Those already answered while no header existed are
    // given it now.
    m_header = std::move(header);
    m_ended = false;
    for (Client& client : m_clients)
      if (client.served && !client.hasHeader) Queue(client, m_header.data(), m_header.size(), true);
    Wake();
  }
  void Packet(const uint8_t* data, size_t size) {
    std::lock_guard guard(m_lock);
    // A client without the header is skipped, because its player could not decode the packets.
    // Each one joins at a packet boundary.
    for (Client& client : m_clients)
      if (client.hasHeader) Queue(client, data, size, false);
    Wake();
  }
  // Appends to a client's queue, or gives the client up when the backlog would pass 32 MiB; that
  // is room for 10485 packets of 3200 bytes. Clearing the queue along with setting closing lets
  // Flush report the client as done without sending stale data. The caller holds m_lock.
  void Queue(Client& client, const uint8_t* data, size_t size, bool header) {
    if (client.queue.size() + size > kClientBacklog) {
      client.closing = true;
      client.queue.clear();
      return;
    }
    client.queue.insert(client.queue.end(), data, data + size);
    if (header) client.hasHeader = true;
  }
  // Writes a byte to the pipe that Serve polls, so new data or a stop is noticed at once and not
  // after the one-second timeout. A failed write on a full pipe does no harm, since the unread
  // bytes already wake the thread. Callers hold m_lock, under which the pipe is opened and closed.
  void Wake() {
    if (m_wake[1] >= 0) {
      const char c = 0;
      [[maybe_unused]] const ssize_t n = ::write(m_wake[1], &c, 1);
    }
  }
  void Stop();
  void Serve();
  void Answer(Client& client);
  bool Flush(Client& client);
  // Clients that are closing no longer take up a place, even while their queue is still being
  // sent.
  size_t ServedCount() const {
    size_t n = 0;
    for (const Client& client : m_clients)
      if (client.served && !client.closing) ++n;
    return n;
  }

  std::mutex m_muxLock;  // the muxer and the cutter: the writer's side
  AsfMuxer m_muxer;
  std::unique_ptr<AsfStreamCutter> m_cutter;

  std::mutex m_lock;  // the clients, the header and the sockets
  DWORD m_maxClients = 50;
  int m_listen = -1;
  int m_wake[2] = {-1, -1};
  DWORD m_port = 0;
  bool m_stop = false, m_ended = false;
  std::vector<uint8_t> m_header;
  std::list<Client> m_clients;
  std::thread m_thread;
};

STDMETHODIMP CWMNetworkSink::Open(DWORD* port) {
  if (!port) return E_POINTER;
  if (*port > 65535) return E_INVALIDARG;
  std::lock_guard guard(m_lock);
  if (m_listen >= 0) return NS_E_INVALID_REQUEST;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return NS_E_CONNECTION_FAILURE;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  // Port 0 lets the system choose a free port; getsockname below reads back the real one for the
  // caller and GetHostURL.
  address.sin_port = htons(static_cast<uint16_t>(*port));
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::pipe2(m_wake, O_CLOEXEC) != 0) {
    ::close(fd);
    return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
  }
  // The non-blocking read end lets Serve drain the pipe until it is empty. The non-blocking write
  // end keeps Wake from stalling while m_lock is held.
  fcntl(m_wake[0], F_SETFL, O_NONBLOCK);
  fcntl(m_wake[1], F_SETFL, O_NONBLOCK);
  m_listen = fd;
  m_port = ntohs(address.sin_port);
  *port = m_port;
  m_stop = false;
  // The new thread first waits for m_lock, so it starts its work only after Open has set
  // everything up and returned.
  m_thread = std::thread([this] { Serve(); });
  return S_OK;
}

// Ends the server thread and then closes the sockets. Without an open listener it returns at once,
// so calling it from both Close and the destructor is harmless.
void CWMNetworkSink::Stop() {
  {
    std::lock_guard guard(m_lock);
    if (m_listen < 0) return;
    m_stop = true;
    Wake();
  }
  // Joined with the lock released, because Serve needs m_lock to see m_stop. Sockets are closed
  // only after the join, so the thread never polls a descriptor that has been closed or reused.
  if (m_thread.joinable()) m_thread.join();
  std::lock_guard guard(m_lock);
  for (Client& client : m_clients) ::close(client.fd);
  m_clients.clear();
  ::close(m_listen);
  ::close(m_wake[0]);
  ::close(m_wake[1]);
  m_listen = m_wake[0] = m_wake[1] = -1;
}

// A complete request gets its answer: 503 beyond the maximum or after the end, else 200 and the
// header when there is one.
void CWMNetworkSink::Answer(Client& client) {
  // This client is not yet marked served, so it is not in the count. With a maximum of 1, the
  // first player gets 200 and a second gets 503 while the first is active.
  if (ServedCount() >= m_maxClients || m_ended) {
    static const char busy[] = "HTTP/1.0 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    // The 1 subtracted leaves out the string's terminating zero byte.
    client.queue.assign(busy, busy + sizeof busy - 1);
    client.closing = true;
    return;
  }
  static const char ok[] =
      "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nCache-Control: no-cache\r\n"
      "Connection: close\r\n\r\n";
  client.queue.assign(ok, ok + sizeof ok - 1);
  // Set even when no header exists yet: Header looks for served clients without one and queues it
  // when the muxer starts.
  client.served = true;
  if (!m_header.empty()) Queue(client, m_header.data(), m_header.size(), true);
}

// Sends what the socket takes now; false when the client is gone or done.
bool CWMNetworkSink::Flush(Client& client) {
  while (!client.queue.empty()) {
    const ssize_t sent = ::send(client.fd, client.queue.data(), client.queue.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // The socket is full; the rest stays queued and the client is kept until poll reports room.
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    client.queue.erase(client.queue.begin(), client.queue.begin() + sent);
  }
  // With the queue empty, a client marked closing is finished, while the others stay connected for
  // the next packet.
  return !client.closing;
}

// The thread's loop holds m_lock except while it waits in poll, so the writer can queue data
// during the wait. The poll list is rebuilt on each pass, with the listener and wake pipe first
// and the clients after them in list order.
void CWMNetworkSink::Serve() {
  std::unique_lock guard(m_lock);
  while (!m_stop) {
    std::vector<pollfd> polls{{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    // POLLOUT is requested only with data queued; an idle socket is nearly always writable and
    // would make poll return at once, over and over.
    for (const Client& client : m_clients)
      polls.push_back({client.fd, static_cast<short>(POLLIN | (client.queue.empty() ? 0 : POLLOUT)), 0});
    guard.unlock();
    ::poll(polls.data(), polls.size(), 1000);
    guard.lock();
    if (m_stop) break;
    char drain[64];
    // Empties the pipe, since a byte left in it would end the next poll immediately.
    while (::read(m_wake[0], drain, sizeof drain) > 0) {
    }
    if (polls[0].revents & POLLIN) {
      // One connection is accepted per pass. Others that are waiting keep the listener readable,
      // so the next poll returns at once for them.
      const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        m_clients.emplace_back();
        m_clients.back().fd = fd;
      }
    }
    // Client entries follow the two fixed ones.
    size_t index = 2;
    for (auto it = m_clients.begin(); it != m_clients.end();) {
      Client& client = *it;
      // Only this thread adds or removes clients while it runs, so the list and the poll entries
      // stay in step. A client accepted in this pass has no entry: with two older clients polls
      // has 4 elements, the newcomer meets index 4, and its events are 0.
      const short events = index < polls.size() && polls[index].fd == client.fd ? polls[index].revents : 0;
      if (index < polls.size() && polls[index].fd == client.fd) ++index;
      bool keep = true;
      if (events & POLLIN) {
        char buffer[2048];
        const ssize_t got = ::recv(client.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        // Zero bytes means the peer closed its side; EAGAIN and EINTR only mean there is nothing
        // to read now.
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) keep = false;
        // Input from clients already answered is read and discarded, so it does not keep waking
        // poll.
        if (got > 0 && !client.served && !client.closing) {
          client.request.append(buffer, static_cast<size_t>(got));
          if (client.request.find("\r\n\r\n") != std::string::npos) Answer(client);
          else if (client.request.size() > kRequestMax) keep = false;
        }
      } else if (events & (POLLERR | POLLHUP)) {
        keep = false;
      }
      // Tried without waiting for POLLOUT, so a fresh answer goes out in the same pass. A closing
      // client with nothing queued also comes here, for Flush to report it as done.
      if (keep && (!client.queue.empty() || client.closing)) keep = Flush(client);
      if (!keep) {
        ::close(client.fd);
        it = m_clients.erase(it);
      } else {
        ++it;
      }
    }
  }
}
}  // namespace

}  // namespace corvane::wmf

HRESULT WMCreateWriterNetworkSink(IWMWriterNetworkSink** pp) {
  if (!pp) return E_POINTER;
  *pp = corvane::wmf::CWMNetworkSink::Make().Detach();
  return S_OK;
}
