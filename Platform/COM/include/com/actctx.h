// Activation contexts: the class tables of manifests. A context made from a manifest file is
// pushed on the calling thread's stack by ActivateActCtx; class lookups use the top of the stack,
// then the executable's own <program>.manifest (the process's default context).
#pragma once
#include "win/base.h"

using LANGID = WORD;

#define ACTCTX_FLAG_PROCESSOR_ARCHITECTURE_VALID 0x00000001
#define ACTCTX_FLAG_LANGID_VALID 0x00000002
#define ACTCTX_FLAG_ASSEMBLY_DIRECTORY_VALID 0x00000004
#define ACTCTX_FLAG_RESOURCE_NAME_VALID 0x00000008
#define ACTCTX_FLAG_SET_PROCESS_DEFAULT 0x00000010
#define ACTCTX_FLAG_APPLICATION_NAME_VALID 0x00000020
#define ACTCTX_FLAG_SOURCE_IS_ASSEMBLYREF 0x00000040
#define ACTCTX_FLAG_HMODULE_VALID 0x00000080

#define DEACTIVATE_ACTCTX_FLAG_FORCE_EARLY_DEACTIVATION 0x00000001

struct ACTCTXW {
  ULONG cbSize;
  DWORD dwFlags;
  LPCWSTR lpSource;  // the manifest file
  USHORT wProcessorArchitecture;
  LANGID wLangId;
  LPCWSTR lpAssemblyDirectory;  // base of the manifest's file names (ACTCTX_FLAG_ASSEMBLY_DIRECTORY_VALID)
  LPCWSTR lpResourceName;
  LPCWSTR lpApplicationName;
  HMODULE hModule;
};
using PACTCTXW = ACTCTXW*;
using PCACTCTXW = const ACTCTXW*;
static_assert(sizeof(ACTCTXW) == 56);
static_assert(offsetof(ACTCTXW, lpAssemblyDirectory) == 24 && offsetof(ACTCTXW, hModule) == 48);

extern "C" {
// INVALID_HANDLE_VALUE on failure: ERROR_FILE_NOT_FOUND for a missing manifest,
// ERROR_SXS_CANT_GEN_ACTCTX for one that cannot be read or parsed.
HANDLE CreateActCtxW(PCACTCTXW pActCtx);
void AddRefActCtx(HANDLE hActCtx);
void ReleaseActCtx(HANDLE hActCtx);
// Pushes the context (null: none, the default context applies) and gives the frame's cookie.
BOOL ActivateActCtx(HANDLE hActCtx, ULONG_PTR* lpCookie);
// Pops the frame of the cookie, which must be the top one unless
// DEACTIVATE_ACTCTX_FLAG_FORCE_EARLY_DEACTIVATION pops the frames above it too;
// otherwise ERROR_INVALID_PARAMETER.
BOOL DeactivateActCtx(DWORD dwFlags, ULONG_PTR ulCookie);
// The active context with a reference added (release it), or null when none is active.
BOOL GetCurrentActCtx(HANDLE* lphActCtx);
}
