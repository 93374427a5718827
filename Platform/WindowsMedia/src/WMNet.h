// Socket helpers of the HTTP and push sinks, and the cutting of a live ASF byte stream into its
// header and its data packets.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace corvane::wmf {

// Sends all bytes on a blocking socket; false when the peer is gone or the send timed out.
bool SendAll(int fd, const void* data, size_t size);
// Reads an HTTP head (up to the blank line) within `timeoutMs`; empty when none came.
std::string ReadHead(int fd, int timeoutMs);
// A connected blocking TCP socket to host:port, -1 on failure.
int ConnectTcp(const std::string& host, int port, int timeoutMs);
std::string Base64(std::string_view bytes);

// Splits what an ASF muxer writes for a live stream: the bytes written while the header is made,
// then fixed-size data packets.
class AsfStreamCutter {
 public:
  using Header = std::function<void(std::vector<uint8_t> header)>;
  using Packet = std::function<void(const uint8_t* data, size_t size)>;
  AsfStreamCutter(Header header, Packet packet) : m_header(std::move(header)), m_packet(std::move(packet)) {}
  void Bytes(const uint8_t* data, size_t size);
  // The header is complete (the muxer wrote it).
  void HeaderDone();

 private:
  Header m_header;
  Packet m_packet;
  bool m_inHeader = true;
  std::vector<uint8_t> m_bytes;
};

}  // namespace corvane::wmf
