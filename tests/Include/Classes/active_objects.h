// The test owner of an active converter: it gives the converter a property tree, an output
// format and a playback rate, converts each slot's picture into its current picture, builds each
// output frame from that picture and one frame of the converter's audio, and records what it
// sends.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "Base/VxModule.h"
#include "Base/VxSynchro.h"
#include "Classes/VxProxy2.h"
#include "DSTL/DSFrames.h"
#include "XML/XMLProps.h"
#include "XML/XMLTree.h"

namespace corvane::test::active {

inline VX_AV_PROPS Props(double rate, LONG width = 16, LONG height = 8, LONG channels = 2) {
  VX_AV_PROPS p{};
  p.vidProps.fccType = eQvCC_UYVY;
  p.vidProps.nWidth = width;
  p.vidProps.nHeight = height;
  p.vidProps.dblRate = rate;
  p.vidProps.eInterlace = eVxI_Progressive;
  p.audProps = {channels, channels ? 48000 : 0, channels ? 16 : 0, 0};
  return p;
}

// A frame of the factory with `samples` samples of a ramp and the given time and flags.
inline CComPtr<IQvFrame> Frame(VX_AV_PROPS props, LONGLONG start, LONGLONG end, LONG flags = 0, LONG samples = 0) {
  std::vector<SHORT> audio(static_cast<size_t>(samples) * std::max<LONG>(props.audProps.nChannels, 0));
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<SHORT>(i);
  if (!samples) props.audProps = VX_AUD_PROPS{};
  CComPtr<IUnknown> made;
  CComPtr<IQvFrame> frame;
  QvFactory_Get()->QvFrameCreateFromMem(&props, 0, samples,
                                        static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(audio.data())), &made, nullptr);
  made->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(&frame));
  VX_TIME time{};
  time.rtStartTime = start;
  time.rtEndTime = end;
  time.eFFlags = static_cast<eVxFrameFlags>(flags);
  frame->QvTimeSet(&time);
  return frame;
}

// The sound of a frame as 16-bit samples (all channels).
inline std::vector<SHORT> Sound(IUnknown* frame) {
  CComQIPtr<IQvFrame> f(frame);
  LONG bytes = 0;
  LONGLONG address = 0;
  if (!f || FAILED(f->QvAudioGetBytes(&bytes, &address)) || !address) return {};
  const auto* p = reinterpret_cast<const SHORT*>(static_cast<uintptr_t>(address));
  return std::vector<SHORT>(p, p + bytes / 2);
}

// What one MediaSend_I call sent.
struct Sent {
  CComPtr<IUnknown> frame;
  VX_TIME time{};
  VX_AV_PROPS props{};
  LONG samples = 0;
  bool duplicateArg = false;  // the duplicate flag SendMedia_I received
  LONGLONG counter = 0;       // the performance counter at the send
  DWORD thread = 0;           // the sending thread
};

