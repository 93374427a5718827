// Playback control of the file object: in and out points, position, start, pause, stop, rate,
// state, single frames, and their timecode forms.
#include <algorithm>
#include <cmath>

#include "Base/VxFormatText.h"
#include "Base/VxLog.h"
#include "Base/VxText.h"
#include "Base/VxUrlMask.h"
#include "CoVxFile.h"
#include "CoVxFileSink_I.h"
#include "VxFileChains.h"
#include "VxFileSources.h"
#include "XML/XMLProps.h"
#include "XML/XMLValueText.h"

// The outside decoder's file class, which also serves as the frame-grab object.
CORVANE_CLASS_ID(VxFileFFM_I, "D6FC798C-B43E-43EB-B135-5F87CF93B984");

namespace {

constexpr char kSource[] = "Objects\\VxFile\\VxFilePlayback";
constexpr double kPointTolerance = 0.003;  // in and out points against positions
constexpr HRESULT kNotSupported = static_cast<HRESULT>(0x80070032);  // ERROR_NOT_SUPPORTED
constexpr HRESULT kInvalidMedia = static_cast<HRESULT>(0x800710CC);  // ERROR_INVALID_MEDIA
constexpr LONGLONG kDurationRefresh = 300000;                       // 30 ms, 100-ns units

UINT Address(const void* object) { return static_cast<UINT>(reinterpret_cast<uintptr_t>(object)); }

// Seconds as an event parameter: three decimals, trailing zeros trimmed.
std::u16string SecondsText(double seconds) {
  WCHAR text[XML_VALUE_TEXT_MAX];
  return DoubleToStr(seconds, text, 3);
}

void StateStore(LONG& field, eVxState state) { __atomic_store_n(&field, static_cast<LONG>(state), __ATOMIC_SEQ_CST); }

// An input video format that shows no picture.
bool NoPicture(const VX_VID_PROPS& video) {
  if (video.eVideoFormat == eVxVF_Disabled) return true;
  return video.eVideoFormat <= 0 && (video.nWidth <= 0 || video.nHeight == 0 || video.fccType == 0);
}

// Audio files grab without decoding their sound.
bool IsAudioFile(const std::u16string& path) {
  const size_t dot = path.rfind(u'.');
  if (dot == std::u16string::npos) return false;
  const std::u16string ext = path.substr(dot);
  return lstrcmpiW(ext.c_str(), u".mp3") == 0 || lstrcmpiW(ext.c_str(), u".wav") == 0;
}

}  // namespace

// ---- helpers ----

CComPtr<IVxFile> CCoVxFile::ChainFile(INT counter) const {
  CComQIPtr<IVxFile> file(ChainGet(counter));
  return CComPtr<IVxFile>(file);
}

void CCoVxFile::PlayEvent(LPCWSTR name, LPCWSTR param) {
  const std::u16string channel = m_path.Copy();
  Events_OnEvent(channel.c_str(), name, param, GetUnknown(), PropsBoolGet(m_nodes.object, u"on_event.sync", 0) != 0);
}

std::u16string CCoVxFile::PathShown_I(bool full) const {
  const std::u16string path = m_path.Copy();
  return full ? MaskUrl(path) : MaskUrlName(path);
}

double CCoVxFile::FileFrameRate_I() const {
  VX_VID_PROPS video{};
  FileFormatsGet(&video, nullptr);
  return video.dblRate;
}

// ---- start, pause, stop, state ----

STDMETHODIMP CCoVxFile::FilePlayStart() { return FilePlayStart_I(-1.0); }

STDMETHODIMP CCoVxFile::FilePlayPause(DOUBLE _dblSeconds) { return FilePlayStart_I(_dblSeconds); }

