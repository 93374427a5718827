// The formats of a media object: the format of the frames it receives (Input), the format wanted
// out (Convert; unset fields follow the input), a correction of the incoming video description
// (Override: interlace, aspect) and the resulting Output format, with a list of standard formats
// per slot for user interfaces. IVxFormatImpl<Co, I> answers IVxFormat with CVxFormatCore.
#pragma once
#include <functional>
#include <vector>

#include "Base/VxLog.h"
#include "Base/VxSynchro.h"
#include "TypeLib/TESSALYLib.h"
#include "TypeLib/VxTypes.h"
#include "atlbase.h"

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
  // `accept`, when given, sees the completed record before it is stored (no lock held) and may
  // refuse it: 0x8004022A, nothing stored.
  HRESULT VideoSet(IUnknown* self, eVxFormatType type, const VX_VID_PROPS* props, VX_VID_PROPS* handOver,
                   bool* handOn, const std::function<bool(const VX_VID_PROPS&)>& accept = {});
  // The opening steps of a set, also before a set is handed to another object: the trace line,
  // the Output slot taken as the Convert slot (E_INVALIDARG while that is not allowed) and, for
  // video, the slot and pixel-format checks (0x8004022A). S_OK to go on, with `type` mapped.
  HRESULT VideoSetOpen(eVxFormatType& type, const VX_VID_PROPS* props);
  HRESULT AudioSetOpen(eVxFormatType& type, const VX_AUD_PROPS* props);
  // Whether the slot is one of the four.
  static bool TypeInRange(eVxFormatType type);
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

  // The candidates of the offered lists: every named format below eVxVF_Disabled, then disabled;
  // for audio an automatic entry, every sample size, rate and channel count, then no audio.
  static void VideoCandidates(std::vector<VX_VID_PROPS>& list);
  static void AudioCandidates(std::vector<VX_AUD_PROPS>& list);
  // A slot's offered list as its owner built it (a capture class from its device).
  void VideoListSet(eVxFormatType type, std::vector<VX_VID_PROPS> list);
  void AudioListSet(eVxFormatType type, std::vector<VX_AUD_PROPS> list);
  bool VideoListEmpty(eVxFormatType type);
  bool AudioListEmpty(eVxFormatType type);
  // The input slot, and setting it back as it was (a change its owner refused).
  VX_AV_PROPS InputGet();
  void InputRestore(const VX_AV_PROPS& props);

  bool m_bOutputSet = false;  // whether eQvT_Output may be set (then it acts as the Convert slot)

 private:
  void VideoFormatsFill(INT slot);  // with the write lock held
  void AudioFormatsFill(INT slot);

  // The formats a slot holds: the video and audio parts of a media record (its ancillary part,
  // the bulk of the record, is never stored).
  struct Formats {
    VX_VID_PROPS vidProps{};
    VX_AUD_PROPS audProps{};
  };
  static VX_AV_PROPS Record(const Formats& formats);

  CRWSynchroLiteRW m_lock;  // all slots and lists
  Formats m_Input;
  Formats m_Convert;
  VX_VID_PROPS m_Override{};
  std::vector<VX_VID_PROPS> m_arrVideoFormat[kSlots];
  std::vector<VX_AUD_PROPS> m_arrAudioFormat[kSlots];
};

// The input slot of a capture class follows its device: Co answers true from FormatInputHooked_I
// and its hooks give the offered input lists, test input formats and accept a change of them.
template <class Co, class I = IVxFormat>
class IVxFormatImpl : public I {
 public:
  // ---- hooks Co may hide ----
  // Hands a changed Convert format on (the playlist gives it to the item that plays).
  void FormatVideoHandOver_I(const VX_VID_PROPS&) {}
  void FormatAudioHandOver_I(const VX_AUD_PROPS&) {}
  // Whether the hooks below serve the input slot.
  bool FormatInputHooked_I() { return false; }
  // The device's own input lists: true when the list was filled and is used as it is.
  bool FormatInputVideoList_I(std::vector<VX_VID_PROPS>&) { return false; }
  bool FormatInputAudioList_I(std::vector<VX_AUD_PROPS>&) { return false; }
  // Input formats the device takes (candidates of the lists, and records being set).
  bool FormatInputVideoSupported_I(const VX_VID_PROPS&) { return true; }
  bool FormatInputAudioSupported_I(const VX_AUD_PROPS&) { return true; }
  // After a new input record was stored; false sets the previous one back (0x8004022A).
  bool OnChangeFormat() { return true; }
  // The object that owns the formats of a slot instead of this one: true with `target` set hands
  // the call there, with the caller's arguments (a set after its opening steps, with the mapped
  // slot); the owner's result is returned as it is. `set` tells a set from a query.
  bool FormatForward_I(eVxFormatType, bool /*set*/, CComPtr<IVxFormat>& /*target*/) { return false; }

