// The frames and ends of media of whatever plays in the list: only the playing item's frames pass;
// on their way they count down a timed stop, end a live item or the list's out point, and after
// the media path they raise SCTE-35, connect and break events. An item's end moves the list on.
#include <cmath>

#include "Base/VxFormatText.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "Base/VxText.h"
#include "Classes/VxTransportUtils.h"
#include "Video/VxComIdentity.h"
#include "VxPlaylistPlay.h"
#include "XML/XMLValueText.h"

using namespace vxplay;

namespace {
constexpr char kSource[] = "VxPlaylistFramePath.cpp";
constexpr HRESULT kOutOfSync = static_cast<HRESULT>(0x80040203);

// The path an ended sender shows in "EOF": its file name, else its object name.
std::u16string SenderPath(IUnknown* sender) {
  CComBSTR path;
  if (CComQIPtr<IVxFile> file{sender})
    file->FileNameGet(&path.m_str);
  else if (CComQIPtr<IVxObject> object{sender})
    object->ObjectNameGet(&path.m_str);
  else
    VX_ASSERT_TEXT_AT(kSource, false, "qpMObject");
  return path.m_str ? path.m_str : u"";
}
}  // namespace

STDMETHODIMP CCoVxPlaylist::MediaReceive(BSTR _bsName, IUnknown* _pSender, IUnknown* _pFrame) {
  CComQIPtr<IVxFrame_I> frame(_pFrame);
  if (!VX_CHECK_TEXT_AT(kSource, frame != nullptr, "cpFrameIn")) return E_INVALIDARG;
  CComBSTR afilter, vfilter;
  PropsGetStr(m_nodes.object, u"afilter", afilter);
  PropsGetStr(m_nodes.object, u"vfilter", vfilter);
  CComPtr<IVxFrame_I> filtered;
  if (SUCCEEDED(AudioFilterCreate(afilter.Length() ? afilter.m_str : nullptr, frame, &filtered)) && filtered)
    frame = filtered;
  CComPtr<IVxFrame_I> first, second;
  _VFilterUpdate(vfilter.Length() ? vfilter.m_str : nullptr, frame, &first, &second);
  if (first && second) {
    const HRESULT hr = MediaReceive_I(_bsName, _pSender, first);
    return FAILED(hr) ? hr : MediaReceive_I(_bsName, _pSender, second);
  }
  return MediaReceive_I(_bsName, _pSender, first ? static_cast<IUnknown*>(first.p) : static_cast<IUnknown*>(frame.p));
}

// The timed stop counts the background item's frames (gaps count, a break restarts the count);
// when it has run out the list starts again.
void CCoVxPlaylist::TimedStop_I(const VX_TIME& time) {
  CComPtr<CCoVxItem> background = Hold(m_list.m_apBGItem);
  // The packer expects the background item: it is its valid sender (the playlist itself never is).
  while (m_rtStopTime.load() > 0 && background && !Packer_IsValidSender(GetUnknown()) &&
         Packer_IsValidSender(background->Inner())) {
    if (m_rtFramePath == kNoTime || (time.eFFlags & eQvF_Break)) m_rtFramePath = time.rtStartTime;
    LONGLONG remaining = m_rtStopTime.load();
    if (remaining <= 0) break;
    const LONGLONG take = std::min(std::max<LONGLONG>(time.rtEndTime - m_rtFramePath, 0), remaining);
    if (!m_rtStopTime.compare_exchange_strong(remaining, remaining - take)) continue;
    if (take < remaining) {
      m_rtFramePath = time.rtEndTime;
      break;
    }
    CComBSTR name;
    ObjectNameGet(&name.m_str);
    Events_OnEvent(name.m_str ? name.m_str : u"", u"start", u"stop-done", GetUnknown(), EventSync_I());
    FilePlayPause_I(-1.0);
    m_rtFramePath = kNoTime;
    m_rtStopTime = 0;
    break;
  }
  if (m_rtStopTime.load() == 0) m_rtFramePath = kNoTime;
}

// An item's picture without sound gets silence of its duration in the output's audio format (the
// configured one, else that of the sound played before), so that the sound runs on through the
// item. True when the frame now carries that silence.
bool CCoVxPlaylist::SoundFill_I(CComQIPtr<IVxFrame_I>& frame) {
  VX_AUD_PROPS output{};
  if (FormatAudioGet(eVxFT_Output, &output, nullptr, nullptr) != S_OK) return false;
  CComPtr<IVxFrame_I> filled;
  if (FrameFillMissingSound(frame, output, &filled) != S_OK || !filled) return false;
  frame = filled;
  return true;
}

