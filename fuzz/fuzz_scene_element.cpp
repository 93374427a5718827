// Scene elements on any text: the input, cut in three at U+0001, is applied as the props of
// ElementsAdd, as an ElementSet description and as a timed change of the new element; the scene
// is then read through its attribute and scheme views and saved, and the saved text must load
// back into an element.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Classes/Schemes/VxSceneSchemes.h"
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
  Read(element);
  LONG children = 0;
  root.Peek()->ElementsGetCount(&children);

  CComBSTR saved;
  Check(root.Peek()->PersistSaveToString(nullptr, &saved, nullptr) == S_OK, "PersistSaveToString");
  ElementPtr copy = CoElement::ElementCreate(u"copy", nullptr);
  Check(SUCCEEDED(copy.Peek()->PersistLoad(nullptr, saved, nullptr)), "saved text loads back");
  return 0;
}
