// What the Bluefish444 module's tests share: the kit configured per test, the class's shared node
// with the capture defaults, the workers of an enumeration and a frame collector for the callback.
#pragma once
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "BfKitControl.h"
#include "VxCaptureBF.h"
#include "support/Support.h"

namespace bftest {

// A captured frame as the callback saw it.
struct Captured {
  INT number = 0;
  VX_AV_PROPS props{};
  VX_TIME time{};
  std::vector<BYTE> picture;
  LONG audioBytes = 0;
  std::vector<int16_t> audio;
  std::vector<std::pair<std::u16string, std::u16string>> strings;  // the frame's named texts
  std::vector<BYTE> c608;
};

class BFTest : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  bool Configure(const std::string& json);
  // The class's defaults on a new shared node, then `extra` ("name=value" pairs) over them.
  void NodeMake(const std::vector<std::pair<std::u16string, std::u16string>>& extra = {});
  int Enumerate();
  VxCaptureBF* Worker(int index) { return m_workers.GetValueAt(index).Peek(); }
  std::u16string Name(int index) { return m_workers.GetKeyAt(index).m_str; }
  // Starts a worker with `props` and collects `count` frames (the callback refuses the frame after
  // them when `refuse`); false when they did not come within a few seconds.
  HRESULT Start(VxCaptureBF* worker, VX_AV_PROPS* props = nullptr);
  bool WaitFrames(size_t count, int ms = 10000);
  std::vector<Captured> Frames();
  void FramesClear();
  std::u16string Stat(LPCWSTR name);

  static HRESULT OnFrame(void* instance, IQvFrame* frame, INT number, void*);

  CAutoObj<IVxNode> m_node;
  CVxDeviceMap<VxCaptureBF> m_workers;
  size_t m_nRefuseAfter = 1000000;  // the callback fails the frame after this many
  bool m_bKeepPicture = false;

 private:
  std::mutex m_lock;
  std::condition_variable m_arrived;
  std::vector<Captured> m_frames;
};

// Writes a DWORD under the current user's key.
void RegDwordSet(const std::u16string& key, LPCWSTR name, DWORD value);

}  // namespace bftest
