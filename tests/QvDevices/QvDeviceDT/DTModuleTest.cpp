/*
 * Builds the kit configuration, frames and reference data that the DekTec tests work with. The
 * fixture brackets each test with COM and empties the kit's configuration before COM goes. Frames
 * come from the frame factory, and expected pictures are compared through the hashes ffmpeg
 * prints, which are read by way of the general command helper.
 */
#include "DTModuleTest.h"

#include <sstream>

#include "Base/VxModule.h"
#include "Base/VxVideoFormat.h"
#include "objbase.h"

namespace dtmodule_test {

std::string CardConfig(const std::string& clock, const std::string& record, const std::string& extra) {
  std::string output = record.empty() ? "{}" : "{\"record\":\"" + record + "\"}";
  std::string channels = "{\"index\":0,\"port\":1,\"out\":true,\"output\":" + output +
                         "},{\"index\":1,\"port\":2,\"in\":true,\"input\":{\"source\":\"loop\",\"loop_serial\":" +
                         std::to_string(kSerial) + ",\"loop_port\":1}}";
  // The comma is added here, so extra is one or more complete channel objects without a leading
  // comma.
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

CComPtr<IQvFrame> FrameMake(const VX_VID_PROPS& video, const BYTE* picture, const VX_AUD_PROPS& audio,
                            const float* samples, LONG count) {
  VX_AV_PROPS props{};
  props.vidProps = video;
  props.audProps = audio;
  CComPtr<IUnknown> made;
  CComPtr<IQvFrame> frame;
  IQvFactory* factory = QvFactory_Get();
  if (!factory) return frame;
  factory->QvFrameCreateFromMem(&props, reinterpret_cast<LONGLONG>(picture), count, reinterpret_cast<LONGLONG>(samples),
                                &made.p, nullptr);
  // QueryInterface adds a reference of its own for frame, and made drops the factory's on return.
  // If creation fails, the result is a null pointer.
  if (made) made->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(&frame.p));
  return frame;
}

VX_VID_PROPS VideoOf(eVxVideoFormat format, eQvCC fcc) {
  VX_VID_PROPS props{};
  props.eVideoFormat = format;
  props.fccType = fcc;
  VidPropsRowBytesFix(&props, false, true);
  return props;
}

std::vector<std::string> CommandLines(const std::string& command) {
  std::string out;
  corvane::test::RunCommand(command, &out);
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> FrameHashes(const std::string& ffmpegArgs) {
  std::vector<std::string> hashes;
  for (const std::string& line : CommandLines("ffmpeg -v error " + ffmpegArgs + " -f framemd5 -")) {
    // Skips the header lines of framemd5; the empty test comes first because line[0] needs a
    // character.
    if (line.empty() || line[0] == '#') continue;
    // find_last_of looks for either character, so "0, 1, 1, 1, 4147200, ab12" gives "ab12".
    // Without a separator npos + 1 wraps to 0 and the whole line is kept.
    hashes.push_back(line.substr(line.find_last_of(", ") + 1));
  }
  return hashes;
}

std::u16string RegText(HKEY root, const std::u16string& key, LPCWSTR name) {
  char16_t value[512] = {};
  // The size is in bytes, 1024 here, terminator included; a longer text or a value that is not a
  // string fails and reads as empty.
  DWORD bytes = sizeof(value);
  if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &bytes) != ERROR_SUCCESS) return u"";
  return value;
}

}  // namespace dtmodule_test
