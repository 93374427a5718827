// The times of a playlist item: its in and end points and its length on whole frames of the
// owner's output, its play position, seeks, its rate, and the timecode of its position.
#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>

#include "Base/VxClock.h"
#include "Base/VxLog.h"
#include "Base/VxSettings.h"
#include "CoVxItem.h"
#include "Helpers/VxTimecode.h"
#include "XML/XMLProps.h"

namespace {
constexpr char kSource[] = "CoVxItemTiming.cpp";
constexpr double kSecond = static_cast<double>(VX_TIME_SECOND);
// Points this close to a frame boundary (in 100-ns units) keep their frame.
constexpr double kFrameTolerance = 0.003;
// In seconds; InOutGet_I falls back to it when neither the item's properties nor the inner object
// give a duration.
constexpr double kDefaultDuration = 3600.0;
constexpr HRESULT kNotHandled = static_cast<HRESULT>(0x80040203);  // the owner leaves it to the item
constexpr HRESULT kNotForThisItem = static_cast<HRESULT>(0x8007000C);
constexpr LONGLONG kDefaultTimecodeFrame = 333667;

// The frame count of a point, truncated towards zero to 32 bits; a count beyond them (a point
// read from a document) stops at their ends.
double FramesTrunc(double value) {
  // NaN would pass through the clamp unchanged, and converting it to an integer is undefined, so
  // it counts as frame 0.
  if (std::isnan(value)) return 0;
  const double limited = std::clamp(value, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX));
  return static_cast<double>(static_cast<INT>(limited));
}

// Rounds down to a frame boundary. With a frame of 400000 units, 1.03 s is 25.75 frames and
// becomes frame 25, or 1.0 s. The tolerance keeps a point that floating-point error left just
// under a boundary from losing a whole frame.
double InRound(double in, double frame) { return FramesTrunc((in * kSecond + kFrameTolerance) / frame) * frame / kSecond; }
// Rounds a positive point up, so the frame it falls in is still played: with a frame of 400000
// units, 1.03 s gives 26 frames, or 1.04 s. Subtracting the tolerance keeps 1.0 s at frame 25
// instead of 26, and an out point of 0 (none set) stays 0.
double OutRound(double out, double frame) {
  return FramesTrunc((out * kSecond - kFrameTolerance + frame) / frame) * frame / kSecond;
}

// The inner object's text property; null when it has none.
CComBSTR InnerText(IUnknown* inner, LPCWSTR key) {
  CComBSTR value;
  ObjectPropStrGet(value, inner, key);
  return value;
}
}  // namespace

// Hands out a copy, so callers read a consistent set of times and hold no lock while they call the
// inner object.
CCoVxItem::PlayTimes CCoVxItem::TimesGet() {
  std::lock_guard lock(m_lockTiming);
  return m_times;
}

// In 100-ns units; 0 without an owner or an owner rate, which makes PlayTimeFrom skip the
// rounding.
double CCoVxItem::OwnerFrameDuration() {
  const CComPtr<IVxContainer_I> owner = m_qpOwner.Get();
  const double rate = owner ? owner->ContainerRateGet() : 0.0;
  return rate > 0 ? FrameDurationNormalize(rate, 0.0) : 0.0;
}

// A file that is not live answers for itself; otherwise the points come from the item's own
// properties. The caller passes live in, as UpdatePlayTime has to read the file before it knows
// that flag. The file's result is returned unchanged because InOutDurationGet_I relies on its
// S_FALSE.
HRESULT CCoVxItem::InOutGet_I(IVxObject* inner, bool live, double& in, double& out, double& duration) {
  if (!inner) return E_NOINTERFACE;
  CComQIPtr<IVxFile> file(inner);
  if (file && !live) {
    const HRESULT hr = file->FileInOutGet(&in, &out, &duration);
    in = VxSecondsHold(in);
    out = VxSecondsHold(out);
    duration = VxSecondsHold(duration);
    return hr;
  }
  const XMLNodePtr props = Props();
  in = VxPropsSecondsGet(props, u"in", 0.0);
  out = VxPropsSecondsGet(props, u"out", 0.0);
  // The item's own "duration" property wins, then the length the inner object reports, then the
  // default.
  const CComBSTR innerDuration = InnerText(inner, u"file::duration");
  const double fallback = innerDuration.Length() ? _wtof(innerDuration.m_str) : kDefaultDuration;
  duration = VxPropsSecondsGet(props, u"duration", fallback);
  return S_OK;
}

