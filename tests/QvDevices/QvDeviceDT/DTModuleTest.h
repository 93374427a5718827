// What the DekTec module's tests share: a kit configuration with one card of an output (recorded)
// and an input looped from it, and the module's classes made through the test program's manifest.
#pragma once
#include <filesystem>
#include <string>

#include "DtKitControl.h"
#include "TypeLib/Quorvel.h"
#include "atlbase.h"
#include "support/Support.h"

namespace dtmodule_test {

inline constexpr long long kSerial = 1234567;
inline constexpr int kOutPort = 1;  // channel 0
inline constexpr int kInPort = 2;   // channel 1, looped from the output
inline constexpr char16_t kModule[] = u"Corvane.Device.DT.x64.dll";

// One card: output channel 0 recording to `record` (none when empty) and input channel 1 looped
// from it; `extra` adds channel objects.
std::string CardConfig(const std::string& clock, const std::string& record, const std::string& extra = "");

class DTModuleTest : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Configures the kit; false (with a test failure) when it refuses the text.
  bool Configure(const std::string& json);
  std::filesystem::path Record() const { return Dir() / "out.nut"; }
};

// The text of a registry value (empty when missing).
std::u16string RegText(HKEY root, const std::u16string& key, LPCWSTR name);

}  // namespace dtmodule_test