HRESULT CCoVxFile::FilePlayStart_I(double seconds) {
  EventsOpen();  // events are accepted again from here on
  const bool pause = seconds >= 0;
  const std::u16string shown = PathShown_I(false);
  const LPCWSTR name = shown.c_str();
  bool requestOpposite = false;
  {
    CRWSynchroLock lock(&m_lockObject, true, const_cast<char16_t*>(u"FilePlayStart_I"));
    const eVxState state = StateRead();
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::FilePlayStart", u"CCoVxFile::FilePlayStart(%08X:%ws) Chain:%d State:%s\n",
                Address(this), name, m_nCurChain.load(), StateName(state));
    m_bRatePause = false;
    if (state == eVxS_Paused || state == eVxS_Running) return PlayPassChange_I(state, seconds);
    if (state == eVxS_Closed || state == eVxS_Error) {
      VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::FilePlayStart",
                  u"CCoVxFile::FilePlayStart(%ws) Chain:%d State:%s->eVxS_Stopped INIT OBJECT\n", name,
                  m_nCurChain.load(), StateName(state));
      const HRESULT hr = PlayObjectStart_I();
      if (FAILED(hr)) return hr;
    }
    if (state == eVxS_Break) {
      VX_ASSERT_TEXT_AT(kSource, false, "!\"Wrong State\"");
    } else {
      const CComPtr<IVxFile> chain = ChainFile(m_nCurChain.load());
      VX_ASSERT_TEXT_AT(kSource, chain != nullptr, "m_arrFiles[m_lFile % 2]");
      if (chain) chain->FilePlayStart();
    }
    Proxy_SetState(seconds, pause ? VX_PAUSE_ON : VX_PLAY);
    // The opposite chain is prepared by the frame path once asked; the request takes the update
    // critical section, which comes before the object lock, so it is made once that is left.
    requestOpposite = StateRead() == eVxS_Stopped;
    StateStore(m_eState, pause ? eVxS_Paused : eVxS_Running);
    const HRESULT hr = PlayBind_I();
    if (FAILED(hr)) return hr;
    PlayEvent(u"start", nullptr);
  }
  if (requestOpposite) {
    CAutoCS update(&m_csUpdate);
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::FilePlayStart",
                u"CCoVxFile::FilePlayStart(%08X:%ws) Chain:%d State:%s - UPDATE OPPOSITE SET\n", Address(this), name,
                m_nCurChain.load(), StateName(StateRead()));
    m_nUpdateOpposite = 1;
  }
  return S_OK;
}

HRESULT CCoVxFile::PlayPassChange_I(eVxState state, double seconds) {
  const bool pause = seconds >= 0;
  const eVxState target = pause ? eVxS_Paused : eVxS_Running;
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::FilePlayStart",
              u"CCoVxFile::FilePlayStart(%ws) Chain:%d State:%s->eVxS_Running RESET/ PAUSE\n", PathShown_I(false).c_str(),
              m_nCurChain.load(), StateName(state));
  Proxy_SetState(seconds, pause ? VX_PAUSE_ON : VX_PLAY);
  if (target != state) PlayEvent(pause ? u"pause" : u"start", SecondsText(seconds).c_str());
  StateStore(m_eState, target);
  return S_FALSE;
}

HRESULT CCoVxFile::PlayObjectStart_I() {
  CComBSTR objectName;
  ObjectNameGet(&objectName);
  eVxState started = StateRead();
  const HRESULT hr = OnObjectStart(nullptr, &objectName.m_str, &started);
  if (FAILED(hr)) return hr;
  NameReplace(objectName.Detach());
  StateStore(m_eState, eVxS_Stopped);
  return hr;
}

HRESULT CCoVxFile::PlayBind_I() {
  const CComPtr<IVxObject_I> current = ChainGet(m_nCurChain.load());
  if (!current) return E_UNEXPECTED;
  Packer_Init(nullptr);
  // The packer's owner is the object itself when none is given; naming it would make the object
  // hold a reference to itself, and a released object that was playing would never go away.
  PackerSet_(1, nullptr, current, CComBSTR(m_path.Copy().c_str()));
  const HRESULT hr = current->SetInterface(GetUnknown(), 0);
  if (FAILED(hr)) return hr;
  if (PropsBoolGet(m_nodes.object, u"external_audio.enabled", 0)) ExtAudio_UpdateDevices(m_nodes.object);
  return S_OK;
}

