#include "Helpers/VxDeviceTable.h"

#include "Base/VxStrUtil.h"

std::vector<CLSID> ExtraDeviceClasses(const std::u16string& list, const std::vector<VxDeviceRow>& table) {
  std::vector<CLSID> classes;
  for (const std::u16string& token : StrTokensAny(list, u" \t\r\n,;")) {
    CLSID clsid{};
    if (token.empty() || FAILED(CLSIDFromString(token.c_str(), &clsid))) continue;
    bool inTable = false;
    for (const VxDeviceRow& row : table) inTable = inTable || IsEqualGUID(row.clsid, clsid);
    if (!inTable) classes.push_back(clsid);
  }
  return classes;
}
