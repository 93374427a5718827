// The composer's stream table: the streams by id and index, adding (with the replacement of an
// existing id in place), removing and reordering, the items made from paths and objects and their
// connection to the composer, the engine's start, stop and close, and the position and rate handed
// to every input.
#include <algorithm>
#include <cmath>

#include "Base/VxLog.h"
#include "Base/VxUrlMask.h"
#include "Classes/VxObjectBase.h"
#include "Classes/VxPersist.h"
#include "Classes/VxStreamTable.h"
#include "CoVxComposer.h"
#include "XML/XMLProps.h"

namespace {
constexpr char kSource[] = "VxComposerStreams.cpp";
using namespace VxComposerHr;

// Keeps the low 32 bits for the %08X fields of the traces. In a 64-bit process two objects can
// show the same value, so it serves for logging and not as a key.
UINT Address(const void* p) { return static_cast<UINT>(reinterpret_cast<uintptr_t>(p)); }
// Turns null into an empty string for the traces and comparisons, which need a real string.
// IndexOf_I therefore treats a null id like an empty one.
LPCWSTR Shown(LPCWSTR text) { return text ? text : u""; }

HRESULT TextSet(IUnknown* object, LPCWSTR name, LPCWSTR value) {
  CComQIPtr<IVxProps> props(object);
  return props ? props->PropsSet(CComBSTR(name), CComBSTR(value)) : E_NOINTERFACE;
}

// The channel of an item's events: its file name.
CComBSTR ItemFileName(CCoVxItem* item) {
  // The getter writes straight into the empty CComBSTR's pointer, and the CComBSTR then frees the
  // string. A name that already held text would lose it here.
  CComBSTR name;
  item->FileNameGet(&name.m_str);
  return name;
}
}  // namespace

bool VxComposerIsPlaylist(LPCWSTR path) {
  // The closing null marks the end of the list, which is passed on without a count. New extensions
  // go before it.
  static const LPCWSTR kExtensions[] = {u".mpl", u".m-list", u".xml", nullptr};
  return VxStreamTable::IsPlaylist(path, kExtensions);
}

template <class T, class TItem, class TFile, class TElement>
IVxComposerImpl<T, TItem, TFile, TElement>::IVxComposerImpl() {
  // A manual-reset event: once Mixer_Stop sets it, it stays set for every waiter until Mixer_Start
  // resets it.
  m_hStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_hUploadTimer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
  // Throws a plain HRESULT, so code that creates the composer has to catch that type. No composer
  // exists without both handles.
  if (!m_hStop || !m_hUploadTimer) throw static_cast<HRESULT>(E_OUTOFMEMORY);
}

template <class T, class TItem, class TFile, class TElement>
IVxComposerImpl<T, TItem, TFile, TElement>::~IVxComposerImpl() {
  CloseHandle(m_hStop);
  CloseHandle(m_hUploadTimer);
}

// ---- lookups ----

template <class T, class TItem, class TFile, class TElement>
LONG IVxComposerImpl<T, TItem, TFile, TElement>::IndexOf_I(LPCWSTR id) const {
  // Ids compare without regard to case, so "CAM1" finds "cam1". Takes no lock itself: the caller
  // holds m_lockStreams, and the index is good only while it does.
  for (size_t i = 0; i < m_deqStreams.size(); ++i)
    if (_wcsicmp(m_deqStreams[i].id.c_str(), Shown(id)) == 0) return static_cast<LONG>(i);
  return -1;
}

// Compares raw pointers with the items' GetUnknown(), so the caller must pass the object's
// IUnknown and not just any interface of it. The caller also holds m_lockStreams. Null gives -1.
template <class T, class TItem, class TFile, class TElement>
LONG IVxComposerImpl<T, TItem, TFile, TElement>::IndexOfItem_I(IUnknown* item) const {
  if (!item) return -1;
  for (size_t i = 0; i < m_deqStreams.size(); ++i)
    if (m_deqStreams[i].item.Peek()->GetUnknown() == item) return static_cast<LONG>(i);
  return -1;
}

// Copies the item handles under the read lock. The caller can then connect or disconnect items
// without holding the table, and an item removed meanwhile stays alive through its copy.
template <class T, class TItem, class TFile, class TElement>
std::vector<TItem> IVxComposerImpl<T, TItem, TFile, TElement>::StreamItems_I() {
  std::vector<TItem> items;
  CRWSynchroLock lock(m_lockStreams, false);
  for (const Entry& entry : m_deqStreams)
    if (!entry.item.IsEmpty()) items.push_back(entry.item);
  return items;
}

template <class T, class TItem, class TFile, class TElement>
CAutoObj<VxComposerStream> IVxComposerImpl<T, TItem, TFile, TElement>::ItemStreamGet(const TItem& item, bool create) {
  return VxStreamTable::ItemStream<VxComposerStream>(item, create);
}

// ---- IVxStreams: queries ----

template <class T, class TItem, class TFile, class TElement>
STDMETHODIMP IVxComposerImpl<T, TItem, TFile, TElement>::StreamsGetCount(LONG* _pnCount) {
  CRWSynchroLock lock(m_lockStreams, false);
  if (_pnCount) *_pnCount = static_cast<LONG>(m_deqStreams.size());
  return S_OK;
}

