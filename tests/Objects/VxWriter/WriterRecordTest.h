// The recording tests' fixture: a started-ready writer on the test encoder module (destination
// /rec/show.mp4), a pushing test sender that sends 40 ms frames with 1920 samples of stereo audio
// at the times a test gives, the events the writer raised (delivered on the raising thread) and
// the frames the back-end objects of the module received.
#pragma once
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "FramesTest.h"
#include "SourcesHost.h"
#include "WriterTest.h"
#include "com/refcounted.h"
#include "win/utf.h"

namespace writer_test {

// The events a writer raised, "name=param" each.
class EventLog final : public CRefCounted<EventLog, IVxCallback> {
 public:
  void FinalRelease() override {}  // lives in the fixture
  STDMETHOD(OnEvent)(LONGLONG, BSTR, BSTR name, BSTR param, IUnknown*) override {
    std::function<void(const std::u16string&)> react;
    {
      std::lock_guard lock(m_lock);
      m_events.push_back(std::u16string(name ? name : u"") + u"=" + (param ? param : u""));
      react = m_react;
    }
    if (react) react(name ? name : u"");
    return S_OK;
  }
  // Called with each event's name after it is logged, on the raising thread: a client's reaction.
  void ReactSet(std::function<void(const std::u16string&)> react) {
    std::lock_guard lock(m_lock);
    m_react = std::move(react);
  }
  STDMETHOD(OnFrame)(LONGLONG, BSTR, IUnknown*) override { return S_OK; }
  std::vector<std::u16string> Events() {
    std::lock_guard lock(m_lock);
    return m_events;
  }
  // The events whose name is one of `names`.
  std::vector<std::u16string> Named(std::initializer_list<std::u16string> names) {
    std::vector<std::u16string> out;
    for (const std::u16string& event : Events())
      for (const std::u16string& name : names)
        if (event.compare(0, name.size() + 1, name + u"=") == 0) out.push_back(event);
    return out;
  }

 private:
  std::mutex m_lock;
  std::vector<std::u16string> m_events;
  std::function<void(const std::u16string&)> m_react;
};

// One frame a back-end object received.
struct Received {
  std::u16string destination, channel;
  LONGLONG start = 0;
  LONG flags = 0;
  LONG audioBytes = 0;
  std::u16string dstFile;
};

inline std::vector<std::u16string> Split(const std::u16string& text, char16_t separator) {
  std::vector<std::u16string> parts;
  size_t begin = 0;
  for (size_t at; (at = text.find(separator, begin)) != std::u16string::npos; begin = at + 1)
    parts.push_back(text.substr(begin, at - begin));
  if (begin < text.size()) parts.push_back(text.substr(begin));
  return parts;
}

class RecordTest : public WriterTest {
 protected:
  void SetUp() override {
    WriterTest::SetUp();
    writer_ = MakeWriter();
    ASSERT_TRUE(writer_);
    Set(u"on_event.sync", u"true");
    ASSERT_HR(S_OK, writer_->ObjectCallbackSet(&events_, 0));
    ASSERT_HR(S_OK, writer_->WriterNameSet(CComBSTR(u"/rec/show.mp4"), CComBSTR(u"format=mp4")));
    BackendSet(u"_frames_clear", u"1");
    sender_ = sourcestest::CNamedSender::Make(SenderName().c_str(), true, false, false);
  }
  void TearDown() override {
    if (writer_) writer_->ObjectClose();
    writer_.Release();
    sender_.Release();
    CCoVxWriter::PollWaitSet(nullptr);
    WriterChannelState::ClockSet(nullptr);
    WriterTest::TearDown();
  }
  std::u16string SenderName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return corvane::win::ToUtf16(std::string("rec-") + info->name());
  }
  void Set(LPCWSTR key, LPCWSTR value) { writer_->PropsSet(CComBSTR(key), CComBSTR(value)); }
  std::u16string Get(LPCWSTR key) { return Prop(writer_->GetUnknown(), key); }
  void BackendSet(LPCWSTR key, LPCWSTR value) {
    CComQIPtr<IVxProps> props(writer_->ActiveBackendGet());
    ASSERT_TRUE(props);
    props->PropsSet(CComBSTR(key), CComBSTR(value));
  }
  // Sends `count` frames of 40 ms from frame `first` on.
  void Send(int count, int first = 0, LONG flags = 0) {
    for (int i = first; i < first + count; ++i) sender_->Send(LONGLONG(i) * 400000, flags);
  }
  // Waits (at most 10 s) until the writer raised `count` events named `name`; whether it did.
  bool WaitEvents(const std::u16string& name, size_t count) {
    for (int i = 0; i < 1000; ++i) {
      if (events_.Named({name}).size() >= count) return true;
      Sleep(10);
    }
    return false;
  }
  // The starts of the frames each destination received, in the order the destinations came.
  std::vector<std::pair<std::u16string, std::vector<LONGLONG>>> ByDestination() {
    std::vector<std::pair<std::u16string, std::vector<LONGLONG>>> out;
    for (const Received& r : Frames()) {
      if (out.empty() || out.back().first != r.destination) out.push_back({r.destination, {}});
      out.back().second.push_back(r.start);
    }
    return out;
  }
  std::vector<Received> Frames() {
    std::vector<Received> out;
    CComQIPtr<IVxProps> props(writer_->ActiveBackendGet());
    CComBSTR text;
    if (props) props->PropsGet(CComBSTR(u"_frames"), &text);
    for (const std::u16string& line : Split(text.m_str ? text.m_str : u"", u'\n')) {
      const auto f = Split(line, u'|');
      if (f.size() < 5) continue;
      Received r;
      r.destination = f[0];
      r.channel = f[1];
      r.start = std::stoll(corvane::win::ToUtf8(f[2]));
      r.flags = std::stol(corvane::win::ToUtf8(f[3]));
      r.audioBytes = std::stol(corvane::win::ToUtf8(f[4]));
      if (f.size() > 5) r.dstFile = f[5];
      out.push_back(r);
    }
    return out;
  }
  IUnknown* Source() { return sender_->GetUnknown(); }
  // A frame as the receiver hands it over: 16x8 UYVY at `rate` with 1920 samples of stereo audio.
  static CComPtr<IVxFrame_I> MakeFrame(LONGLONG start, LONGLONG end, LONG flags = 0, double rate = 25.0) {
    namespace frames = corvane::test::frames;
    VX_AV_PROPS props = frames::AVProps(eQvCC_UYVY, 16, 8, 2);
    props.vidProps.dblRate = rate;
    CComPtr<IQvFrame> frame = frames::MakeFrame(props, 1920);
    VX_TIME t{};
    t.rtStartTime = start;
    t.rtEndTime = end;
    t.eFFlags = static_cast<eVxFrameFlags>(flags);
    if (frame) frame->QvTimeSet(&t);
    return CComQIPtr<IVxFrame_I>(frame);
  }
  // Hands the writer one frame on the receiver's path.
  HRESULT Put(LONGLONG start, LONGLONG end, LONG flags = 0, double rate = 25.0) {
    return writer_->OnReceiveAV(nullptr, MakeFrame(start, end, flags, rate));
  }
  eVxState State() {
    eVxState state = eVxS_Closed;
    writer_->ObjectStateGet(&state);
    return state;
  }

  CComPtr<CComObject<CCoVxWriter>> writer_;
  CComPtr<CComObject<sourcestest::CNamedSender>> sender_;
  EventLog events_;
};

}  // namespace writer_test
