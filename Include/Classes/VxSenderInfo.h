// The sender directory of a receiving object: the senders registered in the running object table
// under "<external_access.prefix>Corvane_VxSender", kept in a map from each sender's own object name
// to the object, rebuilt by a scan unless the last one is very recent, and looked up by name (a
// name that misses triggers one more scan). IVxSenderInfoImpl<T, I> answers IVxSenders over
// CVxSenderInfoCore; T may hide
//   XMLNodePtr SenderInfoSettings_I()   the tree with "external_access.prefix" and
//                                       "senders.enum_only_sources" (the property root)
//   IUnknown* SenderInfoSelf_I()        the identity of the object never listed: the controlling
//                                       object (GetControllingUnknown); compared by address only
#pragma once
#include <utility>
#include <vector>

#include "TypeLib/TESSALYLib.h"
#include "Base/VxClock.h"
#include "XML/XMLNode.h"
#include "atlbase.h"

class CVxSenderInfoCore {
 public:
  // A scan within this time (100 ns) of the last completed one reuses the map.
  static constexpr LONGLONG kRescanAfter = 333;

  CVxSenderInfoCore();
  virtual ~CVxSenderInfoCore();
  CVxSenderInfoCore(const CVxSenderInfoCore&) = delete;
  CVxSenderInfoCore& operator=(const CVxSenderInfoCore&) = delete;

  // The scan (the caller holds the lock): S_OK with senders found, S_FALSE with none or when the map
  // was reused, the table's error (count not written).
  HRESULT SendersGetCount_Int(LONG* count);

  HRESULT SendersGetCount_(LONG* count);
  HRESULT SendersGetByIndex_(LONG index, BSTR* name, VX_VID_PROPS* video, VX_AUD_PROPS* audio);
  // E_INVALIDARG for an empty name, 0x80070002 when no sender of that name is visible. One trailing
  // "/" or "\" of a longer name is ignored.
  HRESULT SendersGet_(BSTR name, IUnknown** sender);

  // The names in the map, in the order found.
  std::vector<CComBSTR> SenderNames();
  // The clock of the time since the last scan (tests fix its reading).
  VzUzaro& ScanClock() { return m_clock; }

 protected:
  virtual XMLNodePtr SenderInfoHostSettings() = 0;
  virtual IUnknown* SenderInfoHostSelf() = 0;

 private:
  bool Has(IUnknown* object) const;
  INT Find(LPCWSTR name) const;

  CRITICAL_SECTION m_cs;  // re-entered by a lookup that rescans
  std::vector<std::pair<CComBSTR, CComPtr<IUnknown>>> m_mapSenders;
  VzUzaro m_clock;  // time since the last completed scan
};

template <class T, class I = IVxSenders>
class IVxSenderInfoImpl : public I, public CVxSenderInfoCore {
 public:
  XMLNodePtr SenderInfoSettings_I() { return Self()->_GetXMLNode(nullptr); }
  IUnknown* SenderInfoSelf_I() { return Self()->GetControllingUnknown(); }

  STDMETHOD(SendersGetCount)(LONG* _pnCount) override { return SendersGetCount_(_pnCount); }
  STDMETHOD(SendersGetByIndex)(LONG _nIndex, BSTR* _pbsName, VX_VID_PROPS* _pVidProps, VX_AUD_PROPS* _pAudProps) override {
    return SendersGetByIndex_(_nIndex, _pbsName, _pVidProps, _pAudProps);
  }
  STDMETHOD(SendersGet)(BSTR _bsName, IUnknown** _ppSender) override { return SendersGet_(_bsName, _ppSender); }

 protected:
  T* Self() { return static_cast<T*>(this); }
  XMLNodePtr SenderInfoHostSettings() final { return Self()->SenderInfoSettings_I(); }
  IUnknown* SenderInfoHostSelf() final { return Self()->SenderInfoSelf_I(); }
};
