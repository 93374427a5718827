// Where the list plays and what fills its gaps: the current and next index with the time in the
// current item and in the list, the item at a list time, the background item, and the list seen as
// one file (its name, its in and out points and its position).
#include <cmath>

#include "Base/VxClock.h"
#include "Base/VxLog.h"
#include "Base/VxTracer.h"
#include "CoVxPlaylist.h"
#include "VxPlaylistPlay.h"
#include "XML/XMLProps.h"

using vxplay::Address;
using vxplay::Hold;
using vxplay::SecondsText;

namespace {
// Answers where the list plays and lets it be handled as a single file with a name, in and out
// points and a position. Positions are built from the current item's offset and elapsed time plus
// the loops already played, read under the list lock. The file calls are thin layers over the
// playlist calls: setting a name replaces the whole list, and setting an in point may seek. The
// background item is swapped under the write lock and the old one closed after it, while its path
// has a lock of its own.
constexpr char kSource[] = "VxPlaylistPosition.cpp";
// As a double it keeps fractions in the divisions below: 15000000 units give 1.5 s, not 1.
constexpr double kSecond = static_cast<double>(vxplay::kSecond);

HRESULT ItemOut(CCoVxItem* item, IVxItem** out) {
  *out = nullptr;
  return item->QueryInterface(IID_IVxItem, reinterpret_cast<void**>(out));
}
}  // namespace

// ---- positions ----

// Without a current item: index -1, file time 0 and the list time of the loops played so far.
STDMETHODIMP CCoVxPlaylist::PlaylistPosGet(LONG* _pnIndex, LONG* _pnNextIndex, DOUBLE* _pdblFileTime,
                                           DOUBLE* _pdblListTime) {
  // The outputs get their defaults first; each pointer may be null.
  if (_pnIndex) *_pnIndex = -1;
  if (_pnNextIndex) *_pnNextIndex = -1;
  if (_pdblFileTime) *_pdblFileTime = 0;
  if (_pdblListTime) *_pdblListTime = 0;
  // One read lock covers the item, its times and both indexes, so the answers belong together.
  CRWSynchroLock lock(m_list.Lock(), false);
  const CVxItemRef& current = m_list.m_apCurItem;
  LONGLONG offset = 0, played = 0;
  UINT brk = 0;
  if (CCoVxItem* item = current.Peek()) {
    offset = item->ListPosGet();
    played = item->TimesGet().rtElapsed;
    brk = Address(item->Breaks_CurrentMediaGet());
  }
  const double fileTime = static_cast<double>(played) / kSecond;
  // With two loops played of a 100 s list, an item offset of 60 s and 5 s elapsed, the list time
  // is 265 s.
  const double listTime =
      m_nListLoops.load() * m_list.DurationGet() + static_cast<double>(VxTimeAdd(offset, played)) / kSecond;
  VX_TRACE_AT(kSource, eVxLL_Trace, "IVxPlaylistImpl2::PlaylistPosGet",
              u"IVxPlaylistImpl2::PlaylistPosGet(List:%ws File:%ws) Cur:%08X, Break:%08X\n", SecondsText(listTime).c_str(),
              SecondsText(fileTime).c_str(), Address(current), brk);
  if (_pdblFileTime) *_pdblFileTime = fileTime;
  if (_pdblListTime) *_pdblListTime = listTime;
  if (_pnIndex) *_pnIndex = m_list.ItemIndexGet_I(current);
  if (_pnNextIndex) *_pnNextIndex = m_list.ItemIndexGet_I(m_list.m_apNextItem);
  return S_OK;
}

