// The composer's streams in its description: each input an element under "mixer_streams" with its
// "stream_id", inputs of one "ref_id" sharing one object; a description may also name a
// background input, which is started with the composer but never drawn.
#include "Base/VxLog.h"
#include "Classes/VxObjectBase.h"
#include "Classes/VxStreamXML.h"
#include "CoVxComposer.h"
#include "XML/XMLProps.h"

namespace {
constexpr char kSource[] = "VxComposerXML.cpp";
using VxScenes::ElementPtr;
}  // namespace

// Copies the entries under the lock and writes the XML from the copy, so building the document
// does not hold up changes to the list. The background input is kept apart in m_background and is
// not among these entries.
template <class T, class TItem, class TFile, class TElement>
HRESULT IVxComposerImpl<T, TItem, TFile, TElement>::Mixer_SaveXML(const TElement& document, const TElement&) {
  if (document.IsEmpty()) return E_INVALIDARG;
  std::vector<Entry> entries;
  {
    CRWSynchroLock lock(m_lockStreams, false);
    entries = m_deqStreams;
  }
  return VxStreamXML::StreamsSave(document.Peek(), TItem(), entries);
}

template <class T, class TItem, class TFile, class TElement>
HRESULT IVxComposerImpl<T, TItem, TFile, TElement>::Mixer_LoadXML(const TElement& document, const TElement& params) {
  if (document.IsEmpty()) return E_INVALIDARG;
  // Without the "add" flag the document replaces the present streams. With it they stay, new ones
  // are appended and the background is left alone.
  const bool add = !params.IsEmpty() && params.Peek()->ElementBoolGet(u"add", false);
  if (!add) {
    StreamsRemoveByIndex(0, 32767, 0.0);
    BackgroundLoad(document);
  }
  // A document without streams still succeeds. Failures of single streams are not reported either,
  // because StreamsLoad returns nothing.
  if (const ElementPtr streams = document.Peek()->ElementNodeGet(u"mixer_streams", false); !streams.IsEmpty())
    StreamsLoad(streams);
  return S_OK;
}

template <class T, class TItem, class TFile, class TElement>
HRESULT IVxComposerImpl<T, TItem, TFile, TElement>::ObjectByKind(LPCWSTR kind, CComPtr<IVxObject>& object) {
  return VxStreamXML::ObjectByKind<TFile>(kind, 1, object);
}

// An item with the composer as owner, loaded from the element when asked, and started.
template <class T, class TItem, class TFile, class TElement>
HRESULT IVxComposerImpl<T, TItem, TFile, TElement>::LoadedItemMake(IVxObject* object, const TElement& element,
                                                                   TItem& out) {
  // The output item is assigned at the very end, so after a failure the caller's variable is
  // unchanged.
  CCoVxItem* made = nullptr;
  HRESULT hr = CCoVxItem::CreateItem_I(object, Self()->GetUnknown(), &made);
  if (FAILED(hr)) return hr;
  // Adopts the reference that CreateItem_I handed over, so leaving the method releases it without
  // a separate call.
  TItem item(CAutoObjAdopt<CCoVxItem>{made});
  // An empty element means the object is already loaded, as when several inputs share it; it is
  // then just started.
  if (!element.IsEmpty()) {
    CComBSTR xml;
    element.Peek()->ElementSaveXML(xml);
    CComQIPtr<IVxPersist> persist(made->GetUnknown());
    hr = persist ? persist->PersistLoad(nullptr, xml, nullptr) : E_NOINTERFACE;
  }
  if (SUCCEEDED(hr)) {
    // The pixel format is asked for after the load and before the start.
    InputPixelFormatAsk_I(object);
    hr = made->FilePlayPause_I(false, -1.0);
  }
  if (FAILED(hr)) {
    // The item exists by now, so a failed load or start must close it and not just drop the
    // reference.
    ItemClose_I(item, u"Mixer_LoadXML");
    return hr;
  }
  out = item;
  return S_OK;
}

