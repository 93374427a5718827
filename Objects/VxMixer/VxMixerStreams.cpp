// The mixer's stream list (IVxStreams): streams added, replaced, removed and reordered beside the
// background slot, with the link paths, the generated sources made in the mixer's format and the
// exclusive use of an input object outside sync mode.
#include <algorithm>

#include "Base/VxColors.h"
#include "Base/VxFormatText.h"
#include "Base/VxLog.h"
#include "Base/VxText.h"
#include "Base/VxUrlMask.h"
#include "Base/VxVidPropsNode.h"
#include "Classes/VxPLinksEnum.h"
#include "Classes/VxPersist.h"
#include "CoVxMixer.h"
#include "Classes/VxStreamTable.h"
#include "XML/XMLProps.h"

namespace {
constexpr char kSource[] = "VxMixerStreams.cpp";
using namespace VxMixerHr;

// For log lines only: keeps the low 32 bits of the pointer to fit %08X, so in a 64-bit process the
// value cannot be turned back into an address.
UINT Address(const void* p) { return static_cast<UINT>(reinterpret_cast<uintptr_t>(p)); }
// Turns null into an empty text, because std::u16string must not be built from a null pointer and
// the log formats expect a text for %ws.
LPCWSTR Shown(LPCWSTR text) { return text ? text : u""; }

bool EndsWithI(const std::u16string& text, LPCWSTR tail) {
  const size_t length = wcslen(tail);
  // The size test has to come first: without it a text shorter than the tail would move the
  // pointer in front of the buffer.
  return text.size() >= length && _wcsicmp(text.c_str() + text.size() - length, tail) == 0;
}

// The delayed statistics clean-up: the node is held by the task itself, never the mixer, so a
// mixer released meanwhile is not touched.
struct StatisticsDrop {
  XMLNodePtr node;
  std::u16string prefix;
  static DWORD WINAPI Run(LPVOID context) {
    // The task now belongs to this worker thread and is freed on every way out.
    // StatisticsDropLater deletes it itself only when it could not be queued.
    std::unique_ptr<StatisticsDrop> task(static_cast<StatisticsDrop*>(context));
    // The attributes are listed after the pause, so values still written under the prefix during
    // this half second go as well.
    Sleep(500);
    CoXMLNode* stats = task->node.Peek();
    // Counts down because removing an attribute shifts those behind it; counting up would skip the
    // one that moves into the freed place.
    for (int i = stats->AttrCount() - 1; i >= 0; --i) {
      // Declared inside the loop so that each pass starts with an empty string. std::addressof
      // passes the CComBSTR itself, where its overloaded & would give the inner BSTR.
      CComBSTR name;
      stats->AttrNameGetByIndex(i, std::addressof(name));
      if (name.m_str && _wcsnicmp(name.m_str, task->prefix.c_str(), task->prefix.size()) == 0) stats->AttrRemoveAt(i);
    }
    return 0;
  }
};

// A null `out` means that the caller does not want the item. An empty item gives null with S_OK,
// so success alone does not promise a pointer. A returned interface carries a reference that the
// caller must release.
template <class TItem>
HRESULT ItemOut(const TItem& item, IVxItem** out) {
  if (!out) return S_OK;
  *out = nullptr;
  if (item.IsEmpty()) return S_OK;
  return item.Peek()->QueryInterface(IID_IVxItem, reinterpret_cast<void**>(out));
}
}  // namespace

// ---- paths ----

namespace VxMixerPaths {

bool LinkName(LPCWSTR path, std::u16string* name) {
  if (!path) return false;
  for (LPCWSTR scheme : {u"ts://", u"tessaly://"}) {
    const size_t length = wcslen(scheme);
    if (_wcsnicmp(path, scheme, length) != 0) continue;
    if (name) *name = path + length;
    return true;
  }
  return false;
}

// Decides whether ParamsForSource adds the mixer's video format to the parameters. Three tests run
// in turn: a still-image extension, "colorbars" anywhere in the text, and a colour name.
bool IsGenerated(LPCWSTR path) {
  if (!path || !*path) return false;
  std::u16string text(path);
  // A path with '*' skips the extension test: "logo.PNG" returns true here, while "shot*.png" goes
  // on to the two tests below.
  if (text.find(u'*') == std::u16string::npos) {
    for (LPCWSTR ext : {u".png", u".jpg", u".jpeg", u".bmp", u".tif", u".tiff", u".tga"})
      if (EndsWithI(text, ext)) return true;
  }
  std::u16string lower = text;
  // Folds ASCII letters only; std::tolower is undefined for values that do not fit an unsigned
  // char, so wider characters must pass untouched.
  for (char16_t& c : lower) c = static_cast<char16_t>(c < 0x80 ? std::tolower(c) : c);
  if (lower.find(u"colorbars") != std::u16string::npos) return true;
  // A colour name reads the same whatever the default.
  return ColorFromName(path, 0) == ColorFromName(path, 0xFFFFFFFF);
}

// Writes the format as attributes with a leading space, so that the text can be put straight
// behind the caller's parameters. A custom 1280x720 format at 25 without a pixel type gives
// width='1280' height='720' rate='25.000', the interlace name and pixel_format='Default'.
std::u16string FormatParams(const VX_VID_PROPS& video) {
  LPCWSTR pixel = video.fccType ? PixelFormatName(video.fccType) : nullptr;
  if (!pixel || !*pixel) pixel = u"Default";
  // The finished text has to fit into 256 characters including the terminator, which matters when
  // an attribute is added to either format.
  WCHAR text[256];
  // A format that is not custom but has no name in the table also falls through to the branch that
  // spells out size, rate and interlace.
  const LPCWSTR name = video.eVideoFormat != eVxVF_Custom ? VideoFormatName(video.eVideoFormat) : nullptr;
  if (name && *name) {
    swprintf_s(text, 256, u" video_format='%ws' pixel_format='%ws'", name, pixel);
  } else {
    const LPCWSTR interlace = NameTableAt(g_aInterlaceNames, static_cast<INT>(video.eInterlace));
    swprintf_s(text, 256, u" width='%d' height='%d' rate='%.3f' interlace='%ws' pixel_format='%ws'",
               static_cast<int>(video.nWidth), static_cast<int>(video.nHeight), video.dblRate,
               interlace ? interlace : u"auto", pixel);
  }
  return text;
}

bool IsPlaylist(LPCWSTR path) {
  // The list is handed over without a count, so the closing nullptr has to stay last when an
  // extension is added.
  static const LPCWSTR kExtensions[] = {u".tsl", u".m-list", u".xml", nullptr};
  return VxStreamTable::IsPlaylist(path, kExtensions);
}

// StreamsAdd starts with number 0 for a stream without an id, and StreamPut_I counts up from 1
// until an id is free.
std::u16string DefaultId(int n) { return VxStreamTable::DefaultId(n); }

}  // namespace VxMixerPaths

