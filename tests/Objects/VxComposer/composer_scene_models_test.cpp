// The `object` element in the scene drawing: its 3DS model loads on the worker and is drawn once
// set up, elements naming one file in two letter cases share one model and one load, the set-up
// runs in slices of "opengl.3ds_max_init_time_msec" on the injected clock, a texture is replaced
// per element, the scale factor, damaged and missing files, and the release at the thread's end.
#include <atomic>
#include <filesystem>

#include "Model3DS.h"
#include "SmallFrames.h"
#include "SceneKindsTest.h"

namespace {

using namespace scene_kinds;

class SceneModelsTest : public SceneKindsTest {
 protected:
  std::u16string Model(const char* name, const model3ds::Spec& spec = {}) {
    const auto path = Dir() / name;
    EXPECT_TRUE(model3ds::Write(path.string(), spec));
    return path.u16string();
  }
  CoElement* Object(CoElement* layer, const char16_t* id, const std::u16string& src, const char16_t* place) {
    return Add(layer, id, u"object", (u"src='" + src + u"' " + place).c_str());
  }
  // Frames until the element's model set itself up (at most `limit`), waiting for loads between.
  int FramesUntilReady(CoElement* layer, CoElement* element, int limit = 50) {
    for (int frame = 1; frame <= limit; ++frame) {
      Frame(layer);
      Finish();
      drawing.Models().WaitLoads();
      const CAutoObj<OGL3DSObject> model = SceneModels::ElementModel(element);
      if (!model.IsEmpty() && model.Peek()->InitState() == 1) return frame;
    }
    return -1;
  }
};

constexpr const char16_t* kLeft = u"x=-0.25 w=0.25 h=0.25";
constexpr const char16_t* kRight = u"x=0.25 w=0.25 h=0.25";

TEST_F(SceneModelsTest, TwoLetterCasesShareOneLoadAndBothAreDrawn) {
  // The set-up's clock stands still: a busy machine never cuts it short, and the frame after the
  // load draws the model. The first frame comes while the load is held from ending.
  drawing.Models().SetClock([] { return LONGLONG{0}; });
  host.HoldEvents();
  const std::u16string path = Model("Cube.3ds");
  std::u16string upper = path;
  upper.replace(upper.size() - 8, 8, u"CUBE.3DS");
  CoElement* layer = Layer(u"background");
  CoElement* a = Object(layer, u"a", path, kLeft);
  CoElement* b = Object(layer, u"b", upper, kRight);
  Frame(layer);
  EXPECT_EQ(0, Lit(-0.5, 0, 0.3)) << "nothing before the load";
  host.ReleaseEvents();
  Finish();
  drawing.Models().WaitLoads();
  EXPECT_EQ(std::vector<std::u16string>{u"3DSLoadDone(" + path + u")"}, host.Events());
  Frame(layer);
  // The box is 0.5 wide; the cube fits it.
  EXPECT_NEAR(32 * 32, Lit(-0.5, 0, 0.3), 40);
  EXPECT_NEAR(32 * 32, Lit(0.5, 0, 0.3), 40);
  Finish();
  EXPECT_EQ(1u, host.Events().size());
  ASSERT_FALSE(SceneModels::ElementModel(a).IsEmpty());
  EXPECT_EQ(SceneModels::ElementModel(a).Peek(), SceneModels::ElementModel(b).Peek());
}

TEST_F(SceneModelsTest, SetUpIsSlicedByTheLimitOnTheInjectedClock) {
  host.Prop(u"opengl.3ds_max_init_time_msec", u"10");
  std::atomic<LONGLONG> now{0};
  drawing.Models().SetClock([&] { return now += 30000; });  // 3 ms a reading
  CoElement* layer = Layer(u"background");
  CoElement* element = Object(layer, u"forty", Model("forty.3ds", {.meshes = 40, .half = 0.02f}), kLeft);
  LONGLONG before = now;
  LONGLONG longest = 0;
  int frames = 0;
  for (; frames < 100; ++frames) {
    Frame(layer);
    Finish();
    drawing.Models().WaitLoads();
    longest = std::max<LONGLONG>(longest, now - before);
    before = now;
    if (SceneModels::ElementModel(element).Peek()->InitState() == 1) break;
  }
  EXPECT_GT(frames, 5);
  EXPECT_LT(frames, 100);
  // The start, the step that passes the limit and the overrun reading.
  EXPECT_LE(longest, 10 * 10000 + 3 * 30000);
}

TEST_F(SceneModelsTest, AnElementAttributeReplacesTheNamedTextureForThatElementOnly) {
  Input(u"red_stream", 255, 0, 0);
  const std::u16string path = Model("tex.3ds", {.texture = "my tex.png"});
  CoElement* layer = Layer(u"background");
  CoElement* textured = Object(layer, u"a", path, kLeft);
  textured->ElementSetByPath(u"my_tex.png", u"red_stream", true);
  Object(layer, u"b", path, kRight);
  ASSERT_GT(FramesUntilReady(layer, textured), 0);
  Frame(layer);
  const auto red = Pixel(-0.5, 0), plain = Pixel(0.5, 0);
  Finish();
  EXPECT_GT(red[0], 128);
  EXPECT_LT(red[1], 40);
  EXPECT_GT(plain[1], 128) << "the other element keeps the model's own (missing) texture";
}

TEST_F(SceneModelsTest, TheScaleFactorFitsTheBoxOrKeepsRelativeSizes) {
  struct Case {
    const char16_t* factor;
    int lit;  // pixels of the 32 x 32 box
  };
  // "auto" (the default's text) reads as 0: fitted. Factor 2 draws the unit cube at half the box.
  const Case cases[] = {{nullptr, 32 * 32}, {u"auto", 32 * 32}, {u"0", 32 * 32}, {u"2", 16 * 16}, {u"4", 8 * 8}};
  CoElement* layer = Layer(u"background");
  CoElement* element = Object(layer, u"cube", Model("cube.3ds"), kLeft);
  ASSERT_GT(FramesUntilReady(layer, element), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.factor ? std::string(c.factor, c.factor + std::char_traits<char16_t>::length(c.factor)) : "none");
    if (c.factor) host.Prop(u"opengl.3ds_scale_factor", c.factor);
    Frame(layer);
    EXPECT_NEAR(c.lit, Lit(-0.5, 0, 0.3), 40);
    Finish();
  }
}