template <class T, class TItem, class TFile, class TElement>
STDMETHODIMP IVxComposerImpl<T, TItem, TFile, TElement>::StreamsGetByIndex(LONG _nIndex, BSTR* _pbsStreamID,
                                                                           IVxItem** _ppItem) {
  CRWSynchroLock lock(m_lockStreams, false);
  const LONG count = static_cast<LONG>(m_deqStreams.size());
  // Negative indexes count from the end. With three streams, -1 is entry 2 and -3 is entry 0,
  // while 3 and -4 are refused. The string and the item reference given out belong to the caller.
  if (_nIndex < -count || _nIndex >= count) return kInvalidIndex;
  const Entry& entry = m_deqStreams[_nIndex < 0 ? _nIndex + count : _nIndex];
  if (_pbsStreamID) *_pbsStreamID = SysAllocString(entry.id.c_str());
  if (_ppItem) {
    *_ppItem = entry.item.Peek();
    (*_ppItem)->AddRef();
  }
  return S_OK;
}

template <class T, class TItem, class TFile, class TElement>
STDMETHODIMP IVxComposerImpl<T, TItem, TFile, TElement>::StreamsGet(BSTR _bsStreamID, LONG* _pnIndex,
                                                                    IVxItem** _ppItem) {
  CRWSynchroLock lock(m_lockStreams, false);
  const LONG at = IndexOf_I(_bsStreamID);
  // Written before the check, so a caller gets -1 along with kNotFound. The item pointer is left
  // untouched in that case.
  if (_pnIndex) *_pnIndex = at;
  if (at < 0) return kNotFound;
  if (_ppItem) {
    *_ppItem = m_deqStreams[at].item.Peek();
    (*_ppItem)->AddRef();
  }
  return S_OK;
}

// ---- IVxStreams: adding ----

template <class T, class TItem, class TFile, class TElement>
STDMETHODIMP IVxComposerImpl<T, TItem, TFile, TElement>::StreamsAdd(BSTR _bsStreamID, IUnknown* _pObjectOrRef,
                                                                    BSTR _bsPath, BSTR _bsParams, IVxItem** _ppItem,
                                                                    DOUBLE _dblTimeForChange) {
  VX_TRACE_AT(kSource, eVxLL_Info, "IVxStreamImpl::StreamAdd", u"IVxStreamImpl::StreamAdd(%ws,%ws,%ws,%.5f) - START\n",
              Shown(_bsStreamID), MaskUrl(Shown(_bsPath)).c_str(), MaskUrlsInLine(Shown(_bsParams)).c_str(),
              _dblTimeForChange);
  if (_ppItem) *_ppItem = nullptr;
  T* self = Self();
  // An empty id counts as none: the stream gets a default id and never replaces an existing entry.
  const bool given = _bsStreamID && *_bsStreamID;
  std::u16string id = given ? std::u16string(_bsStreamID) : VxStreamTable::DefaultId(0);
  TItem old;
  // With a given id, the item now in that place is told to finish before its successor is made.
  // The table itself does not change until StreamPut_I, so a failed creation leaves the old entry
  // where it was.
  if (given) {
    CRWSynchroLock lock(m_lockStreams, true);
    const LONG at = IndexOf_I(id.c_str());
    if (at >= 0 && m_deqStreams[at].item.Peek()->Inner()) {
      old = m_deqStreams[at].item;
      old.Peek()->Finish(true, 0);
    }
  }
  // Made without the table lock, because creating and starting an input can take time and would
  // otherwise block every lookup. Looping is on unless the composer's "file.loop" property says
  // otherwise.
  TItem item;
  HRESULT hr = CreateVxItem(_pObjectOrRef, _bsPath, _bsParams, PropsBoolGet(self->ObjectNode_I(), u"file.loop", 1) != 0,
                            item);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "IVxStreamImpl::StreamAdd",
                u"###Err### IVxStreamImpl::StreamAdd(%ws,%ws,%ws) - CreateVxItem() FAILED hr=%08X\n", id.c_str(),
                MaskUrl(Shown(_bsPath)).c_str(), MaskUrlsInLine(Shown(_bsParams)).c_str(), static_cast<UINT>(hr));
    return hr;
  }
  // Prepares the effect before the swap, outside the locks. Types beginning with "fade" in any
  // case are skipped: "Fade-in" becomes "fade-in" and needs nothing here, while "Wipe" is prepared
  // as "wipe" with the composer's output formats.
  if (!old.IsEmpty()) {
    const XMLNodePtr description = TransitionDescBuild(_bsParams, _dblTimeForChange);
    CComBSTR type;
    if (!description.IsEmpty()) XMLParse::PropsGetStr(description, u"type", type, u"");
    std::u16string lower(Shown(type.m_str));
    // Only ASCII is lowered, since std::tolower is undefined for values that do not fit an
    // unsigned char.
    for (char16_t& c : lower) c = static_cast<char16_t>(c < 0x80 ? std::tolower(c) : c);
    if (!lower.empty() && lower.rfind(u"fade", 0) != 0) {
      VX_AV_PROPS output{};
      self->FormatVideoGet(eVxFT_Convert, &output.vidProps, nullptr, nullptr);
      self->FormatAudioGet(eVxFT_Convert, &output.audProps, nullptr, nullptr);
      item.Peek()->TransitionEffectPrepare(lower.c_str(), old.Peek(), &output);
    }
  }
  TItem replaced;
  CAutoObj<VxComposerStream> repause;
  StreamPut_I(id, given, item, _bsParams, _dblTimeForChange, replaced, repause);
  // Set after the insertion, because StreamPut_I may have moved a default id on to the next free
  // one.
  item.Peek()->PropsSet(CComBSTR(u"stream_id"), CComBSTR(id.c_str()));
  // Filled only if an entry was replaced and no transition took the old item over. The new item is
  // already in the table, so SharedInput_I sees it: adding the same object again under its id
  // neither disconnects nor closes that object.
  if (!replaced.IsEmpty()) {
    VX_TRACE_AT(kSource, eVxLL_Info, "IVxStreamImpl::StreamAdd", u"IVxStreamImpl::StreamAdd(%ws,%ws,%ws) - CONNECT\n",
                id.c_str(), MaskUrl(Shown(_bsPath)).c_str(), MaskUrlsInLine(Shown(_bsParams)).c_str());
    if (!SharedInput_I(replaced)) ConnectStream(replaced, false, -1.0, u"StreamAdd");
    ItemClose_I(replaced, u"StreamAdd");
  }
  if (_ppItem) {
    *_ppItem = item.Peek();
    (*_ppItem)->AddRef();
  }
  // The stream was paused before the replacement and resumed for it. It is paused again last, once
  // the new item is connected and the old one closed.
  if (!repause.IsEmpty()) repause.Peek()->Stream_PlayPause(0.0);
  VX_TRACE_AT(kSource, eVxLL_Info, "IVxStreamImpl::StreamAdd", u"IVxStreamImpl::StreamAdd(%ws,%ws,%ws) - DONE\n",
              id.c_str(), MaskUrl(Shown(_bsPath)).c_str(), MaskUrlsInLine(Shown(_bsParams)).c_str());
  return S_OK;
}

