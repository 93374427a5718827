// Side data of the decoder: SCTE-104 in ANC elements, subtitle texts, captions and the queue.
#include "FFMSideData.h"

#include <algorithm>

namespace corvane::fileffm {
namespace {

constexpr size_t kCcEntry = 3;

// ---- SMPTE 436M ANC elements ----

// A big-endian reader over one element that refuses to run past its end.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : m_data(data), m_size(data ? size : 0) {}
  bool Has(size_t n) const { return m_size - m_at >= n; }
  uint32_t Be(int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | m_data[m_at++];
    return v;
  }
  const uint8_t* Bytes(size_t n) {
    const uint8_t* p = m_data + m_at;
    m_at += n;
    return p;
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_at = 0;
};

// Payload sample codings of 436M that carry VANC bytes: 8-bit (4-6, 10, 11) and 10-bit (7-9).
enum class eSampleCoding { Unknown, Bits8, Bits10 };
eSampleCoding CodingOf(uint8_t coding) {
  switch (coding) {
    case 4: case 5: case 6: case 10: case 11: return eSampleCoding::Bits8;
    case 7: case 8: case 9: return eSampleCoding::Bits10;
    default: return eSampleCoding::Unknown;
  }
}

// The line's samples as bytes (the low 8 bits of 10-bit samples, which come three to a
// big-endian 32-bit word, the first in bits 29-20).
std::vector<uint8_t> LineSamples(eSampleCoding coding, const uint8_t* payload, size_t bytes, size_t count) {
  std::vector<uint8_t> samples;
  if (coding == eSampleCoding::Bits8) {
    samples.assign(payload, payload + std::min(bytes, count));
    return samples;
  }
  for (size_t word = 0; word + 4 <= bytes && samples.size() < count; word += 4) {
    const uint32_t v = (uint32_t{payload[word]} << 24) | (uint32_t{payload[word + 1]} << 16) |
                       (uint32_t{payload[word + 2]} << 8) | payload[word + 3];
    for (int shift = 20; shift >= 0 && samples.size() < count; shift -= 10)
      samples.push_back(static_cast<uint8_t>((v >> shift) & 0xFF));
  }
  return samples;
}

// SMPTE 2010 payload descriptor bits.
constexpr uint8_t kFollowing = 0x01;  // the message goes on in the next packet
constexpr uint8_t kContinued = 0x02;  // this packet goes on with the message of the last one
constexpr uint8_t kDuplicate = 0x04;  // a repeat of the message before

// Collects SCTE-104 messages from the packets of one element.
class MessageAssembler {
 public:
  void Packet(const std::vector<uint8_t>& samples) {
    // DID, SDID, DC, user data words, checksum.
    if (samples.size() < 4 || samples[0] != 0x41 || samples[1] != 0x07) return;
    const size_t count = samples[2];
    if (count < 1 || samples.size() < 3 + count) return;
    const uint8_t descriptor = samples[3];
    const uint8_t* words = samples.data() + 4;
    const size_t size = count - 1;
    if (descriptor & kContinued) {
      if (!m_inMessage) return;  // the start of it was not in this element
    } else {
      m_open.clear();
      m_skip = (descriptor & kDuplicate) != 0;
      m_inMessage = true;
    }
    m_open.insert(m_open.end(), words, words + size);
    if (descriptor & kFollowing) return;
    m_inMessage = false;
    if (!m_skip && !m_open.empty()) m_done.push_back(Trimmed(std::move(m_open)));
    m_open.clear();
  }
  std::vector<std::vector<uint8_t>> Done() { return std::move(m_done); }

 private:
  // A message says its own length (bytes 2-3 of both message forms): padding after it goes.
  static std::vector<uint8_t> Trimmed(std::vector<uint8_t> message) {
    if (message.size() >= 4) {
      const size_t length = (size_t{message[2]} << 8) | message[3];
      if (length >= 4 && length < message.size()) message.resize(length);
    }
    return message;
  }
  std::vector<uint8_t> m_open;
  bool m_inMessage = false;
  bool m_skip = false;
  std::vector<std::vector<uint8_t>> m_done;
};

// ---- ASS text ----

// The text field: after the eighth comma.
std::string AssTextField(const std::string& ass) {
  size_t at = 0;
  for (int commas = 0; commas < 8; ++commas) {
    at = ass.find(',', at);
    if (at == std::string::npos) return {};
    ++at;
  }
  return ass.substr(at);
}

}  // namespace

std::string HexOf(const uint8_t* data, size_t size) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    text += digits[data[i] >> 4];
    text += digits[data[i] & 15];
  }
  return text;
}

std::vector<uint8_t> Ga94FromCcData(const uint8_t* data, size_t size) {
  const size_t count = std::min(size / kCcEntry, CFFMSideData::kMaxCaptionEntries);
  if (!data || count == 0) return {};
  std::vector<uint8_t> item = {'G', 'A', '9', '4', 0x03, static_cast<uint8_t>(0x40 | count), 0xFF};
  item.insert(item.end(), data, data + count * kCcEntry);
  return item;
}

