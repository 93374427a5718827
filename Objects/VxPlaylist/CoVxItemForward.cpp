// The interfaces an item answers for its inner object: each call goes to the inner object's
// interface with the caller's arguments (E_NOINTERFACE when there is none). Calls that the owner
// handles for its items ask it first; calls that change the inner object's length recompute the
// item's play time and tell the owner.
#include "Base/VxLog.h"
#include "Base/VxSettings.h"
#include "Base/VxVideoFormat.h"
#include "CoVxItem.h"
#include "XML/XMLProps.h"
#include "XML/XMLValueText.h"

namespace {
constexpr char kSource[] = "CoVxItemForward.cpp";
constexpr HRESULT kNotHandled = static_cast<HRESULT>(0x80040203);  // the owner leaves it to the item
constexpr HRESULT kNotForThisItem = static_cast<HRESULT>(0x8007000C);
constexpr HRESULT kNotRunning = static_cast<HRESULT>(0x80040227);  // closed or failed at start

// Thread pool routine for a queued start. It takes over the reference that FilePlayPause_I
// detached and gives it back once the start has returned, which keeps the file alive even if the
// item lets go of it meanwhile. The caller has long returned, so the result goes only to the log.
DWORD WINAPI FilePlayStart_Static(LPVOID argument) {
  IVxFile* file = static_cast<IVxFile*>(argument);
  const HRESULT hr = file ? file->FilePlayStart() : E_POINTER;
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxItem::FilePlayStart_Static", u"qpVxFile(%08X)->FilePlayStart()=%08X",
              static_cast<DWORD>(reinterpret_cast<uintptr_t>(file)), static_cast<DWORD>(hr));
  if (file) file->Release();
  return 0;
}
}  // namespace

// The forwarded call is evaluated as the argument, so it has already run when this begins. On
// failure the times stay as they are and the owner is not told. On success the play time is
// recomputed before the notice goes out, and any success code, S_FALSE included, becomes S_OK.
HRESULT CCoVxItem::AfterLengthChange(HRESULT hr) {
  if (FAILED(hr)) return hr;
  UpdatePlayTime(false, false);
  ItemChanged_I();
  return S_OK;
}

// ---- IVxFile ----

STDMETHODIMP CCoVxItem::FileNameSet(BSTR _bsPath, BSTR _bsParam) {
  // Only an inner object with IVxFile has a length that depends on the name, so only this branch
  // recomputes and notifies.
  if (const CComPtr<IVxFile> file = InnerAs<IVxFile>()) {
    const HRESULT hr = file->FileNameSet(_bsPath, _bsParam);
    if (FAILED(hr)) return hr;
    // The first argument is true here for the same reason as in FilePlayPause_I when a closed file
    // is opened: the position has to follow a file that begins anew.
    UpdatePlayTime(true, false);
    ItemChanged_I();
    return S_OK;
  }
  const CComPtr<IVxObject> inner = m_qpInnerObj.Get();
  if (!inner) return E_NOINTERFACE;
  inner->ObjectNameSet(_bsPath);
  // A live source takes its settings as the item's own.
  if (_bsParam && *_bsParam) static_cast<IVxNode*>(Props().Peek())->AttributesMultipleSet(_bsParam, eVxUT_Update);
  return S_OK;
}

// A file answers with its path, another inner object with its name. With no inner object the
// caller still receives an allocated empty string along with the failure code, and has to free it.
STDMETHODIMP CCoVxItem::FileNameGet(BSTR* _pbsPath) {
  if (const CComPtr<IVxFile> file = InnerAs<IVxFile>()) return file->FileNameGet(_pbsPath);
  if (const CComPtr<IVxObject> inner = m_qpInnerObj.Get()) return inner->ObjectNameGet(_pbsPath);
  if (_pbsPath) *_pbsPath = SysAllocString(u"");
  return E_NOINTERFACE;
}

