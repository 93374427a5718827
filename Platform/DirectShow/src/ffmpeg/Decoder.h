// The decoder filters' shared part: an input pin that feeds libavcodec, an output pin that
// delivers what comes out, flush, new segment and end of stream passed on, and seeking passed
// upstream from the output pin.
#pragma once
#include <mutex>
#include <vector>

#include "CodecMap.h"

namespace corvane::dshow::ffmpeg {

class CDecoderFilter;

class CDecoderInputPin : public CBaseInputPin {
 public:
  explicit CDecoderInputPin(CDecoderFilter* owner);
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* pmt) override;
  STDMETHOD(NewSegment)(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

 protected:
  HRESULT CompleteConnect(IPin* pin) override;
  void BreakConnect() override;
  HRESULT OnReceive(IMediaSample* sample) override;
  HRESULT OnEndOfStream() override;
  HRESULT OnBeginFlush() override;
  HRESULT OnEndFlush() override;

 private:
  CDecoderFilter* m_owner;
};

class CDecoderOutputPin : public CBaseOutputPin, public CSeekingPassThru {
 public:
  explicit CDecoderOutputPin(CDecoderFilter* owner);
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override { return CBasePin::QueryInterface(riid, ppv); }
  STDMETHOD_(ULONG, AddRef)() override { return CBasePin::AddRef(); }
  STDMETHOD_(ULONG, Release)() override { return CBasePin::Release(); }
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* pmt) override;
  HRESULT GetMediaType(int index, CMediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* req) override;

 protected:
  void* FindInterface(REFIID riid) override;
  CBasePin* SeekingInput() override;

 private:
  CDecoderFilter* m_owner;
};

class CDecoderFilter : public CBaseFilter {
 public:
  explicit CDecoderFilter(const CLSID& clsid);
  ~CDecoderFilter() override;

  int PinCount() override { return 2; }
  CBasePin* PinAt(int index) override;

  // What a decoder accepts and offers, and how it hands on one decoded frame.
  virtual HRESULT CheckInput(const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT CheckOutput(const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT GetOutputType(int index, CMediaType* mt) = 0;
  virtual HRESULT OutputBufferSize(ALLOCATOR_PROPERTIES* req) = 0;
  virtual HRESULT DeliverFrame(AVFrame* frame) = 0;
  // Sets the codec up from the agreed input type (the context is allocated by the base).
  virtual HRESULT ConfigureCodec(const AM_MEDIA_TYPE& mt, AVCodecContext* ctx) = 0;
  virtual AVCodecID InputCodec(const AM_MEDIA_TYPE& mt) = 0;
  virtual void OnStreamReset() {}
  // True when the codec is made anew instead of flushed (see ResetCodecLocked).
  virtual bool FreshAfterReset() const { return false; }

  // The input type check: a filter standing in for a decoder of one kind takes only that kind.
  HRESULT AcceptsInput(const AM_MEDIA_TYPE* pmt);
  HRESULT OpenCodec(const AM_MEDIA_TYPE& mt);
  void CloseCodec();
  HRESULT Decode(IMediaSample* sample);
  HRESULT DrainAndEnd();
  HRESULT BeginFlush();
  HRESULT EndFlush();
  HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

  CDecoderInputPin& Input() { return m_input; }
  CDecoderOutputPin& Output() { return m_output; }

 protected:
  HRESULT OnInactive() override;
  HRESULT ReceiveFrames();
  AVCodecContext* NewCodec(const AM_MEDIA_TYPE& mt, HRESULT* result);
  void ResetCodecLocked();

  CDecoderInputPin m_input;
  CDecoderOutputPin m_output;
  std::mutex m_streamLock;  // one sample, flush or end at a time
  AVCodecContext* m_ctx = nullptr;
  AVPacket* m_packet = nullptr;
  AVFrame* m_frame = nullptr;
  std::vector<uint8_t> m_padded;
  bool m_discontinuity = true;
};

}  // namespace corvane::dshow::ffmpeg
