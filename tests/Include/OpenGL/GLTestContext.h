// One drawing context for the test program, made current on the test thread before every test
// (tests that make contexts of their own leave another one current).
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "OpenGL/GLPreviewContext.h"
#include "XML/XMLNode.h"
#include "XML/XMLProps.h"

namespace gltest {

inline GLPreviewContext& SharedContext() {
  static GLPreviewContext* context = [] {
    auto* c = new GLPreviewContext;  // lives to the end of the program, as the draw thread's does
    EXPECT_EQ(S_OK, c->CreateDrawContext());
    return c;
  }();
  return *context;
}

class GLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SharedContext().Context().IsInit());
    ASSERT_EQ(S_OK, SharedContext().Context().MakeCurrent());
    while (glGetError() != GL_NO_ERROR) {
    }
  }
};

// A property node with the given attributes.
inline XMLNodePtr Props(std::initializer_list<std::pair<const char16_t*, const char16_t*>> attributes) {
  XMLNodePtr node = XMLParse::XMLNodeNew(u"props");
  for (const auto& [name, value] : attributes) XMLParse::PropsStringSet(node.Peek(), name, value, true, false);
  return node;
}

// The RGBA bytes of a frame buffer's colour texture, bottom row first.
inline std::vector<unsigned char> TextureBytes(GLTexArray& texture) {
  std::vector<unsigned char> bytes(static_cast<size_t>(texture.GetWidth()) * texture.GetHeight() * 4);
  texture.Bind(true, 0);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
  texture.Bind(false, 0);
  return bytes;
}

}  // namespace gltest
