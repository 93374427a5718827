// The break list of a playlist item: further items (file, live, nested playlist, a given object
// or a command) that play inside their owner item at given times, as a commercial break plays
// inside a programme. The list is an ordered map from break point (100 ns on the owner's media
// time line) to break item, with the running total of the counted breaks' lengths that shifts the
// owner's time line, the break that plays now and the one prepared ahead of its time.
//
// IVxBreaksImpl<T, TRef, TFile> is a base of the item class T (TRef its counted reference,
// CAutoObj<T>; TFile the module's file class, made inside the module for file breaks). It is the
// item's IVxBreaks and the per-frame break check the playlist runs on the owner's frames.
//
// T provides, on the owner:  Props(), FileInOutGet, FilePosGet, FilePosSet_I, GetUnknown(),
//   BreaksOwnerLink_I() (the holder a break is attached to), BreaksRateGet_I() (frames per
//   second, 0 for none), BreaksInPointGet_I() (100 ns, the base of
//   play positions), BreaksChanged_I() (after a recompute: the owner's play time and its holder);
// and on a break:  BreakTimeGet/BreakTimeSet (seconds as given), BreakPlaceSet(key, playlistPos),
//   BreakIndexSet, ListPosGet, StartTypeGet, IsCommand, Inner, UpdatePlayTime,
//   InOutDurationGet_I, FilePlayPause_I, BreakStop_I, FileNameGet, ItemCommandGet, ItemCommandSet,
//   TransLinkReleaseIf_I(inner), StartTimeGet, StartSet, PropsRemove, PersistSave_I,
//   PersistLoad_I and the static CreateItem_I, BreakClose_I(ref, reason, full), IsEqualItems_I(a, b),
//   IsPlaylistPath_I(path).
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "Base/VxClock.h"
#include "Base/VxFreeKeys.h"
#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Classes/VxPersist.h"
#include "Classes/VxProxy2.h"
#include "TypeLib/TESSALYLib.h"
#include "XML/XMLNode.h"
#include "XML/XMLProps.h"
#include "atlbase.h"
#include "windows.h"

namespace VxBreaks {
inline constexpr char kSource[] = "Include\\Classes\\VxBreaksImpl";
inline constexpr HRESULT kBadIndex = static_cast<HRESULT>(0x80070585);   // ERROR_INVALID_INDEX
inline constexpr HRESULT kEmpty = static_cast<HRESULT>(0x800710D2);      // ERROR_EMPTY
inline constexpr HRESULT kBusy = static_cast<HRESULT>(0x800700AA);       // ERROR_BUSY
inline constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070002);   // ERROR_FILE_NOT_FOUND
inline constexpr HRESULT kBadFile = static_cast<HRESULT>(0x800703EE);    // ERROR_FILE_INVALID
inline constexpr LONGLONG kMoveTolerance = 1000;                         // 0.1 ms
inline constexpr double kSecond = static_cast<double>(VX_TIME_SECOND);

// The range break times count in (seconds): relative to the in and out points, or the whole media.
struct Range {
  double lo = 0;
  double hi = 0;
  bool relative = true;
};
// The break point of `time`: from lo for 0 or more, back from hi below 0, clamped to [lo, hi] (the
// upper bound wins when lo > hi).
LONGLONG PointFor(double time, const Range& range);
// The first and last index a remove by index covers, clipped to the list.
void RemoveRange(LONG index, LONG extra, LONG count, LONG& first, LONG& last);
DWORD Address(const void* pointer);
// The time of a frame for a log line: "start-end(timecode)".
void FrameTimeText(const VX_TIME& time, WCHAR (&start)[64], WCHAR (&end)[64], WCHAR (&timecode)[64]);
// The break's inner object when it is a live source (answers IVxDevice).
bool IsLiveObject(IUnknown* inner);
// An object of class `clsid` asked for IVxObject, with the module's activation context active.
HRESULT ObjectCreate(REFCLSID clsid, IVxObject** out);
// The start time of a saved item or break: a date and time ("2024/05/06 07:08:09.010", the
// milliseconds only when above 0) from the year 1800 on, else a time of day ("07:08:09").
CComBSTR StartTimeText(LONGLONG startTime);
// The start time a saved text names: a time of day (100 ns from midnight) when it gives no date,
// else the local file time, a missing year, month or day taken from today.
LONGLONG StartTimeParse(LPCWSTR text);
}  // namespace VxBreaks

template <class T, class TRef, class TFile>
class IVxBreaksImpl : public IVxBreaks {
 public:
  IVxBreaksImpl() = default;
  IVxBreaksImpl(const IVxBreaksImpl&) = delete;
  IVxBreaksImpl& operator=(const IVxBreaksImpl&) = delete;
  virtual ~IVxBreaksImpl() = default;

  // ---- IVxBreaks ----
  STDMETHOD(BreaksGetCount)(LONG* _pnCount, DOUBLE* _pdblDuration) override {
    std::lock_guard lock(m_lock);
    if (_pnCount) *_pnCount = static_cast<LONG>(m_mapBreaks.size());
    if (_pdblDuration) *_pdblDuration = static_cast<double>(m_llBreaksLen) / VxBreaks::kSecond;
    return S_OK;
  }

  STDMETHOD(BreaksGetByIndex)(LONG _nIndex, DOUBLE* _pdblTime, BSTR* _pbsPath, IVxItem** _ppItem) override {
    VX_TRACE_AT(VxBreaks::kSource, eVxLL_Info, "IVxBreaksImpl::BreaksGetByIndex",
                u"IVxBreaksImpl::BreaksGetByIndex(%d)\n", _nIndex);
    TRef found;
    {
      std::lock_guard lock(m_lock);
      const auto it = AtIndex(_nIndex);
      if (it == m_mapBreaks.end()) return VxBreaks::kBadIndex;
      found = it->second;
    }
    T* brk = found.Peek();
    if (_pdblTime) *_pdblTime = brk->BreakTimeGet();
    if (_pbsPath) {
      *_pbsPath = nullptr;
      if (brk->IsCommand())
        brk->ItemCommandGet(_pbsPath, nullptr, nullptr);
      else
        brk->FileNameGet(_pbsPath);
    }
    if (_ppItem) *_ppItem = ItemOf(brk).Detach();
    return S_OK;
  }