  STDMETHOD(FormatVideoGetCount)(eVxFormatType _eType, LONG* _pnCount) override {
    if (CComPtr<IVxFormat> owner = Owner(_eType, false)) return owner->FormatVideoGetCount(_eType, _pnCount);
    if (InputHooked(_eType) && m_Formats.VideoListEmpty(_eType)) InputVideoListBuild();
    return m_Formats.VideoGetCount(_eType, _pnCount);
  }
  STDMETHOD(FormatVideoGetByIndex)(eVxFormatType _eType, LONG _nIndex, VX_VID_PROPS* _pVidProps,
                                   BSTR* _pbsName) override {
    if (CComPtr<IVxFormat> owner = Owner(_eType, false))
      return owner->FormatVideoGetByIndex(_eType, _nIndex, _pVidProps, _pbsName);
    if (InputHooked(_eType) && m_Formats.VideoListEmpty(_eType)) InputVideoListBuild();
    return m_Formats.VideoGetByIndex(_eType, _nIndex, _pVidProps, _pbsName);
  }
  STDMETHOD(FormatVideoSet)(eVxFormatType _eType, VX_VID_PROPS* _pVidProps) override {
    if (CComPtr<IVxFormat> owner = Owner(_eType, true)) {
      const HRESULT opened = m_Formats.VideoSetOpen(_eType, _pVidProps);
      return opened == S_OK ? owner->FormatVideoSet(_eType, _pVidProps) : opened;
    }
    VX_VID_PROPS handOver{};
    bool handOn = false;
    if (InputHooked(_eType)) {
      const VX_AV_PROPS previous = m_Formats.InputGet();
      const HRESULT hr = m_Formats.VideoSet(static_cast<I*>(this), _eType, _pVidProps, &handOver, &handOn,
                                            [this](const VX_VID_PROPS& v) { return Self()->FormatInputVideoSupported_I(v); });
      return hr == S_OK ? InputChanged(previous) : hr;
    }
    const HRESULT hr = m_Formats.VideoSet(static_cast<I*>(this), _eType, _pVidProps, &handOver, &handOn);
    if (handOn) static_cast<Co*>(this)->FormatVideoHandOver_I(handOver);
    return hr;
  }
  STDMETHOD(FormatVideoGet)(eVxFormatType _eType, VX_VID_PROPS* _pVidProps, LONG* _pnIndex, BSTR* _pbsName) override {
    if (CComPtr<IVxFormat> owner = Owner(_eType, false))
      return owner->FormatVideoGet(_eType, _pVidProps, _pnIndex, _pbsName);
    return m_Formats.VideoGet(_eType, _pVidProps, _pnIndex, _pbsName);
  }
  STDMETHOD(FormatAudioGetCount)(eVxFormatType _eType, LONG* _pnCount) override {
    if (CComPtr<IVxFormat> owner = Owner(_eType, false)) return owner->FormatAudioGetCount(_eType, _pnCount);
    if (!InputHooked(_eType)) return m_Formats.AudioGetCount(_eType, _pnCount);
    if (!_pnCount) return E_POINTER;
    *_pnCount = InputAudioListBuild();  // rebuilt on every count
    return S_OK;
  }
  STDMETHOD(FormatAudioGetByIndex)(eVxFormatType _eType, LONG _nIndex, VX_AUD_PROPS* _pAudProps,
                                   BSTR* _pbsName) override {
    if (CComPtr<IVxFormat> owner = Owner(_eType, false))
      return owner->FormatAudioGetByIndex(_eType, _nIndex, _pAudProps, _pbsName);
    if (InputHooked(_eType) && m_Formats.AudioListEmpty(_eType)) InputAudioListBuild();
    return m_Formats.AudioGetByIndex(_eType, _nIndex, _pAudProps, _pbsName);
  }
  STDMETHOD(FormatAudioSet)(eVxFormatType _eType, VX_AUD_PROPS* _pAudProps) override {
    if (CComPtr<IVxFormat> owner = Owner(_eType, true)) {
      const HRESULT opened = m_Formats.AudioSetOpen(_eType, _pAudProps);
      return opened == S_OK ? owner->FormatAudioSet(_eType, _pAudProps) : opened;
    }
    VX_AUD_PROPS handOver{};
    bool handOn = false;
    if (InputHooked(_eType)) {
      if (_pAudProps && !Self()->FormatInputAudioSupported_I(*_pAudProps)) {
        VX_TRACE_AT("Include\\Devices\\VxFormatImpl", eVxLL_Error, "IVxFormatImpl::FormatAudioSet",
                    u"Audio format is not supported");
        return S_FALSE;
      }
      const VX_AV_PROPS previous = m_Formats.InputGet();
      const HRESULT hr = m_Formats.AudioSet(_eType, _pAudProps, &handOver, &handOn);
      return hr == S_OK ? InputChanged(previous) : hr;
    }
    const HRESULT hr = m_Formats.AudioSet(_eType, _pAudProps, &handOver, &handOn);
    if (handOn) static_cast<Co*>(this)->FormatAudioHandOver_I(handOver);
    return hr;
  }
  STDMETHOD(FormatAudioGet)(eVxFormatType _eType, VX_AUD_PROPS* _pAudProps, LONG* _pnIndex, BSTR* _pbsName) override {
    if (CComPtr<IVxFormat> owner = Owner(_eType, false))
      return owner->FormatAudioGet(_eType, _pAudProps, _pnIndex, _pbsName);
    return m_Formats.AudioGet(_eType, _pAudProps, _pnIndex, _pbsName);
  }

