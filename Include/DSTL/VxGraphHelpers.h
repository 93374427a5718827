// The input side of a decoding chain: between the chain builder and a concrete chain T it holds
// the graph control with its event thread, the sink filter at the end of the graph, an optional
// MJPEG decoder in front of the sink, the property node the chain reads its settings from and the
// graph's running-object-table entry. T builds the graph (T::CreateChain_Int, which ends in
// ConnectVxSink) and drops it again (T::Close, which ends in DestroyGraph).
#pragma once
#include <vector>

#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxSynchro.h"
#include "DSTL/DShowX/DSChainBuilder.h"
#include "DSTL/DShowX/DSGraphControl.h"
#include "TypeLib/Internal.h"
#include "TypeLib/Quorvel.h"
#include "TypeLib/TESSALYLib.h"
#include "XML/XMLProps.h"
#include "dshow/graph.h"

namespace VxGraphHelpers {
inline constexpr const char* kSource = "Include\\DSTL\\VxGraphHelpers";
inline constexpr LPCWSTR kBmdMjpegName = u"BMD MJPEG Decoder";
inline constexpr LPCWSTR kMsMjpegName = u"MS MJPEG Decoder";

// Whether the pin reports MJPEG as its current format (capture pins do, through IAMStreamConfig).
bool PinIsMJPEG(IPin* pin);
// Sets one text property on an object's IVxProps; S_FALSE without IVxProps.
HRESULT ObjectPropSet(IUnknown* object, LPCWSTR name, LPCWSTR value);
// Creates the decoder by class, inserts it under the name and connects pin -> decoder -> sink;
// on any failure the decoder leaves the graph again and the failure is returned.
HRESULT MJPEGDecoderInsert(IGraphBuilder* graph, REFCLSID clsid, LPCWSTR name, IPin* pin, IBaseFilter* sink,
                           IBaseFilter** decoder, HRESULT* created);
// Disconnects every pin of every filter, removes the filters and lets the graph go.
void GraphEmpty(IGraphBuilder* graph);
}  // namespace VxGraphHelpers

template <class T>
class CVxChainInputBase : public CChainBuilder {
 public:
  CVxChainInputBase() = default;
  ~CVxChainInputBase() override = default;

  // Told about every step of the sink connection (and of T's own building); returns `hr`.
  virtual HRESULT LoggingBuildState(int step, HRESULT hr, const ChainErrorInfo* info) {
    return CheckResult(step, hr, info);
  }

  // Builds the chain through T, starts the graph control thread on it and, with "register-graph",
  // registers the graph. Any failure closes the chain.
  HRESULT CreateChain(CThreadEventReceiver* receiver) {
    XMLNodePtr props = ChainProps();
    if (props.IsEmpty()) {
      VX_ASSERT_AT(VxGraphHelpers::kSource, !props.IsEmpty());
      return E_UNEXPECTED;
    }
    HRESULT hr = static_cast<T*>(this)->CreateChain_Int();
    if (SUCCEEDED(hr)) {
      m_graphControl.End(INFINITE);
      hr = m_graphControl.Begin(receiver, GetGraph());
      if (SUCCEEDED(hr) && XMLParse::PropsBoolGet(props, u"register-graph", 0)) GraphRegister();
    }
    if (FAILED(hr)) static_cast<T*>(this)->Close();
    return hr;
  }

  // Puts the sink (the given object, else a new sink filter) into the graph and connects the video
  // pin and the audio outputs (pins or whole filters) to it.
  HRESULT ConnectVxSink(IUnknown* sinkObject, IPin* video, const std::vector<CComPtr<IUnknown>>& audio) {
    XMLNodePtr props = ChainProps();
    if (props.IsEmpty() || m_qpVxSink) {
      VX_ASSERT_AT(VxGraphHelpers::kSource, !props.IsEmpty() && !m_qpVxSink);
      return E_UNEXPECTED;
    }
    CActCtxActivator activation;
    activation.Activate();
    HRESULT hr = SinkTake(sinkObject);
    if (FAILED(hr)) return hr;
    CComQIPtr<IBaseFilter> sink(m_qpVxSink);
    if (!sink) return E_NOINTERFACE;
    SinkPrepare();
    hr = GetGraph()->AddFilter(sink, kSinkFilterName);
    if (hr == VFW_S_DUPLICATE_NAME) GetGraph()->RemoveFilter(sink);
    if (video) {
      hr = VideoConnect(props, video, sink);
      if (FAILED(hr)) return hr;
    }
    return AudioConnect(audio, sink);
  }