// ---- the engine's lifetime ----

template <class T, class TItem, class TFile, class TElement>
IVxMixerImpl<T, TItem, TFile, TElement>::IVxMixerImpl() {
  // Manual reset: once set, the event stays signalled for each wait on it until it is reset. The
  // timer below is auto-reset and releases one wait per expiry.
  m_hStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // A constructor has no return value, so the failure leaves as a thrown HRESULT that the creating
  // code has to catch.
  if (!m_hStop) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  m_mix.timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
  if (!m_mix.timer) throw static_cast<HRESULT>(E_OUTOFMEMORY);
}

template <class T, class TItem, class TFile, class TElement>
IVxMixerImpl<T, TItem, TFile, TElement>::~IVxMixerImpl() {
  // No thread may still be waiting on the timer or the stop event here, since closing a handle
  // during a wait on it is undefined.
  CloseHandle(m_mix.timer);
  CloseHandle(m_hStop);
}

// ---- queries ----

template <class T, class TItem, class TFile, class TElement>
STDMETHODIMP IVxMixerImpl<T, TItem, TFile, TElement>::StreamsGetCount(LONG* _pnCount) {
  if (!_pnCount) return E_POINTER;
  // With false the lock is taken for reading; the methods that change the list or the background
  // pass true. The background has its own slot and is not part of the count.
  CRWSynchroLock lock(m_lockStreams, false);
  *_pnCount = static_cast<LONG>(m_streams.size());
  return S_OK;
}

template <class T, class TItem, class TFile, class TElement>
STDMETHODIMP IVxMixerImpl<T, TItem, TFile, TElement>::StreamsGetByIndex(LONG _nIndex, BSTR* _pbsStreamID,
                                                                        IVxItem** _ppItem) {
  // The entry is copied under the lock and used after it is released. The copy holds its own
  // reference, so the item stays alive even if another thread removes the entry in between.
  Entry entry;
  {
    CRWSynchroLock lock(m_lockStreams, false);
    if (_nIndex < 0 || static_cast<size_t>(_nIndex) >= m_streams.size()) return kInvalidIndex;
    entry = m_streams[_nIndex];
  }
  // The caller owns the returned string and frees it with SysFreeString.
  if (_pbsStreamID) *_pbsStreamID = SysAllocString(entry.id.c_str());
  return ItemOut(entry.item, _ppItem);
}

template <class T, class TItem, class TFile, class TElement>
STDMETHODIMP IVxMixerImpl<T, TItem, TFile, TElement>::StreamsGet(BSTR _bsStreamID, LONG* _pnIndex, IVxItem** _ppItem) {
  if (!_bsStreamID || !*_bsStreamID) return E_INVALIDARG;
  TItem item;
  LONG index = -1;
  {
    CRWSynchroLock lock(m_lockStreams, false);
    // The index is right only while the lock is held; an add, remove or reorder on another thread
    // can make the returned number point to another stream.
    index = StreamIndexOf_I(_bsStreamID);
    if (index < 0) return kNotFound;
    item = m_streams[index].item;
  }
  if (_pnIndex) *_pnIndex = index;
  return ItemOut(item, _ppItem);
}

template <class T, class TItem, class TFile, class TElement>
STDMETHODIMP IVxMixerImpl<T, TItem, TFile, TElement>::StreamsBackgroundGet(BSTR* _pbsPath, IVxItem** _ppItem) {
  const TItem background = BackgroundItem_I();
  // Without a background both outputs are cleared and S_FALSE is returned, which still passes a
  // SUCCEEDED test; callers have to look at the pointer.
  if (background.IsEmpty()) {
    if (_pbsPath) *_pbsPath = nullptr;
    if (_ppItem) *_ppItem = nullptr;
    return S_FALSE;
  }
  if (_pbsPath) {
    *_pbsPath = nullptr;
    background.Peek()->FileNameGet(_pbsPath);
  }
  return ItemOut(background, _ppItem);
}

// ---- add ----

