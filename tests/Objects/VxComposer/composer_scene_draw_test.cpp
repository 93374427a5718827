// The scene drawing on llvmpipe through a recording host: the layer walk's depth steps, removal
// after a finished change, highlight dimming, the camera's "trans-done", the test drawings, and
// the drawing of groups and blocks (colours, limits, flat layers, hidden elements' clones), and of
// pictures and stream videos (the stream chosen, the stubs, a source change blended, masks).
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "ComposerTest.h"
#include "SmallFrames.h"
#include "GLTestContext.h"
#include "MixingBase_GPU.ipp"

namespace {

using VxScenes::CoElement;
using VxScenes::ElementPtr;

// The host of the drawing: a scene, properties and the events asked for.
struct RecordingHost {
  // Tests with several cases put a new root here to begin each one with an empty scene. Element
  // pointers taken from the old root must not be used after that.
  ElementPtr scene = CoElement::ElementCreate(u"m_scene", nullptr);
  XMLNodePtr props = XMLParse::XMLNodeNew(u"object");
  std::vector<std::u16string> events;

  ElementPtr ActiveSceneGet_I() { return scene; }
  XMLNodePtr ObjectNode_I() { return props; }
  // Recorded as name(param) in the order raised, for example "trans-done(foreground::going)", so a
  // test can compare the whole list and notice an event too many.
  void SceneEventRaise_I(LPCWSTR name, LPCWSTR param) { events.push_back(std::u16string(name) + u"(" + param + u")"); }
  void Prop(LPCWSTR path, LPCWSTR value) { XMLParse::PropsStringSet(props.Peek(), path, value, true, false); }
};

// The returned pointer carries no reference of its own: it is good only while the child stays in
// its parent, so not after a walk that removes the child.
CoElement* Add(CoElement* parent, const char16_t* id, const char16_t* type, const char16_t* props) {
  CComPtr<IVxElement> child;
  EXPECT_HR(S_OK, parent->ElementsAdd(CComBSTR(id), CComBSTR(type), CComBSTR(props), &child, 0));
  return CoElement::FromUnknown(child);  // the parent holds it
}

// A 200 x 200 buffer with depth over the -1..1 square (aspect 1, parent size 2 x 2 x 2).
class SceneDrawTest : public composer_test::ComposerTest {
 protected:
  static constexpr int kSize = 200;
  void SetUp() override {
    ComposerTest::SetUp();
    // The context has to be current before the buffer is made, as every GL call here works on the
    // current one.
    ASSERT_EQ(S_OK, gltest::SharedContext().Context().MakeCurrent());
    // Errors left by earlier work on the shared context are read away, so that they are not taken
    // for this test's own.
    while (glGetError() != GL_NO_ERROR) {
    }
    ASSERT_EQ(S_OK, m_buffer.Init(kSize, kSize, GL_NEAREST, GL_RGBA8));
    // The drawing context only points at the fixture's members; nothing is handed over, and
    // TearDown closes them.
    m_context.lists = &m_lists;
    m_context.images = &m_images;
    m_context.pictureFx = &m_pictureFx;
    m_context.maskFx = &m_maskFx;
    m_context.maskPasses = &m_maskPasses;
    m_context.target = &m_buffer;
  }
  void TearDown() override {
    // The store is closed before the textures it was given. Release then gives back the reference
    // taken when each texture was made, and the base class is torn down last, after the GL
    // objects.
    m_images.Close();
    for (GLTexArray* t : m_textures) {
      t->Close();
      t->Release();
    }
    m_pictureFx.Close();
    m_maskFx.Close();
    m_maskPasses.Close();
    m_lists.Close();
    m_buffer.Close();
    ComposerTest::TearDown();
  }
  // Makes the layer on first use. The scene holds it, so the pointer lasts as long as the scene
  // root it came from.
  CoElement* Layer(const char16_t* name) { return host.scene.Peek()->ElementNodeGet(name, true).Peek(); }