  STDMETHOD(BreaksAdd)(DOUBLE _dblTime, IUnknown* _pExternOrRef, BSTR _bsPath, BSTR _bsParam, IVxItem** _ppItem) override {
    VX_TRACE_AT(VxBreaks::kSource, eVxLL_Info, "IVxBreaksImpl::BreaksAdd", u"IVxBreaksImpl::BreaksAdd(%ws,%ws)\n",
                _bsPath ? _bsPath : u"", _bsParam ? _bsParam : u"");
    if (_ppItem) *_ppItem = nullptr;
    CComPtr<IVxObject> inner;
    HRESULT hr = InnerMake(_pExternOrRef, _bsPath, _bsParam, inner);
    if (FAILED(hr)) return hr;
    TRef brk;
    hr = BreakMake(inner, brk);
    if (FAILED(hr)) return hr;
    brk.Peek()->BreakTimeSet(_dblTime);
    Insert(brk, _dblTime);
    // A new break is neither current nor prepared: it is opened again when it is prepared.
    CloseUnusedBreaks(brk, u"BreaksAdd", false);
    if (_ppItem) *_ppItem = ItemOf(brk.Peek()).Detach();
    return S_OK;
  }

  STDMETHOD(BreaksCommandAdd)(DOUBLE _dblTime, BSTR _bsCommand, BSTR _bsParam, IUnknown* _pTarget,
                              IVxItem** _ppItem) override {
    if (_ppItem) *_ppItem = nullptr;
    if (!_bsCommand || !*_bsCommand) return E_INVALIDARG;
    TRef brk;
    const HRESULT hr = BreakMake(nullptr, brk);
    if (FAILED(hr)) return hr;
    brk.Peek()->ItemCommandSet(_bsCommand, _bsParam, _pTarget);
    brk.Peek()->BreakTimeSet(_dblTime);
    Insert(brk, _dblTime);
    if (_ppItem) *_ppItem = ItemOf(brk.Peek()).Detach();
    return S_OK;
  }

  STDMETHOD(BreaksRemove)(IVxItem* _pItem) override {
    TRef removed;
    bool wasPrepared = false;
    {
      std::lock_guard lock(m_lock);
      VX_TRACE_AT(VxBreaks::kSource, eVxLL_Info, "IVxBreaksImpl::BreaksRemove",
                  u"IVxBreaksImpl::BreaksRemove(%08X) Cur:%08X Prep:%08X Deq Size:%d\n", VxBreaks::Address(_pItem),
                  VxBreaks::Address(m_apCurBreak.Peek()), VxBreaks::Address(m_apNextBreak.Peek()),
                  static_cast<INT>(m_mapBreaks.size()));
      if (m_mapBreaks.empty()) return VxBreaks::kEmpty;
      if (m_apCurBreak.IsEqualObject(_pItem) && !m_apCurBreak.IsEmpty()) return VxBreaks::kBusy;
      auto it = FindByIdentity(_pItem);
      if (it == m_mapBreaks.end()) return VxBreaks::kNotFound;
      removed = it->second;
      wasPrepared = SameBreak(m_apNextBreak, removed.Peek());
      if (wasPrepared) m_apNextBreak.Release();
      it = EraseAt(it);
      Recompute_I(it == m_mapBreaks.end() ? nullptr : it->second.Peek()->GetUnknown());
    }
    Self()->BreaksChanged_I();
    CloseUnusedBreaks(removed, u"BreaksRemove", true);
    if (wasPrepared) CloseUnusedBreaks(removed, u"BreaksRemove", false);
    return S_OK;
  }

  STDMETHOD(BreaksRemoveByIndex)(LONG _nIndex, LONG _nExtraRemove) override {
    std::vector<TRef> removed;
    TRef removedPrepared;
    {
      std::lock_guard lock(m_lock);
      const LONG count = static_cast<LONG>(m_mapBreaks.size());
      if (count == 0) return VxBreaks::kEmpty;
      if (_nIndex >= count || _nIndex <= -count) return VxBreaks::kBadIndex;
      LONG first = 0, last = 0;
      VxBreaks::RemoveRange(_nIndex, _nExtraRemove, count, first, last);
      VX_TRACE_AT(VxBreaks::kSource, eVxLL_Info, "IVxBreaksImpl::BreaksRemoveByIndex",
                  u"IVxBreaksImpl::BreaksRemoveByIndex(%d,%d -> [%d...%d]) Cur:%08X Next:%08X Deq Size:%d\n", _nIndex,
                  _nExtraRemove, first, last, VxBreaks::Address(m_apCurBreak.Peek()),
                  VxBreaks::Address(m_apNextBreak.Peek()), count);
      auto it = std::next(m_mapBreaks.begin(), first);
      for (LONG index = first; index <= last && it != m_mapBreaks.end(); ++index) {
        T* brk = it->second.Peek();
        if (SameBreak(m_apCurBreak, brk)) {  // the playing break stays, and counts as a place
          ++it;
          continue;
        }
        if (SameBreak(m_apNextBreak, brk)) {
          removedPrepared = it->second;
          m_apNextBreak.Release();
        } else {
          removed.push_back(it->second);
        }
        it = EraseAt(it);
      }
      Recompute_I(nullptr);
    }
    Self()->BreaksChanged_I();
    for (const TRef& brk : removed) CloseUnusedBreaks(brk, u"BreaksRemoveByIndex", true);
    if (!removedPrepared.IsEmpty()) {
      CloseUnusedBreaks(removedPrepared, u"BreaksRemoveByIndex", true);
      CloseUnusedBreaks(removedPrepared, u"BreaksRemoveByIndex", false);
    }
    return S_OK;
  }