  // Stops the graph, waiting up to 500 ms.
  HRESULT Stop() {
    VX_TRACE_AT(VxGraphHelpers::kSource, eVxLL_Info, "CVxChainInputBase::Stop", u"CFileChain::Stop()\n");
    return m_graphControl.SetState(State_Stopped, kCloseWaitMs, true);
  }

  // Stops and empties the graph, ends the control thread and revokes the registration.
  void DestroyGraph() {
    CComPtr<IGraphBuilder> graph(GetGraph());
    if (graph && (m_graphControl.CMediaControl::IsSet() || !m_graphControl.IsIdle()))
      if (CComQIPtr<IMediaControl> control{graph}) control->Stop();
    m_graphControl.End(kCloseWaitMs);
    if (m_dwRotCookie) {
      corvane::dshow::RevokeGraphFromRot(m_dwRotCookie);
      m_dwRotCookie = 0;
    }
    m_qpVxSink.Release();
    m_cpMJPEGDecoder.Release();
    VxGraphHelpers::GraphEmpty(graph);
    ReleaseGraph();
  }

  void SetChainProps(XMLNodePtr props) {
    VX_ASSERT_AT(VxGraphHelpers::kSource, !props.IsEmpty());
    CRWSynchroLock lock(m_lockProps, true);
    m_pXMLChainProps = props;
  }
  XMLNodePtr ChainProps() {
    CRWSynchroLock lock(m_lockProps, false);
    return m_pXMLChainProps;
  }

  IVxSinkDS* Sink() const { return m_qpVxSink; }
  IBaseFilter* MJPEGDecoder() const { return m_cpMJPEGDecoder; }
  DWORD RotCookie() const { return m_dwRotCookie; }
  CGraphThreadControl& GraphControl() { return m_graphControl; }

 protected:
  static constexpr DWORD kCloseWaitMs = 500;

 private:
  HRESULT SinkTake(IUnknown* sinkObject) {
    if (sinkObject) return sinkObject->QueryInterface(IID_IVxSinkDS, reinterpret_cast<void**>(&m_qpVxSink));
    return m_qpVxSink.CoCreateInstance(CLSID_VxSink, nullptr, CLSCTX_ALL);
  }

  void SinkPrepare() {
    VxGraphHelpers::ObjectPropSet(m_qpVxSink, u"live_input", u"false");
    m_qpVxSink->SetProxy(nullptr, nullptr, FALSE);
    VxGraphHelpers::ObjectPropSet(m_qpVxSink, u"video.correct-fps", u"false");
    VxGraphHelpers::ObjectPropSet(m_qpVxSink, u"video.correct-time", u"false");
    VxGraphHelpers::ObjectPropSet(m_qpVxSink, u"audio.max-duration", u"0");
  }

