// Reading manifests: a small XML reader (elements, attributes, comments, processing instructions,
// CDATA and character references; no DTDs) and the class table of <file>/<comClass> elements.
#include "activation/Activation.h"

#include <utility>

#include "win/utf.h"

namespace corvane::com::act {

namespace {

struct Element {
  std::string name;  // local name, without a namespace prefix
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<Element> children;

  const std::string* Attribute(std::string_view n) const {
    for (const auto& a : attributes)
      if (a.first == n) return &a.second;
    return nullptr;
  }
};

std::string_view LocalName(std::string_view name) {
  const size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

void AppendUtf8(uint32_t cp, std::string* out) {
  char bytes[4];
  out->append(bytes, corvane::win::EncodeUtf8(cp, bytes));
}

class XmlReader {
 public:
  explicit XmlReader(std::string_view text) : s_(text) {}

  // The root element of a whole document; false for anything that is not well-formed.
  bool Document(Element* root) {
    if (s_.starts_with("\xEF\xBB\xBF")) i_ = 3;
    if (!Misc() || !At("<") || !ParseElement(root, 0) || !Misc()) return false;
    return i_ == s_.size();
  }

 private:
  static constexpr int kMaxDepth = 64;

  bool At(std::string_view t) const { return s_.substr(i_).starts_with(t); }
  bool Eat(std::string_view t) {
    if (!At(t)) return false;
    i_ += t.size();
    return true;
  }
  void SkipSpace() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
  }
  // Moves past the next `end`; false when there is none.
  bool SkipPast(std::string_view end) {
    const size_t at = s_.find(end, i_);
    if (at == std::string_view::npos) return false;
    i_ = at + end.size();
    return true;
  }

  // Whitespace, comments, processing instructions and a DOCTYPE without an internal subset.
  bool Misc() {
    for (;;) {
      SkipSpace();
      if (Eat("<?")) {
        if (!SkipPast("?>")) return false;
      } else if (Eat("<!--")) {
        if (!SkipPast("-->")) return false;
      } else if (Eat("<!DOCTYPE")) {
        const size_t end = s_.find('>', i_);
        if (end == std::string_view::npos || s_.substr(i_, end - i_).find('[') != std::string_view::npos) return false;
        i_ = end + 1;
      } else {
        return true;
      }
    }
  }

  static bool NameChar(unsigned char c, bool first) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80) return true;
    return !first && ((c >= '0' && c <= '9') || c == '-' || c == '.');
  }
  bool Name(std::string* out) {
    const size_t start = i_;
    while (i_ < s_.size() && NameChar(static_cast<unsigned char>(s_[i_]), i_ == start)) ++i_;
    if (i_ == start) return false;
    out->assign(s_.substr(start, i_ - start));
    return true;
  }

