/*
 * Provides blocking TCP helpers, Base64 encoding and the cutter that divides a live ASF byte
 * stream. The socket functions keep no state and signal failure by false, an empty string or -1.
 * The cutter gathers bytes until HeaderDone is called, hands them over as the header, and from
 * then on emits packets of kAsfPacketSize. It has no lock, so its caller must serialize the calls.
 */
#include "WMNet.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "WMMux.h"

namespace corvane::wmf {

bool SendAll(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL turns a vanished peer into an error return where SIGPIPE would end the process.
    // A partial send is normal, and the loop goes on with the rest.
    const ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

// The timeout applies to each wait for data. The result may hold bytes past the blank line, and a
// head that reaches 16384 bytes without one is returned as it stands.
std::string ReadHead(int fd, int timeoutMs) {
  std::string head;
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return {};
    char buffer[1024];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return {};
    head.append(buffer, static_cast<size_t>(got));
  }
  return head;
}

int ConnectTcp(const std::string& host, int port, int timeoutMs) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  // Tries the resolved addresses in order and stops at the first that connects.
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    // 2500 ms becomes 2 s and 500000 µs. On Linux the send timeout also bounds connect, and it
    // stays on the socket for later sends.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  return fd;
}

std::string Base64(std::string_view bytes) {
  static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts through uint8_t keep bytes above 127 from being sign-extended into the
    // neighbouring bits. "Man" gives 0x4D616E, which encodes as "TWFu".
    const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += table[v & 63];
  }
  // One or two bytes are left over: "M" becomes "TQ==" and "Ma" becomes "TWE=".
  if (i < bytes.size()) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

void AsfStreamCutter::Bytes(const uint8_t* data, size_t size) {
  m_bytes.insert(m_bytes.end(), data, data + size);
  if (m_inHeader) return;
  size_t used = 0;
  // With 3200-byte packets, 7000 buffered bytes yield two packets, and 600 bytes wait for the next
  // call. The pointer passed on is valid only during the callback.
  while (m_bytes.size() - used >= static_cast<size_t>(kAsfPacketSize)) {
    m_packet(m_bytes.data() + used, kAsfPacketSize);
    used += kAsfPacketSize;
  }
  m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(used));
}

void AsfStreamCutter::HeaderDone() {
  m_inHeader = false;
  std::vector<uint8_t> header;
  // The swap leaves m_bytes empty, so the first data packet starts exactly where the header ended.
  header.swap(m_bytes);
  m_header(std::move(header));
}

}  // namespace corvane::wmf
