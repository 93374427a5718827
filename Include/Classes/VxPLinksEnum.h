// The links enumerator of a live source: the running media objects a live source can take as its
// device ("ts://<name>"), found in the sender directory of the running object table. It has a
// property node of its own, which holds the directory's settings ("senders.enum_only_sources",
// "external_access.prefix"), and never lists the object it serves.
#pragma once
#include "Base/VxAutoObj.h"
#include "Classes/VxSenderInfo.h"
#include "TypeLib/TESSALYLib.h"
#include "XML/XMLNode.h"

class VxPLinksEnum : public AutoObjBase<VxPLinksEnum, IVxSenders>, public CVxSenderInfoCore {
 public:
  // A new enumerator with one reference; `owner` (compared by address only, not counted) is never
  // listed. E_POINTER without `out`, E_OUTOFMEMORY when the enumerator or its node cannot be made.
  static HRESULT Create(IUnknown* owner, VxPLinksEnum** out);

  // The enumerator's own settings.
  XMLNodePtr PropsGet() const { return m_pProps; }

  STDMETHOD(SendersGetCount)(LONG* _pnCount) override { return SendersGetCount_(_pnCount); }
  STDMETHOD(SendersGetByIndex)(LONG _nIndex, BSTR* _pbsName, VX_VID_PROPS* _pVidProps, VX_AUD_PROPS* _pAudProps) override {
    return SendersGetByIndex_(_nIndex, _pbsName, _pVidProps, _pAudProps);
  }
  STDMETHOD(SendersGet)(BSTR _bsName, IUnknown** _ppSender) override { return SendersGet_(_bsName, _ppSender); }

 protected:
  XMLNodePtr SenderInfoHostSettings() override { return m_pProps; }
  IUnknown* SenderInfoHostSelf() override { return m_pOwner; }

 private:
  VxPLinksEnum(IUnknown* owner, XMLNodePtr props) : m_pOwner(owner), m_pProps(std::move(props)) {}

  IUnknown* const m_pOwner;
  const XMLNodePtr m_pProps;
};
