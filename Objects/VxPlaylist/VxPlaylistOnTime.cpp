// The list time of every frame that leaves the playlist: the sender check, the play statistics,
// the item's list offset and the passes of a list out point, the break mark and the list timecode.
#include <cmath>

#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "Base/VxClock.h"
#include "Helpers/VxTimecode.h"
#include "VxPlaylistPlay.h"

using namespace vxplay;

namespace {
// Checks each incoming frame time against the item that should be sending, then moves it from the
// clip's own time to the list's time line. Playlist_OnTime works under a read hold of the list
// lock: it counts the frame in PlayStats_I, asks the current item for the list time, shifts start
// and end, and ends with the break mark and the optional list timecode. A rejected frame can leave
// m_bSetBreak for a later accepted one, and it repeats the timecode ListTimecode_I last stored.
// m_csPlayStats guards the statistics and that timecode, and accepted frames take it inside the
// list lock.
constexpr char kSource[] = "VxPlaylistOnTime.cpp";
constexpr LONG kKeepFlags = ~static_cast<LONG>(0x30);

// Clears bits 4 and 5 before setting the break flag and leaves the other flags alone: 0x33 becomes
// 0x03 plus eQvF_Break.
void MarkBreak(VX_TIME* time) {
  time->eFFlags = static_cast<eVxFrameFlags>((static_cast<LONG>(time->eFFlags) & kKeepFlags) | eQvF_Break);
}

std::u16string Seconds(LONGLONG time) {
  WCHAR text[64];
  return RefTimeToStr(time, text);
}
}  // namespace

void CCoVxPlaylist::PlayStats_I(IUnknown* sender, const VX_TIME& time) {
  std::lock_guard lock(m_csPlayStats);
  // The property is a one-time request: it is removed as the counters restart, or the next frame
  // would reset them again.
  if (PropsAttrHas(m_pXMLProps, u"playlist.play_stat.reset")) {
    XMLParse::PropsRemove(m_pXMLProps, u"playlist.play_stat.reset");
    m_playTimes.Init();
  }
  bool write = true;
  // A background frame is not counted. It closes the running segment instead, and the result
  // decides whether the texts are written.
  if (IsCurrentSender_I(m_list.m_apBGItem, sender)) {
    write = m_playTimes.SegmentClose(false);
  } else {
    VX_TIME counted = time;
    // Lengths of 1 ms or less, zero and negative ones included, count as 1/25 s: 0 to 5000 is
    // counted as 0 to 400000. Only the copy changes.
    if (counted.rtEndTime - counted.rtStartTime <= 10000) counted.rtEndTime = counted.rtStartTime + kSecond / 25;
    m_playTimes.OnTime(&counted);
  }
  if (!write) return;
  XMLNodePtr stat = StatNodeGet(u"stat");
  if (stat.IsEmpty()) return;
  // The position in this array is the kind passed to StatText, so the two orders must stay the
  // same.
  static const LPCWSTR kKeys[] = {u"playlist.play_stime", u"playlist.play_ftime", u"playlist.play_frames"};
  for (int kind = 0; kind < 3; ++kind) stat.Peek()->AttrStringSet(kKeys[kind], m_playTimes.StatText(kind), true);
}

// The list timecode of a frame: the list time at the output rate, from "playlist.start_timecode".
void CCoVxPlaylist::ListTimecode_I(VX_TIME* time, LONGLONG listTime) {
  VX_VID_PROPS video{};
  FormatVideoGet(eVxFT_Output, &video, nullptr, nullptr);
  const double rate = video.dblRate > 0 ? video.dblRate : 25.0;
  bool drop = false;
  CComBSTR start;
  PropsGetStr(m_nodes.object, u"playlist.start_timecode", start);
  if (start.Length()) {
    const VX_TIMECODE base = VxTimecode::FromString(start.m_str, rate);
    // Drop-frame counting follows the start timecode; without one the list counts from zero,
    // non-drop.
    drop = (base.eTCFlags & eVxTCF_DropFrame) != 0;
    // At 25 frames per second a start of 01:00:00:00 and a list time of 2 s give 3602 s, shown as
    // 01:00:02:00.
    listTime += VxTimecode::ToTime(base, rate, drop ? 1 : 0);
  }
  VX_TIMECODE tc = VxTimecode::FromTime(listTime, rate, drop);
  tc.eTCFlags = static_cast<eVxTimecodeFlags>(tc.eTCFlags | eVxTCF_UserTC);
  time->tcFrame = tc;
  std::lock_guard lock(m_csPlayStats);
  m_tcListTime = tc;
}

