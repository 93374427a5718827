// Version information from the version record that every module and program built here carries.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "system/ModuleUtil.h"
#include "system/SystemUtil.h"
#include "win/module.h"
#include "win/utf.h"
#include "win/versionrecord.h"
#include "win/versiontext.h"

using namespace corvane::win;
using namespace corvane::win::sys;

namespace {

// BuildBlock stamps this at the start of each block. VerQueryValueW gets a bare pointer and tests
// the value before it reads anything else from the header.
constexpr uint32_t kBlockMagic = 0x49565643;  // "CVVI"
// On a little-endian machine the low word 0x0409 comes first in memory, so reading the value as
// two WORDs gives the language, then the code page. Printed with %04X%04X they make 040904B0,
// which must stay equal to kLanguageKey or ProgramVersionText finds no text.
constexpr uint32_t kTranslation = 0x04B00409;  // US English (0x0409), Unicode (1200 = 0x04B0)
constexpr const char16_t* kLanguageKey = u"040904B0";
// The order matters: index i means the same text here, in `texts` of BuildBlock and in both arrays
// of VersionBlock.
constexpr const char16_t* kTextNames[] = {u"FileVersion",  u"ProductVersion",   u"FileDescription",
                                          u"InternalName", u"OriginalFilename", u"ProductName"};
constexpr size_t kTexts = sizeof kTextNames / sizeof kTextNames[0];

// The block that GetFileVersionInfoW hands out; VerQueryValueW points into it.
struct VersionBlock {
  uint32_t magic;
  uint32_t size;  // bytes of the block as copied
  VS_FIXEDFILEINFO fixed;
  uint32_t translation;
  uint32_t textOffset[kTexts];  // from the block's start: UTF-16 texts with terminators
  uint32_t textLength[kTexts];  // characters, terminator included
};

std::u16string VersionText(const uint16_t v[4]) {
  return ToUtf16(std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
                 std::to_string(v[3]));
}

std::vector<BYTE> BuildBlock(const CORVANE_VERSION_RECORD& r, bool program) {
  const std::string name = r.name ? r.name : "";
  // A null name or description becomes an empty text, which still keeps its slot and its
  // terminator.
  const std::u16string texts[kTexts] = {
      VersionText(r.fileVersion),
      VersionText(r.productVersion),
      ToUtf16(r.description ? r.description : ""),
      ToUtf16(name),
      ToUtf16(name + (program ? ".exe" : ".dll")),  // as the file is named on Windows
      u"Corvane",
  };
  VersionBlock head{};
  head.magic = kBlockMagic;
  head.fixed.dwSignature = VS_FFI_SIGNATURE;
  head.fixed.dwStrucVersion = VS_FFI_STRUCVERSION;
  head.fixed.dwFileVersionMS = static_cast<DWORD>(r.fileVersion[0]) << 16 | r.fileVersion[1];
  head.fixed.dwFileVersionLS = static_cast<DWORD>(r.fileVersion[2]) << 16 | r.fileVersion[3];
  head.fixed.dwProductVersionMS = static_cast<DWORD>(r.productVersion[0]) << 16 | r.productVersion[1];
  head.fixed.dwProductVersionLS = static_cast<DWORD>(r.productVersion[2]) << 16 | r.productVersion[3];
  head.fixed.dwFileFlagsMask = VS_FFI_FILEFLAGSMASK;
  head.fixed.dwFileFlags = r.fileFlags & VS_FFI_FILEFLAGSMASK;
  head.fixed.dwFileOS = VOS_NT_WINDOWS32;
  head.fixed.dwFileType = program ? VFT_APP : VFT_DLL;
  head.translation = kTranslation;
  size_t offset = sizeof head;
  for (size_t i = 0; i < kTexts; ++i) {
    head.textOffset[i] = static_cast<uint32_t>(offset);
    head.textLength[i] = static_cast<uint32_t>(texts[i].size() + 1);
    offset += head.textLength[i] * sizeof(char16_t);
  }
  head.size = static_cast<uint32_t>(offset);
  std::vector<BYTE> block(offset);
  // The header is copied only after the loop has filled in the offsets, the lengths and the total
  // size.
  std::memcpy(block.data(), &head, sizeof head);
  for (size_t i = 0; i < kTexts; ++i)
    std::memcpy(block.data() + head.textOffset[i], texts[i].c_str(), head.textLength[i] * sizeof(char16_t));
  return block;
}

// The record that `module` itself defines (not one of its dependencies); null if none.
const CORVANE_VERSION_RECORD* RecordOf(void* module) {
  // dlsym on a handle also searches the module's dependencies, so a module without a record can
  // yield that of a library it links to; comparing the maps drops such a result. A record smaller
  // than the struct compiled here is refused too, since BuildBlock reads it by this layout.
  const auto* r = static_cast<const CORVANE_VERSION_RECORD*>(dlsym(module, "CorvaneVersionRecord"));
  if (!r || MapOfAddress(r) != MapOfModule(module) || r->size < sizeof(CORVANE_VERSION_RECORD)) return nullptr;
  return r;
}

// The block of a file: the running executable's own record, a loaded module's, or one loaded
// for the purpose and unloaded again. 0 or the error.
DWORD ReadBlock(LPCWSTR lptstrFilename, const void* caller, std::vector<BYTE>* block) {
  if (!lptstrFilename) return ERROR_INVALID_PARAMETER;
  const std::string native = PathToNative(lptstrFilename);
  const std::string callerFolder = FolderOfAddress(caller);
  std::string path = LocateModuleFile(native, callerFolder);
  // When the path as given leads nowhere, its last component alone is looked up, so a name with a
  // folder that does not exist here can still find the module.
  if (path.empty() && ModuleFileName(native) != native) path = LocateModuleFile(ModuleFileName(native), callerFolder);
  if (path.empty()) return ERROR_FILE_NOT_FOUND;

  struct stat file {}, exe {};
  // Device and inode identify the file itself, so a symbolic link or another spelling of the path
  // is still recognized as the running program.
  if (stat(path.c_str(), &file) == 0 && stat(ExecutablePath().c_str(), &exe) == 0 && file.st_dev == exe.st_dev &&
      file.st_ino == exe.st_ino) {
    const CORVANE_VERSION_RECORD* r = RecordOf(ExecutableModule());  // a PIE cannot be dlopened by path
    if (!r) return ERROR_RESOURCE_TYPE_NOT_FOUND;
    *block = BuildBlock(*r, true);
    return 0;
  }
  // RTLD_NOLOAD returns a handle only if the module is already loaded, but it takes a reference as
  // well. The one dlclose below therefore balances either call, and a module that was in use
  // before stays loaded.
  void* module = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (!module) module = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!module) return ERROR_RESOURCE_TYPE_NOT_FOUND;  // not a library: other programs, data files
  const CORVANE_VERSION_RECORD* r = RecordOf(module);
  // The record lies in the module's own memory, so it has to be copied into the block before
  // dlclose may unmap it. After that `r` serves only as a null test.
  if (r) *block = BuildBlock(*r, false);
  dlclose(module);
  return r ? 0 : ERROR_RESOURCE_TYPE_NOT_FOUND;
}

