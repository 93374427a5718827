// Activation contexts: manifests read into class tables, a per-thread stack of active contexts,
// and the executable's <program>.manifest as the process's default context.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "win/posixio.h"
#include "activation/Activation.h"
#include "win/utf.h"

using namespace corvane::com::act;

namespace {

// Reads a whole file; 0 or an errno value.
int ReadWholeFile(const std::string& path, std::string* out) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int e = errno;
    close(fd);
    return e;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return EISDIR;  // a folder or a device is no manifest
  }
  out->clear();
  const int e = corvane::win::ReadRest(fd, out);
  close(fd);
  return e;
}

// A missing file in an existing folder, or a missing folder on the way.
DWORD MissingFileError(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ERROR_FILE_NOT_FOUND;
  struct stat st;
  const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  return stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

// A context from a manifest file, or null with the Win32 error in *error.
ActCtx* LoadContext(const std::string& manifest, const std::string* baseFolder, DWORD* error) {
  std::string text;
  if (const int e = ReadWholeFile(manifest, &text)) {
    *error = e == ENOENT ? MissingFileError(manifest) : e == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_SXS_CANT_GEN_ACTCTX;
    return nullptr;
  }
  std::string folder;
  if (baseFolder) {
    folder = *baseFolder;
  } else {
    std::string full = manifest;
    if (full[0] != '/') {
      char cwd[4096];
      if (getcwd(cwd, sizeof cwd)) full = std::string(cwd) + "/" + full;
    }
    const size_t slash = full.rfind('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : full.substr(0, slash);
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  auto* ctx = new ActCtx;
  if (!ParseManifest(text, folder, &ctx->classes)) {
    delete ctx;
    *error = ERROR_SXS_CANT_GEN_ACTCTX;
    return nullptr;
  }
  return ctx;
}

void Release(ActCtx* ctx) {
  if (ctx && ctx->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    ctx->magic = 0;
    delete ctx;
  }
}

// The executable's <program>.manifest, read once; null when it is missing or malformed.
ActCtx* DefaultContext() {
  static ActCtx* const ctx = [] {
    char16_t exe[4096];
    const DWORD n = GetModuleFileNameW(nullptr, exe, 4096);
    if (n == 0 || n >= 4096) return static_cast<ActCtx*>(nullptr);
    DWORD error = 0;
    return LoadContext(corvane::win::ToUtf8(std::u16string_view(exe, n)) + ".manifest", nullptr, &error);
  }();  // never released
  return ctx;
}

struct Frame {
  ActCtx* ctx;  // holds a reference; null: no context
  ULONG_PTR cookie;
};

// The calling thread's active contexts; references still held at thread exit are dropped.
struct ThreadStack {
  std::vector<Frame> frames;
  ~ThreadStack() {
    for (const Frame& f : frames) Release(f.ctx);
  }
};
thread_local ThreadStack t_stack;

std::atomic<ULONG_PTR> g_lastCookie{0};

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Calls `find` on the active context, then on the default one, until it gives an entry.
template <class Find>
bool FindInContexts(Find find, ClassEntry* out) {
  ActCtx* active = t_stack.frames.empty() ? nullptr : t_stack.frames.back().ctx;
  for (ActCtx* ctx : {active, DefaultContext()}) {
    if (!ctx) continue;
    if (const ClassEntry* e = find(*ctx)) {
      *out = *e;
      return true;
    }
  }
  return false;
}

}  // namespace

namespace corvane::com::act {

ActCtx* ContextOf(HANDLE h) {
  if (!h || h == INVALID_HANDLE_VALUE) return nullptr;
  auto* ctx = static_cast<ActCtx*>(h);
  return ctx->magic == ActCtx::kMagic ? ctx : nullptr;
}

bool FindClassInContexts(REFCLSID clsid, ClassEntry* out) {
  return FindInContexts([&](const ActCtx& c) { return c.FindClass(clsid); }, out);
}

bool FindProgIdInContexts(std::u16string_view progId, ClassEntry* out) {
  return FindInContexts([&](const ActCtx& c) { return c.FindProgId(progId); }, out);
}

}  // namespace corvane::com::act

extern "C" {

HANDLE CreateActCtxW(PCACTCTXW pActCtx) {
  if (!pActCtx || pActCtx->cbSize != sizeof(ACTCTXW) || !pActCtx->lpSource || !*pActCtx->lpSource) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string base;
  const bool hasBase = (pActCtx->dwFlags & ACTCTX_FLAG_ASSEMBLY_DIRECTORY_VALID) && pActCtx->lpAssemblyDirectory;
  if (hasBase) base = corvane::win::PathToNative(pActCtx->lpAssemblyDirectory);
  DWORD error = 0;
  ActCtx* ctx = LoadContext(corvane::win::PathToNative(pActCtx->lpSource), hasBase ? &base : nullptr, &error);
  if (!ctx) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  return ctx;
}

void AddRefActCtx(HANDLE hActCtx) {
  if (ActCtx* ctx = ContextOf(hActCtx)) ctx->refs.fetch_add(1, std::memory_order_relaxed);
}

void ReleaseActCtx(HANDLE hActCtx) { Release(ContextOf(hActCtx)); }

BOOL ActivateActCtx(HANDLE hActCtx, ULONG_PTR* lpCookie) {
  if (!lpCookie) return Fail(ERROR_INVALID_PARAMETER);
  *lpCookie = 0;
  ActCtx* ctx = ContextOf(hActCtx);
  if (hActCtx && !ctx) return Fail(ERROR_INVALID_PARAMETER);
  if (ctx) ctx->refs.fetch_add(1, std::memory_order_relaxed);
  const ULONG_PTR cookie = g_lastCookie.fetch_add(1, std::memory_order_relaxed) + 1;
  t_stack.frames.push_back({ctx, cookie});
  *lpCookie = cookie;
  return TRUE;
}

BOOL DeactivateActCtx(DWORD dwFlags, ULONG_PTR ulCookie) {
  if (dwFlags & ~DEACTIVATE_ACTCTX_FLAG_FORCE_EARLY_DEACTIVATION) return Fail(ERROR_INVALID_PARAMETER);
  auto& frames = t_stack.frames;
  size_t at = frames.size();
  while (at > 0 && frames[at - 1].cookie != ulCookie) --at;
  if (at == 0) return Fail(ERROR_INVALID_PARAMETER);  // not a frame of this thread
  if (at != frames.size() && !(dwFlags & DEACTIVATE_ACTCTX_FLAG_FORCE_EARLY_DEACTIVATION))
    return Fail(ERROR_INVALID_PARAMETER);  // frames above it are still active
  while (frames.size() >= at) {
    Release(frames.back().ctx);
    frames.pop_back();
  }
  return TRUE;
}

BOOL GetCurrentActCtx(HANDLE* lphActCtx) {
  if (!lphActCtx) return Fail(ERROR_INVALID_PARAMETER);
  ActCtx* ctx = t_stack.frames.empty() ? nullptr : t_stack.frames.back().ctx;
  if (ctx) ctx->refs.fetch_add(1, std::memory_order_relaxed);
  *lphActCtx = ctx;
  return TRUE;
}

}  // extern "C"
