// The output of the XML and attribute-line writers: UTF-16 text written straight into a BSTR that
// grows in place and is handed over as the result, so a saved tree is never copied once more.
#pragma once
#include <cstddef>
#include <string>

#include "objbase.h"

namespace XMLParse {

class XMLWriteBuffer {
 public:
  XMLWriteBuffer() = default;
  ~XMLWriteBuffer() { SysFreeString(m_text); }
  XMLWriteBuffer(const XMLWriteBuffer&) = delete;
  XMLWriteBuffer& operator=(const XMLWriteBuffer&) = delete;

  size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  // The text written so far (not terminated); valid until the next call that grows the buffer.
  const char16_t* data() const { return m_text; }
  char16_t& operator[](size_t at) { return m_text[at]; }
  char16_t back() const { return m_text[m_size - 1]; }

  // The writers below throw std::bad_alloc when memory, or the most a BSTR holds, runs out.
  void push_back(char16_t c) {
    if (m_size == m_capacity) Grow(1);
    m_text[m_size++] = c;
  }
  void append(const char16_t* text, size_t length) {
    // Most pieces are names and short values: copied in place instead of through a call.
    if (length > kShort || length > m_capacity - m_size) return AppendLong(text, length);
    char16_t* at = m_text + m_size;
    m_size += length;
    for (size_t i = 0; i < length; ++i) at[i] = text[i];
  }
  void append(const char16_t* text) { append(text, std::char_traits<char16_t>::length(text)); }
  void append(size_t count, char16_t c);
  // Room for `length` characters in all: the text written so far stays where it is until then.
  void reserve(size_t length) {
    if (length > m_capacity) Grow(length - m_size);
  }
  // Room for `count` more characters: where they go. Advance then counts those written.
  char16_t* Claim(size_t count) {
    if (count > m_capacity - m_size) Grow(count);
    return m_text + m_size;
  }
  void Advance(size_t count) { m_size += count; }
  // Cuts the text back to `length` characters (never longer than it is).
  void truncate(size_t length) {
    if (length < m_size) m_size = length;
  }

  // The text as a BSTR of its exact length, which the caller owns; null when nothing was written.
  // The buffer is empty afterwards.
  BSTR Detach();

 private:
  static constexpr size_t kShort = 16;
  void AppendLong(const char16_t* text, size_t length);
  // Makes room for `more` characters beyond the text written so far.
  void Grow(size_t more);

  BSTR m_text = nullptr;
  size_t m_size = 0;
  size_t m_capacity = 0;
};

}  // namespace XMLParse
