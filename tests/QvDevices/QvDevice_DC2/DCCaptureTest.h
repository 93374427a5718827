// What the DELTACAST capture worker's tests share: a worker over a kit configuration on the kit's
// virtual clock, with the module's waits on that clock, and a frame callback that records what the
// frames carried.
#pragma once
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "DcKitControl.h"
#include "QvCaptureDC.h"
#include "support/Support.h"

namespace dccapture_test {

// One frame as the callback saw it (or an error call: no frame).
struct Captured {
  bool frame = false;
  INT number = 0;  // slot count, or the kit status of an error
  std::u16string error;
  VX_AV_PROPS props{};
  VX_TIME time{};
  std::string md5;  // of the picture
  std::vector<BYTE> audio;
  std::map<std::u16string, std::u16string> strings;  // "ANC.Line.%d"
  std::map<std::u16string, std::vector<BYTE>> data;  // "C608", "C708"
};

// What a frame carries, read into the record.
void CaptureInto(IQvFrame* frame, Captured& c);

// A board of the kit's configuration: its type and RX objects.
nlohmann::json Board(int type, const std::vector<nlohmann::json>& rx);
// An RX of a type with a signal (a standard, or none for -1) and further members.
nlohmann::json Rx(int type, int standard, const nlohmann::json& extra = nlohmann::json::object());

class DCCaptureTest : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Configures the kit with these boards on a clock; false (a test failure) when refused.
  bool Configure(const std::vector<nlohmann::json>& boards, const char* clock = "virtual");
  // A worker of the channel with its own property node.
  VxCaptureDC* Make(ULONG boardType, ULONG boardIndex = 0, int channel = 0);
  IVxNode* Node() { return m_node; }
  // Starts the current worker with these properties (audio channels -1: without audio).
  HRESULT Start(VX_AV_PROPS props = VX_AV_PROPS{});
  // Waits (in real time, at most 20 s) until `count` frames arrived or `until` holds.
  bool WaitFrames(size_t count);
  bool WaitFor(const std::function<bool()>& until);
  std::vector<Captured> Frames();
  size_t FrameCount();
  void FramesClear() {
    std::lock_guard guard(m_lock);
    m_frames.clear();
  }
  // Frames kept in full (the rest only counted).
  void KeepSet(size_t keep) { m_keep = keep; }
  // The callback's answer from the n-th frame on (1-based).
  void FailFrom(size_t n, HRESULT hr) {
    m_failFrom = n;
    m_failWith = hr;
  }
  // Called in the callback with each frame (on the capture thread).
  std::function<void(const Captured&)> onFrame;

  VxCaptureDC* worker = nullptr;

 private:
  static HRESULT Callback(void* instance, IQvFrame* frame, INT number, void* text);

  CAutoObj<VxCaptureDC> m_worker;
  CComPtr<IVxNode> m_node;
  std::mutex m_lock;
  std::vector<Captured> m_frames;
  std::atomic<size_t> m_count{0};
  size_t m_keep = 64;
  size_t m_failFrom = 0;
  HRESULT m_failWith = S_OK;
};

// The MD5 of bytes as lower-case hex.
std::string Md5(const BYTE* data, size_t size);

// A text's occurrences in a list.
size_t CountOf(const std::vector<std::string>& lines, const std::string& text);
size_t CountOf(const std::vector<std::u16string>& lines, const std::u16string& text);

}  // namespace dccapture_test