template <class T, class TItem, class TFile, class TElement>
STDMETHODIMP IVxMixerImpl<T, TItem, TFile, TElement>::StreamsAdd(BSTR _bsStreamID, IUnknown* _pObjectOrRef, BSTR _bsPath,
                                                                 BSTR _bsParams, IVxItem** _ppItem,
                                                                 DOUBLE _dblTimeForChange) {
  // The source is opened by CreateVxItem before the engine and streams locks are taken, so the
  // list stays usable meanwhile. StreamPut_I then puts the item in under the engine lock, and the
  // replaced item is closed after that lock is released.
  VX_TRACE_AT(kSource, eVxLL_Info, "IVxStreamImpl::StreamAdd", u"IVxStreamImpl::StreamAdd(%ws,%ws,%ws,%.5f) - START\n",
              Shown(_bsStreamID), MaskUrl(Shown(_bsPath)).c_str(), MaskUrlsInLine(Shown(_bsParams)).c_str(),
              _dblTimeForChange);
  if (_ppItem) *_ppItem = nullptr;
  T* self = Self();
  if (PropsBoolGet(self->m_pXMLProps, u"background.direct_out", 0)) return kInvalidOperation;
  const bool sync = self->IsSyncMode_I(0);
  const XMLNodePtr params = VxPersistParamNode(_bsParams);
  // In sync mode a link path is first resolved to the sending object itself. Otherwise, or when
  // nothing is found, `object` stays as passed in and CreateVxItem works from the path.
  CComPtr<IUnknown> object = sync ? LinkResolve(_pObjectOrRef, _bsPath, params) : CComPtr<IUnknown>(_pObjectOrRef);
  // Outside sync mode one object can be an input only once, whatever the id, and the background
  // counts too. IsInput takes the streams lock itself, so this runs before any lock is held.
  if (!sync && object && ExclusiveRefused(object)) return kAlreadyExists;

  const bool given = _bsStreamID && *_bsStreamID;
  std::u16string id = given ? std::u16string(_bsStreamID) : VxMixerPaths::DefaultId(0);
  // In sync mode the same object may stand under several ids, but replacing an entry by the object
  // it already holds is refused. The inner scope frees the read lock before the source is opened
  // and before StreamPut_I asks for the write lock.
  if (given && object) {
    CRWSynchroLock lock(m_lockStreams, false);
    const LONG at = StreamIndexOf_I(id.c_str());
    if (at >= 0 && IsEqualItemObject(m_streams[at].item.Peek()->GetUnknown(), object)) return kAlreadyExists;
  }

  const std::u16string sourceParams = ParamsForSource(_bsPath, _bsParams);
  TItem item;
  VX_AV_PROPS first{};
  // "file.loop" counts as on when it is not set. `first` receives the source's format, which
  // TransitionArm_I may need for the effect.
  HRESULT hr = CreateVxItem(object, _bsPath, sourceParams.c_str(), false,
                            PropsBoolGet(self->ObjectNode_I(), u"file.loop", 1) != 0, item, &first);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "IVxStreamImpl::StreamAdd",
                u"###Err### IVxStreamImpl::StreamAdd(%ws,%ws,%ws) - CreateVxItem() FAILED hr=%08X\n", id.c_str(),
                MaskUrl(Shown(_bsPath)).c_str(), MaskUrlsInLine(sourceParams.c_str()).c_str(), static_cast<UINT>(hr));
    return hr;
  }
  // The priority is passed on only in sync mode with "threads.priority_on" set, and "-2" applies
  // when no minimum is given. An item whose inner object has no IVxProps is left as it is.
  if (sync && PropsBoolGet(self->ObjectNode_I(), u"threads.priority_on", 0)) {
    CComBSTR priority;
    XMLParse::PropsGetStr(self->ObjectNode_I(), u"threads.priority_min", priority, u"-2");
    if (CComQIPtr<IVxProps> props{item.Peek()->Inner().p}) props->PropsSet(CComBSTR(u"object::thread.priority"), priority);
  }

  // A negative change time marks the transition as manual. `armed` is set later by TransitionArm_I
  // and decides who closes the replaced item.
  Switch change{TransitionDescBuild(_bsParams, _dblTimeForChange), _dblTimeForChange < 0, first};
  // Declared outside the locked block, so this reference to the old item is dropped only after the
  // engine lock is free.
  TItem replaced;
  bool resumed = false;
  CAutoObj<VxMixerStream> swapped;
  {
    CComCritSecLock<CComAutoCriticalSection> engine(m_csEngine);
    VX_TRACE_AT(kSource, eVxLL_Info, "IVxStreamImpl::StreamAdd", u"IVxStreamImpl::StreamAdd(%ws,%ws,%ws,%.5f) - LOCK\n",
                id.c_str(), MaskUrl(Shown(_bsPath)).c_str(), MaskUrlsInLine(sourceParams.c_str()).c_str(),
                _dblTimeForChange);
    // `id` goes in as a wish and comes back as the id really used, which is why "stream_id" is
    // written to the item only afterwards.
    StreamPut_I(id, given, item, change, replaced, resumed, swapped);
  }
  item.Peek()->PropsSet(CComBSTR(u"stream_id"), CComBSTR(id.c_str()));
  // An item that a transition took over is closed by the transition's end.
  if (!replaced.IsEmpty() && !change.armed && !IsInput(replaced.Peek()->GetUnknown())) {
    VX_TRACE_AT(kSource, eVxLL_Info, "IVxStreamImpl::StreamAdd", u"IVxStreamImpl::StreamAdd(%ws,%ws,%ws) - DISCONNECT\n",
                id.c_str(), MaskUrl(Shown(_bsPath)).c_str(), MaskUrlsInLine(sourceParams.c_str()).c_str());
    // Reached only if no other entry and not the background still uses the object; in sync mode it
    // may be shared, and closing it would stop the other user too.
    ItemRelease_I(replaced, u"StreamAdd");
  }
  hr = ItemOut(item, _ppItem);
  // StreamPut_I resumed the paused stream when it was handed to the new item; 0.0 pauses it again
  // without end.
  if (resumed && !swapped.IsEmpty()) swapped.Peek()->Stream_PlayPause(0.0, false);
  VX_TRACE_AT(kSource, eVxLL_Info, "IVxStreamImpl::StreamAdd", u"IVxStreamImpl::StreamAdd(%ws,%ws,%ws) - DONE\n",
              id.c_str(), MaskUrl(Shown(_bsPath)).c_str(), MaskUrlsInLine(sourceParams.c_str()).c_str());
  return hr;
}

