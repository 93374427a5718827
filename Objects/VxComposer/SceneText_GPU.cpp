#include "SceneText_GPU.h"

#include "Base/VxModule.h"
#include "XML/XMLNodeEx.h"

using VxScenes::CoElement;

namespace {

// The folder of the composer module's own file: a relative "src" of a text is taken from there.
const std::u16string& ModuleFolder() {
  static const std::u16string folder = [] {
    char16_t path[1024] = {};
    ModulePathGet(path, static_cast<DWORD>(std::size(path)));
    std::u16string text(path);
    const size_t cut = text.find_last_of(u"/\\");
    return cut == std::u16string::npos ? std::u16string() : text.substr(0, cut + 1);
  }();
  return folder;
}

}  // namespace

void SceneTextDraw(GLSceneDrawContext& context, CoElement* element, eSceneElement kind, double t, int eye,
                   GLPoint3 size, double alpha) {
  if (alpha == 0 || !context.fonts) return;
  std::shared_ptr<GLText> text = GLText::SlotGet(element);
  if (!text) {
    text = std::make_shared<GLText>(GLText::Context{context.fonts, context.lists, context.images, ModuleFolder()});
    GLText::SlotSet(element, text);
  }
  SceneApplyLimits(element, size);
  glColor4f(1, 1, 1, 1);
  if (kind == eSceneElement::Text) {
    CComBSTR pos;
    element->ElementStringGet(u"pos", pos);
    text->Draw(element, alpha, &size, GLPosFlags(pos.m_str), eye);
    return;
  }
  const double step = eye == 0 ? context.fieldSeconds : 0;
  if (kind == eSceneElement::Roll) text->DrawRoll(element, alpha, &size, t, step, eye);
  else text->DrawCrawl(element, alpha, &size, t, step, eye);
}

void SceneFrameRateDraw(GLSceneDrawContext& context, XMLParse::CoXMLNode* props, LPCWSTR text) {
  (void)props;
  if (!context.fonts || !text) return;
  const VxScenes::ElementPtr font = CoElement::ElementCreate(u"m-font", nullptr);
  const double aspect = context.gl ? context.gl->GetAspect() : 16.0 / 9.0;
  glPushMatrix();
  glPushAttrib(GL_CURRENT_BIT | GL_ENABLE_BIT | GL_LIST_BIT);
  glDisable(GL_LIGHTING);
  glColor4f(1, 1, 1, 1);
  glTranslated(-aspect * 0.92, 0.87, 0);
  glScaled(1.0 / 12, 1.0 / 12, 1.0 / 12);
  GLPoint3 extents;
  context.fonts->DrawString(font.Peek(), text, &extents);
  glPopAttrib();
  glPopMatrix();
}
