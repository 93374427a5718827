/*
 * Runs a capture worker against a configured kit and records what its frame callback delivers. A
 * test configures the boards, makes a worker and starts it, then waits on a running count and
 * reads the records back. Callback turns each call into a Captured record, using CaptureInto when
 * there is a frame, and stores it under a lock, while the count is atomic so that waiting needs no
 * lock. Teardown closes the worker before releasing it and the node it was given.
 */
#include "DCCaptureTest.h"

extern "C" {
#include <libavutil/md5.h>
}

#include <chrono>
#include <thread>

#include "XML/XMLNode.h"
#include "objbase.h"

namespace dccapture_test {

std::string Md5(const BYTE* data, size_t size) {
  uint8_t sum[16];
  av_md5_sum(sum, data, size);
  char text[33];
  // Each step writes two digits and a terminator that the next step overwrites; the last starts at
  // offset 30 and ends at text[32], which is why the buffer holds 33.
  for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", sum[i]);
  return text;
}

nlohmann::json Board(int type, const std::vector<nlohmann::json>& rx) {
  return nlohmann::json{{"type", type}, {"relays", 2}, {"rx", rx}};
}

nlohmann::json Rx(int type, int standard, const nlohmann::json& extra) {
  nlohmann::json rx = extra;
  // Set after the copy, so the arguments win over the same members in extra; with standard -1 a
  // "signal" given in extra stays.
  rx["type"] = type;
  if (standard >= 0) rx["signal"] = nlohmann::json{{"standard", standard}};
  return rx;
}

void CaptureInto(IQvFrame* frame, Captured& c) {
  c.frame = true;
  frame->QvAVPropsGet(&c.props, nullptr);
  frame->QvTimeGet(&c.time);
  LONG bytes = 0;
  LONGLONG video = 0;
  frame->QvVideoGetBytes(&bytes, &video);
  if (video && bytes > 0) c.md5 = Md5(reinterpret_cast<BYTE*>(video), static_cast<size_t>(bytes));
  LONG audioBytes = 0;
  LONGLONG audio = 0;
  frame->QvAudioGetBytes(&audioBytes, &audio);
  if (audio && audioBytes > 0) c.audio.assign(reinterpret_cast<BYTE*>(audio), reinterpret_cast<BYTE*>(audio) + audioBytes);
  for (int line = 0; line < 65; ++line) {
    const std::string digits = std::to_string(line);
    const std::u16string name = u"ANC.Line." + std::u16string(digits.begin(), digits.end());
    CComBSTR value;
    // A key is stored only on S_OK, so a missing line differs from one present with empty text.
    if (frame->QvStrGet(CComBSTR(name.c_str()), &value) == S_OK) c.strings[name] = value.m_str ? value.m_str : u"";
  }
  for (const char16_t* name : {u"C608", u"C708"}) {
    LONG size = 0;
    LONGLONG address = 0;
    if (frame->QvDataGet(CComBSTR(name), &size, &address) != S_OK || !address) continue;
    const BYTE* p = reinterpret_cast<const BYTE*>(address);
    c.data[name] = std::vector<BYTE>(p, p + size);
  }
}

void DCCaptureTest::SetUp() {
  PrivateEnvTest::SetUp();
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  DCHelper::TimedWaitSet(&DcKit::DcKitSleep);
  IVxNode* node = nullptr;
  ASSERT_EQ(S_OK, XMLParse::CoXMLNode::CreateInstance(&node));
  // Attach takes over the reference from CreateInstance without adding another.
  m_node.Attach(node);
}

void DCCaptureTest::TearDown() {
  if (worker) worker->Capture_Close();
  m_worker.Release();
  worker = nullptr;
  m_node.Release();
  DcKit::DcKitConfigure("");
  DcKit::DcKitFailCall("VHD_StartStream", 0);
  DCHelper::TimedWaitSet(nullptr);
  CoUninitialize();
  PrivateEnvTest::TearDown();
}

bool DCCaptureTest::Configure(const std::vector<nlohmann::json>& boards, const char* clock) {
  const nlohmann::json config{{"clock", clock}, {"boards", boards}};
  std::string error;
  const bool ok = DcKit::DcKitConfigure(config.dump(), &error);
  EXPECT_TRUE(ok) << error;
  return ok;
}

VxCaptureDC* DCCaptureTest::Make(ULONG boardType, ULONG boardIndex, int channel) {
  m_worker = CAutoObj<VxCaptureDC>(new VxCaptureDC());
  worker = m_worker.Peek();
  worker->ListingSet(CComBSTR(u"DELTA-test (0-0)"), m_node);
  worker->ChannelSet(boardType, boardIndex, channel);
  return worker;
}

HRESULT DCCaptureTest::Start(VX_AV_PROPS props) { return worker->Capture_Start(&props, this, &DCCaptureTest::Callback); }

HRESULT DCCaptureTest::Callback(void* instance, IQvFrame* frame, INT number, void* text) {
  auto* self = static_cast<DCCaptureTest*>(instance);
  Captured c;
  c.frame = frame != nullptr;
  c.number = number;
  if (text) c.error = static_cast<const char16_t*>(text);
  if (frame) CaptureInto(frame, c);
  // Runs outside the lock, so the hook may call Frames(), and before the count rises, so
  // WaitFrames(n) returns only after n hooks have finished.
  if (self->onFrame) self->onFrame(c);
  // Counts error calls too, and goes on rising once m_keep records are stored.
  const size_t n = ++self->m_count;
  {
    std::lock_guard guard(self->m_lock);
    if (self->m_frames.size() < self->m_keep) self->m_frames.push_back(std::move(c));
  }
  // Zero in m_failFrom turns this off; with 3, calls 1 and 2 answer S_OK and call 3 onwards
  // answers m_failWith.
  return self->m_failFrom && n >= self->m_failFrom ? self->m_failWith : S_OK;
}

bool DCCaptureTest::WaitFor(const std::function<bool()>& until) {
  // The limit runs on the real clock, so a stalled virtual clock still ends the wait.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!until()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool DCCaptureTest::WaitFrames(size_t count) {
  return WaitFor([&] { return m_count.load() >= count; });
}

std::vector<Captured> DCCaptureTest::Frames() {
  std::lock_guard guard(m_lock);
  return m_frames;
}

size_t DCCaptureTest::FrameCount() { return m_count.load(); }

size_t CountOf(const std::vector<std::string>& lines, const std::string& text) {
  size_t n = 0;
  // Only whole lines equal to the text count here, unlike the UTF-16 overload.
  for (const auto& l : lines) n += l == text ? 1 : 0;
  return n;
}

size_t CountOf(const std::vector<std::u16string>& lines, const std::u16string& text) {
  size_t n = 0;
  // Matches a substring but counts lines: "ab" in "abab" adds 1, not 2.
  for (const auto& l : lines) n += l.find(text) != std::u16string::npos ? 1 : 0;
  return n;
}

}  // namespace dccapture_test
