// The playlist's faces to its clients and to its items: the list calls of IVxPlaylist built so
// far (count, item by index, adding items or a document's items, adding commands), the holder
// calls of IVxContainer_I that its items offer it first, and the hooks of its audio and timecode
// parts.
#include "Base/VxClock.h"
#include "Base/VxLog.h"
#include "Classes/VxPersist.h"
#include "CoVxPlaylist.h"
#include "VxPlaylistText.h"
#include "XML/XMLProps.h"
#include "XML/XMLTree.h"

namespace {
constexpr char kSource[] = "VxPlaylistFace.cpp";
// VxPlaylistEdit.cpp has a constant of the same name with another value (0x80070002). Both are
// local to their files, so a lookup that fails here and a removal that finds nothing give the
// client different codes.
constexpr HRESULT kNotListed = static_cast<HRESULT>(0x80070585);     // ERROR_INVALID_INDEX
constexpr HRESULT kNotForList = static_cast<HRESULT>(0x8007000C);    // ERROR_INVALID_ACCESS
constexpr HRESULT kNotHandled = static_cast<HRESULT>(0x80040203);    // the item does the work
using XMLNodeBase = XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>;

// List times are counted in units of 100 ns, so 15000000 gives 1.5.
double Seconds(LONGLONG time) { return static_cast<double>(time) / 10000000.0; }

// A caller that passes no out pointer gets S_OK even when there is no item. Otherwise the pointer
// is cleared first, so it stays null on failure, and on success the caller owns the reference that
// QueryInterface added.
HRESULT ItemOut(CCoVxItem* item, IVxItem** out) {
  if (!out) return S_OK;
  *out = nullptr;
  return item ? item->QueryInterface(IID_IVxItem, reinterpret_cast<void**>(out)) : kNotListed;
}

// A media object that the caller passes: an item's inner object or the object itself.
bool RefersToObject(IUnknown* external) {
  if (!external) return false;
  // An item is judged by its inner object alone. If ItemInnerGet leaves the pointer null, the
  // query on it gives null too and the answer is false, so an item without an inner media object
  // does not count as one.
  if (CComQIPtr<IVxItem> item{external}) {
    CComPtr<IUnknown> inner;
    item->ItemInnerGet(&inner.p);
    return CComQIPtr<IVxObject>(inner) != nullptr;
  }
  return CComQIPtr<IVxObject>(external) != nullptr;
}
}  // namespace

// ---- IVxPlaylist ----

STDMETHODIMP CCoVxPlaylist::PlaylistGetCount(LONG* _pnCount, DOUBLE* _pdblDuration) {
  VX_TRACE_AT(kSource, eVxLL_Debug, "IVxPlaylistImpl2::PlaylistGetCount", u"IVxPlaylistImpl2::PlaylistGetCount()\n");
  // One shared lock covers both the sum and the count, so the two results describe the same state
  // of the list.
  CRWSynchroLock lock(m_list.Lock(), false);
  LONGLONG total = 0;
  for (const CVxItemRef& ref : m_list.Items())
    if (CCoVxItem* item = ref.Peek()) total = VxTimeAdd(total, item->InOutDurationGet_I());
  // The count includes elements whose reference is empty, although the sum above passes over them.
  if (_pnCount) *_pnCount = static_cast<LONG>(m_list.Count());
  if (_pdblDuration) *_pdblDuration = Seconds(total);
  return S_OK;
}

