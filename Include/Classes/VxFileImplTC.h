// IVxFileImpl_TC<T>: an object's IVxFile whose timecode variants convert between VX_TIMECODE and
// seconds of the object's time and call T's own seconds-based calls (FileInOutSet, FileInOutGet,
// FilePosSet, FilePosGet, FileFrameGet). The plain calls answer E_NOTIMPL until T overrides them.
// The conversions use the rate of T's output format (25 when not above 0) and the timecode offset
// (frames), drop-frame option and timecode mode kept here. T gives:
//   double TCRateGet_I()         the output frame rate
//   double TCPrerollGet_I()      the preroll of timecode seeks ("tc_preroll" of the file settings)
// The playlist and the mixer serve their IVxFile through it.
#pragma once
#include "Classes/VxFileTimecode.h"
#include "TypeLib/TESSALYLib.h"

// The timecode mode of the list's timecodes: which source flag they carry.
enum eVxTCMode : INT { eVxTCM_None = 0, eVxTCM_Source = 1, eVxTCM_User = 2 };

template <class T>
class IVxFileImpl_TC : public IVxFile {
 public:
  // ---- the plain calls: T overrides those that are built ----
  STDMETHOD(FileNameSet)(BSTR, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(FileNameGet)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(FileInOutSet)(DOUBLE, DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(FileInOutGet)(DOUBLE*, DOUBLE*, DOUBLE*) override { return E_NOTIMPL; }
  STDMETHOD(FilePosSet)(DOUBLE, DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(FilePosGet)(DOUBLE*) override { return E_NOTIMPL; }
  STDMETHOD(FilePlayStart)() override { return E_NOTIMPL; }
  STDMETHOD(FilePlayPause)(DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(FilePlayStop)(DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(FileStateGet)(eVxState*, DOUBLE*) override { return E_NOTIMPL; }
  STDMETHOD(FileRateSet)(DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(FileRateGet)(DOUBLE*) override { return E_NOTIMPL; }
  STDMETHOD(FileFrameGet)(DOUBLE, DOUBLE, IVxFrame**) override { return E_NOTIMPL; }

  // ---- the timecode variants ----
  // A missing timecode (flagged invalid) keeps the current in or out point.
  STDMETHOD(FileInOutSetTC)(VX_TIMECODE _tcIn, VX_TIMECODE _tcOut) override {
    double in = 0, out = 0;
    FileInOutGet(&in, &out, nullptr);
    return FileInOutSet(TCToSeconds(&_tcIn, in), TCToSeconds(&_tcOut, out));
  }
  // The out point is given when it lies after the in point; else the duration stands for it.
  STDMETHOD(FileInOutGetTC)(VX_TIMECODE* _ptcIn, VX_TIMECODE* _ptcOut, LONG* _pbOutSpecified) override {
    double in = 0, out = 0, duration = 0;
    const HRESULT hr = FileInOutGet(&in, &out, &duration);
    if (FAILED(hr)) return hr;
    if (_pbOutSpecified) *_pbOutSpecified = in < out ? 1 : 0;
    if (out <= in) out = duration;
    if (_ptcIn) *_ptcIn = SecondsToTC(in);
    if (_ptcOut) *_ptcOut = SecondsToTC(out);
    return S_OK;  // also when the read refreshed a growing file's duration (S_FALSE)
  }
  STDMETHOD(FilePosSetTC)(VX_TIMECODE _tcPos) override {
    return FilePosSet(TCToSeconds(&_tcPos, 0.0), Self()->TCPrerollGet_I());
  }
  STDMETHOD(FilePosGetTC)(VX_TIMECODE* _ptcPos) override {
    if (!_ptcPos) return E_POINTER;
    double position = 0;
    const HRESULT hr = FilePosGet(&position);
    if (FAILED(hr)) return hr;
    *_ptcPos = SecondsToTC(position);
    return hr;
  }
  STDMETHOD(FileFrameGetByTC)(VX_TIMECODE _tcPos, IVxFrame** _ppFrame) override {
    return FileFrameGet(TCToSeconds(&_tcPos, 0.0), Self()->TCPrerollGet_I(), _ppFrame);
  }

  // ---- the settings and the conversions ----
  // The timecode of list time 0 (frames), its drop-frame option and the mode its flags show.
  void TCOffsetSet_I(LONG frames, bool drop, eVxTCMode mode) {
    const eVxStartTCSource source = mode == eVxTCM_None ? eVxSTS_None : mode == eVxTCM_Source ? eVxSTS_File : eVxSTS_User;
    m_tcStart.Set(VxStartTC::State{frames, source, drop});
  }
  LONG TCOffsetGet_I() const { return m_tcStart.Get().frames; }
  // Seconds of list time of a timecode (never below 0), `fallback` for none.
  double TCToSeconds(const VX_TIMECODE* tc, double fallback) {
    if (tc && !(tc->eTCFlags & eVxTCF_Invalid) && tc->nFrames < 0) return fallback;
    return m_tcStart.ToSeconds(tc, Self()->TCRateGet_I(), fallback);
  }
  VX_TIMECODE SecondsToTC(double seconds) { return m_tcStart.FromSeconds(seconds, Self()->TCRateGet_I()); }

 private:
  T* Self() { return static_cast<T*>(this); }
  VxStartTC m_tcStart;
};
