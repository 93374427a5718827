// What the DekTec module's tests share: a kit configuration with one card of an output (recorded)
// and an input looped from it, and the module's classes made through the test program's manifest.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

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

// A frame of the frame factory: the picture (or a black one when null) and `samples` sample frames
// of float audio in `audio` (none when 0).
CComPtr<IQvFrame> FrameMake(const VX_VID_PROPS& video, const BYTE* picture, const VX_AUD_PROPS& audio,
                            const float* samples, LONG count);
// The record of a named format in a FourCC, normalised.
VX_VID_PROPS VideoOf(eVxVideoFormat format, eQvCC fcc);

// The lines of a command's output.
std::vector<std::string> CommandLines(const std::string& command);
// The hashes of `ffmpeg -f framemd5` output lines of one stream (the last field of each line).
std::vector<std::string> FrameHashes(const std::string& ffmpegArgs);

// The text of a registry value (empty when missing).
std::u16string RegText(HKEY root, const std::u16string& key, LPCWSTR name);

}  // namespace dtmodule_test
