// Stored defaults laid over property nodes: the registry pass, the write-back that the registry file
// shows, the settings service that takes the registry's place, and the pin's owning filter.
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DSTL/DShowX/DSDefaults.h"
#include "PinStub.h"
#include "dsobjs_testfilter.h"
#include "XML/XMLProps.h"
#include "com/refcounted.h"
#include "support/ChildProcess.h"
#include "support/Support.h"
#include "win/registry.h"
#include "win/utf.h"

namespace {

using corvane::test::U16Eq;

constexpr const char16_t* kKey = u"Software\\Corvane\\Tessaly\\VxFile";

XMLNodePtr NewNode(LPCWSTR name = u"props") {
  XMLNodePtr node;
  EXPECT_EQ(S_OK, CoXMLNode::CreateNamed(node, name, nullptr));
  return node;
}

std::u16string Attr(const XMLNodePtr& node, LPCWSTR path) {
  CComBSTR out;
  BYTE found = 0;
  PropsGetStr(node, path, out, nullptr, &found);
  if (!found) return u"<missing>";
  return out.m_str ? out.m_str : u"";
}

class Defaults : public corvane::test::PrivateEnvTest {
 protected:
  static void Set(LPCWSTR name, DWORD type, const void* data, DWORD bytes) {
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, kKey, name, type, data, bytes));
  }
  static void SetText(LPCWSTR name, const std::u16string& text) {
    Set(name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * 2));
  }
  static void SetDword(LPCWSTR name, DWORD value) { Set(name, REG_DWORD, &value, sizeof(value)); }
  std::string RegistryText() const {
    std::ifstream in(RegistryFile());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

// A settings service that answers with a scripted result and records what it was given.
class FakeConfig : public CRefCounted<FakeConfig, IQvConfig> {
 public:
  FakeConfig(HRESULT result, LPCWSTR line) : result_(result), line_(line) {}
  STDMETHODIMP LoadSettings(BSTR key, BSTR* attributes) override {
    loadedKey = key;
    if (line_) *attributes = SysAllocString(line_);
    return result_;
  }
  STDMETHODIMP SaveSettings(BSTR key, BSTR attributes) override {
    saved = attributes;
    ++saves;
    return S_OK;
  }
  CComBSTR loadedKey, saved;
  int saves = 0;

 private:
  HRESULT result_;
  LPCWSTR line_;
};

TEST_F(Defaults, MissingKeyIsCreatedWithOneTypedValuePerAttribute) {
  XMLNodePtr node = NewNode();
  PropsStringSet(node, u"loop", u"1", true, false);
  PropsStringSet(node, u"decode", u"auto", true, false);
  PropsStringSet(node, u"mask", u"0x00000000000000FF", true, false);
  PropsStringSet(node, u"offset", u"-5", true, false);
  ASSERT_EQ(0, VzAdivod::LoadFromRegistry(node, kKey, false, nullptr));
  const std::string text = RegistryText();
  EXPECT_NE(std::string::npos, text.find("[HKEY_CURRENT_USER\\Software\\Corvane\\Tessaly\\VxFile]")) << text;
  EXPECT_NE(std::string::npos, text.find("\"loop\"=dword:1")) << text;
  EXPECT_NE(std::string::npos, text.find("\"decode\"=sz:\"auto\\0\"")) << text;
  EXPECT_NE(std::string::npos, text.find("\"mask\"=qword:255")) << text;
  EXPECT_NE(std::string::npos, text.find("\"offset\"=sz:\"-5\\0\"")) << text;  // negative numbers stay texts
}

TEST_F(Defaults, StoredValuesOverlayTheNodeAndMissingOnesAreAdded) {
  SetDword(u"loop", 0xFFFFFFFFu);
  const ULONGLONG big = 1099511627776ull;
  Set(u"position", REG_QWORD, &big, sizeof(big));
  SetText(u"decode", u"dshow");
  SetText(u"audio::gain", u"3.5");                // a property path creates its nodes
  Set(u"odd", REG_SZ, u"ab", 3);                   // odd byte count: skipped
  Set(u"unterminated", REG_SZ, u"ab", 4);          // no terminator: skipped
  Set(u"empty", REG_SZ, nullptr, 0);               // zero length: the empty text
  SetText(u"path", u"%TEMP%\\x");
  Set(u"path2", REG_EXPAND_SZ, u"%TEMP%", 14);     // stored unexpanded
  const BYTE blob[] = {1, 2};
  Set(u"blob", REG_BINARY, blob, 2);               // other types: skipped
  SetText(u"", u"default value");                  // the key's default value: skipped
  XMLNodePtr node = NewNode();
  PropsStringSet(node, u"odd", u"keep", true, false);
  PropsStringSet(node, u"buffer", u"8", true, false);
  ASSERT_EQ(0, VzAdivod::LoadFromRegistry(node, kKey, false, nullptr));
  EXPECT_THAT(Attr(node, u"loop").c_str(), U16Eq(u"-1"));
  EXPECT_THAT(Attr(node, u"position").c_str(), U16Eq(u"1099511627776"));
  EXPECT_THAT(Attr(node, u"decode").c_str(), U16Eq(u"dshow"));
  EXPECT_THAT(Attr(node, u"audio::gain").c_str(), U16Eq(u"3.5"));
  EXPECT_THAT(Attr(node, u"odd").c_str(), U16Eq(u"keep"));
  EXPECT_THAT(Attr(node, u"unterminated").c_str(), U16Eq(u"<missing>"));
  EXPECT_THAT(Attr(node, u"empty").c_str(), U16Eq(u""));
  EXPECT_THAT(Attr(node, u"path2").c_str(), U16Eq(u"%TEMP%"));
  EXPECT_THAT(Attr(node, u"blob").c_str(), U16Eq(u"<missing>"));
  // The write-back adds what the key lacked and keeps what it held.
  const std::string text = RegistryText();
  EXPECT_NE(std::string::npos, text.find("\"buffer\"=dword:8")) << text;
  EXPECT_NE(std::string::npos, text.find("\"decode\"=sz:\"dshow\\0\"")) << text;
  EXPECT_NE(std::string::npos, text.find("\"odd\"=sz:\"keep\\0\"")) << text;
}

TEST_F(Defaults, NodeTextModeAddressesChildNodesByDottedNames) {
  SetText(u"MP4.Decode", u"ffmpeg");  // creates MP4 and sets its attribute
  SetText(u"MOV", u"text of mov");    // MOV exists: its text is set
  SetText(u"AVI", u"text of avi");    // AVI does not exist: nothing is created
  XMLNodePtr node = NewNode(u"m-decode");
  XMLNodePtr mov;
  ASSERT_TRUE(node.Peek()->NodeGetByPath(mov, u"MOV", true));
  ASSERT_EQ(0, VzAdivod::LoadFromRegistry(node, kKey, true, nullptr));
  EXPECT_THAT(Attr(node, u"MP4::Decode").c_str(), U16Eq(u"ffmpeg"));
  CComBSTR text;
  ASSERT_TRUE(mov.Peek()->NodeValueGetStr(text));
  EXPECT_THAT(text.m_str, U16Eq(u"text of mov"));
  XMLNodePtr avi;
  EXPECT_FALSE(node.Peek()->NodeGetByPath(avi, u"AVI", false) && !avi.IsEmpty());
  // Child nodes are written back under dotted names.
  const std::string file = RegistryText();
  EXPECT_NE(std::string::npos, file.find("\"MP4.Decode\"=sz:\"ffmpeg\\0\"")) << file;
  EXPECT_NE(std::string::npos, file.find("\"MOV\"=sz:\"text of mov\\0\"")) << file;
}

TEST_F(Defaults, SettingsServiceAnsweringSOkReplacesTheRegistry) {
  SetText(u"decode", u"dshow");
  auto config = FakeConfig::Make(S_OK, u"decode=auto loop=1");
  XMLNodePtr node = NewNode();
  PropsStringSet(node, u"buffer", u"8", true, false);
  ASSERT_EQ(0, VzAdivod::LoadFromRegistry(node, kKey, false, config));
  EXPECT_THAT(config->loadedKey.m_str, U16Eq(kKey));
  EXPECT_THAT(Attr(node, u"decode").c_str(), U16Eq(u"auto"));
  EXPECT_THAT(Attr(node, u"loop").c_str(), U16Eq(u"1"));
  EXPECT_EQ(1, config->saves);
  const std::u16string saved = config->saved.m_str ? config->saved.m_str : u"";
  EXPECT_NE(std::u16string::npos, saved.find(u"buffer=")) << corvane::test::Narrow(saved);
  // Neither read nor written.
  const std::string text = RegistryText();
  EXPECT_EQ(std::string::npos, text.find("\"buffer\"")) << text;
}

// "Nothing saved" and "no service" go to the registry; any other answer, a failure too, is the
// service's. A text that comes with "nothing saved" lies over the registry's values, after the
// write-back, so the key keeps its own.
TEST_F(Defaults, SettingsServiceAnswerChoosesThePath) {
  const struct {
    HRESULT result;
    LPCWSTR decode;  // on the node afterwards
    int saves;       // hand-backs to the service
    LPCWSTR stored;  // the key's value afterwards
  } cases[] = {
      {S_FALSE, u"auto", 0, u"dshow"},
      {E_NOINTERFACE, u"dshow", 0, u"dshow"},
      {E_FAIL, u"auto", 1, u"dshow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.result);
    SetText(u"decode", u"dshow");
    auto config = FakeConfig::Make(c.result, u"decode=auto");
    XMLNodePtr node = NewNode();
    ASSERT_EQ(0, VzAdivod::LoadFromRegistry(node, kKey, false, config));
    EXPECT_THAT(Attr(node, u"decode").c_str(), U16Eq(c.decode));
    EXPECT_EQ(c.saves, config->saves);
    char16_t text[64] = {};
    DWORD bytes = sizeof(text) - 2;
    ASSERT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_CURRENT_USER, kKey, u"decode", RRF_RT_REG_SZ, nullptr, text, &bytes));
    EXPECT_THAT(text, U16Eq(c.stored));
  }
}