STDMETHODIMP CCoVxPlaylist::PlaylistGetByOffset(DOUBLE _dblOffset, LONG* _pnIndex, DOUBLE* _pdblFileTime,
                                                BSTR* _pbsPath, IVxItem** _ppItem) {
  // Walks the items and takes each duration off the target until it falls inside one. With items
  // of 10 s and 20 s, an in point of 5 s and an offset of 12 s, the target 17 s leaves 7 s in
  // index 1.
  if (_pnIndex) *_pnIndex = -1;
  if (_pdblFileTime) *_pdblFileTime = 0;
  CRWSynchroLock lock(m_list.Lock(), false);
  const double in = VxPropsSecondsGet(m_pXMLProps, u"in", 0);
  // The offset counts from the list's in point. A time below zero turns into a huge unsigned
  // value, so it matches no item and ends in E_INVALIDARG, as an offset past the end does.
  ULONGLONG target = static_cast<ULONGLONG>(VxSecondsToTime(in + _dblOffset));
  LONG index = 0;
  CComPtr<CCoVxItem> found;
  for (const CVxItemRef& ref : m_list.Items()) {
    CComPtr<CCoVxItem> item = Hold(ref);
    // A negative duration counts as 0; cast as it is, it would become huge and take any target.
    // Such items are passed over but still counted in the index.
    const ULONGLONG duration = item ? static_cast<ULONGLONG>(std::max<LONGLONG>(item->InOutDurationGet_I(), 0)) : 0;
    // The comparison is strict, so a target exactly on a boundary belongs to the following item at
    // time 0.
    if (target < duration) {
      found = item;
      break;
    }
    target -= duration;
    ++index;
  }
  if (!found) return E_INVALIDARG;
  if (_pbsPath) {
    if (found->IsCommand())
      found->ItemCommandGet(_pbsPath, nullptr, nullptr);
    else
      found->FileNameGet(_pbsPath);
  }
  if (_pnIndex) *_pnIndex = index;
  if (_pdblFileTime) *_pdblFileTime = static_cast<double>(target) / kSecond;
  return _ppItem ? ItemOut(found, _ppItem) : S_OK;
}

// ---- the background item ----

STDMETHODIMP CCoVxPlaylist::PlaylistBackgroundSet(IUnknown* _pExternOrRef, BSTR _bsPath, BSTR _bsParams,
                                                  IVxItem** _ppItem) {
  CAutoTracer tracer(m_tracer, u"PlaylistBackgroundSet");
  if (_ppItem) *_ppItem = nullptr;
  CComPtr<CCoVxItem> made;
  // A null or empty path removes the background: `made` stays empty and takes the same way through
  // the swap. When creation fails, the old background is still in place.
  if (_bsPath && *_bsPath) {
    CCoVxItem* item = nullptr;
    const HRESULT hr = CreateVxItem(_pExternOrRef, _bsPath, _bsParams, true, &item);
    if (FAILED(hr)) return hr;
    made.Attach(item);
  }
  {
    std::lock_guard guard(m_csBGPath);
    m_bsBGPath = made ? _bsPath : u"";
  }
  const CVxItemRef added(made.p);
  CVxItemRef old;
  bool stopped = false;
  {
    CRWSynchroLock lock(m_list.Lock(), true);
    // The state is read under the same write lock as the swap. The source is switched here only
    // when stopped, as otherwise the background is not what plays.
    stopped = StateRead() == eVxS_Stopped;
    if (stopped) SwitchSource_I(m_list.m_apBGItem, added, u"PlaylistBackgroundSet", 0);
    old = m_list.m_apBGItem;
    m_list.m_apBGItem = added;
  }
  // The old item is closed only after the switch and outside the list lock, when the list no
  // longer refers to it.
  CloseItemNow_I(old, u"PlaylistBackgroundSet", true);
  if (!made && stopped) ActiveConverterClose();
  if (made && _ppItem) ItemOut(made, _ppItem);
  m_nodes.object.Peek()->AttrStringSet(u"background", made ? _bsPath : u"", true);
  return S_OK;
}

STDMETHODIMP CCoVxPlaylist::PlaylistBackgroundGet(BSTR* _pbsPath, IVxItem** _ppItem) {
  if (_pbsPath) *_pbsPath = nullptr;
  if (_ppItem) *_ppItem = nullptr;
  // The held reference keeps the item alive for the calls below, even if the background is
  // replaced meanwhile.
  const CComPtr<CCoVxItem> background = Hold(m_list.m_apBGItem);
  if (!background) return S_FALSE;
  if (_pbsPath) background->FileNameGet(_pbsPath);
  if (_ppItem) ItemOut(background, _ppItem);
  return S_OK;
}

// Answers from the path PlaylistBackgroundSet stored, without taking the list lock.
bool CCoVxPlaylist::HasBackgroundPath_I() {
  std::lock_guard guard(m_csBGPath);
  return !m_bsBGPath.empty();
}

// ---- the list as one file ----

