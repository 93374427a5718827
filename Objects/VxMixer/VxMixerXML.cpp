// The mixer's inputs in its description: the background and the streams written as input
// elements ("file", "live", "playlist") and read back into items, with shared objects by
// "ref_id"; the output formats as the "video" and "audio" elements.
#include <map>

#include "Base/VxLog.h"
#include "Base/VxPropsXML.h"
#include "Base/VxVidPropsNode.h"
#include "Classes/VxBreaksImpl.h"
#include "Classes/VxStreamXML.h"
#include "CoVxMixer.h"
#include "XML/XMLProps.h"

namespace {
constexpr char kSource[] = "VxMixerXML.cpp";
using VxStreamXML::ChildAppend;
using VxScenes::CoElement;
using VxScenes::ElementPtr;

// The attributes of one node copied onto another (node kinds may differ).
template <class From, class To>
void AttributesCopy(From* from, To* to) {
  // Values travel as strings, which both node kinds understand. Attributes without a name are
  // skipped and a null value is written as an empty string; attributes the target has under other
  // names stay.
  for (int i = 0; i < from->AttrCount(); ++i) {
    CComBSTR name, value;
    from->AttrNameGetByIndex(i, std::addressof(name));
    from->AttrGetByIndexStr(i, std::addressof(value));
    if (name.Length()) to->AttrStringSet(name.m_str, value.m_str ? value.m_str : u"", true);
  }
}

// Failure is thrown as an HRESULT, not returned, so it passes through VideoToElement and
// VideoFromElement to their callers.
XMLNodePtr ScratchNode(LPCWSTR name) {
  XMLNodePtr node;
  if (FAILED(CoXMLNode::CreateNamed(node, name, nullptr)) || node.IsEmpty()) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  return node;
}

ElementPtr ChildGet(CoElement* parent, LPCWSTR name) { return parent->ElementNodeGet(name, false); }

LPCWSTR Shown(LPCWSTR text) { return text ? text : u""; }
}  // namespace

// ---- the format elements ----

namespace VxMixerFormats {

// The video helpers work on an XMLNode, not on the element type used here, so the properties are
// written to a scratch node and its attributes copied over. The helper gets a pointer of its own,
// which leaves node on the scratch node for the copy.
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
  // The pointer is set back to the scratch node so that the scale is read from the same node as
  // the other properties.
  read = node;
  VidPropsScaleFromNode(read, video);
  return S_OK;
}

HRESULT AudioToElement(CoElement* element, const VX_AUD_PROPS& audio) {
  if (!element) return E_POINTER;
  // The names must match those in AudioFromElement, or a saved format does not read back.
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
  // A missing attribute leaves the caller's value as it was, so a partial element changes only
  // what it names. Fractions are cut off: 48000.9 becomes 48000.
  for (const auto& [name, value] : fields)
    if (element->ElementHasAttribute(name)) *value = static_cast<LONG>(element->ElementDoubleGet(name, 0));
  return S_OK;
}

}  // namespace VxMixerFormats

// ---- writing ----

template <class T, class TItem, class TFile, class TElement>
HRESULT IVxMixerImpl<T, TItem, TFile, TElement>::Mixer_SaveXML(const TElement& document, const TElement&) {
  if (document.IsEmpty()) return E_INVALIDARG;
  const TItem background = BackgroundItem_I();
  std::vector<Entry> entries;
  {
    // The list is copied under the lock and written from the copy, so building the XML does not
    // hold up changes to the streams.
    CRWSynchroLock lock(m_lockStreams, false);
    entries = m_streams;
  }
  return VxStreamXML::StreamsSave(document.Peek(), background, entries);
}

// ---- reading ----

template <class T, class TItem, class TFile, class TElement>
HRESULT IVxMixerImpl<T, TItem, TFile, TElement>::Mixer_LoadXML(const TElement& document, const TElement& params) {
  if (document.IsEmpty()) return E_INVALIDARG;
  // Without params, or without "add" in them, the load replaces: the present streams go first.
  // With "add" they stay, and the document's background is not read at all.
  const bool add = !params.IsEmpty() && params.Peek()->ElementBoolGet(u"add", false);
  if (!add) StreamsRemoveByIndex(0, 32767, 0.0);
  TItem replaced;
  // BackgroundLoad hands back the background it displaced, still open; it is closed below once the
  // streams are loaded. Elements that had to be skipped do not change the result, which is S_OK
  // for any document that is not empty.
  if (!add) replaced = BackgroundLoad(document);
  if (const ElementPtr streams = ChildGet(document.Peek(), u"mixer_streams"); !streams.IsEmpty()) StreamsLoad(streams);
  if (!replaced.IsEmpty()) InputClose_I(replaced, u"Mixer_LoadXML");
  const XMLNodePtr stats = Self()->StatNodeGet(u"stat");
  if (!stats.IsEmpty()) stats.Peek()->AttrRemove();
  return S_OK;
}

