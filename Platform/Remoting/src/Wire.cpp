// Frame cutting and the payload codecs of the remote protocol.
#include "remoting/Wire.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "win/utf.h"

namespace corvane::remoting {

// ---- frames ----

void FrameDecoder::Feed(const char* data, size_t size) {
  // Drop what was consumed before the buffer grows, so it holds at most one frame and one read.
  if (offset_ > 0 && offset_ >= data_.size() / 2) {
    // Waiting until about half is consumed keeps the move cheap: of 100 bytes with 60 consumed, 40
    // move to the front; with only 40 consumed, nothing moves yet.
    data_.erase(0, offset_);
    offset_ = 0;
  }
  data_.append(data, size);
}

// One Feed may bring several frames or part of one, so the caller repeats this until it returns
// NeedMore. NeedMore and Error consume nothing: the first goes on after more data, the second
// comes back on each further call.
FrameDecoder::Status FrameDecoder::Next(Frame* frame, std::string* error) {
  const size_t avail = Buffered();
  if (avail < kFrameLengthBytes) return Status::NeedMore;
  WireReader header(std::string_view(data_).substr(offset_, kFrameLengthBytes));
  uint32_t length = 0;
  header.U32(&length);
  // The length counts kind, id and payload but not its own bytes. A smaller one would make the
  // payload size computed below wrap around to a huge number.
  if (length < kFrameHeaderBytes) {
    *error = "Frame length " + std::to_string(length) + " is shorter than a frame header";
    return Status::Error;
  }
  // Tested before the body is waited for, so a frame that is too long is refused as soon as its
  // length is in, not after it was buffered.
  if (length > max_) {
    *error = "Frame of " + std::to_string(length) + " bytes exceeds the limit of " + std::to_string(max_) + " bytes";
    return Status::Error;
  }
  // The first test ensured that avail covers the length field, so this subtraction cannot wrap.
  if (avail - kFrameLengthBytes < length) return Status::NeedMore;
  WireReader body(std::string_view(data_).substr(offset_ + kFrameLengthBytes, length));
  body.U8(&frame->kind);
  body.U32(&frame->id);
  frame->payload.assign(data_, offset_ + kFrameLengthBytes + kFrameHeaderBytes, length - kFrameHeaderBytes);
  offset_ += kFrameLengthBytes + length;
  // With everything consumed there is nothing to move, so the buffer is simply emptied and the
  // next Feed appends at the front.
  if (offset_ == data_.size()) {
    data_.clear();
    offset_ = 0;
  }
  return Status::Frame;
}

// For a payload that already exists as bytes, which is copied in; FrameBuilder writes the payload
// straight into the frame instead.
std::string EncodeFrame(FrameKind kind, uint32_t id, std::string_view payload) {
  std::string out;
  out.reserve(kFrameLengthBytes + kFrameHeaderBytes + payload.size());
  WireWriter w(&out);
  w.U32(static_cast<uint32_t>(kFrameHeaderBytes + payload.size()));
  w.U8(static_cast<uint8_t>(kind));
  w.U32(id);
  out.append(payload);
  return out;
}

namespace {

// A frame built in place: the header is written first and its length filled in at the end.
class FrameBuilder {
 public:
  // `bodyBytes`: about what the body takes, so that the frame is allocated once.
  FrameBuilder(FrameKind kind, uint32_t id, size_t bodyBytes = 0) : w_(&out_) {
    // bodyBytes is only a hint: when the body takes more, the string grows as usual.
    out_.reserve(kFrameLengthBytes + kFrameHeaderBytes + bodyBytes);
    // Holds the place of the length, which is not known yet; Finish overwrites it.
    w_.U32(0);
    w_.U8(static_cast<uint8_t>(kind));
    w_.U32(id);
  }
  WireWriter& Body() { return w_; }
  std::string Finish() {
    // Written low byte first, as U32 would append it: a length of 300 (0x012C) becomes 2C 01 00
    // 00.
    const uint32_t length = static_cast<uint32_t>(out_.size() - kFrameLengthBytes);
    for (int i = 0; i < 4; ++i) out_[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    // The frame is moved out, so Finish is the last call on a builder and Body must not be written
    // to afterwards.
    return std::move(out_);
  }

 private:
  std::string out_;
  // Appends to out_ through a pointer, so a builder must stay where it was made: the writer of a
  // copy would still point to the first one's string.
  WireWriter w_;
};

}  // namespace

// ---- fields ----

namespace {
template <class T>
void AppendLittleEndian(std::string* out, T v) {
  char bytes[sizeof(T)];
  // Shifting the value, rather than copying its memory, gives the same bytes on any host: a 16-bit
  // 0x0102 goes out as 02 01.
  for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<char>(static_cast<uint8_t>(v >> (8 * i)));
  out->append(bytes, sizeof bytes);
}
}  // namespace

void WireWriter::U16(uint16_t v) { AppendLittleEndian(out_, v); }
void WireWriter::U32(uint32_t v) { AppendLittleEndian(out_, v); }
void WireWriter::U64(uint64_t v) { AppendLittleEndian(out_, v); }
void WireWriter::F64(double v) {
  uint64_t bits = 0;
  // The bit pattern travels, not a printed number, so nothing is rounded and -0.0 keeps its sign.
  std::memcpy(&bits, &v, sizeof bits);
  U64(bits);
}
void WireWriter::Text(std::string_view utf8) {
  // The length counts bytes, not characters. The bytes are not checked here; DecodeRequest checks
  // the names it reads.
  U32(static_cast<uint32_t>(utf8.size()));
  out_->append(utf8);
}
namespace {
// Texts are checked and copied on every call and reply: the loops go in blocks of 16 units, which
// the compiler turns into vector instructions, and the rest one by one.
constexpr size_t kBlock = 16;

template <class Unit>
bool AllAscii(const Unit* p, size_t n) {
  using U = std::make_unsigned_t<Unit>;
  // All units are ORed together and tested once at the end, which leaves the loop without
  // branches: 0x41 | 0xE9 is 0xE9, not below 0x80. The type is unsigned because a signed char 0xE9
  // would be negative and pass for ASCII. An empty text counts as ASCII.
  U any = 0;
  size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    U block = 0;
    for (size_t k = 0; k < kBlock; ++k) block |= static_cast<U>(p[i + k]);
    any |= block;
  }
  for (; i < n; ++i) any |= static_cast<U>(p[i]);
  return any < 0x80;
}

// Copies ASCII units from one width to the other.
template <class From, class To>
void CopyAscii(const From* __restrict from, To* __restrict to, size_t n) {
  size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    // The caller must have tested the text with AllAscii, since a wider unit is cut down silently:
    // 0x0141 would become 0x41, an "A". The target must already have room for n units and must not
    // overlap the source.
    for (size_t k = 0; k < kBlock; ++k) to[i + k] = static_cast<To>(static_cast<std::make_unsigned_t<From>>(from[i + k]));
  }
  for (; i < n; ++i) to[i] = static_cast<To>(static_cast<std::make_unsigned_t<From>>(from[i]));
}
}  // namespace

