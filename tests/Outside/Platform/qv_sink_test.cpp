// The platform module's named sink and reader of a named sender: names taken and freed, frames
// from the sink to a reader with and without the packer, the reader's answers.
#include <gtest/gtest.h>

#include "../../Include/Base/FramesTest.h"
#include "TypeLib/QvSinkClasses.h"
#include "atlbase.h"

namespace {

constexpr HRESULT kHrNotFound = static_cast<HRESULT>(0x80070002);
constexpr HRESULT kHrTimeout = static_cast<HRESULT>(0x800705B4);
constexpr HRESULT kHrNotConnected = static_cast<HRESULT>(0x80040209);
// Times count units of 100 ns, so 40 * kMs is 400000, the length of one frame here.
constexpr LONGLONG kMs = 10000;

CComPtr<IQvSink> Sink(const char16_t* packer) {
  CComPtr<IQvSink> sink;
  EXPECT_EQ(S_OK, sink.CoCreateInstance(CLSID_QvSinkEx));
  // The packer choice is set right after creation, before a test calls SinkInit.
  if (sink) CComQIPtr<IQvProps>(sink)->PropsSet(CComBSTR(u"qvpacker"), CComBSTR(packer));
  return sink;
}

CComPtr<IQvReader> Reader() {
  CComPtr<IQvReader> reader;
  EXPECT_EQ(S_OK, reader.CoCreateInstance(CLSID_QvSinkReaderEx));
  return reader;
}

// The fill byte marks the whole picture, so a test can tell by FirstByte which frame came out at
// the reader.
CComPtr<IQvFrame> Frame(LONGLONG start, BYTE fill) {
  namespace frames = corvane::test::frames;
  CComPtr<IQvFrame> frame = frames::MakeFrame(frames::AVProps(eQvCC_UYVY, 16, 8, 2), 1920);
  VX_TIME time{};
  time.rtStartTime = start;
  time.rtEndTime = start + 40 * kMs;
  frame->QvTimeSet(&time);
  LONG bytes = 0;
  LONGLONG video = 0;
  frame->QvVideoGetBytes(&bytes, &video);
  memset(frames::Ptr(video), fill, size_t(bytes));
  return frame;
}

BYTE FirstByte(IQvFrame* frame) {
  LONG bytes = 0;
  LONGLONG video = 0;
  frame->QvVideoGetBytes(&bytes, &video);
  // A frame without video gives 0, which matches none of the fills 0x10 to 0x12 that the frame
  // test looks for.
  return bytes > 0 ? *corvane::test::frames::Ptr(video) : 0;
}

TEST(QvSinkEx, NamesAreTakenOnceAndFreedByTheClose) {
  CComPtr<IQvSink> sink = Sink(u"false");
  EXPECT_EQ(kHrNotConnected, sink->ReceiverFramePut(Frame(0, 1), 0, nullptr));
  // A refused name leaves the sink unopened: the valid SinkInit that follows on the same object
  // still succeeds.
  EXPECT_EQ(E_INVALIDARG, sink->SinkInit(CComBSTR(u""), nullptr, nullptr));
  EXPECT_EQ(E_INVALIDARG, sink->SinkInit(nullptr, nullptr, nullptr));
  ASSERT_EQ(S_OK, sink->SinkInit(CComBSTR(u"qs_one"), nullptr, CComBSTR(u" nm_mode='ts_nm_link'")));
  // An open sink refuses a second name even though nobody holds "qs_two".
  EXPECT_EQ(E_UNEXPECTED, sink->SinkInit(CComBSTR(u"qs_two"), nullptr, nullptr));
  CComPtr<IQvSink> twin = Sink(u"false");
  // The name belongs to the first sink while that is open. This failure does not spoil the twin,
  // which takes the same name at the end.
  EXPECT_EQ(E_INVALIDARG, twin->SinkInit(CComBSTR(u"qs_one"), nullptr, nullptr));

  CComPtr<IQvReader> reader = Reader();
  // The scheme is accepted in capitals too, and the option text may have a space before or after
  // it.
  ASSERT_EQ(S_OK, reader->ReaderOpen(CComBSTR(u"TS://qs_one"), CComBSTR(u"nm_mode='ts_nm_link' ")));
  EXPECT_EQ(S_OK, sink->SinkClose());
  // A repeated close is no error and answers S_FALSE.
  EXPECT_EQ(S_FALSE, sink->SinkClose());
  // The reader learns that the stream ended; the name is free again and no longer found.
  CComPtr<IQvFrame> frame;
  const HRESULT ended = reader->SourceFrameGet(100 * kMs, &frame, nullptr);
  // A timeout would mean that the reader still waits for a live sender, so the failure has to be a
  // different one.
  EXPECT_TRUE(FAILED(ended) && ended != kHrTimeout) << std::hex << ended;
  EXPECT_EQ(kHrNotFound, Reader()->ReaderOpen(CComBSTR(u"ts://qs_one"), nullptr));
  EXPECT_EQ(S_OK, twin->SinkInit(CComBSTR(u"qs_one"), nullptr, nullptr));
}

// Paths without the ts scheme or without a name after it are invalid arguments; a well-formed path
// that no sender answers to is "not found". Each case uses a new reader, so no result depends on
// an earlier one.
TEST(QvSinkReaderEx, OpensSenderReferencesOnly) {
  struct Case {
    const char16_t* path;
    HRESULT want;
  } cases[] = {{u"", E_INVALIDARG}, {u"ts://", E_INVALIDARG}, {u"qs_x", E_INVALIDARG},
               {u"file://qs_x", E_INVALIDARG}, {u"ts://qs_nobody", kHrNotFound}};
  for (const Case& c : cases) EXPECT_EQ(c.want, Reader()->ReaderOpen(CComBSTR(c.path), nullptr));
  CComPtr<IQvFrame> frame;
  EXPECT_EQ(kHrNotConnected, Reader()->SourceFrameGet(0, &frame, nullptr));
}

// Each frame put reaches the reader, directly or through the packer; between frames the reader
// times out.
TEST(QvSinkEx, FramesReachAReaderWithAndWithoutThePacker) {
  for (const char16_t* packer : {u"false", u"true"}) {
    SCOPED_TRACE(packer[0] == u't' ? "packer" : "direct");
    CComPtr<IQvSink> sink = Sink(packer);
    ASSERT_EQ(S_OK, sink->SinkInit(CComBSTR(u"qs_frames"), nullptr, nullptr));
    CComPtr<IQvReader> reader = Reader();
    ASSERT_EQ(S_OK, reader->ReaderOpen(CComBSTR(u"ts://qs_frames"), nullptr));
    CComPtr<IQvFrame> none;
    // Nothing has been put yet, so a wait of 20 ms has to run out.
    EXPECT_EQ(kHrTimeout, reader->SourceFrameGet(20 * kMs, &none, nullptr));
    for (int i = 0; i < 3; ++i) {
      // Each put is followed by its own read, so the reader must return exactly this frame: fills
      // 0x10, 0x11 and 0x12 at 0, 40 and 80 ms.
      ASSERT_EQ(S_OK, sink->ReceiverFramePut(Frame(i * 40 * kMs, BYTE(0x10 + i)), 100 * kMs, nullptr));
      CComPtr<IQvFrame> got;
      ASSERT_EQ(S_OK, reader->SourceFrameGet(1000 * kMs, &got, nullptr));
      EXPECT_EQ(FirstByte(got), BYTE(0x10 + i));
      LONG samples = 0;
      VX_AV_PROPS props{};
      got->QvAVPropsGet(&props, &samples);
      EXPECT_EQ(samples, 1920);
    }
    EXPECT_EQ(S_OK, CComQIPtr<IQvObject>(reader)->QvClose());
    // Starts as running, so a QvStateGet that wrote nothing would fail the check.
    eVxState state = eVxS_Running;
    CComQIPtr<IQvObject>(reader)->QvStateGet(&state, nullptr);
    EXPECT_EQ(state, eVxS_Closed);
    // The second round opens the same name, so it must be free again by then.
    sink->SinkClose();
  }
}

}  // namespace
