// The sender's fan-out: 1080p UYVY frames from one sender to 1, 4 and 16 receivers, unpaced.
// Reports frames per second and the video bytes copied per frame (receivers get reference copies,
// so the picture should be shared, not copied).
//   build/bin/sender_bench [--frames N]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cinttypes>
#include <cstring>
#include <string>
#include <vector>

#include "Base/VxModule.h"
#include "Classes/VxTransportBase.h"
#include "Devices/VxPropsImpl.h"
#include "atlcom.h"
#include "com/refcounted.h"

namespace {

// Joins the property and the sender templates into one COM object. The overrides below do no work
// and return fixed results; the sending itself comes from IVxSenderImpl.
class ATL_NO_VTABLE CBenchSender : public CComObjectRootEx<CComMultiThreadModel>,
                                   public IVxPropsImpl<CBenchSender, IVxProps>,
                                   public IVxSenderImpl<CBenchSender, IVxSender_I> {
 public:
  BEGIN_COM_MAP(CBenchSender)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY_IID(IID_IVxSender_I, IVxSender_I)
  END_COM_MAP()
  STDMETHOD(SenderFormatGet)(VX_VID_PROPS*, VX_AUD_PROPS*) override { return E_NOTIMPL; }
  STDMETHOD(ProxySetSyncSource)(IUnknown*) override { return S_FALSE; }
  STDMETHOD(SenderNameRegister)(BSTR*, INT) override { return E_NOTIMPL; }
  STDMETHOD(SenderObjectRegister)(INT) override { return E_NOTIMPL; }
  void FinalRelease() { SenderClearMap(); }
};

// Counts frames and the video bytes that are not the source frame's own.
class CountingReceiver final : public CRefCounted<CountingReceiver, IVxReceiver_I> {
 public:
  // A frame that doesn't offer IVxFrame_I leaves the size at 0, so it counts as a frame but adds
  // no bytes.
  STDMETHOD(MediaReceive)(BSTR, IUnknown*, IUnknown* frame) override {
    CComQIPtr<IVxFrame_I> f(frame);
    BYTE* video = nullptr;
    LONG cbVideo = 0;
    if (f) f->FrameAllGet_I(nullptr, nullptr, nullptr, nullptr, &video, &cbVideo);
    // Sharing is judged by address: a reference copy returns the source's own pointer and adds
    // nothing, while a separate 1080p UYVY picture adds its full 1920 * 1080 * 2 = 4147200 bytes.
    if (video != *m_ppSourceVideo) m_llCopied += cbVideo;
    ++m_nFrames;
    return S_OK;
  }
  STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override { return S_OK; }
  STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override { return S_OK; }

  // Points to main's variable, not to the picture, because receivers are added before the source
  // frame exists. The variable must outlive the deliveries.
  BYTE* const* m_ppSourceVideo = nullptr;
  std::atomic<LONGLONG> m_llCopied{0};
  std::atomic<LONG> m_nFrames{0};

 private:
};

}  // namespace

int main(int argc, char** argv) {
  int frames = 500;
  // Stops one short of the end so that argv[i + 1] exists; a trailing --frames without a value is
  // ignored.
  for (int i = 1; i + 1 < argc; ++i)
    if (!std::strcmp(argv[i], "--frames")) frames = std::atoi(argv[i + 1]);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  IQvFactory* factory = QvFactory_Get();
  if (!factory) {
    std::fprintf(stderr, "no frame factory\n");
    return 1;
  }
  VX_AV_PROPS props{};
  props.vidProps.fccType = eQvCC_UYVY;
  props.vidProps.nWidth = 1920;
  props.vidProps.nHeight = 1080;
  props.vidProps.dblRate = 25.0;
  props.vidProps.eInterlace = eVxI_Progressive;
  std::printf("receivers  frames/s  bytes copied/frame (1080p UYVY, %d frames)\n", frames);
  for (int receivers : {1, 4, 16}) {
    CComObject<CBenchSender>* sender = nullptr;
    CComObject<CBenchSender>::CreateInstance(&sender);
    // CreateInstance returns an object with a reference count of zero; this pointer holds it for
    // the whole round.
    CComPtr<IUnknown> keep(sender->GetUnknown());
    sender->PropsSet(CComBSTR(u"rate_control"), CComBSTR(u"0"));
    BYTE* sourceVideo = nullptr;
    std::vector<CComPtr<CountingReceiver>> list;
    for (int r = 0; r < receivers; ++r) {
      CComPtr<CountingReceiver> receiver;
      receiver.p = new CountingReceiver();
      receiver->m_ppSourceVideo = &sourceVideo;
      // Gives each receiver its own channel name, from "out-a" to "out-p" for 16 receivers.
      const std::u16string name = u"out-" + std::u16string(1, static_cast<char16_t>(u'a' + r));
      sender->Sender_ChannelAdd_I(receiver, CComBSTR(name.c_str()), CComBSTR());
      list.push_back(receiver);
    }
    // One source frame, sent again and again with a new time.
    CComPtr<IUnknown> frame;
    factory->QvFrameCreateFromMem(&props, 0, 0, 0, &frame, nullptr);
    CComQIPtr<IVxFrame_I> fi(frame);
    CComQIPtr<IQvFrame> qv(frame);
    if (!fi || !qv) return 1;
    // Must come before the first send: the receivers compare against this address, and while it is
    // null every shared picture would count as copied.
    fi->FrameAllGet_I(nullptr, nullptr, nullptr, nullptr, &sourceVideo, nullptr);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
      VX_TIME t{};
      // Times advance by 400000 units of 100 ns, 40 ms a frame, matching the 25 fps above; frame 3
      // starts at 1200000.
      t.rtStartTime = static_cast<LONGLONG>(i) * 400000;
      t.rtEndTime = t.rtStartTime + 400000;
      qv->QvTimeSet(&t);
      sender->Sender_SendMedia(sender->GetUnknown(), frame, eVxSP_Normal, eVxIM_Ordinary);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    LONGLONG copied = 0;
    for (auto& r : list) copied += r->m_llCopied.load();
    // The bytes are summed over all receivers, so 0 means everything was shared, and one private
    // copy for each of 16 would show 66355200.
    std::printf("%9d  %8.1f  %" PRId64 "\n", receivers, frames / seconds, static_cast<int64_t>(copied / frames));
    // Runs while the receivers and the sourceVideo they point to still exist.
    sender->SenderClearMap();
  }
  CoUninitialize();
  return 0;
}
