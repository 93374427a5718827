// The node class of the property tree: the one instantiation of the node templates.
#include "XML/XMLNode.h"

#include <cstdlib>
#include <utility>

#include "XML/XMLNodeTree.ipp"
#include "XML/XMLNodePath.ipp"
#include "XML/XMLNodeText.ipp"
#include "XML/XMLNodeScheme.ipp"
#include "XML/XMLAttributesImpl.ipp"
#include "XML/XMLNodeIface.ipp"
#include "XML/XMLNodeFile.ipp"

namespace XMLParse {

template class XMLNodeImpl<CoXMLNode, XMLNodePtr>;
template class IVxAttributesImpl<CoXMLNode, XMLNodePtr, IVxNode>;
template class IVxNodeImpl<CoXMLNode, XMLNodePtr, IVxNode>;

}  // namespace XMLParse

namespace XMLParse {

const LPCWSTR g_aHiddenNames[2] = {kSchemeName, nullptr};

const XMLNodeConfig& CoXMLNode::NodeConfig() {
  // One hidden name, the scheme child; no ID attribute of the class and no text content types.
  static constexpr XMLNodeConfig kConfig{nullptr, g_aHiddenNames, nullptr, false};
  return kConfig;
}

LPCWSTR XMLFixedText(eXMLFixedText text) {
  static constexpr LPCWSTR kTexts[] = {
      u"Corvane MPEG-2 Decoder",
      u"Corvane MJPEG Decoder, MJPEG Decompressor",
      u"Corvane H.264/AVC Decoder, IVS H264 Decoder, Microsoft DTV-DVD Video Decoder",
      u"Corvane DVCPRO-HD Video Decoder, MainConcept DVCPro HD Video Decoder",
      u"Corvane DVCPRO-HD Video Decoder,MainConcept DVCPro HD Video Decoder",
      u"Corvane DVCPRO-HD Video Decoder",
      u"Microsoft DTV-DVD Video Decoder",
      u"{78766964-0000-0010-8000-00AA00389B71},{64697678-0000-0010-8000-00AA00389B71}",
      u"0.0%,0.0%,0.0%,0.0%",
      u"direct_out",
  };
  const auto at = static_cast<size_t>(text);
  return at < std::size(kTexts) ? kTexts[at] : nullptr;
}

bool StrListFindI(const LPCWSTR* list, LPCWSTR text, INT* index) {
  if (!list || !text) return false;
  for (INT i = 0; list[i]; ++i) {
    if (lstrcmpiW(list[i], text) != 0) continue;
    if (index) *index = i;
    return true;
  }
  return false;
}

static_assert(sizeof(XMLAttrSlot) == 2 * sizeof(void*), "an attribute's slot is two pointers");

BSTR XMLAttrSlot::TextAlloc(LPCWSTR text, size_t length) {
  BSTR copy = SysAllocStringLen(text, static_cast<UINT>(length));
  if (!copy || !Packable(copy)) {
    SysFreeString(copy);
    throw static_cast<HRESULT>(E_OUTOFMEMORY);
  }
  return copy;
}

XMLAttrSlot::XMLAttrSlot(const XMLAttrSlot& other) {
  NameWritableSet(other.NameWritable());
  if (const BSTR text = other.TextPtr()) TextPut(TextAlloc(text, SysStringLen(text)), false);
  m_pObject = other.m_pObject;
  if (m_pObject) m_pObject->AddRef();
}

XMLAttrSlot& XMLAttrSlot::operator=(const XMLAttrSlot& other) {
  if (this == &other) return *this;
  XMLAttrSlot copy(other);
  std::swap(m_nText, copy.m_nText);      // the old text goes with the copy, the flags with the text
  std::swap(m_pObject, copy.m_pObject);  // and so does the old object
  return *this;
}

void XMLAttrSlot::TextSet(LPCWSTR text, size_t length) {
  if (XMLAttribute* object = m_pObject) {
    object->TextSetCounted(text, length);
    return;
  }
  // The copy is made before the old text goes: `text` may be the old text itself.
  const BSTR copy = text && length > 0 ? TextAlloc(text, length) : nullptr;
  TextFree();
  TextPut(copy, false);
}

void XMLAttrSlot::TextSetIn(XMLTextBlock* block, LPCWSTR text, size_t length) {
  BSTR stored = nullptr;
  if (block && !m_pObject && text && length > 0) stored = block->Store(text, length);
  if (!stored || !Packable(stored)) return TextSet(text, length);
  TextFree();
  TextPut(stored, true);
}

XMLAttribute* XMLAttrSlot::Object() {
  if (XMLAttribute* object = m_pObject) return object;
  XMLAttribute* raw = nullptr;
  if (FAILED(XMLAttribute::CreateInstance(&raw)) || !raw) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  CAutoObjGuarded<XMLAttribute> made{CAutoObjAdopt<XMLAttribute>{raw}};
  // An own text moves into the object as it is; a borrowed one is copied out of its block.
  const BSTR text = TextPtr();
  if (Borrowed()) {
    raw->m_bstrText = SysAllocStringLen(text, SysStringLen(text));
    if (!raw->m_bstrText) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  } else {
    raw->m_bstrText = text;
  }
  TextPut(nullptr, false);
  raw->m_nType = eXAT_Text;
  raw->m_bTextCurrent = true;
  m_pObject = made.Detach();
  return raw;
}

void XMLNodeHome::Drop() {
  // The last hold needs no atomic step: with one hold left no one else can take or give one (a
  // link is only made to a live node, and the node or its last child is what drops it here).
  if (holds.load(std::memory_order_acquire) != 1 && holds.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  XMLTextBlock* held = Block();
  const bool heap = OnHeap();
  this->~XMLNodeHome();
  if (heap) std::free(this);
  if (held) held->Release();  // last: the memory of a node in a block lies in it
}

void XMLNodeHome::Close() {
  // Only the destroying thread sets the flag, so it reads its own earlier close without ordering.
  if (gate.load(std::memory_order_relaxed) & kClosed) return;
  // Without a child's link no reader can be inside or come (a link is made only to a live node).
  if (holds.load(std::memory_order_acquire) == 1) {
    gate.store(kClosed, std::memory_order_relaxed);
    return;
  }
  // A reader inside is a few instructions from leaving; one that lost its processor there gets it
  // back the sooner for the yield.
  uint32_t state = gate.fetch_or(kClosed, std::memory_order_acq_rel);
  for (int spin = 0; (state & ~kClosed) != 0; ++spin) {
    if (spin < 64)
      YieldProcessor();
    else
      SwitchToThread();
    state = gate.load(std::memory_order_acquire);
  }
}

void CoXMLNode::FinalRelease() { AnchorClose(); }

ULONG CoXMLNode::InternalRelease() {
  const ULONG count = CComObjectRootEx<CComMultiThreadModelNoCS>::InternalRelease();
  if (count == 0) AnchorClose();
  return count;
}

HRESULT CoXMLNode::CreateInstance(IVxNode** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CoXMLNode* node = nullptr;
  const HRESULT hr = CreateNode(&node);
  if (FAILED(hr)) return hr;
  *out = static_cast<IVxNode*>(node);
  return S_OK;
}

HRESULT CoXMLNode::CreateNamed(XMLNodePtr& out, LPCWSTR name, CoXMLNode* parent, LPCWSTR nameAttrKey) {
  return XMLNodeImpl<CoXMLNode, XMLNodePtr>::CreateNamed(out, XMLName(name), parent, nameAttrKey);
}

HRESULT CoXMLNode::CreateNamedView(XMLName name, CoXMLNode* parent, XMLNodePtr& out) {
  return XMLNodeImpl<CoXMLNode, XMLNodePtr>::CreateNamed(out, name, parent, parent ? parent->NameAttrKey() : nullptr);
}

XMLNodePtr XMLNodeNew(LPCWSTR name) {
  XMLNodePtr node;
  CoXMLNode::CreateNamed(node, name, nullptr);
  return node;
}

HRESULT XMLNodePtr::QueryInterface(REFIID iid, void** out) const {
  CComPtr<CoXMLNode> node;
  node.Attach(Get());
  if (!node) {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  return node->QueryInterface(iid, out);
}

}  // namespace XMLParse