// Writes m_times without locking, so the caller must hold m_lockTiming. The total of the breaks is
// passed in because it has to be read before that lock is taken.
LONGLONG CCoVxItem::PlayTimeFrom(IVxObject* inner, double in, double out, double duration, LONGLONG breaks) {
  // Without an out point the length may run to the exact end of the media.
  if (out <= in && out >= 0 && ObjectPropsBoolGet(inner, u"object::experimental.exact_duration", 0)) out = duration;
  if (const double frame = OwnerFrameDuration(); frame > 0) {
    in = InRound(in, frame);
    out = OutRound(out, frame);
  }
  // An out point at or before the in point counts as none, and a negative one is measured back
  // from the end. Without frame rounding, in 2, out -1 and duration 10 give 10 - 2 - 1 = 7 s, with
  // the range ending at 9 s.
  double length = (out > in ? out : duration) - in;
  if (out < 0) length += out;
  if (length < 0) length = 0;
  m_times.rtIn = VxSecondsToTime(in);
  // Without an out point the range ends where its length ends, so that reverse play starts there.
  m_times.rtEnd = out > in ? VxSecondsToTime(out) : VxSecondsToTime(in + length);
  return VxTimeAdd(breaks, VxSecondsToTime(length));
}

// Recomputes the cached times from the inner object. With refresh the file is asked first,
// whatever the old live flag says; without it the flag just determined selects the source. With
// position the play position is also taken over from the file.
LONGLONG CCoVxItem::UpdatePlayTime(bool position, bool refresh) {
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoVxItem::UpdatePlayTime", u"CCoVxItem(%08X)::UpdatePlayTime()\n",
              static_cast<DWORD>(reinterpret_cast<uintptr_t>(this)));
  const CComPtr<IVxObject> inner = m_qpInnerObj.Get();
  if (!inner) {
    // Lock order: the command lock before the timing lock. Without an inner object a command lasts
    // 0, while any other item keeps its last known length.
    std::lock_guard command(m_lockCommand);
    std::lock_guard lock(m_lockTiming);
    if (m_bsCommand.Length()) m_times.rtPlayTime = 0;
    return m_times.rtPlayTime;
  }
  // The break list's lock is never taken under the timing lock: the total is read first.
  const LONGLONG breaks = Breaks_TotalGet();
  LONGLONG playTime = 0;
  std::optional<LONGLONG> playPos;
  {
    std::lock_guard lock(m_lockTiming);
    double in = 0, out = 0, duration = 0;
    m_times.bLive = false;
    if (refresh) InOutGet_I(inner, false, in, out, duration);
    if (CComQIPtr<IVxProps> props{inner.p}) {
      const CComBSTR live = InnerText(inner, u"live");
      // A non-empty "live" property decides alone, even when it says false; only without one does
      // the file's network flag count.
      if (live.Length()) {
        m_times.bLive = ObjectPropsBoolGet(inner, u"live", 0) != 0;
      } else {
        m_times.bLive = ObjectPropsBoolGet(inner, u"file::info::network", 0) != 0;
        m_times.bPlayWhileRec = ObjectPropsBoolGet(inner, u"file::info::play_while_rec", 0) != 0;
      }
    }
    CComQIPtr<IVxFile> file(inner.p);
    if (!refresh) {
      InOutGet_I(inner, m_times.bLive, in, out, duration);
    } else if (m_times.bLive || !file) {
      in = VxPropsSecondsGet(Props(), u"in", in);
      out = VxPropsSecondsGet(Props(), u"out", out);
    }
    playTime = PlayTimeFrom(inner, in, out, duration, breaks);
    if (position) {
      double pos = 0;
      playPos = file && SUCCEEDED(file->FilePosGet(&pos)) ? VxSecondsToTime(pos) : 0;
    }
    m_times.rtPlayTime = playTime;
    // Stays 0 when the inner object has no video format, and FilePosGetTC then leaves the timecode
    // to the file.
    m_times.dblInnerRate = 0;
    if (const CComPtr<IVxFormat> format = InnerAs<IVxFormat>()) {
      VX_VID_PROPS video{};
      if (SUCCEEDED(format->FormatVideoGet(eVxFT_Input, &video, nullptr, nullptr))) m_times.dblInnerRate = video.dblRate;
    }
  }
  // Stored only after the timing lock is released, since PlayPosStore asks the break list before
  // taking that lock itself.
  if (playPos) PlayPosStore(*playPos);
  return playTime;
}

