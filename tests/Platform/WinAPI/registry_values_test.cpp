// Registry values: sizes and types on the way out, RegGetValueW's type filter and string
// termination, and the processor description served from the machine.
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <fstream>

#include "support/Support.h"
#include "win/registry.h"
#include "win/utf.h"

using namespace std::literals;
using corvane::test::U16Eq;

namespace {

std::vector<BYTE> Units(std::u16string_view s) {
  std::vector<BYTE> out;
  for (char16_t c : s) {
    out.push_back(static_cast<BYTE>(c & 0xFF));
    out.push_back(static_cast<BYTE>(c >> 8));
  }
  return out;
}

class RegistryValues : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Values", 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &key_, nullptr));
  }
  void TearDown() override {
    RegCloseKey(key_);
    PrivateEnvTest::TearDown();
  }
  LONG Set(const char16_t* name, DWORD type, const std::vector<BYTE>& data) {
    return RegSetValueExW(key_, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
  }
  HKEY key_ = nullptr;
};

TEST_F(RegistryValues, QueryReportsSizesTypesAndShortBuffers) {
  ASSERT_EQ(ERROR_SUCCESS, Set(u"Name", REG_SZ, Units(u"hello\0"sv)));
  DWORD type = 0, size = 0;
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key_, u"Name", nullptr, &type, nullptr, &size));  // size query
  EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
  EXPECT_EQ(12u, size);

  BYTE buffer[16];
  std::memset(buffer, 0xCC, sizeof buffer);
  size = 11;
  type = 0;
  EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExW(key_, u"Name", nullptr, &type, buffer, &size));
  EXPECT_EQ(12u, size) << "the size needed";
  EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
  size = 12;
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key_, u"Name", nullptr, nullptr, buffer, &size));
  EXPECT_EQ(Units(u"hello\0"sv), std::vector<BYTE>(buffer, buffer + size));
  EXPECT_EQ(0xCC, buffer[12]) << "nothing past the value";

  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegQueryValueExW(key_, u"Name", nullptr, nullptr, buffer, nullptr));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(key_, u"Other", nullptr, nullptr, nullptr, &size));
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key_, u"Name", nullptr, &type, nullptr, nullptr)) << "type only";

  ASSERT_EQ(ERROR_SUCCESS, Set(u"Empty", REG_BINARY, {}));
  size = 5;
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key_, u"Empty", nullptr, &type, buffer, &size));
  EXPECT_EQ(0u, size);
  EXPECT_EQ(ERROR_NOACCESS, RegSetValueExW(key_, u"Bad", 0, REG_BINARY, nullptr, 4));
}

TEST_F(RegistryValues, TheDefaultValueIsTheNullOrEmptyName) {
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(key_, nullptr, nullptr, nullptr, nullptr, nullptr))
      << "a key has no default value until one is set";
  ASSERT_EQ(ERROR_SUCCESS, Set(nullptr, REG_SZ, Units(u"first\0"sv)));
  ASSERT_EQ(ERROR_SUCCESS, Set(u"", REG_SZ, Units(u"second\0"sv)));
  char16_t text[16];
  DWORD size = sizeof text;
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key_, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size));
  EXPECT_THAT(text, U16Eq(u"second"));
  DWORD values = 0;
  RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                   nullptr);
  EXPECT_EQ(1u, values);
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueW(key_, u""));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueW(key_, nullptr));
}