void CCoVxPlaylist::TraceIn_I(IVxFrame_I* frame) {
  if (!VxLogIsOpen()) return;
  CComBSTR name;
  ObjectNameGet(&name.m_str);
  WCHAR text[512];
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoVxPlaylist::MediaReceive", u"CCoVxPlaylist(%08X)::MediaReceive(%ws) IN:[%ws]\n",
              Address(this), name.m_str ? name.m_str : u"", FrameToStr(frame, text));
}

INT CCoVxPlaylist::OnMediaTime_IsEOF(VX_TIME* time, bool* frameWasLast) {
  const double out = VxPropsSecondsGet(m_pXMLProps, u"out", 0);
  if (time->eFFlags & eQvF_Last) *frameWasLast = true;
  if (out <= 0) return 0;
  CComPtr<CCoVxItem> current = Hold(m_list.m_apCurItem);
  if (!current) return 0;
  const double t = static_cast<double>(current->PlayPosUpdate(current->Breaks_CurrentMediaGet(), time->rtStartTime)) / kSecond +
                   m_nListLoops.load() * m_list.DurationGet();
  WCHAR text[160];
  const std::u16string outText = TimeText(std::llround(out * kSecond));
  if (t >= out) {
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxPlaylist::OnMediaTime_IsEOF",
                u"CCoVxPlaylist(%08X)::OnMediaTime_IsEOF(%ws) - OUT POINT(FWD):%ws - SEND EOS\n", Address(this),
                FrameTimeToStr(time, text), outText.c_str());
    time->eFFlags = static_cast<eVxFrameFlags>(time->eFFlags | eQvF_Last);
    return 2;
  }
  if (static_cast<double>(time->rtEndTime - time->rtStartTime) / kSecond + t + 0.003 >= out) {
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxPlaylist::OnMediaTime_IsEOF",
                u"CCoVxPlaylist(%08X)::OnMediaTime_IsEOF(%ws) - NEXT IS OUT POINT(FWD):%ws - SET LAST\n", Address(this),
                FrameTimeToStr(time, text), outText.c_str());
    time->eFFlags = static_cast<eVxFrameFlags>(time->eFFlags | eQvF_Last);
    return 1;
  }
  return 0;
}