// Answers from the cached length, except for a file played while it is being recorded, whose
// points are read again on each call.
LONGLONG CCoVxItem::InOutDurationGet_I() {
  const CComPtr<IVxObject> inner = m_qpInnerObj.Get();
  const LONGLONG breaks = Breaks_TotalGet();
  std::lock_guard lock(m_lockTiming);
  if (!inner || !m_times.bPlayWhileRec) return m_times.rtPlayTime;
  double in = 0, out = 0, duration = 0;
  // S_FALSE: the file being recorded has grown since.
  if (InOutGet_I(inner, m_times.bLive, in, out, duration) == S_FALSE) m_times.rtPlayTime = PlayTimeFrom(inner, in, out, duration, breaks);
  return m_times.rtPlayTime;
}

void CCoVxItem::PlayPosStore(LONGLONG position) {
  VX_ASSERT_TEXT_AT(kSource, position >= 0, "m_rtPlayPos >= 0");
  // Converted before the timing lock is taken, in keeping with the lock order in UpdatePlayTime.
  const LONGLONG elapsed = Breaks_FileToPlayPos(position);
  std::lock_guard lock(m_lockTiming);
  m_times.rtPlayPos = position;
  m_times.rtElapsed = elapsed;
}

STDMETHODIMP CCoVxItem::FileInOutSet(DOUBLE _dblIn, DOUBLE _dblOut) {
  if (IsCommand()) return E_NOINTERFACE;
  const CComPtr<IVxFile> file = InnerAs<IVxFile>();
  if (file && !TimesGet().bLive) {
    const HRESULT hr = file->FileInOutSet(_dblIn, _dblOut);
    // A refusal by the file leaves the cached times as they were and announces no change.
    if (FAILED(hr)) return hr;
  } else {
    XMLParse::PropsDoubleSet(Props(), u"in", &_dblIn, true, false);
    XMLParse::PropsDoubleSet(Props(), u"out", &_dblOut, true, false);
  }
  UpdatePlayTime(false, false);
  ItemChanged_I();
  return S_OK;
}

STDMETHODIMP CCoVxItem::FileInOutGet(DOUBLE* _pdblIn, DOUBLE* _pdblOut, DOUBLE* _pdblDuration) {
  double in = 0, out = 0, duration = 0;
  const CComPtr<IVxObject> inner = m_qpInnerObj.Get();
  const HRESULT hr = InOutGet_I(inner, TimesGet().bLive, in, out, duration);
  // The outputs are filled on failure too; without an inner object they are all 0.
  if (_pdblIn) *_pdblIn = in;
  if (_pdblOut) *_pdblOut = out;
  if (_pdblDuration) *_pdblDuration = duration;
  return hr;
}

STDMETHODIMP CCoVxItem::FilePosSet(DOUBLE _dblPos, DOUBLE _dblPreroll) {
  // The owner is asked first, with the position converted to the item's play line, breaks
  // included. Any answer but kNotHandled is final, failures too; only otherwise does the item seek
  // by itself.
  if (const CComPtr<IVxContainer_I> owner = m_qpOwner.Get()) {
    const double onPlayLine = static_cast<double>(Breaks_FileToPlayPos(VxSecondsToTime(_dblPos))) / kSecond;
    const HRESULT hr = owner->ContainerFilePosSet(GetUnknown(), onPlayLine, _dblPreroll);
    if (hr != kNotHandled) return hr;
  }
  return FilePosSet_I(_dblPos, true);
}

HRESULT CCoVxItem::FilePosSet_I(double position, bool noPreroll) {
  if (IsCommand()) return E_NOINTERFACE;
  const CComPtr<IVxFile> file = InnerAs<IVxFile>();
  if (file && !TimesGet().bLive) {
    const HRESULT hr = file->FilePosSet(position, noPreroll ? 0.0 : -1.0);
    // The file takes a negative position as its own start.
    if (position < 0) file->FilePosGet(&position);
    PlayPosStore(VxSecondsToTime(position));
    return hr;
  }
  WCHAR offset[64];
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxItem::FilePosSet", u"CCoVxItem(%08X)::FilePosSet(%.3f) [LIVE] Offset:%s\n",
              static_cast<DWORD>(reinterpret_cast<uintptr_t>(this)), position,
              RefTimeToStr(TimesGet().rtLiveOffset, offset));
  // A negative position means the start here too: the item's "in" property, or 0 without one.
  if (position < 0) position = VxPropsSecondsGet(Props(), u"in", 0.0);
  // Applied by the next frame, exactly once.
  m_rtPendingSeek.store(VxSecondsToTime(position));
  PlayPosStore(VxSecondsToTime(position));
  return S_OK;
}

