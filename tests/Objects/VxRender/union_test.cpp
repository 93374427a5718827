// The audio output union over fake playback modules: the published list and its indexes, module
// switches with immediate and deferred stops, unknown names, the module limit and a full stop.
#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "PlayAudioUnion.h"
#include "atlbase.h"
#include "support/Support.h"

namespace {

using corvane::test::LogCapture;
using Calls = std::vector<std::u16string>;

constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490);
constexpr HRESULT kInvalidIndex = static_cast<HRESULT>(0x80070585);
constexpr HRESULT kEmpty = static_cast<HRESULT>(0x800710D2);

// A module with fixed device names that writes "<tag>.<call>(<argument>)" into the shared list.
class FakeModule : public IPlayAudio {
 public:
  FakeModule(std::u16string tag, std::vector<std::u16string> devices, Calls* calls)
      : m_tag(std::move(tag)), m_devices(std::move(devices)), m_calls(calls) {}

  HRESULT PlayAudio(LPCWSTR name, IUnknown*, LONGLONG, XMLNodePtr) override {
    Note(u"audio", name);
    return S_OK;
  }
  void PlayStop(bool full) override { Note(u"stop", full ? u"full" : u"part"); }
  HRESULT PlayOpen(LPCWSTR name, const VX_AUD_PROPS*, XMLNodePtr) override {
    Note(u"open", name);
    return static_cast<HRESULT>(0x00000007);  // a success of this module's own
  }
  VX_AUD_PROPS PlayBufferGet(INT* samples) override {
    if (samples) *samples = 5;
    return {2, 48000, 16, 0};
  }
  bool PlayIsActive() override { return true; }
  INT PlayDeviceGetCount() override { return static_cast<INT>(m_devices.size()); }
  HRESULT PlayDeviceGetByIndex(INT index, BSTR* name) override {
    *name = CComBSTR(m_devices.at(static_cast<size_t>(index)).c_str()).Detach();
    return S_OK;
  }
  INT PlayDeviceGet(BSTR*) override { return -1; }
  HRESULT PlayVolumeSet(INT, double) override { return S_OK; }
  double PlayVolumeGet(INT) override { return -3.0; }
  HRESULT PlayPropsSet(BSTR, BSTR) override { return S_OK; }
  HRESULT PlayPropsGet(BSTR, BSTR*) override { return S_OK; }

 private:
  void Note(const std::u16string& call, LPCWSTR argument) {
    m_calls->push_back(m_tag + u"." + call + u"(" + (argument ? argument : u"null") + u")");
  }
  std::u16string m_tag;
  std::vector<std::u16string> m_devices;
  Calls* m_calls;
};

class UnionTest : public ::testing::Test {
 protected:
  // WASAPI {A, B} and ASIO {C}.
  std::unique_ptr<PlayAudioUnion> Make() {
    PlayAudioUnion::ModuleList modules;
    modules.emplace_back(std::make_unique<FakeModule>(u"W", std::vector<std::u16string>{u"A", u"B"}, &m_calls), u"WASAPI");
    modules.emplace_back(std::make_unique<FakeModule>(u"S", std::vector<std::u16string>{u"C"}, &m_calls), u"ASIO");
    return std::make_unique<PlayAudioUnion>(std::move(modules));
  }
  static std::u16string Listed(PlayAudioUnion& u, INT index) {
    CComBSTR name;
    const HRESULT hr = u.PlayDeviceGetByIndex(index, &name);
    return SUCCEEDED(hr) && name.m_str ? std::u16string(name.m_str) : u"<none>";
  }
  Calls Take() {
    Calls taken;
    taken.swap(m_calls);
    return taken;
  }

  Calls m_calls;
};

TEST_F(UnionTest, PublishesOneListOverTheModulesWithGlobalIndexes) {
  auto u = Make();
  ASSERT_EQ(3, u->PlayDeviceGetCount());
  EXPECT_EQ(u"A (WASAPI)", Listed(*u, 0));
  EXPECT_EQ(u"B (WASAPI)", Listed(*u, 1));
  EXPECT_EQ(u"C (ASIO)", Listed(*u, 2));
  for (INT beyond : {3, -1}) EXPECT_HR(kInvalidIndex, u->PlayDeviceGetByIndex(beyond, nullptr)) << beyond;
  EXPECT_HR(S_OK, u->PlayDeviceGetByIndex(2, nullptr));

  // A module without a name publishes its devices as they are.
  PlayAudioUnion plain;
  EXPECT_EQ(1, plain.AddModule(std::make_unique<FakeModule>(u"P", std::vector<std::u16string>{u"Speakers"}, &m_calls), u""));
  EXPECT_EQ(u"Speakers", Listed(plain, 0));
}

// PlayOpen defers the displaced module's stop to the next PlayAudio or PlayStop; PlayAudio stops
// it at once, before the frame plays. Devices of module 0 open with their first frame.
TEST_F(UnionTest, SwitchingModulesStopsTheDisplacedOneNowOrAtTheNextCall) {
  for (bool byAudio : {true, false}) {
    SCOPED_TRACE(byAudio ? "next call PlayAudio" : "next call PlayStop");
    auto u = Make();
    EXPECT_HR(0x00000007, u->PlayOpen(u"C (ASIO)", nullptr, {}));
    EXPECT_EQ((Calls{u"S.open(C)"}), Take());
    EXPECT_EQ(2, u->PlayDeviceGet(nullptr));
    if (byAudio) {
      EXPECT_HR(S_OK, u->PlayAudio(nullptr, nullptr, 0, {}));
      EXPECT_EQ((Calls{u"W.stop(full)", u"S.audio(null)"}), Take());
    } else {
      u->PlayStop(false);
      EXPECT_EQ((Calls{u"W.stop(full)", u"S.stop(part)"}), Take());
    }
    u.reset();
    Take();
  }

  auto u = Make();
  EXPECT_HR(S_FALSE, u->PlayOpen(u"B (WASAPI)", nullptr, {}));
  EXPECT_EQ(Calls{}, Take());  // not opened: the first frame opens it
  EXPECT_HR(S_OK, u->PlayAudio(u"C (ASIO)", nullptr, 0, {}));
  EXPECT_EQ((Calls{u"W.stop(full)", u"S.audio(C)"}), Take());
  EXPECT_HR(S_OK, u->PlayAudio(u"", nullptr, 0, {}));  // the current module
  EXPECT_EQ((Calls{u"S.audio()"}), Take());
}

