// Any bytes as a text source: decoded, through the "#" and "[[...]]" picture shorthands, the line
// items and the source markup, then parsed as a text element's content into runs and laid out in a
// few boxes. The runs must end with a line end and every layout must stay finite.
#include <cmath>
#include <string>

#include "Base/VxTextDecode.h"
#include "Classes/VxSceneImpl2.h"
#include "OpenGL/GLPreviewContext.h"
#include "OpenGL/OGLTextM.h"

namespace {

struct Drawing {
  GLPreviewContext context;
  GLTextFontCache* fonts = nullptr;
  GLLists lists;
  Drawing() {
    if (context.CreateDrawContext() != S_OK && context.CreateDrawContext() != S_FALSE) __builtin_trap();
    context.Context().MakeCurrent();
    fonts = new GLTextFontCache(&context.Context());  // lives to the end of the process with its context
  }
};

void Parse(Drawing& drawing, const std::u16string& content) {
  VxScenes::ElementPtr element = VxScenes::CoElement::ElementCreate(u"text", nullptr);
  if (FAILED(element.Peek()->ElementParseXML((u"<text word_wrap='true'>" + content + u"</text>").c_str()))) return;
  GLText text(GLText::Context{drawing.fonts, &drawing.lists, nullptr, u"/nonexistent/"});
  const HRESULT hr = text.Build(element.Peek());
  if (FAILED(hr)) return;
  if (text.Runs().empty() || !text.Runs().back()->LineEnd()) {
    if (text.Runs().empty() || text.Runs().back()->kind != eGLTR_Space) __builtin_trap();
  }
  for (GLPoint3 box : {GLPoint3{}, GLPoint3{0.5f, 0.5f, 0}, GLPoint3{3, 0, 0}}) {
    text.Layout(box, eGLTextScale::FitAR);
    if (!std::isfinite(text.WrapWidth()) || !std::isfinite(text.Scale().x) || !std::isfinite(text.Scale().y))
      __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Drawing& drawing = *new Drawing;  // kept to the process's end, never torn down at exit
  if (size > 4096) return 0;
  CComBSTR decoded;
  if (size) TextToBSTR(decoded, data, static_cast<INT>(size));
  const std::u16string text = decoded.m_str ? decoded.m_str : u"";
  const std::u16string markup = GLTextShorthands(GLTextSourceMarkup(text), true);
  GLTextShorthands(text, false);
  Parse(drawing, markup);
  Parse(drawing, LinesToTextItems(text));
  return 0;
}
