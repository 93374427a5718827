// The memory of surfaces. Pictures of a media path come and go at the same sizes frame after
// frame: large blocks are kept for the next texture of their size, so that it is zeroed in place
// instead of faulting in fresh pages. A bounded number of bytes is kept; the rest goes back.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "Internal.h"

namespace corvane::d3d11 {
namespace {

constexpr size_t kKeptFrom = size_t(1) << 20;   // smaller blocks come and go through the system
constexpr size_t kKeptMax = size_t(256) << 20;  // bytes kept at most
constexpr size_t kBandBytes = size_t(4) << 20;  // blocks zeroed by the band threads from this size

class Kept {
 public:
  // Never destroyed: textures may go while the process ends, after static objects went.
  static Kept& Get() {
    static Kept* kept = new Kept;
    return *kept;
  }
  Kept(const Kept&) = delete;
  Kept& operator=(const Kept&) = delete;

  void* Take(size_t bytes) {
    std::lock_guard hold(m_lock);
    const auto found = m_blocks.find(bytes);
    if (found == m_blocks.end()) return nullptr;
    void* block = found->second;
    m_blocks.erase(found);
    m_bytes -= bytes;
    return block;
  }
  // False when the block is not kept.
  bool Keep(void* block, size_t bytes) {
    std::lock_guard hold(m_lock);
    if (m_bytes + bytes > kKeptMax) return false;
    m_blocks.emplace(bytes, block);
    m_bytes += bytes;
    return true;
  }

 private:
  Kept() = default;

  std::mutex m_lock;
  std::multimap<size_t, void*> m_blocks;
  size_t m_bytes = 0;
};

void Zero(void* block, size_t bytes) {
  const unsigned bands = bytes < kBandBytes ? 1 : BandThreadCount();
  BYTE* base = static_cast<BYTE*>(block);
  win::BandsRun(int(bands), [&](unsigned band) {
    const size_t from = bytes * band / bands, to = bytes * (band + 1) / bands;
    std::memset(base + from, 0, to - from);
  });
}

}  // namespace

void* SurfaceMemoryTake(size_t bytes) {
  if (bytes >= kKeptFrom)
    if (void* block = Kept::Get().Take(bytes)) {
      Zero(block, bytes);
      return block;
    }
  return std::calloc(std::max<size_t>(bytes, 1), 1);
}

void SurfaceMemoryGive(void* block, size_t bytes) {
  if (!block) return;
  if (bytes >= kKeptFrom && Kept::Get().Keep(block, bytes)) return;
  std::free(block);
}

}  // namespace corvane::d3d11
