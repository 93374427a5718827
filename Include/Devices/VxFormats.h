// The formats of a media object: the format of the frames it receives (Input), the format wanted
// out (Convert; unset fields follow the input), a correction of the incoming video description
// (Override: interlace, aspect) and the resulting Output format, with a list of standard formats
// per slot for user interfaces. IVxFormatImpl<Co, I> answers IVxFormat with CVxFormatCore.
#pragma once
#include <vector>

#include "Base/VxSynchro.h"
#include "TypeLib/TESSALYLib.h"
#include "TypeLib/VxTypes.h"

// Record tests shared with the media path.
bool FormatVidIsSet(const VX_VID_PROPS& props);        // a standard format, or a full custom size
bool FormatVidSetsAnything(const VX_VID_PROPS& props);  // any field that completion would use
bool FormatAudIsValid(const VX_AUD_PROPS& props);      // 1-128 channels, rate > 800, usable bits

class CVxFormatCore {
 public:
  static constexpr INT kSlots = 4;

  CVxFormatCore();
  ~CVxFormatCore();
  CVxFormatCore(const CVxFormatCore&) = delete;
  CVxFormatCore& operator=(const CVxFormatCore&) = delete;

  // The IVxFormat operations. `self` is the object whose settings are read
  // ("format.set_default_pixelformat"). A set that changed the Convert slot reports the record to
  // hand on through `handOver` (when given).
  HRESULT VideoGetCount(eVxFormatType type, LONG* count);
  HRESULT VideoGetByIndex(eVxFormatType type, LONG index, VX_VID_PROPS* props, BSTR* name);
  HRESULT VideoSet(IUnknown* self, eVxFormatType type, const VX_VID_PROPS* props, VX_VID_PROPS* handOver,
                   bool* handOn);
  HRESULT VideoGet(eVxFormatType type, VX_VID_PROPS* props, LONG* index, BSTR* name);
  HRESULT AudioGetCount(eVxFormatType type, LONG* count);
  HRESULT AudioGetByIndex(eVxFormatType type, LONG index, VX_AUD_PROPS* props, BSTR* name);
  HRESULT AudioSet(eVxFormatType type, const VX_AUD_PROPS* props, VX_AUD_PROPS* handOver, bool* handOn);
  HRESULT AudioGet(eVxFormatType type, VX_AUD_PROPS* props, LONG* index, BSTR* name);

  // Stores a given input (its video when set, its audio when valid) and computes the output format.
  // Bit 0 of the result: the output video differs from the input; bit 1: the audio differs. The
  // Override is applied to a given input in place.
  INT FormatUpdate(VX_AV_PROPS* input, VX_AV_PROPS* output);

  // Index of a record in a slot's list (appended when `append` and absent; -1 when absent).
  INT VideoFormatIndex(eVxFormatType type, const VX_VID_PROPS& props, bool append);
  INT AudioFormatIndex(eVxFormatType type, const VX_AUD_PROPS& props, bool append);

  bool m_bOutputSet = false;  // whether eQvT_Output may be set (then it acts as the Convert slot)

 private:
  void VideoFormatsFill(INT slot);  // with the write lock held
  void AudioFormatsFill(INT slot);

  CRWSynchroLiteRW m_lock;  // all slots and lists
  VX_AV_PROPS m_Input{};
  VX_AV_PROPS m_Convert{};
  VX_VID_PROPS m_Override{};
  std::vector<VX_VID_PROPS> m_arrVideoFormat[kSlots];
  std::vector<VX_AUD_PROPS> m_arrAudioFormat[kSlots];
};

template <class Co, class I = IVxFormat>
class IVxFormatImpl : public I {
 public:
  // ---- hooks Co may hide ----
  // Hands a changed Convert format on (the playlist gives it to the item that plays).
  void FormatVideoHandOver_I(const VX_VID_PROPS&) {}
  void FormatAudioHandOver_I(const VX_AUD_PROPS&) {}

  STDMETHOD(FormatVideoGetCount)(eVxFormatType _eType, LONG* _pnCount) override {
    return m_Formats.VideoGetCount(_eType, _pnCount);
  }
  STDMETHOD(FormatVideoGetByIndex)(eVxFormatType _eType, LONG _nIndex, VX_VID_PROPS* _pVidProps,
                                   BSTR* _pbsName) override {
    return m_Formats.VideoGetByIndex(_eType, _nIndex, _pVidProps, _pbsName);
  }
  STDMETHOD(FormatVideoSet)(eVxFormatType _eType, VX_VID_PROPS* _pVidProps) override {
    VX_VID_PROPS handOver{};
    bool handOn = false;
    const HRESULT hr = m_Formats.VideoSet(static_cast<I*>(this), _eType, _pVidProps, &handOver, &handOn);
    if (handOn) static_cast<Co*>(this)->FormatVideoHandOver_I(handOver);
    return hr;
  }
  STDMETHOD(FormatVideoGet)(eVxFormatType _eType, VX_VID_PROPS* _pVidProps, LONG* _pnIndex, BSTR* _pbsName) override {
    return m_Formats.VideoGet(_eType, _pVidProps, _pnIndex, _pbsName);
  }
  STDMETHOD(FormatAudioGetCount)(eVxFormatType _eType, LONG* _pnCount) override {
    return m_Formats.AudioGetCount(_eType, _pnCount);
  }
  STDMETHOD(FormatAudioGetByIndex)(eVxFormatType _eType, LONG _nIndex, VX_AUD_PROPS* _pAudProps,
                                   BSTR* _pbsName) override {
    return m_Formats.AudioGetByIndex(_eType, _nIndex, _pAudProps, _pbsName);
  }
  STDMETHOD(FormatAudioSet)(eVxFormatType _eType, VX_AUD_PROPS* _pAudProps) override {
    VX_AUD_PROPS handOver{};
    bool handOn = false;
    const HRESULT hr = m_Formats.AudioSet(_eType, _pAudProps, &handOver, &handOn);
    if (handOn) static_cast<Co*>(this)->FormatAudioHandOver_I(handOver);
    return hr;
  }
  STDMETHOD(FormatAudioGet)(eVxFormatType _eType, VX_AUD_PROPS* _pAudProps, LONG* _pnIndex, BSTR* _pbsName) override {
    return m_Formats.AudioGet(_eType, _pAudProps, _pnIndex, _pbsName);
  }

  INT _FormatUpdate(VX_AV_PROPS* input, VX_AV_PROPS* output) { return m_Formats.FormatUpdate(input, output); }

 protected:
  CVxFormatCore m_Formats;
};