class TestOwner : public CActiveAVConverterCore {
 public:
  TestOwner() {
    props_ = XMLParse::XMLNodeNew(u"m-props");
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~TestOwner() override {
    Close_Active();
    CloseHandle(stop_);
  }

  void Set(LPCWSTR key, LPCWSTR value) { XMLParse::PropsStringSet(props_, key, value, true, false); }
  std::u16string Stat(LPCWSTR key) {
    CComBSTR text;
    BYTE found = 0;
    XMLParse::PropsGetStr(props_, (std::u16string(u"stat::") + key).c_str(), text, nullptr, &found);
    return found ? std::u16string(text.m_str ? text.m_str : u"") : u"<none>";
  }
  bool Has(LPCWSTR key) { return Stat(key) != u"<none>"; }
  std::u16string Prop(LPCWSTR key) {
    CComBSTR text;
    BYTE found = 0;
    XMLParse::PropsGetStr(props_, key, text, nullptr, &found);
    return found ? std::u16string(text.m_str ? text.m_str : u"") : u"<none>";
  }

  std::vector<Sent> Sends() {
    std::lock_guard lock(m_);
    return sent_;
  }
  // Waits (real time, bounded) for `count` sends.
  bool WaitSends(size_t count) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return sent_.size() >= count; });
  }
  int Puts() const { return puts_.load(); }

  VX_AV_PROPS output_ = Props(25.0);
  double rate_ = 1.0;
  bool sendAudio_ = true;                    // SendMedia_I takes one frame of the buffered audio
  std::function<LONGLONG()> counter_;        // the clock of the records
  std::function<void()> onSend_;             // called after each send, on the sending thread
  bool converterOutput_ = false;             // the converter's own PutVideo_I and SendMedia_I

  // The converter's send, called from the test.
  HRESULT Send(bool duplicate) { return SendMedia_I(duplicate, false, nullptr); }

 protected:
  XMLNodePtr ActiveProps() override { return props_; }
  XMLNodePtr ActiveStatNode() override {
    XMLNodePtr stat;
    props_.Peek()->NodeGetByPath(stat, u"stat", true);
    return stat;
  }
  HRESULT ActiveFormatUpdate(VX_AV_PROPS* input, VX_AV_PROPS* output, INT* result) override {
    *output = output_;
    // An output of the input's picture format takes the input's record as it is.
    const VX_VID_PROPS& i = input->vidProps;
    const VX_VID_PROPS& o = output_.vidProps;
    const bool video = !(i.fccType == o.fccType && i.nWidth == o.nWidth && i.nHeight == o.nHeight &&
                         i.dblRate == o.dblRate && i.eGPUFlags == o.eGPUFlags);
    if (!video) output->vidProps = i;
    const bool audio = input->audProps.nChannels != output_.audProps.nChannels ||
                       input->audProps.nSamplesPerSec != output_.audProps.nSamplesPerSec ||
                       input->audProps.nBitsPerSample != output_.audProps.nBitsPerSample;
    *result = (video ? 1 : 0) | (audio ? 2 : 0);
    return S_OK;
  }
  double ActiveRateGet() override { return rate_; }
  HANDLE ActiveStopEvent() override { return stop_; }
  HRESULT PutVideo_I(const VX_TIME* time, const VX_VID_PROPS* source, const VX_AV_PROPS* output, VxActiveSlot* slot,
                     VzUzaro* clock) override {
    ++puts_;
    if (converterOutput_) return CActiveAVConverterCore::PutVideo_I(time, source, output, slot, clock);
    std::lock_guard lock(picture_);
    if (slot && slot->cpFrameSrcF1) {
      current_.Release();
      CComQIPtr<IQvFrame> source(slot->cpFrameSrcF1);
      if (!source) return E_NOINTERFACE;
      VX_AV_PROPS target{};
      target.vidProps = output->vidProps;
      const HRESULT hr = source->QvConvert(&target, &current_);
      if (FAILED(hr)) return hr;
    }
    nextTime_ = *time;
    fresh_ = true;
    PictureReady();
    return S_OK;
  }
  HRESULT SendMedia_I(bool duplicate, bool fromThread, VzUzaro* clock) override {
    if (converterOutput_) {
      duplicateArg_ = duplicate;
      return CActiveAVConverterCore::SendMedia_I(duplicate, fromThread, clock);
    }
    CComPtr<IQvFrame> frame;
    bool fresh;
    VX_TIME time;
    {
      std::lock_guard lock(picture_);
      fresh = fresh_;
      fresh_ = false;
      time = nextTime_;
      if (!fresh) {  // the previous picture again, one output frame later
        const LONGLONG duration = ActiveFrameDuration(output_.vidProps.dblRate);
        time.rtStartTime = lastEnd_;
        time.rtEndTime = lastEnd_ + duration;
        time.eFFlags = static_cast<eVxFrameFlags>(time.eFFlags | eQvF_Dup);
      }
      lastEnd_ = time.rtEndTime;
      if (FAILED(FrameCreateFromProps(&output_.vidProps, &frame))) return E_OUTOFMEMORY;
      if (current_) {
        LONG cbIn = 0, cbOut = 0;
        LONGLONG in = 0, out = 0;
        current_->QvVideoGetBytes(&cbIn, &in);
        frame->QvVideoGetBytes(&cbOut, &out);
        if (in && out) std::memcpy(reinterpret_cast<void*>(out), reinterpret_cast<void*>(in), std::min(cbIn, cbOut));
      }
    }
    frame->QvTimeSet(&time);
    if (sendAudio_) {
      CAutoCS lock(AudioLock());
      VX_AUD_PROPS fmt{};
      AudioBuffer().FormatGet(&fmt);
      if (AudPropsIsSpecified(&fmt, true)) AudioBuffer().FrameAudioGet(frame, &fmt, 0, true);
    }
    duplicateArg_ = duplicate;
    MediaSend_I(u"out", nullptr, frame);
    return fresh ? 0 : 1;
  }
  HRESULT MediaSend_I(LPCWSTR, IUnknown*, IUnknown* frame) override {
    Sent s;
    s.frame = frame;
    CComQIPtr<IQvFrame> f(frame);
    if (f) {
      f->QvTimeGet(&s.time);
      f->QvAVPropsGet(&s.props, &s.samples);
    }
    s.duplicateArg = duplicateArg_;
    s.counter = counter_ ? counter_() : 0;
    s.thread = GetCurrentThreadId();
    duplicateArg_ = false;
    {
      std::lock_guard lock(m_);
      sent_.push_back(s);
    }
    cv_.notify_all();
    if (onSend_) onSend_();
    return S_OK;
  }

 private:
  XMLNodePtr props_;
  HANDLE stop_ = nullptr;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Sent> sent_;
  std::atomic<int> puts_{0};
  std::mutex picture_;
  CComPtr<IQvFrame> current_;
  VX_TIME nextTime_{};
  LONGLONG lastEnd_ = 0;
  bool fresh_ = false;
  bool duplicateArg_ = false;
};

}  // namespace corvane::test::active