// A pin whose information names a scripted owner.
class OwnedPin : public CRefCounted<OwnedPin, PinStub> {
 public:
  explicit OwnedPin(IBaseFilter* owner, HRESULT result = S_OK) : owner_(owner), result_(result) {}
  STDMETHODIMP QueryPinInfo(PIN_INFO* info) override {
    info->pFilter = owner_;
    if (owner_) owner_->AddRef();
    return result_;
  }

 private:
  IBaseFilter* owner_;
  HRESULT result_;
};

}  // namespace

// Another process setting "loop" of the defaults key to args[0].
CORVANE_CHILD_MAIN(defaultsLoopSet) {
  const DWORD value = static_cast<DWORD>(std::stoul(args.at(0)));
  return RegSetKeyValueW(HKEY_CURRENT_USER, kKey, u"loop", REG_DWORD, &value, sizeof(value)) == ERROR_SUCCESS ? 0 : 1;
}

namespace {

// Objects made by the thousand read their defaults from what the key held when the store last
// changed; every change of the store, by this process or another, or a store file swapped for
// another, is seen by the next load.
TEST_F(Defaults, KeptValuesFollowEveryChangeOfTheStore) {
  auto loaded = [] {
    XMLNodePtr node = NewNode();
    PropsStringSet(node, u"loop", u"0", true, false);
    EXPECT_EQ(0, VzAdivod::LoadFromRegistry(node, kKey, false, nullptr));
    return Attr(node, u"loop");
  };
  SetDword(u"loop", 1);
  for (int i = 0; i < 3; ++i) EXPECT_THAT(loaded().c_str(), U16Eq(u"1")) << i;  // the last ones from what was kept

  corvane::test::ChildProcess child;
  ASSERT_TRUE(child.Start("defaultsLoopSet", {"2"}));
  ASSERT_EQ(0, child.Wait());
  for (int i = 0; i < 2; ++i) EXPECT_THAT(loaded().c_str(), U16Eq(u"2")) << "another process " << i;

  SetDword(u"loop", 3);
  for (int i = 0; i < 2; ++i) EXPECT_THAT(loaded().c_str(), U16Eq(u"3")) << "this process " << i;

  // The same number stored as a text reads the same and is written back as the number it is.
  SetText(u"loop", u"3");
  EXPECT_THAT(loaded().c_str(), U16Eq(u"3"));
  EXPECT_NE(std::string::npos, RegistryText().find("\"loop\"=dword:3")) << RegistryText();

  // Another key, with a value of the same name, kept beside this one.
  constexpr const char16_t* kOther = u"Software\\Corvane\\Tessaly\\Other";
  const DWORD seven = 7;
  ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, kOther, u"loop", REG_DWORD, &seven, sizeof(seven)));
  for (int i = 0; i < 2; ++i) {
    XMLNodePtr node = NewNode();
    EXPECT_EQ(0, VzAdivod::LoadFromRegistry(node, kOther, false, nullptr));
    EXPECT_THAT(Attr(node, u"loop").c_str(), U16Eq(u"7")) << "other key " << i;
    EXPECT_THAT(loaded().c_str(), U16Eq(u"3")) << "this key beside the other " << i;
  }

  // A value removed is written back by the next load, from the node's default.
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_SET_VALUE, &key));
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueW(key, u"loop"));
  RegCloseKey(key);
  EXPECT_THAT(loaded().c_str(), U16Eq(u"0"));
  EXPECT_NE(std::string::npos, RegistryText().find("\"loop\"=dword:0")) << RegistryText();
  SetDword(u"loop", 3);
  loaded();

  // Another store file, then the first one again.
  const std::string first = RegistryFile().string();
  const std::string other = (Dir() / "other-registry").string();
  setenv("CORVANE_REGISTRY", other.c_str(), 1);
  EXPECT_THAT(loaded().c_str(), U16Eq(u"0"));
  SetDword(u"loop", 4);
  for (int i = 0; i < 2; ++i) EXPECT_THAT(loaded().c_str(), U16Eq(u"4")) << "other file " << i;
  setenv("CORVANE_REGISTRY", first.c_str(), 1);
  for (int i = 0; i < 2; ++i) EXPECT_THAT(loaded().c_str(), U16Eq(u"3")) << "first file again " << i;
}