// The new item's entry: appended under the first free id, or in place of the entry of a given id
// whose input stream it takes over. The item is connected when the mixer plays and it runs.
template <class T, class TItem, class TFile, class TElement>
void IVxMixerImpl<T, TItem, TFile, TElement>::StreamPut_I(std::u16string& id, bool given, const TItem& item,
                                                          Switch& change, TItem& replaced, bool& resumed,
                                                          CAutoObj<VxMixerStream>& swapped) {
  // The caller holds the engine lock, and the streams lock is taken inside it. The other methods
  // here that need both use the same order; reversing it in one place could deadlock.
  CCoVxItem* made = item.Peek();
  made->UpdatePlayTime(false, false);
  eVxState state = eVxS_Closed;
  made->FileStateGet(&state, nullptr);
  // A playlist that reports stopped is treated as running, otherwise it would be added without
  // being connected.
  if (made->IsPlaylist() && state == eVxS_Stopped) state = eVxS_Running;
  const bool plays = Self()->StateRead() > eVxS_Stopped && state > eVxS_Stopped;
  bool connect = false;
  {
    CRWSynchroLock lock(m_lockStreams, true);
    // Each pass has one of three results: a free id appends and ends, a taken default id tries the
    // next number, a taken given id replaces and ends. With default ids 0 and 1 in use, n=1 moves
    // on to id 1, n=2 to id 2, and the third pass appends under id 2.
    for (int n = 1;; ++n) {
      const LONG at = StreamIndexOf_I(id.c_str());
      if (at < 0) {
        m_streams.push_back(Entry{id, item});
        connect = plays;
        break;
      }
      if (!given) {
        id = VxMixerPaths::DefaultId(n);
        continue;
      }
      replaced = m_streams[at].item;
      // Only the item changes: the entry keeps its id and its position, so the stream order
      // survives a replacement.
      m_streams[at].item = item;
      swapped = ItemStreamGet(replaced, false);
      if (!swapped.IsEmpty()) {
        // The input stream moves over to the new item instead of being made anew, so scene
        // elements whose "mixer_stream" is this stream go on showing it without being touched.
        VxStreamTable::ItemStreamSet(item, swapped);
        // The old item must let go of the stream, or a later ItemStreamGet on it would still find
        // the one that now serves the new item.
        replaced.Peek()->ObjectValRemove(u"mix_stream");
        eVxState streamState = eVxS_Stopped;
        swapped.Peek()->StateGet(&streamState, nullptr);
        // For a replacement the state of the stream taken over decides, not the mixer's state as
        // for an appended entry.
        if (streamState > eVxS_Stopped && state > eVxS_Stopped) {
          connect = true;
          if (TransitionArm_I(item, replaced, change)) {
            swapped.Peek()->IgnoreFlush();
            VX_VID_PROPS previous{};
            // The old item's "v_format.trans.prev" becomes the new item's "v_format.trans", but
            // only for an armed transition and only if the old item has that value.
            if (replaced.Peek()->ObjectValGet(u"v_format.trans.prev", previous)) {
              CAutoObj<ObjectBase> value(new ObjectVal<VX_VID_PROPS>(previous));
              made->ObjectSet(u"v_format.trans", value.Peek());
            }
          }
        } else if (streamState == eVxS_Paused) {
          // A value below 0 resumes the stream; `resumed` tells StreamsAdd to pause it again once
          // the engine lock is released.
          swapped.Peek()->Stream_PlayPause(-1.0, false);
          resumed = true;
        }
      }
      break;
    }
  }
  // The connection fires events: outside the streams lock, so that a handler may ask the list.
  if (connect) ConnectStream(item, true, Self()->StateRead() == eVxS_Paused ? 0.0 : -1.0, u"StreamAdd");
}

// ---- remove and reorder ----

template <class T, class TItem, class TFile, class TElement>
STDMETHODIMP IVxMixerImpl<T, TItem, TFile, TElement>::StreamsRemove(IVxItem* _pItem, DOUBLE) {
  // Keeps the item alive after its entry is erased, so that it can be flushed or closed outside
  // the locks.
  TItem item;
  {
    CComCritSecLock<CComAutoCriticalSection> engine(m_csEngine);
    CRWSynchroLock lock(m_lockStreams, true);
    VX_TRACE_AT(kSource, eVxLL_Info, "IVxStreamImpl::StreamRemove", u"(%08X, %.5f) Size:%zd", Address(_pItem), 0.0,
                m_streams.size());
    if (m_streams.empty()) return kEmpty;
    // Compares interface pointers, not ids or inner objects. Both sides are converted through
    // IVxItem, so the caller has to pass the IVxItem pointer that the list hands out.
    const auto found = std::find_if(m_streams.begin(), m_streams.end(), [&](const Entry& entry) {
      return static_cast<IUnknown*>(static_cast<IVxItem*>(entry.item.Peek())) == static_cast<IUnknown*>(_pItem);
    });
    if (found == m_streams.end()) return kNotFound;
    item = found->item;
    // Has to come before the erase, because the id belongs to the entry. It only queues a task, so
    // the locks are not held for the clean-up itself.
    StatisticsDropLater(found->id);
    m_streams.erase(found);
  }
  // Fetched before the item is closed, since the stream is needed again below to find the elements
  // that show it.
  const CAutoObj<VxMixerStream> stream = ItemStreamGet(item, false);
  // Asked after the erase, so a yes means that another entry or the background uses the same
  // object. Then only this entry's stream is flushed and the object stays open.
  if (IsInput(item.Peek()->GetUnknown())) {
    if (!stream.IsEmpty()) stream.Peek()->Stream_Flush(true);
  } else {
    ItemRelease_I(item, u"StreamRemove");
  }
  // By default the last picture stays in the scene after the stream is gone; with the setting at 0
  // the blocks are taken out below.
  if (!stream.IsEmpty() && !PropsBoolGet(Self()->ObjectNode_I(), u"elements.show_last_frame", 1)) {
    const VxScenes::ElementPtr scene = Self()->ActiveSceneGet_I();
    // Without an active scene the empty pointer is passed on, so ElementNodeGet is never called on
    // it and the test below ends the work.
    const VxScenes::ElementPtr foreground = scene.IsEmpty() ? scene : scene.Peek()->ElementNodeGet(u"foreground", false);
    if (!foreground.IsEmpty()) {
      // BlockListGet returns a finished list of pairs, so removing a block from its element does
      // not disturb the loop.
      for (const auto& [element, block] : BlockListGet(foreground.Peek()))
        if (stream.Peek()->ShowsStream(element.Peek())) element.Peek()->ObjectValRemove(u"video_block");
    }
  }
  return S_OK;
}

