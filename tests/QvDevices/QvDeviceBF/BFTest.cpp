/*
 * Drives the capture workers for the tests and keeps what they deliver. A test configures the kit,
 * sets up the shared node, enumerates the workers from it and starts one with the fixture as the
 * callback's instance. The callback copies each frame's data into a record, appends it under a
 * lock and wakes the waiting test, which then takes copies of the records under the same lock. The
 * capture's statistics are read back from a child of the shared node.
 */
#include "BFTest.h"

#include "XML/XMLNode.h"
#include "XML/XMLProps.h"
#include "objbase.h"

namespace bftest {

void BFTest::SetUp() {
  PrivateEnvTest::SetUp();
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
}

void BFTest::TearDown() {
  // The workers hold this fixture as their callback's instance, so they are closed while it, the
  // node and the kit's configuration still stand.
  for (int i = 0; i < m_workers.GetSize(); ++i) Worker(i)->Capture_Close();
  m_workers.RemoveAll();
  m_node.Release();
  BfKit::BfKitConfigure("");
  CoUninitialize();
  PrivateEnvTest::TearDown();
}

bool BFTest::Configure(const std::string& json) {
  std::string error;
  const bool ok = BfKit::BfKitConfigure(json, &error);
  EXPECT_TRUE(ok) << error;
  return ok;
}

void BFTest::NodeMake(const std::vector<std::pair<std::u16string, std::u16string>>& extra) {
  IVxNode* node = nullptr;
  ASSERT_HR(S_OK, XMLParse::CoXMLNode::CreateInstance(&node));
  m_node.Set(node);
  // The loops below go on using the raw pointer, which m_node's own reference keeps alive from
  // here on.
  node->Release();
  const std::pair<const char16_t*, const char16_t*> defaults[] = {
      {u"video_input_default_pixel_format", u"8"}, {u"video_input_engine", u"2"}, {u"audio_input_channels", u"4"},
      {u"audio_input_source", u"2"}, {u"anc_input_extract_cc", u"false"}, {u"timecode_type", u""},
      {u"show_timecode", u"false"}};
  for (auto [name, value] : defaults) node->AttributesStringSet(CComBSTR(name), CComBSTR(value));
  for (const auto& [name, value] : extra) node->AttributesStringSet(CComBSTR(name.c_str()), CComBSTR(value.c_str()));
}

int BFTest::Enumerate() {
  if (m_node.IsEmpty()) NodeMake();
  return VxCaptureBF::EnumDevicesXML(m_node, &m_workers);
}

HRESULT BFTest::Start(VxCaptureBF* worker, VX_AV_PROPS* props) {
  VX_AV_PROPS none{};
  return worker->Capture_Start(props ? props : &none, this, &BFTest::OnFrame);
}

HRESULT BFTest::OnFrame(void* instance, IQvFrame* frame, INT number, void*) {
  auto* self = static_cast<BFTest*>(instance);
  Captured c;
  c.number = number;
  frame->QvAVPropsGet(&c.props, nullptr);
  frame->QvTimeGet(&c.time);
  LONG bytes = 0;
  LONGLONG address = 0;
  if (SUCCEEDED(frame->QvVideoGetBytes(&bytes, &address)) && address && bytes > 0) {
    const BYTE* p = reinterpret_cast<const BYTE*>(address);
    // The flag is read without the lock, so a test sets it before the start; otherwise 64 bytes
    // are kept.
    c.picture.assign(p, p + (self->m_bKeepPicture ? bytes : std::min<LONG>(bytes, 64)));
  }
  LONGLONG audio = 0;
  if (SUCCEEDED(frame->QvAudioGetBytes(&c.audioBytes, &audio)) && audio && c.audioBytes > 0) {
    const int16_t* a = reinterpret_cast<const int16_t*>(audio);
    c.audio.assign(a, a + c.audioBytes / 2);
  }
  for (int line = 6; line < 42; ++line) {
    char16_t name[32];
    swprintf_s(name, 32, u"ANC.Line.%d", line);
    CComBSTR text;
    if (SUCCEEDED(frame->QvStrGet(CComBSTR(name), &text)) && text.Length()) c.strings.emplace_back(name, text.m_str);
  }
  LONG size = 0;
  LONGLONG c608 = 0;
  if (frame->QvDataGet(CComBSTR(u"C608"), &size, &c608) == S_OK) {
    // With a positive size the value is the address of the bytes; with size 0 the bytes lie in the
    // 64-bit value itself. Four are taken either way.
    if (size > 0 && c608) c.c608.assign(reinterpret_cast<const BYTE*>(c608), reinterpret_cast<const BYTE*>(c608) + 4);
    else if (size == 0) c.c608.assign(reinterpret_cast<const BYTE*>(&c608), reinterpret_cast<const BYTE*>(&c608) + 4);
  }
  std::lock_guard lock(self->m_lock);
  self->m_frames.push_back(std::move(c));
  self->m_arrived.notify_all();
  // The refused frame is stored too: with a limit of 12 the thirteenth push makes the size 13 and
  // fails, so a test waits for 13.
  return self->m_frames.size() > self->m_nRefuseAfter ? E_FAIL : S_OK;
}

bool BFTest::WaitFrames(size_t count, int ms) {
  std::unique_lock lock(m_lock);
  return m_arrived.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_frames.size() >= count; });
}

std::vector<Captured> BFTest::Frames() {
  std::lock_guard lock(m_lock);
  return m_frames;
}

void BFTest::FramesClear() {
  std::lock_guard lock(m_lock);
  m_frames.clear();
}

std::u16string BFTest::Stat(LPCWSTR name) {
  CComPtr<IVxNode> stat;
  CComBSTR value;
  // A missing node, attribute or value gives the same empty text.
  if (FAILED(m_node.Peek()->NodeGet(CComBSTR(u"BF_Stat"), FALSE, &stat)) || !stat ||
      FAILED(stat->AttributesStringGet(CComBSTR(name), &value)) || !value)
    return u"";
  return value.m_str;
}

void RegDwordSet(const std::u16string& key, LPCWSTR name, DWORD value) {
  HKEY k = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr));
  RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
  RegCloseKey(k);
}

}  // namespace bftest