HRESULT CCoVxPlaylist::MediaReceive_I(BSTR channel, IUnknown* sender, IUnknown* frameIn) {
  CComQIPtr<IVxFrame_I> frame(frameIn);
  if (!VX_CHECK_TEXT_AT(kSource, frame != nullptr, "cpFrameIn")) return E_INVALIDARG;
  CComPtr<IVxFrame_I> mixed;
  const HRESULT transition = TransitionFrame_I(sender, frame, mixed);
  if (transition == S_FALSE) return S_OK;  // the outgoing side's, held for the mix
  if (transition == S_OK && mixed) frame = mixed;
  if (VxLogIsOpen()) {
    WCHAR step[64], text[512];
    RefTimeToStr(m_clockFramePath.MarkStep(), step);
    VX_TRACE_AT(kSource, eVxLL_Trace, "CCoVxPlaylist::MediaReceive_I", u"(%ws) FStep:%ws [%ws]", channel ? channel : u"", step,
                FrameToStr(frame, text));
  }
  m_tcFiller.UpdateTC(frame, m_nodes.object.Peek());
  const bool valid = Packer_IsValidSender(sender);
  VX_AV_PROPS props{};
  VX_TIME time{};
  LONG samples = 0;
  BYTE* audio = nullptr;
  LONG videoSize = 0;
  frame->FrameAllGet_I(&time, &props, &audio, &samples, nullptr, &videoSize);
  VX_AV_PROPS output{};
  _FormatUpdate(valid ? &props : nullptr, &output);
  if (valid && videoSize > 0 && samples < 4 && SoundFill_I(frame))
    frame->FrameAllGet_I(&time, &props, &audio, &samples, nullptr, &videoSize);
  auto wrongSender = [&](LPCWSTR ending) {
    CComBSTR name;
    ObjectNameGet(&name.m_str);
    VX_TRACE_AT(kSource, eVxLL_Warning, "CCoVxPlaylist::MediaReceive",
                u"WARNING !!! CCoVxPlaylist(%ws)::MediaReceive(%ws,Break:%08X,%ws)%ws", name.m_str ? name.m_str : u"",
                TimeText(time.rtStartTime).c_str(), static_cast<UINT>(time.eFFlags), channel ? channel : u"", ending);
    return kOutOfSync;
  };

  std::unique_lock path(m_csFramePath, std::try_to_lock);
  while (!path.owns_lock()) {
    if (StateRead() == eVxS_Closed) return S_FALSE;
    if (sender && !Packer_IsValidSender(sender)) return wrongSender(u" - WRONG SENDER (CS locked)\n");
    Sleep(1);
    path.try_lock();
  }
  LastFrameSet(frame);
  if (StateRead() == eVxS_Closed) return S_FALSE;
  if ((samples > 0 || videoSize > 0) && sender) {
    if (!Packer_IsValidSender(sender)) return wrongSender(u" - WRONG SENDER\n");
    TraceIn_I(frame);
    if (PropsBoolGet(m_nodes.object, u"imaudio.enabled", 1)) Audio_ProcessInto(frame, props.audProps, &audio);
    TimedStop_I(time);
  }
  bool liveEnded = false, frameWasLast = false;
  INT outPoint = 0;
  if (StateRead() > eVxS_Stopped) {
    if (!TryListLock_I(false, sender, true)) return kOutOfSync;
    ListHold hold(m_list.Lock(), false);
    hold.Adopt();
    if (CComPtr<CCoVxItem> current = Hold(m_list.m_apCurItem)) {
      CVxItemRef active;
      current->ActiveItemGet(active);
      CComPtr<CCoVxItem> playing = active.IsEmpty() ? current : Hold(active);
      if (playing && playing->IsLiveOrNetwork()) liveEnded = playing->LiveCorrectTime(time);
      outPoint = OnMediaTime_IsEOF(&time, &frameWasLast);
    }
  }
  if (StateRead() == eVxS_Paused && audio && samples > 0 && PropsBoolGet(m_nodes.object, u"pause.mute_audio", 1))
    frame->FrameAudioSilence_I(samples);
  // A frame its source marked last still shows its picture: only a live item's end drops its
  // frame. It goes out before the item completes, while its sender still plays.
  HRESULT hr = S_OK;
  if (!liveEnded) {
    frame->FrameAVPropsSet(&props);
    frame->FrameTimeSet(&time);
    hr = Proxy_MediaReceive(channel, sender, frame);
  }
  if (liveEnded || outPoint == 1 || outPoint == 2) OnFileComplete(channel, sender, frameWasLast, 0);
  if (liveEnded) return S_OK;
  if (hr == E_OUTOFMEMORY) {
    path.unlock();
    FilePlayStop_I(0);
    CComBSTR name;
    ObjectNameGet(&name.m_str);
    Events_OnEvent(name.m_str ? name.m_str : u"", u"stop", u"error-OutOfMemory", GetUnknown(), EventSync_I());
    return hr;
  }
  if (hr != S_OK) return hr;
  path.unlock();
  FrameEvents_I(frame);
  return BreakStep_I(sender, time);
}

void CCoVxPlaylist::FrameEvents_I(IUnknown* frame) {
  CComBSTR name;
  ObjectNameGet(&name.m_str);
  const LPCWSTR channel = name.m_str ? name.m_str : u"";
  CComBSTR scte;
  try {
    scte.Attach(SideDataStrGet(frame, u"SCTE-35"));
  } catch (HRESULT) {
  }
  if (scte.Length()) Events_OnEvent(channel, u"SCTE-35", scte.m_str, GetUnknown(), EventSync_I());
  VX_TIME time{};
  if (CComQIPtr<IVxFrame> f{frame}) f->FrameTimeGet(&time);
  const bool reconnecting = PropsAttrHas(m_nodes.object, u"_reconnect_");
  if (time.eFFlags & eQvF_AddedFrame) {
    if (!PropsBoolGet(m_nodes.object, u"_reconnect_", 0)) {
      Events_OnEvent(channel, u"connect", u"false", GetUnknown(), EventSync_I());
      PropsStringSet(m_nodes.object, u"_reconnect_", u"true", true, false);
    }
  } else if (reconnecting) {
    XMLParse::PropsRemove(m_nodes.object, u"_reconnect_");
    Events_OnEvent(channel, u"connect", u"true", GetUnknown(), EventSync_I());
  }
}