TEST_F(RegistryValues, GetValueFiltersTypesAndTerminatesText) {
  setenv("CORVANE_TEST_CLIPS", "/media/clips", 1);
  const std::vector<BYTE> dword = {1, 0, 0, 0}, qword = {2, 0, 0, 0, 0, 0, 0, 0};
  struct Case {
    const char* what;
    DWORD storedType;
    std::vector<BYTE> stored;
    DWORD flags;
    LONG result;
    DWORD type;  // on success
    std::vector<BYTE> data;
  } cases[] = {
      {"terminated text", REG_SZ, Units(u"abc\0"sv), RRF_RT_REG_SZ, ERROR_SUCCESS, REG_SZ, Units(u"abc\0"sv)},
      {"text without terminator", REG_SZ, Units(u"abc"sv), RRF_RT_REG_SZ, ERROR_SUCCESS, REG_SZ, Units(u"abc\0"sv)},
      {"empty text", REG_SZ, {}, RRF_RT_REG_SZ, ERROR_SUCCESS, REG_SZ, Units(u"\0"sv)},
      {"text for a dword", REG_SZ, Units(u"1\0"sv), RRF_RT_REG_DWORD, ERROR_UNSUPPORTED_TYPE, 0, {}},
      {"dword", REG_DWORD, dword, RRF_RT_DWORD, ERROR_SUCCESS, REG_DWORD, dword},
      {"short dword", REG_DWORD, {1, 2}, RRF_RT_REG_DWORD, ERROR_DATATYPE_MISMATCH, 0, {}},
      {"binary of four as dword", REG_BINARY, dword, RRF_RT_DWORD, ERROR_SUCCESS, REG_BINARY, dword},
      {"binary of three as dword", REG_BINARY, {1, 2, 3}, RRF_RT_DWORD, ERROR_DATATYPE_MISMATCH, 0, {}},
      {"binary as binary", REG_BINARY, {1, 2, 3}, RRF_RT_REG_BINARY, ERROR_SUCCESS, REG_BINARY, {1, 2, 3}},
      {"qword", REG_QWORD, qword, RRF_RT_QWORD, ERROR_SUCCESS, REG_QWORD, qword},
      {"qword for a dword", REG_QWORD, qword, RRF_RT_DWORD, ERROR_UNSUPPORTED_TYPE, 0, {}},
      {"list", REG_MULTI_SZ, Units(u"a\0b\0\0"sv), RRF_RT_REG_MULTI_SZ, ERROR_SUCCESS, REG_MULTI_SZ,
       Units(u"a\0b\0\0"sv)},
      {"list without its end", REG_MULTI_SZ, Units(u"a\0b"sv), RRF_RT_REG_MULTI_SZ, ERROR_SUCCESS, REG_MULTI_SZ,
       Units(u"a\0b\0\0"sv)},
      {"expanded", REG_EXPAND_SZ, Units(u"%CORVANE_TEST_CLIPS%\\a %UNSET_CORVANE_NAME%\0"sv), RRF_RT_REG_SZ,
       ERROR_SUCCESS, REG_SZ, Units(u"/media/clips\\a %UNSET_CORVANE_NAME%\0"sv)},
      {"not expanded", REG_EXPAND_SZ, Units(u"%CORVANE_TEST_CLIPS%"sv), RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
       ERROR_SUCCESS, REG_EXPAND_SZ, Units(u"%CORVANE_TEST_CLIPS%\0"sv)},
      {"expand type needs no-expand", REG_EXPAND_SZ, Units(u"x\0"sv), RRF_RT_REG_EXPAND_SZ, ERROR_INVALID_PARAMETER,
       0, {}},
      {"any", REG_NONE, {7}, RRF_RT_ANY, ERROR_SUCCESS, REG_NONE, {7}},
      {"other type, any", 0x40, {7}, RRF_RT_ANY, ERROR_SUCCESS, 0x40, {7}},
      {"other type, binary", 0x40, {7}, RRF_RT_REG_BINARY, ERROR_UNSUPPORTED_TYPE, 0, {}},
      {"no type", REG_DWORD, dword, 0, ERROR_INVALID_PARAMETER, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(ERROR_SUCCESS, Set(u"v", c.storedType, c.stored));
    DWORD type = 0xFFFF, size = 0;
    ASSERT_EQ(c.result, RegGetValueW(key_, nullptr, u"v", c.flags, &type, nullptr, &size));
    if (c.result != ERROR_SUCCESS) continue;
    EXPECT_EQ(c.data.size(), size) << "the size query counts what is added";
    std::vector<BYTE> data(size + 4, 0xCC);
    size = static_cast<DWORD>(data.size());
    ASSERT_EQ(ERROR_SUCCESS, RegGetValueW(key_, nullptr, u"v", c.flags, &type, data.data(), &size));
    EXPECT_EQ(c.type, type);
    EXPECT_EQ(c.data, std::vector<BYTE>(data.begin(), data.begin() + size));
  }
  unsetenv("CORVANE_TEST_CLIPS");
}

TEST_F(RegistryValues, GetValueReadsASubkeyAndReportsShortBuffers) {
  ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(key_, u"Deeper\\Still", u"Name", REG_SZ, u"abc", 6));  // no terminator
  char16_t text[4];
  DWORD size = 6;
  EXPECT_EQ(ERROR_MORE_DATA, RegGetValueW(key_, u"Deeper\\Still", u"Name", RRF_RT_REG_SZ, nullptr, text, &size));
  EXPECT_EQ(8u, size);
  EXPECT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_CURRENT_USER, u"Software\\Values\\Deeper\\Still", u"Name",
                                        RRF_RT_REG_SZ, nullptr, text, &size));
  EXPECT_THAT(text, U16Eq(u"abc"));

  std::memset(text, 0x55, sizeof text);
  size = sizeof text;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegGetValueW(key_, u"Deeper\\Still", u"Missing", RRF_RT_ANY | RRF_ZEROONFAILURE,
                                               nullptr, text, &size));
  EXPECT_EQ(u'\0', text[0]) << "zeroed on failure";
  EXPECT_EQ(u'\0', text[3]);
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegGetValueW(key_, u"Nowhere", u"Name", RRF_RT_ANY, nullptr, nullptr, &size));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegGetValueW(key_, nullptr, u"Name", RRF_RT_ANY, nullptr, text, nullptr));
}