  STDMETHOD(BreaksTimeSet)(LONG _nIndex, DOUBLE _dblTime) override {
    {
      std::lock_guard lock(m_lock);
      const auto it = AtIndex(_nIndex);
      if (it == m_mapBreaks.end()) return VxBreaks::kBadIndex;
      const TRef brk = it->second;
      EraseAt(it);
      brk.Peek()->BreakTimeSet(_dblTime);
      InsertAt(VxBreaks::PointFor(_dblTime, RangeGet()), brk);
      Recompute_I(nullptr);
    }
    Self()->BreaksChanged_I();
    return S_OK;
  }

  // Position on the owner's play time line (seconds): inside the current break, its start plus
  // the break's own position; else the owner's file position moved past the breaks before it.
  STDMETHOD(Breaks_PosGet)(DOUBLE* _pdblPos, DOUBLE* _pdblBreakTime, LONG* _pnIndex, IVxItem** _ppBreak) override {
    std::lock_guard lock(m_lock);
    const TRef current = m_apCurBreak;
    if (T* brk = current.Peek()) {
      double inner = 0;
      brk->Breaks_PosGet(&inner, nullptr, nullptr, nullptr);
      if (_pdblPos) *_pdblPos = static_cast<double>(brk->ListPosGet()) / VxBreaks::kSecond + inner;
      if (_pdblBreakTime) *_pdblBreakTime = brk->BreakTimeGet();
      if (_pnIndex) *_pnIndex = IndexOf(brk);
      if (_ppBreak) *_ppBreak = ItemOf(brk).Detach();
      return S_OK;
    }
    double position = 0;
    Self()->FilePosGet(&position);
    if (_pdblPos) *_pdblPos = static_cast<double>(Breaks_FileToPlayPos(VxRound(position * VxBreaks::kSecond))) / VxBreaks::kSecond;
    if (_pdblBreakTime) *_pdblBreakTime = 0;
    if (_pnIndex) *_pnIndex = -1;
    if (_ppBreak) *_ppBreak = nullptr;
    return S_OK;
  }
  STDMETHOD(Breaks_Reserved)() override { return E_NOTIMPL; }
  // The recompute slot: from the break given (partial) or of every point (full, none given).
  STDMETHOD(Breaks_Update)(IUnknown* _pFromBreak) override {
    std::lock_guard lock(m_lock);
    return Recompute_I(_pFromBreak);
  }

  // ---- positions ----
  // The play position of media position `position` (100 ns): moved past the counted breaks before
  // it and counted from the owner's in point; never below 0.
  LONGLONG Breaks_FileToPlayPos(LONGLONG position) {
    LONGLONG passed = 0;
    {
      std::lock_guard lock(m_lock);
      for (auto it = m_mapBreaks.begin(); it != m_mapBreaks.end() && it->first < position; ++it)
        passed = VxTimeAdd(passed, CountedLength(it->second.Peek()));
    }
    const LONGLONG played = VxTimeSub(VxTimeAdd(position, passed), Self()->BreaksInPointGet_I());
    return played > 0 ? played : 0;
  }

  // The break that plays at play position `position` (100 ns), or an empty reference.
  TRef Breaks_GetByPlaylistPos(LONGLONG position) {
    if (position < 0) position = 0;
    std::lock_guard lock(m_lock);
    for (const auto& [key, ref] : m_mapBreaks) {
      T* brk = ref.Peek();
      const LONGLONG start = brk->ListPosGet();
      if (position < start) break;
      const LONGLONG length = brk->IsCommand() ? 1 : brk->InOutDurationGet_I();
      if (position < VxTimeAdd(start, length)) return ref;
    }
    return TRef();
  }

  LONGLONG Breaks_TotalGet() {
    std::lock_guard lock(m_lock);
    return m_llBreaksLen;
  }
  bool Breaks_IsMediaBreakActive() { return !Breaks_CurrentMediaGet().IsEmpty(); }
  TRef Breaks_CurrentMediaGet() {
    std::lock_guard lock(m_lock);
    T* brk = m_apCurBreak.Peek();
    return brk && !brk->IsCommand() ? m_apCurBreak : TRef();
  }
  TRef Breaks_CurrentGet() {
    std::lock_guard lock(m_lock);
    return m_apCurBreak;
  }
  TRef Breaks_PreparedGet() {
    std::lock_guard lock(m_lock);
    return m_apNextBreak;
  }

  // ---- playback ----
  // The per-frame check on a frame of the owner: the frame's times move onto the play time line
  // (past the breaks already passed), the first frame after a change of the list becomes a break
  // frame, and a break whose point lies in the frame's interval (from the end of the last frame,
  // unless this one starts a break) is found and made current. The break after the frame is
  // prepared on every frame that leaves the fast path.
  bool Breaks_OnTime(VX_TIME* _pTime, TRef& found, double& breakTime) {
    if (!VX_CHECK_TEXT_AT(VxBreaks::kSource, _pTime != nullptr, "_pTime")) return false;
    VX_TIME& time = *_pTime;
    TraceOnTime(time, nullptr);
    TRef next;
    bool isFound = false;
    {
      std::lock_guard lock(m_lock);
      LONGLONG from = time.rtStartTime;
      if (!(time.eFFlags & eQvF_Break) && m_rtLastEnd != VX_TIME_NONE && m_rtLastEnd < from) from = m_rtLastEnd;
      m_rtLastEnd = time.rtEndTime;
      if (m_mapBreaks.empty()) {
        VX_ASSERT_TEXT_AT(VxBreaks::kSource, m_apCurBreak.IsEmpty() && m_apNextBreak.IsEmpty(),
                          "m_apCurBreak == 0 && m_apNextBreak == 0");
        found.Release();
        return false;
      }
      LONGLONG passed = 0;
      auto it = m_mapBreaks.begin();
      for (; it != m_mapBreaks.end() && it->first < from; ++it) passed = VxTimeAdd(passed, CountedLength(it->second.Peek()));
      const bool noCurrent = m_apCurBreak.IsEmpty();
      const bool quiet = it == m_mapBreaks.end() ||
                         (it->first >= time.rtEndTime && SameBreak(m_apNextBreak, it->second.Peek()));
      TimeShift(time, passed);
      if (noCurrent && quiet) {
        found.Release();
        return false;
      }
      if (it != m_mapBreaks.end()) {
        next = it->second;
        isFound = noCurrent && it->first < time.rtEndTime - passed;
        if (isFound) {
          TraceOnTime(time, next.Peek());
          breakTime = static_cast<double>(it->first) / VxBreaks::kSecond;
        }
      }
    }
    SetCurrentBreak(next, isFound);
    if (isFound)
      found = next;
    else
      found.Release();
    return isFound;
  }