template <class T, class TItem, class TFile, class TElement>
STDMETHODIMP IVxMixerImpl<T, TItem, TFile, TElement>::StreamsRemoveByIndex(LONG _nIndex, LONG _nExtraCount, DOUBLE) {
  // The items are collected under the locks and closed after them, each kept alive by its
  // reference here.
  std::vector<TItem> removed;
  {
    CComCritSecLock<CComAutoCriticalSection> engine(m_csEngine);
    CRWSynchroLock lock(m_lockStreams, true);
    const LONG count = static_cast<LONG>(m_streams.size());
    LONG low = 0, high = 0;
    // The range is inclusive at both ends, and a failure leaves the list as it was.
    if (const HRESULT hr = VxStreamTable::RemovalRange(_nIndex, _nExtraCount, count, &low, &high); FAILED(hr))
      return hr;
    VX_TRACE_AT(kSource, eVxLL_Info, "IVxStreamImpl::StreamRemoveByIndex", u"(%d,%d -> [%d...%d]) Deq Size:%d", _nIndex,
                _nExtraCount, low, high, count);
    for (LONG i = low; i <= high; ++i) removed.push_back(m_streams[i].item);
    // erase wants the position behind the last element, hence the + 1: low 1 and high 3 remove the
    // three entries 1, 2 and 3.
    m_streams.erase(m_streams.begin() + low, m_streams.begin() + high + 1);
  }
  for (const TItem& item : removed) {
    // The whole range is already gone at this point, so two removed entries of the same object do
    // not count as users for each other.
    if (IsInput(item.Peek()->GetUnknown())) {
      if (const CAutoObj<VxMixerStream> stream = ItemStreamGet(item, false); !stream.IsEmpty())
        stream.Peek()->Stream_Flush(true);
    } else {
      ItemRelease_I(item, u"StreamRemoveByIndex");
    }
  }
  return S_OK;
}

template <class T, class TItem, class TFile, class TElement>
STDMETHODIMP IVxMixerImpl<T, TItem, TFile, TElement>::StreamsReorder(IVxItem* _pItem, LONG _nIndexOffset, DOUBLE) {
  VX_TRACE_AT(kSource, eVxLL_Info, "IVxStreamImpl::StreamReorder", u"IVxStreamImpl::StreamReorder(%08X,%d)\n",
              Address(_pItem), _nIndexOffset);
  CComCritSecLock<CComAutoCriticalSection> engine(m_csEngine);
  CRWSynchroLock lock(m_lockStreams, true);
  const auto found = std::find_if(m_streams.begin(), m_streams.end(), [&](const Entry& entry) {
    return static_cast<IUnknown*>(static_cast<IVxItem*>(entry.item.Peek())) == static_cast<IUnknown*>(_pItem);
  });
  if (found == m_streams.end()) return E_INVALIDARG;
  const LONG from = static_cast<LONG>(found - m_streams.begin());
  // `to` has to lie between 0 and size - 1, as it is used on the list after one entry has been
  // taken out.
  const LONG to = VxStreamTable::ReorderTarget(from, _nIndexOffset, static_cast<LONG>(m_streams.size()));
  if (to == from) return S_FALSE;
  // A copy is needed because the erase destroys the entry and makes `found` invalid.
  Entry entry = *found;
  m_streams.erase(found);
  // `to` is the final position in the full list. In A B C D, moving B from 1 to 3 leaves A C D
  // after the erase, and inserting at 3 gives A C D B; moving D from 3 to 1 gives A D B C.
  m_streams.insert(m_streams.begin() + to, entry);
  return S_OK;
}

// ---- the background ----