// The object of an input element's kind; E_FAIL for another name.
template <class T, class TItem, class TFile, class TElement>
HRESULT IVxMixerImpl<T, TItem, TFile, TElement>::ObjectByKind(LPCWSTR kind, CComPtr<IVxObject>& object) {
  // The sync mode selects -1 or 1 here just as in StreamsLoad; the two have to agree for
  // backgrounds and streams to be created alike.
  return VxStreamXML::ObjectByKind<TFile>(kind, Self()->IsSyncMode_I(0) ? -1 : 1, object);
}

// An item for the object, loaded from the element when asked, in the mixer's format and started.
template <class T, class TItem, class TFile, class TElement>
HRESULT IVxMixerImpl<T, TItem, TFile, TElement>::LoadedItemMake(IVxObject* object, const TElement& element, bool load,
                                                                bool background, TItem& out) {
  T* self = Self();
  const XMLNodePtr settings = self->ObjectNode_I();
  CCoVxItem* made = nullptr;
  HRESULT hr = CCoVxItem::CreateInstance(&made);
  if (FAILED(hr)) return hr;
  // From here item owns the new object, and made is a plain pointer that is valid only as long as
  // item holds it.
  TItem item(CAutoObjAdopt<CCoVxItem>{made});
  made->MixerSet(true);
  made->SetOwner_I(object, self->GetUnknown());
  made->UpdatePlayTime(true, false);
  // Looping is on unless the setting turns it off. It is set before the element is loaded, so the
  // element's own properties are applied after it.
  if (PropsBoolGet(settings, u"file.loop", 1)) {
    if (CComQIPtr<IVxProps> props{object}) props->PropsSet(CComBSTR(u"loop"), CComBSTR(u"true"));
  }
  if (load) {
    // IVxPersist loads from text, so the element is turned back into XML first.
    CComBSTR xml;
    element.Peek()->ElementSaveXML(xml);
    CComQIPtr<IVxPersist> persist(made->GetUnknown());
    hr = persist ? persist->PersistLoad(nullptr, xml, nullptr) : E_NOINTERFACE;
    if (FAILED(hr)) {
      InputClose_I(item, u"Mixer_LoadXML");
      return hr;
    }
  }
  // In sync mode, unless the setting forbids it, the item is given the mixer's output format
  // before it starts.
  if (self->IsSyncMode_I(0) && PropsBoolGet(settings, u"sync_mode.control_fps", 1)) {
    VX_VID_PROPS output{};
    self->FormatVideoGet(eVxFT_Convert, &output, nullptr, nullptr);
    _UpdateItemVProps(item, output, background);
  }
  made->PropsSet(CComBSTR(u"plugins.internal"), CComBSTR(self->IsSyncMode_I(3) ? u"true" : u"false"));
  hr = made->FilePlayPause_I(false, -1.0);
  if (FAILED(hr)) {
    // The object may be one that another stream is playing, so this failure goes through
    // LoadedItemDrop_I, which checks for that before closing anything.
    LoadedItemDrop_I(item);
    return hr;
  }
  // The item is entered as a reader only after it has started, and out is written last, so after a
  // failure the caller's item is unchanged.
  ReaderEnter_I(item);
  out = item;
  return S_OK;
}

// An object shared by "ref_id" with a stream already in the table plays on for that stream.
template <class T, class TItem, class TFile, class TElement>
void IVxMixerImpl<T, TItem, TFile, TElement>::LoadedItemDrop_I(const TItem& item) {
  // An object that is no input of the mixer belongs to this item alone and is closed with it.
  // Otherwise only this item's reader leaves and the item is let go, while the object stays open.
  if (!IsInput(item.Peek()->GetUnknown())) return InputClose_I(item, u"Mixer_LoadXML");
  CComQIPtr<IVxSource_I> source(item.Peek()->Inner().p);
  ReaderLeave_I(item, source);
  VxItem_LetGo(item);
}

