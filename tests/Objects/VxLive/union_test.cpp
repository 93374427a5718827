// The audio capture set over fake capture modules: the flat list and its indexes, selection and
// the stop of the module it displaces, names no module offers, the module limit, deselection.
#include <string>
#include <vector>

#include "AudioInserterUnion.h"
#include "LogCapture.h"
#include "support/Support.h"
#include "win/utf.h"

namespace {

using corvane::test::LogCapture;
using Calls = std::vector<std::u16string>;

constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490);
constexpr HRESULT kInvalidIndex = static_cast<HRESULT>(0x80070585);

// A capture module with fixed input names that writes "<tag>.<call>(<argument>)" into a shared list.
class FakeCapture : public VxAudioInserterBasePtr {
 public:
  FakeCapture(std::u16string tag, std::vector<std::u16string> inputs, Calls* calls)
      : m_tag(std::move(tag)), m_inputs(std::move(inputs)), m_calls(calls) {}
  INT CaptureDevicesEnum(INT) override { return static_cast<INT>(m_inputs.size()); }
  HRESULT CaptureDeviceGetByIndex(INT index, BSTR* name) override {
    *name = CComBSTR(m_inputs.at(static_cast<size_t>(index)).c_str()).Detach();
    return S_OK;
  }
  INT CaptureDeviceGet(BSTR*) override { return 0; }
  HRESULT CaptureOpen(LPCWSTR name, const VX_AUD_PROPS*, CoXMLNode*) override { return Note(u"open", name); }
  HRESULT CaptureStart(LPCWSTR name, const VX_AUD_PROPS*, CoXMLNode*, PFN_CAPTURE_DATA, void*) override {
    return Note(u"start", name);
  }
  void CaptureStop(bool forget) override { Note(u"stop", forget ? u"forget" : u"keep"); }
  VX_AUD_PROPS CaptureFormatGet() override { return {2, 48000, 16, 0}; }
  bool CaptureIsOpen() override { return true; }
  bool CaptureNoAudio() override { return true; }
  HRESULT CapturePropsSet(LPCWSTR name, LPCWSTR, INT) override { return Note(u"set", name); }
  HRESULT CapturePropsGet(LPCWSTR name, BSTR*) override { return Note(u"get", name); }
  HRESULT InserterCaptureStart(LPCWSTR name, const VX_AUD_PROPS*, CoXMLNode*) override {
    return Note(u"istart", name);
  }
  void InserterCaptureStop(bool forget) override { Note(u"istop", forget ? u"forget" : u"keep"); }
  HRESULT InserterCaptureFillFrame(IQvFrame*, bool, LPCWSTR channels, LONGLONG) override {
    return Note(u"fill", channels);
  }
  void InserterReset() override { Note(u"reset", u""); }
  XMLNodePtr InserterOwnerGet() override { return {}; }

 private:
  HRESULT Note(const std::u16string& call, LPCWSTR argument) {
    m_calls->push_back(m_tag + u"." + call + u"(" + (argument ? argument : u"null") + u")");
    return static_cast<HRESULT>(0x00000007);  // a success of this module's own, passed through
  }
  std::u16string m_tag;
  std::vector<std::u16string> m_inputs;
  Calls* m_calls;
};

class Union : public ::testing::Test {
 protected:
  CComPtr<VxAudioInserterBasePtr> Module(const char16_t* tag, std::vector<std::u16string> inputs) {
    return CComPtr<VxAudioInserterBasePtr>(new FakeCapture(tag, std::move(inputs), &calls));
  }
  // The name at the index; "untouched" when the call left the caller's text as it was.
  static std::u16string Name(AudioInserterUnion& set, INT index) {
    CComBSTR preset(u"untouched");
    BSTR name = preset;
    EXPECT_HR(S_OK, set.CaptureDeviceGetByIndex(index, &name));
    if (name == preset.m_str) return u"untouched";
    CComBSTR got;
    got.Attach(name);
    return got.m_str ? got.m_str : u"";
  }
  // The index of the selected input, and its name.
  static INT Current(AudioInserterUnion& set, std::u16string* name = nullptr) {
    CComBSTR got;
    const INT index = set.CaptureDeviceGet(&got);
    if (name) *name = got.m_str ? got.m_str : u"";
    return index;
  }
  Calls calls;
};

TEST_F(Union, ListsEveryModulesInputsWithTheirSuffix) {
  AudioInserterUnion set({{Module(u"A", {u"Mic", u"Line"}), u""}, {Module(u"B", {u"In 1"}), u"X"}});
  EXPECT_EQ(3, set.CaptureDevicesEnum(99));
  EXPECT_EQ(u"Mic", Name(set, 0));
  EXPECT_EQ(u"Line", Name(set, 1));
  EXPECT_EQ(u"In 1 (X)", Name(set, 2));
  EXPECT_EQ(u"untouched", Name(set, -1));  // a negative index leaves the name alone
  CComBSTR none;
  EXPECT_HR(kInvalidIndex, set.CaptureDeviceGetByIndex(3, &none));
  EXPECT_EQ(-1, Current(set));  // the first module, but no input named yet
}