template <class T, class TItem, class TFile, class TElement>
STDMETHODIMP IVxMixerImpl<T, TItem, TFile, TElement>::StreamsBackgroundSet(IUnknown* _pObjectOrRef, BSTR _bsPath,
                                                                           BSTR _bsParams, IVxItem** _ppItem,
                                                                           DOUBLE _dblTimeForChange) {
  VX_TRACE_AT(kSource, eVxLL_Info, "IVxMixerImpl::StreamsBackgroundSet",
              u"IVxMixerImpl(%08X)::StreamsBackgroundSet(%ws,%ws, %.5f)\n", Address(this), MaskUrl(Shown(_bsPath)).c_str(),
              MaskUrlsInLine(Shown(_bsParams)).c_str(), _dblTimeForChange);
  if (_ppItem) *_ppItem = nullptr;
  T* self = Self();
  const CComPtr<IUnknown> current = BackgroundObjectGet_I();
  // Setting the current background object again changes nothing and is reported as S_FALSE, not as
  // an error.
  if (_pObjectOrRef && current && IsEqualObjectItem(_pObjectOrRef, BackgroundItem_I().Peek()->GetUnknown())) {
    VX_TRACE_AT(kSource, eVxLL_Info, "IVxMixerImpl::StreamsBackgroundSet",
                u"IVxMixerImpl(%08X)::StreamsBackgroundSet(%ws,%ws, %.5f)\n", Address(this),
                MaskUrl(Shown(_bsPath)).c_str(), MaskUrlsInLine(Shown(_bsParams)).c_str(), _dblTimeForChange);
    return S_FALSE;
  }
  // With neither an object nor a path the background becomes the "transparent" source; an object
  // without a path keeps the path empty here.
  const std::u16string path = !_pObjectOrRef && (!_bsPath || !*_bsPath) ? std::u16string(u"transparent")
                                                                         : std::u16string(Shown(_bsPath));
  const bool sync = self->IsSyncMode_I(0);
  const bool direct = PropsBoolGet(self->m_pXMLProps, u"background.direct_out", 0) != 0;
  const XMLNodePtr params = VxPersistParamNode(_bsParams);
  // Links are resolved for direct output as well as in sync mode, whereas StreamsAdd refuses to
  // work at all during direct output.
  CComPtr<IUnknown> object = sync || direct ? LinkResolve(_pObjectOrRef, path.c_str(), params)
                                            : CComPtr<IUnknown>(_pObjectOrRef);
  if (object) {
    const TItem background = BackgroundItem_I();
    // Repeats the comparison with the resolved object, because a link path can lead to the object
    // that is already the background.
    if (!background.IsEmpty() && IsEqualItemObject(background.Peek()->GetUnknown(), object)) return kAlreadyExists;
    // In sync mode an object of the stream list may also serve as the background; outside it that
    // is refused.
    if (!sync && ExclusiveRefused(object)) return kAlreadyExists;
  }

  TItem item;
  VX_AV_PROPS first{};
  if (object || !path.empty()) {
    // Here the mixer's format is added for generated sources only outside sync mode, while
    // StreamsAdd adds it in both modes.
    const std::u16string sourceParams = sync ? std::u16string(Shown(_bsParams)) : ParamsForSource(path.c_str(), _bsParams);
    // An object without a path is made under the name "External".
    const HRESULT hr = CreateVxItem(object, object && path.empty() ? u"External" : path.c_str(), sourceParams.c_str(),
                                    true, true, item, &first);
    if (FAILED(hr)) return hr;
  }

  Switch change{TransitionDescBuild(_bsParams, _dblTimeForChange), _dblTimeForChange < 0, first};
  TItem old;
  {
    // The engine lock covers the whole change, the streams lock only the swap of the slot, so
    // ConnectStream runs without the streams lock.
    CComCritSecLock<CComAutoCriticalSection> engine(m_csEngine);
    {
      CRWSynchroLock lock(m_lockStreams, true);
      old = m_background;
      // The transition has to be armed while both items are at hand, before the slot is
      // overwritten.
      if (!old.IsEmpty() && !item.IsEmpty() && TransitionArm_I(item, old, change))
        VX_TRACE_AT(kSource, eVxLL_Info, "IVxMixerImpl::StreamsBackgroundSet", u"[BG READY]");
      m_background = item;
    }
    if (!item.IsEmpty()) {
      // The new background is connected before the old one is disconnected.
      ConnectStream(item, true, -1.0, u"MixerBackgroundSet");
      VX_TRACE_AT(kSource, eVxLL_Info, "IVxMixerImpl::StreamsBackgroundSet", u"[BG SET]");
    }
    // An armed transition still draws on the old background, so it stays connected in that case.
    if (!old.IsEmpty() && !change.armed) ConnectStream(old, false, 0.0, u"MixerBackgroundSet");
  }
  // The old background that a transition took over is closed by the transition's end.
  if (!old.IsEmpty() && !change.armed) InputClose_I(old, u"MixerBackgroundSet");
  if (!item.IsEmpty()) {
    if (!sync) m_bFreeRun = false;
  } else {
    VX_TRACE_AT(kSource, eVxLL_Info, "IVxMixerImpl::StreamsBackgroundSet",
                u"IVxMixerImpl(%08X)::StreamsBackgroundSet(%ws,%ws) - AWAKE MIX THREAD\n", Address(this), path.c_str(),
                MaskUrlsInLine(Shown(_bsParams)).c_str());
    // The converter is closed and both flags are set before the wake-up, so that the mix thread
    // finds the new state when it runs.
    self->ActiveConverterClose();
    m_bPendingInput = true;
    m_bFreeRun = true;
    m_thread.Wake();
  }
  return ItemOut(item, _ppItem);
}

// ---- the steps ----

