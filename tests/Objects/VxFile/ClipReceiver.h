// For the tests that play real clips: clips made by ffmpeg, a wait for what playing them brings,
// and a receiver of the file object's frames. The receiver keeps each frame's time, sound and the
// colour in the middle of its picture, counts ends of media and flushes, and keeps the order in
// which they came ('f' frame, 'e' end, 'u' flush). It may hold each frame a while, or stop taking
// frames at a limit until the limit is raised.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/VxModule.h"
#include "TypeLib/Internal.h"
#include "TypeLib/Quorvel.h"
#include "com/refcounted.h"
#include "support/Support.h"

namespace corvane::test {

// A clip of `seconds` at 25 fps, 160x90, in one colour, with a 440 Hz stereo tone at 48 kHz.
inline std::u16string ColourClip(const std::filesystem::path& dir, const char* name, const char* colour, int seconds) {
  const std::string path = (dir / name).string();
  const std::string d = std::to_string(seconds);
  EXPECT_TRUE(RunCommand("ffmpeg -v error -y -f lavfi -i color=" + std::string(colour) + ":s=160x90:r=25:d=" + d +
                         " -f lavfi -i sine=f=440:d=" + d +
                         " -ac 2 -ar 48000 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest '" + path + "'"));
  return std::u16string(path.begin(), path.end());
}

// Polls `done` until it holds (true) or `seconds` have passed (false).
inline bool WaitFor(const std::function<bool()>& done, int seconds = 20) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class ClipReceiver : public CRefCounted<ClipReceiver, IVxReceiver_I> {
 public:
  struct Got {
    VX_TIME time;
    LONG samples;
    LONG width, height;
    char colour;  // 'r', 'g', 'b' or '?'
    std::u16string stream;
    IUnknown* sender;  // only compared, never called
  };
  STDMETHOD(MediaReceive)(BSTR name, IUnknown* sender, IUnknown* frame) override {
    ++entered_;
    if (delayMs_) Sleep(delayMs_);
    CComQIPtr<IQvFrame> f(frame);
    Got got{};
    VX_AV_PROPS props{};
    if (f) {
      f->QvTimeGet(&got.time);
      f->QvAVPropsGet(&props, &got.samples);
    }
    got.width = props.vidProps.nWidth;
    got.height = props.vidProps.nHeight;
    got.colour = Colour(frame);
    got.stream = name ? name : u"";
    got.sender = sender;
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return got_.size() < limit_; });
    got_.push_back(got);
    order_ += 'f';
    cv_.notify_all();
    return S_OK;
  }
  STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override {
    std::lock_guard lock(mutex_);
    ++ends_;
    order_ += 'e';
    cv_.notify_all();
    return S_OK;
  }
  STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override {
    std::lock_guard lock(mutex_);
    ++flushes_;
    flushAt_.push_back(got_.size());
    order_ += 'u';
    cv_.notify_all();
    return S_OK;
  }

  std::vector<Got> Frames() {
    std::lock_guard lock(mutex_);
    return got_;
  }
  int Ends() {
    std::lock_guard lock(mutex_);
    return ends_;
  }
  // The number of frames that had arrived at each flush.
  std::vector<size_t> Flushes() {
    std::lock_guard lock(mutex_);
    return flushAt_;
  }
  std::string Order() {
    std::lock_guard lock(mutex_);
    return order_;
  }
  void Limit(size_t limit) {
    std::lock_guard lock(mutex_);
    limit_ = limit;
    cv_.notify_all();
  }
  bool WaitFrames(size_t count, int seconds = 20) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(seconds), [&] { return got_.size() >= count; });
  }
  bool WaitEnd(int seconds = 20) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(seconds), [&] { return ends_ > 0; });
  }
  std::atomic<DWORD> delayMs_{0};  // how long the receiver holds each frame
  std::atomic<int> entered_{0};    // frames that have come in, held ones included

 private:
  static char Colour(IUnknown* frame) {
    CComPtr<IUnknown> rgb;
    if (FAILED(QvFactory_Get()->QvFrameClone(frame, &rgb, eQvC_Video, eQvCC_RGB32)) || !rgb) return '?';
    CComQIPtr<IQvFrame> picture(rgb);
    VX_AV_PROPS props{};
    LONG size = 0;
    LONGLONG address = 0;
    if (!picture || FAILED(picture->QvAVPropsGet(&props, nullptr)) ||
        FAILED(picture->QvVideoGetBytes(&size, &address)) || !address)
      return '?';
    const LONG width = props.vidProps.nWidth, height = std::abs(props.vidProps.nHeight);
    const BYTE* p = reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(address)) +
                    (static_cast<size_t>(height / 2) * width + width / 2) * 4;
    const int b = p[0], g = p[1], r = p[2];
    if (r > 160 && g < 90 && b < 90) return 'r';
    if (g > 90 && r < 90 && b < 90) return 'g';
    if (b > 160 && r < 90 && g < 90) return 'b';
    return '?';
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  size_t limit_ = static_cast<size_t>(-1);
  std::vector<Got> got_;
  int ends_ = 0;
  int flushes_ = 0;
  std::vector<size_t> flushAt_;
  std::string order_;
};

}  // namespace corvane::test
