/*
 * Saves and loads an object's state as XML text, through a file, a string or a stream, for two
 * kinds of XML node. The overloads in the unnamed namespace give both kinds the same set of
 * operations, so the template methods below are written once and the node type picks the overload.
 * A save makes an empty config node and a parameter node, lets PersistSave fill the config, then
 * turns it into text. A load parses text into a root node and hands it to PersistLoad. The stream
 * methods add only a length prefix and its checks around the string save and the load.
 */
#include "Classes/VxPersist.h"

#include <vector>

#include "Base/VxPropsXML.h"
#include "Classes/VxSceneImpl2.h"
#include "Video/VxPropsStrings.h"
#include "XML/XMLProps.h"
#include "XML/XMLTree.h"

namespace {

using XMLNodeBase = XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>;
using VxScenes::CoElement;
using VxScenes::ElementPtr;

// ---- the node operations of both document kinds ----

HRESULT NewNode(XMLNodePtr& node, LPCWSTR name) {
  const HRESULT hr = CoXMLNode::CreateNamed(node, name, nullptr);
  if (FAILED(hr)) return hr;
  return node.IsEmpty() ? E_OUTOFMEMORY : S_OK;
}
HRESULT NewNode(ElementPtr& node, LPCWSTR name) {
  node = CoElement::ElementCreate(name, nullptr);
  return node.IsEmpty() ? E_OUTOFMEMORY : S_OK;
}

HRESULT NodeXml(const XMLNodePtr& node, BSTR* xml) {
  XMLParse::XMLHeld<CoXMLNode> held(node);
  return static_cast<XMLNodeBase*>(held.get())->NodeSaveXML(xml);
}
// The text is handed over before the result is returned, so *xml is written on failure too.
HRESULT NodeXml(const ElementPtr& node, BSTR* xml) {
  CComBSTR text;
  const HRESULT hr = node.Peek()->ElementSaveXML(text);
  *xml = text.Detach();
  return hr;
}

// The second parameter is never read: C++ cannot overload on the return type, so the caller passes
// a typed null pointer to choose the node kind. A null or empty line gives a bare param node, and
// a failed creation gives an empty pointer, which callers must test.
ElementPtr ParamNode(LPCWSTR line, const ElementPtr*) {
  ElementPtr made = CoElement::ElementCreate(u"param", nullptr);
  if (!made.IsEmpty() && line && *line)
    made.Peek()->XMLParse::XMLNodeImpl<CoElement, ElementPtr>::AttributesMultipleSet(line, nullptr, false,
                                                                                     eVxUT_ClearDest, true);
  return made;
}
XMLNodePtr ParamNode(LPCWSTR line, const XMLNodePtr*) { return VxPersistParamNode(line); }

void ParamSet(const XMLNodePtr& params, LPCWSTR name, LPCWSTR value) {
  XMLParse::PropsStringSet(params, name, value, true, false);
}
void ParamSet(const ElementPtr& params, LPCWSTR name, LPCWSTR value) { params.Peek()->ElementSetByPath(name, value, true); }

void ParamGet(const XMLNodePtr& params, LPCWSTR name, CComBSTR& value) { XMLParse::PropsGetStr(params, name, value); }
void ParamGet(const ElementPtr& params, LPCWSTR name, CComBSTR& value) { params.Peek()->ElementStringGet(name, value); }

bool ParamBool(const XMLNodePtr& params, LPCWSTR name) { return XMLParse::PropsBoolGet(params, name, 0) != 0; }
bool ParamBool(const ElementPtr& params, LPCWSTR name) { return params.Peek()->ElementBoolGet(name, false); }

HRESULT NodeParse(const XMLNodePtr& node, LPCWSTR text) {
  XMLParse::XMLHeld<CoXMLNode> held(node);
  return static_cast<XMLNodeBase*>(held.get())->ParseElement(text, nullptr, false);
}
// Exceptions of the parser end here as an HRESULT, so the template methods need only test hr.
HRESULT NodeParse(const ElementPtr& node, LPCWSTR text) {
  try {
    return node.Peek()->ParseElement(text, nullptr, false);
  } catch (...) {
    return XMLParse::XMLCaughtResult();
  }
}

HRESULT NodeLoadFile(const XMLNodePtr& node, LPCWSTR file) {
  XMLParse::XMLHeld<CoXMLNode> held(node);
  return XMLNodeLoadFromFile(held.get(), file);
}
// Reads the whole file first and then takes the same way as a text in memory. No length goes along
// with the text, so the buffer has to end in a NUL.
HRESULT NodeLoadFile(const ElementPtr& node, LPCWSTR file) {
  std::vector<char16_t> text;
  const HRESULT hr = XMLFileTextRead(file, text);
  if (FAILED(hr)) return hr;
  return NodeParse(node, text.data());
}

// Moves the stream back to `start` after a failed read and passes the failure on.
HRESULT ReadFailed(IStream* stream, ULARGE_INTEGER start, HRESULT hr) {
  LARGE_INTEGER back{};
  back.QuadPart = static_cast<LONGLONG>(start.QuadPart);
  // The result of the seek is ignored so that the caller gets the read error and not a later one.
  stream->Seek(back, STREAM_SEEK_SET, nullptr);
  return hr;
}

// IStream::Read may succeed with fewer bytes than asked for, at the end of the stream for example;
// such a short read becomes E_FAIL here.
HRESULT ReadExact(IStream* stream, void* data, ULONG bytes) {
  ULONG got = 0;
  const HRESULT hr = stream->Read(data, bytes, &got);
  if (FAILED(hr)) return hr;
  return got == bytes ? S_OK : E_FAIL;
}

}  // namespace