// Text that is all ASCII, as most names and states are, is copied without the general conversion.
void WireWriter::Text(std::u16string_view text) {
  if (!AllAscii(text.data(), text.size())) {
    // The converted string lives until the end of this statement, so the view on it holds while
    // Text copies it.
    Text(std::string_view(win::ToUtf8(text)));
    return;
  }
  // An ASCII unit takes one byte in UTF-8, so the number of units is the byte length.
  U32(static_cast<uint32_t>(text.size()));
  const size_t at = out_->size();
  out_->resize(at + text.size());
  CopyAscii(text.data(), out_->data() + at, text.size());
}

// Writes the tag byte, then the value in the form ReadValue expects for that tag; the two switches
// must change together.
void WireWriter::TaggedValue(const Value& v) {
  U8(static_cast<uint8_t>(TagOf(v)));
  switch (TagOf(v)) {
    case Tag::None: break;
    // Negative numbers go as two's complement, -1 as FF FF FF FF, and the reader's cast back
    // restores the sign.
    case Tag::Int32: U32(static_cast<uint32_t>(std::get<int32_t>(v))); break;
    case Tag::Int64: U64(static_cast<uint64_t>(std::get<int64_t>(v))); break;
    case Tag::Bool: U8(std::get<bool>(v) ? 1 : 0); break;
    case Tag::Double: F64(std::get<double>(v)); break;
    case Tag::Text: Text(std::u16string_view(std::get<std::u16string>(v))); break;
    // The items carry their own lengths but no tags, as they can only be texts.
    case Tag::TextList: {
      const auto& list = std::get<TextList>(v);
      U32(static_cast<uint32_t>(list.size()));
      for (const auto& item : list) Text(std::u16string_view(item));
      break;
    }
  }
}