// The breaks of the current item that fall in this frame: a media break takes the output, command
// breaks run one after another while they lie within one frame.
HRESULT CCoVxPlaylist::BreakStep_I(IUnknown* sender, const VX_TIME& frameTime) {
  if (StateRead() <= eVxS_Stopped) return S_OK;
  CVxItemRef brk;
  double breakTime = 0;
  CComBSTR path;
  CComPtr<CCoVxItem> current;
  {
    if (!TryListLock_I(false, sender, false)) return kOutOfSync;
    ListHold hold(m_list.Lock(), false);
    hold.Adopt();
    current = Hold(m_list.m_apCurItem);
    if (StateRead() <= eVxS_Stopped || !current || current->Breaks_IsMediaBreakActive() || !sender ||
        !ComSameObject(current->Inner(), sender))
      return S_OK;
    VX_TIME time = frameTime;
    if (time.rtStartTime > 0) current->Breaks_OnTime(&time, brk, breakTime);
    if (brk.IsEmpty()) return S_OK;
    CComPtr<CCoVxItem> front = m_list.Count() ? Hold(m_list.Items().front()) : nullptr;
    CComPtr<CCoVxItem> found = Hold(brk);
    // The break's own time, not its point on the media (a break at 0 lies at the item's in point).
    if (front && CCoVxItem::IsSameItem(front->GetUnknown(), current->GetUnknown(), false) && found &&
        found->BreakTimeGet() == 0) {
      // A break at the item's start played with its start: the break after it is prepared, no
      // event for either.
      CVxItemRef following = brk;
      double followingTime = 0;
      current->Breaks_NextAdjacent(following, followingTime);
      return S_OK;
    }
    current->FileNameGet(&path.m_str);
  }
  const LPCWSTR channel = path.m_str ? path.m_str : u"";
  while (CComPtr<CCoVxItem> item = Hold(brk)) {
    CComQIPtr<IVxItem> event(item->GetUnknown());
    const std::u16string text = SecondsText(item->BreakTimeGet());
    if (!item->IsCommand()) {
      Events_OnEvent(channel, u"break-start", text.c_str(), event, EventSync_I());
      if (FAILED(Playlist_BreakToFile(sender, 0, 1)))
        Events_OnEvent(channel, u"break-start", u"error-start", event, EventSync_I());
      return S_OK;
    }
    Events_OnEvent(channel, u"break-command", text.c_str(), event, EventSync_I());
    if (FAILED(item->ItemCommandExecute(GetUnknown())))
      Events_OnEvent(channel, u"break-command", u"error-execute", event, EventSync_I());
    if (!TryListLock_I(false, sender, false)) return kOutOfSync;
    ListHold hold(m_list.Lock(), false);
    hold.Adopt();
    if (StateRead() <= eVxS_Stopped || !m_list.m_apCurItem.IsEqualObject(current.p) || current->Breaks_IsMediaBreakActive())
      break;
    if (!current->Breaks_NextAdjacent(brk, breakTime)) break;
  }
  return S_OK;
}

