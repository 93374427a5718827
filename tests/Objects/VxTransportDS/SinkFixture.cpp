/*
 * Drives a sink filter from its upstream side and records what the sink passes to its proxy. A
 * test offers a pin one of the media types built here, gives that pin an allocator, then sends
 * bytes through it; Send fails with E_FAIL when the pin has no allocator yet. The receiver's lists
 * are shared between the delivering side and the test, so they are accessed under one lock.
 */
#include "SinkFixture.h"

#include <cstring>

#include "DSTL/DShowX/DSAudio.h"
#include "win/utf.h"

namespace sinktest {

// The payload is copied into the record, so it stays readable after the frame is gone. A frame
// without IVxFrame_I is still recorded, with just its channel and sender. m_hrReceive is returned
// after recording, so a delivery answered with a failure code also counts.
HRESULT TestReceiver::MediaReceive(BSTR channel, IUnknown* sender, IUnknown* frame) {
  Got got;
  got.channel = channel ? channel : u"";
  got.sender = sender != nullptr;
  CComQIPtr<IVxFrame_I> internal(frame);
  if (internal) {
    BYTE *audio = nullptr, *video = nullptr;
    LONG cbAudio = 0, cbVideo = 0;
    internal->FrameAllGet_I(&got.time, &got.props, &audio, &cbAudio, &video, &cbVideo);
    if (audio && cbAudio > 0) got.audio.assign(audio, audio + cbAudio);
    if (video && cbVideo > 0) got.video.assign(video, video + cbVideo);
  }
  std::lock_guard lock(m_lock);
  m_frames.push_back(std::move(got));
  return m_hrReceive;
}

HRESULT TestReceiver::MediaEnd(BSTR channel, IUnknown*, INT) {
  std::lock_guard lock(m_lock);
  m_calls.push_back("end " + (channel ? corvane::test::Narrow(channel) : std::string("-")));
  return m_hrEnd;
}

// Flushes and ends share one list, where a null channel reads "-", as in "flush - 1". Frames go to
// a separate list, so the order between a frame and a flush is not kept.
HRESULT TestReceiver::MediaFlush(BSTR channel, IUnknown*, INT begin) {
  std::lock_guard lock(m_lock);
  m_calls.push_back("flush " + (channel ? corvane::test::Narrow(channel) : std::string("-")) + " " + std::to_string(begin));
  return S_OK;
}

std::vector<Got> TestReceiver::Frames() {
  std::lock_guard lock(m_lock);
  return m_frames;
}

std::vector<std::string> TestReceiver::Calls() {
  std::lock_guard lock(m_lock);
  return m_calls;
}

void TestReceiver::Clear() {
  std::lock_guard lock(m_lock);
  m_frames.clear();
  m_calls.clear();
}

CDSMediaType VideoType(DWORD code, LONG width, LONG height, REFERENCE_TIME frameTime) {
  CDSMediaType type;
  VideoMediaTypeCreate(&type, code, FORMAT_VideoInfo, width, height, 0);
  // The cast relies on the FORMAT_VideoInfo requested above. The time is in 100 ns units: 400000
  // means 25 frames per second.
  if (type.pbFormat) reinterpret_cast<VIDEOINFOHEADER*>(type.pbFormat)->AvgTimePerFrame = frameTime;
  return type;
}

CDSMediaType AudioType(WORD channels, DWORD rate, WORD bits) {
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = WAVE_FORMAT_PCM;
  wfx.nChannels = channels;
  wfx.nSamplesPerSec = rate;
  wfx.wBitsPerSample = bits;
  // For 2 channels of 16 bits this gives 2 * 16 / 8 = 4 bytes, and at 48000 Hz 192000 bytes per
  // second.
  wfx.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  wfx.nAvgBytesPerSec = rate * wfx.nBlockAlign;
  CDSMediaType type;
  MediaTypeInit(&type, MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
  type.formattype = FORMAT_WaveFormatEx;
  MediaTypeFormatSet(&type, sizeof(wfx), &wfx);
  return type;
}

CDSMediaType FloatAudioType(WORD channels, DWORD rate) {
  WAVEFORMATEXTENSIBLE wfx{};
  wfx.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  wfx.Format.nChannels = channels;
  wfx.Format.nSamplesPerSec = rate;
  wfx.Format.wBitsPerSample = 32;
  wfx.Format.nBlockAlign = static_cast<WORD>(channels * 4);
  wfx.Format.nAvgBytesPerSec = rate * wfx.Format.nBlockAlign;
  // The 22 bytes that WAVEFORMATEXTENSIBLE adds after WAVEFORMATEX.
  wfx.Format.cbSize = 22;
  wfx.Samples.wValidBitsPerSample = 32;
  // 3 is front left plus front right, 4 is front centre: the masks for stereo and mono.
  wfx.dwChannelMask = channels == 2 ? 3 : 4;
  wfx.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
  CDSMediaType type;
  MediaTypeInit(&type, MEDIATYPE_Audio, MEDIASUBTYPE_PCM);  // as decoders label extensible blocks
  type.formattype = FORMAT_WaveFormatEx;
  MediaTypeFormatSet(&type, sizeof(wfx), &wfx);
  return type;
}

void SinkTest::SetUp() {
  PrivateEnvTest::SetUp();
  ASSERT_HR(S_OK, CComObject<CCoVxSink>::CreateInstance(&m_sink));
  // CreateInstance returns an object with no references; m_filter takes the first one and keeps
  // m_sink alive.
  m_filter = static_cast<IBaseFilter*>(m_sink);
  m_receiver = TestReceiver::Make();
  ASSERT_HR(S_OK, m_sink->SetProxy(m_receiver, nullptr, FALSE));
}

void SinkTest::TearDown() {
  // Stop comes first because a DirectShow pin refuses to disconnect while its filter runs.
  if (m_filter) m_filter->Stop();
  // The bound is inclusive: an AudioPinCount of 2 visits indexes 0, 1 and 2.
  for (INT i = 0; m_sink && i <= AudioPinCount(); ++i) {
    if (CComPtr<IPin> pin = Pin(i)) pin->Disconnect();
  }
  for (auto& [index, allocator] : m_allocators) allocator->Decommit();
  m_allocators.clear();
  m_filter.Release();
  m_receiver.Release();
  PrivateEnvTest::TearDown();
}

CComPtr<IPin> SinkTest::Pin(INT index) {
  CComPtr<IPin> pin;
  m_sink->GetPinByIndex(index, &pin);
  return pin;
}

CComObject<CCoVxSinkIn>* SinkTest::SinkPin(INT index) {
  CComPtr<IPin> pin = Pin(index);
  // The local reference ends on return, so the result is valid only while the sink holds the pin.
  return static_cast<CComObject<CCoVxSinkIn>*>(pin.p);  // the sink's pins are of that class
}

HRESULT SinkTest::Connect(INT index, const AM_MEDIA_TYPE& type, bool seeking) {
  CComPtr<TestOutPin> upstream;
  upstream.Attach(new TestOutPin(seeking));
  m_upstream.push_back(upstream);
  CComPtr<IPin> pin = Pin(index);
  // Calls the sink pin directly, so its own answer to this exact type is returned, without
  // negotiation.
  return pin ? pin->ReceiveConnection(upstream, &type) : E_FAIL;
}

void SinkTest::AllocatorFor(INT index, LONG count, LONG size) {
  CComPtr<CMemoryAllocatorT> allocator;
  ASSERT_HR(S_OK, CMemoryAllocatorT::CreateInstance(&allocator.p));
  ALLOCATOR_PROPERTIES want{count, size, 1, 0}, got{};
  ASSERT_HR(S_OK, allocator->SetProperties(&want, &got));
  CComQIPtr<IMemInputPin> input(Pin(index));
  ASSERT_HR(S_OK, input->NotifyAllocator(allocator, FALSE));
  ASSERT_HR(S_OK, allocator->Commit());
  m_allocators.emplace_back(index, allocator);
}

HRESULT SinkTest::Send(INT index, const std::vector<BYTE>& bytes, REFERENCE_TIME start, REFERENCE_TIME stop) {
  CMemoryAllocatorT* allocator = nullptr;
  // No break: the allocator added last for an index wins.
  for (auto& [i, a] : m_allocators)
    if (i == index) allocator = a;
  if (!allocator) return E_FAIL;
  CComPtr<IMediaSample> sample;
  HRESULT hr = allocator->GetBuffer(&sample, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  // The bytes must fit the buffer size given to AllocatorFor.
  if (!bytes.empty()) memcpy(data, bytes.data(), bytes.size());
  sample->SetActualDataLength(static_cast<LONG>(bytes.size()));
  // A start after the stop, such as 0 and -1, sends the sample without times.
  if (start <= stop) sample->SetTime(&start, &stop);
  CComQIPtr<IMemInputPin> input(Pin(index));
  return input->Receive(sample);
}

void SinkTest::Set(LPCWSTR key, LPCWSTR value) {
  CComQIPtr<IVxProps> props(m_filter);
  ASSERT_HR(S_OK, props->PropsSet(CComBSTR(key), CComBSTR(value)));
}

}  // namespace sinktest