  // Runs `draw` into the cleared buffer under an orthographic projection with depth -1..1.
  template <class F>
  void Draw(F draw, float clear = 0) {
    // The buffer stays bound when Draw returns, so pixels can be read inside `draw` or after it,
    // until Finish unbinds it.
    m_buffer.BindBuffer(true, false);
    // One value for all four channels: 0 clears to transparent black and 1 to opaque white.
    glClearColor(clear, clear, clear, clear);
    glClearDepth(1);
    // glClear leaves the depth buffer alone while depth writes are masked off, so the mask is
    // opened first.
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // With these planes a larger z is nearer, and the stored depth is (1 - z) / 2: z = 1 gives 0,
    // z = 0 gives 0.5.
    glOrtho(-1, 1, -1, 1, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    draw();
    glFinish();
  }
  void Finish() { m_buffer.BindBuffer(false, true); }
  // The pixel at (x, y) in -1..1 while the buffer is bound.
  static std::array<int, 4> Pixel(double x, double y) {
    unsigned char p[4];
    glReadPixels(static_cast<int>((x + 1) / 2 * kSize), static_cast<int>((y + 1) / 2 * kSize), 1, 1, GL_RGBA,
                 GL_UNSIGNED_BYTE, p);
    return {p[0], p[1], p[2], p[3]};
  }
  static float Depth(double x, double y) {
    float d = 0;
    glReadPixels(static_cast<int>((x + 1) / 2 * kSize), static_cast<int>((y + 1) / 2 * kSize), 1, 1,
                 GL_DEPTH_COMPONENT, GL_FLOAT, &d);
    return d;
  }
  // A live input of one colour under `name` (and `index` when not negative).
  GLTexArray* Input(LPCWSTR name, int index, BYTE r, BYTE g, BYTE b, BYTE a = 255) {
    // The reference taken here belongs to the fixture, which keeps the texture in m_textures and
    // releases it in TearDown.
    auto* texture = new GLTexArray;
    texture->AddRef();
    m_textures.push_back(texture);
    std::vector<BYTE> bytes;
    // The bytes are stored blue first, so the arguments are put in the order b, g, r, a.
    for (int i = 0; i < 16 * 16; ++i) bytes.insert(bytes.end(), {b, g, r, a});
    const PicProps props{eQvCC_RGB32, 16, 16, 0};
    EXPECT_EQ(S_OK, texture->SetPicture(&props, bytes.data(), GL_NEAREST, nullptr));
    m_images.SetVideoInput(0, name, index, texture, 0);
    return texture;
  }
  // Timed changes are measured against t: the first walk after a change was set starts its clock,
  // which is why tests walk at 0 before they look at a later time.
  HRESULT Walk(CoElement* layer, double t = 0) { return drawing.DrawLayer(m_context, t, layer, 0); }

  RecordingHost host;
  CSceneDrawXML_GPU<RecordingHost> drawing{&host};
  GLSceneDrawContext m_context;
  // Has a depth part because several tests read back the depth that was written.
  GLFBuffer m_buffer{eGLFBufferForm::WithDepth};
  GLLists m_lists;
  GLImageStore m_images;
  GLEffectBuffer m_pictureFx, m_maskFx;
  GLEffectPasses m_maskPasses;
  std::vector<GLTexArray*> m_textures;
};

// The tolerance of 4 in 255 leaves room for samples taken just inside a corner, where a blended
// colour has not quite reached the corner's value.
void ExpectNear(const std::array<int, 4>& want, const std::array<int, 4>& got) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(want[i], got[i], 4) << "channel " << i;
}

constexpr const char16_t* kWhiteSquare = u"w=0.1 h=0.1 border=0 bg_color=white";

TEST_F(SceneDrawTest, ChildrenStepForwardByTheNextOffsetAndTextTakesNoStep) {
  host.Prop(u"opengl.next_z_offset", u"0.01");
  CoElement* layer = Layer(u"background");
  Add(layer, u"a", u"block", (std::u16string(kWhiteSquare) + u" x=-0.25").c_str());
  // If the text took a step too, the block after it would lie at z 0.02 and read 0.49 instead of
  // 0.495.
  layer->TextAppend(u"between");
  Add(layer, u"b", u"block", (std::u16string(kWhiteSquare) + u" x=0").c_str());
  Add(layer, u"c", u"block", (std::u16string(kWhiteSquare) + u" x=0.25").c_str());
  Draw([&] {
    // GL writes depth only while the depth test is on, so without this Depth would read back the
    // cleared 1.
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    EXPECT_EQ(S_OK, Walk(layer));
    // Depth (1 - z) / 2 under the projection: z 0, 0.01, 0.02.
    EXPECT_NEAR(0.5, Depth(-0.5, 0), 1e-4);
    EXPECT_NEAR(0.495, Depth(0, 0), 1e-4);
    EXPECT_NEAR(0.49, Depth(0.5, 0), 1e-4);
    // The context is shared with other tests, so the state is put back.
    glDisable(GL_DEPTH_TEST);
  });
  Finish();
}

TEST_F(SceneDrawTest, AFinishedChangeWithRemoveTakesTheChildOutAndTheNextIsStillDrawn) {
  CoElement* layer = Layer(u"foreground");
  CoElement* going = Add(layer, u"going", u"block", (std::u16string(kWhiteSquare) + u" x=-0.25").c_str());
  Add(layer, u"next", u"block", (std::u16string(kWhiteSquare) + u" x=0.25").c_str());
  ASSERT_HR(S_OK, going->ElementDoubleSet(CComBSTR(u"alpha"), 0.5, 1));
  // The mark alone removes nothing: the child goes when its change of alpha, which takes 1, has
  // ended.
  going->ElementSetByPath(u"_remove_", true, true);
  Draw([&] { Walk(layer, 0); });  // starts the change's clock
  ASSERT_EQ(2, layer->ChildCount());
  Draw([&] {
    // The change is over at 2, so this walk takes the first child out while it is going through
    // the list. The next child must neither be skipped nor wait for another walk. `going` is not
    // used after this.
    Walk(layer, 2);
    EXPECT_EQ(255, Pixel(0.5, 0)[0]) << "drawn in the field of the removal";
  });
  Finish();
  EXPECT_EQ(1, layer->ChildCount());
  EXPECT_EQ(std::vector<std::u16string>{u"trans-done(foreground::going)"}, host.events);
}

TEST_F(SceneDrawTest, HighlightDimsTheOthersPerLayer) {
  CoElement* back = Layer(u"background");
  CoElement* front = Layer(u"foreground");
  Add(back, u"bg", u"block", (std::u16string(kWhiteSquare) + u" x=-0.25").c_str());
  Add(front, u"lit", u"block", (std::u16string(kWhiteSquare) + u" x=0").c_str());
  Add(front, u"other", u"block", (std::u16string(kWhiteSquare) + u" x=0.25").c_str());
  struct Case {
    const char16_t* highlight;
    int background, lit, other;
  };
  // With "lit" highlighted, the other layer is dimmed to a half (128) and the neighbour in the
  // same layer to a tenth (26). An empty path, or one that leads nowhere, dims nothing.
  const Case cases[] = {{u"", 255, 255, 255}, {u"foreground::missing", 255, 255, 255},
                        {u"foreground::lit", 128, 255, 26}};
  for (const Case& c : cases) {
    host.scene.Peek()->ElementSetByPath(u"highlight_item", c.highlight, true);
    Draw([&] {
      // The background is walked first and must already be dimmed, so the highlight has to be
      // known before its own layer is reached.
      Walk(back);
      Walk(front);
      EXPECT_NEAR(c.background, Pixel(-0.5, 0)[0], 1) << std::string(c.highlight, c.highlight + std::char_traits<char16_t>::length(c.highlight));
      EXPECT_NEAR(c.lit, Pixel(0, 0)[0], 1);
      EXPECT_NEAR(c.other, Pixel(0.5, 0)[0], 1);
    });
    Finish();
    // `lit` and `other` are equal just in the cases where nothing is highlighted, so their
    // comparison gives the expected answer.
    EXPECT_EQ(c.lit == c.other, drawing.Highlighted().IsEmpty());
  }
  // Nothing was created for the missing path.
  EXPECT_TRUE(front->ElementNodeGet(u"missing", false).IsEmpty());
}

TEST_F(SceneDrawTest, TheCamerasChangeEndRaisesTransDoneOnce) {
  CoElement* layer = Layer(u"scene_3d");
  CoElement* camera = layer->ElementNodeGet(u"camera", true).Peek();
  ASSERT_HR(S_OK, camera->ElementDoubleSet(CComBSTR(u"cx"), 0.1, 1));
  Draw([&] {
    for (double t : {0.0, 0.5, 1.5, 2.0, 3.0}) {
      // Whatever the walk leaves on the matrix is dropped again, so that each time starts from the
      // same view.
      glPushMatrix();
      Walk(layer, t);
      glPopMatrix();
    }
  });
  Finish();
  // The change ends at 1, so the walk at 1.5 raises the event, and those at 2 and 3 must not
  // repeat it.
  EXPECT_EQ(std::vector<std::u16string>{u"trans-done(scene_3d::camera)"}, host.events);
}

TEST_F(SceneDrawTest, DebugItemsDrawOnlyTheBackgroundTestPicture) {
  for (const char16_t* items : {u"1", u"2", u"4"}) {
    host.Prop(u"debug.def_items", items);
    Draw([&] {
      // All three stages run for every value, so a test picture drawn by any of them would show.
      drawing.OnVMBackground(m_context, 0);
      drawing.OnVMMixing(m_context, 0, 0);
      drawing.OnVMForeground(m_context, 0, 0);
      if (items[0] == u'1') {
        ExpectNear({255, 0, 0, 255}, Pixel(-0.99, -0.99));
        ExpectNear({0, 255, 0, 255}, Pixel(-0.99, 0.99));
        ExpectNear({0, 0, 255, 255}, Pixel(0.99, -0.99));
        // The triangle over the quad's middle: (0.5, 0.25, 0.25), not the quad's (0.5, 0.5, 0.25).
        EXPECT_NEAR(64, Pixel(0, 0)[1], 3);
      } else {
        // The buffer still holds its cleared value, both in the middle and in the corner.
        EXPECT_EQ((std::array<int, 4>{0, 0, 0, 0}), Pixel(0, 0));
        EXPECT_EQ((std::array<int, 4>{0, 0, 0, 0}), Pixel(-0.99, -0.99));
      }
    });
    Finish();
  }
}

TEST_F(SceneDrawTest, LimitsClipTheSidesTheyName) {
  struct Case {
    const char16_t* limits;
    bool left, right, top, bottom;  // whether the child shows beyond that side
  };
  // Sides are named in a list parted by commas or hyphens; "1" stands for all four sides and "no"
  // for none.
  const Case cases[] = {{u"left,top", false, true, false, true}, {u"no", true, true, true, true},
                        {u"1", false, false, false, false}, {u"bottom-right", true, false, true, false}};
  for (const Case& c : cases) {
    host.scene = CoElement::ElementCreate(u"m_scene", nullptr);
    CoElement* layer = Layer(u"background");
    // A group of 0.8 x 0.8 around a child twice its size.
    CoElement* group = Add(layer, u"g", u"group", (u"w=0.4 h=0.4 limits=" + std::u16string(c.limits)).c_str());
    // Twice the group's size, so it reaches to 0.8 while the group ends at 0.4. The samples at 0.6
    // lie between the two and are lit only where that side does not clip.
    Add(group, u"inner", u"block", u"w=2 h=2 border=0 bg_color=white");
    const std::string name(c.limits, c.limits + std::char_traits<char16_t>::length(c.limits));
    Draw([&] {
      Walk(layer);
      EXPECT_EQ(255, Pixel(0, 0)[0]) << name;
      EXPECT_EQ(c.left, Pixel(-0.6, 0)[0] == 255) << name << " left";
      EXPECT_EQ(c.right, Pixel(0.6, 0)[0] == 255) << name << " right";
      EXPECT_EQ(c.top, Pixel(0, 0.6)[0] == 255) << name << " top";
      EXPECT_EQ(c.bottom, Pixel(0, -0.6)[0] == 255) << name << " bottom";
    });
    Finish();
  }
}

TEST_F(SceneDrawTest, BlocksFillAndBorderInTheirColours) {
  CoElement* layer = Layer(u"background");
  Add(layer, u"plain", u"block", u"w=0.2 h=0.2 x=-0.25 border=0");                 // black at alpha 0x50
  Add(layer, u"framed", u"block", u"w=0.2 h=0.2 x=0.25 border=0.05 bg_color=red");  // white border
  Draw(
      [&] {
        Walk(layer);
        // 0x50 is 80 of 255, so black drawn over the white clear leaves 255 - 80 = 175.
        EXPECT_NEAR(255 - 0x50, Pixel(-0.5, 0)[0], 1);
        EXPECT_EQ(255, Pixel(0.5, 0)[0]);
        EXPECT_EQ(0, Pixel(0.5, 0)[1]) << "red inside";
        EXPECT_EQ((std::array<int, 4>{255, 255, 255, 255}), Pixel(0.5 - 0.22, 0)) << "the border outside";
      },
      1);
  Finish();
}

TEST_F(SceneDrawTest, FlatLayersDropDepthAndHiddenElementsShowTheirClone) {
  // A deep block turned edge-on: the 3D layer shows its side, a flat layer nothing.
  CoElement* layer = Layer(u"background");
  // Turned by 90 degrees the front is edge-on and covers no pixels, while the depth of the block
  // now lies along x and covers the middle.
  CoElement* box = Add(layer, u"box", u"block", u"w=0.3 h=0.3 d=2 rh=90 border=0 bg_color=white");
  GLDrawParams flat, deep;
  deep.depth = true;
  Draw([&] {
    // The flat drawing comes first, since the deep one lights the pixel that has to be dark here.
    EXPECT_EQ(S_OK, drawing.DrawElement(m_context, box, flat));
    EXPECT_EQ(0, Pixel(0.1, 0)[0]);
    EXPECT_EQ(S_OK, drawing.DrawElement(m_context, box, deep));
    EXPECT_EQ(255, Pixel(0.1, 0)[0]);
  });
  Finish();

  CoElement* hidden = Add(layer, u"hidden", u"block", u"w=0.3 h=0.3 x=-0.25 show=false border=0 bg_color=white");
  // The clone is placed in the layer and not in its hidden parent: x=0.25 of the layer's 2 puts it
  // at 0.5. Inside the parent, 0.6 wide and centred on -0.5, it would end up near -0.35.
  Add(hidden, u"clone", u"block", u"w=0.3 h=0.3 x=0.25 border=0 bg_color=white");
  Draw([&] {
    // The result still says hidden although the clone was drawn.
    EXPECT_EQ(kElementHidden, drawing.DrawElement(m_context, hidden, flat));
    EXPECT_EQ(0, Pixel(-0.5, 0)[0]);
    EXPECT_EQ(255, Pixel(0.5, 0)[0]) << "the clone";
  });
  Finish();

  VxScenes::ElementPtr text;
  ASSERT_TRUE(layer->TextAppend(u"words"));
  // The text was appended last, so it is the last child.
  ASSERT_TRUE(layer->ChildAt(layer->ChildCount() - 1, text));
  EXPECT_EQ(E_INVALIDARG, drawing.DrawElement(m_context, text.Peek(), flat));
}

// ---- pictures ----

TEST_F(SceneDrawTest, AVideoShowsItsStreamByIdOrPositionElseTheStub) {
  Input(u"cam", 0, 255, 0, 0);
  Input(u"second", 1, 0, 0, 255);
  Input(u"video_stub", -1, 0, 255, 0);
  struct Case {
    const char16_t* props;
    std::array<int, 4> colour;
  };
  // The id is tried first, then the position, then the stub. An unknown id with a valid stream_idx
  // still shows that stream; only when neither leads to an input does the stub appear.
  const Case cases[] = {{u"", {255, 0, 0, 255}},                      // no reference: stream 0
                        {u"stream_id=second", {0, 0, 255, 255}},
                        {u"stream_idx=1", {0, 0, 255, 255}},
                        {u"stream_id=nosuch", {0, 255, 0, 255}},       // unknown: the stub
                        {u"stream_id=nosuch stream_idx=1", {0, 0, 255, 255}},
                        {u"stream_idx=7", {0, 255, 0, 255}}};
  for (const Case& c : cases) {
    host.scene = CoElement::ElementCreate(u"m_scene", nullptr);
    CoElement* layer = Layer(u"background");
    Add(layer, u"v", u"video", (u"w=1 h=1 " + std::u16string(c.props)).c_str());
    Draw([&] {
      Walk(layer);
      EXPECT_EQ(c.colour, Pixel(0, 0)) << std::string(c.props, c.props + std::char_traits<char16_t>::length(c.props));
    });
    Finish();
  }
  // The blending effect is set up only when something is blended, so plain pictures must leave it
  // untouched.
  EXPECT_FALSE(m_pictureFx.IsInit()) << "no change, no blending";
}

TEST_F(SceneDrawTest, AChangedSourceBlendsThroughItsTransition) {
  Input(u"one.png", -1, 255, 0, 0);
  Input(u"two.png", -1, 0, 0, 255);
  CoElement* layer = Layer(u"background");
  CoElement* img = Add(layer, u"pic", u"img", u"w=1 h=1 src=one.png transition=fade");
  // Set with a duration on an element that already has a source, so there is an old picture to
  // blend from.
  ASSERT_HR(S_OK, img->ElementStringSet(CComBSTR(u"src"), CComBSTR(u"two.png"), 1));
  const std::array<int, 4> mid = [&] {
    // This walk only starts the clock. The second Draw clears the buffer again, so the sample
    // holds the halfway blend alone: half red, half blue.
    Draw([&] { Walk(layer, 0); });
    std::array<int, 4> out{};
    Draw([&] {
      Walk(layer, 0.5);
      out = Pixel(0, 0);
    });
    Finish();
    return out;
  }();
  EXPECT_TRUE(m_pictureFx.IsInit());
  EXPECT_NEAR(128, mid[0], 2);
  EXPECT_NEAR(128, mid[2], 2);
  Draw([&] {
    // With the change over, the colour is compared exactly: no trace of the old picture may be
    // left.
    Walk(layer, 2);
    EXPECT_EQ((std::array<int, 4>{0, 0, 255, 255}), Pixel(0, 0)) << "the new picture once it ended";
  });
  Finish();
}

TEST_F(SceneDrawTest, AMaskWithoutContrastMasksAsContrastOne) {
  // The picture is white and the clear black, so the red that is read is the mask's share itself.
  Input(u"cam", 0, 255, 255, 255);
  Input(u"grey", -1, 64, 64, 64);
  struct Case {
    const char16_t* props;
    int red;  // over black
  };
  // Grey 64 passes through unchanged at contrast 1, also when the attribute is missing. Contrast 0
  // gives the middle value 128, and a brightness of 2 lets the whole picture through.
  const Case cases[] = {{u"mask=grey", 64}, {u"mask=grey mask_contrast=1", 64}, {u"mask=grey mask_contrast=0", 128},
                        {u"mask=grey mask_brightness=2", 255}, {u"", 255}};
  for (const Case& c : cases) {
    host.scene = CoElement::ElementCreate(u"m_scene", nullptr);
    CoElement* layer = Layer(u"background");
    Add(layer, u"v", u"video", (u"w=1 h=1 " + std::u16string(c.props)).c_str());
    Draw([&] {
      Walk(layer);
      EXPECT_NEAR(c.red, Pixel(0, 0)[0], 2) << std::string(c.props, c.props + std::char_traits<char16_t>::length(c.props));
    });
    Finish();
  }
}

TEST_F(SceneDrawTest, ColoursBlendDuringTheirChange) {
  CoElement* layer = Layer(u"background");
  CoElement* block = Add(layer, u"b", u"block", u"w=1 h=1 border=0 bg_color=red");
  ASSERT_HR(S_OK, block->ElementStringSet(CComBSTR(u"bg_color"), CComBSTR(u"blue"), 1));
  Draw([&] { Walk(layer, 0); });
  Draw([&] {
    Walk(layer, 0.5);
    const std::array<int, 4> p = Pixel(0, 0);
    EXPECT_NEAR(128, p[0], 2);
    EXPECT_NEAR(128, p[2], 2);
    // An attribute that is set neither before nor after the change gives the default passed in,
    // also halfway through.
    EXPECT_EQ(0xFFFFFFFFu, SceneColorAt(block, u"img_filter", 0xFFFFFFFF, 0.5)) << "absent on both sides";
  });
  Finish();
}

TEST_F(SceneDrawTest, TheCropWindowShowsThePartSposNames) {
  // A picture red on the left half and blue on the right.
  auto* texture = new GLTexArray;
  texture->AddRef();
  m_textures.push_back(texture);
  const BYTE bytes[8] = {0, 0, 255, 255, 255, 0, 0, 255};  // BGRA: red, blue
  // Two pixels in one row; GL_NEAREST keeps the edge between the two colours sharp.
  const PicProps props{eQvCC_RGB32, 2, 1, 0};
  ASSERT_EQ(S_OK, texture->SetPicture(&props, bytes, GL_NEAREST, nullptr));
  m_images.SetVideoInput(0, u"halves", -1, texture, 0);
  struct Case {
    const char16_t* crop;
    int red;  // at the middle of the drawn picture
  };
  // sw=0.5 shows half of the picture's width, by default the middle from 0.25 to 0.75. sx=0.25
  // moves the window to 0.5..1, the blue half, and sx=-0.25 to 0..0.5, the red one.
  const Case cases[] = {{u"sw=0.5 spos=left", 255}, {u"sw=0.5 spos=right", 0}, {u"sw=0.5 sx=0.25", 0},
                        {u"sw=0.5 sx=-0.25", 255}};
  for (const Case& c : cases) {
    host.scene = CoElement::ElementCreate(u"m_scene", nullptr);
    CoElement* layer = Layer(u"background");
    Add(layer, u"v", u"video", (u"w=1 h=1 stream_id=halves " + std::u16string(c.crop)).c_str());
    Draw([&] {
      Walk(layer);
      EXPECT_EQ(c.red, Pixel(-0.5, 0)[0]) << std::string(c.crop, c.crop + std::char_traits<char16_t>::length(c.crop));
      EXPECT_EQ(c.red, Pixel(0.5, 0)[0]) << "one half fills the element";
    });
    Finish();
  }
}

TEST_F(SceneDrawTest, ARoundedPictureInsideItsBorderKeepsTheBordersInnerCorners) {
  Input(u"cam", 0, 255, 0, 0);
  CoElement* layer = Layer(u"background");
  // 1.6 x 0.8 with corners of 0.3 and a white border of 0.1: the picture is 1.4 x 0.6 with corners
  // of 0.3 - 0.1 = 0.2 (the shape's own 0.3 would leave white at (0.65, 0.2)).
  Add(layer, u"v", u"video", u"w=0.8 h=0.4 shape=rrect-r30 border=0.1 color=white");
  Draw([&] {
    Walk(layer);
    // The picture's corner is centred on (0.5, 0.1), which is 0.18 from this point and so inside
    // the radius of 0.2. With a radius of 0.3 the centre would be (0.4, 0) and the distance 0.32,
    // outside.
    EXPECT_EQ((std::array<int, 4>{255, 0, 0, 255}), Pixel(0.65, 0.2)) << "inside the picture's corner";
    EXPECT_EQ((std::array<int, 4>{255, 0, 0, 255}), Pixel(0, 0.25));
    EXPECT_EQ((std::array<int, 4>{255, 255, 255, 255}), Pixel(0, 0.35)) << "the border";
    EXPECT_EQ((std::array<int, 4>{0, 0, 0, 0}), Pixel(0.78, 0.38)) << "outside the outer corner";
  });
  Finish();
  // The result is the shape's radius less the border: 0.3 - 0.1 = 0.2. A negative result means
  // that no radius is imposed, which is not the same as 0, a square corner.
  EXPECT_DOUBLE_EQ(0.2, ScenePictureRadius(u"rrect-r30", 0.1));
  EXPECT_DOUBLE_EQ(0.05, ScenePictureRadius(u"rrect", 0.05)) << "10 percent when missing";
  EXPECT_DOUBLE_EQ(0.0, ScenePictureRadius(u"rrect-r5", 0.1)) << "not below 0";
  EXPECT_LT(ScenePictureRadius(u"rrect-r30", 0), 0) << "without a border the shape's own";
  EXPECT_LT(ScenePictureRadius(u"ogen", 0.1), 0);
}

TEST_F(SceneDrawTest, ADeepShapedPictureIsASolidWithThePictureOnItsFront) {
  Input(u"cam", 0, 255, 0, 0);
  struct Case {
    const char16_t* props;
    bool depth;
    double z;  // of the picture at the middle
  };
  const double s = 0.001;
  // d=0.1 makes the solid 0.2 deep with its front at 0.1, and the picture lies s / 2 before it. A
  // framed box has the picture at the middle plane instead, and so has any shape drawn without
  // depth.
  const Case cases[] = {{u"shape=box", true, (0.2 + s) / 2},
                        {u"shape=box frame=true", true, s / 2},
                        {u"shape=trect frame=true", true, (0.2 + s) / 2},
                        {u"shape=box", false, s / 2}};
  for (const Case& c : cases) {
    host.scene = CoElement::ElementCreate(u"m_scene", nullptr);
    CoElement* v = Add(Layer(u"scene_3d"), u"v", u"video", (u"w=0.5 h=0.5 d=0.1 " + std::u16string(c.props)).c_str());
    GLDrawParams params;
    params.depth = c.depth;
    const std::string name = corvane::test::Narrow(c.props) + (c.depth ? " deep" : " flat");
    Draw([&] {
      glEnable(GL_DEPTH_TEST);
      glDepthFunc(GL_LEQUAL);
      // Drawn directly and not through the layer walk, so that the case decides about depth and
      // not the layer.
      EXPECT_EQ(S_OK, drawing.DrawElement(m_context, v, params));
      EXPECT_EQ((std::array<int, 4>{255, 0, 0, 255}), Pixel(0, 0)) << name;
      // s / 2 moves the depth by 0.00025, more than the tolerance, so the small lift off the
      // surface is checked as well.
      EXPECT_NEAR((1 - c.z) / 2, Depth(0, 0), 1e-4) << name;
      glDisable(GL_DEPTH_TEST);
    });
    Finish();
  }
}

TEST_F(SceneDrawTest, ARelativeSourceWithADotIsFoundBesideTheScenesFile) {
  // The names are keys of the image store, so no files are needed. The same relative path is there
  // twice, red under its full path and blue as written, and the colour tells which key was looked
  // up.
  Input(u"/shows/main/pics/a.png", -1, 255, 0, 0);
  Input(u"pics/a.png", -1, 0, 0, 255);
  Input(u"logo", -1, 255, 255, 0);
  Input(u"image_stub", -1, 0, 255, 0);
  struct Case {
    const char16_t* scene;  // the scene root's "src"
    const char16_t* src;
    std::array<int, 4> colour;
  };
  // A relative source with a dot is joined to the folder of the scene's file, and ".." is resolved
  // before the lookup. "logo" has no dot and is used as it stands, and "scene.xml" names no folder
  // to join to.
  const Case cases[] = {{u"/shows/main/scene.xml", u"pics/a.png", {255, 0, 0, 255}},
                        {u"/shows/main/scene.xml", u"../main/pics/a.png", {255, 0, 0, 255}},
                        {u"/shows/main/scene.xml", u"/shows/main/pics/a.png", {255, 0, 0, 255}},
                        {u"/shows/main/scene.xml", u"logo", {255, 255, 0, 255}},  // a key of the store
                        {u"/shows/main/scene.xml", u"b.png", {0, 255, 0, 255}},   // nothing there: the stub
                        {u"", u"pics/a.png", {0, 0, 255, 255}},                   // no location: as written
                        {u"scene.xml", u"pics/a.png", {0, 0, 255, 255}}};
  for (const Case& c : cases) {
    host.scene = CoElement::ElementCreate(u"m_scene", nullptr);
    if (*c.scene) host.scene.Peek()->ElementSetByPath(u"src", c.scene, true);
    CoElement* layer = Layer(u"background");
    Add(layer, u"pic", u"img", (u"w=1 h=1 src=" + std::u16string(c.src)).c_str());
    Draw([&] {
      Walk(layer);
      EXPECT_EQ(c.colour, Pixel(0, 0)) << corvane::test::Narrow(c.scene) << " " << corvane::test::Narrow(c.src);
    });
    Finish();
  }
}

// ---- the 3D layer ----

// Draws the 3D layer under the context's own perspective (aspect 1) with the default camera.
class Scene3DTest : public SceneDrawTest {
 protected:
  void SetUp() override {
    SceneDrawTest::SetUp();
    GLContextBase& gl = gltest::SharedContext().Context();
    // The aspect belongs to the shared context, so it is saved here and put back in TearDown for
    // the tests that follow.
    m_savedAspect = gl.GetAspect();
    gl.SetAspect(1.0);
    m_context.gl = &gl;
  }
  void TearDown() override {
    gltest::SharedContext().Context().SetAspect(m_savedAspect);
    SceneDrawTest::TearDown();
  }
  // The lit columns of row `y` (pixels from the bottom): first and last.
  static std::pair<int, int> Span(int y) {
    // Pixels count as lit by their alpha, so the colour does not matter. A row without any gives
    // -1 for both, and gaps between the first and the last are not noticed.
    std::vector<unsigned char> row(kSize * 4);
    glReadPixels(0, y, kSize, 1, GL_RGBA, GL_UNSIGNED_BYTE, row.data());
    int first = -1, last = -1;
    for (int x = 0; x < kSize; ++x)
      if (row[x * 4 + 3] > 128) {
        if (first < 0) first = x;
        last = x;
      }
    return {first, last};
  }
  double m_savedAspect = 0;
};

TEST_F(Scene3DTest, AVideoTurnedAboutYLandsWhereThePerspectiveProjectsIt) {
  Input(u"cam", 0, 255, 255, 255);
  CoElement* layer = Layer(u"scene_3d");
  Add(layer, u"v", u"video", u"w=0.5 h=0.5 rh=30");
  Draw([&] { drawing.OnVMMixing(m_context, 0, 0); });
  // The test's own projection: the 1 x 1 square at the focal distance, turned by 30 degrees.
  const double focal = 1 / std::tan(22.5 * M_PI / 180), a = 30 * M_PI / 180;
  const auto project = [&](double x, double y) {
    // Turned about y, the left edge comes nearer (distance 2.164) and the right one moves away
    // (2.664). They land at columns 51.7 and 139.2.
    const double wx = x * std::cos(a), wz = -focal - x * std::sin(a);
    return std::pair<double, double>{(focal * wx / -wz + 1) / 2 * kSize, (focal * y / -wz + 1) / 2 * kSize};
  };
  const auto [leftX, leftTop] = project(-0.5, 0.5);
  const auto [rightX, rightTop] = project(0.5, 0.5);
  const auto [first, last] = Span(kSize / 2);
  // `project` gives edges between pixels, while `last` is the index of a lit pixel, whose right
  // edge is last + 1.
  EXPECT_NEAR(leftX, first, 1);
  EXPECT_NEAR(rightX, last + 1, 1);
  // The nearer left edge is taller than the right one.
  int leftRows = 0, rightRows = 0;
  for (int y = 0; y < kSize; ++y) {
    unsigned char p[8];
    // One column inside each edge, since a column on the edge itself may be only partly covered.
    glReadPixels(first + 1, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    glReadPixels(last - 1, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p + 4);
    leftRows += p[3] > 128;
    rightRows += p[7] > 128;
  }
  // The square is centred on the middle row, so its height is twice the distance from there to the
  // top: about 112 rows on the left and 91 on the right.
  EXPECT_NEAR(2 * (leftTop - kSize / 2.0), leftRows, 2);
  EXPECT_NEAR(2 * (rightTop - kSize / 2.0), rightRows, 2);
  EXPECT_GT(leftRows, rightRows);
  Finish();
}

TEST_F(Scene3DTest, TheDepthTestKeepsTheLaterChildInFront) {
  Input(u"white", -1, 255, 255, 255);
  Input(u"red", -1, 255, 0, 0);
  CoElement* layer = Layer(u"scene_3d");
  // The earlier one turned so that its left half lies in front of the later one's plane.
  Add(layer, u"under", u"video", u"w=1 h=0.5 rh=60 stream_id=white");
  Add(layer, u"over", u"video", u"w=0.5 h=0.5 stream_id=red");
  Draw([&] {
    drawing.OnVMMixing(m_context, 0, 0);
    // Both pictures contain red, so green tells them apart: only the white one has it. Without a
    // depth test the later red picture would cover this point too.
    EXPECT_GT(Pixel(-0.3, 0)[1], 0) << "the earlier picture where it comes nearer";
    const std::array<int, 4> p = Pixel(0.3, 0);
    EXPECT_GT(p[0], 0);
    EXPECT_EQ(0, p[1]) << "the later picture where the earlier one lies behind";
  });
  Finish();
}

// ---- the composer ----

// The luma of the middle of each UYVY frame the composer sends.
class MiddleLuma : public CRefCounted<MiddleLuma, IVxReceiver_I> {
 public:
  STDMETHOD(MediaReceive)(BSTR, IUnknown*, IUnknown* frame) override {
    CComQIPtr<IQvFrame> f(frame);
    LONG bytes = 0;
    LONGLONG video = 0;
    // Calls without a frame, or with one that has no picture bytes, are passed over and still
    // answered with S_OK.
    if (!f || FAILED(f->QvVideoGetBytes(&bytes, &video)) || !video) return S_OK;
    const BYTE* p = reinterpret_cast<const BYTE*>(video);
    std::lock_guard lock(m_lock);
    // UYVY takes two bytes a pixel with the luma second. This is column 160 of row 90 in a 320 x
    // 180 frame with no padding between rows, so the test has to ask for that size.
    m_luma.push_back(p[(90 * 320 + 160) * 2 + 1]);
    return S_OK;
  }
  STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override { return S_OK; }
  STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override { return S_OK; }
  std::vector<int> Luma() {
    // A copy is returned under the lock, so the caller can look at it while more frames arrive.
    std::lock_guard lock(m_lock);
    return m_luma;
  }

 private:
  std::mutex m_lock;
  std::vector<int> m_luma;
};

using ComposerSceneTest = composer_test::ComposerTest;

TEST_F(ComposerSceneTest, AnActivatedScenesVideoStubShowsForAVideoWithoutInput) {
  const std::filesystem::path stub = Dir() / "white-stub.png";
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i color=white:s=32x18 -frames:v 1 '" +
                                        stub.string() + "'"));
  // Written before Make, so that the setting is in place when the composer starts.
  composer_test::RegistryDword(u"opengl.download_steps", 0);
  const auto composer = Make();
  VX_VID_PROPS video = composer_test::SmallProps(eVxI_Progressive, 320, 180);
  ASSERT_HR(S_OK, composer->FormatVideoSet(eVxFT_Output, &video));
  // The video element names no source and no input is added, so only the scene's own stub can turn
  // the middle white.
  const std::u16string scene = u"<m_scene video_stub='" + stub.u16string() +
                               u"'><foreground><video w='1' h='1'/></foreground></m_scene>";
  CComBSTR id;
  ASSERT_HR(S_OK, composer->ScenesAdd(CComBSTR(scene.c_str()), &id.m_str, nullptr));
  ASSERT_HR(S_OK, composer->ScenesActiveSet(id, nullptr));
  CComPtr<MiddleLuma> luma = MiddleLuma::Make();
  INT sending = 0;
  ASSERT_HR(S_OK, CComQIPtr<IVxSender_I>(composer->GetUnknown())
                      ->SenderChannelAdd(luma, CComBSTR(u"rec"), CComBSTR(u"rate_control=0"), &sending));
  ASSERT_HR(S_OK, composer->FilePlayStart());
  EXPECT_TRUE(corvane::test::Eventually([&] {
    const std::vector<int> seen = luma->Luma();
    // Only the newest frame counts, as the first ones may be sent before the stub is shown. The
    // limit of 200 is met by white at 235 as well as at 255.
    return !seen.empty() && seen.back() > 200;
  })) << "white in the middle";
  composer->ObjectClose();
}

}  // namespace
