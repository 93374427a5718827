#include "DTModuleTest.h"

#include "objbase.h"

namespace dtmodule_test {

std::string CardConfig(const std::string& clock, const std::string& record, const std::string& extra) {
  std::string output = record.empty() ? "{}" : "{\"record\":\"" + record + "\"}";
  std::string channels = "{\"index\":0,\"port\":1,\"out\":true,\"output\":" + output +
                         "},{\"index\":1,\"port\":2,\"in\":true,\"input\":{\"source\":\"loop\",\"loop_serial\":" +
                         std::to_string(kSerial) + ",\"loop_port\":1}}";
  if (!extra.empty()) channels += "," + extra;
  return "{\"clock\":\"" + clock + "\",\"cards\":[{\"category\":0,\"serial\":" + std::to_string(kSerial) +
         ",\"type\":2154,\"subtype\":0,\"channels\":[" + channels + "]}]}";
}

void DTModuleTest::SetUp() {
  PrivateEnvTest::SetUp();
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
}

void DTModuleTest::TearDown() {
  DtKit::DtKitConfigure("");
  CoUninitialize();
  PrivateEnvTest::TearDown();
}

bool DTModuleTest::Configure(const std::string& json) {
  std::string error;
  const bool ok = DtKit::DtKitConfigure(json, &error);
  EXPECT_TRUE(ok) << error;
  return ok;
}

std::u16string RegText(HKEY root, const std::u16string& key, LPCWSTR name) {
  char16_t value[512] = {};
  DWORD bytes = sizeof(value);
  if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &bytes) != ERROR_SUCCESS) return u"";
  return value;
}

}  // namespace dtmodule_test