  INT _FormatUpdate(VX_AV_PROPS* input, VX_AV_PROPS* output) { return m_Formats.FormatUpdate(input, output); }
  // The input slot as it stands.
  VX_AV_PROPS InputFormatGet() { return m_Formats.InputGet(); }

 protected:
  Co* Self() { return static_cast<Co*>(this); }
  // The owner the hook names for a call on a slot in range, or null.
  CComPtr<IVxFormat> Owner(eVxFormatType type, bool set) {
    CComPtr<IVxFormat> owner;
    if (!CVxFormatCore::TypeInRange(type) || !Self()->FormatForward_I(type, set, owner)) owner.Release();
    return owner;
  }
  bool InputHooked(eVxFormatType type) { return type == eQvT_Input && Self()->FormatInputHooked_I(); }
  // The offered input lists: the device's own, else the candidates it takes.
  void InputVideoListBuild() {
    std::vector<VX_VID_PROPS> list;
    if (!Self()->FormatInputVideoList_I(list)) {
      list.clear();
      std::vector<VX_VID_PROPS> candidates;
      CVxFormatCore::VideoCandidates(candidates);
      for (const VX_VID_PROPS& v : candidates)
        if (Self()->FormatInputVideoSupported_I(v)) list.push_back(v);
    }
    m_Formats.VideoListSet(eQvT_Input, std::move(list));
  }
  LONG InputAudioListBuild() {
    std::vector<VX_AUD_PROPS> list;
    if (!Self()->FormatInputAudioList_I(list)) {
      list.clear();
      std::vector<VX_AUD_PROPS> candidates;
      CVxFormatCore::AudioCandidates(candidates);
      for (const VX_AUD_PROPS& a : candidates)
        if (Self()->FormatInputAudioSupported_I(a)) list.push_back(a);
    }
    const LONG count = static_cast<LONG>(list.size());
    m_Formats.AudioListSet(eQvT_Input, std::move(list));
    return count;
  }
  HRESULT InputChanged(const VX_AV_PROPS& previous) {
    if (Self()->OnChangeFormat()) return S_OK;
    m_Formats.InputRestore(previous);
    return static_cast<HRESULT>(0x8004022A);
  }

  CVxFormatCore m_Formats;
};
