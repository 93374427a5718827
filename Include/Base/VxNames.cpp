#include "Base/VxNames.h"

#include "Base/VxModule.h"
#include "TypeLib/Internal.h"
#include "TypeLib/Quorvel.h"
#include "TypeLib/TESSALYLib.h"
#include "win/sysinfo.h"

namespace {

bool IsSanitized(char16_t c) {
  switch (c) {
    case u' ': case u'\n': case u'\r': case u'\t': case u'&': case u';': case u',': case u'<': case u'>':
    case u'?': case u'*': case u'\'': case u'"': case u'[': case u']': case u'{': case u'}': case u'(':
    case u')': case u'#':
      return true;
    default:
      return false;
  }
}

// A non-empty answer of `get` replaces `name`; true when it did.
template <class Get>
bool TakeNonEmpty(CComBSTR& name, Get get) {
  CComBSTR answer;
  if (FAILED(get(&answer.m_str)) || answer.Length() == 0) return false;
  name.Attach(answer.Detach());
  return true;
}

}  // namespace

BSTR ObjectNameOf(CComBSTR& name, IUnknown* object) {
  name.Empty();
  if (!object) return nullptr;
  if (CComQIPtr<IVxSender_I> sender = object) {
    if (TakeNonEmpty(name, [&](BSTR* out) { return sender->SenderNameGet(out); })) return name;
  }
  if (CComQIPtr<IVxObject> vxObject = object) {
    if (TakeNonEmpty(name, [&](BSTR* out) { return vxObject->ObjectNameGet(out); })) return name;
  }
  CComBSTR key(u"object_name");
  CComPtr<IVxProps> props;
  if (CComQIPtr<IQvProps> qvProps = object)
    props = qvProps;
  else
    props = CComQIPtr<IVxProps>(object);
  if (props) {
    CComBSTR value;
    if (SUCCEEDED(props->PropsGet(key, &value.m_str))) name.Attach(value.Detach());
  }
  return name;
}

LPWSTR NameSanitize(LPWSTR text) {
  if (!text) return text;
  bool lastReplaced = false;
  size_t n = 0;
  for (; text[n]; ++n) {
    lastReplaced = IsSanitized(text[n]);
    if (lastReplaced) text[n] = u'-';
  }
  if (lastReplaced)
    while (n > 0 && text[n - 1] == u'-') text[--n] = 0;
  return text;
}

HRESULT ExternalPidEventSet(DWORD pid, bool created) {
  IQvFactory* factory = QvFactory_Get();
  if (!factory) return E_NOINTERFACE;
  CComQIPtr<IQvSideData> sideData(factory);
  if (!sideData) return E_NOINTERFACE;
  CComBSTR name(created ? u"_ext_pid_created_" : u"_ext_pid_destroyed_");
  return sideData->QvDataSet(name, 0, static_cast<LONGLONG>(pid));
}

BSTR RandomIdMake() {
  static constexpr char16_t kLetters[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr unsigned kCount = sizeof kLetters / sizeof kLetters[0] - 1;
  OLECHAR id[7] = {};
  for (int i = 0; i < 6; ++i) {
    unsigned value = 0;
    rand_s(&value);
    id[i] = kLetters[value % kCount];
  }
  BSTR made = SysAllocString(id);
  if (!made) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  return made;
}
