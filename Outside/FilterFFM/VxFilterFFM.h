// The filter plug-ins of the filter module: VxAudioFFM runs the audio of each frame it is handed
// through the libavfilter description in its property "afilter", VxFilterFFM the picture through
// the description in "vfilter". Both answer IVxPlugin and IVxProps.
//
// OnMediaReceive with a frame filters it and returns the first output frame; a call with a null
// frame returns a second output that the same input gave (a video filter that doubles the frame
// rate), so a host collects at most two frames per input. The input's audio is shared between the
// two outputs of a video filter. A graph is rebuilt when the description or the input's format
// changes; the filter object itself stays. A description that names a refused filter (see
// kRefusedFilters) or that libavfilter cannot build gives no output, an error line in the log and
// the reason under the property "error".
#pragma once
#include <deque>
#include <mutex>
#include <string>

#include "Devices/VxPropsImpl.h"
#include "FFMFrames.h"
#include "FFMGraph.h"
#include "TypeLib/Quorvel.h"
#include "TypeLib/TESSALYLib.h"
#include "atlcom.h"

namespace corvane::filterffm {

// The frame work of one filter object; the object serialises the calls.
class CFFMFilterCore {
 public:
  explicit CFFMFilterCore(bool video) : m_video(video) {}

  // S_OK with an output frame in *result, S_FALSE without one, a failure (with `error`) when the
  // description is refused or cannot be built or the frame cannot be filtered.
  HRESULT Receive(const std::string& description, IUnknown* frame, IUnknown** result, std::string* error);

 private:
  HRESULT Prepare(const std::string& description, const std::string& inputKey, const std::string& sourceArgs,
                  int sinkFormat, std::string* error);
  HRESULT ReceiveVideo(const std::string& description, IQvFrame* frame, IUnknown** result, std::string* error);
  HRESULT ReceiveAudio(const std::string& description, IQvFrame* frame, IUnknown** result, std::string* error);
  // Frames of the pictures the graph gave for one input, the input's sound shared between them:
  // the first into *result, the others held for the collecting calls.
  HRESULT VideoOutputs(IQvFrame* frame, const VX_AV_PROPS& props, LONG samples, const VX_TIME& time,
                       const AVFrame* const* pictures, int count, IUnknown** result);

  bool m_video;
  CFFMGraph m_graph{fileffm::PictureBands()};
  std::string m_description;  // what the graph was built for
  std::string m_inputKey;
  std::deque<CComPtr<IUnknown>> m_held;  // outputs not yet collected
  fileffm::CFFMVideoMaker m_maker;
};

// The shared part of the two classes: T names its description key with kDescriptionKey.
template <class T, bool kVideo>
class ATL_NO_VTABLE CVxFFMFilterT : public CComObjectRootEx<CComMultiThreadModel>,
                                    public IVxPlugin,
                                    public IVxPropsImpl<T, IQvProps> {
 public:
  // ---- IVxPlugin ----
  STDMETHOD(OnMediaReceive)(LONGLONG, IUnknown*, IUnknown* _pFrame, IUnknown** _ppFrameResult) override {
    if (!_ppFrameResult) return E_POINTER;
    *_ppFrameResult = nullptr;
    std::lock_guard<std::mutex> guard(m_lock);
    const std::string description = Description();
    if (description.empty()) return S_FALSE;
    std::string error;
    const HRESULT hr = m_core.Receive(description, _pFrame, _ppFrameResult, &error);
    // A call that only collects a held output says nothing of the description.
    if (_pFrame) ErrorNote(description, hr, error);
    return hr;
  }
  STDMETHOD(OnMediaEnd)(LONGLONG, IUnknown*, ULONG) override { return S_OK; }
  STDMETHOD(OnMediaFlush)(LONGLONG, IUnknown*, ULONG) override { return S_OK; }

 private:
  std::string Description();
  // Logs a failure once per description and keeps its reason under "error".
  void ErrorNote(const std::string& description, HRESULT hr, const std::string& error);

  std::mutex m_lock;
  CFFMFilterCore m_core{kVideo};
  std::string m_failedFor;  // the description whose failure was logged
};

class ATL_NO_VTABLE CVxAudioFFM : public CVxFFMFilterT<CVxAudioFFM, false>,
                                  public CComCoClass<CVxAudioFFM, &CLSID_VxAudioFFM> {
 public:
  static constexpr const char16_t* kDescriptionKey = u"afilter";
  BEGIN_COM_MAP(CVxAudioFFM)
  COM_INTERFACE_ENTRY(IVxPlugin)
  COM_INTERFACE_ENTRY(IQvProps)
  COM_INTERFACE_ENTRY_IID(IID_IVxProps, IQvProps)
  END_COM_MAP()
};

class ATL_NO_VTABLE CVxFilterFFM : public CVxFFMFilterT<CVxFilterFFM, true>,
                                   public CComCoClass<CVxFilterFFM, &CLSID_VxFilterFFM> {
 public:
  static constexpr const char16_t* kDescriptionKey = u"vfilter";
  BEGIN_COM_MAP(CVxFilterFFM)
  COM_INTERFACE_ENTRY(IVxPlugin)
  COM_INTERFACE_ENTRY(IQvProps)
  COM_INTERFACE_ENTRY_IID(IID_IVxProps, IQvProps)
  END_COM_MAP()
};

}  // namespace corvane::filterffm
