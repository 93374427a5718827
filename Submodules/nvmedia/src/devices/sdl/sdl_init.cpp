/*
 * Keeps one use count under one mutex, so that constructors and destructors on different threads
 * agree on which object is first and which is last. Starting and stopping go through the worker
 * while the mutex is held, which makes other objects wait until the call has returned.
 */
#include "src/devices/sdl/sdl_init.h"

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>

#include "nvkit/runtime/Worker.h"
#include "src/devices/sdl/sdl3_audio.h"

namespace nvkit::impl {
namespace {

constexpr const char* kSource = "devices/sdl/sdl_init";

std::mutex g_start_lock;
uint64_t g_start_count = 0;
bool g_exit_hook = false;
// The thread that starts and stops SDL audio, made when the module loads.
const IWorker::SPtr g_sdl_worker = WorkerCreate(WorkerSettings{"SdlWorker"});

void QuitAtExit() { sdl3::SDL_Quit(); }

}  // namespace

SdlInit::SdlInit() {
  constexpr const char* kFunction = "nvkit::impl::SdlInit::SdlInit";
  std::lock_guard lock(g_start_lock);
  // std::atexit returns 0 on success. The flag prevents a second registration, and a failed one is
  // tried again by the next object.
  if (!g_exit_hook) g_exit_hook = std::atexit(QuitAtExit) == 0;
  if (g_start_count > 0) {
    SdlLog(6, __LINE__, kSource, kFunction, "Re-call SdlInit()");
    ++g_start_count;
    return;
  }
  const bool ran = RunOnWorkerSync(g_sdl_worker, std::function<void()>([] { sdl3::SDL_InitSubSystem(sdl3::SDL_INIT_AUDIO); }));
  if (!ran) {
    SdlLog(2, __LINE__, kSource, kFunction, "SDL_InitSubSystem() FAILED err=%s", sdl3::SDL_GetError());
    // The count stays 0, so the next object attempts the start again.
    return;
  }
  SdlLog(6, __LINE__, kSource, kFunction, "SDL_InitSubSystem()");
  g_start_count = 1;
}

SdlInit::~SdlInit() {
  constexpr const char* kFunction = "nvkit::impl::SdlInit::~SdlInit";
  std::lock_guard lock(g_start_lock);
  // A count of 0 is met when the start did not run. Returning here also keeps the unsigned count
  // from wrapping below zero.
  if (g_start_count == 0) {
    SdlLog(2, __LINE__, kSource, kFunction, "Trying to recall ~SdlInit() on already deinitialised SDL");
    return;
  }
  if (g_start_count > 1) {
    SdlLog(6, __LINE__, kSource, kFunction, "Re-call ~SdlInit()");
    --g_start_count;
    return;
  }
  RunOnWorkerSync(g_sdl_worker, std::function<void()>([] { sdl3::SDL_QuitSubSystem(sdl3::SDL_INIT_AUDIO); }));
  SdlLog(6, __LINE__, kSource, kFunction, "SDL_QuitSubSystem()");
  g_start_count = 0;
}

}  // namespace nvkit::impl