STDMETHODIMP CCoVxItem::FilePlayStart() {
  return OwnerFirst(
      kNotHandled, [this](IVxContainer_I* owner) { return owner->ContainerFilePlayStart(GetUnknown()); },
      [this] { return FilePlayPause_I(false, -1.0); });
}

// Unlike FilePlayStart, the fallback goes straight to the file and does not recompute the item's
// play time.
STDMETHODIMP CCoVxItem::FilePlayPause(DOUBLE _dblSeconds) {
  return OwnerFirst(
      kNotHandled, [&](IVxContainer_I* owner) { return owner->ContainerFilePlayPause(GetUnknown(), _dblSeconds); },
      [&] { return Forward(&IVxFile::FilePlayPause, _dblSeconds); });
}

STDMETHODIMP CCoVxItem::FilePlayStop(DOUBLE _dblSeconds) {
  return OwnerFirst(
      kNotHandled, [&](IVxContainer_I* owner) { return owner->ContainerFilePlayStop(GetUnknown(), _dblSeconds); },
      [&] { return Forward(&IVxFile::FilePlayStop, _dblSeconds); });
}

STDMETHODIMP CCoVxItem::FileStateGet(eVxState* _peState, DOUBLE* _pdblTime) {
  return OwnerFirst(
      kNotHandled,
      [&](IVxContainer_I* owner) { return owner->ContainerFileStateGet(GetUnknown(), _peState, _pdblTime); },
      [&] {
        // For an inner object that is not a file only the state is filled in; _pdblTime is left as
        // the caller set it.
        if (const CComPtr<IVxFile> file = InnerAs<IVxFile>()) return file->FileStateGet(_peState, _pdblTime);
        return Forward(&IVxObject::ObjectStateGet, _peState);
      });
}

STDMETHODIMP CCoVxItem::FileFrameGet(DOUBLE _dblPos, DOUBLE _dblPreroll, IVxFrame** _ppFrame) {
  // Position and preroll have a meaning only for a file. Another inner object is asked for a frame
  // without them, in ARGB32, so a caller gets the same frame whatever position it names.
  if (const CComPtr<IVxFile> file = InnerAs<IVxFile>()) return file->FileFrameGet(_dblPos, _dblPreroll, _ppFrame);
  return Forward(&IVxObject::ObjectFrameGet, _ppFrame, CComBSTR(u"pixel_format=ARGB32").m_str);
}

// Moving the in or out point changes the length that the owner's time line is built on, hence the
// recompute. Reading the points or seeking by timecode does not go through AfterLengthChange.
STDMETHODIMP CCoVxItem::FileInOutSetTC(VX_TIMECODE _tcIn, VX_TIMECODE _tcOut) {
  return AfterLengthChange(Forward(&IVxFile::FileInOutSetTC, _tcIn, _tcOut));
}
STDMETHODIMP CCoVxItem::FileInOutGetTC(VX_TIMECODE* _ptcIn, VX_TIMECODE* _ptcOut, LONG* _pbOutSpecified) {
  return Forward(&IVxFile::FileInOutGetTC, _ptcIn, _ptcOut, _pbOutSpecified);
}
STDMETHODIMP CCoVxItem::FilePosSetTC(VX_TIMECODE _tcPos) { return Forward(&IVxFile::FilePosSetTC, _tcPos); }
STDMETHODIMP CCoVxItem::FileFrameGetByTC(VX_TIMECODE _tcPos, IVxFrame** _ppFrame) {
  return Forward(&IVxFile::FileFrameGetByTC, _tcPos, _ppFrame);
}

