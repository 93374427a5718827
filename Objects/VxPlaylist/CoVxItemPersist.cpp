// The item as one XML element ("file", "live", "playlist" or "command"): what its inner object
// writes, with the item's own settings, breaks and start time; paths written relative to the
// document or to a copy next to it; and the item's own persistence interface around it.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Base/VxLog.h"
#include "CoVxItem.h"
#include "VxFileDescription.h"
#include "XML/XMLTree.h"

namespace {
constexpr char kSource[] = "CoVxItemPersist.cpp";
using XMLNodeBase = XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>;
using Text = std::u16string;

XMLNodeBase* Base(const XMLNodePtr& node) { return static_cast<XMLNodeBase*>(node.Peek()); }

CComBSTR XmlOf(const XMLNodePtr& node) {
  CComBSTR xml;
  if (!node.IsEmpty()) Base(node)->NodeSaveXML(&xml);
  return xml;
}

// A new element `name` appended under `parent`.
XMLNodePtr ChildAdd(const XMLNodePtr& parent, LPCWSTR name) {
  XMLNodePtr child;
  if (parent.IsEmpty() || FAILED(CoXMLNode::CreateNamed(child, name, parent.Peek())) || child.IsEmpty()) throw E_OUTOFMEMORY;
  parent.Peek()->ChildAppend(child);
  return child;
}

// `target` takes the attributes and children of the element `xml` (nothing for an empty text)
// and keeps the name `name`.
void ContentSet(const XMLNodePtr& target, LPCWSTR xml, LPCWSTR name) {
  CoXMLNode* node = target.Peek();
  if (xml && *xml) {
    Base(target)->ParseElement(xml, nullptr, false);
  } else {
    node->NodeRemoveAllChildren();
    node->AttrRemove();
  }
  node->NameSet(name);
}

// The element's text children removed (the command text of a command element).
void TextsRemove(CoXMLNode* node) {
  for (int i = node->ChildCount(); i-- > 0;) {
    XMLNodePtr child;
    if (node->ChildAt(i, child) && !child.IsEmpty() && child.Peek()->IsText()) node->ChildRemove(child.Peek());
  }
}

bool TreeEmpty(const XMLNodePtr& tree) {
  return tree.IsEmpty() || (!tree.Peek()->HasAttributes() && tree.Peek()->ChildCount() == 0);
}

// The item's tree made a copy of `source`'s attributes and element children, its own name kept.
void TreeReplace(const XMLNodePtr& tree, const XMLNodePtr& source) {
  CComBSTR name;
  tree.Peek()->NameGet(name);
  XMLNodePtr parent;
  if (tree.Peek()->ParentGet(parent) && !parent.IsEmpty()) parent.Peek()->ChildRemove(tree.Peek());
  tree.Peek()->ParentSet(nullptr);
  const CComBSTR xml = XmlOf(source);
  ContentSet(tree, xml, name.m_str ? name.m_str : u"");
  TextsRemove(tree.Peek());
}

// What one document's save shares between its items: the number of each inner object, and the
// copies "export_playlist" made (copy -> media), kept on the save parameters.
class CVxSaveState {
 public:
  ULONG RefId(IUnknown* object) {
    CComPtr<IUnknown> identity;
    object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
    std::lock_guard lock(m_lock);
    for (size_t i = 0; i < m_objects.size(); ++i)
      if (m_objects[i] == identity) return static_cast<ULONG>(i + 1);
    m_objects.push_back(identity);  // held, so that no other object takes its address meanwhile
    return static_cast<ULONG>(m_objects.size());
  }
  // The copy's path for `media` in `folder`: its file name, " (2)", " (3)" ... before the
  // extension when another media file took that name already in this document.
  Text CopyPathFor(const Text& media, const Text& folder, const Text& name) {
    std::lock_guard lock(m_lock);
    const size_t dot = name.rfind(u'.');
    const Text stem = dot == Text::npos ? name : name.substr(0, dot);
    const Text extension = dot == Text::npos ? Text() : name.substr(dot);
    for (int n = 1;; ++n) {
      const Text candidate = folder + (n == 1 ? name : stem + u" (" + NumberText(n) + u")" + extension);
      const auto found = m_copies.find(candidate);
      if (found == m_copies.end()) {
        m_copies[candidate] = media;
        return candidate;
      }
      if (found->second == media) return candidate;
    }
  }