std::vector<std::vector<uint8_t>> Scte104FromAnc436(const uint8_t* data, size_t size) {
  Reader in(data, size);
  MessageAssembler messages;
  if (!in.Has(2)) return {};
  const uint32_t lines = in.Be(2);
  for (uint32_t line = 0; line < lines; ++line) {
    // Line number, wrapping type, sample coding, sample count, then the array's count and
    // element size and its bytes.
    if (!in.Has(14)) break;
    in.Be(2);
    in.Be(1);
    const eSampleCoding coding = CodingOf(static_cast<uint8_t>(in.Be(1)));
    const size_t count = in.Be(2);
    const size_t elements = in.Be(4), elementSize = in.Be(4);
    if (elementSize != 1 || !in.Has(elements)) break;
    const uint8_t* payload = in.Bytes(elements);
    if (coding != eSampleCoding::Unknown) messages.Packet(LineSamples(coding, payload, elements, count));
  }
  return messages.Done();
}

std::string AssDialogueText(const std::string& ass) {
  const std::string field = AssTextField(ass);
  std::string text;
  for (size_t i = 0; i < field.size(); ++i) {
    const char c = field[i];
    if (c == '{') {
      const size_t close = field.find('}', i);
      if (close == std::string::npos) break;
      i = close;
    } else if (c == '\\' && i + 1 < field.size() && (field[i + 1] == 'N' || field[i + 1] == 'n')) {
      text += '\n';
      ++i;
    } else if (c == '\\' && i + 1 < field.size() && field[i + 1] == 'h') {
      text += ' ';
      ++i;
    } else {
      text += c;
    }
  }
  return text;
}

std::string SubtitleText(const AVSubtitle& subtitle) {
  std::string text;
  for (unsigned i = 0; i < subtitle.num_rects; ++i) {
    const AVSubtitleRect* rect = subtitle.rects[i];
    std::string one;
    if (rect->type == SUBTITLE_ASS && rect->ass) one = AssDialogueText(rect->ass);
    else if (rect->type == SUBTITLE_TEXT && rect->text) one = rect->text;
    if (one.empty()) continue;
    if (!text.empty()) text += '\n';
    text += one;
  }
  return text;
}

// ---- the queue ----

void CFFMSideData::Clear() {
  m_scte35.clear();
  m_scte104.clear();
  m_subtitles.clear();
  m_captions.clear();
}

void CFFMSideData::Put(std::deque<std::string>& queue, std::string hex) {
  if (queue.size() >= kMaxMessages) queue.pop_front();
  queue.push_back(std::move(hex));
}

std::string CFFMSideData::Take(std::deque<std::string>& queue) {
  if (queue.empty()) return {};
  std::string hex = std::move(queue.front());
  queue.pop_front();
  return hex;
}

void CFFMSideData::SubtitlePut(double start, double end, std::string text) {
  for (const Subtitle& s : m_subtitles)
    if (s.start == start && s.text == text) return;
  // One without its own end lasts until the next starts.
  for (Subtitle& s : m_subtitles)
    if (s.end == kOpenEnd && s.start < start) s.end = start;
  if (text.empty() || !(end > start)) return;
  if (m_subtitles.size() >= kMaxSubtitles) m_subtitles.pop_front();
  const auto at = std::upper_bound(m_subtitles.begin(), m_subtitles.end(), start,
                                   [](double t, const Subtitle& s) { return t < s.start; });
  m_subtitles.insert(at, Subtitle{start, end, std::move(text)});
}

std::string CFFMSideData::SubtitleAt(double seconds, bool forward) {
  // What play has left behind: ended ones going forward, ones not yet begun going back.
  m_subtitles.erase(std::remove_if(m_subtitles.begin(), m_subtitles.end(),
                                   [&](const Subtitle& s) { return forward ? s.end <= seconds : s.start > seconds; }),
                    m_subtitles.end());
  std::string text;
  for (const Subtitle& s : m_subtitles) {
    if (s.start > seconds || s.end <= seconds) continue;
    if (!text.empty()) text += '\n';
    text += s.text;
  }
  return text;
}

void CFFMSideData::CaptionsKeep(const uint8_t* data, size_t size) {
  if (!data) return;
  m_captions.insert(m_captions.end(), data, data + size / kCcEntry * kCcEntry);
  const size_t most = kMaxCaptionEntries * kCcEntry;
  if (m_captions.size() > most)
    m_captions.erase(m_captions.begin(), m_captions.end() - static_cast<std::ptrdiff_t>(most));
}

std::vector<uint8_t> CFFMSideData::CaptionsTake(const uint8_t* data, size_t size) {
  CaptionsKeep(data, size);
  std::vector<uint8_t> item = Ga94FromCcData(m_captions.data(), m_captions.size());
  m_captions.clear();
  return item;
}

}  // namespace corvane::fileffm