// An index from 0 up names a listed element. Of the negative ones, -2 asks for the upcoming item,
// -3 for the current item and -4 for the prepared next item, or the current one when none is
// prepared. Any other negative index, such as -1, gives the media of the current item's break, or
// the current item itself when there is none.
STDMETHODIMP CCoVxPlaylist::PlaylistGetByIndex(LONG _nIndex, DOUBLE* _pdblFileOffset, BSTR* _pbsPath,
                                               IVxItem** _ppItem) {
  VX_TRACE_AT(kSource, eVxLL_Debug, "IVxPlaylistImpl2::PlaylistGetByIndex",
              u"IVxPlaylistImpl2::PlaylistGetByIndex(%d)\n", static_cast<INT>(_nIndex));
  CVxItemRef ref;
  bool inBreak = false;
  {
    CRWSynchroLock lock(m_list.Lock(), false);
    if (_nIndex >= 0) {
      if (static_cast<size_t>(_nIndex) >= m_list.Count()) return kNotListed;
      ref = m_list.Items()[static_cast<size_t>(_nIndex)];
    } else if (_nIndex == -2) {
      ref = UpcomingItemGet_I();
      // An upcoming item that has no index in the list is taken for a break, which has no list
      // position to report.
      inBreak = !ref.IsEmpty() && m_list.ItemIndexGet_I(ref) < 0;
    } else if (_nIndex == -3) {
      ref = m_list.m_apCurItem;
    } else if (_nIndex == -4) {
      ref = m_list.m_apNextItem.IsEmpty() ? m_list.m_apCurItem : m_list.m_apNextItem;
    } else {
      ref = m_list.m_apCurItem;
      if (CCoVxItem* current = ref.Peek()) {
        CVxItemRef brk = current->Breaks_CurrentMediaGet();
        if (!brk.IsEmpty()) {
          ref = brk;
          inBreak = true;
        }
      }
    }
    if (ref.IsEmpty()) return kNotListed;
    // This has to stay under the lock, because ListPosGet reads the item's place in the list. A
    // break reports -1.0 instead.
    if (_pdblFileOffset) *_pdblFileOffset = inBreak ? -1.0 : Seconds(ref.Peek()->ListPosGet());
  }
  CComPtr<CCoVxItem> item;
  // Attach adds no reference of its own; the smart pointer releases the one it is given when the
  // method returns.
  item.Attach(ref.Get());
  if (_pbsPath) item->FileNameGet(_pbsPath);
  return ItemOut(item, _ppItem);
}

// What an add inserts: a new item, or the parsed document whose items are loaded.
HRESULT CCoVxPlaylist::AddSourceMake_I(IUnknown* external, BSTR path, BSTR param, AddSource& out) {
  const XMLNodePtr params = VxPersistParamNode(param);
  CComBSTR document;
  // The order matters: the text is loaded only when the first two tests fail, and that load also
  // fills the document parsed below. A path that yields no playlist text ends up as a single item.
  const bool asItem = RefersToObject(external) || PropsAttrHas(params, u"playlist") ||
                      !PlaylistTextLoad(path, &document.m_str);
  if (asItem) {
    CCoVxItem* made = nullptr;
    const HRESULT hr = CreateVxItem(external, path, param, false, &made);
    if (FAILED(hr)) return hr;
    out.item.Attach(made);
    out.item->UpdatePlayTime(false, false);
    return S_OK;
  }
  HRESULT hr = CoXMLNode::CreateNamed(out.document, u"playlist", nullptr);
  if (FAILED(hr) || out.document.IsEmpty()) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  XMLParse::XMLHeld<CoXMLNode> node(out.document);
  return static_cast<XMLNodeBase*>(node.get())->ParseElement(document.m_str, nullptr, false);
}

// The source holds either an item or a document, and the item pointer decides which. For a
// document the index is only read, with -1 standing in when the caller gives none.
HRESULT CCoVxPlaylist::AddSourceInsert_I(AddSource& source, BSTR path, LONG* index, IVxItem** out) {
  if (source.item) {
    const HRESULT hr = PlaylistAdd_I(source.item, index);
    if (FAILED(hr)) return hr;
    return ItemOut(source.item, out);
  }
  XMLNodePtr load = VxPersistParamNode(nullptr);
  PropsStringSet(load, u"path", path, true, false);
  load.Peek()->AttrBoolSet(u"change_bg", false, true);
  const HRESULT hr = PersistLoad_I(source.document, load, index ? *index : -1);
  if (FAILED(hr)) return hr;
  CVxItemRef last;
  {
    CRWSynchroLock lock(m_list.Lock(), false);
    if (m_list.Count()) last = m_list.Items().back();
  }
  {
    // The list lock is already released here, so the two locks are never held together in this
    // method.
    CSRWGuard lock(&m_lockChannel, true);
    m_bsChannelID = path ? path : u"";
  }
  CComPtr<CCoVxItem> item;
  item.Attach(last.Get());
  return item ? ItemOut(item, out) : S_OK;
}

