#include "Classes/VxPersist.h"

#include <vector>

#include "Base/VxPropsXML.h"
#include "Video/VxPropsStrings.h"
#include "XML/XMLProps.h"
#include "XML/XMLTree.h"

namespace {

using XMLNodeBase = XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>;

HRESULT NewNode(XMLNodePtr& node, LPCWSTR name) {
  const HRESULT hr = CoXMLNode::CreateNamed(node, name, nullptr);
  if (FAILED(hr)) return hr;
  return node.IsEmpty() ? E_OUTOFMEMORY : S_OK;
}

HRESULT NodeXml(const XMLNodePtr& node, BSTR* xml) {
  XMLParse::XMLHeld<CoXMLNode> held(node);
  return static_cast<XMLNodeBase*>(held.get())->NodeSaveXML(xml);
}

// Moves the stream back to `start` after a failed read and passes the failure on.
HRESULT ReadFailed(IStream* stream, ULARGE_INTEGER start, HRESULT hr) {
  LARGE_INTEGER back{};
  back.QuadPart = static_cast<LONGLONG>(start.QuadPart);
  stream->Seek(back, STREAM_SEEK_SET, nullptr);
  return hr;
}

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

HRESULT CVxPersistCore::SaveToFile_(BSTR fileName, BSTR param) {
  if (!fileName || !*fileName) return E_INVALIDARG;
  XMLNodePtr params = VxPersistParamNode(param);
  XMLNodePtr config;
  HRESULT hr = NewNode(config, u"m_config");
  if (FAILED(hr) || params.IsEmpty()) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  XMLParse::PropsStringSet(params, u"path", fileName, true, false);
  hr = PersistSave(config, fileName, params);
  if (FAILED(hr)) return hr;

  CComBSTR xml;
  hr = NodeXml(config, &xml);
  if (FAILED(hr)) return hr;
  if (xml.Length() == 0) return E_UNEXPECTED;  // nothing to write: the target stays as it is
  const bool header = XMLParse::PropsBoolGet(params, u"xml_header", 0) != 0;
  const bool unicode = XMLParse::PropsBoolGet(params, u"unicode", 0) != 0;
  return PropsFileWriteReplace(fileName, xml.m_str, unicode, header ? u"<?xml version=\"1.0\"?>\r\n" : nullptr);
}

HRESULT CVxPersistCore::SaveToString_(BSTR* xml, BSTR param) {
  if (!xml) return E_POINTER;
  *xml = nullptr;
  XMLNodePtr params = VxPersistParamNode(param);
  XMLNodePtr config;
  HRESULT hr = NewNode(config, u"m_config");
  if (FAILED(hr) || params.IsEmpty()) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  CComBSTR path;
  XMLParse::PropsGetStr(params, u"path", path);
  hr = PersistSave(config, path.m_str, params);
  if (FAILED(hr)) return hr;
  return NodeXml(config, xml);
}

HRESULT CVxPersistCore::Load_(BSTR textOrFile, BSTR param) {
  if (!textOrFile || !*textOrFile) return E_INVALIDARG;
  XMLNodePtr params = VxPersistParamNode(param);
  XMLNodePtr root;
  HRESULT hr = NewNode(root, u"zr-root");
  if (FAILED(hr) || params.IsEmpty()) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  CComBSTR path;
  if (GetFileAttributesW(textOrFile) == INVALID_FILE_ATTRIBUTES) {
    XMLParse::XMLHeld<CoXMLNode> node(root);
    hr = static_cast<XMLNodeBase*>(node.get())->ParseElement(textOrFile, nullptr, false);
    if (FAILED(hr)) return hr;
    XMLParse::PropsGetStr(params, u"path", path);
  } else {
    XMLParse::XMLHeld<CoXMLNode> node(root);
    hr = XMLNodeLoadFromFile(node.get(), textOrFile);
    if (FAILED(hr)) return hr;
    XMLParse::PropsStringSet(params, u"path", textOrFile, true, false);
    path = textOrFile;
  }
  return PersistLoad(root, path.m_str, params);
}

HRESULT CVxPersistCore::StreamSave_(IStream* stream, BOOL clearDirty) {
  if (!stream) return E_POINTER;
  CComBSTR xml;
  HRESULT hr = SaveToString_(&xml, nullptr);
  if (FAILED(hr)) return hr;
  if (clearDirty) m_bDirty = 0;
  const ULONG length = xml.Length();
  const DWORD bytes = length ? length * 2 + 2 : 0;
  hr = stream->Write(&bytes, sizeof(bytes), nullptr);
  if (FAILED(hr) || bytes == 0) return hr;
  return stream->Write(xml.m_str, bytes, nullptr);  // the text and its NUL
}

HRESULT CVxPersistCore::StreamLoad_(IStream* stream) {
  if (!stream) return E_POINTER;
  ULARGE_INTEGER start{};
  LARGE_INTEGER none{};
  HRESULT hr = stream->Seek(none, STREAM_SEEK_CUR, &start);
  if (FAILED(hr)) return hr;
  DWORD bytes = 0;
  hr = ReadExact(stream, &bytes, sizeof(bytes));
  if (FAILED(hr)) return ReadFailed(stream, start, hr);
  if (bytes > kVxPersistStreamMax) return ReadFailed(stream, start, E_ACCESSDENIED);
  // UTF-16 text comes in whole characters.
  if (bytes == 1 || (bytes & 1) != 0) return ReadFailed(stream, start, E_FAIL);
  CComBSTR text;
  if (bytes > 0) {
    std::vector<char16_t> chars(bytes / 2);
    hr = ReadExact(stream, chars.data(), bytes);
    if (FAILED(hr)) return ReadFailed(stream, start, hr);
    if (chars.back() != 0) return ReadFailed(stream, start, E_FAIL);
    text.Attach(SysAllocString(chars.data()));
    if (!text) return ReadFailed(stream, start, E_OUTOFMEMORY);
  }
  return Load_(text, nullptr);
}

HRESULT CVxPersistCore::StreamSizeMax_(ULARGE_INTEGER* size) {
  if (!size) return E_POINTER;
  CComBSTR xml;
  const HRESULT hr = SaveToString_(&xml, nullptr);
  if (FAILED(hr)) return hr;
  size->QuadPart = static_cast<ULONGLONG>(xml.Length()) * 2 + 16;
  return S_OK;
}