// Starts or pauses the inner object without asking the owner. Negative seconds mean start,
// anything else a pause at that time: -1.0 calls FilePlayStart, 2.5 calls FilePlayPause(2.5). With
// queued set, a file is started on a pool thread and only a start is possible, which the assertion
// checks.
HRESULT CCoVxItem::FilePlayPause_I(bool queued, double seconds) {
  if (CComPtr<IVxFile> file = InnerAs<IVxFile>()) {
    if (queued) {
      VX_ASSERT_TEXT_AT(kSource, seconds < 0, "_dblPauseTime < 0");
      // From here the reference belongs to the worker, which releases it. If queuing fails no
      // worker will run, so it has to be released on the spot. This path returns before the start
      // has finished and therefore leaves the play time alone.
      IVxFile* handed = file.Detach();
      if (!QueueUserWorkItem(&FilePlayStart_Static, handed, 0)) handed->Release();
      return S_OK;
    }
    // A start that opens the closed file anew puts it at its start: the item's position follows it.
    eVxState before = eVxS_Running;
    // The state has to be read before the start, which changes it. The preset eVxS_Running makes a
    // failed query count as "not closed", so the position is not reset by mistake.
    file->FileStateGet(&before, nullptr);
    const bool opens = before == eVxS_Closed && !TimesGet().bLive;
    const HRESULT hr = seconds < 0 ? file->FilePlayStart() : file->FilePlayPause(seconds);
    // Only a plain S_OK updates the times; other success codes such as S_FALSE are handed back
    // without touching them.
    if (hr == S_OK) UpdatePlayTime(opens, false);
    return hr;
  }
  // A live source or a nested playlist runs on its own: only its state is looked at.
  const CComPtr<IVxObject> inner = m_qpInnerObj.Get();
  if (!inner) return E_NOINTERFACE;
  eVxState state = eVxS_Closed;
  const HRESULT hr = inner->ObjectStateGet(&state);
  // A failed query is returned as it is, so kNotRunning is kept for an object that did answer and
  // reported itself closed or in error. Any other state, paused for example, counts as running.
  if (FAILED(hr)) return hr;
  if (state == eVxS_Closed || state == eVxS_Error) return kNotRunning;
  if (hr == S_OK && !queued) UpdatePlayTime(false, false);
  return hr;
}

// ---- IVxObject ----

