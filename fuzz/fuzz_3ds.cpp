// Any bytes as a 3DS file: through the structure check, and through the model's LoadFile (which
// checks before lib3ds reads). A refused file must fail the load and leave the model empty.
#include <cstdio>
#include <string>
#include <unistd.h>

#include "OpenGL/OGL3DSCheck.h"
#include "OpenGL/OGLObjects_New.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const bool sound = OGL3DS::CheckFile(data, size);
  static const std::string path = "/tmp/fuzz_3ds_" + std::to_string(getpid()) + ".3ds";
  if (FILE* file = std::fopen(path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, file);
    std::fclose(file);
  }
  const std::u16string wide(path.begin(), path.end());
  CAutoObj<OGL3DSObject> model(new OGL3DSObject);
  const HRESULT hr = model.Peek()->LoadFile(wide);
  if (!sound && (hr != E_FAIL || !model.Peek()->LoadedName().empty())) __builtin_trap();
  return 0;
}