  static std::shared_ptr<CVxSaveState> Of(const XMLNodePtr& params) {
    constexpr LPCWSTR kKey = u"item_save_state";
    std::shared_ptr<CVxSaveState> state;
    if (params.IsEmpty()) return std::make_shared<CVxSaveState>();
    if (params.Peek()->ObjectValGet(kKey, state) && state) return state;
    state = std::make_shared<CVxSaveState>();
    CAutoObj<ObjectBase> holder(new ObjectVal<std::shared_ptr<CVxSaveState>>(state));
    params.Peek()->ObjectSet(kKey, holder.Peek());
    return state;
  }

 private:
  static Text NumberText(int n) {
    const std::string digits = std::to_string(n);
    return Text(digits.begin(), digits.end());
  }
  std::mutex m_lock;
  std::vector<CComPtr<IUnknown>> m_objects;
  std::map<Text, Text> m_copies;
};

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

// Copies the media next to the document `document`; the copy's path, or the media's path when
// the copy failed (logged).
Text ExportCopy(const Text& media, const Text& document, CVxSaveState& state) {
  size_t last = media.size();
  while (last > 0 && !IsSeparator(media[last - 1])) --last;
  const Text name = media.substr(last);
  Text folder;
  if (VxFileIsAbsolute(document.c_str())) {
    size_t end = document.size();
    while (end > 0 && !IsSeparator(document[end - 1])) --end;
    folder = document.substr(0, end);
  }
  const Text copy = state.CopyPathFor(media, folder, name);
  if (CopyFileW(media.c_str(), copy.c_str(), FALSE)) return copy;
  VX_TRACE_AT(kSource, eVxLL_Error, "CCoVxItem::PersistSave_I",
              u"###Err### CCoVxItem::PersistSave_I() export_playlist: copy of %ws to %ws FAILED err=%d\n", media.c_str(),
              copy.c_str(), static_cast<INT>(GetLastError()));
  return media;
}

// The path rewriting of "export_playlist" and "relative_path" for a document saved at "path".
void PathRewrite(CoXMLNode* element, const XMLNodePtr& params, CVxSaveState& state) {
  CComBSTR media, document;
  if (!element->AttrTextGet(u"path", media) || !media.Length()) return;
  XMLParse::PropsGetStr(params, u"path", document);
  if (!document.Length() || VxFileIsUrl(media.m_str)) return;
  Text path = media.m_str;
  if (XMLParse::PropsBoolGet(params, u"export_playlist", 0)) path = ExportCopy(path, document.m_str, state);
  if (XMLParse::PropsBoolGet(params, u"relative_path", 0)) path = VxFileRelativePath(path, document.m_str, true);
  element->AttrStringSet(u"path", path.c_str(), true);
}

// The short form: path, in and out; of a live source its device's picture and sound settings.
void ShortForm(CoXMLNode* element) {
  const LPCWSTR keep[] = {u"path", u"in", u"out", nullptr};
  element->AttrRemove(nullptr, keep);
  XMLNodePtr device;
  if (element->NodeGetByPath(device, u"device", false) && !device.IsEmpty()) {
    const LPCWSTR children[] = {u"device", u"video", u"audio", nullptr};
    element->NodeRemoveAllChildren(children);
    const LPCWSTR attributes[] = {u"video", u"audio", u"ext_audio", u"line-in", nullptr};
    device.Peek()->AttrRemove(nullptr, attributes);
  } else {
    element->NodeRemoveAllChildren();
  }
}

// Missing pause and stop settings, empty, in front of a loaded tree.
void PauseStopEnsure(const XMLNodePtr& tree) {
  const std::pair<LPCWSTR, int> keys[] = {{u"pause_in", 0}, {u"pause_out", 1}, {u"stop_in", 0}, {u"stop_out", 1}};
  for (const auto& [key, position] : keys) {
    CComBSTR value;
    if (!tree.Peek()->AttrTextGet(key, value)) tree.Peek()->AttrEmptySet(key, false, position);
  }
}

// The attributes of a node as one line of name=value pairs; null without attributes.
CComBSTR AttributeLine(const XMLNodePtr& node) {
  CComBSTR line;
  if (!node.IsEmpty() && node.Peek()->HasAttributes()) Base(node)->AttributesSave(&line);
  return line;
}
}  // namespace