STDMETHODIMP CCoVxItem::ObjectNameSet(BSTR _bsName) { return Forward(&IVxObject::ObjectNameSet, _bsName); }
STDMETHODIMP CCoVxItem::ObjectNameGet(BSTR* _pbsName) {
  // A command item has no name. The out string is still set to an empty one, so a caller that
  // ignores the result finds a valid string to free.
  if (IsCommand()) {
    if (_pbsName) *_pbsName = SysAllocString(u"");
    return E_NOINTERFACE;
  }
  return Forward(&IVxObject::ObjectNameGet, _pbsName);
}
STDMETHODIMP CCoVxItem::ObjectStart(IUnknown* _pSource) {
  const HRESULT hr = Forward(&IVxObject::ObjectStart, _pSource);
  // Other success codes are folded into S_OK; failures pass through unchanged.
  return SUCCEEDED(hr) ? S_OK : hr;
}
STDMETHODIMP CCoVxItem::ObjectClose() {
  // These two steps come before the test for an inner object, so a pending reload is dropped and
  // the breaks are closed even for an item that holds nothing.
  ReloadTaskDrop_I();
  Breaks_Close(false);
  const CComPtr<IVxObject> inner = m_qpInnerObj.Get();
  if (!inner) return E_NOINTERFACE;
  // An attached inner object is cut loose from its container before it is closed, so that during
  // its closing it no longer has a container to report to.
  if (m_bInnerAttached) {
    if (const CComPtr<IVxContainerItem_I> nested = InnerAs<IVxContainerItem_I>()) nested->ContainerSet(nullptr, 0);
  }
  const HRESULT hr = inner->ObjectClose();
  if (FAILED(hr)) return hr;
  // The owner hears of the stop only after the inner object has closed successfully. Its answer
  // does not change the result, since the close is already done.
  if (const CComPtr<IVxContainer_I> owner = m_qpOwner.Get()) owner->ContainerFilePlayStop(GetUnknown(), 0);
  return S_OK;
}
// Asks the inner object directly, while FileStateGet lets the owner answer first. The two can
// therefore differ for an item whose owner handles playback.
STDMETHODIMP CCoVxItem::ObjectStateGet(eVxState* _peState) { return Forward(&IVxObject::ObjectStateGet, _peState); }
STDMETHODIMP CCoVxItem::ObjectCallbackSet(IVxCallback* _pCallback, LONGLONG _llCallbackUserData) {
  return Forward(&IVxObject::ObjectCallbackSet, _pCallback, _llCallbackUserData);
}
STDMETHODIMP CCoVxItem::ObjectCallbackSetFunc(LONGLONG _lpPFOnEvent, LONGLONG _lpPFOnFrame, LONGLONG _llCallbackUserData) {
  return Forward(&IVxObject::ObjectCallbackSetFunc, _lpPFOnEvent, _lpPFOnFrame, _llCallbackUserData);
}
// Runs the given command on the inner object. The command stored in a command item is not
// involved; ItemCommandExecute runs that one.
STDMETHODIMP CCoVxItem::ObjectCommandExecute(BSTR _bsCommand, BSTR _bsParam, IUnknown* _pParamUnk, BSTR* _pbsReturn) {
  return Forward(&IVxObject::ObjectCommandExecute, _bsCommand, _bsParam, _pParamUnk, _pbsReturn);
}
STDMETHODIMP CCoVxItem::ObjectVirtualSourceCreate(LONG _bCreate, BSTR _bsName, BSTR _bsParam) {
  return Forward(&IVxObject::ObjectVirtualSourceCreate, _bCreate, _bsName, _bsParam);
}
STDMETHODIMP CCoVxItem::ObjectFrameGet(IVxFrame** _ppFrame, BSTR _bsParam) {
  // Here E_NOTIMPL, not kNotHandled, is the code by which the owner leaves the call to the item.
  // It must match what ContainerFrameGet returns for that purpose.
  return OwnerFirst(
      E_NOTIMPL, [&](IVxContainer_I* owner) { return owner->ContainerFrameGet(GetUnknown(), _ppFrame, _bsParam); },
      [&] { return Forward(&IVxObject::ObjectFrameGet, _ppFrame, _bsParam); });
}
STDMETHODIMP CCoVxItem::ObjectGetInternal(BSTR _bsType, IUnknown** _ppObject) {
  return Forward(&IVxObject::ObjectGetInternal, _bsType, _ppObject);
}

// ---- IVxFormat ----

