// The sink's pins: their set growing and shrinking with audio connections, the media types each
// accepts, allocator agreement for live audio, and the states in which samples are taken.
#include "SinkFixture.h"

namespace sinktest {
namespace {

using corvane::test::U16Eq;

// Gives an empty string for a null pin or a failed query. QueryPinInfo hands back the filter with
// a reference added, so it is released here; otherwise each call would leak one.
std::u16string PinName(IPin* pin) {
  PIN_INFO info{};
  if (!pin || FAILED(pin->QueryPinInfo(&info))) return u"";
  if (info.pFilter) info.pFilter->Release();
  return info.achName;
}

TEST_F(SinkTest, AudioPinsGrowWithConnectionsAndShrinkWithDisconnections) {
  EXPECT_THAT(PinName(Pin(0)).c_str(), U16Eq(u"Video"));
  EXPECT_THAT(PinName(Pin(1)).c_str(), U16Eq(u"Audio 1"));
  EXPECT_EQ(1, AudioPinCount());
  const CDSMediaType audio = AudioType(2, 48000, 16);
  // Index 0 is the video pin, so audio starts at 1. Each pass relies on the previous connection
  // having made the next free pin appear.
  for (INT i = 1; i <= 5; ++i) ASSERT_HR(S_OK, Connect(i, audio));
  EXPECT_EQ(6, AudioPinCount());  // five connected, one free
  EXPECT_THAT(PinName(Pin(6)).c_str(), U16Eq(u"Audio 6"));

  // Disconnecting the last connected pin leaves two free pins; the next disconnection trims one.
  ASSERT_HR(S_OK, Pin(5)->Disconnect());
  EXPECT_EQ(6, AudioPinCount());
  ASSERT_HR(S_OK, Pin(4)->Disconnect());
  // Pins 1 to 3 are still connected, and of the free pins 4, 5 and 6 the last is gone: 3 + 2 = 5.
  EXPECT_EQ(5, AudioPinCount());
  // Pin 5 still exists but is already free, which gives S_FALSE rather than an error.
  EXPECT_HR(S_FALSE, Pin(5)->Disconnect());

  // Pins 1 to 3 kept their connections, so filling up resumes at 4.
  for (INT i = 4; i <= 16; ++i) ASSERT_HR(S_OK, Connect(i, audio)) << i;
  EXPECT_EQ(16, AudioPinCount());  // at 16 no further pin appears
  IPin* none = nullptr;
  // With video at index 0, the sixteenth audio pin has index 16, and 17 is the first index past
  // the end.
  EXPECT_HR(S_FALSE, m_sink->GetPinByIndex(17, &none));
}

TEST_F(SinkTest, MediaTypesEachPinAccepts) {
  Set(u"accept.mjpg", u"true");
  struct Case {
    const char* what;
    INT pin;
    CDSMediaType type;
    // Value of "input-fcc" for the case; with "0" both YUY2 and RGB24 get through, so it names no
    // required format.
    LPCWSTR inputFcc;
    bool accepted;
  } cases[] = {
      {"YUY2 1922 wide", 0, VideoType(eQvCC_YUY2, 1922, 1080), u"0", true},
      {"YUY2 1921 wide", 0, VideoType(eQvCC_YUY2, 1921, 1080), u"0", false},
      {"I420 is not a sink format", 0, VideoType(eQvCC_I420, 320, 240), u"0", false},
      {"RGB24", 0, VideoType(eQvCC_RGB24, 320, 240), u"0", true},
      {"input-fcc UYVY refuses YUY2", 0, VideoType(eQvCC_YUY2, 320, 240), u"UYVY", false},
      {"input-fcc in other case", 0, VideoType(eQvCC_UYVY, 320, 240), u"uyvy", true},
      {"audio on the video pin", 0, AudioType(2, 48000, 16), u"0", false},
      {"16-bit PCM", 1, AudioType(2, 48000, 16), u"0", true},
      {"float", 1, FloatAudioType(2, 48000), u"0", false},
      {"video on an audio pin", 1, VideoType(eQvCC_YUY2, 320, 240), u"0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Set(u"input-fcc", c.inputFcc);
    // QueryAccept reports a refusal as S_FALSE, not as a failure code, so the exact value is
    // compared. Nothing is connected, so no case affects the next.
    EXPECT_HR(c.accepted ? S_OK : S_FALSE, Pin(c.pin)->QueryAccept(&c.type));
  }
  // MJPEG when asked for, unless the input FourCC names another format.
  CDSMediaType mjpg = VideoType(eQvCC_YUY2, 320, 240);
  // Only the subtype changes; the rest of the type stays as built for YUY2.
  mjpg.subtype = MEDIASUBTYPE_MJPG;
  Set(u"input-fcc", u"0");
  EXPECT_HR(S_OK, Pin(0)->QueryAccept(&mjpg));
  Set(u"input-fcc", u"UYVY");
  EXPECT_HR(S_FALSE, Pin(0)->QueryAccept(&mjpg));
}

TEST_F(SinkTest, FloatAudioIsRefusedWithItsLineAndRatesMustAgree) {
  // Must exist before the connection attempt, or the logged line would be missed.
  corvane::test::LogCapture capture;
  const CDSMediaType f = FloatAudioType(2, 48000);
  EXPECT_HR(VFW_E_TYPE_NOT_ACCEPTED, Connect(1, f));
  EXPECT_EQ(1u, capture.Matching(u"DO SUPPORT FLOAT AUDIO").size());
  ASSERT_HR(S_OK, Connect(1, AudioType(2, 48000, 16)));
  // Pin 1 now fixes 48000 Hz and 16 bits. This attempt differs only in rate, the next only in
  // sample size.
  EXPECT_HR(VFW_E_TYPE_NOT_ACCEPTED, Connect(2, AudioType(2, 44100, 16)));
  EXPECT_HR(VFW_E_TYPE_NOT_ACCEPTED, Connect(2, AudioType(2, 48000, 24)));
  EXPECT_HR(S_OK, Connect(2, AudioType(6, 48000, 16)));  // channels may differ
}

TEST_F(SinkTest, ConnectionRefusals) {
  const CDSMediaType video = VideoType(eQvCC_UYVY, 320, 240);
  CComPtr<IPin> pin = Pin(0);
  EXPECT_HR(E_POINTER, pin->ReceiveConnection(nullptr, &video));
  CComPtr<IPin> input = Pin(1);  // an input pin cannot connect to an input pin
  EXPECT_HR(VFW_E_INVALID_DIRECTION, pin->ReceiveConnection(input, &video));
  ASSERT_HR(S_OK, Connect(0, video));
  EXPECT_HR(VFW_E_ALREADY_CONNECTED, Connect(0, video));
  AM_MEDIA_TYPE got{};
  ASSERT_HR(S_OK, pin->ConnectionMediaType(&got));
  EXPECT_TRUE(IsEqualGUID(video.subtype, got.subtype));
  // ConnectionMediaType fills in a copy whose format block belongs to the caller.
  MediaTypeClear(&got);
  CComPtr<IEnumMediaTypes> types;
  ASSERT_HR(S_OK, pin->EnumMediaTypes(&types));
  AM_MEDIA_TYPE* listed[2] = {};
  ULONG fetched = 0;
  // Two types are requested and one exists, hence S_FALSE, with the real number in `fetched`.
  EXPECT_HR(S_FALSE, types->Next(2, listed, &fetched));
  EXPECT_EQ(1u, fetched);  // the connection type only
  DeleteMediaType(listed[0]);
  ASSERT_HR(S_OK, m_filter->Pause());
  EXPECT_HR(VFW_E_NOT_STOPPED, pin->Disconnect());
  // Pin 1 is free and takes this type when stopped, so the refusal comes from the paused state
  // alone.
  EXPECT_HR(VFW_E_NOT_STOPPED, Connect(1, AudioType(2, 48000, 16)));
}

// At 48000 Hz, stereo, 16 bits, one second is 192000 bytes: 3840 bytes last 20 ms and 19200 last
// 100 ms. The live case thus goes from 100 ms buffers to 20 ms ones, and the 100 ms case cuts 500
// ms buffers to 100 ms.
TEST_F(SinkTest, LiveAudioGetsShortBuffers) {
  struct Case {
    const char* what;
    bool seeking;
    LPCWSTR duration;
    LONG count, size;      // as the upstream filter set them
    LONG wantCount, wantSize;
  } cases[] = {
      {"live, auto", false, u"auto", 4, 19200, 32, 3840},
      {"seekable, auto: as set", true, u"auto", 4, 19200, 4, 19200},
      {"seekable, 100 ms", true, u"100", 2, 96000, 8, 19200},
      {"small buffers stay", false, u"auto", 8, 4000, 8, 4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Set(u"audio.max-duration", c.duration);
    ASSERT_HR(S_OK, Connect(1, AudioType(2, 48000, 16), c.seeking));
    AllocatorFor(1, c.count, c.size);
    ALLOCATOR_PROPERTIES props{};
    m_allocators.back().second->GetProperties(&props);
    EXPECT_EQ(c.wantCount, props.cBuffers);
    EXPECT_EQ(c.wantSize, props.cbBuffer);
    // The allocator is dropped before the pin is disconnected, so the next case connects afresh
    // and back() is its own allocator.
    m_allocators.back().second->Decommit();
    m_allocators.clear();
    ASSERT_HR(S_OK, Pin(1)->Disconnect());
  }
}

TEST_F(SinkTest, SamplesAreTakenOnlyWhileConnectedRunningAndNotFlushing) {
  const CDSMediaType audio = AudioType(2, 48000, 16);
  CComQIPtr<IMemInputPin> input(Pin(1));
  // The null check comes first: the pin is neither connected nor running yet, and the answer is
  // still E_POINTER.
  EXPECT_HR(E_POINTER, input->Receive(nullptr));
  ASSERT_HR(S_OK, Connect(1, audio));
  AllocatorFor(1, 4, 3840);
  // 3840 bytes are 20 ms, which matches the 200000 units of 100 ns between the start and end times
  // below.
  const std::vector<BYTE> bytes(3840, 1);
  EXPECT_HR(VFW_E_WRONG_STATE, Send(1, bytes, 0, 200000));
  ASSERT_HR(S_OK, m_filter->Run(0));
  EXPECT_HR(S_OK, Send(1, bytes, 0, 200000));
  ASSERT_HR(S_OK, Pin(1)->BeginFlush());
  EXPECT_HR(S_FALSE, Send(1, bytes, 200000, 400000));
  EXPECT_HR(E_UNEXPECTED, Pin(1)->EndOfStream());
  ASSERT_HR(S_OK, Pin(1)->EndFlush());
  // The times refused during the flush are accepted now.
  EXPECT_HR(S_OK, Send(1, bytes, 200000, 400000));
  // The last digit is 1 for the begin and 0 for the end of the flush. The refused EndOfStream left
  // no entry.
  EXPECT_EQ((std::vector<std::string>{"flush Audio 1 1", "flush Audio 1 0"}), m_receiver->Calls());
  // Every sample became one frame (the format announcement of the start came first).
  EXPECT_EQ(3u, m_receiver->Frames().size());
  IMediaSample* samples[1] = {nullptr};
  LONG done = -1;
  EXPECT_HR(E_INVALIDARG, input->ReceiveMultiple(samples, 0, &done));
}

}  // namespace
}  // namespace sinktest
