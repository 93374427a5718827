#include "XML/XMLMarkup.h"

#include <cmath>
#include <cwchar>
#include <cwctype>

#include "XML/XMLProps.h"
#include "win/text.h"

namespace XMLParse {
namespace {

constexpr int kMaxIndent = 64;
constexpr LPCWSTR kInlineNames[] = {u"i", u"b", u"u", u"p", u"font", u"span"};

bool NameIs(CoXMLNode* node, LPCWSTR name) { return _wcsicmp(node->NameRef(), name) == 0; }

std::vector<XMLNodePtr> Children(CoXMLNode* node) {
  std::vector<XMLNodePtr> children;
  const int count = node->ChildCount();
  for (int i = 0; i < count; ++i) {
    XMLNodePtr child;
    if (node->ChildAt(i, child)) children.push_back(child);
  }
  return children;
}

// The node of a holder, which keeps it.
CoXMLNode* Raw(const XMLNodePtr& holder) { return holder.Peek(); }

std::u16string TextOf(CoXMLNode* text) { return text->TextRef(); }

// The first child when it is a text node: the element's own text.
CoXMLNode* OwnTextNode(const std::vector<XMLNodePtr>& children) {
  if (children.empty()) return nullptr;
  CoXMLNode* first = Raw(children.front());
  return first && first->IsText() ? first : nullptr;
}

void BlanksForControls(std::u16string& out, std::u16string_view text) {
  for (char16_t c : text) out.push_back(c == u'\r' || c == u'\n' || c == u'\t' ? u' ' : c);
}

void EscapeInto(std::u16string& out, std::u16string_view text) {
  for (char16_t c : text) {
    if (c == u'<') out += u"&lt;";
    else if (c == u'>') out += u"&gt;";
    else if (c == u'&') out += u"&amp;";
    else out.push_back(c);
  }
}

std::u16string Lower(LPCWSTR text) {
  std::u16string out;
  for (; text && *text; ++text) out.push_back(static_cast<char16_t>(std::towlower(*text)));
  return out;
}

// A value in apostrophes, or in double quotes with its own double quotes made apostrophes when it
// holds an apostrophe; never escaped.
void AttributeValueWrite(std::u16string& out, std::u16string_view value) {
  if (value.find(u'\'') == std::u16string_view::npos) {
    out.push_back(u'\'');
    out.append(value);
    out.push_back(u'\'');
    return;
  }
  out.push_back(u'"');
  for (char16_t c : value) out.push_back(c == u'"' ? u'\'' : c);
  out.push_back(u'"');
}

void AttributesWrite(CoXMLNode* node, std::u16string& out) {
  const int count = node->AttrCount();
  for (int i = 0; i < count; ++i) {
    CComBSTR name, value;
    node->AttrNameGetByIndex(i, std::addressof(name));
    node->AttrGetByIndexStr(i, std::addressof(value));
    out.push_back(u' ');
    out += Lower(name.m_str);
    out.push_back(u'=');
    AttributeValueWrite(out, value.m_str ? std::u16string_view(value.m_str, value.Length()) : std::u16string_view());
  }
}

class MarkupWriter {
 public:
  MarkupWriter(std::u16string& out, bool inlineAware) : m_out(out), m_bInline(inlineAware) {}

  HRESULT Write(CoXMLNode* node, int level, bool terminate, bool contentOnly) {
    if (node->IsText() || !*node->NameRef()) return E_INVALIDARG;
    const bool formatting = level >= 0 && !node->NoFormat();
    if (level >= 0) MarkupIndent(m_out, level);
    const std::vector<XMLNodePtr> children = Children(node);
    CoXMLNode* ownText = OwnTextNode(children);
    const std::u16string name = Lower(node->NameRef());
    if (!contentOnly) {
      m_out += u"<" + name;
      AttributesWrite(node, m_out);
      if (children.empty()) {
        m_out += u"/>";
        if (terminate) m_out.push_back(u'\0');
        return S_OK;
      }
      m_out.push_back(u'>');
    }
    const size_t first = ownText ? 1 : 0;
    if (children.size() > first) {
      if (HRESULT hr = ChildrenWrite(node, children, ownText, level, formatting); FAILED(hr)) return hr;
    } else if (ownText) {
      EscapeInto(m_out, TextOf(ownText));
    }
    if (!contentOnly) {
      m_out += u"</" + name + u">";
      if (terminate) m_out.push_back(u'\0');
    }
    return S_OK;
  }

 private:
  // A block lays its children out on lines of their own; without the inline rule every node does.
  bool IsBlock(eMarkupKind kind) const { return !m_bInline || kind == eMarkupKind::Block; }

