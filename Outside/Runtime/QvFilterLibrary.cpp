/*
 * Opens the filter library at run time and gathers the addresses of its functions in one table.
 * QvFilterApiGet runs Load once and gives each caller the same table, or null when Load found the
 * library or a function missing.
 */
#include "QvFilterLibrary.h"

#include <dlfcn.h>

#include <optional>

extern "C" {
#include <libavfilter/version_major.h>
}

namespace corvane::runtime {
namespace {

// Two steps are needed: # does not expand its argument, so QV_TEXT_OF alone would yield the
// macro's name instead of its number.
#define QV_TEXT_OF(x) #x
#define QV_TEXT(x) QV_TEXT_OF(x)
// The library of the major version this module was built against.
constexpr const char* kLibrary = "libavfilter.so." QV_TEXT(LIBAVFILTER_VERSION_MAJOR);
#undef QV_TEXT
#undef QV_TEXT_OF

template <class F>
bool Resolve(void* library, const char* name, F& function) {
  function = reinterpret_cast<F>(dlsym(library, name));
  return function != nullptr;
}

std::optional<QvFilterApi> Load() {
  // Kept loaded for the life of the process, as a linked library would be.
  void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!library) return std::nullopt;
  QvFilterApi api{};
  const bool all = Resolve(library, "avfilter_graph_alloc", api.graphAlloc) &&
                   Resolve(library, "avfilter_graph_free", api.graphFree) &&
                   Resolve(library, "avfilter_graph_create_filter", api.graphCreateFilter) &&
                   Resolve(library, "avfilter_graph_config", api.graphConfig) &&
                   Resolve(library, "avfilter_get_by_name", api.getByName) &&
                   Resolve(library, "avfilter_link", api.link) &&
                   Resolve(library, "av_buffersrc_add_frame_flags", api.sourceAddFrame) &&
                   Resolve(library, "av_buffersink_get_frame", api.sinkGetFrame);
  // A partly filled table is never handed out, so callers need to test only the table pointer.
  if (!all) return std::nullopt;
  return api;
}

}  // namespace

const QvFilterApi* QvFilterApiGet() {
  // The static is initialised once even when threads race here, and a failed load is remembered
  // too, not tried again.
  static const std::optional<QvFilterApi> api = Load();
  return api ? &*api : nullptr;
}

}  // namespace corvane::runtime