STDMETHODIMP CCoVxFile::FilePlayStop(DOUBLE _dblSeconds) {
  CRWSynchroLock lock(&m_lockObject, true, const_cast<char16_t*>(u"FilePlayStop"));
  m_bRatePause = false;
  if (StateRead() > eVxS_Closed) StateStore(m_eState, eVxS_Stopped);
  LastFrameClear_I();
  const std::u16string name = PathShown_I(false);
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::FilePlayStop", u"CCoVxFile::FilePlayStop(%08X:%ws) Chain:%d State:%s\n",
              Address(this), name.c_str(), m_nCurChain.load(), StateName(StateRead()));
  // Closing the packer side refuses every frame first, so that nothing leaves after the stop.
  Packer_Close();
  Proxy_SetState(0.0, VX_PLAY);
  if (const CComPtr<IVxObject_I> current = ChainGet(m_nCurChain.load())) current->SetInterface(nullptr, 1);
  PlayEvent(u"stop", SecondsText(_dblSeconds).c_str());
  ExtAudio_CloseAll();
  return S_OK;
}

STDMETHODIMP CCoVxFile::FileStateGet(eVxState* _peState, DOUBLE* _pdblTime) {
  if (_peState) *_peState = StateRead();
  if (_pdblTime) *_pdblTime = static_cast<double>(PauseDurationGet()) / 10000000.0;
  return S_OK;
}

// ---- rate ----

STDMETHODIMP CCoVxFile::FileRateSet(DOUBLE _dblRate) {
  const double old = PlayRateGet();
  const bool same = std::fabs(old - _dblRate) < 0.001;
  // The rate that was in force when a rate near zero paused the object resumes playback.
  if (same && !m_bRatePause) return S_FALSE;
  bool rebuildOpposite = false;
  {
    CRWSynchroLock lock(&m_lockObject, true, const_cast<char16_t*>(u"FileRateSet"));
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::FileRateSet", u"CCoVxFile(%08X:%ws)::FileRateSet(%.3f) Chain:%d State:%s\n",
                Address(this), PathShown_I(true).c_str(), _dblRate, m_nCurChain.load(), StateName(StateRead()));
    if (std::fabs(_dblRate) < 0.01) {
      FilePlayPause(0.0);
      m_bRatePause = true;
      return S_OK;
    }
    if (!same) {
      PlayRateSet(_dblRate);
      const bool turned = (old < 0) != (_dblRate < 0);
      const INT current = m_nCurChain.load();
      for (const INT counter : {current, current + 1}) {
        const CComPtr<IVxFile> chain = ChainFile(counter);
        if (!chain) continue;
        chain->FileRateSet(_dblRate);
        if (turned) chain->FilePosSet(m_dblCurPos.load(), 0.0);
      }
      const double rate = _dblRate;
      PropsDoubleSet(m_nodes.object, u"playback_rate", &rate, true, false);
      rebuildOpposite = ChainGet(current + 1) != nullptr;
    }
  }
  // A rebuild and a start may take the update critical section, which comes before the object lock.
  if (rebuildOpposite) UpdateFile_I(m_nCurChain.load() + 1, nullptr, true, -1.0, false, "FileRateSet", false);
  if (m_bRatePause) FilePlayStart();
  return S_OK;
}

STDMETHODIMP CCoVxFile::FileRateGet(DOUBLE* _pdblRate) {
  if (!_pdblRate) return E_POINTER;
  *_pdblRate = PlayRateGet();
  return S_OK;
}

// ---- position ----

