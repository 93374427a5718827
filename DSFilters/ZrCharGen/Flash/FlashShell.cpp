#include "Flash/FlashShell.h"

#include <atomic>

namespace {
std::atomic<FlashShellMaker> g_maker{nullptr};
}  // namespace

HRESULT CreateFlashObject(IFlashShell** shell) {
  if (!shell) return E_POINTER;
  *shell = nullptr;
  const FlashShellMaker maker = g_maker.load();
  return maker ? maker(shell) : E_NOTIMPL;
}

void FlashShellMakerSetForTests(FlashShellMaker maker) { g_maker.store(maker); }