// A, then B, then A again: the deferred stop of A skips it, since A is the output in use again.
TEST_F(UnionTest, ADeferredStopSkipsTheModuleThatIsActiveAgain) {
  auto u = Make();
  EXPECT_HR(0x00000007, u->PlayOpen(u"C (ASIO)", nullptr, {}));
  EXPECT_HR(S_FALSE, u->PlayOpen(u"A (WASAPI)", nullptr, {}));
  Take();
  EXPECT_HR(S_OK, u->PlayAudio(u"A (WASAPI)", nullptr, 0, {}));
  EXPECT_EQ((Calls{u"S.stop(full)", u"W.audio(A)"}), Take());
}

TEST_F(UnionTest, AnUnknownNameLeavesNoModuleActive) {
  LogCapture log;
  auto u = Make();
  EXPECT_HR(kNotFound, u->PlayAudio(u"Z", nullptr, 400000, {}));
  EXPECT_EQ((Calls{u"W.stop(full)"}), Take());
  EXPECT_EQ(1u, log.Matching(u"PlayAudioUnion.PlayAudio(name=Z maxWait=400000) _SelectDevice hr=80070490").size());
  EXPECT_HR(kEmpty, u->PlayVolumeSet(0, -6.0));
  EXPECT_HR(kEmpty, u->PlayPropsSet(nullptr, nullptr));
  EXPECT_EQ(-2147020590.0, u->PlayVolumeGet(0));
  EXPECT_FALSE(u->PlayIsActive());
  INT samples = -7;
  const VX_AUD_PROPS none = u->PlayBufferGet(&samples);
  EXPECT_EQ(0, none.nChannels + none.nSamplesPerSec + none.nBitsPerSample);
  EXPECT_EQ(-7, samples);
  EXPECT_EQ(-1, u->PlayDeviceGet(nullptr));
  EXPECT_TRUE(log.Matching(u"m_zActiveModuleIdx.load() >= m_vecModules.size()").empty());

  // A known name selects again; an unknown name in PlayOpen only defers the stop, without a line.
  EXPECT_HR(S_OK, u->PlayAudio(u"C (ASIO)", nullptr, 0, {}));
  Take();
  const size_t lines = log.Lines().size();
  EXPECT_HR(kNotFound, u->PlayOpen(u"Z", nullptr, {}));
  EXPECT_EQ(Calls{}, Take());
  EXPECT_EQ(lines, log.Lines().size());
  u->PlayStop(false);
  EXPECT_EQ((Calls{u"S.stop(full)"}), Take());  // the deferred stop; no module is active
}

TEST_F(UnionTest, AFullStopReturnsToModuleZeroWithEmptyNames) {
  LogCapture log;
  auto u = Make();
  EXPECT_HR(S_OK, u->PlayAudio(u"B (WASAPI)", nullptr, 0, {}));
  CComBSTR name;
  EXPECT_EQ(1, u->PlayDeviceGet(&name));
  EXPECT_THAT(name.m_str, corvane::test::U16Eq(u"B (WASAPI)"));
  EXPECT_HR(S_OK, u->PlayAudio(u"C (ASIO)", nullptr, 0, {}));
  Take();
  u->PlayStop(true);
  EXPECT_EQ((Calls{u"S.stop(full)"}), Take());
  EXPECT_TRUE(u->PlayIsActive());  // module 0 again
  EXPECT_EQ(-3.0, u->PlayVolumeGet(0));
  EXPECT_EQ(-1, u->PlayDeviceGet(nullptr));
  EXPECT_EQ(1u, log.Matching(u"m_zActiveModuleIdx.load() >= m_vecModules.size()").size());
  EXPECT_HR(S_OK, u->PlayAudio(nullptr, nullptr, 0, {}));
  EXPECT_EQ((Calls{u"W.audio(null)"}), Take());
}

TEST_F(UnionTest, HoldsAtMost63Modules) {
  LogCapture log;
  PlayAudioUnion u;
  for (INT i = 1; i <= 63; ++i)
    ASSERT_EQ(i, u.AddModule(std::make_unique<FakeModule>(u"M", std::vector<std::u16string>{u"D"}, &m_calls), u"M"));
  std::unique_ptr<IPlayAudio> extra = std::make_unique<FakeModule>(u"X", std::vector<std::u16string>{u"D"}, &m_calls);
  EXPECT_EQ(-1, u.AddModule(std::move(extra), u"X"));
  EXPECT_NE(nullptr, extra);  // still the caller's
  EXPECT_EQ(1u, log.Matching(u"m_vecModules.size() + 1 < (64)").size());
  EXPECT_EQ(-1, u.AddModule(nullptr, u"N"));
  EXPECT_EQ(1u, log.Matching(u"_upModule").size());
  EXPECT_EQ(63, u.PlayDeviceGetCount());
}

}  // namespace