  // Makes `brk` current (with `makeCurrent`) and prepares the first media break after it (at it
  // without `makeCurrent`). Breaks that lose their role are closed on work items. The break's
  // point, or -1 when it is not in the list.
  LONGLONG SetCurrentBreak(const TRef& brk, bool makeCurrent) {
    LONGLONG point = -1;
    TRef oldCurrent, oldPrepared, toInit, toRewind, toRewindCurrent;
    {
      std::lock_guard lock(m_lock);
      VX_TRACE_AT(VxBreaks::kSource, eVxLL_Info, "IVxBreaksImpl::SetCurrentBreak",
                  u"IVxBreaksImpl::SetCurrentBreak(%08X) Cur:%08X Prep:%08X\n", VxBreaks::Address(brk.Peek()),
                  VxBreaks::Address(m_apCurBreak.Peek()), VxBreaks::Address(m_apNextBreak.Peek()));
      oldCurrent = m_apCurBreak;
      m_apCurBreak.Release();
      auto it = FindRef(brk.Peek());
      if (it == m_mapBreaks.end()) {
        oldPrepared = m_apNextBreak;
        m_apNextBreak.Release();
      } else {
        point = it->first;
        if (makeCurrent) {
          m_apCurBreak = it->second;
          ++it;
        }
        while (it != m_mapBreaks.end() && it->second.Peek()->IsCommand()) ++it;
        if (it == m_mapBreaks.end()) {
          oldPrepared = m_apNextBreak;
          m_apNextBreak.Release();
        } else if (SameBreak(m_apNextBreak, it->second.Peek())) {
          toRewind = it->second;
        } else {
          oldPrepared = m_apNextBreak;
          m_apNextBreak = it->second;
          toInit = it->second;
        }
      }
      if (CurrentTakesOver(oldCurrent)) toRewindCurrent = m_apCurBreak;
    }
    if (T* rewind = toRewind.Peek()) rewind->FilePosSet_I(-1, true);
    if (T* rewind = toRewindCurrent.Peek()) rewind->FilePosSet_I(-1, true);
    if (!toInit.IsEmpty()) QueueWork(toInit, true);
    if (!oldCurrent.IsEmpty()) QueueWork(oldCurrent, false);
    if (!oldPrepared.IsEmpty()) QueueWork(oldPrepared, false);
    return point;
  }

  // Opens and starts a prepared break (on a work item); false when it lost its role before or
  // after the start (it is then closed) or failed to start.
  bool InitBreak(const TRef& brk) {
    T* next = brk.Peek();
    if (!next) return false;
    TraceRoles("IVxBreaksImpl::InitBreak", u"IVxBreaksImpl::InitBreak(%08X) Cur:%08X Prep:%08X\n", next);
    if (CloseUnusedBreaks(brk, u"InitBreak(next/cur changed BEFORE init)", false)) return false;
    next->FilePosSet_I(-1, true);
    const HRESULT hr = next->FilePlayPause_I(false, -1);
    if (FAILED(hr)) {
      std::lock_guard lock(m_lock);
      VX_TRACE_AT(VxBreaks::kSource, eVxLL_Error, "IVxBreaksImpl::InitBreak",
                  u"###Err### IVxBreaksImpl::InitBreak(%08X) Cur:%08X Prep:%08X pNext->FilePlayStart() FAILED hr=%08X\n",
                  VxBreaks::Address(next), VxBreaks::Address(m_apCurBreak.Peek()),
                  VxBreaks::Address(m_apNextBreak.Peek()), static_cast<DWORD>(hr));
      return false;
    }
    return !CloseUnusedBreaks(brk, u"InitBreak(next/cur changed AFTER init)", false);
  }

  // Closes `brk` when it is neither current nor prepared (an item sharing the current or prepared
  // break's inner object counts as that break); a live break is only stopped unless `full`.
  // Whether it was due to be closed.
  bool CloseUnusedBreaks(const TRef& brk, LPCWSTR reason, bool full) {
    T* item = brk.Peek();
    if (!item) return false;
    reason = reason ? reason : u"";
    {
      std::lock_guard lock(m_lock);
      VX_TRACE_AT(VxBreaks::kSource, eVxLL_Info, "IVxBreaksImpl::CloseUnusedBreaks",
                  u"IVxBreaksImpl::CloseUnusedBreaks(%08X) START Cur:%08X Prep:%08X (%ws)\n", VxBreaks::Address(item),
                  VxBreaks::Address(m_apCurBreak.Peek()), VxBreaks::Address(m_apNextBreak.Peek()), reason);
      if (HasRole(m_apNextBreak, item) || HasRole(m_apCurBreak, item)) return false;
      VX_TRACE_AT(VxBreaks::kSource, eVxLL_Info, "IVxBreaksImpl::CloseUnusedBreaks",
                  u"IVxBreaksImpl::CloseUnusedBreaks(%08X) CLOSE Cur:%08X Prep:%08X (%ws)\n", VxBreaks::Address(item),
                  VxBreaks::Address(m_apCurBreak.Peek()), VxBreaks::Address(m_apNextBreak.Peek()), reason);
    }
    const CComPtr<IVxObject> inner = item->Inner();
    if (!full && VxBreaks::IsLiveObject(inner))
      item->BreakStop_I();
    else
      T::BreakClose_I(brk, reason, full);
    return true;
  }

