/*
 * Draws a scene's text elements and the frame-rate line with OpenGL. A text element works through
 * one GLText object, made at its first visible draw and found again in the element's slot, and the
 * element's kind picks the still, rolling or crawling draw. The frame-rate line keeps nothing
 * between calls: it builds a font node each time and draws it through the context's fonts.
 */
#include "SceneText_GPU.h"

#include "Base/VxModule.h"
#include "XML/XMLNodeEx.h"
#include "XML/XMLProps.h"

using VxScenes::CoElement;

namespace {

// The folder of the composer module's own file: a relative "src" of a text is taken from there.
const std::u16string& ModuleFolder() {
  static const std::u16string folder = [] {
    char16_t path[1024] = {};
    ModulePathGet(path, static_cast<DWORD>(std::size(path)));
    std::u16string text(path);
    const size_t cut = text.find_last_of(u"/\\");
    // The separator stays, so "C:\app\x.dll" gives "C:\app\" and a relative name can be appended
    // directly.
    return cut == std::u16string::npos ? std::u16string() : text.substr(0, cut + 1);
  }();
  return folder;
}

}  // namespace

void SceneTextDraw(GLSceneDrawContext& context, CoElement* element, eSceneElement kind, double t, int eye,
                   GLPoint3 size, double alpha) {
  // Leaving before the slot lookup means an element at alpha 0 gets no text object, and its roll
  // or crawl is handed no step.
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
  // Only eye 0 brings the step; otherwise a field drawn for two eyes would move the text twice.
  const double step = eye == 0 ? context.fieldSeconds : 0;
  if (kind == eSceneElement::Roll) text->DrawRoll(element, alpha, &size, t, step, eye);
  else text->DrawCrawl(element, alpha, &size, t, step, eye);
}

void SceneFrameRateDraw(GLSceneDrawContext& context, XMLParse::CoXMLNode* props, LPCWSTR text) {
  if (!context.fonts || !text) return;
  // The font node: the default font, with what the object's "m-font" sets of it.
  const VxScenes::ElementPtr font = CoElement::ElementCreate(u"m-font", nullptr);
  static const LPCWSTR kFontAttributes[] = {u"face",  u"bold",     u"italic",     u"underline",   u"strikeout",
                                            u"depth", u"bg_color", u"bg_padding", u"line_spacing"};
  for (LPCWSTR name : kFontAttributes) {
    CComBSTR value;
    BYTE found = 0;
    XMLParse::PropsGetStr(props, (std::u16string(u"m-font::") + name).c_str(), value, nullptr, &found);
    if (found && value.m_str) font.Peek()->AttrStringSet(XMLParse::XMLName(name), value.m_str, true);
  }
  const double aspect = context.gl ? context.gl->GetAspect() : 16.0 / 9.0;
  glPushMatrix();
  glPushAttrib(GL_CURRENT_BIT | GL_ENABLE_BIT | GL_LIST_BIT);
  glDisable(GL_LIGHTING);
  glColor4f(1, 1, 1, 1);
  // Moving before scaling keeps the offset in scene units: at 16:9 the line starts at about x =
  // -1.64.
  glTranslated(-aspect * 0.92, 0.87, 0);
  glScaled(1.0 / 12, 1.0 / 12, 1.0 / 12);
  GLPoint3 extents;
  context.fonts->DrawString(font.Peek(), text, &extents);
  glPopAttrib();
  glPopMatrix();
}