XMLNodePtr VxPersistParamNode(LPCWSTR line) {
  XMLNodePtr made;
  if (FAILED(CoXMLNode::CreateNamed(made, u"param", nullptr)) || made.IsEmpty()) return made;
  if (line && *line) {
    XMLParse::XMLHeld<CoXMLNode> node(made);
    static_cast<XMLNodeBase*>(node.get())->AttributesMultipleSet(line, nullptr, false, eVxUT_ClearDest, true);
  }
  return made;
}

template <class TNodePtr>
HRESULT CVxPersistCore<TNodePtr>::SaveToFile_(BSTR object, BSTR fileName, BSTR param) {
  if (!fileName || !*fileName) return E_INVALIDARG;
  TNodePtr params = ParamNode(param, static_cast<const TNodePtr*>(nullptr));
  TNodePtr config;
  HRESULT hr = NewNode(config, u"m_config");
  if (FAILED(hr) || params.IsEmpty()) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  // Set after the parameter line was parsed and before PersistSave, which therefore finds the
  // target path among its parameters.
  ParamSet(params, u"path", fileName);
  hr = PersistSave(object, config, fileName, params);
  if (FAILED(hr)) return hr;

  CComBSTR xml;
  hr = NodeXml(config, &xml);
  if (FAILED(hr)) return hr;
  if (xml.Length() == 0) return E_UNEXPECTED;  // nothing to write: the target stays as it is
  const bool header = ParamBool(params, u"xml_header");
  const bool unicode = ParamBool(params, u"unicode");
  return PropsFileWriteReplace(fileName, xml.m_str, unicode, header ? u"<?xml version=\"1.0\"?>\r\n" : nullptr);
}

// Here the path comes from the parameter line, as there is no file name. *xml is null on each
// failure before the text is made.
template <class TNodePtr>
HRESULT CVxPersistCore<TNodePtr>::SaveToString_(BSTR object, BSTR* xml, BSTR param) {
  if (!xml) return E_POINTER;
  *xml = nullptr;
  TNodePtr params = ParamNode(param, static_cast<const TNodePtr*>(nullptr));
  TNodePtr config;
  HRESULT hr = NewNode(config, u"m_config");
  if (FAILED(hr) || params.IsEmpty()) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  CComBSTR path;
  ParamGet(params, u"path", path);
  hr = PersistSave(object, config, path.m_str, params);
  if (FAILED(hr)) return hr;
  return NodeXml(config, xml);
}

template <class TNodePtr>
HRESULT CVxPersistCore<TNodePtr>::Load_(BSTR object, BSTR textOrFile, BSTR param) {
  if (!textOrFile || !*textOrFile) return E_INVALIDARG;
  TNodePtr params = ParamNode(param, static_cast<const TNodePtr*>(nullptr));
  TNodePtr root;
  HRESULT hr = NewNode(root, u"zr-root");
  if (FAILED(hr) || params.IsEmpty()) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  CComBSTR path;
  // A text that names any existing entry (a folder too, which then fails to read) is a file; a
  // "<" cannot stand in a file name, so XML text is not looked up as one.
  if (wcschr(textOrFile, u'<') || GetFileAttributesW(textOrFile) == INVALID_FILE_ATTRIBUTES) {
    hr = NodeParse(root, textOrFile);
    if (FAILED(hr)) return hr;
    ParamGet(params, u"path", path);
  } else {
    hr = NodeLoadFile(root, textOrFile);
    if (FAILED(hr)) return hr;
    // For a file the path parameter is the file itself; for XML text it is whatever the parameter
    // line gave.
    ParamSet(params, u"path", textOrFile);
    path = textOrFile;
  }
  return PersistLoad(object, root, path.m_str, params);
}

