// Bytes of the remote protocol: frames cut from a byte stream, and the payloads of each frame kind
// encoded and decoded with every length checked against what the frame holds.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "remoting/Protocol.h"

namespace corvane::remoting {

struct Frame {
  uint8_t kind = 0;  // a FrameKind, or an unknown number from a peer
  uint32_t id = 0;
  std::string payload;
};

// Cuts frames from the bytes of a connection. Holds at most one frame beyond what was fed in one
// piece; a length past the limit or shorter than the header is an error and the stream is lost.
class FrameDecoder {
 public:
  explicit FrameDecoder(uint32_t maxFrameBytes) : max_(maxFrameBytes) {}
  enum class Status { Frame, NeedMore, Error };

  void Feed(const char* data, size_t size);
  // The next whole frame, or NeedMore, or Error with its text in `error`.
  Status Next(Frame* frame, std::string* error);
  size_t Buffered() const { return data_.size() - offset_; }

 private:
  uint32_t max_;
  std::string data_;
  size_t offset_ = 0;
};

// Appends little-endian fields to a buffer.
class WireWriter {
 public:
  explicit WireWriter(std::string* out) : out_(out) {}
  void U8(uint8_t v) { out_->push_back(static_cast<char>(v)); }
  void U16(uint16_t v);
  void U32(uint32_t v);
  void U64(uint64_t v);
  void F64(double v);
  void Text(std::string_view utf8);
  void Text(std::u16string_view text);
  void TaggedValue(const Value& v);  // tag + value

 private:
  std::string* out_;
};

// Reads little-endian fields; the first read past the end fails this one and every later read.
class WireReader {
 public:
  explicit WireReader(std::string_view data) : data_(data) {}
  bool U8(uint8_t* v);
  bool U16(uint16_t* v);
  bool U32(uint32_t* v);
  bool U64(uint64_t* v);
  bool F64(double* v);
  bool Text(std::string* utf8);  // the raw bytes
  bool Text(std::string_view* utf8);  // the raw bytes, in the data read
  bool Ok() const { return ok_; }
  size_t Position() const { return pos_; }
  size_t Remaining() const { return data_.size() - pos_; }

 private:
  bool Take(size_t n, const char** p);
  std::string_view data_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// A frame's bytes: length, kind, id and payload.
std::string EncodeFrame(FrameKind kind, uint32_t id, std::string_view payload);

// ---- payloads ----
struct Request {
  std::string service;
  std::string operation;
  std::vector<NamedValue> values;
};

std::string EncodeRequest(uint32_t id, const std::string& service, const std::string& operation,
                          const std::vector<NamedValue>& values);
// False with the text of the error reply when the payload is malformed or holds bad UTF-8.
bool DecodeRequest(std::string_view payload, Request* request, std::string* error);

std::string EncodeReply(uint32_t id, const Value& result);
bool DecodeReply(std::string_view payload, Value* result, std::string* error);

std::string EncodeError(uint32_t id, std::string_view message);
bool DecodeError(std::string_view payload, std::string* message);

std::string EncodeHello(const Hello& hello);
bool DecodeHello(std::string_view payload, Hello* hello);

struct Description {
  std::string service;
  std::vector<OperationInfo> operations;
};
std::string EncodeDescription(uint32_t id, const Description& description);
bool DecodeDescription(std::string_view payload, Description* description, std::string* error);

// The preamble a client sends first.
std::string EncodePreamble(uint16_t version = kProtocolVersion);

}  // namespace corvane::remoting
