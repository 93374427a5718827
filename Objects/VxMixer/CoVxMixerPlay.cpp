// The mixer played like a file: start, pause (for a time), stop, its state, the position and rate
// handed to the inputs, and the description loaded by file name.
#include <cmath>

#include "Base/VxFormatText.h"
#include "Base/VxLog.h"
#include "Base/VxPropsXML.h"
#include "CoVxMixer.h"
#include "VxPlaylistPlay.h"
#include "XML/XMLProps.h"

namespace {
// Names this unit in its trace lines and assertions.
constexpr char kSource[] = "CoVxMixerPlay.cpp";
// Times are kept as whole 100-nanosecond units, so seconds are multiplied by this going in and
// divided by it coming out: 2.5 s is 25000000.
constexpr double kSecond = 1e7;
// The severity bit is clear, so SUCCEEDED holds for this code; a caller that wants to notice mixed
// rates has to compare with it.
constexpr HRESULT kMixedRates = static_cast<HRESULT>(0x00040237);  // VFW_S_STATE_INTERMEDIATE
}  // namespace

void CCoVxMixer::PlayEvent_I(LPCWSTR name, LPCWSTR param) {
  // The flag is read anew for each event, so a changed "on_event.sync" counts from the next one;
  // when it is absent the flag is false.
  Events_OnEvent(ChannelIdGet_I().c_str(), name, param, nullptr, PropsBoolGet(m_nodes.object, u"on_event.sync", 0) != 0);
}

// A closed mixer is started as an object first; its own start already plays it when "auto_start"
// holds, and then the request goes on as for a started mixer (a second "start" never fires).
HRESULT CCoVxMixer::FilePlayStart_I(double seconds) {
  std::lock_guard lock(m_lockPlay);
  const std::u16string channel = ChannelIdGet_I();
  eVxState state = StateRead();
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxMixer::FilePlayStart", u"CCoVxMixer::FilePlayStart(%ws) State:%s\n",
              channel.c_str(), StateName(state));
  // A negative value asks for plain play. Zero is a pause without an end: m_rtPause becomes 0, and
  // PauseCountDown_I leaves a pause alone when nothing is left to count.
  const bool pause = seconds >= 0;
  const eVxState target = pause ? eVxS_Paused : eVxS_Running;
  // With direct output neither the mixing nor the inputs are started or paused here; the state,
  // the pause time and the event are still handled.
  const bool direct = PropsBoolGet(m_pXMLProps, u"background.direct_out", 0) != 0;
  if (state == eVxS_Closed) {
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxMixer::FilePlayStart",
                u"CCoVxMixer::FilePlayStart(%ws) State:%s->eVxS_Stopped INIT OBJECT\n", channel.c_str(), StateName(state));
    const HRESULT hr = ObjectStart(nullptr);
    if (FAILED(hr)) return hr;
    // The state is read again because the object's start may have changed it. When it is already
    // paused or running, the general path below takes over.
    state = StateRead();
    if (state < eVxS_Paused) {
      StateSet_I(target);
      if (!direct) {
        const HRESULT started = Mixer_Start(nullptr, seconds);
        if (FAILED(started)) {
          // The object itself did start, so the state goes back to stopped and not to closed; the
          // next request then skips ObjectStart.
          StateSet_I(eVxS_Stopped);
          Mixer_Stop();
          Proxy_SetState(0.0, VX_PLAY);  // the stop's flush left the output skipping
          return started;
        }
      }
      m_rtPause = seconds > 0 ? std::llround(seconds * kSecond) : 0;
      PlayEvent_I(u"start", nullptr);
      if (pause && !direct) Streams_PlayPause(seconds);
      return S_OK;
    }
  }
  if (state < eVxS_Stopped || state > eVxS_Running) {
    VX_ASSERT_TEXT_AT(kSource, false, "!\"Wrong State\"");
    return E_UNEXPECTED;
  }
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxMixer::FilePlayStart",
              u"CCoVxMixer::FilePlayStart(%ws) State:%s->eVxS_Running RESET PAUSE\n", channel.c_str(), StateName(state));
  // A running mixer asked to run again needs nothing here. A repeated pause does reach Mixer_Start
  // with its new length, but sends no second event because the state stays the same.
  if (state != target || pause) {
    if (!direct) Mixer_Start(nullptr, seconds);
    if (state != target) PlayEvent_I(pause ? u"pause" : u"start", vxplay::SecondsText(seconds).c_str());
  }
  // The local `state` keeps the earlier value, so the test below still tells a new pause from a
  // repeated one.
  StateSet_I(target);
  m_rtPause = seconds > 0 ? std::llround(seconds * kSecond) : 0;
  // The inputs wait for the mixer's pause to run out (its count-down resumes them).
  if (pause && state != target && !direct) Streams_PlayPause(seconds);
  return S_OK;
}

