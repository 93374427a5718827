// The text form of the registry store file. UTF-8, one line per item:
//
//   CORVANE-REGISTRY 1
//
//   [HKEY_CURRENT_USER\Software\Corvane\Quorvel\QvLive\DT]
//   @=sz:"default text\0"
//   "Count"=dword:42
//   "Offset"=qword:1099511627776
//   "Folder"=expand_sz:"%TEMP%\\clips\0"
//   "Names"=multi_sz:"first\0second\0\0"
//   "Blob"=binary:hex 00 ff 10
//   "Odd"=sz:hex 41
//   "Custom"=9:hex
//
// The first line names the format. Each key is a section, parents before children and siblings in
// the order of creation, empty keys included. A section names the key by its path from the root;
// components are separated by '\', and inside a name '%', '\', control characters and lone
// surrogates are written as %XXXX (the UTF-16 unit in hex). The calls never make a name with a
// '\', but a file edited by hand can spell one ("%005C"): written as it is, it would split the name.
// Values follow their section in the order of creation: the name in quotes (@ for the default
// value), '=', the type (none, sz, expand_sz, binary, dword, qword, multi_sz, or the type's number
// for any other), ':' and the data exactly as stored:
//   - a quoted text of UTF-16 units for the string types (terminators written as \0, so that the
//     byte count is kept as the writer gave it);
//   - a decimal number for a dword of 4 bytes or a qword of 8 bytes;
//   - otherwise "hex" and the bytes in hex, each after one space.
// Quoted texts escape \\ \" \0 \n \r \t, and other control characters and lone surrogates as
// \uXXXX; everything else is plain UTF-8. Blank lines and lines starting with ';' are ignored,
// and lines may end in CR LF. Keys under HKEY_LOCAL_MACHINE\HARDWARE are never written, and are
// dropped when read: that key describes the machine.
#include <charconv>
#include <cstdio>

#include "registry/Store.h"
#include "win/utf.h"

namespace corvane::win::reg {

namespace {

constexpr std::string_view kHeader = "CORVANE-REGISTRY 1";

bool IsSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }
bool IsControl(char16_t c) { return c < 0x20 || c == 0x7F; }

std::string Hex4(const char* lead, char16_t unit) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%04X", lead, static_cast<unsigned>(unit));
  return buf;
}

// How a unit is written inside a quoted text or a key name; empty when it is plain text.
std::string EscapeOf(char16_t c, bool quoted) {
  if (!quoted) return (c == u'%' || c == u'\\' || IsControl(c) || IsSurrogate(c)) ? Hex4("%", c) : std::string();
  switch (c) {
    case u'\\': return "\\\\";
    case u'"': return "\\\"";
    case 0: return "\\0";
    case u'\n': return "\\n";
    case u'\r': return "\\r";
    case u'\t': return "\\t";
    default: return (IsControl(c) || IsSurrogate(c)) ? Hex4("\\u", c) : std::string();
  }
}

void AppendEscaped(std::string& out, std::u16string_view text, bool quoted) {
  size_t plain = 0;  // start of the run of units written as plain UTF-8
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      ++i;  // a surrogate pair is plain text
      continue;
    }
    const std::string esc = EscapeOf(c, quoted);
    if (esc.empty()) continue;
    out += ToUtf8(text.substr(plain, i - plain));
    out += esc;
    plain = i + 1;
  }
  out += ToUtf8(text.substr(plain));
}

void AppendQuoted(std::string& out, std::u16string_view text) {
  out += '"';
  AppendEscaped(out, text, true);
  out += '"';
}

void AppendKeyName(std::string& out, std::u16string_view name) { AppendEscaped(out, name, false); }

std::string TypeName(DWORD type) {
  switch (type) {
    case 0: return "none";
    case 1: return "sz";
    case 2: return "expand_sz";
    case 3: return "binary";
    case 4: return "dword";
    case 7: return "multi_sz";
    case 11: return "qword";
    default: return std::to_string(type);
  }
}

bool IsTextType(DWORD type) { return type == 1 || type == 2 || type == 7; }

uint64_t LittleEndian(const std::vector<BYTE>& data) {
  uint64_t v = 0;
  for (size_t i = data.size(); i-- > 0;) v = (v << 8) | data[i];
  return v;
}

