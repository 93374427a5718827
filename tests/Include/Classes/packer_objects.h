// Test objects of the packer input: a small media object on the property and packer templates, a
// receiver that keeps every frame it is given, and frames with video and audio of the factory.
#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "../Base/FramesTest.h"
#include "com/refcounted.h"
#include "Classes/VxPackerImpl.h"
#include "Devices/VxPropsImpl.h"
#include "atlcom.h"
#include "support/Support.h"

namespace packer_test {

namespace frames = corvane::test::frames;

// Supplies both ends of a packer test and the frames that run between them. A frame from MakeFrame
// goes in through CTestObject's Receive, and a RecordingReceiver that the packer delivers to
// stores a copy of what arrives. The receiver guards its lists with one mutex and hands out
// copies, so a test can look at results while another thread is still delivering. Times count
// units of 100 ns, so 10000 make a millisecond and 400000 make one frame at 25 fps.
constexpr LONGLONG kMs = 10000;
constexpr LONGLONG kSecond = 10000000;

class ATL_NO_VTABLE CTestObject : public CComObjectRootEx<CComMultiThreadModel>,
                                  public IVxPropsImpl<CTestObject, IVxProps>,
                                  public IVxPackerImpl<CTestObject, IVxPacker_I, IVxReceiver_I> {
 public:
  BEGIN_COM_MAP(CTestObject)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY_IID(IID_IVxReceiver_I, IVxReceiver_I)
  COM_INTERFACE_ENTRY_IID(IID_IVxPacker_I, IVxPacker_I)
  COM_INTERFACE_ENTRY_IID(IID_IVxObject_I, IVxPacker_I)
  END_COM_MAP()

  LPCWSTR PackerClassName_I() { return u"CTestObject"; }
  // ATL calls this when the last reference goes, before the destructor, so Close still runs on a
  // complete object.
  void FinalRelease() { Close(); }

  HRESULT Set(const char16_t* key, const char16_t* value) { return PropsSet(CComBSTR(key), CComBSTR(value)); }
  std::u16string Get(const char16_t* key) {
    CComBSTR value;
    PropsGet(CComBSTR(key), &value);
    return value.m_str ? std::u16string(value.m_str) : std::u16string();
  }
  HRESULT Receive(const char16_t* stream, IUnknown* frame) { return MediaReceive(CComBSTR(stream), nullptr, frame); }
};

// CreateInstance hands back an object with a reference count of zero; the returned CComPtr takes
// the first reference. If creation fails, the pointer stays null and so does the result.
inline CComPtr<CComObject<CTestObject>> MakeObject() {
  CComObject<CTestObject>* object = nullptr;
  CComObject<CTestObject>::CreateInstance(&object);
  return CComPtr<CComObject<CTestObject>>(object);
}

// What a receiver was given, in call order.
struct Received {
  CComPtr<IVxFrame_I> frame;
  VX_TIME time{};
  VX_AV_PROPS props{};
  LONG cbAudio = 0;
  std::vector<BYTE> audio;
  std::u16string channel;  // the name the packer passed with the frame
};

class RecordingReceiver final : public CRefCounted<RecordingReceiver, IVxReceiver_I> {
 public:
  static CComPtr<RecordingReceiver> Make() {
    CComPtr<RecordingReceiver> receiver;
    // Attach takes over the count that the object starts with; an ordinary assignment would add a
    // second one and the receiver would leak.
    receiver.Attach(new RecordingReceiver);  // count 1
    return receiver;
  }