STDMETHODIMP CCoVxItem::FilePosGet(DOUBLE* _pdblPos) {
  if (!_pdblPos) return E_POINTER;
  *_pdblPos = static_cast<double>(TimesGet().rtPlayPos) / kSecond;
  return S_OK;
}

STDMETHODIMP CCoVxItem::FilePosGetTC(VX_TIMECODE* _ptcPos) {
  if (!_ptcPos) return E_POINTER;
  const CComPtr<IVxFile> file = InnerAs<IVxFile>();
  if (!file) return E_NOINTERFACE;
  const PlayTimes times = TimesGet();
  if (times.dblInnerRate <= 0) return file->FilePosGetTC(_ptcPos);
  const LONGLONG frame = FrameDurationRound(times.dblInnerRate, kDefaultTimecodeFrame);
  // The added 50000 units (5 ms) absorb a position slightly short of its frame. With a frame of
  // 400000 units, 1.9999 s past the in point gives 20049000 / 400000 = 50, where plain division
  // would give 49.
  const LONGLONG frames = (times.rtPlayPos - times.rtIn + 50000) / frame;
  VX_TIMECODE tcIn{}, tcOut{};
  LONG outSpecified = 0;
  file->FileInOutGetTC(&tcIn, &tcOut, &outSpecified);
  VX_ASSERT_TEXT_AT(kSource, (tcIn.eTCFlags & eVxTCF_Rate) != 0,
                    "( (&mTCIn != 0) ? ((&mTCIn)->eTCFlags & eVxTCF_Rate) != 0 : false )");
  const bool dropFrame = (tcIn.eTCFlags & eVxTCF_DropFrame) != 0;
  *_ptcPos = VxTimecode::FromFrames(frames + VxTimecode::ToFrames(tcIn, times.dblInnerRate), times.dblInnerRate,
                                    dropFrame);
  return S_OK;
}

// Returns the position on the playlist's line. If a break item at playlist position 10 s has
// played 3 s, it returns 13 s; a holder starting at 60 s then stores 13 s as elapsed and returns
// 73 s.
LONGLONG CCoVxItem::PlayPosUpdate(const CAutoObj<CCoVxItem>& active, LONGLONG position) {
  if (IsCommand()) return m_rtPlaylistPos;
  const CAutoObj<CCoVxItem> current = Breaks_CurrentMediaGet();
  LONGLONG elapsed;
  if (!active.IsEmpty() && !current.IsEmpty() && IsSameItem(active.Peek()->GetUnknown(), current.Peek()->GetUnknown(), false)) {
    // The holding item stands still at the break point while the break plays.
    elapsed = current.Peek()->PlayPosUpdate(CAutoObj<CCoVxItem>(), position);
    position = current.Peek()->m_rtBreakPoint;
  } else {
    elapsed = Breaks_FileToPlayPos(position);
  }
  {
    // Not done through PlayPosStore: during a break the elapsed time advances while the position
    // stands still, so one cannot be derived from the other.
    std::lock_guard lock(m_lockTiming);
    m_times.rtElapsed = elapsed;
    m_times.rtPlayPos = position;
  }
  VX_ASSERT_TEXT_AT(kSource, position >= -40 * VX_TIME_MS, "m_rtPlayPos >= -40 * (REFERENCE_TIME)10000L");
  return elapsed + m_rtPlaylistPos;
}

STDMETHODIMP CCoVxItem::FileRateSet(DOUBLE _dblRate) {
  if (IsCommand() || IsLive()) return kNotForThisItem;
  // Kept even without an owner, and not passed to the inner file here; that is InnerRateSet_I's
  // part.
  m_dblRate = _dblRate;
  // The owner applies its own rate times this factor to the item that plays.
  if (const CComPtr<IVxContainer_I> owner = m_qpOwner.Get()) owner->ContainerFileRateSet(GetUnknown(), _dblRate);
  return S_OK;
}

STDMETHODIMP CCoVxItem::FileRateGet(DOUBLE* _pdblRate) {
  if (_pdblRate) *_pdblRate = m_dblRate;
  return S_OK;
}

// Leaves m_dblRate alone, so FileRateGet goes on reporting the item's own factor and not the rate
// applied to the file.
HRESULT CCoVxItem::InnerRateSet_I(double rate) { return Forward(&IVxFile::FileRateSet, rate); }

STDMETHODIMP CCoVxItem::ItemPlayTimeGet(DOUBLE* _pdblPlayTime) {
  if (!_pdblPlayTime) return E_POINTER;
  *_pdblPlayTime = static_cast<double>(InOutDurationGet_I()) / kSecond;
  return S_OK;
}