template <class TNodePtr>
HRESULT CVxPersistCore<TNodePtr>::StreamSave_(IStream* stream, BOOL clearDirty) {
  if (!stream) return E_POINTER;
  CComBSTR xml;
  HRESULT hr = SaveToString_(nullptr, &xml, nullptr);
  if (FAILED(hr)) return hr;
  if (clearDirty) m_bDirty = 0;
  const ULONG length = xml.Length();
  // The record is a DWORD byte count followed by UTF-16 text with its NUL. "<a/>" has 4
  // characters, so the count is 4 * 2 + 2 = 10 and the record takes 14 bytes. Empty text is stored
  // as a count of 0 with nothing after it.
  const DWORD bytes = length ? length * 2 + 2 : 0;
  hr = stream->Write(&bytes, sizeof(bytes), nullptr);
  if (FAILED(hr) || bytes == 0) return hr;
  return stream->Write(xml.m_str, bytes, nullptr);  // the text and its NUL
}

template <class TNodePtr>
HRESULT CVxPersistCore<TNodePtr>::StreamLoad_(IStream* stream) {
  if (!stream) return E_POINTER;
  ULARGE_INTEGER start{};
  LARGE_INTEGER none{};
  // A move by zero only reports the position, which each failed read below goes back to. A stream
  // that cannot seek fails here, before anything is consumed.
  HRESULT hr = stream->Seek(none, STREAM_SEEK_CUR, &start);
  if (FAILED(hr)) return hr;
  DWORD bytes = 0;
  hr = ReadExact(stream, &bytes, sizeof(bytes));
  if (FAILED(hr)) return ReadFailed(stream, start, hr);
  // Tested before the buffer is allocated, because the count comes from the stream and would
  // otherwise set the size of the allocation.
  if (bytes > kVxPersistStreamMax) return ReadFailed(stream, start, E_ACCESSDENIED);
  // UTF-16 text comes in whole characters.
  if (bytes == 1 || (bytes & 1) != 0) return ReadFailed(stream, start, E_FAIL);
  CComBSTR text;
  if (bytes > 0) {
    std::vector<char16_t> chars(bytes / 2);
    hr = ReadExact(stream, chars.data(), bytes);
    if (FAILED(hr)) return ReadFailed(stream, start, hr);
    // SysAllocString below looks for a NUL to find the end, so the last character must be one or
    // it would read past the buffer.
    if (chars.back() != 0) return ReadFailed(stream, start, E_FAIL);
    text.Attach(SysAllocString(chars.data()));
    if (!text) return ReadFailed(stream, start, E_OUTOFMEMORY);
  }
  // A count of 0 leaves the text null, which Load_ answers with E_INVALIDARG. From here on the
  // stream stays behind the record, whatever Load_ returns.
  return Load_(nullptr, text, nullptr);
}

// Finds the size by making the whole text, so it costs as much as a save to a string; the dirty
// flag is left alone.
template <class TNodePtr>
HRESULT CVxPersistCore<TNodePtr>::StreamSizeMax_(ULARGE_INTEGER* size) {
  if (!size) return E_POINTER;
  CComBSTR xml;
  const HRESULT hr = SaveToString_(nullptr, &xml, nullptr);
  if (FAILED(hr)) return hr;
  // An upper bound: StreamSave_ adds 6 bytes to the characters, 4 for the count and 2 for the NUL.
  // For "<a/>" this gives 24 where 14 are written.
  size->QuadPart = static_cast<ULONGLONG>(xml.Length()) * 2 + 16;
  return S_OK;
}

// The template bodies are in this source file, so other units link against these two
// instantiations. A further node type needs its own set of the overloads above and a line here.
template class CVxPersistCore<XMLNodePtr>;
template class CVxPersistCore<VxScenes::ElementPtr>;