HRESULT CCoVxPlaylist::Playlist_OnTime(IUnknown* sender, VX_TIME* time, IUnknown* frame) {
  if (!time) return E_POINTER;
  const INT internal = InternalReceiverGet();
  const bool overrideTC = PropsBoolGet(m_nodes.object, u"playlist.override_timecode", 0) != 0;
  // Below the paused state the background item is the one that should send, otherwise the current
  // item.
  auto expected = [&] {
    return IsCurrentSender_I(StateRead() < eVxS_Paused ? m_list.m_apBGItem : m_list.m_apCurItem, sender);
  };
  // A frame of a sender that does not play now keeps its times, shows the last list timecode and
  // is marked a break, and so is the next valid frame.
  // The flags show in hexadecimal while the list is busy, in decimal once it was read.
  auto invalid = [&](bool mark, bool listRead) {
    const std::u16string start = Seconds(time->rtStartTime), end = Seconds(time->rtEndTime);
    CComPtr<CCoVxItem> current = Hold(m_list.m_apCurItem);
    VX_TRACE_AT(kSource, eVxLL_Warning, "IVxPlaylistImpl2::Playlist_OnTime",
                listRead ? u"WARNING !!! IVxPlaylistImpl2::Playlist_OnTime( %ws..%ws B:%d (%ws) ) [TIME] Cur:%08X Break:%08X - INVALID SENDER\n"
                         : u"WARNING !!! IVxPlaylistImpl2::Playlist_OnTime( %ws..%ws B:%04X (%ws) ) [TIME] Cur:%08X Break:%08X - INVALID SENDER\n",
                start.c_str(), end.c_str(), static_cast<UINT>(time->eFFlags), TimecodeStatText(&time->tcFrame).c_str(),
                Address(m_list.m_apCurItem), Address(current ? current->Breaks_CurrentMediaGet().Peek() : nullptr));
    if (overrideTC) {
      std::lock_guard lock(m_csPlayStats);
      time->tcFrame = m_tcListTime;
    }
    if (mark) {
      MarkBreak(time);
      m_bSetBreak = true;
    }
    return kWrongSender;
  };
  ListHold hold(m_list.Lock(), false);
  while (!hold.Try()) {
    // The sender is checked again after every failed try, so a frame of a replaced item returns
    // instead of waiting for the list.
    if (sender && !expected()) return invalid(internal == 0, false);
    Sleep(1);
  }
  if (sender && !expected()) {
    hold.Release();
    return invalid(internal == 0 && PropsIntGet(m_pXMLProps, u"active_frc", 1) != 0, true);
  }
  PlayStats_I(sender, *time);
  CComPtr<CCoVxItem> current = Hold(m_list.m_apCurItem);
  // Here only the statistics have changed: the frame keeps its times, and a pending break stays
  // pending.
  if (StateRead() <= eVxS_Stopped || !current) return S_OK;

  LONGLONG source = time->rtStartTime;
  if (frame && !current->IsLiveOrNetwork() && !current->IsPlaylist()) {
    LONG size = -1;
    const auto* mark = static_cast<const VX_TIME*>(SideDataDataGet(frame, u"SRMT", &size));
    // The frame's own source time replaces the given start only when the side data is exactly one
    // VX_TIME long.
    if (mark && size == static_cast<LONG>(sizeof(VX_TIME))) source = mark->rtStartTime;
  }
  LONGLONG listTime = m_rtListTime.load();
  if (sender) {
    // The item is asked without the list lock held. The reference in `current` keeps it alive, as
    // the list may move on in between.
    hold.Release();
    listTime = current->PlayPosUpdate(current->Breaks_CurrentMediaGet(), source);
    hold.Wait();
  }
  if (listTime < 0) listTime = 0;
  // Calls without a sender start from this stored value instead of asking the item.
  m_rtListTime = listTime;
  const LONGLONG length = time->rtEndTime - time->rtStartTime;
  VX_TRACE_AT(kSource, eVxLL_Trace, "IVxPlaylistImpl2::Playlist_OnTime",
              u"IVxPlaylistImpl2::Playlist_OnTime( %ws..%ws B:%d (%ws) -> %ws..%ws (%ws)) [TIME] Cur:%08X Break:%08X\n",
              Seconds(time->rtStartTime).c_str(), Seconds(time->rtEndTime).c_str(), static_cast<INT>(time->eFFlags),
              TimecodeStatText(&time->tcFrame).c_str(), Seconds(listTime).c_str(), Seconds(listTime + length).c_str(),
              m_bSetBreak ? u"SET BREAK" : u"", Address(m_list.m_apCurItem),
              Address(current->Breaks_CurrentMediaGet().Peek()));
  if (frame) SideDataDataSet(frame, u"PLRT", reinterpret_cast<LONGLONG>(&listTime), sizeof listTime);
  if (!sender || internal) {
    time->rtStartTime = listTime;
    time->rtEndTime = listTime + length;
  } else {
    // The frame carries the clip's own time: on the list's time line the clip starts at its in point.
    const CComPtr<CCoVxItem> playing = Hold(current->Breaks_CurrentMediaGet());
    // An item at 60 s in the list with an in point of 10 s gives an offset of 50 s, so clip time
    // 12 s becomes list time 62 s. During a break the in point is that of the break's medium.
    const LONGLONG offset = current->ListPosGet() - (playing ? playing : current)->TimesGet().rtIn;
    time->rtStartTime += offset;
    time->rtEndTime += offset;
  }
  const LONG loops = m_nListLoops.load();
  if (VxPropsSecondsGet(m_pXMLProps, u"out", 0) > 0 && loops > 0) {
    // After two loops of a 100 s list the frame moves on by 200 s. `listTime` is not changed, so
    // the side data and the timecode do not get this addition.
    const LONGLONG passes = VxSecondsToTime(loops * m_list.DurationGet());
    time->rtStartTime = VxTimeAdd(time->rtStartTime, passes);
    time->rtEndTime = VxTimeAdd(time->rtEndTime, passes);
  }
  if (m_bSetBreak && (time->eFFlags & eQvF_Pause) != eQvF_Pause) MarkBreak(time);
  if (overrideTC) ListTimecode_I(time, listTime);
  m_bSetBreak = false;
  return S_OK;
}
