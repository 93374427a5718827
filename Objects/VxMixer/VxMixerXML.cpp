// The mixer's inputs in its description: the background and the streams written as input
// elements ("file", "live", "playlist") and read back into items, with shared objects by
// "ref_id"; the output formats as the "video" and "audio" elements.
#include <map>

#include "Base/VxLog.h"
#include "Base/VxPropsXML.h"
#include "Base/VxVidPropsNode.h"
#include "Classes/VxBreaksImpl.h"
#include "CoVxMixer.h"
#include "XML/XMLProps.h"

namespace {
constexpr char kSource[] = "VxMixerXML.cpp";
using VxScenes::CoElement;
using VxScenes::ElementPtr;

// The attributes of one node copied onto another (node kinds may differ).
template <class From, class To>
void AttributesCopy(From* from, To* to) {
  for (int i = 0; i < from->AttrCount(); ++i) {
    CComBSTR name, value;
    from->AttrNameGetByIndex(i, std::addressof(name));
    from->AttrGetByIndexStr(i, std::addressof(value));
    if (name.Length()) to->AttrStringSet(name.m_str, value.m_str ? value.m_str : u"", true);
  }
}

XMLNodePtr ScratchNode(LPCWSTR name) {
  XMLNodePtr node;
  if (FAILED(CoXMLNode::CreateNamed(node, name, nullptr)) || node.IsEmpty()) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  return node;
}

// A new child `name` appended under `parent`, holding the element of `xml` when given (its name
// then is the text's).
ElementPtr ChildAppend(CoElement* parent, LPCWSTR name, LPCWSTR xml = nullptr) {
  ElementPtr child = CoElement::ElementCreate(name, parent);
  if (child.IsEmpty()) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  if (xml && *xml) child.Peek()->ElementParseXML(xml);
  parent->ChildAppend(child);
  return child;
}

ElementPtr ChildGet(CoElement* parent, LPCWSTR name) { return parent->ElementNodeGet(name, false); }

// The item's description as XML text (its element named by the input's kind).
CComBSTR ItemXml(IUnknown* item) {
  CComBSTR xml;
  if (CComQIPtr<IVxPersist> persist{item}) persist->PersistSaveToString(nullptr, &xml.m_str, nullptr);
  return xml;
}

LPCWSTR Shown(LPCWSTR text) { return text ? text : u""; }
}  // namespace

// ---- the format elements ----

namespace VxMixerFormats {

HRESULT VideoToElement(CoElement* element, const VX_VID_PROPS& video) {
  if (!element) return E_POINTER;
  XMLNodePtr node = ScratchNode(u"video");
  XMLNodePtr filled = node;
  VidPropsToNode(filled, &video, false);
  AttributesCopy(node.Peek(), element);
  return S_OK;
}

HRESULT VideoFromElement(CoElement* element, VX_VID_PROPS* video) {
  if (!element || !video) return E_POINTER;
  XMLNodePtr node = ScratchNode(u"video");
  AttributesCopy(element, node.Peek());
  XMLNodePtr read = node;
  VidPropsFromNode(read, video, false);
  read = node;
  VidPropsScaleFromNode(read, video);
  return S_OK;
}

HRESULT AudioToElement(CoElement* element, const VX_AUD_PROPS& audio) {
  if (!element) return E_POINTER;
  const std::pair<LPCWSTR, LONG> fields[] = {{u"channels", audio.nChannels},
                                             {u"rate", audio.nSamplesPerSec},
                                             {u"bits", audio.nBitsPerSample},
                                             {u"track_split", audio.nTrackSplitBits}};
  for (const auto& [name, value] : fields) element->AttrIntSet(name, static_cast<INT>(value), true);
  return S_OK;
}

HRESULT AudioFromElement(CoElement* element, VX_AUD_PROPS* audio) {
  if (!element || !audio) return E_POINTER;
  const std::pair<LPCWSTR, LONG*> fields[] = {{u"channels", &audio->nChannels},
                                              {u"rate", &audio->nSamplesPerSec},
                                              {u"bits", &audio->nBitsPerSample},
                                              {u"track_split", &audio->nTrackSplitBits}};
  for (const auto& [name, value] : fields)
    if (element->ElementHasAttribute(name)) *value = static_cast<LONG>(element->ElementDoubleGet(name, 0));
  return S_OK;
}

}  // namespace VxMixerFormats

// ---- writing ----