// The insertion under the start lock and the write lock: a new entry, or the replacement of the
// entry of a given id, whose stream the new item continues in (a transition may take the
// replaced item over).
template <class T, class TItem, class TFile, class TElement>
void IVxComposerImpl<T, TItem, TFile, TElement>::StreamPut_I(std::u16string& id, bool given, const TItem& item,
                                                             LPCWSTR param, double time, TItem& replaced,
                                                             CAutoObj<VxComposerStream>& repause) {
  T* self = Self();
  CCoVxItem* made = item.Peek();
  made->UpdatePlayTime(true, false);
  eVxState objectState = eVxS_Stopped;
  if (const CComPtr<IVxObject> inner = made->Inner()) inner->ObjectStateGet(&objectState);
  bool connect = false;
  double connectTime = -1.0;
  // Shared with Mixer_Start, so an item cannot slip in between the connecting of the streams and
  // the start of the engine. It is taken before m_lockStreams; PositionSet and Mixer_Start keep
  // the same order.
  std::lock_guard start(m_csStart);
  {
    CRWSynchroLock lock(m_lockStreams, true);
    // The search and the insertion happen under one write lock, so a free id cannot be taken in
    // between. Without a given id, each taken default leads to DefaultId(1), DefaultId(2) and so
    // on until one is free. A given id that exists leads to the replacement below.
    for (int n = 1;; ++n) {
      const LONG at = IndexOf_I(id.c_str());
      if (at < 0) {
        m_deqStreams.push_back(Entry{id, item});
        const eVxState composer = self->StateRead();
        // Connects now only if both the composer and the object are past the stopped state. In a
        // stopped composer the item waits for Mixer_Start. The connect time follows the composer:
        // -1.0 plays when it is running, 0.0 holds the stream paused otherwise.
        connect = composer > eVxS_Stopped && objectState > eVxS_Stopped;
        connectTime = composer == eVxS_Running ? -1.0 : 0.0;
        break;
      }
      if (!given) {
        id = VxStreamTable::DefaultId(n);
        continue;
      }
      replaced = m_deqStreams[at].item;
      m_deqStreams[at].item = item;
      const CAutoObj<VxComposerStream> stream = ItemStreamGet(replaced, false);
      eVxState streamState = eVxS_Stopped;
      if (!stream.IsEmpty()) stream.Peek()->StateGet(&streamState, nullptr);
      // A replacement is judged by the state of the stream it continues in and not by the
      // composer's state.
      const bool live = streamState > eVxS_Stopped && objectState > eVxS_Stopped;
      connect = live;
      const XMLNodePtr description = TransitionDescBuild(param, time);
      if (!description.IsEmpty() && !replaced.IsEmpty() && live) {
        // The old item goes on as part of the transition, so it gives up its stream and `replaced`
        // is emptied. StreamsAdd would otherwise disconnect and close an item the transition still
        // uses.
        made->TransitionStart(replaced.Peek(), 0, description, time < 0);
        replaced.Peek()->ObjectValRemove(u"mix_stream");
        replaced = TItem();  // the transition holds it now
      } else if (streamState == eVxS_Paused) {
        // Opens the gate for the change, so the new item's frames are not held there while it
        // connects. The caller pauses the stream again through `repause`.
        stream.Peek()->Stream_PlayPause(-1.0);
        repause = stream;
      }
      if (!stream.IsEmpty()) {
        // The new item takes over the stream, with its buffered sound and its picture part, and
        // the old item loses its link to it. If the link stayed, disconnecting the old item in
        // StreamsAdd would stop the stream the new one is using.
        VxStreamTable::ItemStreamSet(item, stream);
        if (!replaced.IsEmpty()) replaced.Peek()->ObjectValRemove(u"mix_stream");
      }
      break;
    }
  }
  // Connects after the table lock is released, since ConnectStream raises events and calls into
  // the item. The start lock is still held.
  if (connect) ConnectStream(item, true, connectTime, u"StreamAdd");
}

