/*
 * Puts scripted audio settings into the registry for a test and converts 16-bit samples to and
 * from WAV files. The setters write values under one key in HKEY_CURRENT_USER, which is why the
 * base fixture's environment has to be in place first. WavWrite lays out a fixed 44-byte header,
 * and WavRead picks its fields from the same offsets.
 */
#include "support/AudioEndpoints.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "win/registry.h"
#include "win/utf.h"

namespace corvane::test {

void AudioEndpointsTest::SetUp() {
  PrivateEnvTest::SetUp();
  // Has to follow the base SetUp, which points CORVANE_REGISTRY at this test's own file.
  AlsaSet(false);
}

void AudioEndpointsTest::TearDown() {
  // Comes before the base TearDown, which restores the environment and deletes the test's folder.
  audio::ScriptedEndpointsClear();
  PrivateEnvTest::TearDown();
}

void AudioEndpointsTest::AlsaSet(bool listed) {
  const DWORD value = listed ? 1 : 0;
  RegSetKeyValueW(HKEY_CURRENT_USER, audio::kSettingsKey, u"alsa", REG_DWORD, &value, sizeof(value));
}

namespace {
// The byte count includes the terminating null: u"ab" is stored as 6 bytes.
void TextSet(const char16_t* value, const std::u16string& text) {
  RegSetKeyValueW(HKEY_CURRENT_USER, audio::kSettingsKey, value, REG_SZ, text.c_str(),
                  static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}
// Little-endian, as RIFF wants it: Put(out, 0x1234, 2) appends 0x34, then 0x12. `bytes` may be at
// most 4, the width of `v`.
void Put(std::string& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
// Inverse of Put. The caller checks that `at + bytes` lies inside `in`. Without the unsigned char
// step, a byte of 0x80 or more would be sign-extended over the higher bytes.
uint32_t Get(const std::string& in, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
  return v;
}
}  // namespace

void AudioEndpointsTest::EndpointsSet(const std::u16string& lines) { TextSet(u"endpoints", lines); }

void AudioEndpointsTest::DefaultSet(EDataFlow flow, const std::u16string& name) {
  TextSet(flow == eRender ? u"default_render" : u"default_capture", name);
}

std::u16string AudioEndpointsTest::WavWrite(const std::string& file, DWORD rate, WORD channels,
                                            const std::vector<int16_t>& samples) {
  const auto path = Dir() / file;
  std::string out = "RIFF";
  const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
  // The RIFF size leaves out the first 8 bytes: 4 for "WAVE", 24 for the fmt chunk and 8 for the
  // data heading make 36. Three samples give data = 6, a size field of 42 and a file of 50 bytes.
  Put(out, 36 + data, 4);
  out += "WAVEfmt ";
  Put(out, 16, 4);
  Put(out, 1, 2);
  Put(out, channels, 2);
  Put(out, rate, 4);
  Put(out, rate * channels * 2, 4);
  Put(out, channels * 2, 2);
  Put(out, 16, 2);
  out += "data";
  Put(out, data, 4);
  for (int16_t s : samples) Put(out, static_cast<uint16_t>(s), 2);
  std::ofstream(path, std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
  return corvane::win::ToUtf16(path.string());
}

bool AudioEndpointsTest::WavRead(const std::u16string& path, WAVEFORMATEX* format, std::vector<BYTE>* data) {
  std::ifstream in(corvane::win::ToUtf8(path), std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.size() < 44 || file.compare(0, 4, "RIFF") != 0) return false;
  std::memset(format, 0, sizeof(*format));
  format->wFormatTag = static_cast<WORD>(Get(file, 20, 2));
  format->nChannels = static_cast<WORD>(Get(file, 22, 2));
  format->nSamplesPerSec = Get(file, 24, 4);
  format->nAvgBytesPerSec = Get(file, 28, 4);
  format->nBlockAlign = static_cast<WORD>(Get(file, 32, 2));
  format->wBitsPerSample = static_cast<WORD>(Get(file, 34, 2));
  const uint32_t bytes = Get(file, 40, 4);
  // Bytes after the data are ignored. On this failure `format` is already filled in, while `data`
  // is untouched.
  if (44 + static_cast<size_t>(bytes) > file.size()) return false;
  data->assign(file.begin() + 44, file.begin() + 44 + bytes);
  return true;
}

}  // namespace corvane::test