  STDMETHOD(MediaReceive)(BSTR name, IUnknown*, IUnknown* frame) override {
    // Counts down simulated refusals. With 2 set, the first two calls fail without being recorded
    // and the third is stored.
    if (m_nOutOfSync > 0) {
      --m_nOutOfSync;
      return static_cast<HRESULT>(0x80040203);  // being changed: the packer tries again
    }
    Received r;
    r.channel = name ? name : u"";
    // An object that doesn't answer IVxFrame_I is still recorded, with a null frame and zeroed
    // time and properties, so Count includes it.
    r.frame = CComQIPtr<IVxFrame_I>(frame);
    BYTE* audio = nullptr;
    if (r.frame) r.frame->FrameAllGet_I(&r.time, &r.props, &audio, &r.cbAudio, nullptr, nullptr);
    // The bytes are copied because the pointer refers to memory of the frame, which may be
    // released after this call. cbAudio is a byte count, not a sample count.
    if (audio && r.cbAudio > 0) r.audio.assign(audio, audio + r.cbAudio);
    std::lock_guard guard(m_mutex);
    // With frames not kept, the reference and the audio bytes are dropped, but cbAudio still tells
    // how much sound came. Long runs then don't pin frame memory.
    if (m_bKeepFrames) m_frames.push_back(std::move(r));
    else m_frames.push_back(Received{nullptr, r.time, r.props, r.cbAudio, {}, r.channel});
    return S_OK;
  }
  STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override {
    std::lock_guard guard(m_mutex);
    ++m_nEnds;
    return S_OK;
  }
  STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT flag) override {
    std::lock_guard guard(m_mutex);
    m_flushes.push_back(flag);
    return S_OK;
  }

  std::vector<Received> Frames() {
    std::lock_guard guard(m_mutex);
    return m_frames;
  }
  size_t Count() {
    std::lock_guard guard(m_mutex);
    return m_frames.size();
  }
  int Ends() {
    std::lock_guard guard(m_mutex);
    return m_nEnds;
  }
  std::vector<INT> Flushes() {
    std::lock_guard guard(m_mutex);
    return m_flushes;
  }
  // Forgets the frames but leaves the end count and the flush list, which go on accumulating.
  void Clear() {
    std::lock_guard guard(m_mutex);
    m_frames.clear();
  }
  bool m_bKeepFrames = true;
  std::atomic<int> m_nOutOfSync{0};

 private:
  RecordingReceiver() = default;
  ~RecordingReceiver() = default;
  friend class CRefCounted<RecordingReceiver, IVxReceiver_I>;
  std::mutex m_mutex;
  std::vector<Received> m_frames;
  int m_nEnds = 0;
  std::vector<INT> m_flushes;
};

// A frame of the factory: a UYVY picture when `width` > 0, `samples` of 48 kHz audio of `channels`
// channels, 16-bit samples all equal to `value` (or floats of value / 32768 for bits -32).
inline CComPtr<IVxFrame_I> MakeFrame(LONGLONG start, LONGLONG end, LONG flags, LONG samples, LONG channels = 2,
                                     SHORT value = 100, LONG width = 16, double rate = 25.0, LONG rowBytes = 0,
                                     LONG bits = 16) {
  VX_AV_PROPS props{};
  if (width > 0) {
    props.vidProps = frames::AVProps(eQvCC_UYVY, width, 8).vidProps;
    props.vidProps.dblRate = rate;
    props.vidProps.nRowBytes = rowBytes;
  }
  if (samples > 0) props.audProps = VX_AUD_PROPS{channels, 48000, bits, 0};
  // Counts single values over all channels: 1920 samples of 2 channels need 3840.
  const size_t count = static_cast<size_t>(samples) * channels;
  std::vector<SHORT> audio16(count, value);
  std::vector<float> audio32(count, value / 32768.0f);
  // The value -32 for bits selects the float buffer and any other value the 16-bit one. Both
  // vectors have to live until the create call returns, since the factory receives a bare address.
  const void* audio = bits == -32 ? static_cast<const void*>(audio32.data()) : audio16.data();
  CComPtr<IUnknown> made;
  if (!frames::Factory() ||
      FAILED(frames::Factory()->QvFrameCreateFromMem(&props, 0, samples,
                                                     static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(audio)),
                                                     &made, nullptr)))
    return nullptr;
  CComQIPtr<IVxFrame_I> frame(made);
  VX_TIME t{};
  t.rtStartTime = start;
  t.rtEndTime = end;
  t.eFFlags = static_cast<eVxFrameFlags>(flags);
  frame->FrameTimeSet(&t);
  return CComPtr<IVxFrame_I>(frame);
}

// Audio samples of `duration` at 48 kHz (rounded down).
inline LONG SamplesOf(LONGLONG duration) { return static_cast<LONG>(duration * 48000 / kSecond); }

}  // namespace packer_test