template <class T, class TItem, class TFile, class TElement>
TItem IVxMixerImpl<T, TItem, TFile, TElement>::BackgroundLoad(const TElement& document) {
  const ElementPtr holder = ChildGet(document.Peek(), u"background");
  // No background element, or an empty one, keeps the present background; the empty result tells
  // Mixer_LoadXML that there is nothing to close.
  if (holder.IsEmpty() || holder.Peek()->ChildCount() == 0) return TItem();
  // Only the first child counts; further ones are ignored.
  const ElementPtr element = holder.Peek()->ElementChildAt(0);
  CComBSTR kind;
  element.Peek()->NameGet(kind);
  CComPtr<IVxObject> object;
  TItem item;
  // The new item is made and started before the old one is touched, so a background that fails to
  // load leaves the current one in place.
  if (FAILED(ObjectByKind(kind, object)) || FAILED(LoadedItemMake(object, element, true, true, item))) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "IVxMixerImpl::Mixer_LoadXML",
                u"WARNING !!! IVxMixerImpl::Mixer_LoadXML() - background %ws SKIPPED\n", Shown(kind.m_str));
    return TItem();
  }
  TItem old;
  {
    // The engine lock covers the swap and both connection changes, so code holding it never sees
    // the new background half connected. The stream lock is taken inside it and released before
    // ConnectStream is called; keep that order.
    CComCritSecLock<CComAutoCriticalSection> engine(m_csEngine);
    {
      CRWSynchroLock lock(m_lockStreams, true);
      // A background loops whatever "file.loop" says.
      if (CComQIPtr<IVxProps> props{object}) props->PropsSet(CComBSTR(u"loop"), CComBSTR(u"true"));
      old = m_background;
      m_background = item;
    }
    if (!old.IsEmpty()) ConnectStream(old, false, -1.0, u"Mixer_LoadXML");
    ConnectStream(item, true, -1.0, u"Mixer_LoadXML");
  }
  return old;
}

// Every input element of the stream list in order; an element that cannot be made, loaded or
// started, or whose id is taken, is skipped with a warning naming it.
template <class T, class TItem, class TFile, class TElement>
void IVxMixerImpl<T, TItem, TFile, TElement>::StreamsLoad(const TElement& streams) {
  const auto make = [&](IVxObject* object, const ElementPtr& element, bool load, TItem& item) {
    return LoadedItemMake(object, element, load, false, item);
  };
  const auto add = [&](const std::u16string& id, const TItem& item) {
    {
      CRWSynchroLock lock(m_lockStreams, true);
      // The id is tested and the entry added under one write lock, so two loads cannot both add
      // the same id. On false the item was never in the table and still has to be dropped.
      if (StreamIndexOf_I(id.c_str()) >= 0) return false;
      m_streams.push_back(Entry{id, item});
    }
    item.Peek()->PropsSet(CComBSTR(u"stream_id"), CComBSTR(id.c_str()));
    // Below the paused state the stream is only listed here, not connected.
    if (Self()->StateRead() >= eVxS_Paused) ConnectStream(item, true, -1.0, u"Mixer_LoadXML");
    return true;
  };
  // An item that was not added may share its object with a listed stream, hence the drop that
  // checks instead of a plain close.
  const auto close = [&](const TItem& item) { LoadedItemDrop_I(item); };
  VxStreamXML::StreamsLoad<TItem, TFile>(streams.Peek(), Self()->IsSyncMode_I(0) ? -1 : 1, false, u"IVxMixerImpl", make,
                                         add, close);
}

using VxMixerEngine = IVxMixerImpl<CCoVxMixer, CAutoObj<CCoVxItem>, CCoVxFile, VxScenes::ElementPtr>;
// The member templates are defined in this source file, so other files can link to them only
// through these instantiations. They need to follow any change to the template arguments or
// signatures.
template HRESULT VxMixerEngine::Mixer_SaveXML(const VxScenes::ElementPtr&, const VxScenes::ElementPtr&);
template HRESULT VxMixerEngine::Mixer_LoadXML(const VxScenes::ElementPtr&, const VxScenes::ElementPtr&);