TEST_F(SceneModelsTest, ADamagedFileDrawsNothingAndAMissingOneLoadsOnceItAppears) {
  const auto good = model3ds::Bytes(std::filesystem::path(Model("good.3ds")).string());
  model3ds::Save((Dir() / "bad.3ds").string(), std::vector<unsigned char>(good.begin(), good.begin() + good.size() / 2));
  const std::u16string later = (Dir() / "later.3ds").u16string();
  CoElement* layer = Layer(u"background");
  Object(layer, u"bad", (Dir() / "bad.3ds").u16string(), kLeft);
  CoElement* waiting = Object(layer, u"later", later, kRight);
  for (int frame = 0; frame < 3; ++frame) {
    Frame(layer);
    EXPECT_EQ(0, Lit(0, 0, 1)) << frame;
    Finish();
    drawing.Models().WaitLoads();
  }
  EXPECT_EQ(2u, host.Events().size()) << "each failed file is tried once";
  Model("later.3ds");
  ASSERT_GT(FramesUntilReady(layer, waiting), 0);
  Frame(layer);
  EXPECT_EQ(0, Lit(-0.5, 0, 0.3));
  EXPECT_NEAR(32 * 32, Lit(0.5, 0, 0.3), 40);
  Finish();
  EXPECT_EQ(3u, host.Events().size());
}

TEST_F(SceneModelsTest, CloseReleasesTheModelsOfTheSceneAndTheNextFrameLoadsAgain) {
  CoElement* layer = Layer(u"background");
  CoElement* element = Object(layer, u"cube", Model("cube.3ds"), kLeft);
  ASSERT_GT(FramesUntilReady(layer, element), 0);
  CAutoObj<OGL3DSObject> first = SceneModels::ElementModel(element);
  drawing.Close_GL(host.scene.Peek());
  EXPECT_TRUE(SceneModels::ElementModel(element).IsEmpty());
  EXPECT_EQ(0, first.Peek()->InitState()) << "its GL objects are gone";
  ASSERT_GT(FramesUntilReady(layer, element), 0);
  EXPECT_NE(first.Peek(), SceneModels::ElementModel(element).Peek());
}