// The first failure sticks: later reads fail too, even ones that would fit, so callers can chain
// reads and test once. pos_ stays at the failed read, which the error messages report. Comparing
// with Remaining() avoids a sum that a huge n could overflow.
bool WireReader::Take(size_t n, const char** p) {
  if (!ok_ || Remaining() < n) {
    ok_ = false;
    return false;
  }
  *p = data_.data() + pos_;
  pos_ += n;
  return true;
}

bool WireReader::U8(uint8_t* v) {
  const char* p = nullptr;
  if (!Take(1, &p)) return false;
  *v = static_cast<uint8_t>(*p);
  return true;
}

namespace {
template <class T>
T LittleEndian(const char* p) {
  T v = 0;
  // The cast to uint8_t comes first, because a char of 0x80 or more may be negative and would set
  // the higher bits too. Bytes 2C 01 give 0x012C, 300.
  for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<uint8_t>(p[i])) << (8 * i);
  return v;
}
}  // namespace

bool WireReader::U16(uint16_t* v) {
  const char* p = nullptr;
  if (!Take(2, &p)) return false;
  *v = LittleEndian<uint16_t>(p);
  return true;
}
bool WireReader::U32(uint32_t* v) {
  const char* p = nullptr;
  if (!Take(4, &p)) return false;
  *v = LittleEndian<uint32_t>(p);
  return true;
}
bool WireReader::U64(uint64_t* v) {
  const char* p = nullptr;
  if (!Take(8, &p)) return false;
  *v = LittleEndian<uint64_t>(p);
  return true;
}
bool WireReader::F64(double* v) {
  uint64_t bits = 0;
  if (!U64(&bits)) return false;
  std::memcpy(v, &bits, sizeof bits);
  return true;
}
bool WireReader::Text(std::string* utf8) {
  std::string_view bytes;
  if (!Text(&bytes)) return false;
  utf8->assign(bytes);
  return true;
}
// The view points into the payload being read and must not outlive it; the overload for
// std::string makes a copy. When the length fits but the bytes do not, the position is left just
// after the length.
bool WireReader::Text(std::string_view* utf8) {
  uint32_t size = 0;
  const char* p = nullptr;
  if (!U32(&size) || !Take(size, &p)) return false;
  *utf8 = std::string_view(p, size);
  return true;
}

// ---- values ----

namespace {

// The readers note only what went wrong; ValueError makes the text from it, with a name that the
// caller knows. No message is built for a value that reads well.
enum class ValueFault { None, Truncated, UnknownTag, BadBool, BadUtf8 };

struct ValueProblem {
  ValueFault fault = ValueFault::None;
  uint32_t number = 0;  // the tag, the bool byte or the 1-based list item with bad UTF-8 (0: the text)
};

bool Ascii(std::string_view bytes) { return AllAscii(bytes.data(), bytes.size()); }

bool ReadUtf16(WireReader& r, std::u16string* text, ValueProblem* problem, uint32_t item) {
  std::string_view bytes;
  if (!r.Text(&bytes)) {
    problem->fault = ValueFault::Truncated;
    return false;
  }
  if (Ascii(bytes)) {  // each byte is its character
    text->resize(bytes.size());
    CopyAscii(bytes.data(), text->data(), bytes.size());
    return true;
  }
  bool replaced = false;
  *text = win::ToUtf16(bytes, &replaced);
  // A text that the conversion had to change is refused, so that a call never runs with characters
  // the sender did not send.
  if (replaced) {
    problem->fault = ValueFault::BadUtf8;
    problem->number = item;
    return false;
  }
  return true;
}

bool ReadTextList(WireReader& r, TextList* list, ValueProblem* problem) {
  uint32_t count = 0;
  if (!r.U32(&count) || count > r.Remaining() / 4) {  // every item takes at least its length
    problem->fault = ValueFault::Truncated;
    return false;
  }
  // The count was held against the bytes left first, so a short message cannot ask for a huge
  // list: 40 bytes left allow at most 10 items.
  list->resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    if (!ReadUtf16(r, &(*list)[i], problem, i + 1)) return false;
  }
  return true;
}