// While the key's values are kept, a node with a setting the key lacks still writes it back, in
// either mode.
TEST_F(Defaults, KeptValuesStillWriteBackWhatTheKeyLacks) {
  struct Case {
    bool nodeText;
    const char* written;
  };
  const Case cases[] = {{false, "\"added\"=sz:\"late\\0\""}, {true, "\"MP4.added\"=sz:\"late\\0\""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nodeText ? "node text" : "attributes");
    auto load = [&](bool late) {
      XMLNodePtr node = NewNode();
      XMLNodePtr child;
      ASSERT_TRUE(node.Peek()->NodeGetByPath(child, u"MP4", true));
      PropsStringSet(node, c.nodeText ? u"MP4::Decode" : u"loop", u"0", true, false);
      if (late) PropsStringSet(node, c.nodeText ? u"MP4::added" : u"added", u"late", true, false);
      ASSERT_EQ(0, VzAdivod::LoadFromRegistry(node, kKey, c.nodeText, nullptr));
    };
    for (int i = 0; i < 3; ++i) load(false);  // the key written, then kept
    EXPECT_EQ(std::string::npos, RegistryText().find(c.written)) << RegistryText();
    load(true);
    EXPECT_NE(std::string::npos, RegistryText().find(c.written)) << RegistryText();
  }
}