STDMETHODIMP CCoVxPlaylist::PlaylistAdd(IUnknown* _pExternOrRef, BSTR _bsPath, BSTR _bsParam, LONG* _pnIndex,
                                        IVxItem** _ppItem) {
  // Cleared before the first step that can fail, so the caller never sees a stale pointer after an
  // error.
  if (_ppItem) *_ppItem = nullptr;
  AddSource source;
  const HRESULT hr = AddSourceMake_I(_pExternOrRef, _bsPath, _bsParam, source);
  if (FAILED(hr)) return hr;
  return AddSourceInsert_I(source, _bsPath, _pnIndex, _ppItem);
}

STDMETHODIMP CCoVxPlaylist::PlaylistCommandAdd(BSTR _bsCommand, BSTR _bsParam, IUnknown* _pTarget, LONG* _pnIndex,
                                               IVxItem** _ppItem) {
  if (_ppItem) *_ppItem = nullptr;
  if (!_bsCommand || !*_bsCommand) return E_INVALIDARG;
  CCoVxItem* made = nullptr;
  HRESULT hr = CCoVxItem::CreateInstance(&made);
  if (FAILED(hr)) return hr;
  CComPtr<CCoVxItem> item;
  item.Attach(made);
  item->SetOwner_I(nullptr, GetUnknown());
  item->UpdatePlayTime(false, false);
  // The command is set before the item joins the list, so a refused command leaves the list
  // unchanged and the item is released on return.
  hr = item->ItemCommandSet(_bsCommand, _bsParam, _pTarget);
  if (FAILED(hr)) return hr;
  hr = PlaylistAdd_I(item, _pnIndex);
  if (FAILED(hr)) return hr;
  return ItemOut(item, _ppItem);
}

// ---- IVxContainer_I: each hook does the list's own work, then tells the playlist's holder ----

// ListTimesUpdate_I files the scheduler's tasks and then tells the playlist's holder.
STDMETHODIMP CCoVxPlaylist::ContainerItemChanged(IUnknown*) { return ListTimesUpdate_I(CVxItemRef(), 1); }

// The listed element that `child` names (an item, or an item's inner object); empty when none.
CVxItemRef CCoVxPlaylist::ChildElementGet_I(IUnknown* child) {
  CRWSynchroLock lock(m_list.Lock(), false);
  const LONG index = m_list.ItemFind_I(child);
  // The index is valid only while the lock is held, so the element is fetched before it is
  // released.
  return index < 0 ? CVxItemRef() : m_list.Items()[static_cast<size_t>(index)];
}

STDMETHODIMP CCoVxPlaylist::ContainerFilePosSet(IUnknown* _pChild, DOUBLE _dblPos, DOUBLE _dblPreroll) {
  const CVxItemRef child = ChildElementGet_I(_pChild);
  if (child.IsEmpty()) return kNotListed;
  // The list moves first, without the container lock, and a failure keeps the holder from being
  // told. The holder receives -1 as the position, not the caller's value, and its result is not
  // passed back.
  const HRESULT hr = PlaylistPosSet_I(child, _dblPos);
  if (FAILED(hr)) return hr;
  std::lock_guard lock(m_csContainer);
  if (m_cpContainer) m_cpContainer->ContainerFilePosSet(GetUnknown(), -1, _dblPreroll);
  return S_OK;
}

STDMETHODIMP CCoVxPlaylist::ContainerFileRateSet(IUnknown* _pChild, DOUBLE _dblRate) {
  {
    CRWSynchroLock lock(m_list.Lock(), false);
    CComPtr<CCoVxItem> current;
    current.Attach(m_list.m_apCurItem.Get());
    // Only the current item itself matches, not its inner object. Its new speed is the list's rate
    // times the item's own, so 2.0 and 0.5 give 1.0; the rate passed in goes only to the holder.
    if (current && _pChild && current->GetUnknown() == CComPtr<IUnknown>(_pChild).p)
      current->InnerRateSet_I(RateGet_I() * current->ItemRateGet_I());
  }
  std::lock_guard lock(m_csContainer);
  if (m_cpContainer) m_cpContainer->ContainerFileRateSet(GetUnknown(), _dblRate);
  return S_OK;
}

