// The test host of the inner sources: it plays the file object's part, a receiver that records the
// frames, ends and flushes it gets and, once it holds its limit of frames, blocks the producer
// until it is released or flushed, so that tests read a fixed run of frames without a clock.
#pragma once
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Classes/VxTransportBase.h"
#include "Devices/VxPropsImpl.h"
#include "Devices/VxRegisteredObject.h"
#include "Devices/VxSourceImpl.h"
#include "TypeLib/Internal.h"
#include "atlcom.h"
#include "com/refcounted.h"
#include "support/Support.h"

namespace sourcestest {

constexpr LONGLONG kSecond = 10000000;

struct Got {
  CComPtr<IVxFrame_I> frame;
  VX_TIME time{};
  VX_AV_PROPS props{};
  std::u16string channel;
  bool sender = false;
  std::vector<BYTE> audio;
  BYTE* video = nullptr;  // valid while `frame` is held
  LONG cbVideo = 0;
};

class HostReceiver final : public CRefCounted<HostReceiver, IVxReceiver_I> {
 public:
  static CComPtr<HostReceiver> Make(size_t limit = 1000000);

  STDMETHOD(MediaReceive)(BSTR channel, IUnknown* sender, IUnknown* frame) override;
  STDMETHOD(MediaEnd)(BSTR channel, IUnknown* sender, INT flags) override;
  STDMETHOD(MediaFlush)(BSTR channel, IUnknown* sender, INT flags) override;

  // Waits (up to `ms`) until `count` frames are held; true when they are.
  bool WaitFrames(size_t count, DWORD ms = 10000);
  bool WaitEnds(int count, DWORD ms = 10000);
  std::vector<Got> Frames();
  int Ends();
  std::vector<INT> Flushes();
  // Lets `more` further frames in (the producer blocked at the limit goes on).
  void Allow(size_t more);
  void Clear();
  // Waits (up to `ms`) until the producer is blocked at the limit.
  bool WaitBlocked(DWORD ms = 10000);
  // The next frame's sender is held, with a reference, until LetSenderGo: the release then comes
  // from the producer's thread. SenderHeld waits (up to `ms`) until it is held.
  void HoldNextSender();
  bool SenderHeld(DWORD ms = 10000);
  void LetSenderGo();

  HRESULT m_hrReceive = S_OK;

 private:
  explicit HostReceiver(size_t limit) : m_limit(limit) {}
  friend class CRefCounted<HostReceiver, IVxReceiver_I>;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  size_t m_limit;
  bool m_bFlushing = false;
  int m_nBlocked = 0;  // producers waiting at the limit
  enum class eHold { None, Next, Held, Go } m_eHold = eHold::None;
  std::vector<Got> m_frames;
  int m_nEnds = 0;
  std::vector<INT> m_flushes;
};

// Another object that sends frames: pushed to its receivers (IVxSender_I) and offered to pulling
// readers (IVxSource), registered in the running object table under its "object_name".
class ATL_NO_VTABLE CNamedSender : public CComObjectRootEx<CComMultiThreadModel>,
                                   public IVxPropsImpl<CNamedSender, IVxProps>,
                                   public IVxSenderImpl<CNamedSender, IVxSender_I>,
                                   public IVxSourceImpl<CNamedSender>,
                                   public QvRegisteredObject<CNamedSender> {
 public:
  BEGIN_COM_MAP(CNamedSender)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY_FUNC(IID_IVxSender_I, 0, PushEntry)
  COM_INTERFACE_ENTRY_FUNC(IID_IVxSource, 0, PullEntry)
  COM_INTERFACE_ENTRY_FUNC(IID_IVxSource_I, 0, PullEntry)
  END_COM_MAP()

  STDMETHOD(SenderFormatGet)(VX_VID_PROPS* video, VX_AUD_PROPS* audio) override;
  STDMETHOD(ProxySetSyncSource)(IUnknown*) override { return S_FALSE; }
  STDMETHOD(SenderNameRegister)(BSTR* name, INT flag) override { return SenderNameSet(name, flag != 0); }
  STDMETHOD(SenderObjectRegister)(INT registerIt) override { return RegisterObject(registerIt != 0, false); }
  HRESULT Source_PutFrame_I(IQvFrame* frame, INT putWait) { return Source_PutFrame(frame, putWait); }
  void FinalRelease();

  // A sender named `name` (registered unless `registered` is false), answering the push face, the
  // pull face or both.
  static CComPtr<CComObject<CNamedSender>> Make(const char16_t* name, bool push = true, bool pull = true,
                                                bool registered = true);
  // One 40 ms UYVY frame with 1920 samples of stereo audio from `start`, to every receiver and reader.
  HRESULT Send(LONGLONG start, LONG flags = 0);

  bool m_bPush = true;
  bool m_bPull = true;

 private:
  static HRESULT WINAPI PushEntry(void* self, REFIID riid, void** ppv, DWORD_PTR);
  static HRESULT WINAPI PullEntry(void* self, REFIID riid, void** ppv, DWORD_PTR);
};

// The RGB value (R, G, B) of an ARGB32 or RGB32 pixel of a frame and its alpha.
struct Pixel {
  int r, g, b, a;
};
Pixel PixelAt(const Got& got, LONG x, LONG y);

// Runs ffmpeg with `args` (quiet, overwrite); true on success.
bool Ffmpeg(const std::string& args);
// The BGRA bytes ffmpeg reads from a picture file.
std::vector<BYTE> FfmpegBgra(const std::string& path);

}  // namespace sourcestest
