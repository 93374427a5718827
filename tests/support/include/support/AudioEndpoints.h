// The audio endpoint settings of a test: a private registry with ALSA's devices left out unless a
// test asks for them, the built-in endpoints it lists, and WAV files made for it.
#pragma once
#include <string>
#include <vector>

#include "corvane/audioendpoints.h"
#include "support/Support.h"

namespace corvane::test {

class AudioEndpointsTest : public PrivateEnvTest {
 protected:
  void SetUp() override;
  void TearDown() override;  // removes the scripted endpoints

  void AlsaSet(bool listed);
  void EndpointsSet(const std::u16string& lines);
  void DefaultSet(EDataFlow flow, const std::u16string& name);
  // A 16-bit PCM WAV file of interleaved samples.
  std::u16string WavWrite(const std::string& file, DWORD rate, WORD channels, const std::vector<int16_t>& samples);
  // Texts of a WAV file's format and its sample bytes, or false.
  static bool WavRead(const std::u16string& path, WAVEFORMATEX* format, std::vector<BYTE>* data);
};

}  // namespace corvane::test