// When it returns false, problem says why, but v may have been overwritten all the same.
bool ReadValue(WireReader& r, Value* v, ValueProblem* problem) {
  uint8_t tag = 0;
  if (!r.U8(&tag)) {
    problem->fault = ValueFault::Truncated;
    return false;
  }
  // The fixed-size cases store their value even after a short read and leave the failure to the
  // shared test below; the texts and lists, which have further faults to tell, return at once.
  bool ok = true;
  switch (tag) {
    case static_cast<uint8_t>(Tag::None): *v = std::monostate{}; break;
    case static_cast<uint8_t>(Tag::Int32): {
      uint32_t x = 0;
      ok = r.U32(&x);
      *v = static_cast<int32_t>(x);
      break;
    }
    case static_cast<uint8_t>(Tag::Int64): {
      uint64_t x = 0;
      ok = r.U64(&x);
      *v = static_cast<int64_t>(x);
      break;
    }
    case static_cast<uint8_t>(Tag::Bool): {
      uint8_t x = 0;
      ok = r.U8(&x);
      // Only 0 and 1 are accepted; a 2 is reported with its number rather than taken for true.
      if (ok && x > 1) {
        problem->fault = ValueFault::BadBool;
        problem->number = x;
        return false;
      }
      *v = x == 1;
      break;
    }
    case static_cast<uint8_t>(Tag::Double): {
      double x = 0;
      ok = r.F64(&x);
      *v = x;
      break;
    }
    case static_cast<uint8_t>(Tag::Text): {
      std::u16string text;
      if (!ReadUtf16(r, &text, problem, 0)) return false;
      *v = std::move(text);
      break;
    }
    case static_cast<uint8_t>(Tag::TextList): {
      TextList list;
      if (!ReadTextList(r, &list, problem)) return false;
      *v = std::move(list);
      break;
    }
    // Nothing tells how many bytes the value of an unknown tag takes, so reading cannot go on past
    // it.
    default:
      problem->fault = ValueFault::UnknownTag;
      problem->number = tag;
      return false;
  }
  if (!ok) problem->fault = ValueFault::Truncated;
  return ok;
}

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// The error text for a value that could not be read; `what` names it ("parameter \"X\" of
// operation \"Op\"", "the result").
std::string ValueError(const ValueProblem& p, const std::string& what, size_t position) {
  switch (p.fault) {
    case ValueFault::UnknownTag: return "Malformed message: " + what + " has the unknown tag " + std::to_string(p.number);
    case ValueFault::BadBool: return "Malformed message: " + what + " holds the bool value " + std::to_string(p.number);
    case ValueFault::BadUtf8:
      // Item 3 of a list gives "Invalid UTF-8 in item 3 of" and the name; 0 stands for a single
      // text and leaves the item out.
      if (p.number > 0) return "Invalid UTF-8 in item " + std::to_string(p.number) + " of " + what;
      return "Invalid UTF-8 in " + what;
    // Breaks out to the message below, the only one that uses the position.
    case ValueFault::Truncated:
    case ValueFault::None: break;
  }
  return "Malformed message: it ends inside " + what + " (byte " + std::to_string(position) + ")";
}

bool ValidUtf8(const std::string& bytes) {
  if (Ascii(bytes)) return true;
  bool replaced = false;
  // The converted text is thrown away; only the flag matters.
  win::ToUtf16(bytes, &replaced);
  return !replaced;
}

// The order of the fields is the format: ReadOperation must read them in the same one.
void WriteOperation(WireWriter& w, const OperationInfo& op) {
  w.Text(std::string_view(op.name));
  w.U8(static_cast<uint8_t>(op.result));
  w.U32(static_cast<uint32_t>(op.parameters.size()));
  for (const auto& p : op.parameters) {
    w.Text(std::string_view(p.name));
    w.U8(static_cast<uint8_t>(p.type));
  }
}

