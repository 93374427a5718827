// The packer input: stream classification, time repair, mixing of named audio inputs, the
// side-by-side join, ends of stream, flushes and close.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <thread>
#include <utility>

#include "../Base/LogCapture.h"
#include "packer_objects.h"
#include "win/utf.h"
#include "win/testhooks.h"

namespace packer_test {
namespace {

constexpr HRESULT kHrNotRunning = static_cast<HRESULT>(0x80040226);

class PackerInput : public ::testing::Test {
 protected:
  void SetUp() override {
    object_ = MakeObject();
    receiver_ = RecordingReceiver::Make();
    ASSERT_TRUE(object_);
    ASSERT_EQ(object_->Init(receiver_), S_OK);
  }
  // Names the master video stream before any audio arrives (audio alone would become master).
  void RegisterVideo(const char16_t* name = u"video") {
    VX_AV_PROPS props{};
    props.vidProps = frames::AVProps(eQvCC_UYVY, 16, 8).vidProps;
    ASSERT_EQ(object_->PackerPropsUpdate(CComBSTR(name), &props), S_OK);
    EXPECT_EQ(object_->MasterNameGet(), CComBSTR(name));
  }
  void TearDown() override {
    if (object_) object_->Close();
  }
  // Stores `duration` of audio in the external input "ext" from `start` on.
  void FeedExt(LONGLONG start, LONGLONG duration, SHORT value = 7) {
    ASSERT_EQ(object_->Receive(u"ext", MakeFrame(start, start + duration, 0, SamplesOf(duration), 2, value, 0)), S_OK);
  }
  HRESULT Master(LONGLONG start, LONGLONG end, LONG flags = 0, double rate = 25.0) {
    return object_->Receive(u"video", MakeFrame(start, end, flags, 0, 2, 0, 16, rate));
  }
  Received Last() {
    auto frames = receiver_->Frames();
    return frames.empty() ? Received{} : frames.back();
  }