bool KeyEqual(std::u16string_view a, std::u16string_view b) {
  // Equal lengths are what keeps b[i] in range below.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper16(a[i]) != AsciiUpper16(b[i])) return false;
  return true;
}

}  // namespace

extern "C" {

// Kept out of line so that __builtin_return_address(0) is an address in the calling module;
// ReadBlock derives the caller's folder from it. A successful result is never 0, because the block
// includes at least its header.
__attribute__((noinline)) DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle) {
  if (lpdwHandle) *lpdwHandle = 0;
  std::vector<BYTE> block;
  if (const DWORD error = ReadBlock(lptstrFilename, __builtin_return_address(0), &block)) {
    SetLastError(error);
    return 0;
  }
  return static_cast<DWORD>(block.size());
}

__attribute__((noinline)) BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData) {
  // The fixed header must fit whole, since the size is written into it below and VerQueryValueW
  // reads its offsets. Only texts can be cut off.
  if (!lpData || dwLen < sizeof(VersionBlock)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::vector<BYTE> block;
  if (const DWORD error = ReadBlock(lptstrFilename, __builtin_return_address(0), &block)) {
    SetLastError(error);
    return FALSE;
  }
  // A short buffer gets what fits, as on Windows; the block then knows its shorter size.
  const size_t n = std::min<size_t>(dwLen, block.size());
  std::memcpy(lpData, block.data(), n);
  static_cast<VersionBlock*>(lpData)->size = static_cast<uint32_t>(n);
  return TRUE;
}

// The results point into the caller's block and live as long as it does. `puLen` receives bytes
// for the fixed info and the translation, but characters with the terminator for a text. On
// failure it is 0 and `lplpBuffer` is left untouched.
BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen) {
  if (puLen) *puLen = 0;
  const auto* block = static_cast<const VersionBlock*>(pBlock);
  if (!block || !lpSubBlock || !lplpBuffer || block->magic != kBlockMagic || block->size < sizeof(VersionBlock))
    return FALSE;
  std::u16string_view parts[4];
  size_t count = 0;
  std::u16string_view rest(lpSubBlock);
  while (!rest.empty()) {
    const size_t cut = rest.find_first_of(u"\\/");
    const std::u16string_view part = rest.substr(0, cut);
    rest = cut == std::u16string_view::npos ? std::u16string_view() : rest.substr(cut + 1);
    // Empty parts are skipped, so a leading or doubled separator does not matter and "\" alone
    // leaves count at 0, which asks for the fixed info.
    if (part.empty()) continue;
    if (count == 4) return FALSE;
    parts[count++] = part;
  }
  auto give = [&](const void* p, UINT length) {
    *lplpBuffer = const_cast<void*>(p);
    if (puLen) *puLen = length;
    return TRUE;
  };
  if (count == 0) return give(&block->fixed, sizeof(VS_FIXEDFILEINFO));
  if (count == 2 && KeyEqual(parts[0], u"VarFileInfo") && KeyEqual(parts[1], u"Translation"))
    return give(&block->translation, sizeof block->translation);
  if (count != 3 || !KeyEqual(parts[0], u"StringFileInfo") || !KeyEqual(parts[1], kLanguageKey)) return FALSE;
  for (size_t i = 0; i < kTexts; ++i) {
    if (!KeyEqual(parts[2], kTextNames[i])) continue;
    // GetFileVersionInfoW lowers `size` when the buffer was short, so this test refuses a text
    // that was not copied whole, terminator included.
    if (block->textOffset[i] + block->textLength[i] * sizeof(char16_t) > block->size) return FALSE;  // cut off
    return give(reinterpret_cast<const BYTE*>(block) + block->textOffset[i], block->textLength[i]);
  }
  return FALSE;
}

}  // extern "C"