template <class T, class TItem, class TFile, class TElement>
void IVxComposerImpl<T, TItem, TFile, TElement>::BackgroundLoad(const TElement& document) {
  // Without a "background" element, or with an empty one, the present background stays. If there
  // are several children, the first is used.
  const ElementPtr holder = document.Peek()->ElementNodeGet(u"background", false);
  if (holder.IsEmpty() || holder.Peek()->ChildCount() == 0) return;
  const ElementPtr element = holder.Peek()->ElementChildAt(0);
  CComBSTR kind;
  element.Peek()->NameGet(kind);
  CComPtr<IVxObject> object;
  TItem item;
  // The new input is fully made before the old one is touched, so a failure leaves the old
  // background in place.
  if (FAILED(ObjectByKind(kind, object)) || FAILED(LoadedItemMake(object, element, item))) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "IVxComposerImpl::Mixer_LoadXML",
                u"WARNING !!! IVxComposerImpl::Mixer_LoadXML() - background %ws SKIPPED\n", kind.m_str ? kind.m_str : u"");
    return;
  }
  // Set after the load, so it overrides a loop setting that came from the element.
  if (CComQIPtr<IVxProps> props{object}) props->PropsSet(CComBSTR(u"loop"), CComBSTR(u"true"));
  TItem old;
  {
    // The lock covers the exchange alone; connecting and closing follow outside it.
    CRWSynchroLock lock(m_lockStreams, true);
    old = m_background;
    m_background = item;
  }
  if (!old.IsEmpty()) ConnectStream(old, false, -1.0, u"Mixer_LoadXML");
  ConnectStream(item, true, -1.0, u"Mixer_LoadXML");
  // The old input is closed last, after it has been disconnected and the new one connected.
  if (!old.IsEmpty()) VxItem_Close(old, u"Mixer_LoadXML", false);
}

// Supplies the three steps that VxStreamXML::StreamsLoad calls for the inputs: make an item, add
// it to the list, or close it.
template <class T, class TItem, class TFile, class TElement>
void IVxComposerImpl<T, TItem, TFile, TElement>::StreamsLoad(const TElement& streams) {
  const auto make = [&](IVxObject* object, const ElementPtr& element, bool load, TItem& item) {
    return LoadedItemMake(object, load ? element : ElementPtr(), item);
  };
  const auto add = [&](const std::u16string& id, const TItem& item) {
    {
      // The search and the insertion share one lock, so two loads cannot both find the same id
      // free. A taken id returns false, with the item neither listed nor connected.
      CRWSynchroLock lock(m_lockStreams, true);
      const bool taken = IndexOf_I(id.c_str()) >= 0;
      VX_ASSERT_TEXT_AT(kSource, !taken, "Iter == m_deqStreams.end()");
      if (taken) return false;
      m_deqStreams.push_back(Entry{id, item});
    }
    item.Peek()->PropsSet(CComBSTR(u"stream_id"), CComBSTR(id.c_str()));
    // A stopped composer gets the stream listed but not connected here.
    if (Self()->StateRead() > eVxS_Stopped) ConnectStream(item, true, -1.0, u"Mixer_LoadXML");
    return true;
  };
  const auto close = [&](const TItem& item) { ItemClose_I(item, u"Mixer_LoadXML"); };
  VxStreamXML::StreamsLoad<TItem, TFile>(streams.Peek(), 1, true, u"IVxComposerImpl", make, add, close);
}

using VxComposerEngine = IVxComposerImpl<CCoVxComposer, CAutoObj<CCoVxItem>, CCoVxFile, VxScenes::ElementPtr>;
// Instantiates the two methods called from other source files; the helpers they use are
// instantiated along with them.
template HRESULT VxComposerEngine::Mixer_SaveXML(const VxScenes::ElementPtr&, const VxScenes::ElementPtr&);
template HRESULT VxComposerEngine::Mixer_LoadXML(const VxScenes::ElementPtr&, const VxScenes::ElementPtr&);
