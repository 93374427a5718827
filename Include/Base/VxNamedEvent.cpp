#include "Base/VxNamedEvent.h"

#include <string>

#include "Base/VxLog.h"

namespace {

constexpr const char* kSource = "Include\\Base\\VxHelpers";

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The base without a trailing "-ddd" (name-005 gives name).
std::u16string StemOf(const std::u16string& base) {
  const size_t n = base.size();
  if (n >= 5 && base[n - 4] == u'-' && IsDigit(base[n - 3]) && IsDigit(base[n - 2]) && IsDigit(base[n - 1]))
    return base.substr(0, n - 4);
  return base;
}

std::u16string EventNameOf(const std::u16string& candidate) {
  std::u16string name = candidate;
  for (char16_t& c : name) {
    if (c == u'\\' || c == u'/')
      c = u'|';
    else if (c >= u'A' && c <= u'Z')
      c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return name;
}

}  // namespace

BSTR NamedEventCreate(BSTR* name, INT mode, CAutoHandle* event, LPCWSTR defaultName) {
  if (!name || !event) return nullptr;
  std::u16string base;
  if (*name && (*name)[0])
    base = *name;
  else
    base = defaultName ? defaultName : u"VxObject";
  const std::u16string stem = StemOf(base);
  for (INT i = 0; i < 1000; ++i) {
    std::u16string candidate = base;
    if (i > 0 || mode > 0) {
      char16_t number[8];
      swprintf_s(number, 8, u"-%03d", i);
      candidate = stem + number;
    }
    const std::u16string wsEventName = EventNameOf(candidate);
    VX_ASSERT_AT(kSource, wsEventName.size() <= 260);
    SetLastError(0);
    HANDLE hEvent = CreateEventW(nullptr, TRUE, TRUE, wsEventName.c_str());
    VX_ASSERT_AT(kSource, hEvent);
    if (!hEvent) return nullptr;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
      CloseHandle(hEvent);
      if (mode < 0) {
        SysFreeString(*name);
        *name = nullptr;
        return nullptr;
      }
      continue;
    }
    event->Assign(hEvent);
    if (!*name || candidate != std::u16string_view(*name)) {
      BSTR copy = SysAllocStringLen(candidate.data(), static_cast<UINT>(candidate.size()));
      SysFreeString(*name);
      *name = copy;
    }
    return *name;
  }
  return nullptr;
}

void VX_NAMED_EVENT::Close() {
  SysFreeString(m_bstrName);
  m_bstrName = nullptr;
  m_hEvent.Close();
}

BSTR NamedEventRecreate(VX_NAMED_EVENT* holder, LPCWSTR defaultName) {
  if (!holder) return nullptr;
  holder->Close();
  return NamedEventCreate(&holder->m_bstrName, 0, &holder->m_hEvent, defaultName);
}
