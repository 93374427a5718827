// A receiver of a playing list's frames that keeps, per frame, what the sound and picture checks
// read: the mean luma, the sample count, the loudest sample, the samples (left channel) that
// click above half scale, and the frame's loudness record.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "PlayingPlaylist.h"
#include "TypeLib/Internal.h"
#include "TypeLib/Quorvel.h"
#include "com/refcounted.h"

namespace play_test {

class MediaLevels : public CRefCounted<MediaLevels, IVxReceiver_I> {
 public:
  struct Level {
    double luma = 0;
    LONG samples = 0;
    LONG channels = 0;
    int peak = 0;
    std::vector<LONG> clicks;
    bool sound = false;  // the frame carries sound (of any sample format)
    LONG metered = 0;    // channels of its loudness record
    float rms = 0;       // the record's RMS level of channel 0, in dB
  };
  STDMETHOD(MediaReceive)(BSTR, IUnknown*, IUnknown* in) override {
    CComQIPtr<IQvFrame> frame(in);
    if (!frame) return E_NOINTERFACE;
    Level level;
    QV_VID_PTR ptr{};
    if (frame->QvVideoGetBytesEx(&ptr) == S_OK && ptr.lpVideoPlanes[0]) {
      double sum = 0;
      const auto* plane = reinterpret_cast<const BYTE*>(ptr.lpVideoPlanes[0]);
      for (LONG y = 0; y < ptr.szVideoPlanes[0].cy; ++y)
        for (LONG x = 0; x < ptr.szVideoPlanes[0].cx; ++x) sum += plane[y * ptr.cbVideoRowBytes[0] + x];
      level.luma = sum / (double(ptr.szVideoPlanes[0].cx) * ptr.szVideoPlanes[0].cy);
    }
    VX_AV_PROPS props{};
    frame->QvAVPropsGet(&props, nullptr);
    LONG bytes = 0;
    LONGLONG address = 0;
    const LONG channels = props.audProps.nChannels;
    level.channels = channels;
    level.metered = props.ancData.audOutput.nValidChannels;
    level.rms = props.ancData.audOutput.arrRMS[0];
    level.sound = SUCCEEDED(frame->QvAudioGetBytes(&bytes, &address)) && address && bytes > 0;
    if (level.sound && channels > 0 && props.audProps.nBitsPerSample == 16) {
      level.samples = bytes / (2 * channels);
      const auto* pcm = reinterpret_cast<const int16_t*>(address);
      for (LONG i = 0; i < level.samples; ++i) {
        const int sample = std::abs(int(pcm[i * channels]));
        level.peak = std::max(level.peak, sample);
        if (sample > 16000) level.clicks.push_back(i);
      }
    }
    std::lock_guard lock(m_lock);
    m_levels.push_back(std::move(level));
    return S_OK;
  }
  STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override { return S_OK; }
  STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override { return S_OK; }
  std::vector<Level> Levels() {
    std::lock_guard lock(m_lock);
    return m_levels;
  }

 private:
  std::mutex m_lock;
  std::vector<Level> m_levels;
};

// A clip of a lavfi picture source and a lavfi sound source (48 kHz stereo PCM), 25 frames per
// second H.264 yuv420p, `seconds` long.
inline bool MakeLavfiClip(const std::string& path, double seconds, const std::string& video, const std::string& audio) {
  return corvane::test::RunCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i " + video + ":rate=25 -f lavfi -i \"" +
                                   audio + "\" -t " + std::to_string(seconds) +
                                   " -pix_fmt yuv420p -c:v libx264 -g 25 -c:a pcm_s16le -ac 2 '" + path + "'");
}

// A playing list whose frames also reach a MediaLevels receiver, with a folder of clips that a
// suite makes once (ClipsFolderMake in its SetUpTestSuite).
class LevelledPlaylist : public PlayingPlaylist {
 protected:
  static void ClipsFolderMake(const char* prefix) { dir_ = new std::filesystem::path(corvane::test::MakeTempDir(prefix)); }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    PlayingPlaylist::SetUp();
    INT sending = 0;
    ASSERT_HR(S_OK, playlist->SenderChannelAdd(levels_, CComBSTR(u"levels"), CComBSTR(u"rate_control=0"), &sending));
  }
  static std::string Clip(const char* name) { return (*dir_ / name).string(); }

  inline static std::filesystem::path* dir_ = nullptr;
  CComPtr<MediaLevels> levels_ = MediaLevels::Make();
};

}  // namespace play_test
