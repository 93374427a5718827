// The pseudo-host "http://sync" that pages reach the host through: "/data" serves the picture the
// host registered for the page (8 bytes of size, then RGBA pixels), "/props?name=k[&val=v]" reads
// or writes one property of the browser object.
//
// Every request gets a resource handler of its own, so overlapping requests keep their own answer;
// the one image slot is shared by them. A "/data" request takes the registered picture when it
// starts, and the slot is free again once that picture has been read to its end.
#pragma once
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "Base/VxClock.h"
#include "Cef.h"
#include "TypeLib/Quorvel.h"
#include "atlbase.h"

// A request address's last path part and its query keys and values (decoded, "+" kept).
struct SyncURL {
  std::u16string target;
  std::map<std::u16string, std::u16string> query;
};
// False for an empty address, one without "/" or one ending in "/".
bool ParseSyncURL(const std::u16string& url, SyncURL* out);

// The picture registered for the page, at most one.
class SyncImageSlot : public CefBaseRefCounted {
 public:
  // S_OK (a null frame empties the slot); 0x800700AA while a picture is registered;
  // CO_E_CLASS_CREATE_FAILED without frame factory; else the copy's failure.
  HRESULT SetImageForCB(LPCWSTR name, IUnknown* frame);
  CComPtr<IQvFrame> ImageGet();
  // Empties the slot when it still holds `image` (any picture for null).
  void ImageDrop(IQvFrame* image = nullptr);

 private:
  std::shared_mutex m_lock;
  CComPtr<IQvFrame> m_cpImage;
  std::u16string m_bsImageName;
};

// The answer to one request of the pseudo-host.
class MyResourceHandler : public CefResourceHandler {
 public:
  MyResourceHandler(IVxProps* props, CefRefPtr<SyncImageSlot> slot);
  ~MyResourceHandler() override;
  bool ProcessRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback) override;
  void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& length, CefString& redirect) override;
  bool ReadResponse(void* out, int bytes, int& read, CefRefPtr<CefCallback> callback) override;
  void Cancel() override;

 private:
  void PropsAnswer(const SyncURL& url);
  int ImageRead(BYTE* out, int bytes);
  int DataRead(BYTE* out, int bytes);

  CComPtr<IVxProps> m_cpProps;
  CefRefPtr<SyncImageSlot> m_slot;
  std::vector<BYTE> m_vecData;
  int m_nStatus = 200;
  LONGLONG m_nOffset = 0;
  CComPtr<IQvFrame> m_cpImage;  // the picture this "/data" request answers with
  VzUzaro m_clkRequest;
};

class VxCefSchemeHandlerFactory : public CefSchemeHandlerFactory {
 public:
  explicit VxCefSchemeHandlerFactory(IVxProps* props);
  ~VxCefSchemeHandlerFactory() override;
  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString&,
                                       CefRefPtr<CefRequest>) override;
  HRESULT SetImageForCB(LPCWSTR name, IUnknown* frame) { return m_slot->SetImageForCB(name, frame); }
  void ImageDrop() { m_slot->ImageDrop(); }
  void PropsRelease();

 private:
  std::mutex m_lockProps;
  CComPtr<IVxProps> m_props;
  CefRefPtr<SyncImageSlot> m_slot;
};
