// The frame factory's list of the process's senders (IVxSenders).
#include <utility>

#include "Classes/VxSenderInfo.h"
#include "QvFactory.h"

namespace corvane::runtime {
namespace {

// The senders of the running object table, read anew for one call. The factory lives as long as
// the process, so it keeps no sender past the call that found it: a kept list would hold closed
// senders alive.
class CallSenders final : public CVxSenderInfoCore {
 public:
  explicit CallSenders(XMLNodePtr settings) : m_settings(std::move(settings)) {}

 protected:
  XMLNodePtr SenderInfoHostSettings() override { return m_settings; }
  IUnknown* SenderInfoHostSelf() override { return nullptr; }

 private:
  XMLNodePtr m_settings;
};

}  // namespace

STDMETHODIMP CQvFactory::SendersGetCount(LONG* _pnCount) { return CallSenders(m_pXMLProps).SendersGetCount_(_pnCount); }

STDMETHODIMP CQvFactory::SendersGetByIndex(LONG _nIndex, BSTR* _pbsName, VX_VID_PROPS* _pVidProps,
                                           VX_AUD_PROPS* _pAudProps) {
  return CallSenders(m_pXMLProps).SendersGetByIndex_(_nIndex, _pbsName, _pVidProps, _pAudProps);
}

STDMETHODIMP CQvFactory::SendersGet(BSTR _bsName, IUnknown** _ppSender) {
  return CallSenders(m_pXMLProps).SendersGet_(_bsName, _ppSender);
}

}  // namespace corvane::runtime