HRESULT CCoVxItem::PersistSave_I(XMLNodePtr parent, XMLNodePtr params, XMLNodePtr* out) {
  try {
    const CComPtr<IVxObject> inner = m_qpInnerObj.Get();
    XMLNodePtr element;
    HRESULT hr = inner ? ElementSaveMedia(inner, parent, params, element) : ElementSaveCommand(parent, element);
    if (FAILED(hr)) return hr;
    switch (m_eStartMode) {
      case eVxST_Specified:
        element.Peek()->AttrStringSet(u"start_time", VxBreaks::StartTimeText(m_rtStartTime), true);
        break;
      case eVxST_Auto:
        element.Peek()->AttrStringSet(u"start_time", u"auto", true);
        break;
      default: {
        const LPCWSTR remove[] = {u"start_time", nullptr};
        element.Peek()->AttrRemove(remove);
      }
    }
    if (out) *out = element;
    return S_OK;
  } catch (HRESULT hr) {
    return hr;
  }
}

HRESULT CCoVxItem::ElementSaveCommand(const XMLNodePtr& parent, XMLNodePtr& element) {
  std::lock_guard lock(m_lockCommand);
  if (!m_bsCommand.Length()) return E_UNEXPECTED;
  element = ChildAdd(parent, u"command");
  const XMLNodePtr tree = Props();
  if (m_bsCommandParam.Length() || TreeEmpty(tree)) {
    if (m_bsCommandParam.Length()) element.Peek()->AttrStringSet(u"param", m_bsCommandParam, true);
  } else {
    ContentSet(element, XmlOf(tree), u"command");
  }
  element.Peek()->NodeValueSetStr(m_bsCommand);
  return S_OK;
}

HRESULT CCoVxItem::ElementSaveMedia(IVxObject* inner, const XMLNodePtr& parent, const XMLNodePtr& params,
                                    XMLNodePtr& element) {
  CComQIPtr<IVxPersist> persist(inner);
  if (!persist) return E_NOINTERFACE;
  element = ChildAdd(parent, u"item");
  CComBSTR xml;
  persist->PersistSaveToString(nullptr, &xml, nullptr);
  ContentSet(element, xml, u"item");
  CoXMLNode* node = element.Peek();
  // A loaded inner object keeps the element's attributes as its own settings; the item writes
  // these itself, after the inner object's, so that a reloaded item saves the same text.
  const LPCWSTR own[] = {u"ref_id", u"start_time", u"break_pos", u"break_time", nullptr};
  node->AttrRemove(own);
  XMLNodePtr info;
  if (node->NodeGetByPath(info, u"info", false) && !info.IsEmpty()) {
    const LPCWSTR remove[] = {u"path", nullptr};
    info.Peek()->AttrRemove(remove);
  }
  const bool shortXml = XMLParse::PropsBoolGet(params, u"short_xml", 0) != 0;
  if (shortXml) ShortForm(node);
  node->NameSet(IsLive() ? u"live" : IsPlaylist() ? u"playlist" : u"file");
  const std::shared_ptr<CVxSaveState> state = CVxSaveState::Of(params);
  if (!shortXml) {
    node->AttrIntSet(u"ref_id", static_cast<INT>(state->RefId(inner)), true);
    const XMLNodePtr tree = Props();
    if (!TreeEmpty(tree)) ContentSet(ChildAdd(element, u"mitem_props"), XmlOf(tree), u"mitem_props");
  }
  PathRewrite(node, params, *state);
  BreaksSave_I(element, params);
  return S_OK;
}