template <class T, class TItem, class TFile, class TElement>
HRESULT IVxMixerImpl<T, TItem, TFile, TElement>::Mixer_SaveXML(const TElement& document, const TElement&) {
  if (document.IsEmpty()) return E_INVALIDARG;
  try {
    const TItem background = BackgroundItem_I();
    std::vector<Entry> entries;
    {
      CRWSynchroLock lock(m_lockStreams, false);
      entries = m_streams;
    }
    // One number per media object in the whole document: inputs that share an object share it.
    std::map<IUnknown*, INT> refs;
    const auto write = [&](CoElement* parent, const TItem& item) {
      const ElementPtr input = ChildAppend(parent, u"item", ItemXml(item.Peek()->GetUnknown()));
      const CComPtr<IVxObject> inner = item.Peek()->Inner();
      const auto [at, added] = refs.emplace(inner.p, static_cast<INT>(refs.size()) + 1);
      input.Peek()->AttrIntSet(u"ref_id", at->second, true);
      return input;
    };
    if (!background.IsEmpty()) write(ChildAppend(document.Peek(), u"background").Peek(), background);
    if (entries.empty()) return S_FALSE;
    const ElementPtr streams = ChildAppend(document.Peek(), u"mixer_streams");
    for (const Entry& entry : entries)
      write(streams.Peek(), entry.item).Peek()->AttrStringSet(u"stream_id", entry.id.c_str(), true);
    return S_OK;
  } catch (HRESULT hr) {
    return hr;
  }
}

// ---- reading ----

template <class T, class TItem, class TFile, class TElement>
HRESULT IVxMixerImpl<T, TItem, TFile, TElement>::Mixer_LoadXML(const TElement& document, const TElement& params) {
  if (document.IsEmpty()) return E_INVALIDARG;
  const bool add = !params.IsEmpty() && params.Peek()->ElementBoolGet(u"add", false);
  if (!add) StreamsRemoveByIndex(0, 32767, 0.0);
  if (!add) BackgroundLoad(document);
  if (const ElementPtr streams = ChildGet(document.Peek(), u"mixer_streams"); !streams.IsEmpty()) StreamsLoad(streams);
  const XMLNodePtr stats = Self()->StatNodeGet(u"stat");
  if (!stats.IsEmpty()) stats.Peek()->AttrRemove();
  return S_OK;
}

// The object of an input element's kind; E_FAIL for another name.
template <class T, class TItem, class TFile, class TElement>
HRESULT IVxMixerImpl<T, TItem, TFile, TElement>::ObjectByKind(LPCWSTR kind, CComPtr<IVxObject>& object) {
  if (!kind) return E_FAIL;
  if (_wcsicmp(kind, u"file") == 0) return TFile::CreateInternal_I(&object.p, Self()->IsSyncMode_I(0) ? -1 : 1);
  if (_wcsicmp(kind, u"playlist") == 0) return VxBreaks::ObjectCreate(CLSID_VxPlaylist, &object.p);
  if (_wcsicmp(kind, u"live") == 0) return VxBreaks::ObjectCreate(CLSID_VxLive, &object.p);
  return E_FAIL;
}

// An item for the object, loaded from the element when asked, in the mixer's format and started.
template <class T, class TItem, class TFile, class TElement>
HRESULT IVxMixerImpl<T, TItem, TFile, TElement>::LoadedItemMake(IVxObject* object, const TElement& element, bool load,
                                                                TItem& out) {
  T* self = Self();
  const XMLNodePtr settings = self->ObjectNode_I();
  CCoVxItem* made = nullptr;
  HRESULT hr = CCoVxItem::CreateInstance(&made);
  if (FAILED(hr)) return hr;
  TItem item(CAutoObjAdopt<CCoVxItem>{made});
  made->MixerSet(true);
  made->SetOwner_I(object, self->GetUnknown());
  made->UpdatePlayTime(true, false);
  if (PropsBoolGet(settings, u"file.loop", 1)) {
    if (CComQIPtr<IVxProps> props{object}) props->PropsSet(CComBSTR(u"loop"), CComBSTR(u"true"));
  }
  if (load) {
    CComBSTR xml;
    element.Peek()->ElementSaveXML(xml);
    CComQIPtr<IVxPersist> persist(made->GetUnknown());
    hr = persist ? persist->PersistLoad(nullptr, xml, nullptr) : E_NOINTERFACE;
    if (FAILED(hr)) {
      InputClose_I(item, u"Mixer_LoadXML");
      return hr;
    }
  }
  if (self->IsSyncMode_I(0) && PropsBoolGet(settings, u"sync_mode.control_fps", 1)) {
    VX_VID_PROPS output{};
    self->FormatVideoGet(eVxFT_Convert, &output, nullptr, nullptr);
    _UpdateItemVProps(item, output, false);
  }
  made->PropsSet(CComBSTR(u"plugins.internal"), CComBSTR(self->IsSyncMode_I(3) ? u"true" : u"false"));
  hr = made->FilePlayPause_I(false, -1.0);
  if (FAILED(hr)) {
    InputClose_I(item, u"Mixer_LoadXML");
    return hr;
  }
  ReaderEnter_I(item);
  out = item;
  return S_OK;
}