void AppendData(std::string& out, const Value& v) {
  if ((v.type == 4 && v.data.size() == 4) || (v.type == 11 && v.data.size() == 8)) {
    out += std::to_string(LittleEndian(v.data));
  } else if (IsTextType(v.type) && v.data.size() % 2 == 0) {
    std::u16string units(v.data.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
      units[i] = static_cast<char16_t>(v.data[2 * i] | (v.data[2 * i + 1] << 8));
    AppendQuoted(out, units);
  } else {
    out += "hex";
    char buf[4];
    for (BYTE b : v.data) {
      std::snprintf(buf, sizeof buf, " %02x", b);
      out += buf;
    }
  }
}

void AppendKey(std::string& out, const Node& key, const std::string& parentPath) {
  if (key.machine) return;
  std::string path = parentPath;
  if (!path.empty()) path += '\\';
  AppendKeyName(path, key.name);
  out += "\n[" + path + "]\n";
  for (const Value& v : key.values) {
    if (v.name.empty())
      out += '@';
    else
      AppendQuoted(out, v.name);
    out += '=' + TypeName(v.type) + ':';
    AppendData(out, v);
    out += '\n';
  }
  for (const auto& child : key.keys) AppendKey(out, *child, path);
}

// ---- parsing ----

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseHex4(std::string_view s, size_t pos, char16_t* unit) {
  if (pos + 4 > s.size()) return false;
  unsigned v = 0;
  for (size_t i = pos; i < pos + 4; ++i) {
    const int d = HexDigit(s[i]);
    if (d < 0) return false;
    v = v * 16 + static_cast<unsigned>(d);
  }
  *unit = static_cast<char16_t>(v);
  return true;
}

// A quoted text starting at s[*pos]; *pos ends after the closing quote.
bool ParseQuoted(std::string_view s, size_t* pos, std::u16string* out) {
  size_t i = *pos;
  if (i >= s.size() || s[i] != '"') return false;
  ++i;
  out->clear();
  size_t plain = i;
  while (i < s.size() && s[i] != '"') {
    if (s[i] != '\\') {
      ++i;
      continue;
    }
    *out += ToUtf16(s.substr(plain, i - plain));
    if (++i >= s.size()) return false;
    switch (s[i]) {
      case '\\': *out += u'\\'; break;
      case '"': *out += u'"'; break;
      case '0': *out += u'\0'; break;
      case 'n': *out += u'\n'; break;
      case 'r': *out += u'\r'; break;
      case 't': *out += u'\t'; break;
      case 'u': {
        char16_t unit;
        if (!ParseHex4(s, i + 1, &unit)) return false;
        *out += unit;
        i += 4;
        break;
      }
      default: return false;
    }
    plain = ++i;
  }
  if (i >= s.size()) return false;  // no closing quote
  *out += ToUtf16(s.substr(plain, i - plain));
  *pos = i + 1;
  return true;
}

bool ParseKeyName(std::string_view s, std::u16string* out) {
  out->clear();
  size_t plain = 0;
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '%') {
      ++i;
      continue;
    }
    char16_t unit;
    if (!ParseHex4(s, i + 1, &unit)) return false;
    *out += ToUtf16(s.substr(plain, i - plain));
    *out += unit;
    i += 5;
    plain = i;
  }
  *out += ToUtf16(s.substr(plain));
  return !out->empty();
}

bool ParseType(std::string_view s, DWORD* type) {
  static constexpr std::pair<std::string_view, DWORD> kNames[] = {
      {"none", 0}, {"sz", 1}, {"expand_sz", 2}, {"binary", 3}, {"dword", 4}, {"multi_sz", 7}, {"qword", 11}};
  for (const auto& [name, value] : kNames)
    if (s == name) {
      *type = value;
      return true;
    }
  if (s.empty() || s[0] < '0' || s[0] > '9') return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), *type);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool ParseData(std::string_view s, DWORD type, std::vector<BYTE>* data) {
  data->clear();
  if (!s.empty() && s[0] == '"') {
    std::u16string units;
    size_t pos = 0;
    if (!ParseQuoted(s, &pos, &units) || pos != s.size()) return false;
    for (char16_t u : units) {
      data->push_back(static_cast<BYTE>(u & 0xFF));
      data->push_back(static_cast<BYTE>(u >> 8));
    }
    return true;
  }
  if (s.substr(0, 3) == "hex") {
    for (size_t i = 3; i < s.size(); i += 3) {
      if (i + 3 > s.size() || s[i] != ' ') return false;
      const int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
      if (hi < 0 || lo < 0) return false;
      data->push_back(static_cast<BYTE>(hi * 16 + lo));
    }
    return true;
  }
  if (type != 4 && type != 11) return false;
  uint64_t v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
  if (type == 4 && v > 0xFFFFFFFFu) return false;
  for (size_t i = 0; i < (type == 4 ? 4u : 8u); ++i) data->push_back(static_cast<BYTE>(v >> (8 * i)));
  return true;
}

Node* ParseSection(std::string_view path, Node& top) {
  Node* node = &top;
  size_t start = 0;
  for (;;) {
    const size_t end = path.find('\\', start);
    std::u16string name;
    if (!ParseKeyName(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start), &name))
      return nullptr;
    if (node == &top && !IsRootName(name)) return nullptr;
    Node* child = node->Key(name);
    node = child ? child : node->AddKey(std::move(name));
    if (end == std::string_view::npos) return node;
    start = end + 1;
  }
}

bool ParseValue(std::string_view line, Node& key) {
  Value v;
  size_t pos = 0;
  if (line[0] == '@') {
    pos = 1;
  } else if (!ParseQuoted(line, &pos, &v.name) || v.name.empty()) {
    return false;
  }
  if (pos >= line.size() || line[pos] != '=') return false;
  const size_t colon = line.find(':', pos + 1);
  if (colon == std::string_view::npos || !ParseType(line.substr(pos + 1, colon - pos - 1), &v.type)) return false;
  if (!ParseData(line.substr(colon + 1), v.type, &v.data)) return false;
  if (key.FindValue(v.name)) return false;  // never written twice
  key.values.push_back(std::move(v));
  return true;
}

}  // namespace

std::string FormatStore(const Node& top) {
  std::string out(kHeader);
  out += '\n';
  for (const auto& root : top.keys) AppendKey(out, *root, std::string());
  return out;
}

bool ParseStore(std::string_view text, Node& top) {
  if (text.empty()) return true;
  Node* key = nullptr;
  bool first = true;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      if (line != kHeader) return false;
      first = false;
      continue;
    }
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      if (line.size() < 3 || line.back() != ']') return false;
      key = ParseSection(line.substr(1, line.size() - 2), top);
      if (!key) return false;
    } else if (line[0] == '"' || line[0] == '@') {
      if (!key || !ParseValue(line, *key)) return false;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace corvane::win::reg