bool ReadTag(WireReader& r, Tag* tag) {
  uint8_t t = 0;
  // The range is tested before the cast, which would otherwise turn any byte into a Tag that no
  // switch knows.
  if (!r.U8(&t) || t > kLastTag) return false;
  *tag = static_cast<Tag>(t);
  return true;
}

bool ReadOperation(WireReader& r, OperationInfo* op) {
  uint32_t count = 0;
  // A parameter takes at least 5 bytes, 4 for its name's length and 1 for its tag, so 20 bytes
  // left allow at most 4. The test comes before the resize that relies on it.
  if (!r.Text(&op->name) || !ReadTag(r, &op->result) || !r.U32(&count) || count > r.Remaining() / 5) return false;
  op->parameters.resize(count);
  for (auto& p : op->parameters) {
    if (!r.Text(&p.name) || !ReadTag(r, &p.type)) return false;
  }
  return true;
}

}  // namespace

// ---- payloads ----

namespace {
// The bytes of a tagged value when its text is ASCII.
size_t TaggedSize(const Value& v) {
  // Serves only to reserve space, so an estimate will do. A text takes a tag, a 4-byte length and
  // its characters: "Ab" gives 7, the list "a", "bc" gives 5 + 5 + 6 = 16. The default of 9 is a
  // tag and the largest fixed-size value.
  switch (TagOf(v)) {
    case Tag::Text: return 5 + std::get<std::u16string>(v).size();
    case Tag::TextList: {
      size_t size = 5;
      for (const auto& item : std::get<TextList>(v)) size += 4 + item.size();
      return size;
    }
    default: return 9;
  }
}
}  // namespace

std::string EncodeRequest(uint32_t id, const std::string& service, const std::string& operation,
                          const std::vector<NamedValue>& values) {
  // The 12 bytes are the lengths of the two names and the parameter count. For service "S",
  // operation "Op" and an Int32 parameter "n", 15 + 14 = 29 bytes are reserved and 25 written.
  size_t size = 12 + service.size() + operation.size();
  for (const auto& v : values) size += 4 + v.name.size() + TaggedSize(v.value);
  FrameBuilder f(FrameKind::Request, id, size);
  auto& w = f.Body();
  w.Text(std::string_view(service));
  w.Text(std::string_view(operation));
  w.U32(static_cast<uint32_t>(values.size()));
  for (const auto& v : values) {
    w.Text(std::string_view(v.name));
    w.TaggedValue(v.value);
  }
  return f.Finish();
}

// Checks only that the payload is well formed; whether the service, operation and parameters exist
// is for ServiceDefinition::Bind. On failure the request keeps what was read so far.
bool DecodeRequest(std::string_view payload, Request* request, std::string* error) {
  WireReader r(payload);
  uint32_t count = 0;
  if (!r.Text(&request->service) || !r.Text(&request->operation) || !r.U32(&count)) {
    *error = "Malformed message: the request ends inside its header (byte " + std::to_string(r.Position()) + ")";
    return false;
  }
  if (!ValidUtf8(request->service)) {
    *error = "Invalid UTF-8 in the service name";
    return false;
  }
  // Names are checked before they are quoted, so the error texts below, which hold the operation's
  // name, are valid UTF-8 themselves.
  if (!ValidUtf8(request->operation)) {
    *error = "Invalid UTF-8 in the operation name";
    return false;
  }
  // Built only for an error message.
  const auto op = [&] { return " of operation " + Quoted(request->operation); };
  if (count > r.Remaining() / 5) {  // a name length and a tag at least
    *error = "Malformed message: " + std::to_string(count) + " parameters do not fit in the request" ;
    return false;
  }
  request->values.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    auto& nv = request->values[i];
    if (!r.Text(&nv.name)) {
      *error = "Malformed message: it ends inside the name of parameter " + std::to_string(i + 1) + op();
      return false;
    }
    if (!ValidUtf8(nv.name)) {
      *error = "Invalid UTF-8 in the name of parameter " + std::to_string(i + 1) + op();
      return false;
    }
    ValueProblem problem;
    if (!ReadValue(r, &nv.value, &problem)) {
      *error = ValueError(problem, "parameter " + Quoted(nv.name) + op(), r.Position());
      return false;
    }
  }
  // Bytes left over mean that the two sides disagree on the layout, so the request is refused
  // although all its parameters were read.
  if (r.Remaining() != 0) {
    *error = "Malformed message: " + std::to_string(r.Remaining()) + " bytes after the last parameter" + op();
    return false;
  }
  return true;
}