STDMETHODIMP CCoVxPlaylist::MediaEnd(BSTR _bsName, IUnknown* _pSender, INT _nFlag) {
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxPlaylist::MediaEnd", u"CCoVxPlaylist()::MediaEnd(%ws, %08X, %d) - State:%s \n",
              _bsName ? _bsName : u"", Address(_pSender), _nFlag, StateName(StateRead()));
  if (TransitionSourceEnd_I(_pSender)) return S_OK;
  CComPtr<CCoVxItem> background = Hold(m_list.m_apBGItem);
  if (!_bsName) {
    if (background && _pSender && ComSameObject(background->Inner(), _pSender)) {
      VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxPlaylist::MediaEnd", u"Skip BG EOF");
      return S_OK;
    }
    Proxy_SetState(0, VX_SKIP_REST);
    return Proxy_MediaEnd(nullptr, _pSender, _nFlag);
  }
  if (Packer_IsValidSender(_pSender)) {
    const HRESULT plugins = Plugins_OnMediaEnd(_pSender, static_cast<ULONG>(_nFlag));
    if (FAILED(plugins)) {
      CComBSTR name;
      ObjectNameGet(&name.m_str);
      VX_TRACE_AT(kSource, eVxLL_Warning, "CCoVxPlaylist::MediaEnd", u"WARNING !!! CCoVxPlaylist(%ws)::Plugins_OnMediaEnd() - FAILED hr = %08X\n",
                  name.m_str ? name.m_str : u"", static_cast<UINT>(plugins));
      return plugins;
    }
    const HRESULT hr = OnFileComplete(_bsName, _pSender, false, _nFlag);
    // The item now playing enters through a transition from the ended sender: the end and the
    // newest picture go to that transition as well.
    if (hr == kIntermediate && _nFlag) TransitionLeftEnded_I(_pSender);
    return hr;
  }
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxPlaylist::MediaEnd",
              u"CCoVxPlaylist()::OnMediaEnd(%ws) - State:%s Wrong state/chain: VFW_E_ENUM_OUT_OF_SYNC\n", _bsName,
              StateName(StateRead()));
  return S_OK;
}

STDMETHODIMP CCoVxPlaylist::MediaFlush(BSTR _bsName, IUnknown* _pSender, INT _nFlag) {
  TransitionSourceFlush_I(_pSender);
  return Proxy_MediaFlush(_bsName, _pSender, _nFlag);
}

// The end of the list: the end goes down the media path and "EOL" is raised; the list may rewind.
void CCoVxPlaylist::ListEnded_I(BSTR channel, IUnknown* sender, INT flag, HRESULT* result) {
  *result = Proxy_MediaEnd(channel, sender, flag);
  if (*result == kOutOfSync) {
    const bool old = m_bPackerEnd.exchange(true);
    *result = Packer_MediaEnd(nullptr, sender, flag);
    m_bPackerEnd = old;
  }
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxPlaylist::OnFileComplete", u"Playlist EOL");
  ListEvent_I(u"EOL", nullptr);
  // Without a background item nothing follows: the readers' stream ends here.
  if (m_list.m_apBGItem.IsEmpty()) Source_EOS();
}

HRESULT CCoVxPlaylist::OnFileComplete(BSTR channel, IUnknown* sender, bool forceEOL, INT flag) {
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxPlaylist::OnFileComplete", u"CCoVxPlaylist()::OnFileComplete(%ws, %08X, ForceEOL:%d)\n",
              channel ? channel : u"", Address(sender), forceEOL ? 1 : 0);
  TransitionSourceEnding_I(sender);
  TasksReset_I();
  RewindDrop_I();
  CComPtr<IVxFile> endedBreak;
  CComBSTR currentPath;
  {
    if (!TryListLock_I(false, sender, true)) return kNotCurrent;
    ListHold hold(m_list.Lock(), false);
    hold.Adopt();
    if (CComPtr<CCoVxItem> current = Hold(m_list.m_apCurItem)) {
      CComPtr<CCoVxItem> active = Hold(current->Breaks_CurrentMediaGet());
      if (active) {
        current->FileNameGet(&currentPath.m_str);
        active->QueryInterface(IID_IVxFile, reinterpret_cast<void**>(&endedBreak));
      }
    }
  }
  Events_OnEvent(SenderPath(sender).c_str(), u"EOF", nullptr, sender, EventSync_I());
  if (endedBreak)
    Events_OnEvent(currentPath.m_str ? currentPath.m_str : u"", u"break-done", nullptr, endedBreak, EventSync_I());
  HRESULT hr = S_OK;
  if ((!forceEOL && !IsListEnd_I()) || !m_list.m_apBGItem.IsEmpty() || flag || endedBreak) {
    hr = Playlist_Next(sender, forceEOL);
    if (hr != kEndOfList) return hr;
    ListEnded_I(channel, sender, flag, &hr);
    if (PropsBoolGet(m_nodes.object, u"playlist.eol_rewind", 0)) RewindStart_I();
    // The background item takes over through a transition from the ended item: not yet ended.
    CComPtr<CCoVxItem> background = Hold(m_list.m_apBGItem);
    return background && background->StartPending_I() ? kIntermediate : hr;
  }
  ListEnded_I(channel, sender, flag, &hr);
  return hr;
}