STDMETHODIMP CCoVxFile::FilePosSet(DOUBLE _dblPos, DOUBLE _dblPreroll) {
  CRWSynchroLock lock(&m_lockObject, true, const_cast<char16_t*>(u"FilePosSet"));
  const std::u16string path = PathShown_I(true);
  const INT counter = m_nCurChain.load();

  // Fast rewind: the opposite chain, prepared at its in point, becomes the current one. The flag
  // value 1 asks for one rewind.
  const INT fastRewind = _dblPos < 0 ? m_nFastRewind.load() : 0;
  if (fastRewind == 1) m_nFastRewind = 0;
  if (fastRewind != 0 && FastRewind_I(_dblPos, _dblPreroll)) return S_OK;

  const double target = PosTarget_I(_dblPos);
  const CComPtr<IVxFile> chain = ChainFile(counter);
  if (!chain) {
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::FilePosSet",
                u"CCoVxFile(%08X)::FilePosSet(%.03f P:%.03f) - File(%d):%ws qpVxFile->FilePosSet() NO FILE - SET m_dblStartPos\n",
                Address(this), target, _dblPreroll, counter, path.c_str());
    m_dblStartPos = target;
    return S_FALSE;
  }
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::FilePosSet",
              u"CCoVxFile(%08X)::FilePosSet(%.03f P:%.03f) - qpVxFile->FilePosSet() BEGIN File(%d):%ws\n", Address(this),
              target, _dblPreroll, counter, path.c_str());
  const HRESULT hr = chain->FilePosSet(target, _dblPreroll);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoVxFile::FilePosSet",
                u"###Err### CCoVxFile::FilePosSet(%.03f) - qpVxFile->FilePosSet() = 0x%08X File(%d):%ws\n", target,
                static_cast<UINT>(hr), counter, path.c_str());
    return hr;
  }
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::FilePosSet",
              u"CCoVxFile::FilePosSet(%.03f) - qpVxFile->FilePosSet() = 0x%08X File(%d):%ws\n", target,
              static_cast<UINT>(hr), counter, path.c_str());
  if (target >= 0) m_dblCurPos = target;
  return hr;
}

bool CCoVxFile::FastRewind_I(double position, double preroll) {
  const INT counter = m_nCurChain.load();
  const CComPtr<IVxFile> next = ChainFile(counter + 1);
  if (!next || FAILED(next->FilePlayStart())) return false;
  const std::u16string path = m_path.Copy();
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::FilePosSet", u"(%.03f P:%.03f) pThis:%08X- FAST REWIND File(%d):%ws",
              position, preroll, Address(this), counter, PathShown_I(true).c_str());
  if (const CComPtr<IVxObject_I> old = ChainGet(counter)) {
    old->SetInterface(nullptr, 1);
    if (CComQIPtr<IVxFile> oldFile{old}) oldFile->FilePlayStop(0.0);
  }
  ++m_nCurChain;
  const CComPtr<IVxObject_I> now = ChainGet(m_nCurChain.load());
  VX_ASSERT_TEXT_AT(kSource, now != nullptr, "cpVxObjectNext");
  PackerSet_(1, nullptr, now, CComBSTR(path.c_str()));  // the object itself is the owner
  if (now) now->SetInterface(GetUnknown(), 1);
  m_nUpdateOpposite = 1;
  return true;
}

double CCoVxFile::PosTarget_I(double position) {
  BYTE outFound = 0;
  double in = 0, out = 0;
  {
    CRWSynchroLock data(&m_lockProps, false);
    in = PropsDoubleGet(m_nodes.file, u"in", 0);
    out = PropsDoubleGet(m_nodes.file, u"out", 0, &outFound);
  }
  if (PlayRateGet() <= 0 && position < 0) return outFound && out != 0 ? out : -0.001;  // the out point, else the end
  double target = std::max(position, 0.0);
  if (in > target) target = in;
  if (out > in) target = std::min(target, out);
  return target;
}

STDMETHODIMP CCoVxFile::FilePosGet(DOUBLE* _pdblPos) {
  if (_pdblPos) *_pdblPos = m_dblCurPos.load();
  return S_OK;
}

// ---- in and out points ----

STDMETHODIMP CCoVxFile::FileInOutSet(DOUBLE _dblIn, DOUBLE _dblOut) {
  const HRESULT hr = FileInOutSet_I(_dblIn, _dblOut);
  m_startTC.OutFlagSet(false);
  return hr;
}