template <class T, class TItem, class TFile, class TElement>
bool IVxMixerImpl<T, TItem, TFile, TElement>::TransitionArm_I(const TItem& item, const TItem& from, Switch& change) {
  // Returning false means a plain cut: `armed` is not set, and the caller disconnects or closes
  // the old item itself.
  if (change.description.IsEmpty() || item.IsEmpty() || from.IsEmpty()) return false;
  // A live source cuts: it cannot wait for the other side.
  if (item.Peek()->IsLive() || from.Peek()->IsLive()) return false;
  T* self = Self();
  const bool sync = self->IsSyncMode_I(0);
  CComBSTR type;
  XMLParse::PropsGetStr(change.description, u"type", type, u"");
  // No type, or one that begins with "fade" in any case, needs no prepared effect: "Fade-in" skips
  // this block, "wipe" enters it.
  if (type.Length() && _wcsnicmp(type.m_str, u"fade", 4) != 0) {
    // The effect works in the new source's own format in sync mode. Outside it, or with
    // "transitions.scale_to_output" set, the mixer's convert format replaces both the video and
    // the audio part.
    VX_AV_PROPS format = change.first;
    if (!sync || PropsBoolGet(self->ObjectNode_I(), u"transitions.scale_to_output", 0)) {
      self->FormatVideoGet(eVxFT_Convert, &format.vidProps, nullptr, nullptr);
      self->FormatAudioGet(eVxFT_Convert, &format.audProps, nullptr, nullptr);
    }
    item.Peek()->TransitionEffectPrepare(type.m_str, from.Peek(), &format);
  }
  // Only S_OK counts as armed, so a mere success code such as S_FALSE still leads to a cut. Once
  // armed, the end of the transition closes the old item.
  change.armed = item.Peek()->Transition_Start(from.Peek(), change.description, change.manual, !sync) == S_OK;
  return change.armed;
}

template <class T, class TItem, class TFile, class TElement>
CComPtr<IUnknown> IVxMixerImpl<T, TItem, TFile, TElement>::LinkResolve(IUnknown* object, LPCWSTR path,
                                                                      const XMLNodePtr& params) {
  std::u16string name;
  // An object that was passed in always wins over the path. For a path that is no link the result
  // is null, and the caller opens the path.
  if (object || !VxMixerPaths::LinkName(path, &name)) return CComPtr<IUnknown>(object);
  const XMLNodePtr settings = Self()->ObjectNode_I();
  // The setting in the call's parameters overrides the mixer's own, and with neither present
  // direct links are on.
  const bool direct = PropsBoolGet(params, u"sync_mode.direct_mp_links",
                                   PropsBoolGet(settings, u"sync_mode.direct_mp_links", 1)) != 0;
  if (!direct) return nullptr;
  CAutoObj<VxPLinksEnum> links;
  VxPLinksEnum* made = nullptr;
  if (FAILED(VxPLinksEnum::Create(Self()->GetUnknown(), &made))) return nullptr;
  // Create hands over a reference; adopting it avoids counting a second one that nobody would
  // release.
  links = CAutoObj<VxPLinksEnum>(CAutoObjAdopt<VxPLinksEnum>{made});
  CComBSTR prefix;
  XMLParse::PropsGetStr(settings, u"external_access.prefix", prefix, u"");
  // The lookup gets the same "external_access.prefix" as the mixer is set to, and an empty text
  // instead of null when there is none.
  links.Peek()->PropsGet().Peek()->AttrStringSet(u"external_access.prefix", prefix.m_str ? prefix.m_str : u"", true);
  CComPtr<IUnknown> found;
  // The result code is not needed: if nothing is stored in `found`, null is returned and the
  // caller falls back to the path.
  links.Peek()->SendersGet(CComBSTR(name.c_str()), &found);
  return found;
}

template <class T, class TItem, class TFile, class TElement>
std::u16string IVxMixerImpl<T, TItem, TFile, TElement>::ParamsForSource(LPCWSTR path, LPCWSTR params) {
  std::u16string text(Shown(params));
  if (!VxMixerPaths::IsGenerated(path)) return text;
  VX_VID_PROPS video{};
  Self()->FormatVideoGet(eVxFT_Convert, &video, nullptr, nullptr);
  // The caller's own parameters stay in front and the mixer's format follows them.
  return text + VxMixerPaths::FormatParams(video);
}

template <class T, class TItem, class TFile, class TElement>
bool IVxMixerImpl<T, TItem, TFile, TElement>::ExclusiveRefused(IUnknown* object) {
  // Takes the streams lock for reading through IsInput, so call it without holding that lock.
  return IsInput(object);
}

template <class T, class TItem, class TFile, class TElement>
void IVxMixerImpl<T, TItem, TFile, TElement>::StatisticsDropLater(const std::u16string& id) {
  XMLNodePtr stats = Self()->StatNodeGet(u"stat");
  if (stats.IsEmpty()) return;
  // The dot closes the id, so removing "cam1" drops "cam1.fps" but leaves "cam10.fps" alone.
  auto* task = new StatisticsDrop{stats, id + u"."};
  // Once queued, the task belongs to the worker thread and must not be touched here; if queueing
  // fails it is still ours to delete.
  if (!QueueUserWorkItem(&StatisticsDrop::Run, task, 0)) delete task;
}

// ---- lookups ----

template <class T, class TItem, class TFile, class TElement>
LONG IVxMixerImpl<T, TItem, TFile, TElement>::StreamIndexOf_I(LPCWSTR id) {
  // Takes no lock itself: the caller must hold the streams lock. Ids differing only in case are
  // the same, which StreamPut_I relies on to keep them unique.
  for (size_t i = 0; i < m_streams.size(); ++i)
    if (_wcsicmp(m_streams[i].id.c_str(), id) == 0) return static_cast<LONG>(i);
  return -1;
}

template <class T, class TItem, class TFile, class TElement>
bool IVxMixerImpl<T, TItem, TFile, TElement>::IsInput(IUnknown* object, const TItem* except) {
  if (!object) return false;
  CRWSynchroLock lock(m_lockStreams, false);
  // An object counts as used if it is the item itself or the object behind it. `except` leaves one
  // item out, to ask whether anyone else uses the object.
  const auto uses = [&](const TItem& item) {
    if (item.IsEmpty() || (except && item.IsEqualObject(*except))) return false;
    IUnknown* own = item.Peek()->GetUnknown();
    return own == object || IsEqualItemObject(own, object);
  };
  if (uses(m_background)) return true;
  return std::any_of(m_streams.begin(), m_streams.end(), [&](const Entry& entry) { return uses(entry.item); });
}