namespace corvane::win {

std::u16string ProgramVersionText(std::u16string_view key) {
  char16_t path[4096];
  const DWORD length = GetModuleFileNameW(nullptr, path, 4096);
  // A result that fills the buffer means the path may have been cut, so it counts as a failure.
  if (length == 0 || length >= 4096) return {};
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &handle);
  if (size == 0) return {};
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(path, 0, size, block.data())) return {};
  void* translation = nullptr;
  UINT bytes = 0;
  // Two WORDs are read below, hence the minimum of 4 bytes.
  if (!VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &translation, &bytes) || bytes < 4) return {};
  const auto* pair = static_cast<const WORD*>(translation);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%04X%04X", pair[0], pair[1]);
  // For the key ProductName this gives \StringFileInfo\040904B0\ProductName, three parts for
  // VerQueryValueW.
  const std::u16string query = u"\\StringFileInfo\\" + ToUtf16(hex) + u"\\" + std::u16string(key);
  void* value = nullptr;
  UINT chars = 0;
  if (!VerQueryValueW(block.data(), query.c_str(), &value, &chars) || !value) return {};
  // Copies up to the terminator, before `block` goes away with the memory that `value` points
  // into.
  return std::u16string(static_cast<const char16_t*>(value));
}

}  // namespace corvane::win
