// The remote protocol's decoders on outside bytes: frames cut from the input fed in pieces (the
// first byte picks the piece size), each payload read as every kind, a request checked against a
// small service, and what decodes re-encoded and read back the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "remoting/Service.h"
#include "remoting/Wire.h"

namespace rem = corvane::remoting;

namespace {

constexpr uint32_t kMaxFrame = 1 << 16;

const rem::ServiceDefinition& Service() {
  static const rem::ServiceDefinition* service = [] {
    auto* s = new rem::ServiceDefinition(rem::TarvoServiceIdentity());
    s->Add({"Op", rem::Tag::Text, {{"A", rem::Tag::Int64}, {"B", rem::Tag::TextList}, {"C", rem::Tag::Bool}}},
           [](rem::Arguments&) { return rem::Value{}; });
    return s;
  }();
  return *service;
}

void Request(const std::string& payload) {
  rem::Request request;
  std::string error;
  if (!rem::DecodeRequest(payload, &request, &error)) return;
  // What decodes encodes to a request that decodes the same.
  const std::string again = rem::EncodeRequest(1, request.service, request.operation, request.values);
  rem::Request back;
  if (!rem::DecodeRequest(std::string_view(again).substr(9), &back, &error)) std::abort();
  if (back.values.size() != request.values.size()) std::abort();
  for (size_t i = 0; i < back.values.size(); ++i) {
    const auto& a = back.values[i].value;
    const auto& b = request.values[i].value;
    const bool nan = rem::TagOf(a) == rem::Tag::Double && std::get<double>(a) != std::get<double>(a);
    if (!nan && !(a == b)) std::abort();
  }
  const rem::Operation* op = nullptr;
  rem::Arguments args;
  Service().Bind(request, &op, &args, &error);
}

void Payload(const rem::Frame& frame) {
  Request(frame.payload);
  rem::Value value;
  std::string text;
  rem::DecodeReply(frame.payload, &value, &text);
  rem::DecodeError(frame.payload, &text);
  rem::Hello hello;
  rem::DecodeHello(frame.payload, &hello);
  rem::Description description;
  rem::DecodeDescription(frame.payload, &description, &text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 64;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  const size_t n = size - 1;
  rem::FrameDecoder decoder(kMaxFrame);
  for (size_t at = 0; at < n; at += piece) {
    decoder.Feed(bytes + at, std::min(piece, n - at));
    if (decoder.Buffered() > kMaxFrame + 4 + piece) std::abort();
    rem::Frame frame;
    std::string error;
    rem::FrameDecoder::Status status;
    while ((status = decoder.Next(&frame, &error)) == rem::FrameDecoder::Status::Frame) Payload(frame);
    if (status == rem::FrameDecoder::Status::Error) return 0;
  }
  return 0;
}
