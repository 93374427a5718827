// The property frame: a modal dialog with OK, Cancel and Apply around the pages of some objects.
// Each page is created by its class, gets a site of the frame and the objects; the first one is
// shown inside the frame.
#include <mutex>
#include <string>
#include <vector>

#include "atlbase.h"
#include "com/activation.h"
#include "com/automation.h"
#include "com/proppage.h"
#include "com/refcounted.h"
#include "win/dialog.h"

namespace {

constexpr WORD kFrameDialogId = 0x3020;
constexpr DWORD kButton = WS_TABSTOP;

const DialogItemTemplate kFrameItems[] = {
    {IDOK, WC_BUTTONW, u"OK", kButton | BS_DEFPUSHBUTTON, 388, 396, 50, 14, FALSE},
    {IDCANCEL, WC_BUTTONW, u"Cancel", kButton, 442, 396, 50, 14, FALSE},
    {PROPFRAME_IDAPPLY, WC_BUTTONW, u"Apply", kButton | WS_DISABLED, 496, 396, 50, 14, FALSE},
};
const DialogTemplate kFrameTemplate = {nullptr,        u"MS Shell Dlg", 8,
                                       DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU,
                                       0,              0,              552, 416,
                                       kFrameItems,    sizeof(kFrameItems) / sizeof(kFrameItems[0])};

HINSTANCE FrameModule() {
  static const char anchor = 0;
  return reinterpret_cast<HINSTANCE>(const_cast<char*>(&anchor));
}

struct Frame;

// The frame's side of one page: a status change makes the frame look at the pages' dirty state.
class FrameSite : public CRefCounted<FrameSite, IPropertyPageSite> {
 public:
  FrameSite(Frame* frame, LCID lcid) : m_frame(frame), m_lcid(lcid) {}

  STDMETHOD(OnStatusChange)(DWORD dwFlags) override;
  STDMETHOD(GetLocaleID)(LCID* pLocaleID) override {
    if (!pLocaleID) return E_POINTER;
    *pLocaleID = m_lcid;
    return S_OK;
  }
  STDMETHOD(GetPageContainer)(IUnknown** ppUnk) override {
    if (ppUnk) *ppUnk = nullptr;
    return E_NOTIMPL;
  }
  STDMETHOD(TranslateAccelerator)(MSG*) override { return S_FALSE; }
  // The frame is gone: a page that kept its site reaches nothing.
  void Detach() { m_frame = nullptr; }

 private:
  Frame* m_frame;
  LCID m_lcid;
};

struct Frame {
  std::u16string caption;
  std::vector<CComPtr<IPropertyPage>> pages;
  HWND hwnd = nullptr;
  bool active = false;  // the first page is shown

  // Apply is offered while a page says it is dirty.
  void ApplyStateShow() const {
    bool dirty = false;
    for (const auto& page : pages) dirty = dirty || page->IsPageDirty() == S_OK;
    if (hwnd) EnableWindow(GetDlgItem(hwnd, PROPFRAME_IDAPPLY), dirty ? TRUE : FALSE);
  }
  void ApplyDirtyPages() const {
    for (const auto& page : pages)
      if (page->IsPageDirty() == S_OK) page->Apply();
    ApplyStateShow();
  }
  void Open(HWND dialog) {
    hwnd = dialog;
    SetWindowTextW(dialog, caption.c_str());
    RECT area{0, 0, 552, 390};
    MapDialogRect(dialog, &area);
    if (!pages.empty() && SUCCEEDED(pages.front()->Activate(dialog, &area, TRUE))) {
      active = true;
      pages.front()->Show(SW_SHOW);
    }
    ApplyStateShow();
  }
  void Close(HWND dialog, INT_PTR result) {
    if (active) pages.front()->Deactivate();
    active = false;
    EndDialog(dialog, result);
    hwnd = nullptr;
  }
};

HRESULT FrameSite::OnStatusChange(DWORD) {
  if (m_frame) m_frame->ApplyStateShow();
  return S_OK;
}

INT_PTR CALLBACK FrameProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* frame = reinterpret_cast<Frame*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
  if (message == WM_INITDIALOG) {
    frame = reinterpret_cast<Frame*>(lParam);
    SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
    frame->Open(dialog);
    return TRUE;
  }
  if (!frame || message != WM_COMMAND || HIWORD(wParam) != BN_CLICKED) return FALSE;
  switch (LOWORD(wParam)) {
    case IDOK:
      frame->ApplyDirtyPages();
      frame->Close(dialog, IDOK);
      return TRUE;
    case IDCANCEL: frame->Close(dialog, IDCANCEL); return TRUE;
    case PROPFRAME_IDAPPLY: frame->ApplyDirtyPages(); return TRUE;
    default: return FALSE;
  }
}

void FrameTemplateRegister() {
  static std::once_flag once;
  std::call_once(once, [] { CorvaneAddDialogResource(FrameModule(), kFrameDialogId, &kFrameTemplate); });
}

}  // namespace

extern "C" HRESULT OleCreatePropertyFrame(HWND hwndOwner, UINT, UINT, LPCOLESTR lpszCaption, ULONG cObjects,
                                          IUnknown** ppUnk, ULONG cPages, const CLSID* pPageClsID, LCID lcid, DWORD,
                                          void*) {
  if (!cObjects || !ppUnk || !cPages || !pPageClsID) return E_INVALIDARG;
  FrameTemplateRegister();
  Frame frame;
  frame.caption = lpszCaption && *lpszCaption ? std::u16string(lpszCaption) + u" Properties" : u"Properties";
  std::vector<CComPtr<FrameSite>> sites;
  HRESULT made = S_OK;
  for (ULONG i = 0; i < cPages; ++i) {
    CComPtr<IPropertyPage> page;
    const HRESULT hr = CoCreateInstance(pPageClsID[i], nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                                        reinterpret_cast<void**>(&page));
    if (FAILED(hr)) {
      made = hr;
      continue;
    }
    CComPtr<FrameSite> site = FrameSite::Make(&frame, lcid);
    page->SetPageSite(site);
    page->SetObjects(cObjects, ppUnk);
    sites.push_back(site);
    frame.pages.push_back(page);
  }
  if (frame.pages.empty()) return made;
  const INT_PTR result = DialogBoxParamW(FrameModule(), MAKEINTRESOURCEW(kFrameDialogId), hwndOwner, &FrameProc,
                                         reinterpret_cast<LPARAM>(&frame));
  for (const auto& page : frame.pages) page->SetPageSite(nullptr);
  for (const auto& site : sites) site->Detach();
  return result == -1 ? HRESULT_FROM_WIN32(GetLastError()) : S_OK;
}