STDMETHODIMP CCoVxItem::FormatVideoGetCount(eVxFormatType _eType, LONG* _pnCount) {
  return Forward(&IVxFormat::FormatVideoGetCount, _eType, _pnCount);
}
STDMETHODIMP CCoVxItem::FormatVideoGetByIndex(eVxFormatType _eType, LONG _nIndex, VX_VID_PROPS* _pVidProps,
                                              BSTR* _pbsName) {
  return Forward(&IVxFormat::FormatVideoGetByIndex, _eType, _nIndex, _pVidProps, _pbsName);
}
STDMETHODIMP CCoVxItem::FormatVideoSet(eVxFormatType _eType, VX_VID_PROPS* _pVidProps) {
  // The interface is looked up first because a missing one does not end the call here, as it does
  // in the other format methods: there is still the route through the settings.
  if (InnerAs<IVxFormat>()) return Forward(&IVxFormat::FormatVideoSet, _eType, _pVidProps);
  // An inner object packed by the frame factory takes only the frame rate, as its setting.
  const CComPtr<IVxObject> inner = m_qpInnerObj.Get();
  if (!inner || !_pVidProps || !ObjectPropsBoolGet(inner, u"qvpacker", 0)) return E_NOINTERFACE;
  // The work is done on a copy so that the row bytes correction does not alter the caller's
  // structure.
  VX_VID_PROPS props = *_pVidProps;
  VidPropsRowBytesFix(&props, false, false);
  WCHAR rate[64];
  if (const CComPtr<IVxProps> settings = InnerAs<IVxProps>())
    settings->PropsSet(CComBSTR(u"qvpacker.fps"), CComBSTR(DoubleToStr(props.dblRate, rate)));
  // S_FALSE tells the caller that the format was not taken whole. For 1920x1080 at 25 frames per
  // second, only the 25 is passed on and the size is dropped.
  return S_FALSE;
}
STDMETHODIMP CCoVxItem::FormatVideoGet(eVxFormatType _eType, VX_VID_PROPS* _pVidProps, LONG* _pnIndex, BSTR* _pbsName) {
  return Forward(&IVxFormat::FormatVideoGet, _eType, _pVidProps, _pnIndex, _pbsName);
}
STDMETHODIMP CCoVxItem::FormatAudioGetCount(eVxFormatType _eType, LONG* _pnCount) {
  return Forward(&IVxFormat::FormatAudioGetCount, _eType, _pnCount);
}
STDMETHODIMP CCoVxItem::FormatAudioGetByIndex(eVxFormatType _eType, LONG _nIndex, VX_AUD_PROPS* _pAudProps,
                                              BSTR* _pbsName) {
  return Forward(&IVxFormat::FormatAudioGetByIndex, _eType, _nIndex, _pAudProps, _pbsName);
}
STDMETHODIMP CCoVxItem::FormatAudioSet(eVxFormatType _eType, VX_AUD_PROPS* _pAudProps) {
  return Forward(&IVxFormat::FormatAudioSet, _eType, _pAudProps);
}
STDMETHODIMP CCoVxItem::FormatAudioGet(eVxFormatType _eType, VX_AUD_PROPS* _pAudProps, LONG* _pnIndex, BSTR* _pbsName) {
  return Forward(&IVxFormat::FormatAudioGet, _eType, _pAudProps, _pnIndex, _pbsName);
}

// ---- IVxDevice ----

STDMETHODIMP CCoVxItem::DeviceGetCount(LONG _bTypes, BSTR _bsType, LONG* _pnCount) {
  return Forward(&IVxDevice::DeviceGetCount, _bTypes, _bsType, _pnCount);
}
STDMETHODIMP CCoVxItem::DeviceGetByIndex(LONG _bTypes, BSTR _bsType, LONG _nIndex, BSTR* _pbsNameOrType,
                                         BSTR* _pbsDescription) {
  return Forward(&IVxDevice::DeviceGetByIndex, _bTypes, _bsType, _nIndex, _pbsNameOrType, _pbsDescription);
}
STDMETHODIMP CCoVxItem::DeviceSet(BSTR _bsType, BSTR _bsName, BSTR _bsParam) {
  return Forward(&IVxDevice::DeviceSet, _bsType, _bsName, _bsParam);
}
STDMETHODIMP CCoVxItem::DeviceGet(BSTR _bsType, BSTR* _pbsName, BSTR* _pbsParam, LONG* _pnIndex) {
  return Forward(&IVxDevice::DeviceGet, _bsType, _pbsName, _pbsParam, _pnIndex);
}
STDMETHODIMP CCoVxItem::DeviceShowProps(BSTR _bsType, BSTR _bsPropsType, LONGLONG _llParentWnd) {
  return Forward(&IVxDevice::DeviceShowProps, _bsType, _bsPropsType, _llParentWnd);
}

// ---- IVxPlaylist ----