// Loads on several threads while another thread keeps changing the key: each load sees a value
// that was stored, and once the writes stop every load sees what the store holds.
TEST_F(Defaults, KeptValuesHoldWhileOtherThreadsWriteTheStore) {
  constexpr DWORD kWrites = 200;
  auto loaded = [] {
    XMLNodePtr node = NewNode();
    PropsStringSet(node, u"loop", u"0", true, false);
    EXPECT_EQ(0, VzAdivod::LoadFromRegistry(node, kKey, false, nullptr));
    return std::stoul(corvane::win::ToUtf8(Attr(node, u"loop")));
  };
  SetDword(u"loop", 1);
  std::atomic<bool> writing{true};
  std::atomic<unsigned long> outside{0};
  std::vector<std::thread> loaders;
  for (int t = 0; t < 4; ++t)
    loaders.emplace_back([&] {
      while (writing)
        if (const unsigned long seen = loaded(); seen < 1 || seen > kWrites) outside = seen;
    });
  std::thread writer([&] {
    for (DWORD value = 2; value <= kWrites; ++value) {
      SetDword(u"loop", value);
      const DWORD other = value;  // a key of its own changes the store too
      RegSetKeyValueW(HKEY_CURRENT_USER, u"Software\\Corvane\\Tessaly\\Other", u"n", REG_DWORD, &other,
                      sizeof(other));
    }
    writing = false;
  });
  writer.join();
  for (std::thread& loader : loaders) loader.join();
  EXPECT_EQ(0u, outside.load());
  // A load's write-back may have put back an older value meanwhile: the store is the reference.
  DWORD stored = 0, bytes = sizeof(stored);
  ASSERT_EQ(ERROR_SUCCESS,
            RegGetValueW(HKEY_CURRENT_USER, kKey, u"loop", RRF_RT_REG_DWORD, nullptr, &stored, &bytes));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(stored, loaded()) << i;
  SetDword(u"loop", kWrites + 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(kWrites + 1, loaded()) << i;
}

TEST(PinFilterGet, ReturnsTheOwnerOrFailsWithAnEmptyOutPointer) {
  IBaseFilter* filter = reinterpret_cast<IBaseFilter*>(0x1);
  EXPECT_EQ(E_INVALIDARG, PinFilterGet(nullptr, &filter));
  auto orphan = OwnedPin::Make(nullptr);
  EXPECT_EQ(E_POINTER, PinFilterGet(orphan, nullptr));
  EXPECT_EQ(E_FAIL, PinFilterGet(orphan, &filter));
  EXPECT_EQ(nullptr, filter);
  CComPtr<CComObject<dsobjs::TestFilter>> owner;
  owner.Attach(dsobjs::TestFilter::Make());
  const LONG refs = owner->Refs();
  auto owned = OwnedPin::Make(owner);
  ASSERT_EQ(S_OK, PinFilterGet(owned, &filter));
  EXPECT_EQ(static_cast<IBaseFilter*>(owner.p), filter);
  EXPECT_EQ(refs + 1, owner->Refs());  // the pin information's reference passed to the caller
  filter->Release();
  // A success code other than S_OK is a failure, and the owner's reference is not leaked.
  auto odd = OwnedPin::Make(owner, S_FALSE);
  EXPECT_EQ(E_FAIL, PinFilterGet(odd, &filter));
  EXPECT_EQ(refs, owner->Refs());
}

}  // namespace
