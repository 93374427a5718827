// The recording character generator of Corvane.TestCG.x64, made by its class identifier as the
// engine makes the plug-in: its answers are set as properties, its calls read back as lines.
#pragma once
#include <string>
#include <vector>

#include "TypeLib/ZRCHARGENLib.h"
#include "atlbase.h"
#include "support/Support.h"

namespace cg_test {

inline CComPtr<IZrCharGen> MakeCharGen() {
  CComPtr<IZrCharGen> charGen;
  EXPECT_HR(S_OK, charGen.CoCreateInstance(CLSID_CoZrCharGen));
  return charGen;
}

inline void Answer(IZrCharGen* charGen, LPCWSTR name, LPCWSTR value) {
  CComQIPtr<IVxProps> props(charGen);
  ASSERT_TRUE(props);
  ASSERT_HR(S_OK, props->PropsSet(CComBSTR(name), CComBSTR(value)));
}

// The calls made so far, one "name(arguments)" each; the schedule cancels only when asked for.
inline std::vector<std::u16string> Calls(IZrCharGen* charGen, bool cancels = false) {
  CComQIPtr<IVxProps> props(charGen);
  CComBSTR text;
  if (props) props->PropsGet(CComBSTR(u"_calls"), &text.m_str);
  std::vector<std::u16string> calls;
  std::u16string all = text.m_str ? text.m_str : u"";
  for (size_t start = 0, end; (end = all.find(u'\n', start)) != std::u16string::npos; start = end + 1) {
    std::u16string line = all.substr(start, end - start);
    if (cancels || line.rfind(u"ScheduleBasicCancel", 0) != 0) calls.push_back(line);
  }
  return calls;
}

// The calls as one text, a line each, for comparisons that show what came.
inline std::string CallText(IZrCharGen* charGen, bool cancels = false) {
  std::string text;
  for (const std::u16string& call : Calls(charGen, cancels)) text += corvane::test::Narrow(call) + "\n";
  return text;
}

}  // namespace cg_test
