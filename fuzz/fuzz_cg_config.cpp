// Character generator configurations: any text loaded as a configuration (items, video properties
// and the schedule), saved again, then everything removed. A text naming an existing file is left
// out, so that the harness reads only its input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Base/VxPaths.h"
#include "CoZrCharGen.h"
#include "win/utf.h"

namespace {

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "check failed: %s\n", what);
  std::abort();
}

CComObject<CCoCharGen>* Generator() {
  static CComObject<CCoCharGen>* cg = [] {
    CComObject<CCoCharGen>* made = nullptr;
    Check(SUCCEEDED(CComObject<CCoCharGen>::CreateInstance(&made)), "generator made");
    made->AddRef();
    CComBSTR uyvy(u"UYVY");
    CG_VIDEO_PROPS video{25.0, uyvy, 720, 576, eCGI_Progressive, 0, 0};
    made->SetVideoProperties(&video);
    return made;
  }();
  return cg;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  const std::u16string text = corvane::win::ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
  if (text.empty() || PathOpensExisting(text.c_str())) return 0;
  CComObject<CCoCharGen>* cg = Generator();
  CComBSTR params(u"load-schedule=yes");
  if (FAILED(cg->LoadConfig(CComBSTR(text.c_str()), 0, params))) return 0;
  CComBSTR saved;
  Check(SUCCEEDED(cg->SaveToXMLString(&saved, 0)), "saved");
  // Read back what was written, then empty every store.
  if (saved.Length() > 0) cg->LoadConfig(saved, 1, nullptr);
  cg->RemoveItem(nullptr, 0);
  Check(SUCCEEDED(cg->LoadConfig(CComBSTR(u"<zr-chargen/>"), 1, nullptr)), "emptied");
  LONG timelines = -1, tasks = -1;
  Check(SUCCEEDED(cg->ScheduleTimelineGetCount(&timelines)) && timelines == 0, "no timeline left");
  Check(SUCCEEDED(cg->ScheduleGetCount(nullptr, &tasks)) && tasks == 0, "no task left");
  return 0;
}