  // The break that plays after what plays now (the "next" of on-screen graphics), roles untouched:
  // after a playing media break the break that follows it within one frame; otherwise the first
  // media break at or after `position` on the owner's media time line. Empty when there is none.
  TRef Breaks_UpcomingGet(LONGLONG position) {
    std::lock_guard lock(m_lock);
    if (T* playing = m_apCurBreak.Peek(); playing && !playing->IsCommand()) {
      auto it = FindRef(playing);
      if (it == m_mapBreaks.end()) return TRef();
      const LONGLONG point = it->first;
      if (++it != m_mapBreaks.end() && it->first - point < FrameDuration()) return it->second;
      return TRef();
    }
    for (auto it = m_mapBreaks.lower_bound(position); it != m_mapBreaks.end(); ++it)
      if (!it->second.Peek()->IsCommand()) return it->second;
    return TRef();
  }

  // After a break ended: the break that follows `brk` within one frame becomes current.
  bool Breaks_NextAdjacent(TRef& brk, double& breakTime) {
    TRef next;
    bool isFound = false;
    {
      std::lock_guard lock(m_lock);
      auto it = FindRef(brk.Peek());
      if (it != m_mapBreaks.end()) {
        const LONGLONG point = it->first;
        if (++it != m_mapBreaks.end()) {
          next = it->second;
          isFound = it->first - point < FrameDuration();
          if (isFound) breakTime = static_cast<double>(it->first) / VxBreaks::kSecond;
        }
      }
    }
    SetCurrentBreak(next, isFound);
    if (isFound)
      brk = next;
    else
      brk.Release();
    return isFound;
  }

  // Seeking into a break: it becomes current and the owner is placed one frame past its point, so
  // that the break is not found again when the owner resumes.
  bool Breaks_SetActive(const TRef& brk) {
    TraceRoles("IVxBreaksImpl::Breaks_SetActive", u"IVxBreaksImpl::Breaks_SetActive(%08X) Cur:%08X Prep:%08X\n",
               brk.Peek());
    const LONGLONG point = SetCurrentBreak(brk, true);
    if (point < 0) {
      TraceRoles("IVxBreaksImpl::Breaks_SetActive",
                 u"###Err### IVxBreaksImpl::Breaks_SetActive(%08X) Cur:%08X Prep:%08X - NOT FOUND\n", brk.Peek());
      return false;
    }
    const LONGLONG at = point > 0 ? point + FrameDuration() : 0;
    Self()->FilePosSet_I(static_cast<double>(at) / VxBreaks::kSecond, true);
    return true;
  }

  // The owner closes: every break is closed (the list keeps them) and the gap rule starts anew.
  HRESULT Breaks_Close(bool full) {
    std::vector<TRef> all;
    {
      std::lock_guard lock(m_lock);
      for (const auto& entry : m_mapBreaks) all.push_back(entry.second);
    }
    for (const TRef& brk : all) T::BreakClose_I(brk, u"Breaks_Close", full);
    std::lock_guard lock(m_lock);
    m_rtLastEnd = VX_TIME_NONE;
    return S_OK;
  }

  // The owner's frame duration (100 ns; the standard duration of its rate, 333667 for none).
  LONGLONG FrameDuration() { return ActiveFrameDuration(Self()->BreaksRateGet_I()); }

  // The range break times count in, from the owner's "relative-breaks" and its points.
  VxBreaks::Range RangeGet() {
    VxBreaks::Range range;
    range.relative = XMLParse::PropsBoolGet(Self()->Props(), u"relative-breaks", 1) != 0;
    double in = 0, out = 0, duration = 0;
    Self()->FileInOutGet(&in, &out, &duration);
    if (range.relative) {
      range.lo = in;
      range.hi = out > in ? out : duration;
    } else {
      range.hi = duration;
    }
    return range;
  }

  // ---- the break list in an item's XML element ----
  // Writes every break (in key order) into the child "breaks" of `element`, each with where it
  // sits: "break_pos" (its time), or "break_time" (its start time) for a break of its own start
  // time. S_FALSE, and no child, for an empty list.
  HRESULT BreaksSave_I(XMLNodePtr element, XMLNodePtr params) {
    std::lock_guard lock(m_lock);
    if (m_mapBreaks.empty()) return S_FALSE;
    XMLNodePtr breaks;
    if (element.IsEmpty() || !element.Peek()->NodeGetByPath(breaks, u"breaks", true) || breaks.IsEmpty())
      return E_OUTOFMEMORY;
    for (const auto& entry : m_mapBreaks) {
      T* brk = entry.second.Peek();
      XMLNodePtr written;
      brk->PersistSave_I(breaks, params, &written);
      if (!VX_CHECK_TEXT_AT(VxBreaks::kSource, !written.IsEmpty(), "pBreak")) continue;
      CoXMLNode* node = written.Peek();
      const bool specified = brk->StartTypeGet() == eVxST_Specified;
      const LPCWSTR other[] = {specified ? u"break_pos" : u"break_time", nullptr};
      node->AttrRemove(other);
      if (specified)
        node->AttrStringSet(u"break_time", VxBreaks::StartTimeText(brk->StartTimeGet()), true);
      else
        node->AttrDoubleSet(u"break_pos", brk->BreakTimeGet(), true);
    }
    return S_OK;
  }

