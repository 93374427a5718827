#include "Flash/FlashBrowser.h"

namespace {

// Frees a string already in `*out` and puts a new copy of `text` there (null for a null text).
HRESULT HandOutText(BSTR* out, const char16_t* text) {
  if (*out) SysFreeString(*out);
  *out = text ? SysAllocString(text) : nullptr;
  return text && !*out ? E_OUTOFMEMORY : S_OK;
}

// The child object held in `holder`, created on first use (a failed creation leaves it empty), asked
// for the interface Q.
template <class T, class Q>
HRESULT ChildOf(CAutoObjLocked<CComObject<T>>* holder, Q** out) {
  if (holder->IsEmpty()) {
    CComPtr<CComObject<T>> made;
    if (SUCCEEDED(FlashCreateObject(made))) holder->Set(made);
  }
  CComPtr<CComObject<T>> child;
  child.Attach(holder->Get());
  if (!child) return E_NOINTERFACE;
  return child->QueryInterface(__uuidof(Q), reinterpret_cast<void**>(out));
}

}  // namespace

STDMETHODIMP CWebBrowserApp::get_LocationURL(BSTR* url) {
  if (!url) return E_POINTER;
  return HandOutText(url, u"file:///C:/dummy.html");
}

STDMETHODIMP CHTMLDocument2::get_title(BSTR* title) {
  if (!title) return E_POINTER;
  return HandOutText(title, u"Flash object");
}

STDMETHODIMP CHTMLLocation::get_hash(BSTR* hash) {
  if (!hash) return E_INVALIDARG;
  return HandOutText(hash, nullptr);
}

void CHTMLWindow2::FinalRelease() {
  m_document.Release();
  m_location.Release();
}

STDMETHODIMP CHTMLWindow2::get_location(IHTMLLocation** location) {
  if (!location) return E_POINTER;
  *location = nullptr;
  return ChildOf(&m_location, location);
}

STDMETHODIMP CHTMLWindow2::get_document(IHTMLDocument2** document) {
  if (!document) return E_POINTER;
  *document = nullptr;
  return ChildOf(&m_document, document);
}

STDMETHODIMP CHTMLWindow2::execScript(BSTR code, BSTR, VARIANT* result) {
  if (!code) return S_OK;
  if (result) VariantClear(result);
  if (m_scriptHandler) m_scriptHandler->RunScript(code);
  return S_OK;
}