  CComPtr<CComObject<CTestObject>> object_;
  CComPtr<RecordingReceiver> receiver_;
};

TEST_F(PackerInput, EmptyFramesStoppedPackerAndPassThrough) {
  EXPECT_EQ(object_->Receive(u"video", nullptr), E_INVALIDARG);
  // No video, no audio, no packet: accepted and delivered to nobody.
  EXPECT_EQ(object_->Receive(u"video", MakeFrame(0, 400000, 0, 0, 0, 0, 0)), S_OK);
  EXPECT_EQ(receiver_->Count(), 0u);

  // One stream with its own audio and the mix flag off: straight through, times as they are.
  ASSERT_EQ(object_->PackerSet(0, nullptr, nullptr, CComBSTR(u"P")), S_OK);
  EXPECT_FALSE(object_->IsMixing_I());
  ASSERT_EQ(object_->Receive(u"video", MakeFrame(10 * kSecond, 10 * kSecond + 400000, 0, 1920)), S_OK);
  ASSERT_EQ(receiver_->Count(), 1u);
  EXPECT_EQ(Last().time.rtStartTime, 10 * kSecond);
  EXPECT_EQ(Last().props.audProps.nChannels, 2);
  // The first frame after the receiver was attached starts a segment there.
  EXPECT_EQ(Last().time.eFFlags & 0x31, 1);
  VX_VID_PROPS video{};
  VX_AUD_PROPS audio{};
  object_->AVPropsGet(&video, &audio);
  EXPECT_EQ(video.nWidth, 16);
  EXPECT_EQ(audio.nSamplesPerSec, 48000);

  // The same receiver again changes nothing and ends nothing.
  EXPECT_EQ(object_->SetInterface(receiver_, 0), S_FALSE);
  EXPECT_EQ(receiver_->Ends(), 0);
  eVxState state = eVxS_Error;
  CComPtr<IUnknown> current;
  EXPECT_EQ(object_->StateGet(&state, &current), S_OK);
  EXPECT_EQ(state, eVxS_Running);

  object_->Close();
  EXPECT_EQ(receiver_->Ends(), 1);
  EXPECT_EQ(object_->Receive(u"video", MakeFrame(0, 400000, 0, 1920)), kHrNotRunning);
  EXPECT_EQ(object_->MediaEnd(CComBSTR(u"video"), nullptr, 0), kHrNotRunning);
  EXPECT_EQ(object_->StateGet(&state, nullptr), S_FALSE);
  EXPECT_EQ(state, eVxS_Stopped);
}

// The name given to PackerSet goes with every frame; a set without a name leaves none, not the
// name of the set before.
TEST_F(PackerInput, PackerSetNamesTheFramesItSends) {
  ASSERT_EQ(object_->PackerSet(0, nullptr, nullptr, CComBSTR(u"P")), S_OK);
  ASSERT_EQ(object_->Receive(u"video", MakeFrame(0, 400000, 0, 1920)), S_OK);
  EXPECT_EQ(Last().channel, u"P");
  ASSERT_EQ(object_->PackerSet(0, nullptr, nullptr, nullptr), S_OK);
  ASSERT_EQ(object_->Receive(u"video", MakeFrame(400000, 800000, 0, 1920)), S_OK);
  ASSERT_EQ(receiver_->Count(), 2u);
  EXPECT_EQ(Last().channel, u"");
}

// Frames of the master stream with one external audio input: the repaired times of the second
// frame after a first one at [0, 40 ms).
TEST_F(PackerInput, TimeRepairTable) {
  struct Row {
    const char* what;
    LONGLONG start, end;
    LONG flags;
    double rate;
    LONGLONG outStart, outEnd, offset;
  } rows[] = {
      {"offset error of exactly 2 s is left alone", 400000 + 20000000, 800000 + 20000000, 0, 25, 20800000 - 15000000,
       20800000, 0},
      {"2 s + 1 is corrected", 400001 + 20000000, 800001 + 20000000, 0, 25, 400000, 800000, -20000001},
      {"network gap of the limit is a time break", 1200000, 1600000, eQvF_Net, 25, 1200000, 1600000, 0},
      {"network gap below the limit is joined", 1199999, 1599999, eQvF_Net, 25, 400000, 1599999, 0},
      {"1 ms video frame takes the duration of its rate", 400000, 410000, 0, 25, 400000, 800000, 0},
      {"... and of no rate", 400000, 410000, 0, 0, 400000, 733667, 0},
      {"1.5 s passes whole", 400000, 15400000, 0, 25, 400000, 15400000, 0},
      {"2 s is cut to its last 1.5 s", 400000, 20400000, 0, 25, 5400000, 20400000, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SetUp();
    RegisterVideo();
    FeedExt(0, 2900 * kMs);
    ASSERT_EQ(Master(0, 400000, row.flags & eQvF_Net ? eQvF_Net : 0), S_OK);
    ASSERT_EQ(Master(row.start, row.end, row.flags, row.rate), S_OK);
    ASSERT_EQ(receiver_->Count(), 2u);
    EXPECT_EQ(Last().time.rtStartTime, row.outStart);
    EXPECT_EQ(Last().time.rtEndTime, row.outEnd);
    EXPECT_EQ(object_->OffsetGet(), row.offset);
    // The audio covers the repaired span.
    EXPECT_NEAR(Last().cbAudio / 4, (row.outEnd - row.outStart) * 48000.0 / kSecond, 1.0);
    TearDown();
  }
  SetUp();
}

// The formats the packer answers: none before a stream names them, the master's video and the
// inputs' audio after, none again once it closed.
TEST_F(PackerInput, FormatsAreAnsweredFromTheStreamsUntilTheClose) {
  const auto formats = [&] {
    VX_VID_PROPS video{};
    VX_AUD_PROPS audio{};
    video.nWidth = -1;
    audio.nChannels = -1;
    EXPECT_EQ(object_->PackerAVPropsGet(&video, &audio), S_OK);
    return std::pair(video, audio);
  };
  EXPECT_EQ(0, formats().first.nWidth);
  EXPECT_EQ(0, formats().second.nChannels);
  RegisterVideo();
  FeedExt(0, 100 * kMs);
  EXPECT_EQ(16, formats().first.nWidth);
  EXPECT_EQ(8, formats().first.nHeight);
  EXPECT_EQ(2, formats().second.nChannels);
  EXPECT_EQ(48000, formats().second.nSamplesPerSec);
  object_->Close();
  EXPECT_EQ(0, formats().first.nWidth);
  EXPECT_EQ(0, formats().second.nChannels);
}

TEST_F(PackerInput, FirstFrameOfAFreshPackerIsRebased) {
  RegisterVideo();
  FeedExt(0, 100 * kMs);
  ASSERT_EQ(Master(10 * kSecond, 10 * kSecond + 400000), S_OK);
  EXPECT_EQ(object_->OffsetGet(), -10 * kSecond);
  EXPECT_EQ(Last().time.rtStartTime, 0);
  EXPECT_EQ(Last().time.rtEndTime, 400000);
}

TEST_F(PackerInput, TwoNamedInputsGiveEveryFrameTheAudioOfItsSpan) {
  // Master video alone, audio from two other streams: four channels in two tracks.
  RegisterVideo();
  for (const char16_t* name : {u"a1", u"a2"})
    ASSERT_EQ(object_->Receive(name, MakeFrame(0, 1000 * kMs, 0, 48000, 2, name[1] == u'1' ? 11 : 22, 0)), S_OK);
  EXPECT_TRUE(object_->IsMixing_I());
  LONGLONG start = 0;
  for (int i = 0; i < 20; ++i, start += 333667) ASSERT_EQ(Master(start, start + 333667, 0, 29.97), S_OK);
  const auto frames = receiver_->Frames();
  ASSERT_EQ(frames.size(), 20u);
  LONGLONG samples = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    const Received& f = frames[i];
    EXPECT_EQ(f.props.audProps.nChannels, 4);
    EXPECT_EQ(f.props.audProps.nTrackSplitBits, 0b1010);
    const LONG n = f.cbAudio / 8;
    EXPECT_NEAR(n, (f.time.rtEndTime - f.time.rtStartTime) * 48000.0 / kSecond, 1.0);
    samples += n;
    const SHORT* s = reinterpret_cast<const SHORT*>(f.audio.data());
    EXPECT_EQ(s[0], 11);
    EXPECT_EQ(s[3], 22);
    if (i) {
      EXPECT_EQ(f.time.rtStartTime, frames[i - 1].time.rtEndTime);
    }
  }
  EXPECT_NEAR(static_cast<double>(samples), frames.back().time.rtEndTime * 48000.0 / kSecond, 1.0);
  // End of an input's stream is only recorded there; of the master it goes on once.
  EXPECT_EQ(object_->MediaEnd(CComBSTR(u"a1"), nullptr, 0), S_FALSE);
  EXPECT_EQ(object_->MediaEnd(CComBSTR(u"video"), nullptr, 0), S_OK);
  EXPECT_EQ(object_->MediaEnd(CComBSTR(u"video"), nullptr, 0), S_OK);  // "DUPLICATED EOS"
  EXPECT_EQ(receiver_->Ends(), 1);
  EXPECT_EQ(object_->MediaFlush(CComBSTR(u"video"), nullptr, 1), S_OK);
  EXPECT_FALSE(object_->VideoEOSGet());
  // Frames of the master are refused while the flush lasts.
  EXPECT_EQ(Master(start, start + 333667), S_FALSE);
  EXPECT_EQ(object_->MediaFlush(CComBSTR(u"video"), nullptr, 0), S_OK);
  EXPECT_EQ(receiver_->Flushes(), (std::vector<INT>{0, 1, 0}));
  EXPECT_EQ(object_->MediaEnd(CComBSTR(u"video"), nullptr, 0), S_OK);
  EXPECT_EQ(receiver_->Ends(), 2);
}

TEST_F(PackerInput, SecondViewIsJoinedSideBySide) {
  RegisterVideo(u"L");
  FeedExt(0, 1000 * kMs);
  // The first view's rows hold twice its width (16 UYVY pixels in 64 bytes).
  CComPtr<IVxFrame_I> left = MakeFrame(0, 400000, 0, 0, 2, 0, 16, 25, 64);
  CComPtr<IVxFrame_I> right = MakeFrame(0, 400000, 0, 0, 2, 0, 16, 25);
  VX_AV_PROPS lp{}, rp{};
  BYTE *lv = nullptr, *rv = nullptr;
  LONG lcb = 0, rcb = 0;
  left->FrameAllGet_I(nullptr, &lp, nullptr, nullptr, &lv, &lcb);
  right->FrameAllGet_I(nullptr, &rp, nullptr, nullptr, &rv, &rcb);
  ASSERT_EQ(lp.vidProps.nRowBytes, 64);
  for (LONG r = 0; r < 8; ++r) std::memset(rv + r * rp.vidProps.nRowBytes, 0x40 + r, rp.vidProps.nRowBytes);
  // The second view waits in its hand-over until the master takes its picture.
  auto second = std::async(std::launch::async, [&] { return object_->Receive(u"R", right); });
  // Wait (bounded) until the second view has registered itself, however slow the machine.
  for (int i = 0; i < 5000 && object_->Video2NameGet() != CComBSTR(u"R"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(object_->Video2NameGet(), CComBSTR(u"R"));
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  ASSERT_EQ(object_->Receive(u"L", left), S_OK);
  EXPECT_EQ(second.get(), S_OK);
  const Received out = Last();
  EXPECT_EQ(out.props.vidProps.nWidth, 32);
  EXPECT_EQ(out.props.vidProps.eVideoFormat & 0x200, 0x200);
  for (LONG r = 0; r < 8; ++r) {
    EXPECT_EQ(lv[r * 64 + 32], 0x40 + r) << r;
    EXPECT_EQ(lv[r * 64 + 63], 0x40 + r) << r;
    EXPECT_NE(lv[r * 64 + 31], 0x40 + r) << r;
  }
  // A third video stream is refused.
  EXPECT_EQ(object_->Receive(u"X", MakeFrame(0, 400000, 0, 0, 2, 0, 16)), E_UNEXPECTED);
  // After a mixing flush the second view is dropped until a break.
  object_->MediaFlush(nullptr, nullptr, 1);
  object_->MediaFlush(nullptr, nullptr, 0);
  EXPECT_EQ(object_->Receive(u"R", MakeFrame(400000, 800000, 0, 0, 2, 0, 16)), S_FALSE);
}

TEST_F(PackerInput, CloseReleasesABlockedInputAndASecondView) {
  RegisterVideo(u"L");
  FeedExt(0, 2900 * kMs);
  ASSERT_EQ(object_->Receive(u"L", MakeFrame(0, 400000, 0, 0, 2, 0, 16)), S_OK);
  // An external input with a full ring waits for room; a second view waits for its master.
  auto writer = std::async(std::launch::async, [&] { return object_->Receive(u"ext", MakeFrame(0, 1, 0, 9600, 2, 1, 0)); });
  auto view = std::async(std::launch::async, [&] { return object_->Receive(u"R", MakeFrame(0, 1, 0, 0, 2, 0, 16)); });
  // Both are given time to reach their waits (a thread that had not would meet a closed object).
  EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_EQ(view.wait_for(std::chrono::milliseconds(1)), std::future_status::timeout);
  const auto start = std::chrono::steady_clock::now();
  object_->Close();
  EXPECT_EQ(writer.get(), E_ABORT);  // a frame of another stream answers with its audio step
  EXPECT_EQ(view.get(), S_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(object_->InputsCountGet(), 0);
  EXPECT_EQ(object_->CallsInProgress(), 0);
}

TEST_F(PackerInput, AudioMasterRepeatsTheKeptPicture) {
  ASSERT_EQ(object_->Set(u"network.audio_master", u"true"), S_OK);
  ASSERT_EQ(object_->Receive(u"src", MakeFrame(0, 400000, eQvF_Net, 1920, 2, 5, 0)), S_OK);  // names the input
  receiver_->Clear();
  // Video without audio is only kept; its receipt is logged first, with the streams and the offset.
  {
    corvane::test::LogCapture log;
    ASSERT_EQ(object_->Receive(u"src", MakeFrame(400000, 800000, eQvF_Net, 0, 2, 0, 16)), S_OK);
    const auto lines = log.Matching(u"): MediaReceive_AudioMaster(src V:");
    ASSERT_EQ(1u, lines.size());
    EXPECT_TRUE(lines[0].starts_with(u"CTestObject(")) << corvane::win::ToUtf8(lines[0]);
    EXPECT_NE(std::u16string::npos, lines[0].find(u" M:src) [t:")) << corvane::win::ToUtf8(lines[0]);
    EXPECT_NE(std::u16string::npos, lines[0].find(u"] Master Error:")) << corvane::win::ToUtf8(lines[0]);
  }
  EXPECT_EQ(receiver_->Count(), 0u);
  // Audio alone leaves with that picture and its own length.
  ASSERT_EQ(object_->Receive(u"src", MakeFrame(400000, 400000, eQvF_Net, 960, 2, 6, 0)), S_OK);
  ASSERT_EQ(receiver_->Count(), 1u);
  const Received out = Last();
  EXPECT_EQ(out.props.vidProps.nWidth, 16);
  EXPECT_EQ(out.time.rtEndTime - out.time.rtStartTime, 200000);
  EXPECT_EQ(out.cbAudio, 960 * 4);
  LONG cbVideo = 0;
  out.frame->FrameAllGet_I(nullptr, nullptr, nullptr, nullptr, nullptr, &cbVideo);
  EXPECT_GT(cbVideo, 0);
}

TEST_F(PackerInput, ALockedMasterGoesOnWithSilenceWhenItsAudioIsLate) {
  RegisterVideo();
  FeedExt(0, 10 * kMs, 3);
  CComPtr<IVxFrame_I> locked = MakeFrame(0, 400000, 0, 0);
  VX_AV_PROPS props{};
  locked->FrameAVPropsGet(&props);
  props.bLocked = 1;
  ASSERT_EQ(locked->FrameAVPropsSet(&props), S_OK);
  ASSERT_EQ(object_->Receive(u"video", locked), S_OK);
  const Received out = Last();
  ASSERT_EQ(out.cbAudio, 1920 * 4);
  const SHORT* s = reinterpret_cast<const SHORT*>(out.audio.data());
  EXPECT_EQ(s[2 * 479], 3);
  EXPECT_EQ(s[2 * 480], 0);
  // The silence covered twice the span: the next frame still has audio; after that an unlocked
  // frame without audio is dropped.
  EXPECT_EQ(Master(400000, 800000), S_OK);
  EXPECT_EQ(Master(800000, 1200000), S_FALSE);
}

// The loudness record of a delivered frame describes the sound it carries: the block fetched for
// a master without sound of its own, and the own sound of a frame the packer passes unmixed.
class PackerLevels : public PackerInput {
 protected:
  // The level of a frame of constant samples 1000, as the factory measures it.
  static float Rms() {
    VX_AV_PROPS reference{};
    MakeFrame(0, 400000, 0, 1920, 2, 1000, 0)->FrameAVPropsGet(&reference);
    EXPECT_EQ(reference.ancData.audOutput.nValidChannels, 2);
    return reference.ancData.audOutput.arrRMS[0];
  }
  void ExpectLevels(const Received& out) {
    ASSERT_EQ(out.cbAudio, 1920 * 4);
    EXPECT_EQ(out.props.ancData.audOutput.nValidChannels, 2);
    EXPECT_FLOAT_EQ(out.props.ancData.audOutput.arrRMS[0], Rms());
  }
};

TEST_F(PackerLevels, OfTheBlockFetchedForAMasterWithoutSound) {
  RegisterVideo();
  FeedExt(0, 400000, 1000);
  ASSERT_EQ(Master(0, 400000), S_OK);
  ExpectLevels(Last());
}

TEST_F(PackerLevels, OfTheOwnSoundOfAFramePassedUnmixed) {
  ASSERT_EQ(object_->PackerSet(0, nullptr, nullptr, CComBSTR(u"P")), S_OK);
  ASSERT_FALSE(object_->IsMixing_I());
  // After a picture without sound, whose record the packer keeps, a frame of sound alone.
  ASSERT_EQ(Master(0, 400000), S_OK);
  ASSERT_EQ(object_->Receive(u"video", MakeFrame(400000, 800000, 0, 1920, 2, 1000, 0)), S_OK);
  ExpectLevels(Last());
}

TEST_F(PackerInput, FloatAudioLeavesAsFloat) {
  LONGLONG start = 0;
  for (int i = 0; i < 3; ++i, start += 400000)
    ASSERT_EQ(object_->Receive(u"video", MakeFrame(start, start + 400000, 0, 1920, 2, 16384, 16, 25, 0, -32)), S_OK);
  ASSERT_EQ(receiver_->Count(), 3u);
  const Received out = Last();
  EXPECT_EQ(out.props.audProps.nBitsPerSample, -32);
  ASSERT_EQ(out.cbAudio, 1920 * 8);
  float first;
  std::memcpy(&first, out.audio.data(), 4);
  EXPECT_FLOAT_EQ(first, 0.5f);
}

TEST_F(PackerInput, DeliveryRetriesAChangingReceiverAndChecksTheValidSender) {
  receiver_->m_nOutOfSync = 3;
  ASSERT_EQ(object_->Packer_OnSendMedia(nullptr, MakeFrame(0, 400000, 0, 0)), S_OK);
  EXPECT_EQ(receiver_->Count(), 1u);
  EXPECT_EQ(object_->CallsInProgress(), 0);

  CComPtr<IUnknown> a = frames::PlainObject::Make(), b = frames::PlainObject::Make();
  ASSERT_EQ(object_->PackerSet(1, nullptr, a, CComBSTR(u"P")), S_OK);
  EXPECT_TRUE(object_->Packer_IsValidSender(a));
  EXPECT_FALSE(object_->Packer_IsValidSender(b));
  EXPECT_TRUE(object_->Packer_IsValidSender(nullptr));
  EXPECT_EQ(object_->Packer_OnSendMedia(b, MakeFrame(0, 400000, 0, 0)), static_cast<HRESULT>(0x80040208));
  EXPECT_FALSE(object_->Packer_SetNotValidSender(b));
  EXPECT_TRUE(object_->Packer_SetNotValidSender(a));
  EXPECT_FALSE(object_->Packer_IsValidSender(a));

  // Flushes reach the receiver; without one an end of media is refused.
  EXPECT_EQ(object_->Packer_OnFlush(1), S_OK);
  EXPECT_EQ(receiver_->Flushes().back(), 1);
  ASSERT_EQ(object_->SetInterface(nullptr, 0), S_OK);
  EXPECT_EQ(receiver_->Ends(), 1);
  EXPECT_EQ(object_->Packer_OnEndOfMedia(nullptr, 0), static_cast<HRESULT>(0x80040209));
  EXPECT_EQ(object_->Packer_OnFlush(0), S_OK);
}

// Ten minutes of a 48 kHz stereo network source at 29.97 fps that loses 20 ms every 2 s and
// jitters by 10 ms, with the packer's clock injected: every frame's audio covers its span, the
// output adds up to the sample rate, and no frame waits for audio that cannot come.
LONGLONG g_fakeCounter = 0;
LONGLONG FakeCounter(void*) { return g_fakeCounter += 10000; }

TEST_F(PackerInput, TenMinutesOfNetworkAudioStayInSync) {
  CorvaneTestSetPerformanceCounter(&FakeCounter, nullptr);
  receiver_->m_bKeepFrames = false;
  constexpr LONGLONG kFrame = 333667;
  const int frames = static_cast<int>(600 * kSecond / kFrame);
  LONGLONG sourceTime = 5 * kSecond, given = 0;
  for (int i = 0; i < frames; ++i) {
    // Audio of the frame's own span (and one sample of slack, as a network source runs ahead).
    const LONGLONG due = static_cast<LONGLONG>(std::ceil((i + 1) * kFrame * 48000.0 / kSecond)) + 1;
    const LONG samples = static_cast<LONG>(due - given);
    given = due;
    const LONG flags = eQvF_Net | (i == 0 ? eQvF_Break : 0);
    // Every seventh frame arrives stamped 10 ms late (jitter: the next one is on time again).
    const LONGLONG late = i % 7 == 3 ? 10 * kMs : 0;
    ASSERT_EQ(object_->Receive(u"src", MakeFrame(sourceTime + late, sourceTime + late + kFrame, flags, samples, 2, 9, 16,
                                                 29.97)),
              S_OK)
        << i;
    sourceTime += kFrame;
    if (i % 60 == 59) sourceTime += 20 * kMs;  // the network gap
  }
  CorvaneTestSetPerformanceCounter(nullptr, nullptr);
  const auto out = receiver_->Frames();
  ASSERT_EQ(out.size(), static_cast<size_t>(frames));
  LONGLONG total = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    const LONGLONG span = out[i].time.rtEndTime - out[i].time.rtStartTime;
    ASSERT_NEAR(out[i].cbAudio / 4, span * 48000.0 / kSecond, 1.0) << i;
    if (i) {
      ASSERT_EQ(out[i].time.rtStartTime, out[i - 1].time.rtEndTime) << i;
    }
    total += out[i].cbAudio / 4;
  }
  const double duration = static_cast<double>(out.back().time.rtEndTime - out.front().time.rtStartTime);
  EXPECT_NEAR(static_cast<double>(total), duration * 48000.0 / kSecond, 1.0);
}

}  // namespace
}  // namespace packer_test