std::string EncodeReply(uint32_t id, const Value& result) {
  FrameBuilder f(FrameKind::Reply, id, TaggedSize(result));
  f.Body().TaggedValue(result);
  return f.Finish();
}

// A false return does not mean that result is untouched: with bytes left over it already holds the
// value.
bool DecodeReply(std::string_view payload, Value* result, std::string* error) {
  WireReader r(payload);
  ValueProblem problem;
  if (!ReadValue(r, result, &problem)) {
    *error = ValueError(problem, "the result", r.Position());
    return false;
  }
  if (r.Remaining() != 0) {
    *error = "Malformed message: " + std::to_string(r.Remaining()) + " bytes after the result";
    return false;
  }
  return true;
}

std::string EncodeError(uint32_t id, std::string_view message) {
  FrameBuilder f(FrameKind::Error, id);
  f.Body().Text(message);
  return f.Finish();
}

bool DecodeError(std::string_view payload, std::string* message) {
  WireReader r(payload);
  // There is no error text here, so the caller has to report a malformed error frame itself;
  // message may be filled even then.
  return r.Text(message) && r.Remaining() == 0;
}

std::string EncodeHello(const Hello& hello) {
  FrameBuilder f(FrameKind::Hello, 0);
  auto& w = f.Body();
  w.Text(std::string_view(hello.identity.service));
  w.Text(std::string_view(hello.identity.library));
  w.Text(std::string_view(hello.identity.libraryId));
  w.Text(std::string_view(hello.identity.serviceId));
  w.U16(hello.version);
  w.U32(hello.maxFrameBytes);
  w.U32(hello.maxInFlight);
  return f.Finish();
}

// The && chain reads the fields strictly in the order EncodeHello writes them and stops at the
// first that fails, leaving the later ones as they were.
bool DecodeHello(std::string_view payload, Hello* hello) {
  WireReader r(payload);
  return r.Text(&hello->identity.service) && r.Text(&hello->identity.library) && r.Text(&hello->identity.libraryId) &&
         r.Text(&hello->identity.serviceId) && r.U16(&hello->version) && r.U32(&hello->maxFrameBytes) &&
         r.U32(&hello->maxInFlight) && r.Remaining() == 0;
}

std::string EncodeDescription(uint32_t id, const Description& description) {
  FrameBuilder f(FrameKind::Description, id);
  auto& w = f.Body();
  w.Text(std::string_view(description.service));
  w.U32(static_cast<uint32_t>(description.operations.size()));
  for (const auto& op : description.operations) WriteOperation(w, op);
  return f.Finish();
}

bool DecodeDescription(std::string_view payload, Description* description, std::string* error) {
  WireReader r(payload);
  uint32_t count = 0;
  // An operation takes at least 9 bytes: its name's length (4), the result tag (1) and the
  // parameter count (4).
  bool ok = r.Text(&description->service) && r.U32(&count) && count <= r.Remaining() / 9;
  if (ok) {
    description->operations.resize(count);
    for (auto& op : description->operations) {
      // The assignment is intended: it carries the failure out of the loop to the test below.
      if (!(ok = ReadOperation(r, &op))) break;
    }
  }
  // Covers both a description that is cut short and one with bytes after it; the position is where
  // reading stopped.
  if (!ok || r.Remaining() != 0) {
    *error = "Malformed message: the description breaks off at byte " + std::to_string(r.Position());
    return false;
  }
  return true;
}

// These are bare bytes, not a frame: no length, kind or id goes ahead of them, so FrameDecoder
// cannot read them.
std::string EncodePreamble(uint16_t version) {
  std::string out(kMagic, sizeof kMagic);
  WireWriter w(&out);
  w.U16(version);
  w.U16(0);
  return out;
}

}  // namespace corvane::remoting