  // Replaces the whole list by the breaks of a "breaks" element. The list is emptied first, also
  // when the element is missing (E_INVALIDARG); children that make no break are skipped. Children
  // with one "ref_id" share one inner object; a child without one gets an object of its own.
  HRESULT BreaksLoad_I(XMLNodePtr breaks, XMLNodePtr params) {
    BreaksRemoveByIndex(0, 0x7FFFFFFF);
    if (breaks.IsEmpty()) return E_INVALIDARG;
    std::map<ULONG, CComPtr<IVxObject>> shared;
    CoXMLNode* list = breaks.Peek();
    for (int i = 0; i < list->ChildCount(); ++i) {
      XMLNodePtr child;
      if (!list->ChildAt(i, child) || child.IsEmpty() || child.Peek()->IsText()) continue;
      const TRef brk = BreakLoad(child, params, shared);
      if (!brk.IsEmpty()) BreakPlace(brk, child.Peek());
    }
    {
      std::lock_guard lock(m_lock);
      Recompute_I(nullptr);
    }
    Self()->BreaksChanged_I();
    return S_OK;
  }

  // The work record of a break preparation (`init`) or close, queued to the thread pool.
  struct Work {
    CComPtr<IUnknown> ownerRef;
    IVxBreaksImpl* owner = nullptr;
    bool init = false;
    TRef brk;
  };
  // The thread-pool routine over a Work record: the operation, then owner and break let go.
  static DWORD WINAPI BreakWork_I(LPVOID args) {
    std::unique_ptr<Work> work(static_cast<Work*>(args));
    if (!work || !work->owner) return 0;
    if (work->init)
      work->owner->InitBreak(work->brk);
    else
      work->owner->CloseUnusedBreaks(work->brk, u"InitClose_Thread_C", false);
    return 0;
  }

 protected:
  // Inserts a break at the point of its time and recomputes from it; the owner is told after.
  void Insert(const TRef& brk, double time) {
    {
      std::lock_guard lock(m_lock);
      InsertAt(VxBreaks::PointFor(time, RangeGet()), brk);
      Recompute_I(brk.Peek()->GetUnknown());
    }
    Self()->BreaksChanged_I();
  }

  // Under the list lock: the break at `point`, or 100 ns later for each break already there.
  LONGLONG InsertAt(LONGLONG point, const TRef& brk) {
    point = m_freePoints.Find(m_mapBreaks, point);
    m_mapBreaks.emplace(point, brk);
    return point;
  }
  // Under the list lock: every erase goes through here, so that the free-point probe forgets.
  typename std::map<LONGLONG, TRef>::iterator EraseAt(typename std::map<LONGLONG, TRef>::iterator it) {
    m_freePoints.Forget();
    return m_mapBreaks.erase(it);
  }

  // Under the list lock: the recompute of the points (full, without `from`) and of the places from
  // `from` on. S_FALSE when `from` is not in the list.
  HRESULT Recompute_I(IUnknown* from) {
    auto start = m_mapBreaks.begin();
    LONGLONG sum = 0;
    if (from) {
      start = FindByIdentity(from);
      if (start == m_mapBreaks.end()) return S_FALSE;
      for (auto it = m_mapBreaks.begin(); it != start; ++it) sum = VxTimeAdd(sum, CountedLength(it->second.Peek()));
    } else {
      PointsMove();
      start = m_mapBreaks.begin();
    }
    m_bChanged = true;
    double in = 0, out = 0, duration = 0;
    Self()->FileInOutGet(&in, &out, &duration);
    const LONGLONG base = VxRound(in * VxBreaks::kSecond);
    LONG index = static_cast<LONG>(std::distance(m_mapBreaks.begin(), start));
    for (auto it = start; it != m_mapBreaks.end(); ++it, ++index) {
      T* brk = it->second.Peek();
      brk->BreakIndexSet(index);
      brk->UpdatePlayTime(false, false);
      if (!Counted(brk)) continue;
      brk->BreakPlaceSet(it->first, VxTimeSub(VxTimeAdd(it->first, sum), base));
      sum = VxTimeAdd(sum, Length(brk));
    }
    m_llBreaksLen = sum;
    return S_OK;
  }

  // Under the list lock: the breaks whose point moved by more than 0.1 ms (the owner's range
  // changed) are inserted again at their new point.
  void PointsMove() {
    const VxBreaks::Range range = RangeGet();
    std::vector<std::pair<LONGLONG, TRef>> moved;
    for (auto it = m_mapBreaks.begin(); it != m_mapBreaks.end();) {
      const LONGLONG point = VxBreaks::PointFor(it->second.Peek()->BreakTimeGet(), range);
      if (point - it->first <= VxBreaks::kMoveTolerance && it->first - point <= VxBreaks::kMoveTolerance) {
        ++it;
        continue;
      }
      moved.emplace_back(point > 0 ? point : 0, it->second);
      it = EraseAt(it);
    }
    // All moved breaks leave before they come back, in their old order.
    for (const auto& [point, ref] : moved) InsertAt(point, ref);
  }

  // A break made from one child of a "breaks" element; empty when the child makes none.
  TRef BreakLoad(const XMLNodePtr& child, const XMLNodePtr& params, std::map<ULONG, CComPtr<IVxObject>>& shared) {
    CComBSTR name;
    child.Peek()->NameGet(name);
    const LPCWSTR kind = name.m_str ? name.m_str : u"";
    CComPtr<IVxObject> inner;
    if (_wcsicmp(kind, u"command") != 0) {
      CComBSTR id;
      const bool numbered = child.Peek()->AttrTextGet(u"ref_id", id);
      const ULONG number = numbered ? static_cast<ULONG>(_wtoi(id.m_str ? id.m_str : u"0")) : 0;
      if (numbered && shared.count(number)) {
        inner = shared[number];
      } else {
        HRESULT hr = E_INVALIDARG;
        if (_wcsicmp(kind, u"file") == 0)
          hr = TFile::CreateInternal_I(&inner, 0);
        else if (_wcsicmp(kind, u"playlist") == 0)
          hr = VxBreaks::ObjectCreate(CLSID_VxPlaylist, &inner);
        else if (_wcsicmp(kind, u"live") == 0)
          hr = VxBreaks::ObjectCreate(CLSID_VxLive, &inner);
        if (FAILED(hr) || !inner) return TRef();
        if (numbered) shared[number] = inner;
      }
    }
    TRef brk;
    if (FAILED(BreakMake(inner, brk))) return TRef();
    if (FAILED(brk.Peek()->PersistLoad_I(child, params, false))) return TRef();
    return brk;
  }