namespace {
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070002);
constexpr HRESULT kNotRunning = static_cast<HRESULT>(0x80040226);  // VFW_E_NOT_RUNNING

// The state of an item's media object: its play state when it is a file, else its object state.
eVxState MediaStateOf(CCoVxItem* item) {
  // An item without a media object ends up as closed, and a file whose own state can't be read
  // falls back to its object state.
  const CComPtr<IVxObject> inner = item->Inner();
  eVxState state = eVxS_Closed;
  if (CComQIPtr<IVxFile> file{inner.p}; file && SUCCEEDED(file->FileStateGet(&state, nullptr))) return state;
  if (inner) inner->ObjectStateGet(&state);
  return state;
}
}  // namespace

// Brings one input into play and then the mixer around it, if that is still stopped or closed. The
// input must be running and connected first; only after that is the play lock taken and the
// mixer's state looked at.
HRESULT CCoVxMixer::ContainerFilePlayStart_I(IUnknown* child, double position) {
  const CAutoObj<CCoVxItem> item = StreamItemFind_I(child);
  if (item.IsEmpty()) return kNotFound;
  if (MediaStateOf(item.Peek()) <= eVxS_Stopped) {
    if (CComQIPtr<IVxFile> file{item.Peek()->Inner().p}) {
      file->FilePlayStart();
      VX_VID_PROPS output{};
      FormatVideoGet(eVxFT_Convert, &output, nullptr, nullptr);
      _UpdateItemVProps(item, output, false);
    }
    // The state is read again instead of relying on the start's result, so an input that can't be
    // started as a file is turned away here too.
    if (MediaStateOf(item.Peek()) <= eVxS_Stopped) return kNotRunning;
  }
  HRESULT hr = Mixer_Connect(&item, true, position, u"ContainerFilePlayStart");
  if (FAILED(hr)) return hr;
  std::lock_guard lock(m_lockPlay);
  eVxState state = StateRead();
  // The mixing was already set up when the pause began, so changing the state and clearing the
  // time is enough to go on.
  if (state == eVxS_Paused && position <= 0) {
    StateSet_I(eVxS_Running);
    m_rtPause = 0;
    PlayEvent_I(u"pause", u"pause-done");
    return S_OK;
  }
  if (state == eVxS_Closed) {
    hr = ObjectStart(nullptr);
    if (FAILED(hr)) return hr;
    state = eVxS_Stopped;
  }
  // A running mixer, or a paused one given a positive position, keeps its state; connecting the
  // item was all it needed.
  if (state != eVxS_Stopped) return S_OK;
  StateSet_I(position < 0 ? eVxS_Running : eVxS_Paused);
  hr = Mixer_Start(&item, position);
  if (FAILED(hr)) {
    StateSet_I(eVxS_Stopped);
    Mixer_Stop();
    Proxy_SetState(0.0, VX_PLAY);  // the stop's flush left the output skipping
    return hr;
  }
  PlayEvent_I(u"start", nullptr);
  return S_OK;
}

// The seconds only go into the event's text and don't delay the stop. The event is sent even if
// the mixer was not playing.
STDMETHODIMP CCoVxMixer::FilePlayStop(DOUBLE _dblSeconds) {
  std::lock_guard lock(m_lockPlay);
  Mixer_Stop();
  Proxy_SetState(0.0, VX_PLAY);
  // A closed mixer stays closed: a later start must start the object.
  if (StateRead() != eVxS_Closed) StateSet_I(eVxS_Stopped);
  m_rtPause = 0;
  PlayEvent_I(u"stop", vxplay::SecondsText(_dblSeconds).c_str());
  return S_OK;
}

STDMETHODIMP CCoVxMixer::FileStateGet(eVxState* _peState, DOUBLE* _pdblTime) {
  const eVxState state = StateRead();
  if (_peState) *_peState = state;
  // The time is what is left of the pause, so 15000000 units give 1.5; in other states it is 0.
  // Both pointers may be null.
  if (_pdblTime) *_pdblTime = state == eVxS_Paused ? static_cast<double>(m_rtPause.load()) / kSecond : 0.0;
  return S_OK;
}

// ---- the description by file name ----

STDMETHODIMP CCoVxMixer::FileNameSet(BSTR _bsPath, BSTR _bsParam) {
  // An empty path loads nothing but is still stored as the name below. A failed load returns early
  // and leaves the earlier name in place.
  if (_bsPath && *_bsPath) {
    const HRESULT hr = PersistLoad(nullptr, _bsPath, nullptr);
    if (FAILED(hr)) return hr;
  }
  if (_bsParam && *_bsParam) {
    XMLNodePtr line;
    // The parameters are applied after the load, so they act on the description just loaded; text
    // that yields no node is ignored.
    ParamNodeFromText(line, _bsParam);
    if (!line.IsEmpty()) XMLCopyVxProps(line, GetUnknown(), nullptr, nullptr, false);
  }
  m_bsFileName = _bsPath;
  return S_OK;
}