TEST_F(SceneModelsTest, AnotherSrcGivesTheElementAnotherModelAndTheFirstStaysShared) {
  const std::u16string small = Model("small.3ds", {.half = 0.25f}), large = Model("large.3ds");
  CoElement* layer = Layer(u"background");
  CoElement* a = Object(layer, u"a", small, kLeft);
  CoElement* b = Object(layer, u"b", small, kRight);
  ASSERT_GT(FramesUntilReady(layer, a), 0);
  const CAutoObj<OGL3DSObject> first = SceneModels::ElementModel(a);
  a->ElementSetByPath(u"src", large.c_str(), true);
  ASSERT_GT(FramesUntilReady(layer, a), 0);
  const CAutoObj<OGL3DSObject> second = SceneModels::ElementModel(a);
  EXPECT_NE(first.Peek(), second.Peek());
  EXPECT_EQ(large, second.Peek()->LoadedName());
  EXPECT_EQ(first.Peek(), SceneModels::ElementModel(b).Peek());
  EXPECT_EQ(small, first.Peek()->LoadedName()) << "a model never loads a second file";
}

// The model of a file that failed stays that file's: an element moving on to another file gets a
// model of its own, and an element naming the failed file draws nothing.
TEST_F(SceneModelsTest, AModelThatFailedItsFileIsNotTakenForAnother) {
  const std::u16string missing = (Dir() / "missing.3ds").u16string(), present = Model("present.3ds");
  CoElement* layer = Layer(u"background");
  CoElement* a = Object(layer, u"a", missing, kLeft);
  Frame(layer);
  Finish();
  drawing.Models().WaitLoads();
  const CAutoObj<OGL3DSObject> failed = SceneModels::ElementModel(a);
  a->ElementSetByPath(u"src", present.c_str(), true);
  ASSERT_GT(FramesUntilReady(layer, a), 0);
  EXPECT_NE(failed.Peek(), SceneModels::ElementModel(a).Peek());
  CoElement* c = Object(layer, u"c", missing, kRight);
  Frame(layer);
  EXPECT_NEAR(32 * 32, Lit(-0.5, 0, 0.3), 40);
  EXPECT_EQ(0, Lit(0.5, 0, 0.3)) << "the missing file draws nothing";
  Finish();
  EXPECT_EQ(failed.Peek(), SceneModels::ElementModel(c).Peek());
  EXPECT_TRUE(failed.Peek()->LoadedName().empty());
}

// A running composer: the worker's event reaches the composer's receivers on its channel, and
// the draw thread's end frees the model and drops it from the active scene's element.
TEST_F(SceneModelsTest, ARunningComposerLoadsDrawsAndAtItsEndReleasesTheModel) {
  const std::u16string path = Model("cube.3ds");
  const auto composer = MakeLogged();
  VX_VID_PROPS video = composer_test::SmallProps(eVxI_Progressive, 320, 180);
  ASSERT_HR(S_OK, composer->FormatVideoSet(eVxFT_Output, &video));
  CoElement* layer = composer->ActiveSceneGet_I().Peek()->ElementNodeGet(u"background", true).Peek();
  CoElement* element = Object(layer, u"cube", path, kLeft);
  ASSERT_HR(S_OK, composer->FilePlayStart());
  ASSERT_TRUE(corvane::test::Eventually([&] {
    const CAutoObj<OGL3DSObject> model = SceneModels::ElementModel(element);
    return !model.IsEmpty() && model.Peek()->InitState() == 1;
  }));
  composer->ObjectClose();
  const auto taken = events->Taken();
  EXPECT_EQ(1, std::count(taken.begin(), taken.end(), u"VxComposer:3DSLoadDone(" + path + u")"));
  EXPECT_TRUE(SceneModels::ElementModel(element).IsEmpty());
}

}  // namespace
