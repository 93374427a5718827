// What the composer tests share: composers of the linked class made in full, in a private registry
// whose last-scene file lies in the test's folder, the composer's scheme entered as the module does,
// reads of their tree, their events and the recording preview object of the tests' module.
#pragma once
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "Classes/Schemes/VxSceneSchemes.h"
#include "CoVxComposer.h"
#include "XML/XMLProps.h"
#include "com/refcounted.h"
#include "support/Support.h"

namespace composer_test {

inline constexpr char16_t kComposerKey[] = u"Software\\Corvane\\Tessaly\\VxComposer";

inline void RegistryDword(LPCWSTR name, DWORD value) {
  RegSetKeyValueW(HKEY_CURRENT_USER, kComposerKey, name, REG_DWORD, &value, sizeof value);
}
inline void RegistryText(LPCWSTR name, LPCWSTR text) {
  RegSetKeyValueW(HKEY_CURRENT_USER, kComposerKey, name, REG_SZ, text,
                  static_cast<DWORD>((std::char_traits<char16_t>::length(text) + 1) * sizeof(char16_t)));
}

inline std::u16string Text(BSTR text) { return text ? std::u16string(text) : std::u16string(); }

// The events of an object as "channel:name(param)", in order; "(null)" for no parameter.
class EventLog : public CRefCounted<EventLog, IVxCallback> {
 public:
  STDMETHOD(OnEvent)(LONGLONG, BSTR channel, BSTR name, BSTR param, IUnknown*) override {
    std::lock_guard lock(m_lock);
    m_events.push_back(Text(channel) + u":" + Text(name) + u"(" +
                       (param ? std::u16string(param) : std::u16string(u"(null)")) + u")");
    return S_OK;
  }
  STDMETHOD(OnFrame)(LONGLONG, BSTR, IUnknown*) override { return S_OK; }
  std::vector<std::u16string> Taken() {
    std::lock_guard lock(m_lock);
    std::vector<std::u16string> out;
    out.swap(m_events);
    return out;
  }

 private:
  std::mutex m_lock;
  std::vector<std::u16string> m_events;
};

class ComposerTest : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    corvane::test::PrivateEnvTest::SetUp();
    VxScenes::SceneModuleEnter(VxScenes::kComposerSceneTraits, vxcomposer_attributes, vxcomposer_attributes_size);
    lastScene = (Dir() / "last-scene-gpu.xml").u16string();
    RegistryText(u"last_scene.path", lastScene.c_str());
  }
  void TearDown() override {
    CloseMade();
    VxScenes::SceneTraitsSet(VxScenes::kMixerSceneTraits);
    corvane::test::PrivateEnvTest::TearDown();
  }
  CComPtr<CComObject<CCoVxComposer>> Make() {
    CComObject<CCoVxComposer>* made = nullptr;
    EXPECT_HR(S_OK, CComObject<CCoVxComposer>::CreateInstance(&made));
    CComPtr<CComObject<CCoVxComposer>> composer(made);
    m_made.push_back(composer);
    return composer;
  }
  // Closes every composer the test made, as a client does: a started composer is held by the
  // links of its start until it is closed, and one left running would still be drawing when the
  // program exits, under the GL driver's and compiler's statics as they are torn down.
  void CloseMade() {
    for (const auto& composer : m_made)
      if (composer) composer->ObjectClose();
    m_made.clear();
  }
  // A composer whose events arrive synchronously in `events`.
  CComPtr<CComObject<CCoVxComposer>> MakeLogged() {
    RegistryText(u"on_event.sync", u"true");
    auto composer = Make();
    composer->ObjectCallbackSet(events, 0);
    return composer;
  }
  static std::u16string Get(CCoVxComposer* composer, LPCWSTR key) {
    CComBSTR value;
    composer->PropsGet(CComBSTR(key), &value.m_str);
    return Text(value);
  }
  static bool Has(CCoVxComposer* composer, const std::u16string& path) {
    return PropsAttrHas(composer->m_pXMLProps.Peek(), path.c_str());
  }
  static eVxState State(CCoVxComposer* composer, double* time = nullptr) {
    eVxState state = eVxS_Error;
    double seconds = -1;
    composer->FileStateGet(&state, &seconds);
    if (time) *time = seconds;
    return state;
  }
  // Adds a generated colour source as the stream `id`; its item.
  static CComPtr<IVxItem> AddColour(CCoVxComposer* composer, LPCWSTR id, LPCWSTR colour = u"red") {
    CComPtr<IVxItem> item;
    EXPECT_HR(S_OK, composer->StreamsAdd(CComBSTR(id), nullptr, CComBSTR(colour), nullptr, &item.p, 0.0));
    return item;
  }
  static std::vector<std::u16string> Ids(CCoVxComposer* composer) {
    std::vector<std::u16string> ids;
    LONG count = 0;
    composer->StreamsGetCount(&count);
    for (LONG i = 0; i < count; ++i) {
      CComBSTR id;
      composer->StreamsGetByIndex(i, &id.m_str, nullptr);
      ids.push_back(Text(id));
    }
    return ids;
  }
  static CComPtr<IUnknown> Inner(IVxItem* item) {
    CComPtr<IUnknown> inner;
    if (item) item->ItemInnerGet(&inner.p);
    return inner;
  }
  static CAutoObj<VxComposerStream> StreamOf(IVxItem* item) {
    return CCoVxComposer::ItemStreamGet(CAutoObj<CCoVxItem>(static_cast<CCoVxItem*>(item)), false);
  }
  // The test takes the place of the draw side and of the items' inputs: the draw thread ends, each
  // input is released from a wait for the slot and closed, and the stream then takes frames from a
  // break on.
  static void InputsTakenOver(CCoVxComposer* composer, const std::vector<CComPtr<IVxItem>>& items) {
    composer->Stop();
    for (const CComPtr<IVxItem>& item : items) {
      StreamOf(item).Peek()->Stream_Flush(true);
      CComQIPtr<IVxObject>(Inner(item))->ObjectClose();
      StreamOf(item).Peek()->Stream_Flush(false);
    }
  }
  static eVxState ObjectState(IUnknown* object) {
    eVxState state = eVxS_Error;
    if (CComQIPtr<IVxObject> o{object}) o->ObjectStateGet(&state);
    return state;
  }
  std::u16string lastScene;
  CComPtr<EventLog> events = EventLog::Make();

 private:
  std::vector<CComPtr<CComObject<CCoVxComposer>>> m_made;
};

// The recording preview object of the tests' module exists only with CORVANE_TEST_PREVIEW.
class ComposerPreviewTest : public ComposerTest {
 protected:
  void SetUp() override {
    setenv("CORVANE_TEST_PREVIEW", "1", 1);
    ComposerTest::SetUp();
  }
  void TearDown() override {
    ComposerTest::TearDown();
    unsetenv("CORVANE_TEST_PREVIEW");
  }
  static std::u16string Calls(CCoVxComposer* composer) {
    CComBSTR calls;
    CComQIPtr<IVxProps>(composer->PreviewObjectGet())->PropsGet(CComBSTR(u"_calls"), &calls.m_str);
    return Text(calls);
  }
};

}  // namespace composer_test