STDMETHODIMP CCoVxItem::PlaylistGetCount(LONG* _pnCount, DOUBLE* _pdblDuration) {
  return Forward(&IVxPlaylist::PlaylistGetCount, _pnCount, _pdblDuration);
}
STDMETHODIMP CCoVxItem::PlaylistGetByIndex(LONG _nIndex, DOUBLE* _pdblFileOffset, BSTR* _pbsPath, IVxItem** _ppItem) {
  return Forward(&IVxPlaylist::PlaylistGetByIndex, _nIndex, _pdblFileOffset, _pbsPath, _ppItem);
}
// Adds to the nested playlist, not to the list this item stands in. A longer nested list makes
// this item longer, so its times are recomputed and the owner is told. The index and the item
// returned are those of the nested list.
STDMETHODIMP CCoVxItem::PlaylistAdd(IUnknown* _pExternOrRef, BSTR _bsPath, BSTR _bsParam, LONG* _pnIndex,
                                    IVxItem** _ppItem) {
  return AfterLengthChange(Forward(&IVxPlaylist::PlaylistAdd, _pExternOrRef, _bsPath, _bsParam, _pnIndex, _ppItem));
}
STDMETHODIMP CCoVxItem::PlaylistCommandAdd(BSTR _bsCommand, BSTR _bsParam, IUnknown* _pTarget, LONG* _pnIndex,
                                           IVxItem** _ppItem) {
  return AfterLengthChange(
      Forward(&IVxPlaylist::PlaylistCommandAdd, _bsCommand, _bsParam, _pTarget, _pnIndex, _ppItem));
}
// Removal shortens the nested list and so takes the same route as adding. If the nested list
// refuses, AfterLengthChange returns its code and the times stay untouched.
STDMETHODIMP CCoVxItem::PlaylistRemove(IVxItem* _pItem) {
  return AfterLengthChange(Forward(&IVxPlaylist::PlaylistRemove, _pItem));
}
STDMETHODIMP CCoVxItem::PlaylistRemoveByIndex(LONG _nIndex, LONG _nExtraRemove) {
  return AfterLengthChange(Forward(&IVxPlaylist::PlaylistRemoveByIndex, _nIndex, _nExtraRemove));
}
// Changing the order leaves the total length as it was, so there is nothing to recompute and the
// call is forwarded alone.
STDMETHODIMP CCoVxItem::PlaylistReorder(LONG _nIndex, LONG _nIndexAdd) {
  return Forward(&IVxPlaylist::PlaylistReorder, _nIndex, _nIndexAdd);
}
STDMETHODIMP CCoVxItem::PlaylistPosSet(LONG _nIndex, DOUBLE _dblTime, DOUBLE _dblPreroll) {
  return Forward(&IVxPlaylist::PlaylistPosSet, _nIndex, _dblTime, _dblPreroll);
}
STDMETHODIMP CCoVxItem::PlaylistPosGet(LONG* _pnIndex, LONG* _pnNextIndex, DOUBLE* _pdblFileTime,
                                       DOUBLE* _pdblListTime) {
  return Forward(&IVxPlaylist::PlaylistPosGet, _pnIndex, _pnNextIndex, _pdblFileTime, _pdblListTime);
}
// A nested playlist's background is not reachable through the item that holds it.
STDMETHODIMP CCoVxItem::PlaylistBackgroundSet(IUnknown*, BSTR, BSTR, IVxItem**) { return kNotForThisItem; }
STDMETHODIMP CCoVxItem::PlaylistBackgroundGet(BSTR*, IVxItem**) { return kNotForThisItem; }
STDMETHODIMP CCoVxItem::PlaylistGetByOffset(DOUBLE _dblOffset, LONG* _pnIndex, DOUBLE* _pdblFileTime, BSTR* _pbsPath,
                                            IVxItem** _ppItem) {
  return Forward(&IVxPlaylist::PlaylistGetByOffset, _dblOffset, _pnIndex, _pdblFileTime, _pbsPath, _ppItem);
}

// ---- IVxAudio ----

