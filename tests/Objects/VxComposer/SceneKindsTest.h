// What the tests of the composer's own element kinds (3D models, cells and faces, tickers) share: a
// host whose events may come from other threads, and a 128 x 128 buffer with depth over the -1..1
// square into which one layer of the host's scene is drawn, with a font cache for the texts.
#pragma once
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "ComposerTest.h"
#include "GLTestContext.h"
#include "MixingBase_GPU.ipp"

namespace scene_kinds {

using VxScenes::CoElement;
using VxScenes::ElementPtr;

struct LockedHost {
  ElementPtr scene = CoElement::ElementCreate(u"m_scene", nullptr);
  XMLNodePtr props = XMLParse::XMLNodeNew(u"object");

  ElementPtr ActiveSceneGet_I() { return scene; }
  XMLNodePtr ObjectNode_I() { return props; }
  void SceneEventRaise_I(LPCWSTR name, LPCWSTR param) {
    std::unique_lock lock(m_lock);
    m_released.wait_for(lock, std::chrono::seconds(10), [this] { return !m_held; });
    m_events.push_back(std::u16string(name) + u"(" + param + u")");
  }
  // Until ReleaseEvents, an event's raiser waits in the call (at most 10 s): a model's loader then
  // keeps its model locked, as if its load were still running.
  void HoldEvents() {
    std::lock_guard lock(m_lock);
    m_held = true;
  }
  void ReleaseEvents() {
    {
      std::lock_guard lock(m_lock);
      m_held = false;
    }
    m_released.notify_all();
  }
  std::vector<std::u16string> Events() {
    std::lock_guard lock(m_lock);
    return m_events;
  }
  void Prop(LPCWSTR path, LPCWSTR value) { XMLParse::PropsStringSet(props.Peek(), path, value, true, false); }

 private:
  std::mutex m_lock;
  std::condition_variable m_released;
  bool m_held = false;
  std::vector<std::u16string> m_events;
};

inline CoElement* Add(CoElement* parent, const char16_t* id, const char16_t* type, const char16_t* props) {
  CComPtr<IVxElement> child;
  EXPECT_HR(S_OK, parent->ElementsAdd(CComBSTR(id), CComBSTR(type), CComBSTR(props), &child, 0));
  return CoElement::FromUnknown(child);  // the parent holds it
}

class SceneKindsTest : public composer_test::ComposerTest {
 protected:
  static constexpr int kSize = 128;
  void SetUp() override {
    ComposerTest::SetUp();
    ASSERT_EQ(S_OK, gltest::SharedContext().Context().MakeCurrent());
    while (glGetError() != GL_NO_ERROR) {
    }
    ASSERT_EQ(S_OK, m_buffer.Init(kSize, kSize, GL_NEAREST, GL_RGBA8));
    m_context.lists = &m_lists;
    m_context.images = &m_images;
    m_context.target = &m_buffer;
    m_context.fonts = &m_fonts;
  }
  void TearDown() override {
    drawing.Close_GL(host.scene.Peek());
    m_fonts.Close();
    m_images.Close();
    for (GLTexArray* t : m_textures) {
      t->Close();
      t->Release();
    }
    m_lists.Close();
    m_buffer.Close();
    ComposerTest::TearDown();
  }
  CoElement* Layer(const char16_t* name) { return host.scene.Peek()->ElementNodeGet(name, true).Peek(); }

  // One walk of `layer` at scene time t into the cleared buffer (orthographic, depth -1..1); the
  // buffer stays bound for Pixel until Finish.
  void Frame(CoElement* layer, double t = 0) {
    m_buffer.BindBuffer(true, false);
    glClearColor(0, 0, 0, 0);
    glClearDepth(1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-1, 1, -1, 1, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Flat colours whatever the tests before left on the shared context.
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    EXPECT_EQ(S_OK, drawing.DrawLayer(m_context, t, layer, 0));
    glFinish();
  }
  void Finish() { m_buffer.BindBuffer(false, true); }
  static std::array<int, 4> Pixel(double x, double y) {
    unsigned char p[4];
    glReadPixels(static_cast<int>((x + 1) / 2 * kSize), static_cast<int>((y + 1) / 2 * kSize), 1, 1, GL_RGBA,
                 GL_UNSIGNED_BYTE, p);
    return {p[0], p[1], p[2], p[3]};
  }
  // The pixels whose red is above half inside the square of half size `half` around (x, y).
  static int Lit(double x, double y, double half) {
    int lit = 0;
    for (int py = 0; py < kSize; ++py)
      for (int px = 0; px < kSize; ++px) {
        const double sx = (px + 0.5) / kSize * 2 - 1, sy = (py + 0.5) / kSize * 2 - 1;
        if (std::abs(sx - x) > half || std::abs(sy - y) > half) continue;
        unsigned char p[4];
        glReadPixels(px, py, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        lit += p[0] > 128;
      }
    return lit;
  }
  // A live input of one colour under `name`.
  void Input(LPCWSTR name, BYTE r, BYTE g, BYTE b) {
    auto* texture = new GLTexArray;
    texture->AddRef();
    m_textures.push_back(texture);
    std::vector<BYTE> bytes;
    for (int i = 0; i < 16 * 16; ++i) bytes.insert(bytes.end(), {b, g, r, 255});
    const PicProps props{eQvCC_RGB32, 16, 16, 0};
    EXPECT_EQ(S_OK, texture->SetPicture(&props, bytes.data(), GL_NEAREST, nullptr));
    m_images.SetVideoInput(0, name, -1, texture, 0);
  }

  LockedHost host;
  CSceneDrawXML_GPU<LockedHost> drawing{&host};
  GLSceneDrawContext m_context;
  GLFBuffer m_buffer{eGLFBufferForm::WithDepth};
  GLLists m_lists;
  GLTextFontCache m_fonts{&gltest::SharedContext().Context()};
  GLImageStore m_images;
  std::vector<GLTexArray*> m_textures;
};

}  // namespace scene_kinds
