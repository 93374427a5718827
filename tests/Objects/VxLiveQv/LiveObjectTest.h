// The fixture of the live object tests: the simulated DekTec kit with two inputs on the virtual
// clock (a moving generator and still bars), one scripted audio input, the live object made by
// its class identifier, and a receiver that keeps the frames it is pushed.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "CoVxLiveQv.h"
#include "DtKitControl.h"
#include "TypeLib/Internal.h"
#include "TypeLib/Quorvel.h"
#include "TypeLib/TESSALYLib.h"
#include "com/refcounted.h"
#include "objbase.h"
#include "support/AudioEndpoints.h"
#include "support/Support.h"

namespace corvane::test::liveobject {

constexpr long long kSerial = 7300001;
constexpr int kStandard1080p25 = 66;
inline const std::string kPictures = "testsrc2=size=1920x1080:rate=25";
inline const std::string kBars = "smptehdbars=size=1920x1080:rate=25";
inline const std::string kTone = "sine=frequency=997:sample_rate=48000";
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490);

// The kit: input 1 plays the generator and the tone, input 2 the bars; the virtual clock.
std::string KitConfig();

// The MD5 of a frame's picture as ffmpeg's framemd5 computes it (each plane's rows, packed);
// "none" without a picture.
std::string PictureMd5(IUnknown* frame);
// ffmpeg's framemd5 of `frames` pictures of an input (a lavfi description or a file) in `pixfmt`.
std::vector<std::string> FfmpegMd5s(const std::string& input, const std::string& pixfmt, int frames,
                                    bool lavfi = true);
VX_TIME TimeOf(IUnknown* frame);

// A receiver that keeps every frame it is pushed.
class FrameSink : public CRefCounted<FrameSink, IVxReceiver_I> {
 public:
  STDMETHOD(MediaReceive)(BSTR, IUnknown*, IUnknown* frame) override;
  STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override { return S_OK; }
  STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override { return S_OK; }
  std::vector<CComPtr<IUnknown>> Frames();
  size_t Count();
  void Clear();
  // Waits on the deliveries, `seconds` at most, until `done` holds for the number of frames kept
  // and the last frame delivered (null before any); false when it did not.
  bool WaitUntil(const std::function<bool(size_t kept, IUnknown* last)>& done, int seconds = 30);
  size_t limit = 200;  // frames beyond it are counted, not kept
  std::atomic<size_t> total{0};  // every frame delivered

 private:
  std::mutex m_mutex;
  std::condition_variable m_delivered;
  std::vector<CComPtr<IUnknown>> m_frames;
  CComPtr<IUnknown> m_cpLast;
};

class LiveObjectTest : public AudioEndpointsTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // VxLive made by its class identifier, listing the DekTec module only.
  CComPtr<IVxDevice> MakeLive();
  static std::vector<std::u16string> Names(IVxDevice* live, LPCWSTR type);
  static std::u16string Get(IUnknown* object, LPCWSTR key);
  static HRESULT Set(IUnknown* object, LPCWSTR key, LPCWSTR value);
  static std::u16string Chosen(IVxDevice* live, LPCWSTR type, LONG* index = nullptr);
};

// The live object made in this program (its class linked in), so that a test reaches its members
// and reads its log lines; it lists the DekTec module only.
class LiveObjectHere : public LiveObjectTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  CComObject<CCoVxLiveQv>* live = nullptr;
  CComPtr<IUnknown> hold;
};

}  // namespace corvane::test::liveobject
