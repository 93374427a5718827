// Shared parts of the encoder module's tests: the object made from the module file itself (the
// test programs' manifests give its class to the writer tests' stand-in), a source of frames from
// the frame factory (ffmpeg's testsrc2 in UYVY, interlaced, with a stereo 48 kHz sine) and
// ffprobe's view of a written file.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "TypeLib/Internal.h"
#include "TypeLib/Quorvel.h"
#include "TypeLib/TESSALYLib.h"
#include "atlbase.h"
#include "support/Support.h"

namespace corvane::test::writerffm {

inline constexpr int kWidth = 352;
inline constexpr int kHeight = 288;
inline constexpr double kRate = 25.0;
inline constexpr int kSamplesPerFrame = 1920;

// A new object of the encoder module's class.
CComPtr<IVxObject_I> NewWriterFFM();

// The source: `frames` pictures of testsrc2 and their sound, as raw files made once a run.
struct Source {
  std::filesystem::path video;  // uyvy422
  std::filesystem::path audio;  // s16le, 2 channels
  int frames = 0;
};
const Source& TestSource();

// Frame `n` of the source from the frame factory; with another size, a picture of that size made of
// the frame's first bytes.
CComPtr<IUnknown> SourceFrame(int n, int width = kWidth, int height = kHeight);

// The format of a frame a test makes: UYVY of this size, scan and rate, 48 kHz 16-bit sound of
// `channels` (an even number) channels, or none for 0.
struct FrameFormat {
  int width = kWidth, height = kHeight;
  eVxInterlace interlace = eVxI_Field1First;
  double rate = kRate;
  int channels = 2;
};
// Frame `n` (timed at `format.rate`) with picture `n` of a raw UYVY file of `fileWidth` x
// `fileHeight` pictures (a picture of another size made of its first bytes) and the source's sound
// from that time on, each pair of channels carrying its stereo.
CComPtr<IUnknown> RawFrame(const std::filesystem::path& video, int fileWidth, int fileHeight, const FrameFormat& format,
                           int n);

// Configures `writer` for `destination` with `params`, starts it and sends the first `frames`
// frames; the first failure in `*failure` (S_OK when none), the number of frames taken.
int Record(IUnknown* writer, const std::string& destination, const std::u16string& params, int frames,
           HRESULT* failure = nullptr);

// ffprobe's answer for one entry list ("stream=codec_name" ...), as "key=value" lines.
std::string Probe(const std::filesystem::path& file, const std::string& entries, const std::string& streams = "");
// The value of `key` in probe lines (the first one), empty when missing.
std::string ProbeValue(const std::string& lines, const std::string& key);

// A private environment with the multithreaded apartment entered; `withSource` also asserts that
// the test source could be made.
class WriterFFMFixture : public PrivateEnvTest {
 protected:
  explicit WriterFFMFixture(bool withSource = false) : m_withSource(withSource) {}
  void SetUp() override {
    PrivateEnvTest::SetUp();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (m_withSource) {
      ASSERT_FALSE(TestSource().video.empty());
    }
  }
  void TearDown() override {
    CoUninitialize();
    PrivateEnvTest::TearDown();
  }

 private:
  bool m_withSource;
};

std::u16string U16(const std::string& text);
std::string Utf8(const std::u16string& text);
std::string PropText(IUnknown* object, const char16_t* key);

}  // namespace corvane::test::writerffm