HRESULT CCoVxFile::FileInOutSet_I(double in, double out) {
  const std::u16string path = PathShown_I(true);
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::FileInOutSet", u"CCoVxFile::FileInOutSet(%.03f, %.03f) pos:%.3f File():%ws\n",
              in, out, m_dblCurPos.load(), path.c_str());
  CRWSynchroLock lock(&m_lockObject, true, const_cast<char16_t*>(u"FileInOutSet"));
  {
    CRWSynchroLock data(&m_lockProps, true);
    PropsDoubleSet(m_nodes.file, u"in", &in, true, false);
    PropsDoubleSet(m_nodes.file, u"out", &out, true, false);
  }
  const CComPtr<IVxFile> chain = ChainFile(m_nCurChain.load());
  if (chain) chain->FileInOutSet(in, out);

  // A position outside the new points moves just inside them.
  const double position = m_dblCurPos.load();
  const bool forward = PlayRateGet() >= 0;
  bool seek = true;
  double target = 0;
  if (position < in)
    target = forward ? in : in + kPointTolerance;
  else if (position > out && out > in)
    target = forward ? out - kPointTolerance : out;
  else
    seek = false;
  lock.Unlock();

  if (seek) {
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::FileInOutSet", u"Need Seek:%.3f", target);
    const HRESULT hr = FilePosSet(target, 0.0);
    if (FAILED(hr)) return hr;
  } else if (StateRead() > eVxS_Stopped && chain) {
    chain->FilePlayStart();  // resumes a chain that had stopped at the old out point
  }
  CAutoCS update(&m_csUpdate);
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::FileInOutSet",
              u"CCoVxFile::FileInOutSet(%.03f, %.03f) File():%ws - OPP UPDATE SET\n", in, out, path.c_str());
  m_nUpdateOpposite = 1;  // the opposite chain was prepared with the old points
  return S_OK;
}

STDMETHODIMP CCoVxFile::FileInOutGet(DOUBLE* _pdblIn, DOUBLE* _pdblOut, DOUBLE* _pdblDuration) {
  const bool locked = m_lockObject.ReadLock(false);
  double in = 0, out = 0, duration = 0;
  {
    CRWSynchroLock data(&m_lockProps, false);
    in = PropsDoubleGet(m_nodes.file, u"in", 0);
    out = PropsDoubleGet(m_nodes.file, u"out", 0);
    duration = PropsDoubleGet(m_nodes.file, u"duration", 0);
  }
  HRESULT hr = S_OK;
  // A file that grows while it plays reports its duration anew, at most every 30 ms.
  const CComPtr<IVxFile> chain = ChainFile(m_nCurChain.load());
  if (chain && PropsBoolGet(m_nodes.file, u"info::play_while_rec", 0) && m_clockDuration.TimeGet() > kDurationRefresh) {
    double now = 0;
    if (SUCCEEDED(chain->FileInOutGet(nullptr, nullptr, &now)) && now > 0 && now != duration) {
      CRWSynchroLock data(&m_lockProps, true);
      PropsDoubleSet(m_nodes.file, u"duration", &now, true, false);
      duration = now;
    }
    m_hrFrameGrab = 1;
    m_clockDuration.TimeSet(0);
    hr = S_FALSE;
  }
  if (locked) m_lockObject.ReadUnlock();
  if (_pdblIn) *_pdblIn = in;
  if (_pdblOut) *_pdblOut = out;
  if (_pdblDuration) *_pdblDuration = duration;
  return hr;
}

// ---- timecodes ----

void CCoVxFile::StartTimecodeSet_I(LPCWSTR text, bool user) {
  m_startTC.SetFromText(text, FileFrameRate_I(), user ? eVxSTS_User : eVxSTS_File);
}

double CCoVxFile::TimecodeToSeconds_I(const VX_TIMECODE* tc, double def) {
  return m_startTC.ToSeconds(tc, FileFrameRate_I(), def);
}

VX_TIMECODE CCoVxFile::SecondsToTimecode_I(double seconds) {
  return m_startTC.FromSeconds(seconds, FileFrameRate_I());
}

