// IPropertyPageImpl<T>: the property page in the manner of ATL's. T derives from it and from
// CDialogImpl<T> (T::IDD names the page's dialog resource), sets the string resource ids of its
// title, help file and documentation in its constructor, and writes its changes in its own Apply.
// The page keeps its site and its objects; Activate makes the dialog as a child of the frame,
// Deactivate destroys it.
#pragma once
#include <algorithm>
#include <string>

#include "atlbase.h"
#include "com/automation.h"
#include "com/proppage.h"

template <class T>
class ATL_NO_VTABLE IPropertyPageImpl : public IPropertyPage {
 public:
  UINT m_dwTitleID = 0;
  UINT m_dwHelpFileID = 0;
  UINT m_dwDocStringID = 0;
  DWORD m_dwHelpContext = 0;
  CComPtr<IPropertyPageSite> m_pPageSite;
  IUnknown** m_ppUnk = nullptr;
  ULONG m_nObjects = 0;
  BOOL m_bDirty = FALSE;

  virtual ~IPropertyPageImpl() { ObjectsRelease(); }

  // Marks the page dirty or clean and tells the site.
  void SetDirty(BOOL bDirty) {
    if (m_bDirty == bDirty) return;
    m_bDirty = bDirty;
    if (m_pPageSite) m_pPageSite->OnStatusChange(bDirty ? PROPPAGESTATUS_DIRTY | PROPPAGESTATUS_VALIDATE : PROPPAGESTATUS_CLEAN);
  }

  STDMETHOD(SetPageSite)(IPropertyPageSite* pPageSite) override {
    if (pPageSite && m_pPageSite) return E_UNEXPECTED;
    m_pPageSite = pPageSite;
    return S_OK;
  }
  STDMETHOD(Activate)(HWND hWndParent, LPCRECT, BOOL) override {
    T* pT = static_cast<T*>(this);
    return pT->Create(hWndParent) ? S_OK : E_FAIL;
  }
  STDMETHOD(Deactivate)() override {
    T* pT = static_cast<T*>(this);
    if (pT->m_hWnd) pT->DestroyWindow();
    return S_OK;
  }
  STDMETHOD(GetPageInfo)(PROPPAGEINFO* pPageInfo) override {
    if (!pPageInfo) return E_POINTER;
    pPageInfo->cb = sizeof(PROPPAGEINFO);
    pPageInfo->pszTitle = StringCopy(m_dwTitleID);
    pPageInfo->pszDocString = StringCopy(m_dwDocStringID);
    pPageInfo->pszHelpFile = StringCopy(m_dwHelpFileID);
    pPageInfo->dwHelpContext = m_dwHelpContext;
    pPageInfo->size = SIZE{0, 0};
    CorvaneDialogResourceSize(nullptr, MAKEINTRESOURCEW(T::IDD), &pPageInfo->size);
    return S_OK;
  }
  STDMETHOD(SetObjects)(ULONG nObjects, IUnknown** ppUnk) override {
    if (nObjects && !ppUnk) return E_POINTER;
    ObjectsRelease();
    if (!nObjects) return S_OK;
    m_ppUnk = new IUnknown*[nObjects];
    m_nObjects = nObjects;
    for (ULONG i = 0; i < nObjects; ++i) {
      m_ppUnk[i] = ppUnk[i];
      if (m_ppUnk[i]) m_ppUnk[i]->AddRef();
    }
    return S_OK;
  }
  STDMETHOD(Show)(UINT nCmdShow) override {
    T* pT = static_cast<T*>(this);
    if (!pT->m_hWnd) return E_UNEXPECTED;
    ::ShowWindow(pT->m_hWnd, static_cast<INT>(nCmdShow));
    return S_OK;
  }
  STDMETHOD(Move)(LPCRECT pRect) override { return pRect ? S_OK : E_POINTER; }  // nothing is laid out
  STDMETHOD(IsPageDirty)() override { return m_bDirty ? S_OK : S_FALSE; }
  STDMETHOD(Apply)() override { return S_OK; }
  // There is no help viewer to open the help file in.
  STDMETHOD(Help)(LPCOLESTR) override { return E_NOTIMPL; }
  STDMETHOD(TranslateAccelerator)(MSG*) override { return S_FALSE; }

 private:
  void ObjectsRelease() {
    for (ULONG i = 0; i < m_nObjects; ++i)
      if (m_ppUnk[i]) m_ppUnk[i]->Release();
    delete[] m_ppUnk;
    m_ppUnk = nullptr;
    m_nObjects = 0;
  }
  // A string resource in task memory; null without one.
  static LPOLESTR StringCopy(UINT id) {
    LPCWSTR text = nullptr;
    const INT length = id ? ::LoadStringW(nullptr, id, reinterpret_cast<LPWSTR>(&text), 0) : 0;
    if (length <= 0 || !text) return nullptr;
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((static_cast<size_t>(length) + 1) * sizeof(OLECHAR)));
    if (!copy) return nullptr;
    std::copy_n(text, length, copy);
    copy[length] = 0;
    return copy;
  }
};