TEST_F(Union, SelectingAnotherModuleStopsThePreviousOne) {
  LogCapture log;
  AudioInserterUnion set({{Module(u"A", {u"Mic", u"Line"}), u""}, {Module(u"B", {u"In 1"}), u"X"}});
  // An empty name opens the first module's current input.
  EXPECT_HR(static_cast<HRESULT>(7), set.CaptureOpen(u"", nullptr, nullptr));
  EXPECT_HR(static_cast<HRESULT>(7), set.CaptureStart(u"In 1 (X)", nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ((Calls{u"A.open()", u"A.istop(forget)", u"B.start(In 1)"}), calls);
  EXPECT_EQ(1u, log.Matching(u"Module stop - 0").size());
  EXPECT_EQ(1u, log.Matching(u"(In 1 (X)) Module:0->1 Internal:In 1").size());
  std::u16string current;
  EXPECT_EQ(2, Current(set, &current));
  EXPECT_EQ(u"In 1 (X)", current);
  // The same name again and an empty name keep the selection and reach the module as given.
  calls.clear();
  set.InserterCaptureStart(u"In 1 (X)", nullptr, nullptr);
  set.InserterCaptureStart(nullptr, nullptr, nullptr);
  set.CapturePropsSet(u"k", u"v", 0);
  EXPECT_EQ((Calls{u"B.istart(In 1)", u"B.istart(null)", u"B.set(k)"}), calls);
  // Back to the first module by its input's name.
  calls.clear();
  set.CaptureOpen(u"Line", nullptr, nullptr);
  EXPECT_EQ((Calls{u"B.istop(forget)", u"A.open(Line)"}), calls);
  EXPECT_EQ(1, Current(set));
}

TEST_F(Union, NamesNoModuleOffersLeaveNothingSelected) {
  LogCapture log;
  AudioInserterUnion set({{Module(u"A", {u"Mic"}), u""}});
  struct Case {
    const char16_t* op;
    HRESULT (*call)(AudioInserterUnion&);
  };
  const Case cases[] = {
      {u"CaptureStart", [](AudioInserterUnion& s) { return s.CaptureStart(u"Nope", nullptr, nullptr, nullptr, nullptr); }},
      {u"CaptureOpen", [](AudioInserterUnion& s) { return s.CaptureOpen(u"mic", nullptr, nullptr); }},
      {u"InserterCaptureStart", [](AudioInserterUnion& s) { return s.InserterCaptureStart(u"Mic ", nullptr, nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(corvane::win::ToUtf8(c.op));
    EXPECT_HR(kNotFound, c.call(set));
    const std::u16string line = u"AudioInserterUnion." + std::u16string(c.op);
    EXPECT_EQ(1u, log.Matching(line + u"(name=").size());
    CComBSTR value;
    EXPECT_HR(kNotFound, set.CapturePropsGet(u"k", &value));
    EXPECT_HR(kNotFound, set.CapturePropsSet(u"k", u"v", 0));
    EXPECT_HR(kNotFound, set.InserterCaptureFillFrame(nullptr, true, u"", 0));
    EXPECT_FALSE(set.CaptureIsOpen());
    EXPECT_FALSE(set.CaptureNoAudio());
    EXPECT_EQ(0, set.CaptureFormatGet().nChannels);
    EXPECT_TRUE(set.InserterOwnerGet().IsEmpty());
    EXPECT_EQ(-1, Current(set));
  }
  // The first miss stopped the selected first module; nothing else reached it.
  EXPECT_EQ((Calls{u"A.istop(forget)"}), calls);
  // A name that exists selects again.
  EXPECT_HR(static_cast<HRESULT>(7), set.CaptureOpen(u"Mic", nullptr, nullptr));
}

TEST_F(Union, HoldsAtMost63Modules) {
  AudioInserterUnion set;
  for (int i = 1; i <= 63; ++i) ASSERT_EQ(i, set.AddModule(Module(u"M", {u"In"}), u"", 0));
  LogCapture log;
  EXPECT_EQ(-1, set.AddModule(Module(u"M", {u"In"}), u"", 0));
  EXPECT_EQ(-1, set.AddModule(nullptr, u"", 0));
  EXPECT_EQ(63, set.CaptureDevicesEnum(0));
  EXPECT_FALSE(log.Matching(u"m_vecModules.size() + 1 < (64)").empty());
  EXPECT_FALSE(log.Matching(u"_upModule").empty());
}

TEST_F(Union, DeselectingStopsAndForgets) {
  AudioInserterUnion set({{Module(u"A", {u"Mic"}), u""}, {Module(u"B", {u"In"}), u""}});
  CComBSTR current;
  set.CaptureOpen(u"In", nullptr, nullptr);
  ASSERT_EQ(1, Current(set));
  calls.clear();
  set.InserterReset();
  EXPECT_EQ(-1, Current(set));
  EXPECT_HR(kNotFound, set.CapturePropsGet(u"k", &current));
  // A stop without forgetting keeps the selection; with it, nothing is selected.
  set.CaptureOpen(u"Mic", nullptr, nullptr);
  set.CaptureStop(false);
  EXPECT_EQ(0, Current(set));
  set.InserterCaptureStop(true);
  EXPECT_EQ(-1, Current(set));
  EXPECT_EQ((Calls{u"B.reset()", u"A.open(Mic)", u"A.stop(keep)", u"A.istop(forget)"}), calls);
}

TEST_F(Union, DestructionStopsTheSelectedModule) {
  {
    AudioInserterUnion set({{Module(u"A", {u"Mic"}), u""}, {Module(u"B", {u"In"}), u""}});
    set.CaptureStart(u"In", nullptr, nullptr, nullptr, nullptr);
    calls.clear();
  }
  EXPECT_EQ((Calls{u"B.istop(forget)"}), calls);
}

}  // namespace
