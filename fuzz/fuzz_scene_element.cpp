// Scene elements on any text: the input, cut in three at U+0001, is applied as the props of
// ElementsAdd, as an ElementSet description and as a timed change of the new element; the scene
// is then drawn for a few frames as the drawing steps its changes, read through its attribute and
// scheme views and saved, and the saved text must load back into an element.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Classes/Schemes/VxSceneSchemes.h"
#include "Classes/VxSceneHost.h"
#include "Classes/VxSceneImpl2.h"

namespace {

using namespace VxScenes;

// Pairs of bytes as little-endian UTF-16 units; zero units would end a text early and become
// blanks.
std::vector<std::u16string> PartsOf(const uint8_t* data, size_t size) {
  std::vector<std::u16string> parts(1);
  for (size_t i = 0; i + 1 < size; i += 2) {
    const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (c == 1 && parts.size() < 3)
      parts.emplace_back();
    else
      parts.back().push_back(c ? c : u' ');
  }
  parts.resize(3);
  return parts;
}

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "check failed: %s\n", what);
  std::abort();
}

// Every attribute by index, the attribute line, the scheme entries and the element's info.
void Read(IVxElement* element) {
  LONG count = 0;
  element->AttributesGetCount(&count);
  for (LONG i = 0; i <= count; ++i) {
    CComBSTR name, value;
    element->AttributesGetByIndex(i, &name, &value);
  }
  CComBSTR line, description;
  element->AttributesSave(&line);
  element->AttributesInfoGetCount(&count);
  for (LONG i = 0; i < count && i < 64; ++i) {
    CComBSTR name, values;
    if (element->AttributesInfoGetByIndex(i, &name) == S_OK) element->AttributesInfoGet(name, eVxIT_Values, &values);
  }
  element->ElementInfoGet(CComBSTR(u"show_nodes"), &description);
}

// A drawing object that raises its events nowhere.
class QuietHook : public SceneEventHook {
 public:
  LPCWSTR EventChannel() override { return u"fuzz"; }
  IUnknown* EventObject() override { return nullptr; }
  bool EventSync() override { return false; }
  HRESULT EventFire(LPCWSTR, LPCWSTR, LPCWSTR, IUnknown*, bool) override { return S_OK; }
};

// Frames at 25 a second over the changes' time, as the drawing takes them: the view step, then every
// element in document order advanced to the frame's time, with the values it would draw.
void Draw(CoElement* root) {
  QuietHook hook;
  SceneChangeSteps steps(&hook);
  for (int frame = 0; frame < 40; frame += 3) {
    const double t = frame / 25.0;
    CComCritSecLock<CComAutoCriticalSection> hold(root->StepLock());
    steps.FrameBegin(root);
    std::vector<CoElement*> pending{root};
    for (size_t visited = 0; !pending.empty() && visited < 256; ++visited) {
      CoElement* element = pending.back();
      pending.pop_back();
      if (element != root) {
        steps.ElementStep(element, t);
        for (const char16_t* name : {u"x", u"alpha", u"w"}) element->ElementValueAt(name, 0.0, t, 0, 25);
      }
      LONG count = 0;
      element->ElementsGetCount(&count);
      for (LONG i = count - 1; i >= 0; --i) {
        CComPtr<IVxElement> child;
        if (element->ElementsGetByIndex(i, &child) == S_OK) pending.push_back(CoElement::FromUnknown(child));
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  static const bool entered = [] {
    SceneModuleEnter(kMixerSceneTraits, vxmixer_attributes, vxmixer_attributes_size);
    return true;
  }();
  (void)entered;
  const std::vector<std::u16string> parts = PartsOf(data, size);

  ElementPtr root = CoElement::ElementCreate(u"m_scene", nullptr);
  ElementPtr scheme = CoElement::ElementCreate(u"", nullptr);
  CoElement::SchemeResourceLoad(scheme.Peek());
  root.Peek()->ObjectValSet(u"attributes_info", scheme);

  CComPtr<IVxElement> element;
  root.Peek()->ElementsAdd(nullptr, CComBSTR(u"video"), CComBSTR(parts[0].c_str()), &element, 0);
  if (!element) return 0;
  element->ElementSet(CComBSTR(u"text"), CComBSTR(parts[1].c_str()), 0);
  element->ElementSet(nullptr, CComBSTR(parts[2].c_str()), 1.0);
  element->ElementStringSet(CComBSTR(u"x"), CComBSTR(parts[2].c_str()), 0.5);
  Draw(root.Peek());
  Read(element);
  LONG children = 0;
  root.Peek()->ElementsGetCount(&children);

  CComBSTR saved;
  Check(root.Peek()->PersistSaveToString(nullptr, &saved, nullptr) == S_OK, "PersistSaveToString");
  ElementPtr copy = CoElement::ElementCreate(u"copy", nullptr);
  Check(SUCCEEDED(copy.Peek()->PersistLoad(nullptr, saved, nullptr)), "saved text loads back");
  return 0;
}
