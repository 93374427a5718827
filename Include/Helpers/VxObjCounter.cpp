/*
 * Writes object counts into the frame factory's side data under keys made of name and suffix, and
 * logs counter warnings; a missing factory or side data interface makes publishing a silent no-op.
 */
#include "Helpers/VxObjCounter.h"

#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "TypeLib/Quorvel.h"

namespace {
constexpr const char* kSource = "Include\\Helpers\\VxObjCounter";
constexpr int kKeyChars = 256;
}  // namespace

namespace VxObjCounterDetail {

void Publish(const std::u16string& name, LPCWSTR suffix, LONG count) {
  IQvFactory* factory = QvFactory_Get();
  if (!factory) return;
  CComQIPtr<IQvSideData> side(factory);
  if (!side) return;
  WCHAR key[kKeyChars];
  swprintf_s(key, kKeyChars, u"%ws%ws", name.c_str(), suffix);
  CComBSTR text(key);
  // The key buffer is never null, so a null string here means a failed allocation.
  if (!text.m_str) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  side->QvDataSet(text, 0, static_cast<LONGLONG>(count));
}

void Warn(LPCWSTR format, const std::u16string& name) {
  VX_TRACE_AT(kSource, eVxLL_Warning, "VxObjCounter", format, name.c_str());
}

}  // namespace VxObjCounterDetail