  // Where a loaded break sits ("break_pos" of its element, held as every time a document gives,
  // or "break_time"), and its insertion.
  void BreakPlace(const TRef& ref, CoXMLNode* element) {
    T* brk = ref.Peek();
    for (LPCWSTR key : {u"break_pos", u"break_time"}) brk->PropsRemove(CComBSTR(key));
    CComBSTR text;
    double time = 0;
    if (element->AttrTextGet(u"break_pos", text)) {
      time = VxSecondsHold(_wtof(text.m_str ? text.m_str : u""));
      brk->StartSet(eVxST_Off, brk->StartTimeGet());
    } else if (element->AttrTextGet(u"break_time", text)) {
      brk->StartSet(eVxST_Specified, VxBreaks::StartTimeParse(text.m_str));
    }
    brk->BreakTimeSet(time);
    std::lock_guard lock(m_lock);
    InsertAt(VxBreaks::PointFor(time, RangeGet()), ref);
  }

  T* Self() { return static_cast<T*>(this); }
  // Under the list lock: the entry of an index as BreaksGetByIndex counts it.
  typename std::map<LONGLONG, TRef>::iterator AtIndex(LONG index) {
    const LONG count = static_cast<LONG>(m_mapBreaks.size());
    if (index < 0) index += count;
    if (index < 0) index = 0;
    if (index >= count) return m_mapBreaks.end();
    return std::next(m_mapBreaks.begin(), index);
  }
  // A new break item on `inner` (none: a command break), attached to the owner.
  HRESULT BreakMake(IVxObject* inner, TRef& brk) {
    T* made = nullptr;
    const HRESULT hr = T::CreateItem_I(inner, Self()->BreaksOwnerLink_I(), &made);
    if (FAILED(hr)) return hr;
    brk = TRef(CAutoObjAdopt<T>{made});
    return S_OK;
  }

 private:
  static bool Counted(T* brk) { return brk->StartTypeGet() != eVxST_Specified; }
  static LONGLONG Length(T* brk) { return brk->IsCommand() ? 0 : brk->InOutDurationGet_I(); }
  static LONGLONG CountedLength(T* brk) { return Counted(brk) ? Length(brk) : 0; }
  static bool SameBreak(const TRef& ref, T* brk) { return brk && ref.Peek() == brk; }
  // `ref` holds `brk`, or an item with the same inner object (both none: command items).
  static bool HasRole(const TRef& ref, T* brk) {
    T* holder = ref.Peek();
    return holder && (holder == brk || T::IsEqualItems_I(holder->GetUnknown(), brk->GetUnknown()));
  }
  static CComPtr<IVxItem> ItemOf(T* brk) {
    CComPtr<IVxItem> item;
    if (brk) brk->GetUnknown()->QueryInterface(IID_IVxItem, reinterpret_cast<void**>(&item));
    return item;
  }

  typename std::map<LONGLONG, TRef>::iterator FindRef(T* brk) {
    if (!brk) return m_mapBreaks.end();
    for (auto it = m_mapBreaks.begin(); it != m_mapBreaks.end(); ++it)
      if (it->second.Peek() == brk) return it;
    return m_mapBreaks.end();
  }
  typename std::map<LONGLONG, TRef>::iterator FindByIdentity(IUnknown* object) {
    if (!object) return m_mapBreaks.end();
    for (auto it = m_mapBreaks.begin(); it != m_mapBreaks.end(); ++it)
      if (it->second.IsEqualObject(object)) return it;
    return m_mapBreaks.end();
  }
  LONG IndexOf(T* brk) {
    const auto it = FindRef(brk);
    return it == m_mapBreaks.end() ? -1 : static_cast<LONG>(std::distance(m_mapBreaks.begin(), it));
  }

  // Under the list lock: the frame moves past the breaks passed; the first frame after a change is
  // a break frame that is neither a duplicate nor a pause.
  void TimeShift(VX_TIME& time, LONGLONG passed) {
    time.rtStartTime = VxTimeAdd(time.rtStartTime, passed);
    time.rtEndTime = VxTimeAdd(time.rtEndTime, passed);
    if (m_bChanged)
      time.eFFlags = static_cast<eVxFrameFlags>((time.eFFlags & ~0x30) | eQvF_Break);
    m_bChanged = false;
  }

  // Under the list lock, step 5 of a role change: the new current break takes over from the old
  // one without a rewind of its own making (the same inner object), or the old one's transition
  // held the new one's object for the hand-over. Whether the new current break is to be rewound;
  // `oldCurrent` is emptied when it must stay open.
  bool CurrentTakesOver(TRef& oldCurrent) {
    T* now = m_apCurBreak.Peek();
    T* before = oldCurrent.Peek();
    if (!now && !before) return false;
    if (now && before && (now == before || T::IsEqualItems_I(now->GetUnknown(), before->GetUnknown()))) {
      oldCurrent.Release();
      return true;
    }
    if (!now || !before) return false;
    const CComPtr<IVxObject> inner = now->Inner();
    return before->TransLinkReleaseIf_I(inner);
  }

  void QueueWork(const TRef& brk, bool init) {
    auto* work = new Work{CComPtr<IUnknown>(Self()->GetUnknown()), this, init, brk};
    if (!QueueUserWorkItem(BreakWork_I, work, 0)) delete work;
  }

