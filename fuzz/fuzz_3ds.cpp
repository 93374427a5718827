// Any bytes as a 3DS file: through the structure check; through lib3ds when the check takes them,
// which must read every file the check takes (a file it refuses would leave its chunk-level string
// longer); and through the model's LoadFile (which checks before lib3ds reads and evaluates the key
// frames) from the input file, alone in a folder of its own (its textures are looked for beside it).
// A refused file must fail the load and leave the model empty.
#include "InputFile.h"
#include "OpenGL/Lib3dsCompat.h"
#include "OpenGL/OGL3DSCheck.h"
#include "OpenGL/OGLObjects_New.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const bool sound = OGL3DS::CheckFile(data, size);
  if (sound) {
    Lib3dsFile* file = Lib3dsCompat::ReadFile(data, static_cast<long>(size));
    if (!file) __builtin_trap();
    lib3ds_file_free(file);
  }
  static FuzzInputFolder input("input.3ds");
  if (!input.Write(data, size)) return 0;
  CAutoObj<OGL3DSObject> model(new OGL3DSObject);
  const HRESULT hr = model.Peek()->LoadFile(input.WidePath());
  if (!sound && (hr != E_FAIL || !model.Peek()->LoadedName().empty())) __builtin_trap();
  return 0;
}
