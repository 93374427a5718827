// Audio inserters: the audio of a capture device put into the outgoing frames of a media object.
// The inserter keeps what the capture delivers in a planar buffer and, for each frame, cuts exactly
// the frame's share of samples from it into chosen channels of the frame, held back by a
// configurable delay ("external_audio.delay"), waiting a bounded time for audio still missing and
// dropping audio when the buffer runs ahead.
#pragma once
#include "Audio/VxAudioBase.h"
#include "Audio/WASAPIBase.h"
#include "Base/VxAudioCalc.h"
#include "Base/VxAutoObj.h"
#include "Base/VxClock.h"
#include "TypeLib/Quorvel.h"

class VxAudioInserterBase : public ICaptureAudio {
 public:
  virtual HRESULT InserterCaptureStart(LPCWSTR name, const VX_AUD_PROPS* format, CoXMLNode* owner) = 0;
  virtual void InserterCaptureStop(bool forget) = 0;
  // `wait` in 100-ns units: above 0 a bounded wait, 0 none, below 0 the ready event only.
  virtual HRESULT InserterCaptureFillFrame(IQvFrame* frame, bool insert, LPCWSTR channels, LONGLONG wait) = 0;
  virtual void InserterReset() = 0;
  virtual XMLNodePtr InserterOwnerGet() = 0;
};

class VxAudioInserterBasePtr : public AutoObjBase<VxAudioInserterBasePtr, IUnknown>, public VxAudioInserterBase {};

template <class TCapture>
class VxAudioInserter : public VxAudioInserterBasePtr {
 public:
  VxAudioInserter();
  ~VxAudioInserter() override;

  // ---- the embedded capture's operations ----
  INT CaptureDevicesEnum(INT flow) override { return m_capture.CaptureDevicesEnum(flow); }
  HRESULT CaptureDeviceGetByIndex(INT index, BSTR* name) override { return m_capture.CaptureDeviceGetByIndex(index, name); }
  INT CaptureDeviceGet(BSTR* name) override { return m_capture.CaptureDeviceGet(name); }
  HRESULT CaptureOpen(LPCWSTR name, const VX_AUD_PROPS* format, CoXMLNode* owner) override {
    return m_capture.CaptureOpen(name, format, owner);
  }
  HRESULT CaptureStart(LPCWSTR name, const VX_AUD_PROPS* format, CoXMLNode* owner, PFN_CAPTURE_DATA callback,
                       void* context) override {
    return m_capture.CaptureStart(name, format, owner, callback, context);
  }
  void CaptureStop(bool forget) override { InserterCaptureStop(forget); }
  VX_AUD_PROPS CaptureFormatGet() override { return m_capture.CaptureFormatGet(); }
  bool CaptureIsOpen() override { return m_capture.CaptureIsOpen(); }
  bool CaptureNoAudio() override { return m_capture.CaptureNoAudio(); }
  HRESULT CapturePropsSet(LPCWSTR name, LPCWSTR value, INT flags) override {
    return m_capture.CapturePropsSet(name, value, flags);
  }
  HRESULT CapturePropsGet(LPCWSTR name, BSTR* value) override { return m_capture.CapturePropsGet(name, value); }

  // ---- the inserter ----
  HRESULT InserterCaptureStart(LPCWSTR name, const VX_AUD_PROPS* format, CoXMLNode* owner) override;
  void InserterCaptureStop(bool forget) override;
  HRESULT InserterCaptureFillFrame(IQvFrame* frame, bool insert, LPCWSTR channels, LONGLONG wait) override;
  void InserterReset() override;
  XMLNodePtr InserterOwnerGet() override { return m_owner; }

  // The capture's data callback, on the capture thread.
  HRESULT OnAudioData(const VX_AUD_PROPS* format, const BYTE* data, INT bytes);

 protected:
  // The embedded capture, for an inserter that binds it to its source.
  TCapture& CaptureObject() { return m_capture; }

 private:
  // The embedded capture: its own stop (also the one an open of another device runs) is the
  // inserter's, so that the buffer never outlives the stream it came from.
  class Capture : public TCapture {
   public:
    explicit Capture(VxAudioInserter* inserter) : m_inserter(inserter) {}
    void CaptureStop(bool forget) override { m_inserter->InserterCaptureStop(forget); }
    void CaptureStopOwn(bool forget) { TCapture::CaptureStop(forget); }
    CRITICAL_SECTION* CaptureCS() { return &this->m_csCapture; }

   private:
    VxAudioInserter* m_inserter;
  };

  static HRESULT DataCallback(void* context, const VX_AUD_PROPS* format, const BYTE* data, INT bytes);

  struct Fill;  // the state of one InserterCaptureFillFrame call
  HRESULT FillTargets(Fill& fill, IQvFrame* frame, bool insert, LPCWSTR channels);
  HRESULT FillSize(Fill& fill, IQvFrame* frame);
  HRESULT FillCopy(Fill& fill, IQvFrame* frame, LONG delay);
  HRESULT FillFinish(IQvFrame* frame);
  HRESULT FillTimeout(Fill& fill, IQvFrame* frame, DWORD waitResult, LONGLONG wait);
  DWORD FillWait(LONGLONG wait);

  Capture m_capture{this};
  CRITICAL_SECTION m_csBuffer;
  VxAudioBuffer2 m_audBuffer;
  LONGLONG m_llWanted = 0;
  HANDLE m_hReady = nullptr;
  VxAudioCalc m_calc;
  LONGLONG m_llLastEnd = VX_TIME_NONE;
  HANDLE m_hTimer = nullptr;
  VzUzaro m_perf;
  LONG m_nLastDelay = 0;
  XMLNodePtr m_owner;
  LONG m_nMaxPacket = 0;
};

class VxAudioInserterWASAPI : public VxAudioInserter<VxCaptureWASAPI> {
 public:
  // A new inserter with one reference.
  static HRESULT Create(VxAudioInserterWASAPI** out);
};

extern template class VxAudioInserter<VxCaptureWASAPI>;