  void LineBreak(int indent) {
    m_out += u"\r\n";
    MarkupIndent(m_out, indent);
  }

  HRESULT ChildrenWrite(CoXMLNode* node, const std::vector<XMLNodePtr>& children, CoXMLNode* ownText, int level,
                        bool formatting) {
    const bool block = IsBlock(MarkupKind(node));
    if (ownText) {
      if (block && formatting) LineBreak(level + 1);
      EscapeInto(m_out, TextOf(ownText));
    }
    bool afterBlock = false;
    for (size_t i = ownText ? 1 : 0; i < children.size(); ++i) {
      CoXMLNode* child = Raw(children[i]);
      if (!child) continue;
      const eMarkupKind kind = MarkupKind(child);
      const bool firstOfBare = i == 0 && block && !ownText;
      const bool newLine = !m_bInline || kind == eMarkupKind::Block || kind == eMarkupKind::Break || firstOfBare ||
                           afterBlock;
      if (newLine && formatting) m_out += u"\r\n";
      if (child->IsText()) {
        if (block && formatting) MarkupIndent(m_out, level + 1);
        EscapeInto(m_out, TextOf(child));
      } else {
        const int childLevel = !formatting ? -1 : newLine ? level + 1 : level;
        if (HRESULT hr = Write(child, childLevel, false, false); FAILED(hr)) return hr;
      }
      afterBlock = m_bInline && kind == eMarkupKind::Block;
    }
    if (block && formatting) LineBreak(level);
    return S_OK;
  }