  // Replaces the five named entities and character references.
  static bool Decode(std::string_view raw, std::string* out) {
    out->clear();
    for (size_t k = 0; k < raw.size();) {
      const char c = raw[k];
      if (c == '<') return false;
      if (c != '&') {
        out->push_back(c);
        ++k;
        continue;
      }
      const size_t semi = raw.find(';', k);
      if (semi == std::string_view::npos) return false;
      const std::string_view ref = raw.substr(k + 1, semi - k - 1);
      k = semi + 1;
      static constexpr std::pair<std::string_view, char> kNamed[] = {
          {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
      bool named = false;
      for (const auto& [n, ch] : kNamed)
        if (ref == n) {
          out->push_back(ch);
          named = true;
        }
      if (named) continue;
      if (ref.size() < 2 || ref[0] != '#') return false;
      const bool hex = ref[1] == 'x';
      const std::string_view digits = ref.substr(hex ? 2 : 1);
      if (digits.empty() || digits.size() > 8) return false;
      uint32_t cp = 0;
      for (char d : digits) {
        uint32_t v;
        if (d >= '0' && d <= '9') v = static_cast<uint32_t>(d - '0');
        else if (hex && d >= 'a' && d <= 'f') v = static_cast<uint32_t>(d - 'a' + 10);
        else if (hex && d >= 'A' && d <= 'F') v = static_cast<uint32_t>(d - 'A' + 10);
        else return false;
        cp = cp * (hex ? 16 : 10) + v;
      }
      if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
      AppendUtf8(cp, out);
    }
    return true;
  }

  bool ParseElement(Element* e, int depth) {
    if (depth > kMaxDepth || !Eat("<")) return false;
    std::string qname;
    if (!Name(&qname)) return false;
    e->name = LocalName(qname);
    for (;;) {
      const size_t before = i_;
      SkipSpace();
      if (Eat("/>")) return true;
      if (Eat(">")) break;
      if (i_ == before) return false;  // attributes are separated by whitespace
      std::string attr;
      if (!Name(&attr)) return false;
      SkipSpace();
      if (!Eat("=")) return false;
      SkipSpace();
      if (i_ >= s_.size() || (s_[i_] != '"' && s_[i_] != '\'')) return false;
      const char quote = s_[i_++];
      const size_t end = s_.find(quote, i_);
      if (end == std::string_view::npos) return false;
      std::string value;
      if (!Decode(s_.substr(i_, end - i_), &value)) return false;
      i_ = end + 1;
      if (e->Attribute(attr)) return false;  // an attribute may appear once
      e->attributes.emplace_back(std::move(attr), std::move(value));
    }
    // Content up to the matching end tag; text is not needed and only checked for stray markup.
    for (;;) {
      const size_t lt = s_.find('<', i_);
      if (lt == std::string_view::npos) return false;
      std::string text;
      if (!Decode(s_.substr(i_, lt - i_), &text)) return false;
      i_ = lt;
      if (Eat("</")) {
        std::string closing;
        if (!Name(&closing) || closing != qname) return false;
        SkipSpace();
        return Eat(">");
      }
      if (Eat("<!--")) {
        if (!SkipPast("-->")) return false;
      } else if (Eat("<![CDATA[")) {
        if (!SkipPast("]]>")) return false;
      } else if (Eat("<?")) {
        if (!SkipPast("?>")) return false;
      } else {
        e->children.emplace_back();
        if (!ParseElement(&e->children.back(), depth + 1)) return false;
      }
    }
  }

  std::string_view s_;
  size_t i_ = 0;
};

bool AsciiCaseEqual(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    char16_t x = a[k], y = b[k];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool ParseManifest(std::string_view text, const std::string& folder, std::vector<ClassEntry>* classes) {
  Element root;
  if (!XmlReader(text).Document(&root) || root.name != "assembly") return false;
  std::vector<ClassEntry> found;
  for (const Element& file : root.children) {
    if (file.name != "file") continue;
    const std::string* name = file.Attribute("name");
    if (!name || name->empty()) return false;
    std::string path = win::PathToNative(win::ToUtf16(*name));
    if (path[0] != '/') path = folder + "/" + path;
    for (const Element& c : file.children) {
      if (c.name != "comClass") continue;
      const std::string* clsid = c.Attribute("clsid");
      ClassEntry entry;
      if (!clsid || FAILED(IIDFromString(win::ToUtf16(*clsid).c_str(), &entry.clsid))) return false;
      if (const std::string* progId = c.Attribute("progid")) entry.progId = win::ToUtf16(*progId);
      entry.modulePath = path;
      found.push_back(std::move(entry));
    }
  }
  *classes = std::move(found);
  return true;
}

const ClassEntry* ActCtx::FindClass(REFCLSID clsid) const {
  for (const ClassEntry& c : classes)
    if (IsEqualCLSID(c.clsid, clsid)) return &c;
  return nullptr;
}

const ClassEntry* ActCtx::FindProgId(std::u16string_view progId) const {
  for (const ClassEntry& c : classes)
    if (!c.progId.empty() && AsciiCaseEqual(c.progId, progId)) return &c;
  return nullptr;
}

}  // namespace corvane::com::act