STDMETHODIMP CCoVxFile::FileInOutSetTC(VX_TIMECODE _tcIn, VX_TIMECODE _tcOut) {
  double in = 0, out = 0;
  FileInOutGet(&in, &out, nullptr);
  FileInOutSet_I(TimecodeToSeconds_I(&_tcIn, in), TimecodeToSeconds_I(&_tcOut, out));
  if (!(_tcIn.eTCFlags & eVxTCF_Invalid) || !(_tcOut.eTCFlags & eVxTCF_Invalid)) m_startTC.OutFlagSet(true);
  return S_OK;
}

STDMETHODIMP CCoVxFile::FileInOutGetTC(VX_TIMECODE* _ptcIn, VX_TIMECODE* _ptcOut, LONG* _pbOutSpecified) {
  double in = 0, out = 0, duration = 0;
  FileInOutGet(&in, &out, &duration);
  if (_pbOutSpecified) *_pbOutSpecified = in < out ? 1 : 0;
  if (out <= in) out = duration;
  if (_ptcIn) *_ptcIn = SecondsToTimecode_I(in);
  if (_ptcOut) *_ptcOut = SecondsToTimecode_I(out);
  return S_OK;
}

STDMETHODIMP CCoVxFile::FilePosSetTC(VX_TIMECODE _tcPos) {
  return FilePosSet(TimecodeToSeconds_I(&_tcPos, 0.0), PropsDoubleGet(m_nodes.file, u"tc_preroll", 0));
}

STDMETHODIMP CCoVxFile::FilePosGetTC(VX_TIMECODE* _ptcPos) {
  if (!_ptcPos) return E_POINTER;
  double position = 0;
  FilePosGet(&position);
  *_ptcPos = SecondsToTimecode_I(position);
  return S_OK;
}

STDMETHODIMP CCoVxFile::FileFrameGetByTC(VX_TIMECODE _tcPos, IVxFrame** _ppFrame) {
  return FileFrameGet(TimecodeToSeconds_I(&_tcPos, 0.0), PropsDoubleGet(m_nodes.file, u"tc_preroll", 0), _ppFrame);
}

// ---- single frames ----

void CCoVxFile::FrameGrabClose_I(DWORD wait) { m_frameGrab.Close(nullptr, wait); }

eVxFileSourceKind CCoVxFile::FrameGrabKind_I(const std::u16string& path) {
  const bool forceDecoder = PropsBoolGet(m_nodes.file, u"image.force_ffmpeg", 0) != 0;
  const eVxFileSourceKind kind = VxFileSourceFor(path.c_str(), forceDecoder);
  return kind == eVxFSK_ObjectRef || kind == eVxFSK_Image ? kind : eVxFSK_File;
}

HRESULT CCoVxFile::FrameGrabOpen_I(const std::u16string& path) {
  CComExternal<IVxFile>& holder = m_frameGrab.Holder();
  const CComBSTR bsPath(path.c_str());
  const eVxFileSourceKind kind = FrameGrabKind_I(path);
  m_frameGrab.CloseHeld(u"FileFrameGet", 5000);
  m_frameGrab.KindSet(kind);
  if (kind != eVxFSK_File) {
    CComPtr<IVxObject_I> source;
    const HRESULT hr = kind == eVxFSK_ObjectRef ? CreateVxFileSink_I(&source, m_pXMLProps)
                                                : CreateVxFileImg_I(&source, m_pXMLProps);
    if (!VX_CHECK_TEXT_AT(kSource, SUCCEEDED(hr) && source, "cpVxFileFrame")) return FAILED(hr) ? hr : E_UNEXPECTED;
    holder.Attach(source);
    if (holder.IsEmpty()) return E_NOINTERFACE;
    m_hrFrameGrab = holder.ObjectGet()->FileNameSet(bsPath, nullptr);
    if (kind == eVxFSK_Image) source->Init(nullptr);
    return S_OK;
  }
  const bool external = PropsBoolGet(m_nodes.object, u"external_process", 0) != 0;
  const HRESULT hr = holder.Create(CLSID_VxFileFFM_I, external);
  if (!VX_CHECK_TEXT_AT(kSource, SUCCEEDED(hr) && holder.IsHeld(), "m_cpVxFileFrame")) return FAILED(hr) ? hr : E_FAIL;
  if (external) Start_WD();  // a grab object in the host program is watched like the chains
  XMLNodePtr options;
  const HRESULT made = CoXMLNode::CreateNamed(options, u"file", nullptr);
  if (FAILED(made)) return made;
  CComBSTR line;
  {
    CRWSynchroLock data(&m_lockProps, false);
    line = VxFileOptionsLine(m_nodes, options.Peek());  // the "file" node's attributes as one line
  }
  std::u16string param(line.m_str ? line.m_str : u"");
  if (IsAudioFile(path)) param += u" audio_track=-1";
  CComBSTR maxTime;
  PropsGetStr(m_nodes.object, u"watch_dog.frameget_maxtime", maxTime);
  param += u" frameget_maxtime=";
  param += maxTime.m_str ? maxTime.m_str : u"";
  holder.ObjectGet()->FileNameSet(bsPath, CComBSTR(param.c_str()));
  return S_OK;
}