// ---- IVxStreams: removing and reordering ----

template <class T, class TItem, class TFile, class TElement>
void IVxComposerImpl<T, TItem, TFile, TElement>::ItemRemove_I(const TItem& item, LPCWSTR label) {
  if (!SharedInput_I(item)) ConnectStream(item, false, -1.0, label);
  if (const CAutoObj<VxComposerStream> stream = ItemStreamGet(item, false); !stream.IsEmpty()) {
    stream.Peek()->Stream_Flush(true);
    std::lock_guard lock(m_csRemoved);
    m_removed.push_back(stream);  // its textures go on the draw thread
  }
  ItemClose_I(item, label);
}

// Tells whether another entry or the background plays the same object through an item of its own.
// The item itself does not count, so the answer is the same whether or not it is still in the
// table. An item without an inner object is never shared.
template <class T, class TItem, class TFile, class TElement>
bool IVxComposerImpl<T, TItem, TFile, TElement>::SharedInput_I(const TItem& item) {
  if (item.IsEmpty() || !item.Peek()->Inner()) return false;
  IUnknown* object = item.Peek()->GetUnknown();
  const auto plays = [&](const TItem& other) {
    return !other.IsEmpty() && !other.IsEqualObject(item) && IsEqualItems(other.Peek()->GetUnknown(), object);
  };
  CRWSynchroLock lock(m_lockStreams, false);
  return plays(m_background) ||
         std::any_of(m_deqStreams.begin(), m_deqStreams.end(), [&](const Entry& entry) { return plays(entry.item); });
}

template <class T, class TItem, class TFile, class TElement>
void IVxComposerImpl<T, TItem, TFile, TElement>::ItemClose_I(const TItem& item, LPCWSTR label) {
  // A shared object must keep running for its other user, so the item only lets go of it. The last
  // user closes it.
  if (SharedInput_I(item))
    VxItem_LetGo(item);
  else
    VxItem_Close(item, label, false);
}

template <class T, class TItem, class TFile, class TElement>
STDMETHODIMP IVxComposerImpl<T, TItem, TFile, TElement>::StreamsRemove(IVxItem* _pItem, DOUBLE) {
  TItem item;
  {
    CRWSynchroLock lock(m_lockStreams, true);
    if (m_deqStreams.empty()) return kEmpty;
    VX_TRACE_AT(kSource, eVxLL_Info, "IVxStreamImpl::StreamRemove", u"IVxStreamImpl::StreamRemove(%08X) Size:%d\n",
                Address(_pItem), static_cast<int>(m_deqStreams.size()));
    // COM guarantees one IUnknown pointer per object, but an IVxItem pointer may differ from it,
    // so the identity is asked for before the search. A null item gives a null identity and ends
    // as kNotFound.
    CComPtr<IUnknown> identity;
    if (_pItem) _pItem->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity.p));
    const LONG at = IndexOfItem_I(identity);
    if (at < 0) return kNotFound;
    item = m_deqStreams[at].item;
    m_deqStreams.erase(m_deqStreams.begin() + at);
  }
  // Runs after the block has released the write lock, on the handle copied before the erase. That
  // handle keeps the item alive until it is closed.
  ItemRemove_I(item, u"StreamRemove");
  return S_OK;
}

template <class T, class TItem, class TFile, class TElement>
STDMETHODIMP IVxComposerImpl<T, TItem, TFile, TElement>::StreamsRemoveByIndex(LONG _nIndex, LONG _nExtraCount, DOUBLE) {
  std::vector<TItem> removed;
  {
    CRWSynchroLock lock(m_lockStreams, true);
    const LONG count = static_cast<LONG>(m_deqStreams.size());
    LONG low = 0, high = 0;
    if (const HRESULT hr = VxStreamTable::RemovalRange(_nIndex, _nExtraCount, count, &low, &high); FAILED(hr))
      return hr;
    VX_TRACE_AT(kSource, eVxLL_Info, "IVxStreamImpl::StreamRemoveByIndex",
                u"IVxStreamImpl::StreamRemoveByIndex(%d,%d -> [%d...%d]) Deq Size:%d\n", _nIndex, _nExtraCount, low,
                high, count);
    // The range includes both ends, hence the + 1 in the erase. With low 1 and high 2 of four
    // entries, entries 1 and 2 go and the former entry 3 becomes entry 1. The handles are copied
    // first, because erasing destroys the entries.
    for (LONG i = low; i <= high; ++i) removed.push_back(m_deqStreams[i].item);
    m_deqStreams.erase(m_deqStreams.begin() + low, m_deqStreams.begin() + high + 1);
  }
  for (const TItem& item : removed) ItemRemove_I(item, u"StreamRemoveByIndex");
  return S_OK;
}

