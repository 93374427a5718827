// The mixer's start and close: the preview object it pushes to or that pulls from it, the state,
// the last scene saved at close, and a start again after a close.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "MixerTest.h"

namespace {
using namespace mixer_test;

// Each pull setting gets a mixer of its own, so nothing recorded for one setting can reach the
// other. The preview object keeps its calls as one growing text, and each phase is checked by
// cutting off what was there before it.
TEST_F(MixerPreviewTest, StartConnectsThePreviewAndCloseDisconnectsIt) {
  struct Case {
    LPCWSTR pull;
    LPCWSTR started;  // what the preview object records at the start
  };
  // With pull off the start only initialises the preview with its source; with pull on the preview
  // is started as well, because it fetches the frames itself.
  for (const Case& c : {Case{u"false", u"PropsSet(pull_mode=false)\nInit(source)\n"},
                        Case{u"true", u"PropsSet(pull_mode=true)\nInit(source)\nObjectStart(source)\n"}}) {
    const auto mixer = Make();
    ASSERT_TRUE(mixer->PreviewObjectGet());
    ASSERT_HR(S_OK, mixer->PropsSet(CComBSTR(u"preview.pull"), CComBSTR(c.pull)));
    // Measured after the property is set, so that calls from creation and from PropsSet stay out
    // of the comparison.
    const size_t before = Calls(mixer).size();
    ASSERT_HR(S_OK, mixer->ObjectStart(nullptr));
    EXPECT_EQ(std::u16string(c.started), Calls(mixer).substr(before)) << corvane::test::Narrow(c.pull);
    eVxState state = eVxS_Error;
    ASSERT_HR(S_OK, mixer->ObjectStateGet(&state));
    EXPECT_EQ(eVxS_Running, state) << "\"auto_start\" plays the started mixer";

    // A second mark: the close has to add exactly one Close() in both modes, with nothing before
    // or after it.
    const size_t started = Calls(mixer).size();
    ASSERT_HR(S_OK, mixer->ObjectClose());
    EXPECT_EQ(u"Close()\n", Calls(mixer).substr(started));
    ASSERT_HR(S_OK, mixer->ObjectStateGet(&state));
    EXPECT_EQ(eVxS_Closed, state);
  }
}

TEST_F(MixerTest, AClosedMixerStartsAgain) {
  const auto mixer = Make();
  // The second round starts the same object after its own close, so anything the close leaves
  // behind would show there.
  for (int round = 0; round < 2; ++round) {
    ASSERT_HR(S_OK, mixer->ObjectStart(nullptr)) << round;
    eVxState state = eVxS_Error;
    // The result is not checked; a call that fails without writing leaves eVxS_Error, which the
    // next line reports.
    mixer->ObjectStateGet(&state);
    EXPECT_EQ(eVxS_Running, state);
    ASSERT_HR(S_OK, mixer->ObjectClose()) << round;
    mixer->ObjectStateGet(&state);
    EXPECT_EQ(eVxS_Closed, state);
  }
}

TEST_F(MixerTest, WithLastSceneSaveTheCloseWritesTheScenesAndTheNextMixerLoadsThem) {
  const std::filesystem::path file = Dir() / "last-scene.xml";
  const std::u16string path = file.u16string();
  // The registry values have to stand before Make, since the mixer takes them over at creation.
  RegistryDword(u"last_scene.save", 1);
  RegistryDword(u"last_scene.load", 1);
  RegistryText(u"last_scene.path", path.c_str());
  {
    // The inner scope drops this mixer before the file is looked for and the second one is made.
    const auto mixer = Make();
    CComBSTR id;
    CComPtr<IVxElements> scene;
    ASSERT_HR(S_OK, mixer->ScenesAdd(nullptr, &id.m_str, &scene.p));
    // A new mixer has one scene of its own, so the added one is the second, with index 1. Making
    // it active lets the test show that the active scene is saved along with the list.
    ASSERT_HR(S_OK, mixer->ScenesActiveSet(id, nullptr));
    ASSERT_HR(S_OK, mixer->ObjectStart(nullptr));
    ASSERT_HR(S_OK, mixer->ObjectClose());
  }
  ASSERT_TRUE(std::filesystem::exists(file)) << "written at close";
  const auto next = Make();
  LONG count = 0;
  ASSERT_HR(S_OK, next->ScenesGetCount(&count));
  EXPECT_EQ(2, count) << "the saved scenes are loaded at creation";
  CComBSTR active;
  LONG index = -1;
  ASSERT_HR(S_OK, next->ScenesActiveGet(&active.m_str, &index, nullptr));
  EXPECT_EQ(1, index);
}

}  // namespace
