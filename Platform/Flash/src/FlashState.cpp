/*
 * Writes and reads the control's saved state as flat bytes: a four-byte mark, the movie if there
 * is one, then the properties as a count followed by names and values. Saving and loading must
 * keep the same order, since only the lengths separate the fields. Loading checks lengths against
 * the bytes left and refuses anything after the last property.
 */
#include "Flash/FlashState.h"

namespace corvane::flash {

namespace {

constexpr uint8_t kNoMovie = 0x67;
constexpr uint8_t kWithMovie = 0x66;
constexpr char kFormat[3] = {'C', 'V', 'F'};
// More properties than any control saves: the rest of such a text is not a state.
constexpr uint32_t kMaxProperties = 4096;

void PutLength(std::vector<uint8_t>* out, size_t n) {
  // Lowest byte first and four bytes wide on any platform: 300 (0x12C) is written as 2C 01 00 00.
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(n >> (8 * i)));
}

void PutText(std::vector<uint8_t>* out, const std::string& text) {
  PutLength(out, text.size());
  out->insert(out->end(), text.begin(), text.end());
}

class Reader {
 public:
  explicit Reader(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
  bool Length(uint32_t* n) {
    // The subtraction cannot wrap: the reader starts at 4, is built only for at least 8 bytes, and
    // never moves past the end.
    if (m_bytes.size() - m_pos < 4) return false;
    *n = 0;
    for (int i = 0; i < 4; ++i) *n |= static_cast<uint32_t>(m_bytes[m_pos + i]) << (8 * i);
    m_pos += 4;
    return true;
  }
  bool Bytes(uint32_t n, const uint8_t** data) {
    // Comparing with what is left, rather than adding n to the position, keeps a huge length from
    // overflowing. The pointer handed out points into the caller's bytes, so it is good only as
    // long as they are.
    if (m_bytes.size() - m_pos < n) return false;
    *data = m_bytes.data() + m_pos;
    m_pos += n;
    return true;
  }
  bool Text(std::string* text) {
    uint32_t n = 0;
    const uint8_t* data = nullptr;
    if (!Length(&n) || !Bytes(n, &data)) return false;
    text->assign(reinterpret_cast<const char*>(data), n);
    return true;
  }
  bool AtEnd() const { return m_pos == m_bytes.size(); }

 private:
  const std::vector<uint8_t>& m_bytes;
  // Starts behind the mark, which FlashStateLoad checks itself.
  size_t m_pos = 4;
};

bool Fail(std::string* error, const char* text) {
  if (error) *error = text;
  return false;
}

}  // namespace

std::vector<uint8_t> FlashStateSave(const FlashSavedState& state) {
  std::vector<uint8_t> out = {state.hasMovie ? kWithMovie : kNoMovie, kFormat[0], kFormat[1], kFormat[2]};
  if (state.hasMovie) {
    PutLength(&out, state.movie.size());
    out.insert(out.end(), state.movie.begin(), state.movie.end());
  }
  PutLength(&out, state.properties.size());
  for (const auto& [name, value] : state.properties) {
    PutText(&out, name);
    PutText(&out, value);
  }
  return out;
}

bool FlashStateLoad(const std::vector<uint8_t>& bytes, FlashSavedState* state, std::string* error) {
  *state = FlashSavedState{};
  // Eight bytes is the smallest state: the mark and a property count of zero, with no movie.
  if (bytes.size() < 8 || (bytes[0] != kNoMovie && bytes[0] != kWithMovie) || bytes[1] != kFormat[0] ||
      bytes[2] != kFormat[1] || bytes[3] != kFormat[2])
    return Fail(error, "not a saved state of the control");
  Reader in(bytes);
  state->hasMovie = bytes[0] == kWithMovie;
  if (state->hasMovie) {
    uint32_t n = 0;
    const uint8_t* data = nullptr;
    if (!in.Length(&n) || !in.Bytes(n, &data)) return Fail(error, "saved movie runs past the end");
    state->movie.assign(data, data + n);
  }
  uint32_t count = 0;
  // The count is bounded before the loop uses it; 4096 passes, 4097 is refused.
  if (!in.Length(&count) || count > kMaxProperties) return Fail(error, "saved properties cut short");
  for (uint32_t i = 0; i < count; ++i) {
    std::string name, value;
    // A failure here leaves the movie and the properties read so far in the state, so callers must
    // go by the return value.
    if (!in.Text(&name) || !in.Text(&value)) return Fail(error, "saved properties cut short");
    state->properties.emplace_back(std::move(name), std::move(value));
  }
  if (!in.AtEnd()) return Fail(error, "bytes left after the saved state");
  return true;
}

}  // namespace corvane::flash