template <class T, class TItem, class TFile, class TElement>
STDMETHODIMP IVxComposerImpl<T, TItem, TFile, TElement>::StreamsReorder(IVxItem* _pItem, LONG _nIndexOffset, DOUBLE) {
  VX_TRACE_AT(kSource, eVxLL_Info, "IVxStreamImpl::StreamReorder", u"IVxStreamImpl::StreamReorder(%08X,%d)\n",
              Address(_pItem), _nIndexOffset);
  CComPtr<IUnknown> identity;
  if (_pItem) _pItem->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity.p));
  CRWSynchroLock lock(m_lockStreams, true);
  const LONG from = IndexOfItem_I(identity);
  if (from < 0) return E_INVALIDARG;
  // The target is the entry's final index, which also fits the insertion after the erase. Moving A
  // from 0 to 2 in A B C leaves B C, and inserting at 2 gives B C A.
  const LONG to = VxStreamTable::ReorderTarget(from, _nIndexOffset, static_cast<LONG>(m_deqStreams.size()));
  if (to == from) return S_FALSE;
  // A copy and not a reference, since the erase on the next line destroys the original.
  Entry entry = m_deqStreams[from];
  m_deqStreams.erase(m_deqStreams.begin() + from);
  m_deqStreams.insert(m_deqStreams.begin() + to, entry);
  return S_OK;
}

// ---- the background: only a description sets one ----

template <class T, class TItem, class TFile, class TElement>
STDMETHODIMP IVxComposerImpl<T, TItem, TFile, TElement>::StreamsBackgroundSet(IUnknown*, BSTR _bsPath, BSTR _bsParams,
                                                                              IVxItem** _ppItem, DOUBLE) {
  VX_TRACE_AT(kSource, eVxLL_Info, "IVxComposerImpl::StreamsBackgroundSet",
              u"IVxComposerImpl(%08X)::StreamsBackgroundSet(%ws,%ws)\n", Address(this), MaskUrl(Shown(_bsPath)).c_str(),
              MaskUrlsInLine(Shown(_bsParams)).c_str());
  // The arguments are only traced. The caller gets a null item and S_FALSE, and the current
  // background stays as it is.
  if (_ppItem) *_ppItem = nullptr;
  return S_FALSE;
}

template <class T, class TItem, class TFile, class TElement>
STDMETHODIMP IVxComposerImpl<T, TItem, TFile, TElement>::StreamsBackgroundGet(BSTR* _pbsPath, IVxItem** _ppItem) {
  TItem background;
  {
    CRWSynchroLock lock(m_lockStreams, false);
    // The handle is copied so that the file name is read without the table lock.
    background = m_background;
  }
  // Both results are cleared first, so S_FALSE for a missing background leaves them null.
  if (_pbsPath) *_pbsPath = nullptr;
  if (_ppItem) *_ppItem = nullptr;
  if (background.IsEmpty()) return S_FALSE;
  if (_pbsPath) background.Peek()->FileNameGet(_pbsPath);
  if (_ppItem) {
    *_ppItem = background.Peek();
    (*_ppItem)->AddRef();
  }
  return S_OK;
}

// ---- items ----

template <class T, class TItem, class TFile, class TElement>
HRESULT IVxComposerImpl<T, TItem, TFile, TElement>::CreateVxItem(IUnknown* object, LPCWSTR path, LPCWSTR param,
                                                                 bool loop, TItem& out) {
  VX_TRACE_AT(kSource, eVxLL_Info, "IVxComposerImpl::CreateVxItem", u"Path:%ws Param:%ws Loop:%d",
              MaskUrl(Shown(path)).c_str(), MaskUrlsInLine(Shown(param)).c_str(), loop ? 1 : 0);
  T* self = Self();
  const XMLNodePtr params = VxPersistParamNode(param);
  CComPtr<IVxObject> inner;
  if (object) {
    ItemObjectGet(object, &inner.p);
    if (!inner) return E_NOINTERFACE;
  } else {
    CComBSTR access;
    XMLParse::PropsGetStr(self->ObjectNode_I(), u"file.external_access", access, u"false");
    // Applied to objects made here from a path. An object passed in by the caller keeps its own
    // external access setting.
    const auto prepare = [&](IVxObject* made) { TextSet(made, u"object::external_access", access.m_str); };
    const HRESULT hr = VxStreamTable::InputObjectMake<TFile>(path, params, param, 1, &VxComposerIsPlaylist, prepare, inner);
    if (FAILED(hr)) return hr;
  }
  CCoVxItem* made = nullptr;
  HRESULT hr = CCoVxItem::CreateItem_I(inner, self->GetUnknown(), &made);
  if (FAILED(hr)) return hr;
  TItem item(CAutoObjAdopt<CCoVxItem>{made});
  if (object)
    made->Props().Peek()->AttrBoolSet(u"external_object", PropsBoolGet(params, u"external_object", 0) != 0, true);
  // The pixel format is settled before the input starts, so its first frames can already arrive in
  // a type the upload takes.
  InputPixelFormatAsk_I(inner);
  CComQIPtr<IVxFile> file(inner);
  hr = file ? file->FilePlayStart() : inner->ObjectStart(nullptr);
  if (FAILED(hr)) {
    // The item exists by now but the caller never sees it, so it has to be closed here.
    VxItem_Close(item, u"CreateVxItem", false);
    return hr;
  }
  if (loop) TextSet(inner, u"loop", u"true");
  out = item;
  return S_OK;
}