STDMETHODIMP CCoVxItem::AudioSplitStringGet(BSTR* _pbsSplitString) {
  return Forward(&IVxAudio::AudioSplitStringGet, _pbsSplitString);
}
// Audio layout has no bearing on how long the item plays, so this and the other audio setters skip
// AfterLengthChange.
STDMETHODIMP CCoVxItem::AudioSplitStringSet(BSTR _bsSplitString) {
  return Forward(&IVxAudio::AudioSplitStringSet, _bsSplitString);
}
STDMETHODIMP CCoVxItem::AudioTracksSetCount(LONG _nCount) { return Forward(&IVxAudio::AudioTracksSetCount, _nCount); }
STDMETHODIMP CCoVxItem::AudioTracksGetCount(LONG* _pnCount) { return Forward(&IVxAudio::AudioTracksGetCount, _pnCount); }
STDMETHODIMP CCoVxItem::AudioTrackGetByIndex(LONG _nIndex, IVxAudioTrack** _ppTrack) {
  return Forward(&IVxAudio::AudioTrackGetByIndex, _nIndex, _ppTrack);
}
STDMETHODIMP CCoVxItem::AudioChannelsPerTrackSet(LONG _nChannels) {
  return Forward(&IVxAudio::AudioChannelsPerTrackSet, _nChannels);
}
STDMETHODIMP CCoVxItem::AudioChannelsPerTrackGet(LONG* _pnChannels) {
  return Forward(&IVxAudio::AudioChannelsPerTrackGet, _pnChannels);
}
STDMETHODIMP CCoVxItem::AudioTrackAdd(LONG _nVirtualSourceTrack, BSTR _bsVirtualChannels, IVxAudioTrack** _ppTrack) {
  return Forward(&IVxAudio::AudioTrackAdd, _nVirtualSourceTrack, _bsVirtualChannels, _ppTrack);
}
STDMETHODIMP CCoVxItem::AudioTrackRemove(LONG _nIndex) { return Forward(&IVxAudio::AudioTrackRemove, _nIndex); }
STDMETHODIMP CCoVxItem::Audio_Internal() { return Forward(&IVxAudio::Audio_Internal); }

// ---- IVxPreview ----

STDMETHODIMP CCoVxItem::PreviewEnable(BSTR _bsChannelID, LONG _bAudio, LONG _bVideo) {
  return Forward(&IVxPreview::PreviewEnable, _bsChannelID, _bAudio, _bVideo);
}
STDMETHODIMP CCoVxItem::PreviewWindowSet(BSTR _bsChannelID, LONGLONG _llParentWnd) {
  return Forward(&IVxPreview::PreviewWindowSet, _bsChannelID, _llParentWnd);
}
STDMETHODIMP CCoVxItem::PreviewFullScreen(BSTR _bsChannelID, LONG _bFullScreen, LONG _nDisplay) {
  return Forward(&IVxPreview::PreviewFullScreen, _bsChannelID, _bFullScreen, _nDisplay);
}
STDMETHODIMP CCoVxItem::PreviewIsFullScreen(BSTR _bsChannelID, LONG* _pbFullScreen, LONG* _pnDisplay) {
  return Forward(&IVxPreview::PreviewIsFullScreen, _bsChannelID, _pbFullScreen, _pnDisplay);
}
STDMETHODIMP CCoVxItem::PreviewAudioVolumeSet(BSTR _bsChannelID, LONG _nAudioChannel, DOUBLE _dblAttenuationDb) {
  return Forward(&IVxPreview::PreviewAudioVolumeSet, _bsChannelID, _nAudioChannel, _dblAttenuationDb);
}
STDMETHODIMP CCoVxItem::PreviewAudioVolumeGet(BSTR _bsChannelID, LONG _nAudioChannel, DOUBLE* _pdblAttenuationDb) {
  return Forward(&IVxPreview::PreviewAudioVolumeGet, _bsChannelID, _nAudioChannel, _pdblAttenuationDb);
}
STDMETHODIMP CCoVxItem::PreviewSetCursor(BSTR _bsChannelID, eVxCursorType _eCursor) {
  return Forward(&IVxPreview::PreviewSetCursor, _bsChannelID, _eCursor);
}
STDMETHODIMP CCoVxItem::PreviewIsEnabled(BSTR _bsChannelID, LONG* _pbAudio, LONG* _pbVideo) {
  return Forward(&IVxPreview::PreviewIsEnabled, _bsChannelID, _pbAudio, _pbVideo);
}
// The 32-bit handle is widened with its sign, so -2 stays -2 as a 64-bit value. This is how
// Windows expects a 32-bit window handle to be extended.
STDMETHODIMP CCoVxItem::PreviewWindowSetVB6(BSTR _bsChannelID, LONG _nParentWnd) {
  return PreviewWindowSet(_bsChannelID, static_cast<LONGLONG>(_nParentWnd));
}