HRESULT CCoVxItem::PersistLoad_I(XMLNodePtr element, XMLNodePtr params, bool skipInner) {
  if (element.IsEmpty()) return E_INVALIDARG;
  try {
    CoXMLNode* node = element.Peek();
    const CComPtr<IVxObject> inner = m_qpInnerObj.Get();
    if (!inner) {
      const HRESULT hr = CommandLoad(element);
      if (FAILED(hr)) return hr;
    } else {
      if (!skipInner) {
        CComQIPtr<IVxPersist> persist(inner.p);
        if (!persist) return E_NOINTERFACE;
        persist->PersistLoad(nullptr, XmlOf(element), AttributeLine(params));
      }
      XMLNodePtr props;
      if (node->NodeGetByPath(props, u"mitem_props", false) && !props.IsEmpty()) {
        const XMLNodePtr tree = Props();
        TreeReplace(tree, props);
        PauseStopEnsure(tree);
      }
      XMLNodePtr breaks;
      if (node->NodeGetByPath(breaks, u"breaks", false) && !breaks.IsEmpty()) BreaksLoad_I(breaks, params);
    }
    CComBSTR start;
    if (!node->AttrTextGet(u"start_time", start))
      StartSet(eVxST_Off, m_rtStartTime);
    else if (_wcsicmp(start.m_str ? start.m_str : u"", u"auto") == 0)
      StartSet(eVxST_Auto, m_rtStartTime);
    else
      StartSet(eVxST_Specified, VxBreaks::StartTimeParse(start.m_str));
    UpdatePlayTime(false, false);
    return S_OK;
  } catch (HRESULT hr) {
    return hr;
  }
}

HRESULT CCoVxItem::CommandLoad(const XMLNodePtr& element) {
  CoXMLNode* node = element.Peek();
  CComBSTR command;
  node->NodeValueGetStr(command);
  if (!command.Length()) return E_UNEXPECTED;
  std::lock_guard lock(m_lockCommand);
  m_bsCommand = command;
  CComBSTR param;
  if (node->AttrCount() == 1 && node->AttrTextGet(u"param", param) && node->ChildCount() <= 1) {
    m_bsCommandParam = param.m_str ? param : CComBSTR(u"");
    return S_OK;
  }
  m_bsCommandParam.Empty();
  TreeReplace(Props(), element);
  return S_OK;
}

HRESULT CCoVxItem::PersistSaveDocument_I(const XMLNodePtr& config, LPCWSTR, const XMLNodePtr& param) {
  XMLNodePtr holder;
  HRESULT hr = CoXMLNode::CreateNamed(holder, u"save", nullptr);
  if (FAILED(hr) || holder.IsEmpty()) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  XMLNodePtr element;
  hr = PersistSave_I(holder, param, &element);
  if (FAILED(hr)) return hr;
  if (element.IsEmpty()) return E_UNEXPECTED;
  // The saved root is the item's element itself.
  const CComBSTR name = [&] {
    CComBSTR text;
    element.Peek()->NameGet(text);
    return text;
  }();
  ContentSet(config, XmlOf(element), name.m_str ? name.m_str : u"");
  return S_OK;
}

HRESULT CCoVxItem::PersistLoadDocument_I(const XMLNodePtr& root, LPCWSTR, const XMLNodePtr& param) {
  return PersistLoad_I(root, param, false);
}