template <class T, class TItem, class TFile, class TElement>
void IVxComposerImpl<T, TItem, TFile, TElement>::InputPixelFormatAsk_I(IUnknown* input) {
  CComQIPtr<IVxFormat> format(input);
  if (!format) return;
  VX_VID_PROPS convert{};
  // An input whose type the upload already accepts is left alone, which avoids a needless
  // conversion. Otherwise it is asked for the composer's output type, or for HDYC if the upload
  // does not take that either. The other fields of the input's format stay as read.
  format->FormatVideoGet(eVxFT_Convert, &convert, nullptr, nullptr);
  if (GLImageUpload::Accepts(convert.fccType)) return;
  VX_VID_PROPS output{};
  Self()->FormatVideoGet(eVxFT_Convert, &output, nullptr, nullptr);
  convert.fccType = GLImageUpload::Accepts(output.fccType) ? output.fccType : eQvCC_HDYC;
  format->FormatVideoSet(eVxFT_Convert, &convert);
}

template <class T, class TItem, class TFile, class TElement>
HRESULT IVxComposerImpl<T, TItem, TFile, TElement>::ConnectStream(const TItem& item, bool connect, double time,
                                                                  LPCWSTR label) {
  if (item.IsEmpty()) return E_UNEXPECTED;
  T* self = Self();
  CCoVxItem* made = item.Peek();
  VX_TRACE_AT(kSource, eVxLL_Info, "IVxComposerImpl::ConnectStream", u"IVxComposerImpl::ConnectStream(%08X, %ws) (%ws)\n",
              Address(made), connect ? u"CONNECT" : u"DISCONNECT", Shown(label));
  const bool sync = PropsBoolGet(self->ObjectNode_I(), u"on_event.sync", 0) != 0;
  const CComBSTR name = ItemFileName(made);
  // A disconnected item needs no stream of its own.
  const CAutoObj<VxComposerStream> stream = ItemStreamGet(item, connect);
  CComQIPtr<IVxItem> asItem(made->GetUnknown());
  if (!connect) {
    // The stream stops before the receiver is taken away, so a frame delivered in between is
    // refused by Mix_PutMedia as not running.
    if (!stream.IsEmpty()) stream.Peek()->Stream_Stop();
    const HRESULT hr = VxObjectI_SetInterface(asItem, nullptr, Shown(label));
    self->Events_OnEvent(name, u"disconnect", nullptr, made->GetUnknown(), sync);
    return hr;
  }
  // The receiver is set last: frames can come as soon as the item has it, and by then the stream
  // is started and its play or pause state is set. A negative `time` plays, any other value pauses
  // the stream there.
  stream.Peek()->Stream_Start();
  stream.Peek()->Stream_PlayPause(time);
  made->FilePlayPause_I(false, -1.0);
  self->Events_OnEvent(name, u"connect", nullptr, made->GetUnknown(), sync);
  CComQIPtr<IVxReceiver_I> receiver(self->GetUnknown());
  return VxObjectI_SetInterface(asItem, receiver, u"PlaylistStart");
}

template <class T, class TItem, class TFile, class TElement>
HRESULT IVxComposerImpl<T, TItem, TFile, TElement>::Mixer_Connect(const TItem* item, bool connect, double time,
                                                                  LPCWSTR label) {
  if (item) return ConnectStream(*item, connect, time, label ? label : u"Mixer_Connect");
  HRESULT hr = S_OK;
  // Works on a copy of the table, since connecting raises events and must not hold the table lock.
  // Without an item the result is that of the last stream, or S_OK for an empty table.
  for (const TItem& each : StreamItems_I()) hr = ConnectStream(each, connect, time, label);
  return hr;
}

// ---- start, stop and close ----

