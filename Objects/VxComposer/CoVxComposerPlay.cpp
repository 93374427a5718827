// The composer played like a file: start, pause at a position, stop, its state and file name, and
// the position and rate handed to the inputs.
#include <cmath>

#include "Base/VxFormatText.h"
#include "Base/VxLog.h"
#include "CoVxComposer.h"
#include "VxPlaylistPlay.h"
#include "XML/XMLProps.h"

namespace {
constexpr char kSource[] = "CoVxComposerPlay.cpp";
constexpr double kSecond = 1e7;
}  // namespace

std::u16string CCoVxComposer::FileNameRead_I() {
  std::lock_guard lock(m_csFileName);
  return m_bsFileName;
}

void CCoVxComposer::PlayEvent_I(LPCWSTR name, LPCWSTR param) {
  Events_OnEvent(FileNameRead_I().c_str(), name, param, GetControllingUnknown(),
                 PropsBoolGet(m_nodes.object, u"on_event.sync", 0) != 0);
}

void CCoVxComposer::PauseTimeSet_I(double seconds) { m_rtPause = seconds > 0 ? std::llround(seconds * kSecond) : 0; }

STDMETHODIMP CCoVxComposer::FilePlayStart() {
  CRWSynchroLock lock(&m_lockObject, true);
  return FilePlayStart_I(-1.0);
}

STDMETHODIMP CCoVxComposer::FilePlayPause(DOUBLE _dblSeconds) {
  CRWSynchroLock lock(&m_lockObject, true);
  return FilePlayStart_I(_dblSeconds);
}

// A started composer: the engine takes the new request; a change of state raises "pause" or
// "start" with the seconds (with `raise`), the same request again raises nothing.
HRESULT CCoVxComposer::PlayChange_I(eVxState state, double seconds, bool raise) {
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxComposer::FilePlayStart",
              u"CCoVxComposer::FilePlayStart(%ws) State:%s->eVxS_Running RESET PAUSE\n", m_bsObjectName.c_str(),
              StateName(state));
  const eVxState target = seconds < 0 ? eVxS_Running : eVxS_Paused;
  Mixer_Start(nullptr, seconds);
  if (raise && target != state) PlayEvent_I(target == eVxS_Paused ? u"pause" : u"start", vxplay::SecondsText(seconds).c_str());
  StateSet_I(target);
  PauseTimeSet_I(seconds);
  return S_OK;
}

// A closed composer is started as an object first; with "auto_start" that start already plays
// it, and the request then only takes the asked state (one "start" in all).
HRESULT CCoVxComposer::FilePlayStart_I(double seconds) {
  eVxState state = StateRead();
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxComposer::FilePlayStart", u"CCoVxComposer::FilePlayStart(%ws) State:%s\n",
              m_bsObjectName.c_str(), StateName(state));
  if (state == eVxS_Paused || state == eVxS_Running) return PlayChange_I(state, seconds, true);
  if (state == eVxS_Closed) {
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxComposer::FilePlayStart",
                u"CCoVxComposer::FilePlayStart(%ws) State:%s->eVxS_Stopped INIT OBJECT\n", m_bsObjectName.c_str(),
                StateName(state));
    const HRESULT hr = ObjectStart(nullptr);
    if (FAILED(hr)) return hr;
    // With "auto_start" the start raised "start" already; the request only sets the state.
    state = StateRead();
    if (state == eVxS_Paused || state == eVxS_Running) return PlayChange_I(state, seconds, false);
  } else if (state != eVxS_Stopped) {
    VX_ASSERT_TEXT_AT(kSource, false, "!\"Wrong State\"");
  }
  StateSet_I(seconds < 0 ? eVxS_Running : eVxS_Paused);
  const HRESULT hr = Mixer_Start(nullptr, seconds);
  if (FAILED(hr)) {
    StateSet_I(eVxS_Stopped);
    Mixer_Stop();
    WCHAR text[16];
    wsprintfW(text, u"0x%08X", static_cast<UINT>(hr));
    PlayEvent_I(u"start-error", text);
    return hr;
  }
  PauseTimeSet_I(seconds);
  PlayEvent_I(u"start", nullptr);
  return S_OK;
}

void CCoVxComposer::ContainerResume_I() {
  StateSet_I(eVxS_Running);
  m_rtPause = 0;
  PlayEvent_I(u"pause", u"pause-done");
}

STDMETHODIMP CCoVxComposer::FilePlayStop(DOUBLE _dblSeconds) {
  CRWSynchroLock lock(&m_lockObject, true);
  Mixer_Stop();
  Proxy_SetState(0.0, VX_PLAY);
  StateSet_I(eVxS_Stopped);
  m_rtPause = 0;
  PlayEvent_I(u"stop", vxplay::SecondsText(_dblSeconds).c_str());
  return S_OK;
}

STDMETHODIMP CCoVxComposer::FileStateGet(eVxState* _peState, DOUBLE* _pdblTime) {
  const eVxState state = StateRead();
  if (_peState) *_peState = state;
  if (_pdblTime) *_pdblTime = state == eVxS_Paused ? static_cast<double>(m_rtPause.load()) / kSecond : 0.0;
  return S_OK;
}

// ---- the description and settings by file name ----

STDMETHODIMP CCoVxComposer::FileNameSet(BSTR _bsPath, BSTR _bsParam) {
  if (_bsParam && *_bsParam) {
    PersistLoad(nullptr, _bsParam, nullptr);
    CRWSynchroLock lock(m_lockProps, true);
    m_pXMLProps.Peek()->PropsSetFromString(_bsParam);
  }
  std::lock_guard lock(m_csFileName);
  m_bsFileName = _bsPath ? _bsPath : u"";
  return S_OK;
}

STDMETHODIMP CCoVxComposer::FileNameGet(BSTR* _pbsPath) {
  if (!_pbsPath) return E_POINTER;
  *_pbsPath = SysAllocString(FileNameRead_I().c_str());
  return *_pbsPath ? S_OK : E_OUTOFMEMORY;
}

// ---- times and rates over the inputs ----

STDMETHODIMP CCoVxComposer::FileInOutGet(DOUBLE*, DOUBLE*, DOUBLE* _pdblDuration) {
  double duration = 0;
  const HRESULT hr = PositionGet(nullptr, &duration);
  if (_pdblDuration) *_pdblDuration = duration;
  return hr;
}

STDMETHODIMP CCoVxComposer::FilePosSet(DOUBLE _dblPos, DOUBLE _dblPreroll) { return PositionSet(_dblPos, _dblPreroll); }

STDMETHODIMP CCoVxComposer::FilePosGet(DOUBLE* _pdblPos) {
  if (!_pdblPos) return E_POINTER;
  PositionGet(_pdblPos, nullptr);
  return S_OK;
}

STDMETHODIMP CCoVxComposer::FileRateSet(DOUBLE _dblRate) { return RateSet(_dblRate); }

STDMETHODIMP CCoVxComposer::FileRateGet(DOUBLE* _pdblRate) { return RateGet(_pdblRate); }