  // Direct, through an MJPEG decoder, then by intelligent connection.
  HRESULT VideoConnect(const XMLNodePtr& props, IPin* video, IBaseFilter* sink) {
    const bool mjpeg = VxGraphHelpers::PinIsMJPEG(video);
    bool tryDirect = !mjpeg;
    if (mjpeg && XMLParse::PropsBoolGet(props, u"mjpg.mfdecoder", 0)) {
      CComPtr<IQvDecoder> probe;
      const HRESULT hr = probe.CoCreateInstance(CLSID_QvDecoderFFM, nullptr, CLSCTX_ALL);
      if (SUCCEEDED(hr)) {
        VxGraphHelpers::ObjectPropSet(m_qpVxSink, u"accept.mjpg", u"true");
        VX_TRACE_AT(VxGraphHelpers::kSource, eVxLL_Info, "CVxChainInputBase::ConnectVxSink",
                    u"MJPEG - Use QvDecoderFFM");
        tryDirect = true;
      } else {
        VX_TRACE_AT(VxGraphHelpers::kSource, eVxLL_Warning, "CVxChainInputBase::ConnectVxSink",
                    u"MJPEG - cpQvDecoder.CoCreateInstance(QvDecoderFFM) FAILED hr=%08X", hr);
      }
    }
    if (tryDirect && CFilterHelp::ConnectPinToFilter(video, sink) == S_OK) return S_OK;
    if (MJPEGDecoderConnect(props, video, sink)) return S_OK;
    const HRESULT hr = CFilterHelp::ConnectPinToFilterIC(video, sink);
    if (FAILED(hr)) return hr;
    CComPtr<IBaseFilter> next;
    if (SUCCEEDED(CFilterHelp::FilterFromPin(video, &next)) && !next.IsEqualObject(sink)) m_cpMJPEGDecoder = next;
    return S_OK;
  }

  bool MJPEGDecoderConnect(const XMLNodePtr& props, IPin* video, IBaseFilter* sink) {
    using namespace VxGraphHelpers;
    CComPtr<IBaseFilter> decoder;
    HRESULT created = S_OK;
    if (XMLParse::PropsBoolGet(props, u"mjpg.bmd_decoder", 0)) {
      const HRESULT hr = MJPEGDecoderInsert(GetGraph(), CLSID_BmdMjpegDecoder, kBmdMjpegName, video, sink, &decoder,
                                            &created);
      if (FAILED(created))
        VX_TRACE_AT(kSource, eVxLL_Warning, "CVxChainInputBase::ConnectVxSink",
                    u"WARNING !!! CVxChainInputBase::ConnectVxSink() BlackMagic Decoder NOT FOUND hr=%08X\n", created);
      else if (FAILED(hr))
        VX_TRACE_AT(kSource, eVxLL_Warning, "CVxChainInputBase::ConnectVxSink",
                    u"WARNING !!! CVxChainInputBase::ConnectVxSink() BlackMagic MJPEG Decoder ERROR CONNECT hr=%08X\n",
                    hr);
    }
    if (!decoder) {
      const HRESULT hr =
          MJPEGDecoderInsert(GetGraph(), CLSID_MjpegDec, kMsMjpegName, video, sink, &decoder, &created);
      if (FAILED(hr))
        VX_TRACE_AT(kSource, eVxLL_Warning, "CVxChainInputBase::ConnectVxSink",
                    u"WARNING !!! CVxChainInputBase::ConnectVxSink() MS MJPEG Decoder NOT FOUND hr=%08X\n", hr);
    }
    if (!decoder) return false;
    m_cpMJPEGDecoder = decoder;
    return true;
  }

  HRESULT AudioConnect(const std::vector<CComPtr<IUnknown>>& audio, IBaseFilter* sink) {
    for (const CComPtr<IUnknown>& output : audio) {
      HRESULT hr;
      if (CComQIPtr<IBaseFilter> filter{output}) {
        int connections = 0;
        hr = CFilterHelp::ConnectFilters(filter, sink, &connections);
      } else if (CComQIPtr<IPin> pin{output}) {
        hr = CFilterHelp::ConnectPinToFilter(pin, sink);
      } else {
        hr = E_NOINTERFACE;
      }
      const ChainErrorInfo info{u"Interface Out", nullptr, 0, u"Interface In", 0};
      hr = LoggingBuildState(eCS_Connect, hr, &info);
      if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
    }
    return S_OK;
  }

  void GraphRegister() {
    DWORD cookie = 0;
    if (SUCCEEDED(corvane::dshow::RegisterGraphInRot(GetGraph(), &cookie))) m_dwRotCookie = cookie;
  }

  CGraphThreadControl m_graphControl;
  CComPtr<IVxSinkDS> m_qpVxSink;
  CComPtr<IBaseFilter> m_cpMJPEGDecoder;
  CRWSynchroLiteRW m_lockProps;
  XMLNodePtr m_pXMLChainProps;
  DWORD m_dwRotCookie = 0;
};