template <class T, class TItem, class TFile, class TElement>
void IVxMixerImpl<T, TItem, TFile, TElement>::BackgroundLoad(const TElement& document) {
  const ElementPtr holder = ChildGet(document.Peek(), u"background");
  if (holder.IsEmpty() || holder.Peek()->ChildCount() == 0) return;
  const ElementPtr element = holder.Peek()->ElementChildAt(0);
  CComBSTR kind;
  element.Peek()->NameGet(kind);
  CComPtr<IVxObject> object;
  TItem item;
  if (FAILED(ObjectByKind(kind, object)) || FAILED(LoadedItemMake(object, element, true, item))) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "IVxMixerImpl::Mixer_LoadXML",
                u"WARNING !!! IVxMixerImpl::Mixer_LoadXML() - background %ws SKIPPED\n", Shown(kind.m_str));
    return;
  }
  TItem old;
  {
    CComCritSecLock<CComAutoCriticalSection> engine(m_csEngine);
    {
      CRWSynchroLock lock(m_lockStreams, true);
      old = m_background;
      m_background = item;
    }
    if (!old.IsEmpty()) ConnectStream(old, false, -1.0, u"Mixer_LoadXML");
    ConnectStream(item, true, -1.0, u"Mixer_LoadXML");
  }
  if (!old.IsEmpty()) InputClose_I(old, u"Mixer_LoadXML");
}

// Every input element of the stream list in order; an element that cannot be made, loaded or
// started, or whose id is taken, is skipped with a warning naming it.
template <class T, class TItem, class TFile, class TElement>
void IVxMixerImpl<T, TItem, TFile, TElement>::StreamsLoad(const TElement& streams) {
  std::map<UINT, CComPtr<IVxObject>> shared;
  for (int i = 0; i < streams.Peek()->ChildCount(); ++i) {
    ElementPtr element;
    if (!streams.Peek()->ChildAt(i, element) || element.IsEmpty()) continue;
    CComBSTR kind, id;
    element.Peek()->NameGet(kind);
    if (!kind.Length()) continue;  // text between the elements
    element.Peek()->ElementStringGet(u"stream_id", id);
    const UINT ref = static_cast<UINT>(element.Peek()->ElementDoubleGet(u"ref_id", 0));
    const auto skip = [&](LPCWSTR why) {
      VX_TRACE_AT(kSource, eVxLL_Warning, "IVxMixerImpl::Mixer_LoadXML",
                  u"WARNING !!! IVxMixerImpl::Mixer_LoadXML() - stream_id:%ws %ws SKIPPED (%ws)\n", Shown(id.m_str),
                  Shown(kind.m_str), why);
    };
    CComPtr<IVxObject> object;
    const bool reused = ref != 0 && shared.count(ref) != 0;
    if (reused) {
      object = shared[ref];
      VX_TRACE_AT(kSource, eVxLL_Info, "IVxMixerImpl::Mixer_LoadXML",
                  u"IVxMixerImpl::Mixer_LoadXML() stream_id:%ws - USE REF_ID:#%08X\n", Shown(id.m_str), ref);
    } else {
      VX_TRACE_AT(kSource, eVxLL_Info, "IVxMixerImpl::Mixer_LoadXML",
                  u"IVxMixerImpl::Mixer_LoadXML() - stream_id:%ws Create Object:%ws REF_ID:#%08X\n", Shown(id.m_str),
                  Shown(kind.m_str), ref);
      if (FAILED(ObjectByKind(kind, object)) || !object) {
        skip(u"no object of this kind");
        continue;
      }
      if (ref != 0) shared[ref] = object;
    }
    TItem item;
    if (FAILED(LoadedItemMake(object, element, !reused, item))) {
      skip(u"not loaded or not started");
      continue;
    }
    const std::u16string name(Shown(id.m_str));
    bool added = false;
    {
      CRWSynchroLock lock(m_lockStreams, true);
      if (StreamIndexOf_I(name.c_str()) < 0) {
        m_streams.push_back(Entry{name, item});
        added = true;
      }
    }
    if (!added) {
      skip(u"stream id taken");
      InputClose_I(item, u"Mixer_LoadXML");
      continue;
    }
    item.Peek()->PropsSet(CComBSTR(u"stream_id"), CComBSTR(name.c_str()));
    if (Self()->StateRead() >= eVxS_Paused) ConnectStream(item, true, -1.0, u"Mixer_LoadXML");
  }
}

using VxMixerEngine = IVxMixerImpl<CCoVxMixer, CAutoObj<CCoVxItem>, CCoVxFile, VxScenes::ElementPtr>;
template HRESULT VxMixerEngine::Mixer_SaveXML(const VxScenes::ElementPtr&, const VxScenes::ElementPtr&);
template HRESULT VxMixerEngine::Mixer_LoadXML(const VxScenes::ElementPtr&, const VxScenes::ElementPtr&);
