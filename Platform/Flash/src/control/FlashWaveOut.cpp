/*
 * Moves 16-bit PCM from a FlashSoundTrack to a wave-out device in a ring of reused blocks. Open
 * writes the first ones; from then on the device's callbacks drive the refilling through Done, and
 * TopUp retries what was refused. m_lock keeps these paths apart, and Queue expects its caller to
 * hold it.
 */
#include "FlashWaveOut.h"

namespace corvane::flash {

bool FlashWaveOut::Open(std::unique_ptr<FlashSoundTrack> track) {
  Close();
  if (!track) return false;
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = static_cast<WORD>(track->Channels());
  format.nSamplesPerSec = static_cast<DWORD>(track->Rate());
  format.wBitsPerSample = 16;
  // Two bytes per sample: 44100 Hz stereo gives 4 bytes per frame and 176400 per second.
  format.nBlockAlign = static_cast<WORD>(format.nChannels * 2);
  format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
  HWAVEOUT device = nullptr;
  if (waveOutOpen(&device, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(&FlashWaveOut::OnMessage),
                  reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION) != MMSYSERR_NOERROR)
    return false;
  std::lock_guard lock(m_lock);
  m_track = std::move(track);
  m_device = device;
  m_closing = false;
  m_ended = false;
  // 44100 Hz gives 2205 frames per block. The minimum of 1 matters at very low rates, where a
  // block of no frames would look like the end of the sound.
  m_blockFrames = std::max(1, m_track->Rate() * kBlockMs / 1000);
  // Created at its full size and not resized while the device is open, because the device keeps
  // pointers to the headers and samples inside.
  m_blocks = std::vector<Block>(kHeaders);
  for (Block& block : m_blocks) {
    block.samples.resize(static_cast<size_t>(m_blockFrames) * m_track->Channels());
    block.header.lpData = reinterpret_cast<LPSTR>(block.samples.data());
    block.header.dwBufferLength = static_cast<DWORD>(block.samples.size() * 2);
    waveOutPrepareHeader(m_device, &block.header, sizeof(WAVEHDR));
  }
  for (Block& block : m_blocks)
    if (!Queue(block)) break;
  return true;
}

void FlashWaveOut::TopUp() {
  std::lock_guard lock(m_lock);
  if (!m_device || m_closing) return;
  for (Block& block : m_blocks)
    if (!block.queued && !Queue(block)) break;
}

void FlashWaveOut::Close() {
  HWAVEOUT device = nullptr;
  {
    // The lock is released before the reset below: that call brings callbacks which take it in
    // Done, and waiting for them while holding it could deadlock.
    std::lock_guard lock(m_lock);
    if (!m_device) return;
    m_closing = true;
    device = m_device;
  }
  // Callbacks that still come find the sound closing and write nothing.
  waveOutReset(device);
  // Possible only after the reset, which has taken the headers off the device's queue.
  for (Block& block : m_blocks) waveOutUnprepareHeader(device, &block.header, sizeof(WAVEHDR));
  waveOutClose(device);
  std::lock_guard lock(m_lock);
  m_device = nullptr;
  m_blocks.clear();
  m_track.reset();
}

void FlashWaveOut::OnMessage(HWAVEOUT, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
  if (message == WOM_DONE && instance) reinterpret_cast<FlashWaveOut*>(instance)->Done(reinterpret_cast<WAVEHDR*>(param1));
}

void FlashWaveOut::Done(WAVEHDR* header) {
  std::lock_guard lock(m_lock);
  for (Block& block : m_blocks) {
    if (&block.header != header) continue;
    block.queued = false;
    if (!m_closing) Queue(block);
    return;
  }
}

bool FlashWaveOut::Queue(Block& block) {
  if (!block.pending) {
    if (m_ended) return false;
    const int frames = m_track->Read(block.samples.data(), m_blockFrames);
    // A short read marks the end, but its frames are still played: 800 stereo frames make a last
    // block of 3200 bytes.
    if (frames < m_blockFrames) m_ended = true;
    if (frames == 0) return false;
    block.header.dwBufferLength = static_cast<DWORD>(frames) * m_track->Channels() * 2;
    block.pending = true;
  }
  // Clears this flag alone, since the device needs the prepared flag to stay set for the next
  // write.
  block.header.dwFlags &= ~WHDR_DONE;
  // A refused block keeps its samples; TopUp writes it again.
  if (waveOutWrite(m_device, &block.header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) return false;
  block.pending = false;
  block.queued = true;
  return true;
}

}  // namespace corvane::flash