// The list part of the start: `child` becomes current unless it is, and the list starts.
HRESULT CCoVxPlaylist::ListFilePlayStart_I(IUnknown* child) {
  bool current = false;
  {
    CRWSynchroLock lock(m_list.Lock(), false);
    CComPtr<CCoVxItem> held;
    held.Attach(m_list.m_apCurItem.Get());
    // A child that is an item is compared with the current item, and any other child with the
    // current item's inner object, in both cases by COM identity.
    if (CComQIPtr<IVxItem> item{child})
      current = held && CComPtr<IUnknown>(held->GetUnknown()).IsEqualObject(item);
    else
      current = held && held->Inner() && CComPtr<IUnknown>(held->Inner().p).IsEqualObject(child);
  }
  VX_TRACE_AT(kSource, eVxLL_Info, "IVxPlaylistImpl::ContainerFilePlayStart",
              u"IVxPlaylistImpl(%08X)::ContainerFilePlayStart() Current:%ws\n",
              static_cast<UINT>(reinterpret_cast<uintptr_t>(this)), current ? u"TRUE" : u"FALSE");
  if (!current) {
    const CVxItemRef element = ChildElementGet_I(child);
    if (element.IsEmpty()) return kNotListed;
    // The list counts as running only while the position is set. The old state is put back before
    // the result is checked, so a failed move does not leave the list marked as running.
    const eVxState before = StateRead();
    StateSet_I(eVxS_Running);
    const HRESULT hr = PlaylistPosSet_I(element, 0);
    StateSet_I(before);
    if (FAILED(hr)) return hr;
  }
  return FilePlayPause_I(-1.0);
}

STDMETHODIMP CCoVxPlaylist::ContainerFilePlayStart(IUnknown* _pChild) {
  std::unique_lock lock(m_csContainer);
  VX_TRACE_AT(kSource, eVxLL_Info, "CoVxPlaylist::ContainerFilePlayStart",
              u"CoVxPlaylist(%08X)::ContainerFilePlayStart() m_cpContainer=%08X\n",
              static_cast<UINT>(reinterpret_cast<uintptr_t>(this)),
              static_cast<UINT>(reinterpret_cast<uintptr_t>(m_cpContainer.p)));
  // The list starts without the container lock. The holder may change meanwhile, so the member is
  // read again once the lock is back.
  lock.unlock();
  const HRESULT hr = ListFilePlayStart_I(_pChild);
  if (FAILED(hr)) return hr;
  lock.lock();
  VX_ASSERT_TEXT_AT(kSource, !m_cpContainer.IsEqualObject(GetUnknown()), "!m_cpContainer.IsEqualObject( GetUnknown() )");
  // A playlist that is its own holder is skipped, since the call would enter this same method
  // again with the lock held.
  if (m_cpContainer && !m_cpContainer.IsEqualObject(GetUnknown())) m_cpContainer->ContainerFilePlayStart(GetUnknown());
  return S_OK;
}

STDMETHODIMP CCoVxPlaylist::ContainerFilePlayPause(IUnknown*, DOUBLE) { return kNotForList; }
STDMETHODIMP CCoVxPlaylist::ContainerFilePlayStop(IUnknown*, DOUBLE) { return kNotForList; }
STDMETHODIMP CCoVxPlaylist::ContainerFileStateGet(IUnknown*, eVxState*, DOUBLE*) { return kNotHandled; }
STDMETHODIMP CCoVxPlaylist::ContainerFrameGet(IUnknown*, IVxFrame**, BSTR) { return E_NOTIMPL; }
STDMETHODIMP_(DOUBLE) CCoVxPlaylist::ContainerRateGet() { return TCRateGet_I(); }

// ---- the audio and timecode parts' hooks ----

HRESULT CCoVxPlaylist::AudioConvertFormatGet_I(VX_AUD_PROPS* out) {
  *out = VX_AUD_PROPS{};
  // The caller must pass a valid pointer, as the structure is cleared before this call.
  return FormatAudioGet(eVxFT_Convert, out, nullptr, nullptr);
}

// The result is empty when the playlist has no properties node, so callers have to test it.
XMLNodePtr CCoVxPlaylist::AudioSettingsNode_I() {
  XMLNodePtr audio;
  if (!m_pXMLProps.IsEmpty()) m_pXMLProps.Peek()->NodeGetByPath(audio, u"audio", true);
  return audio;
}

double CCoVxPlaylist::TCRateGet_I() {
  // Zeroed first because the result of the format call is not checked: if that call fills nothing
  // in, the rate is 0. ContainerRateGet hands out this same video frame rate, not the play rate.
  VX_VID_PROPS video{};
  FormatVideoGet(eVxFT_Output, &video, nullptr, nullptr);
  return video.dblRate;
}
