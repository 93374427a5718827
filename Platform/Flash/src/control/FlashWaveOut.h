// The control's sound: its movie's sound track played through the wave-out calls of "Winmm.dll"
// on the default device, with a callback function. Several headers are kept queued; each WOM_DONE
// refills the header that came back and writes it again, until the sound ends.
#pragma once
#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "Flash/FlashSoundTrack.h"
#include "mmsystem.h"

namespace corvane::flash {

class FlashWaveOut {
 public:
  static constexpr int kHeaders = 4;
  static constexpr int kBlockMs = 50;

  FlashWaveOut() = default;
  ~FlashWaveOut() { Close(); }
  FlashWaveOut(const FlashWaveOut&) = delete;
  FlashWaveOut& operator=(const FlashWaveOut&) = delete;

  // Opens the device on the calling thread for `track` and queues the first blocks. False when
  // the device does not open (the movie then plays without sound).
  bool Open(std::unique_ptr<FlashSoundTrack> track);
  // Writes again the headers that came back while a write was refused.
  void TopUp();
  // Hands every header back (waveOutReset), then closes the device.
  void Close();

 private:
  struct Block {
    WAVEHDR header{};
    std::vector<int16_t> samples;
    bool queued = false;   // written and not yet back
    bool pending = false;  // holds samples the device has not taken yet
  };
  static void OnMessage(HWAVEOUT device, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2);
  void Done(WAVEHDR* header);
  // Fills the block with the next samples (unless it still holds refused ones) and writes it;
  // false at the end of the sound or when the device refused it.
  bool Queue(Block& block);

  std::mutex m_lock;
  std::unique_ptr<FlashSoundTrack> m_track;
  HWAVEOUT m_device = nullptr;
  std::vector<Block> m_blocks;
  int m_blockFrames = 0;
  bool m_closing = false;
  bool m_ended = false;  // the sound track has no more samples
};

}  // namespace corvane::flash