template <class T, class TItem, class TFile, class TElement>
TItem IVxMixerImpl<T, TItem, TFile, TElement>::StreamItemFind_I(IUnknown* object) {
  if (!object) return TItem();
  CRWSynchroLock lock(m_lockStreams, false);
  // Looks only through the list; unlike IsInput it does not find the background.
  for (const Entry& entry : m_streams) {
    if (entry.item.IsEmpty()) continue;
    IUnknown* own = entry.item.Peek()->GetUnknown();
    if (own == object || IsEqualItemObject(own, object)) return entry.item;
  }
  return TItem();
}

template <class T, class TItem, class TFile, class TElement>
CComPtr<IUnknown> IVxMixerImpl<T, TItem, TFile, TElement>::BackgroundObjectGet_I() {
  const TItem background = BackgroundItem_I();
  if (background.IsEmpty()) return nullptr;
  // Returns the object inside the item, not the item; BackgroundItem_I gives the latter.
  return CComPtr<IUnknown>(background.Peek()->Inner().p);
}

template <class T, class TItem, class TFile, class TElement>
TItem IVxMixerImpl<T, TItem, TFile, TElement>::BackgroundItem_I() {
  CRWSynchroLock lock(m_lockStreams, false);
  // The copy is made while the lock is held, so the caller's reference stays valid when the
  // background is replaced.
  return m_background;
}

template <class T, class TItem, class TFile, class TElement>
std::vector<TItem> IVxMixerImpl<T, TItem, TFile, TElement>::StreamItems_I() {
  // A snapshot with references of its own, so callers can work on the items without holding the
  // streams lock.
  std::vector<TItem> items;
  CRWSynchroLock lock(m_lockStreams, false);
  for (const Entry& entry : m_streams) items.push_back(entry.item);
  return items;
}

// Every input stream paused without end (value >= 0) or resumed, then "pause" with "pause-start"
// or "pause-done" on the mixer's channel.
template <class T, class TItem, class TFile, class TElement>
void IVxMixerImpl<T, TItem, TFile, TElement>::Streams_PlayPause(double value) {
  // Only the sign counts: 2.5 pauses without end just as 0 does, because 0.0 is passed on in both
  // cases.
  const bool pause = value >= 0;
  // Items that have no input stream yet are passed over, and the background is not in this list,
  // so it gets no command here.
  for (const TItem& item : StreamItems_I())
    if (const CAutoObj<VxMixerStream> stream = ItemStreamGet(item, false); !stream.IsEmpty())
      stream.Peek()->Stream_PlayPause(pause ? 0.0 : -1.0, false);
  T* self = Self();
  self->Events_OnEvent(self->ChannelIdGet_I().c_str(), u"pause", pause ? u"pause-start" : u"pause-done", nullptr,
                       PropsBoolGet(self->ObjectNode_I(), u"on_event.sync", 0) != 0);
}

template <class T, class TItem, class TFile, class TElement>
CAutoObj<VxMixerStream> IVxMixerImpl<T, TItem, TFile, TElement>::ItemStreamGet(const TItem& item, bool create) {
  // With `create` false an item without a stream gives an empty result, which callers have to test
  // before using it.
  return VxStreamTable::ItemStream<VxMixerStream>(item, create);
}

using VxMixerEngine = IVxMixerImpl<CCoVxMixer, CAutoObj<CCoVxItem>, CCoVxFile, VxScenes::ElementPtr>;
// The template bodies stand in this source file, so other source files can link only to members
// instantiated here. A new method called from elsewhere needs its own line; helpers used only in
// this file are instantiated by their use.
template VxMixerEngine::IVxMixerImpl();
template VxMixerEngine::~IVxMixerImpl();
template HRESULT STDMETHODCALLTYPE VxMixerEngine::StreamsGetCount(LONG*);
template HRESULT STDMETHODCALLTYPE VxMixerEngine::StreamsGetByIndex(LONG, BSTR*, IVxItem**);
template HRESULT STDMETHODCALLTYPE VxMixerEngine::StreamsGet(BSTR, LONG*, IVxItem**);
template HRESULT STDMETHODCALLTYPE VxMixerEngine::StreamsAdd(BSTR, IUnknown*, BSTR, BSTR, IVxItem**, DOUBLE);
template HRESULT STDMETHODCALLTYPE VxMixerEngine::StreamsRemove(IVxItem*, DOUBLE);
template HRESULT STDMETHODCALLTYPE VxMixerEngine::StreamsRemoveByIndex(LONG, LONG, DOUBLE);
template HRESULT STDMETHODCALLTYPE VxMixerEngine::StreamsReorder(IVxItem*, LONG, DOUBLE);
template HRESULT STDMETHODCALLTYPE VxMixerEngine::StreamsBackgroundSet(IUnknown*, BSTR, BSTR, IVxItem**, DOUBLE);
template HRESULT STDMETHODCALLTYPE VxMixerEngine::StreamsBackgroundGet(BSTR*, IVxItem**);
template LONG VxMixerEngine::StreamIndexOf_I(LPCWSTR);
template bool VxMixerEngine::IsInput(IUnknown*, const CAutoObj<CCoVxItem>*);
template CComPtr<IUnknown> VxMixerEngine::BackgroundObjectGet_I();
template CAutoObj<CCoVxItem> VxMixerEngine::StreamItemFind_I(IUnknown*);
template CAutoObj<CCoVxItem> VxMixerEngine::BackgroundItem_I();
template std::vector<CAutoObj<CCoVxItem>> VxMixerEngine::StreamItems_I();
template void VxMixerEngine::Streams_PlayPause(double);
template CAutoObj<VxMixerStream> VxMixerEngine::ItemStreamGet(const CAutoObj<CCoVxItem>&, bool);