STDMETHODIMP CCoVxFile::FileFrameGet(DOUBLE _dblPos, DOUBLE _dblPreroll, IVxFrame** _ppFrame) {
  if (!_ppFrame) return E_POINTER;
  *_ppFrame = nullptr;
  if (PropsBoolGet(m_nodes.file, u"info::network", 0)) return kNotSupported;
  VX_VID_PROPS input{};
  FormatVideoGet(eVxFT_Input, &input, nullptr, nullptr);
  if (StateRead() > eVxS_Closed && NoPicture(input) && PropsIntGet(m_nodes.file, u"info::video_tracks", 0) <= 0)
    return kInvalidMedia;

  CAutoCS lock(m_frameGrab.Lock());
  if (FAILED(m_hrFrameGrab.load())) return m_hrFrameGrab.load();  // an earlier grab of this file failed
  const std::u16string path = m_path.Copy();
  CComExternal<IVxFile>& holder = m_frameGrab.Holder();
  if (holder.IsEmpty()) {
    const HRESULT hr = FrameGrabOpen_I(path);
    if (FAILED(hr)) return hr;
  } else {
    const CComPtr<IVxFile> held = holder.ObjectGet();
    CComBSTR heldPath;
    held->FileNameGet(&heldPath);
    if (VarBstrCmp(heldPath, CComBSTR(path.c_str()), LOCALE_USER_DEFAULT, 0) != VARCMP_EQ) {
      // A decoder opens the other file itself; a picture or receiving source, or a path of
      // another kind, needs a grab object made for it.
      if (m_frameGrab.KindGet() == eVxFSK_File && FrameGrabKind_I(path) == eVxFSK_File) {
        m_frameGrab.CloseObject(u"FileFrameGet");
        held->FileNameSet(CComBSTR(path.c_str()), nullptr);
      } else {
        const HRESULT hr = FrameGrabOpen_I(path);
        if (FAILED(hr)) return hr;
      }
    }
  }
  HRESULT hr = E_FAIL;
  if (holder.IsHeld()) {
    CComPtr<IVxFrame> frame;
    hr = holder.ObjectGet()->FileFrameGet(_dblPos, _dblPreroll, &frame);
    m_watchDog.FrameGetSignal();  // the grab object answered
    WCHAR description[512] = {};
    FrameToStr(frame, description, 512);
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::FileFrameGet",
                u"CCoVxFile(%08X:%ws)::FileFrameGet(%.3f) m_cpVxFileFrame->FileFrameGet() = 0x%08X [%ws]\n",
                Address(this), PathShown_I(true).c_str(), _dblPos, static_cast<UINT>(hr), description);
    *_ppFrame = frame.Detach();
  }
  m_hrFrameGrab = hr;
  m_frameGrab.Touch();
  return hr;
}