STDMETHODIMP CCoVxMixer::FileNameGet(BSTR* _pbsPath) {
  if (!_pbsPath) return E_POINTER;
  return m_bsFileName.CopyTo(_pbsPath);
}

// ---- times and rates over the stream items ----

STDMETHODIMP CCoVxMixer::FileInOutGet(DOUBLE*, DOUBLE*, DOUBLE* _pdblDuration) {
  const std::vector<CAutoObj<CCoVxItem>> items = StreamItems_I();
  double longest = 0;
  for (const CAutoObj<CCoVxItem>& item : items) {
    double in = 0, out = 0, duration = 0;
    // An item that can't tell its length is left out of the maximum. The in and out arguments of
    // the mixer itself are not written.
    if (SUCCEEDED(item.Peek()->FileInOutGet(&in, &out, &duration))) longest = std::max(longest, duration);
  }
  // Without items the length is given as one hour with S_FALSE, which lets a caller tell it from a
  // measured length.
  if (_pdblDuration) *_pdblDuration = items.empty() ? 3600.0 : longest;
  return items.empty() ? S_FALSE : S_OK;
}

// Every item goes to its in point plus the position (within its length when it loops).
STDMETHODIMP CCoVxMixer::FilePosSet(DOUBLE _dblPos, DOUBLE _dblPreroll) {
  {
    // The lock covers only the stored position and its flag and is released before the items are
    // called.
    std::lock_guard lock(m_lockPosition);
    m_rtPosition = std::llround(_dblPos * kSecond);
    m_bPositionSet = true;
  }
  const std::vector<CAutoObj<CCoVxItem>> items = StreamItems_I();
  // All flushes are done before the first item is moved; items without a stream are passed over.
  if (!IsSyncMode_I(0)) {
    for (const CAutoObj<CCoVxItem>& item : items)
      if (const CAutoObj<VxMixerStream> stream = ItemStreamGet(item, false); !stream.IsEmpty())
        stream.Peek()->Stream_Flush(true);
  }
  for (const CAutoObj<CCoVxItem>& item : items) {
    double in = 0, out = 0, duration = 0;
    item.Peek()->FileInOutGet(&in, &out, &duration);
    // For position 25, in point 3 and length 10, a looping item goes to 3 + 5 = 8 and another one
    // to 28. The length test keeps fmod from dividing by zero.
    const double offset = item.Peek()->InnerLoopGet() && duration > 0 ? std::fmod(_dblPos, duration) : _dblPos;
    item.Peek()->FilePosSet(in + offset, _dblPreroll);
  }
  return S_OK;
}

STDMETHODIMP CCoVxMixer::FilePosGet(DOUBLE* _pdblPos) {
  if (!_pdblPos) return E_POINTER;
  std::lock_guard lock(m_lockPosition);
  *_pdblPos = static_cast<double>(m_rtPosition) / kSecond;
  return S_OK;
}

STDMETHODIMP CCoVxMixer::FileRateSet(DOUBLE _dblRate) {
  for (const CAutoObj<CCoVxItem>& item : StreamItems_I()) item.Peek()->FileRateSet(_dblRate);
  return S_OK;
}

STDMETHODIMP CCoVxMixer::FileRateGet(DOUBLE* _pdblRate) {
  if (!_pdblRate) return E_POINTER;
  double rate = 0;
  bool first = true;
  for (const CAutoObj<CCoVxItem>& item : StreamItems_I()) {
    double each = 0;
    // Items that fail are skipped and leave `first` set, so the initial 0 is never compared as if
    // it were a rate.
    if (FAILED(item.Peek()->FileRateGet(&each))) continue;
    // Rates 1.0 and 2.0 give 1.0 with the mixed code, while 2.0 twice gives 2.0 with S_OK. With no
    // readable item the result is 0.
    if (!first && each != rate) {
      *_pdblRate = 1.0;
      return kMixedRates;
    }
    rate = each;
    first = false;
  }
  *_pdblRate = rate;
  return S_OK;
}

// Takes a duration off a timed pause and returns true once, on the call that ends it. With 900000
// left and steps of 400000, the first two calls leave 500000 and 100000, and the third sets the
// mixer running.
bool CCoVxMixer::PauseCountDown_I(LONGLONG duration) {
  // If a start or stop holds the lock, the call returns false at once instead of waiting for it.
  std::unique_lock lock(m_lockPlay, std::try_to_lock);
  if (!lock.owns_lock() || m_rtPause.load() <= 0 || StateRead() != eVxS_Paused) return false;
  const LONGLONG left = m_rtPause.load() - duration;
  if (left >= 1) {
    m_rtPause = left;
    return false;
  }
  m_rtPause = 0;
  StateSet_I(eVxS_Running);
  return true;
}