template <class T, class TItem, class TFile, class TElement>
HRESULT IVxComposerImpl<T, TItem, TFile, TElement>::Mixer_Start(const TItem* item, double time) {
  std::lock_guard start(m_csStart);
  VX_TRACE_AT(kSource, eVxLL_Info, "IVxComposerImpl::Mixer_Start", u"IVxComposerImpl(%08X)::Mixer_Start(%08X, %.3f)\n",
              Address(this), Address(item), time);
  // The stop event stays set from the last Mixer_Stop, so it is cleared before anything runs that
  // watches it.
  ResetEvent(m_hStop);
  Mixer_Connect(item, true, time, u"Mixer_Start");
  TItem background;
  {
    CRWSynchroLock lock(m_lockStreams, false);
    background = m_background;
  }
  // The background is set playing here but does not go through ConnectStream.
  if (!background.IsEmpty()) background.Peek()->FilePlayPause_I(false, -1.0);
  // The result of connecting the inputs does not decide the start. Other success codes of Start,
  // such as S_FALSE, become S_OK.
  const HRESULT hr = this->Start();
  return FAILED(hr) ? hr : S_OK;
}

template <class T, class TItem, class TFile, class TElement>
HRESULT IVxComposerImpl<T, TItem, TFile, TElement>::Mixer_Stop() {
  VX_TRACE_AT(kSource, eVxLL_Info, "IVxComposerImpl::Mixer_Stop", u"IVxComposerImpl(%08X)::Mixer_Stop()\n",
              Address(this));
  // The inputs are disconnected before the stop is signalled, so their streams refuse new frames
  // while the engine winds down.
  Mixer_Connect(nullptr, false, 0.0, u"Mixer_Stop");
  SetEvent(m_hStop);
  {
    // Held just for resetting the timing values and released before Stop().
    std::lock_guard start(m_csStart);
    m_rtFieldDuration = 0;
    m_cycles.clear();
  }
  this->Stop();
  return S_OK;
}

template <class T, class TItem, class TFile, class TElement>
HRESULT IVxComposerImpl<T, TItem, TFile, TElement>::Mixer_Close() {
  Mixer_Stop();
  TItem background;
  std::vector<TItem> items;
  {
    CRWSynchroLock lock(m_lockStreams, false);
    background = m_background;
    // Only the handles are copied, so the entries stay in the table after the close. The items are
    // closed directly, without the sharing check of ItemClose_I, because here every user of an
    // object ends.
    for (const Entry& entry : m_deqStreams) items.push_back(entry.item);
  }
  if (!background.IsEmpty()) VxItem_Close(background, u"Mixer_Close", false);
  for (const TItem& item : items) {
    item.Peek()->ObjectValRemove(nullptr);
    VxItem_Close(item, u"Mixer_Close", false);
  }
  this->Stop();
  this->DeqClose();  // the output queue empties; a later start fills it again
  return S_OK;
}

// ---- position and rate of all inputs ----

template <class T, class TItem, class TFile, class TElement>
HRESULT IVxComposerImpl<T, TItem, TFile, TElement>::PositionSet(double seconds, double preroll) {
  LONGLONG position = 0;
  {
    std::lock_guard lock(m_csPosition);
    m_rtPosition = std::llround(seconds * 1e7);
    position = m_rtPosition;
  }
  // With "sync_seek" set, a seek excludes starting and adding streams. The lock is taken here,
  // ahead of the table lock, to keep the common lock order.
  std::unique_lock<std::recursive_mutex> start(m_csStart, std::defer_lock);
  if (PropsBoolGet(Self()->ObjectNode_I(), u"sync_seek", 0)) start.lock();
  CRWSynchroLock lock(m_lockStreams, false);
  // Every stream is flushed before the first input seeks. Flushing and seeking one by one would
  // let old pictures of later inputs mix with new ones of earlier inputs.
  for (const Entry& entry : m_deqStreams)
    if (const CAutoObj<VxComposerStream> stream = ItemStreamGet(entry.item, false); !stream.IsEmpty())
      stream.Peek()->Stream_Flush(true);
  for (const Entry& entry : m_deqStreams) {
    CCoVxItem* item = entry.item.Peek();
    CComQIPtr<IVxFile> file(item->Inner().p);
    if (!file) continue;
    const LONGLONG duration = item->InOutDurationGet_I();
    // A looping input seeks within its own length: 25 s into a 10 s loop is 5 s. The duration
    // check also keeps a zero length out of the remainder.
    if (item->InnerLoopGet() && duration > 0) {
      file->FilePosSet(static_cast<double>(position % duration) / 1e7, preroll);
    } else {
      // Other inputs seek relative to their own start: at 25 s, an input that starts at 10 s goes
      // to 15 s. Before its start the value is negative.
      file->FilePosSet(seconds - static_cast<double>(item->StartTimeGet()) / 1e7, preroll);
    }
  }
  return S_OK;
}

template <class T, class TItem, class TFile, class TElement>
HRESULT IVxComposerImpl<T, TItem, TFile, TElement>::PositionGet(double* seconds, double* duration) {
  if (seconds) {
    std::lock_guard lock(m_csPosition);
    *seconds = static_cast<double>(m_rtPosition) / 1e7;
  }
  CRWSynchroLock lock(m_lockStreams, false);
  LONGLONG longest = 0;
  for (const Entry& entry : m_deqStreams) longest = std::max(longest, entry.item.Peek()->InOutDurationGet_I());
  // The duration is the longest in-out range of the items, without their start times: 10 s and 25
  // s give 25.0. An empty table answers 3600 and S_FALSE.
  if (duration) *duration = m_deqStreams.empty() ? 3600.0 : static_cast<double>(longest) / 1e7;
  return m_deqStreams.empty() ? S_FALSE : S_OK;
}

