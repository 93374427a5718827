// What the mixer tests share: mixers of the linked class made in full, the registry defaults they
// start from, reads of their tree, and the recording preview object of the tests' module.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "CoVxMixer.h"
#include "XML/XMLProps.h"
#include "com/refcounted.h"
#include "support/Support.h"

namespace mixer_test {

inline constexpr char16_t kMixerKey[] = u"Software\\Corvane\\Tessaly\\VxMixer";

inline void RegistryDword(LPCWSTR name, DWORD value) {
  RegSetKeyValueW(HKEY_CURRENT_USER, kMixerKey, name, REG_DWORD, &value, sizeof value);
}
inline void RegistryText(LPCWSTR name, LPCWSTR text) {
  RegSetKeyValueW(HKEY_CURRENT_USER, kMixerKey, name, REG_SZ, text,
                  static_cast<DWORD>((std::char_traits<char16_t>::length(text) + 1) * sizeof(char16_t)));
}

inline std::u16string Text(BSTR text) { return text ? std::u16string(text) : std::u16string(); }

// The events of an object as "name(param)", in order; "(null)" for no parameter.
class EventLog : public CRefCounted<EventLog, IVxCallback> {
 public:
  STDMETHOD(OnEvent)(LONGLONG, BSTR, BSTR name, BSTR param, IUnknown*) override {
    std::lock_guard lock(m_lock);
    m_events.push_back(Text(name) + u"(" + (param ? std::u16string(param) : std::u16string(u"(null)")) + u")");
    return S_OK;
  }
  STDMETHOD(OnFrame)(LONGLONG, BSTR, IUnknown*) override { return S_OK; }
  // The events whose name is `name`, and how many there were.
  std::vector<std::u16string> Named(const std::u16string& name) {
    std::lock_guard lock(m_lock);
    std::vector<std::u16string> found;
    for (const std::u16string& e : m_events)
      if (e.compare(0, name.size() + 1, name + u"(") == 0) found.push_back(e);
    return found;
  }
  void Clear() {
    std::lock_guard lock(m_lock);
    m_events.clear();
  }

 private:
  std::mutex m_lock;
  std::vector<std::u16string> m_events;
};

// The frames a channel of a mixer is sent, kept in order.
class Frames : public CRefCounted<Frames, IVxReceiver_I> {
 public:
  STDMETHOD(MediaReceive)(BSTR, IUnknown*, IUnknown* frame) override {
    std::lock_guard lock(m_lock);
    m_frames.emplace_back(CComQIPtr<IQvFrame>(frame));
    m_arrived.notify_all();
    return S_OK;
  }
  STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override { return S_OK; }
  STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override { return S_OK; }
  // The n-th frame (from 0), waited for on the channel's thread; null when it does not come.
  CComPtr<IQvFrame> Wait(size_t n) {
    std::unique_lock lock(m_lock);
    m_arrived.wait_for(lock, std::chrono::seconds(20), [&] { return m_frames.size() > n; });
    return m_frames.size() > n ? m_frames[n] : nullptr;
  }
  size_t Count() {
    std::lock_guard lock(m_lock);
    return m_frames.size();
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_arrived;
  std::vector<CComPtr<IQvFrame>> m_frames;
};

class MixerTest : public corvane::test::PrivateEnvTest {
 protected:
  CComPtr<CComObject<CCoVxMixer>> Make() {
    CComObject<CCoVxMixer>* made = nullptr;
    EXPECT_HR(S_OK, CComObject<CCoVxMixer>::CreateInstance(&made));
    return CComPtr<CComObject<CCoVxMixer>>(made);
  }
  static std::u16string Get(CCoVxMixer* mixer, LPCWSTR key) {
    CComBSTR value;
    mixer->PropsGet(CComBSTR(key), &value.m_str);
    return Text(value);
  }
  static bool Has(CCoVxMixer* mixer, const std::u16string& path) {
    return PropsAttrHas(mixer->m_pXMLProps.Peek(), path.c_str());
  }
  // A mixer whose events arrive synchronously in `events`.
  CComPtr<CComObject<CCoVxMixer>> MakeLogged() {
    auto mixer = Make();
    mixer->PropsSet(CComBSTR(u"object::on_event.sync"), CComBSTR(u"true"));
    mixer->ObjectCallbackSet(events, 0);
    return mixer;
  }
  // A started sync-mode mixer of 64 x 36 at 25 fps whose steps the test runs by hand (its mixing
  // thread held).
  CComPtr<CComObject<CCoVxMixer>> MakeSync(bool asyncGet) {
    auto mixer = MakeLogged();
    mixer->MixThread().Hold(true);
    mixer->PropsSet(CComBSTR(u"object::sync_mode.async_get"), CComBSTR(asyncGet ? u"true" : u"false"));
    SmallFormatSet(mixer);
    EXPECT_HR(S_OK, mixer->FilePlayStart());
    return mixer;
  }
  // The small output format of the tests: 64 x 36 UYVY at 25 frames a second.
  static void SmallFormatSet(CCoVxMixer* mixer) {
    VX_VID_PROPS video{};
    video.eVideoFormat = eVxVF_Custom;
    video.fccType = eQvCC_UYVY;
    video.nWidth = 64;
    video.nHeight = 36;
    video.dblRate = 25.0;
    EXPECT_HR(S_OK, mixer->FormatVideoSet(eVxFT_Convert, &video));
  }
  // Adds a generated colour source as the stream `id`; its item.
  static CComPtr<IVxItem> AddColour(CCoVxMixer* mixer, LPCWSTR id, LPCWSTR colour = u"red") {
    CComPtr<IVxItem> item;
    EXPECT_HR(S_OK, mixer->StreamsAdd(CComBSTR(id), nullptr, CComBSTR(colour), nullptr, &item.p, 0.0));
    return item;
  }
  static std::vector<std::u16string> Ids(CCoVxMixer* mixer) {
    std::vector<std::u16string> ids;
    LONG count = 0;
    mixer->StreamsGetCount(&count);
    for (LONG i = 0; i < count; ++i) {
      CComBSTR id;
      mixer->StreamsGetByIndex(i, &id.m_str, nullptr);
      ids.push_back(Text(id));
    }
    return ids;
  }
  static CComPtr<IUnknown> Inner(IVxItem* item) {
    CComPtr<IUnknown> inner;
    if (item) item->ItemInnerGet(&inner.p);
    return inner;
  }
  static std::u16string PropOf(IUnknown* object, LPCWSTR key) {
    CComBSTR value;
    if (CComQIPtr<IVxProps> props{object}) props->PropsGet(CComBSTR(key), &value.m_str);
    return Text(value);
  }
  CComPtr<EventLog> events = EventLog::Make();
};

// The recording preview object of the tests' module exists only with CORVANE_TEST_PREVIEW.
class MixerPreviewTest : public MixerTest {
 protected:
  void SetUp() override {
    setenv("CORVANE_TEST_PREVIEW", "1", 1);
    MixerTest::SetUp();
  }
  void TearDown() override {
    MixerTest::TearDown();
    unsetenv("CORVANE_TEST_PREVIEW");
  }
  static std::u16string Calls(CCoVxMixer* mixer) {
    CComBSTR calls;
    CComQIPtr<IVxProps>(mixer->PreviewObjectGet())->PropsGet(CComBSTR(u"_calls"), &calls.m_str);
    return Text(calls);
  }
};

}  // namespace mixer_test