TEST_F(RegistryValues, EnumerationGivesNamesTypesAndData) {
  ASSERT_EQ(ERROR_SUCCESS, Set(u"Second", REG_BINARY, {1, 2, 3, 4, 5}));
  ASSERT_EQ(ERROR_SUCCESS, Set(u"First", REG_DWORD, {9, 0, 0, 0}));
  ASSERT_EQ(ERROR_SUCCESS, Set(u"Second", REG_BINARY, {6}));  // replaced in place
  char16_t name[16];
  DWORD chars = 16, type = 0, size = 0;
  EXPECT_EQ(ERROR_SUCCESS, RegEnumValueW(key_, 0, name, &chars, nullptr, &type, nullptr, &size));
  EXPECT_THAT(name, U16Eq(u"Second"));
  EXPECT_EQ(6u, chars);
  EXPECT_EQ(static_cast<DWORD>(REG_BINARY), type);
  EXPECT_EQ(1u, size);
  BYTE data[2];
  chars = 16;
  size = 0;
  EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueW(key_, 1, name, &chars, nullptr, &type, data, &size));
  EXPECT_EQ(4u, size);
  chars = 16;
  EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumValueW(key_, 2, name, &chars, nullptr, nullptr, nullptr, nullptr));
}

std::string CpuInfoField(const std::string& field) {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    key.erase(key.find_last_not_of(" \t") + 1);
    if (key != field) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t") + 1);
    return value;
  }
  return std::string();
}

TEST_F(RegistryValues, TheProcessorIsDescribedFromTheMachineAndReadOnly) {
  constexpr const char16_t* kCpu = u"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
  HKEY cpu;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCpu, 0, KEY_READ, &cpu));
  char16_t text[256];
  DWORD size = sizeof text, type = 0;
  ASSERT_EQ(ERROR_SUCCESS, RegGetValueW(cpu, nullptr, u"ProcessorNameString", RRF_RT_REG_SZ, &type, text, &size));
  EXPECT_EQ(corvane::win::ToUtf16(CpuInfoField("model name")), std::u16string(text));
  size = sizeof text;
  ASSERT_EQ(ERROR_SUCCESS, RegGetValueW(cpu, nullptr, u"Identifier", RRF_RT_REG_SZ, &type, text, &size));
  const std::string identifier = corvane::test::Narrow(text);
  if (!CpuInfoField("vendor_id").empty()) {
    EXPECT_THAT(identifier,
                testing::MatchesRegex("(Intel64|AMD64) Family [0-9]+ Model [0-9]+ Stepping [0-9]+, [^ ]+"));
    EXPECT_THAT(identifier, testing::HasSubstr("Family " + CpuInfoField("cpu family") + " Model " +
                                               CpuInfoField("model") + " Stepping " + CpuInfoField("stepping") + ", " +
                                               CpuInfoField("vendor_id")));
  }
  DWORD mhz = 0;
  size = sizeof mhz;
  ASSERT_EQ(ERROR_SUCCESS, RegGetValueW(cpu, nullptr, u"~MHz", RRF_RT_REG_DWORD, &type, &mhz, &size));
  EXPECT_EQ(static_cast<DWORD>(REG_DWORD), type);
  if (const std::string cpuMhz = CpuInfoField("cpu MHz"); !cpuMhz.empty()) {
    EXPECT_EQ(static_cast<DWORD>(std::lround(std::strtod(cpuMhz.c_str(), nullptr))), mhz);
  }
  char16_t sub[8];
  DWORD chars = 8;
  HKEY processors;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"hardware\\description\\system\\centralprocessor", 0,
                                         KEY_READ, &processors));
  EXPECT_EQ(ERROR_SUCCESS, RegEnumKeyExW(processors, 0, sub, &chars, nullptr, nullptr, nullptr, nullptr));
  EXPECT_THAT(sub, U16Eq(u"0"));
  RegCloseKey(processors);

  HKEY all;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCpu, 0, KEY_ALL_ACCESS, &all));
  const DWORD one = 1;
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegSetValueExW(all, u"~MHz", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4));
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteValueW(all, u"~MHz"));
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegSetKeyValueW(HKEY_LOCAL_MACHINE, u"HARDWARE\\Extra", u"v", REG_DWORD, &one, 4));
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"HARDWARE"));
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(HKEY_LOCAL_MACHINE, kCpu));
  RegCloseKey(all);
  RegCloseKey(cpu);

  // Machine-wide keys that are not kept here are simply absent.
  HKEY missing;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND,
            RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Enum", 0, KEY_READ, &missing));
}

}  // namespace