template <class T, class TItem, class TFile, class TElement>
HRESULT IVxComposerImpl<T, TItem, TFile, TElement>::RateSet(double rate) {
  CRWSynchroLock lock(m_lockStreams, false);
  // Inputs that are not files have no rate and are skipped. An input that refuses the rate does
  // not change the S_OK result.
  for (const Entry& entry : m_deqStreams)
    if (CComQIPtr<IVxFile> file{entry.item.Peek()->Inner().p}) file->FileRateSet(rate);
  return S_OK;
}

template <class T, class TItem, class TFile, class TElement>
HRESULT IVxComposerImpl<T, TItem, TFile, TElement>::RateGet(double* rate) {
  if (!rate) return E_POINTER;
  CRWSynchroLock lock(m_lockStreams, false);
  // Zero means no rate seen yet. It is also the answer, with S_OK, when no input is a file that
  // reports its rate.
  double kept = 0;
  for (const Entry& entry : m_deqStreams) {
    CComQIPtr<IVxFile> file(entry.item.Peek()->Inner().p);
    double each = 0;
    if (!file || FAILED(file->FileRateGet(&each))) continue;
    if (kept != 0 && kept != each) {
      *rate = 1.0;
      // Two differing rates end the search with 1.0 as a neutral value: inputs at 1.0 and 2.0 give
      // kMixedRates. The comparison is exact.
      return kMixedRates;
    }
    kept = each;
  }
  *rate = kept;
  return S_OK;
}

using VxComposerEngine = IVxComposerImpl<CCoVxComposer, CAutoObj<CCoVxItem>, CCoVxFile, VxScenes::ElementPtr>;
// The template bodies are in a source file, so other sources can link only to what is instantiated
// explicitly. A member called from elsewhere needs a line here; helpers used only above, such as
// StreamPut_I, do not.
template VxComposerEngine::IVxComposerImpl();
template VxComposerEngine::~IVxComposerImpl();
template HRESULT STDMETHODCALLTYPE VxComposerEngine::StreamsGetCount(LONG*);
template HRESULT STDMETHODCALLTYPE VxComposerEngine::StreamsGetByIndex(LONG, BSTR*, IVxItem**);
template HRESULT STDMETHODCALLTYPE VxComposerEngine::StreamsGet(BSTR, LONG*, IVxItem**);
template HRESULT STDMETHODCALLTYPE VxComposerEngine::StreamsAdd(BSTR, IUnknown*, BSTR, BSTR, IVxItem**, DOUBLE);
template HRESULT STDMETHODCALLTYPE VxComposerEngine::StreamsRemove(IVxItem*, DOUBLE);
template HRESULT STDMETHODCALLTYPE VxComposerEngine::StreamsRemoveByIndex(LONG, LONG, DOUBLE);
template HRESULT STDMETHODCALLTYPE VxComposerEngine::StreamsReorder(IVxItem*, LONG, DOUBLE);
template HRESULT STDMETHODCALLTYPE VxComposerEngine::StreamsBackgroundSet(IUnknown*, BSTR, BSTR, IVxItem**, DOUBLE);
template HRESULT STDMETHODCALLTYPE VxComposerEngine::StreamsBackgroundGet(BSTR*, IVxItem**);
template HRESULT VxComposerEngine::CreateVxItem(IUnknown*, LPCWSTR, LPCWSTR, bool, CAutoObj<CCoVxItem>&);
template bool VxComposerEngine::SharedInput_I(const CAutoObj<CCoVxItem>&);
template void VxComposerEngine::ItemClose_I(const CAutoObj<CCoVxItem>&, LPCWSTR);
template HRESULT VxComposerEngine::ConnectStream(const CAutoObj<CCoVxItem>&, bool, double, LPCWSTR);
template HRESULT VxComposerEngine::Mixer_Connect(const CAutoObj<CCoVxItem>*, bool, double, LPCWSTR);
template CAutoObj<VxComposerStream> VxComposerEngine::ItemStreamGet(const CAutoObj<CCoVxItem>&, bool);
template std::vector<CAutoObj<CCoVxItem>> VxComposerEngine::StreamItems_I();
template LONG VxComposerEngine::IndexOf_I(LPCWSTR) const;
template LONG VxComposerEngine::IndexOfItem_I(IUnknown*) const;
template HRESULT VxComposerEngine::Mixer_Start(const CAutoObj<CCoVxItem>*, double);
template HRESULT VxComposerEngine::Mixer_Stop();
template HRESULT VxComposerEngine::Mixer_Close();
template HRESULT VxComposerEngine::PositionSet(double, double);
template HRESULT VxComposerEngine::PositionGet(double*, double*);
template HRESULT VxComposerEngine::RateSet(double);
template HRESULT VxComposerEngine::RateGet(double*);