  std::u16string& m_out;
  bool m_bInline;
};

HRESULT CopyChildInto(CoXMLNode* child, CoXMLNode* target, bool replace);

CoXMLNode* ChildNamed(CoXMLNode* node, LPCWSTR name, XMLNodePtr& holder) {
  for (const XMLNodePtr& child : Children(node)) {
    CoXMLNode* raw = Raw(child);
    if (raw && !raw->IsText() && std::char_traits<char16_t>::compare(raw->NameRef(), name, std::char_traits<char16_t>::length(name) + 1) == 0) {
      holder = child;
      return raw;
    }
  }
  return nullptr;
}

HRESULT NewChild(CoXMLNode* target, CoXMLNode* like, XMLNodePtr& child) {
  const HRESULT hr = like->IsText() ? CoXMLNode::CreateText(child, XMLName(like->TextRef()), nullptr)
                                    : CoXMLNode::CreateNamed(child, like->NameRef(), nullptr);
  if (FAILED(hr)) return hr;
  return target->ChildAppend(child) ? S_OK : E_OUTOFMEMORY;
}

void AttributesSetOn(CoXMLNode* node, CoXMLNode* target) {
  const int count = node->AttrCount();
  for (int i = 0; i < count; ++i) {
    CComBSTR name, value;
    node->AttrNameGetByIndex(i, std::addressof(name));
    node->AttrGetByIndexStr(i, std::addressof(value));
    if (name.m_str) target->AttrStringSet(XMLName(name), value.m_str ? value.m_str : u"", true);
  }
}

HRESULT CopyChildInto(CoXMLNode* child, CoXMLNode* target, bool replace) {
  XMLNodePtr holder;
  if (child->IsText()) {
    if (replace) return NewChild(target, child, holder);
    target->NodeValueSetStr(child->TextRef());
    return S_OK;
  }
  CoXMLNode* into = replace ? nullptr : ChildNamed(target, child->NameRef(), holder);
  if (!into) {
    if (const HRESULT hr = NewChild(target, child, holder); FAILED(hr)) return hr;
    into = Raw(holder);
  }
  return MarkupNodeCopy(child, into, replace);
}

bool Empty(CoXMLNode* node) { return !*node->NameRef() && !*node->TextRef() && node->AttrCount() == 0 && node->ChildCount() == 0; }

LONG RectValue(CoXMLNode* node, LPCWSTR name, LONG reference) {
  CComBSTR text;
  if (!node->AttrTextGet(XMLName(name), text) || !text.m_str) return 0;
  const std::u16string value(text.m_str, text.Length());
  const double number = PropsDoubleGet(node, name, 0.0);  // "%" is read as a fraction
  const bool percent = value.find(u'%') != std::u16string::npos;
  return static_cast<LONG>(std::lround(percent ? number * reference : number));
}

}  // namespace

eMarkupKind MarkupKind(CoXMLNode* node) {
  if (!node || node->IsText()) return eMarkupKind::Text;
  if (NameIs(node, u"br")) return eMarkupKind::Break;
  if (NameIs(node, u"tab")) return eMarkupKind::Tab;
  const std::vector<XMLNodePtr> children = Children(node);
  bool textOnly = !children.empty();
  for (const XMLNodePtr& child : children)
    if (CoXMLNode* raw = Raw(child); !raw || !raw->IsText()) textOnly = false;
  if (textOnly) return eMarkupKind::Text;
  for (LPCWSTR name : kInlineNames)
    if (NameIs(node, name)) return eMarkupKind::Inline;
  return eMarkupKind::Block;
}

BSTR MarkupFromText(BSTR& text) {
  if (!text) return nullptr;
  std::u16string out;
  for (const char16_t* p = text; *p; ++p) {
    if (*p == u'\t') out += u"<tab/>";
    else if (*p == u'\n') out += u"<br/>";
    else if (*p != u'\r') out.push_back(*p);
  }
  BSTR converted = SysAllocStringLen(out.data(), static_cast<UINT>(out.size()));
  SysFreeString(text);
  text = converted;
  return text;
}

BSTR MarkupEscape(BSTR& text) {
  if (!text) return nullptr;
  std::u16string out;
  EscapeInto(out, std::u16string_view(text, SysStringLen(text)));
  BSTR converted = SysAllocStringLen(out.data(), static_cast<UINT>(out.size()));
  SysFreeString(text);
  text = converted;
  return text;
}

std::u16string& MarkupToText(CoXMLNode* node, std::u16string& out) {
  if (!node) return out;
  if (node->IsText()) {
    BlanksForControls(out, node->TextRef());
    return out;
  }
  for (const XMLNodePtr& holder : Children(node)) {
    CoXMLNode* child = Raw(holder);
    if (!child) continue;
    if (child->IsText()) BlanksForControls(out, child->TextRef());
    else if (NameIs(child, u"br")) out += u"\r\n";
    else if (NameIs(child, u"tab")) out += u"\t";
    else if (NameIs(child, u"p")) {
      out += u"\r\n";
      MarkupToText(child, out);
      out += u"\r\n";
    } else MarkupToText(child, out);
  }
  return out;
}

void MarkupIndent(std::u16string& out, int count) {
  out.append(static_cast<size_t>(std::min(std::max(count, 0), kMaxIndent)), u'\t');
}

HRESULT MarkupWrite(CoXMLNode* node, std::u16string& out, const MarkupWriteOptions& options) {
  if (!node) return E_POINTER;
  try {
    MarkupWriter writer(out, options.inlineAware);
    return writer.Write(node, options.level, options.terminate, options.contentOnly);
  } catch (HRESULT hr) {
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT MarkupWrite(CoXMLNode* node, IStream* stream, const MarkupWriteOptions& options) {
  if (!stream) return E_POINTER;
  std::u16string text;
  if (const HRESULT hr = MarkupWrite(node, text, options); FAILED(hr)) return hr;
  return stream->Write(text.data(), static_cast<ULONG>(text.size() * sizeof(char16_t)), nullptr);
}

HRESULT MarkupStreamRead(IStream* stream, std::vector<BYTE>& bytes) {
  if (!stream) return E_POINTER;
  ULARGE_INTEGER end = {};
  LARGE_INTEGER zero = {};
  if (const HRESULT hr = stream->Seek(zero, STREAM_SEEK_END, &end); FAILED(hr)) return hr;
  bytes.resize(static_cast<size_t>(end.QuadPart));
  if (const HRESULT hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr); FAILED(hr)) return hr;
  ULONG read = 0;
  const HRESULT hr = bytes.empty() ? S_OK : stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
  bytes.resize(read);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT MarkupToXML(CoXMLNode* node, BSTR* xml, int level, bool inlineAware, bool contentOnly) {
  if (!xml) return E_POINTER;
  *xml = nullptr;
  std::u16string text;
  if (const HRESULT hr = MarkupWrite(node, text, {level, true, inlineAware, contentOnly}); FAILED(hr)) return hr;
  if (!text.empty() && text.back() == u'\0') text.pop_back();
  *xml = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *xml ? S_OK : E_OUTOFMEMORY;
}

HRESULT MarkupSaveFile(CoXMLNode* node, LPCWSTR fileName, bool unicode, DWORD* written, bool inlineAware) {
  if (written) *written = 0;
  std::u16string text;
  if (const HRESULT hr = MarkupWrite(node, text, {0, false, inlineAware, false}); FAILED(hr)) return hr;
  if (!fileName || !*fileName) return S_OK;
  HANDLE file = CreateFileW(fileName, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return HResultFromLastError();
  HRESULT hr = S_OK;
  std::string bytes;
  if (text.empty()) {
    hr = E_UNEXPECTED;
  } else if (unicode) {
    bytes.assign(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
  } else {
    // Every byte of the converted text: a character may take more than one.
    const int size = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    bytes.resize(static_cast<size_t>(std::max(size, 0)));
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
  }
  DWORD done = 0;
  if (!bytes.empty() && !WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr))
    hr = HResultFromLastError();
  CloseHandle(file);
  if (written) *written = done;
  return hr;
}

bool MarkupNodeEqual(CoXMLNode* node, CoXMLNode* other) {
  if (!node) return !other || Empty(other);
  if (!other) return Empty(node);
  if (node->IsText() != other->IsText()) return false;
  if (std::u16string_view(node->NameRef()) != other->NameRef() || std::u16string_view(node->TextRef()) != other->TextRef())
    return false;
  const int count = other->AttrCount();
  for (int i = 0; i < count; ++i) {
    CComBSTR name, value, mine;
    other->AttrNameGetByIndex(i, std::addressof(name));
    other->AttrGetByIndexStr(i, std::addressof(value));
    node->AttrTextGet(XMLName(name), mine);
    const std::u16string_view theirs = value.m_str ? std::u16string_view(value.m_str, value.Length()) : u"";
    const std::u16string_view ours = mine.m_str ? std::u16string_view(mine.m_str, mine.Length()) : u"";
    if (theirs != ours) return false;
  }
  const std::vector<XMLNodePtr> mineChildren = Children(node), otherChildren = Children(other);
  if (mineChildren.size() != otherChildren.size()) return false;
  for (size_t i = 0; i < mineChildren.size(); ++i)
    if (!MarkupNodeEqual(Raw(mineChildren[i]), Raw(otherChildren[i]))) return false;
  return true;
}

HRESULT MarkupNodeCopy(CoXMLNode* node, CoXMLNode* target, bool replace) {
  if (!node || !target) return E_POINTER;
  try {
    if (replace) {
      target->Clear();
      target->NameSet(node->NameRef());
    }
    target->NoFormatSet(node->NoFormat());
    AttributesSetOn(node, target);
    for (const XMLNodePtr& child : Children(node))
      if (CoXMLNode* raw = Raw(child))
        if (const HRESULT hr = CopyChildInto(raw, target, replace); FAILED(hr)) return hr;
    return S_OK;
  } catch (HRESULT hr) {
    return hr;
  }
}

HRESULT MarkupNodeAppend(CoXMLNode* node, CoXMLNode* target, bool withText) {
  if (!node || !target) return E_POINTER;
  try {
    const std::vector<XMLNodePtr> children = Children(node);
    if (withText)
      if (CoXMLNode* text = OwnTextNode(children)) {
        XMLNodePtr holder;
        if (target->ChildCount() == 0) target->NodeValueSetStr(text->TextRef());
        else if (const HRESULT hr = NewChild(target, text, holder); FAILED(hr)) return hr;
      }
    AttributesSetOn(node, target);
    for (const XMLNodePtr& child : children) {
      CoXMLNode* raw = Raw(child);
      if (!raw || raw->IsText()) continue;
      XMLNodePtr copy;
      if (const HRESULT hr = raw->CloneDeep(copy); FAILED(hr)) return hr;
      if (!target->ChildAppend(copy)) return E_OUTOFMEMORY;
    }
    return S_OK;
  } catch (HRESULT hr) {
    return hr;
  }
}

HRESULT MarkupPathText(const std::vector<SPathSegment>& path, BSTR* text) {
  if (!text) return E_POINTER;
  *text = nullptr;
  if (path.empty()) return E_INVALIDARG;
  std::u16string out;
  for (const SPathSegment& segment : path) {
    if (!out.empty()) out += u"::";
    out.append(segment.pszName ? segment.pszName : u"", static_cast<size_t>(std::max(segment.nNameLen, 0)));
    if (segment.nIndex > 0) {
      const std::string index = std::to_string(segment.nIndex);
      out += u"(" + std::u16string(index.begin(), index.end()) + u")";
    }
  }
  *text = SysAllocStringLen(out.data(), static_cast<UINT>(out.size()));
  return *text ? S_OK : E_OUTOFMEMORY;
}

bool MarkupRectGet(CoXMLNode* node, RECT* rect, const SIZE* reference) {
  if (!node || !rect) return false;
  if (!reference) {
    *rect = {PropsIntGet(node, u"left", 0), PropsIntGet(node, u"top", 0), PropsIntGet(node, u"right", 0),
             PropsIntGet(node, u"bottom", 0)};
    return true;
  }
  *rect = {RectValue(node, u"left", reference->cx), RectValue(node, u"top", reference->cy),
           RectValue(node, u"right", reference->cx), RectValue(node, u"bottom", reference->cy)};
  return true;
}

}  // namespace XMLParse