  void TraceRoles(const char* function, LPCWSTR format, T* brk) {
    std::lock_guard lock(m_lock);
    VX_TRACE_AT(VxBreaks::kSource, eVxLL_Info, function, format, VxBreaks::Address(brk),
                VxBreaks::Address(m_apCurBreak.Peek()), VxBreaks::Address(m_apNextBreak.Peek()));
  }
  void TraceOnTime(const VX_TIME& time, T* brk) {
    if (!VxLogIsOpen()) return;
    WCHAR start[64], end[64], timecode[64];
    VxBreaks::FrameTimeText(time, start, end, timecode);
    if (brk)
      VX_TRACE_AT(VxBreaks::kSource, eVxLL_Info, "IVxBreaksImpl::Breaks_OnTime",
                  u"IVxBreaksImpl::Breaks_OnTime(%s-%s(%s)) Cur:%08X Prep:%08X FOUND BREAK:%08X\n", start, end, timecode,
                  VxBreaks::Address(m_apCurBreak.Peek()), VxBreaks::Address(m_apNextBreak.Peek()),
                  VxBreaks::Address(brk));
    else
      VX_TRACE_AT(VxBreaks::kSource, eVxLL_Trace, "IVxBreaksImpl::Breaks_OnTime",
                  u"IVxBreaksImpl::Breaks_OnTime(%s-%s(%s)) Cur:%08X Prep:%08X\n", start, end, timecode,
                  VxBreaks::Address(m_apCurBreak.Peek()), VxBreaks::Address(m_apNextBreak.Peek()));
  }

  // The inner object of a media break: the given object (an item's inner object, else its
  // IVxObject), unless `copy` asks for a new object loaded from its description; else one made by
  // kind (live, playlist: asked for or a playlist path, file) from the path or that description.
  HRESULT InnerMake(IUnknown* source, BSTR path, BSTR param, CComPtr<IVxObject>& inner) {
    CComPtr<IVxObject> given;
    if (source) {
      CComQIPtr<IVxItem> item(source);
      CComPtr<IUnknown> object;
      if (item)
        item->ItemInnerGet(&object);
      else
        object = source;
      if (object) object->QueryInterface(IID_IVxObject, reinterpret_cast<void**>(&given));
    }
    const XMLNodePtr params = VxPersistParamNode(param);
    CComBSTR xml;
    if (given) {
      CComQIPtr<IVxPersist> persist(given.p);
      if (!persist || !XMLParse::PropsBoolGet(params, u"copy", 0)) {
        inner = given;
        return S_OK;
      }
      persist->PersistSaveToString(nullptr, &xml, nullptr);
    }
    if (XMLParse::PropsBoolGet(params, u"live", 0)) return LiveMake(xml, path, inner);
    if (XMLParse::PropsBoolGet(params, u"playlist", 0) || T::IsPlaylistPath_I(path)) return PlaylistMake(xml, path, inner);
    return FileMake(xml, path, param, inner);
  }

  static HRESULT LoadFrom(IVxObject* object, BSTR xml) {
    CComQIPtr<IVxPersist> persist(object);
    return persist ? persist->PersistLoad(nullptr, xml, nullptr) : E_NOINTERFACE;
  }

  HRESULT LiveMake(BSTR xml, BSTR path, CComPtr<IVxObject>& inner) {
    CComPtr<IVxObject> live;
    HRESULT hr = VxBreaks::ObjectCreate(CLSID_VxLive, &live);
    if (FAILED(hr)) return hr;
    hr = SysStringLen(xml) ? LoadFrom(live, xml) : live->ObjectNameSet(path);
    if (FAILED(hr)) return hr;
    inner = live;
    return S_OK;
  }

  HRESULT PlaylistMake(BSTR xml, BSTR path, CComPtr<IVxObject>& inner) {
    CComPtr<IVxObject> list;
    HRESULT hr = VxBreaks::ObjectCreate(CLSID_VxPlaylist, &list);
    if (FAILED(hr)) return hr;
    CComQIPtr<IVxPlaylist> playlist(list.p);
    if (!playlist) return E_UNEXPECTED;
    if (SysStringLen(xml)) {
      hr = LoadFrom(list, xml);
    } else if (SysStringLen(path)) {
      hr = playlist->PlaylistAdd(nullptr, path, nullptr, nullptr, nullptr);
      LONG count = 0;
      if (SUCCEEDED(hr)) hr = playlist->PlaylistGetCount(&count, nullptr);
      if (SUCCEEDED(hr) && count == 0) hr = VxBreaks::kBadFile;
    }
    if (FAILED(hr)) return hr;
    inner = list;
    return S_OK;
  }

  HRESULT FileMake(BSTR xml, BSTR path, BSTR param, CComPtr<IVxObject>& inner) {
    CComPtr<IVxObject> object;
    HRESULT hr = TFile::CreateInternal_I(&object, 0);
    if (FAILED(hr)) return hr;
    CComQIPtr<IVxFile> file(object.p);
    if (!file) return E_UNEXPECTED;
    hr = SysStringLen(xml) ? LoadFrom(object, xml) : file->FileNameSet(path, param);
    if (SUCCEEDED(hr)) hr = file->FilePlayStart();
    if (FAILED(hr)) {
      if (CComQIPtr<IVxObject_I> steps{object.p}) steps->Close();
      return hr;
    }
    inner = object;
    return S_OK;
  }

  std::recursive_mutex m_lock;
  std::map<LONGLONG, TRef> m_mapBreaks;
  VxFreeKeys m_freePoints;  // where InsertAt finds a free point
  LONGLONG m_llBreaksLen = 0;
  TRef m_apCurBreak;
  TRef m_apNextBreak;
  LONGLONG m_rtLastEnd = VX_TIME_NONE;
  bool m_bChanged = false;
};
