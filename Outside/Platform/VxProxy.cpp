/*
 * Sends media to receivers by way of a packer: what the packer puts out reaches a small output
 * object, which hands it back to the proxy for sending. The output's pointer to the proxy is
 * cleared at close, under the lock its calls hold.
 */
#include "VxProxy.h"

#include "Base/VxLog.h"
#include "XML/XMLProps.h"

namespace corvane::platform {
namespace {

constexpr const char* kSource = "Outside\\Platform\\VxProxy";
constexpr HRESULT kHrNotConnected = static_cast<HRESULT>(0x80040209);

}  // namespace

// ---- CVxProxyOutput ----

STDMETHODIMP CVxProxyOutput::MediaReceive(BSTR, IUnknown*, IUnknown* frame) {
  // The lock stays held through the whole send, so Detach cannot return while a call still uses
  // the proxy.
  std::lock_guard lock(m_lock);
  return m_pProxy ? m_pProxy->OutputReceive(frame) : kHrNotConnected;
}

STDMETHODIMP CVxProxyOutput::MediaEnd(BSTR, IUnknown*, INT) {
  std::lock_guard lock(m_lock);
  return m_pProxy ? m_pProxy->OutputEnd() : kHrNotConnected;
}

STDMETHODIMP CVxProxyOutput::MediaFlush(BSTR, IUnknown*, INT begin) {
  std::lock_guard lock(m_lock);
  return m_pProxy ? m_pProxy->OutputFlush(begin != 0) : kHrNotConnected;
}

void CVxProxyOutput::Detach() {
  std::lock_guard lock(m_lock);
  m_pProxy = nullptr;
}

// ---- CCoVxProxy ----

HRESULT CCoVxProxy::FinalConstruct() { return m_pXMLProps.IsEmpty() ? E_OUTOFMEMORY : S_OK; }

void CCoVxProxy::FinalRelease() {
  Close_();
  SenderClearMap();
  Source_CloseAll();
}

HRESULT CCoVxProxy::OnObjectStart(IUnknown*, BSTR* name, eVxState*) {
  // The object name copied from the sink names the proxy, unless a name was given.
  CComBSTR objectName;
  XMLParse::PropsGetStr(m_pXMLProps, u"object_name", objectName, u"");
  // A name passed in wins; with an empty one and object_name "cam1" the proxy starts as "cam1".
  // The old string is freed since the copy replaces it.
  if ((!*name || !**name) && objectName.Length()) {
    SysFreeString(*name);
    *name = objectName.Copy();
  }
  Packer_Init(OutputMake());
  PackerSet_(1, nullptr, nullptr, *name);
  if (XMLParse::PropsBoolGet(m_pXMLProps, u"external_access", 1)) RegisterObject(true);
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxProxy::ObjectStart", u"CCoVxProxy(%08X)::ObjectStart(%ws)\n",
              static_cast<DWORD>(reinterpret_cast<uintptr_t>(this)), *name ? *name : u"");
  return S_OK;
}

HRESULT CCoVxProxy::OnObjectClose() {
  RegisterObject(false);
  // Must come before OutputDrop: once detached, the output would answer the closing end of stream
  // with 0x80040209.
  Packer_Close();  // ends the stream at the output, after the calls in flight
  OutputDrop();
  return S_OK;
}

STDMETHODIMP CCoVxProxy::MediaEnd(BSTR _bsName, IUnknown* _pSender, INT _nFlag) {
  // A paused sink ends its delivery with a nameless end: the stream goes on when it runs again.
  if (!_bsName || !*_bsName) return S_OK;
  return Packer_MediaEnd(_bsName, _pSender, _nFlag);
}

HRESULT CCoVxProxy::OutputReceive(IUnknown* frame) {
  return Sender_SendMedia(GetUnknown(), frame, eVxSP_Normal, eVxIM_Ordinary);
}

HRESULT CCoVxProxy::OutputEnd() { return Sender_EndOfMedia(GetUnknown(), 0); }

// Only the start of a flush is passed on; its end just succeeds.
HRESULT CCoVxProxy::OutputFlush(bool begin) { return begin ? Sender_Flush() : S_OK; }

CComPtr<IVxReceiver_I> CCoVxProxy::OutputMake() {
  std::lock_guard lock(m_lockOutput);
  if (!m_cpOutput) m_cpOutput.Attach(new (std::nothrow) CVxProxyOutput(this));
  return CComPtr<IVxReceiver_I>(m_cpOutput.p);
}

void CCoVxProxy::OutputDrop() {
  CComPtr<CVxProxyOutput> output;
  {
    std::lock_guard lock(m_lockOutput);
    // Detaching after this block means m_lockOutput is not held while Detach waits for a running
    // call; the local reference keeps the output alive meanwhile.
    output.Attach(m_cpOutput.Detach());
  }
  if (output) output->Detach();
}

}  // namespace corvane::platform