STDMETHODIMP CCoVxPlaylist::FileNameSet(BSTR _bsPath, BSTR _bsParam) {
  AddSource source;
  // The source is made before the list is emptied, so a path that cannot be opened leaves the list
  // as it was.
  HRESULT hr = AddSourceMake_I(nullptr, _bsPath, _bsParam, source);
  if (FAILED(hr)) return hr;
  PlaylistRemoveByIndex(0, -1);
  return AddSourceInsert_I(source, _bsPath, nullptr, nullptr);
}

// The name of the list is its channel id, not the path of an item.
STDMETHODIMP CCoVxPlaylist::FileNameGet(BSTR* _pbsPath) {
  if (_pbsPath) *_pbsPath = SysAllocString(ChannelIdGet_I().c_str());
  return S_OK;
}

STDMETHODIMP CCoVxPlaylist::FileInOutSet(DOUBLE _dblIn, DOUBLE _dblOut) { return FileInOutSet_I(_dblIn, _dblOut); }

HRESULT CCoVxPlaylist::FileInOutSet_I(double in, double out) {
  bool seek = false;
  {
    CRWSynchroLock lock(m_list.Lock(), true);
    PropsDoubleSet(m_pXMLProps, u"in", &in, true, false);
    PropsDoubleSet(m_pXMLProps, u"out", &out, true, false);
    if (in > 0) {
      double listTime = 0;
      // This takes the read lock inside the write lock, which works because the lock is re-entrant
      // for its owning thread.
      PlaylistPosGet(nullptr, nullptr, nullptr, &listTime);
      // Only a forward move is needed: with the list at 3 s a new in point of 5 s seeks there, at
      // 8 s the position stays.
      seek = in > listTime;
    }
  }
  // The seek runs after the write lock is released, with both points already stored.
  if (seek) PlaylistPosSet(-1, in, 0);
  return S_OK;
}

STDMETHODIMP CCoVxPlaylist::FileInOutGet(DOUBLE* _pdblIn, DOUBLE* _pdblOut, DOUBLE* _pdblDuration) {
  // The values are read whether or not the read lock is free at once.
  const bool locked = m_list.Lock().ReadLock(false);
  if (_pdblIn) *_pdblIn = VxPropsSecondsGet(m_pXMLProps, u"in", 0);
  if (_pdblOut) *_pdblOut = VxPropsSecondsGet(m_pXMLProps, u"out", 0);
  if (locked) m_list.Lock().ReadUnlock();
  if (_pdblDuration) PlaylistGetCount(nullptr, _pdblDuration);
  return S_OK;
}

STDMETHODIMP CCoVxPlaylist::FilePosSet(DOUBLE _dblPos, DOUBLE _dblPreroll) {
  const HRESULT hr = PlaylistPosSet(-1, _dblPos, _dblPreroll);
  LONGLONG stop = m_rtStopTime.load();
  // Replaces a positive stop time with -1. A failed exchange reloads `stop`, so a value set
  // meanwhile is judged anew, and zero or negative values stay.
  while (stop > 0 && !m_rtStopTime.compare_exchange_weak(stop, -1)) {
  }
  if (PropsBoolGet(m_pXMLProps, u"mixer_item", 0) && StateRead() <= eVxS_Stopped) FilePlayStart();
  LastOutputTimeClear();
  return hr;
}

STDMETHODIMP CCoVxPlaylist::FilePosGet(DOUBLE* _pdblPos) { return PlaylistPosGet(nullptr, nullptr, nullptr, _pdblPos); }

// ---- the list's in and out points in a document ----

void CCoVxPlaylist::ListInOutLoad_I(const XMLNodePtr& node) {
  // Missing attributes read as 0, so a document without them clears points set earlier.
  FileInOutSet(VxPropsSecondsGet(node, u"in", 0), VxPropsSecondsGet(node, u"out", 0));
}

void CCoVxPlaylist::ListInOutSave_I(const XMLNodePtr& node) {
  double in = 0, out = 0;
  FileInOutGet(&in, &out, nullptr);
  // An out point that is neither beyond the in point nor negative is left out: in 5 and out 0
  // writes only "in", and loading reads the missing "out" as 0 again.
  if (out > in || out < 0) node.Peek()->AttrDoubleSet(u"out", out, true);
  node.Peek()->AttrDoubleSet(u"in", in, true);
}