// ---- IVxPlugins ----

bool CCoVxItem::PluginsInternal() { return XMLParse::PropsBoolGet(Props(), u"plugins.internal", 0) != 0; }

STDMETHODIMP CCoVxItem::PluginsGetCount(LONG* _pnCount) {
  return PluginsInternal() ? PluginsGetCount_(_pnCount) : Forward(&IVxPlugins::PluginsGetCount, _pnCount);
}
STDMETHODIMP CCoVxItem::PluginsGetByIndex(LONG _nIndex, IUnknown** _ppPlugin, LONGLONG* _pllUserData) {
  return PluginsInternal() ? PluginsGetByIndex_(_nIndex, _ppPlugin, _pllUserData)
                           : Forward(&IVxPlugins::PluginsGetByIndex, _nIndex, _ppPlugin, _pllUserData);
}
STDMETHODIMP CCoVxItem::PluginsAdd(IUnknown* _pPlugin, LONGLONG _llUserData) {
  return PluginsInternal() ? PluginsAdd_(_pPlugin, _llUserData) : Forward(&IVxPlugins::PluginsAdd, _pPlugin, _llUserData);
}
STDMETHODIMP CCoVxItem::PluginsRemove(IUnknown* _pPlugin) {
  return PluginsInternal() ? PluginsRemove_(_pPlugin) : Forward(&IVxPlugins::PluginsRemove, _pPlugin);
}
// Goes through PluginsAdd, so the choice of list is made there. The 32-bit user data is widened
// with its sign.
STDMETHODIMP CCoVxItem::PluginsAddVB6(IUnknown* _pPlugin, LONG _nUserData) {
  return PluginsAdd(_pPlugin, static_cast<LONGLONG>(_nUserData));
}
STDMETHODIMP CCoVxItem::PluginsGetByIndexVB6(LONG _nIndex, IUnknown** _ppPlugin, LONG* _pnUserData) {
  LONGLONG value = 0;
  const HRESULT hr = PluginsGetByIndex(_nIndex, _ppPlugin, &value);
  // The user data is written only on success and only if asked for. It is cut to its low 32 bits:
  // 5 comes back as 5, but 0x100000005 also comes back as 5. Values added through PluginsAddVB6
  // fit and lose nothing.
  if (SUCCEEDED(hr) && _pnUserData) *_pnUserData = static_cast<LONG>(value);
  return hr;
}
STDMETHODIMP CCoVxItem::PluginsReorder(IUnknown* _pPlugin, LONG _nOrderChange) {
  return PluginsInternal() ? PluginsReorder_(_pPlugin, _nOrderChange)
                           : Forward(&IVxPlugins::PluginsReorder, _pPlugin, _nOrderChange);
}

// ---- IConnectionPointContainer ----

STDMETHODIMP CCoVxItem::EnumConnectionPoints(IEnumConnectionPoints** ppEnum) {
  return Forward(&IConnectionPointContainer::EnumConnectionPoints, ppEnum);
}
// Event sinks attach to the inner object's connection points; the item offers none of its own. An
// item without an inner object, or with one that has no events, answers E_NOINTERFACE.
STDMETHODIMP CCoVxItem::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
  return Forward(&IConnectionPointContainer::FindConnectionPoint, riid, ppCP);
}
