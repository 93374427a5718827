// What the sink tests share: a receiver that records what it gets, an upstream output pin with
// optional seeking, media types, and a fixture that makes a sink bound to the receiver.
#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "CoVxSink.h"
#include "DSTL/DSAllocator.h"
#include "DSTL/DSMediaType.h"
#include "DSTL/DSVideoType.h"
#include "LogCapture.h"
#include "com/refcounted.h"
#include "support/Support.h"

namespace sinktest {

// One frame or call the receiver got.
struct Got {
  std::u16string channel;
  VX_TIME time{};
  VX_AV_PROPS props{};
  std::vector<BYTE> video, audio;
  bool sender = false;  // a sender identity came with it
};

class TestReceiver final : public CRefCounted<TestReceiver, IVxReceiver_I> {
 public:
  STDMETHOD(MediaReceive)(BSTR channel, IUnknown* sender, IUnknown* frame) override;
  STDMETHOD(MediaEnd)(BSTR channel, IUnknown* sender, INT type) override;
  STDMETHOD(MediaFlush)(BSTR channel, IUnknown* sender, INT begin) override;

  std::vector<Got> Frames();
  // "end <channel>", "flush <channel> <begin>" in order ("-" for no channel).
  std::vector<std::string> Calls();
  void Clear();

  HRESULT m_hrEnd = S_OK;
  HRESULT m_hrReceive = S_OK;

 private:
  std::mutex m_lock;
  std::vector<Got> m_frames;
  std::vector<std::string> m_calls;
};

// An upstream output pin; with `seeking` it answers IMediaSeeking (media time, positions recorded).
class TestOutPin final : public CRefCounted<TestOutPin, IPin, IMediaSeeking> {
 public:
  explicit TestOutPin(bool seeking = true) : m_bSeeking(seeking) {}

  STDMETHOD(Connect)(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHOD(ReceiveConnection)(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHOD(Disconnect)() override { return S_OK; }
  STDMETHOD(ConnectedTo)(IPin**) override { return E_NOTIMPL; }
  STDMETHOD(ConnectionMediaType)(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHOD(QueryPinInfo)(PIN_INFO*) override { return E_NOTIMPL; }
  STDMETHOD(QueryDirection)(PIN_DIRECTION* dir) override {
    *dir = PINDIR_OUTPUT;
    return S_OK;
  }
  STDMETHOD(QueryId)(LPWSTR*) override { return E_NOTIMPL; }
  STDMETHOD(QueryAccept)(const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHOD(EnumMediaTypes)(IEnumMediaTypes**) override { return E_NOTIMPL; }
  STDMETHOD(QueryInternalConnections)(IPin**, ULONG*) override { return E_NOTIMPL; }
  STDMETHOD(EndOfStream)() override { return E_NOTIMPL; }
  STDMETHOD(BeginFlush)() override { return E_NOTIMPL; }
  STDMETHOD(EndFlush)() override { return E_NOTIMPL; }
  STDMETHOD(NewSegment)(REFERENCE_TIME, REFERENCE_TIME, double) override { return E_NOTIMPL; }

  STDMETHOD(GetCapabilities)(DWORD*) override { return E_NOTIMPL; }
  STDMETHOD(CheckCapabilities)(DWORD*) override { return E_NOTIMPL; }
  STDMETHOD(IsFormatSupported)(const GUID* f) override {
    return IsEqualGUID(*f, TIME_FORMAT_MEDIA_TIME) ? S_OK : S_FALSE;
  }
  STDMETHOD(QueryPreferredFormat)(GUID*) override { return E_NOTIMPL; }
  STDMETHOD(GetTimeFormat)(GUID*) override { return E_NOTIMPL; }
  STDMETHOD(IsUsingTimeFormat)(const GUID*) override { return S_FALSE; }
  STDMETHOD(SetTimeFormat)(const GUID*) override { return S_OK; }
  STDMETHOD(GetDuration)(LONGLONG* d) override {
    *d = 50000000;
    return S_OK;
  }
  STDMETHOD(GetStopPosition)(LONGLONG*) override { return E_NOTIMPL; }
  STDMETHOD(GetCurrentPosition)(LONGLONG*) override { return E_NOTIMPL; }
  STDMETHOD(ConvertTimeFormat)(LONGLONG*, const GUID*, LONGLONG, const GUID*) override { return E_NOTIMPL; }
  STDMETHOD(SetPositions)(LONGLONG* current, DWORD, LONGLONG*, DWORD) override {
    m_positions.push_back(current ? *current : -1);
    if (m_onSeek) m_onSeek();
    if (current && SUCCEEDED(m_hrSeek)) *current += 1;  // the position as the upstream filter settled it
    return m_hrSeek;
  }
  STDMETHOD(GetPositions)(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  STDMETHOD(GetAvailable)(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  STDMETHOD(SetRate)(double) override { return S_OK; }
  STDMETHOD(GetRate)(double*) override { return E_NOTIMPL; }
  STDMETHOD(GetPreroll)(LONGLONG*) override { return E_NOTIMPL; }

  bool m_bSeeking;
  HRESULT m_hrSeek = S_OK;
  std::vector<LONGLONG> m_positions;
  std::function<void()> m_onSeek;  // what the upstream filter does while it seeks

 protected:
  HRESULT QueryRefuse(REFIID riid) override {
    return !m_bSeeking && IsEqualIID(riid, IID_IMediaSeeking) ? E_NOINTERFACE : S_OK;
  }
};

// Media types.
CDSMediaType VideoType(DWORD code, LONG width, LONG height, REFERENCE_TIME frameTime = 400000);
CDSMediaType AudioType(WORD channels, DWORD rate, WORD bits);
CDSMediaType FloatAudioType(WORD channels, DWORD rate);

class SinkTest : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  CComPtr<IPin> Pin(INT index);
  CComObject<CCoVxSinkIn>* SinkPin(INT index);
  // Connects sink pin `index` to a new upstream pin of that type (with seeking unless told).
  HRESULT Connect(INT index, const AM_MEDIA_TYPE& type, bool seeking = true);
  // An allocator of `count` buffers of `size` bytes told to pin `index`, committed.
  void AllocatorFor(INT index, LONG count, LONG size);
  // A sample of the pin's allocator with these bytes and times (no times for start > stop).
  HRESULT Send(INT index, const std::vector<BYTE>& bytes, REFERENCE_TIME start, REFERENCE_TIME stop);
  void Set(LPCWSTR key, LPCWSTR value);
  INT AudioPinCount() { return m_sink->PinFurtherCount(); }

  CComObject<CCoVxSink>* m_sink = nullptr;
  CComPtr<IBaseFilter> m_filter;
  CComPtr<TestReceiver> m_receiver;
  std::vector<CComPtr<TestOutPin>> m_upstream;
  std::vector<std::pair<INT, CComPtr<CMemoryAllocatorT>>> m_allocators;
};

}  // namespace sinktest
