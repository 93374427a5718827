// Facts about the machine and the process: processors, memory, the OS version, names, the command
// line and the environment.
#pragma once
#include <string>

#include "win/base.h"

#define PROCESSOR_ARCHITECTURE_INTEL 0
#define PROCESSOR_ARCHITECTURE_AMD64 9
#define PROCESSOR_AMD_X8664 8664
#define ALL_PROCESSOR_GROUPS 0xFFFF

#define VER_PLATFORM_WIN32_NT 2
#define VER_NT_WORKSTATION 0x0000001

#define MAX_COMPUTERNAME_LENGTH 15
#define UNLEN 256

using NTSTATUS = LONG;
#define STATUS_SUCCESS (static_cast<NTSTATUS>(0x00000000))
#define STATUS_INVALID_PARAMETER (static_cast<NTSTATUS>(0xC000000Du))

struct SYSTEM_INFO {
  union {
    DWORD dwOemId;
    struct {
      WORD wProcessorArchitecture;
      WORD wReserved;
    };
  };
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};
using LPSYSTEM_INFO = SYSTEM_INFO*;
static_assert(sizeof(SYSTEM_INFO) == 48);

struct MEMORYSTATUSEX {
  DWORD dwLength;  // must be sizeof(MEMORYSTATUSEX)
  DWORD dwMemoryLoad;
  DWORDLONG ullTotalPhys;
  DWORDLONG ullAvailPhys;
  DWORDLONG ullTotalPageFile;  // commit limit: physical memory plus swap
  DWORDLONG ullAvailPageFile;
  DWORDLONG ullTotalVirtual;  // the x64 user address space
  DWORDLONG ullAvailVirtual;
  DWORDLONG ullAvailExtendedVirtual;
};
using LPMEMORYSTATUSEX = MEMORYSTATUSEX*;
static_assert(sizeof(MEMORYSTATUSEX) == 64);

struct OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
};
using LPOSVERSIONINFOW = OSVERSIONINFOW*;
using RTL_OSVERSIONINFOW = OSVERSIONINFOW;
using PRTL_OSVERSIONINFOW = OSVERSIONINFOW*;
static_assert(sizeof(OSVERSIONINFOW) == 276);

struct OSVERSIONINFOEXW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};
using LPOSVERSIONINFOEXW = OSVERSIONINFOEXW*;
using RTL_OSVERSIONINFOEXW = OSVERSIONINFOEXW;
static_assert(sizeof(OSVERSIONINFOEXW) == 284);

// The memory counters of a process (psapi), at the x64 layout.
struct PROCESS_MEMORY_COUNTERS {
  DWORD cb;
  DWORD PageFaultCount;
  SIZE_T PeakWorkingSetSize;
  SIZE_T WorkingSetSize;
  SIZE_T QuotaPeakPagedPoolUsage;
  SIZE_T QuotaPagedPoolUsage;
  SIZE_T QuotaPeakNonPagedPoolUsage;
  SIZE_T QuotaNonPagedPoolUsage;
  SIZE_T PagefileUsage;
  SIZE_T PeakPagefileUsage;
};
using PPROCESS_MEMORY_COUNTERS = PROCESS_MEMORY_COUNTERS*;
static_assert(sizeof(PROCESS_MEMORY_COUNTERS) == 72);

extern "C" {
void GetSystemInfo(LPSYSTEM_INFO lpSystemInfo);
void GetNativeSystemInfo(LPSYSTEM_INFO lpSystemInfo);
// The processors this process may run on (group 0 or ALL_PROCESSOR_GROUPS).
DWORD GetActiveProcessorCount(WORD GroupNumber);
BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX lpBuffer);
// The counters of a process (the current one, or one of its handles): the working set is the
// resident size, its peak the resident high-water mark, the page-file usage the private data and
// stack; the pool quotas are 0. cb below the record's size: ERROR_INSUFFICIENT_BUFFER.
BOOL GetProcessMemoryInfo(HANDLE Process, PPROCESS_MEMORY_COUNTERS ppsmemCounters, DWORD cb);

// A random number from the system's cryptographic source (the C runtime's rand_s): 0, or EINVAL
// without an output or when the source fails (the output is then 0).
int rand_s(unsigned int* randomValue);

// The Linux kernel's version: 6.1.0 gives major 6, minor 1, build 0. Either record size is accepted.
NTSTATUS RtlGetVersion(PRTL_OSVERSIONINFOW lpVersionInformation);
BOOL GetVersionExW(LPOSVERSIONINFOW lpVersionInformation);

// The host name's first label in upper case, at most MAX_COMPUTERNAME_LENGTH characters, as the
// NetBIOS name is. *nSize: in, the buffer's size; out, the length (or the size needed with
// ERROR_BUFFER_OVERFLOW).
BOOL GetComputerNameW(LPWSTR lpBuffer, LPDWORD nSize);
// *pcbBuffer: out, the length including the terminator (or that size with ERROR_INSUFFICIENT_BUFFER).
BOOL GetUserNameW(LPWSTR lpBuffer, LPDWORD pcbBuffer);
// The process's arguments, quoted by Windows' rules.
LPWSTR GetCommandLineW();

// Names match without regard to ASCII case, as on Windows.
DWORD GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize);
BOOL SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue);
// %NAME% forms; unknown names stay as written. Returns the size needed, terminator included.
DWORD ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize);
}  // extern "C"

namespace corvane::win {
// e.g. "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64 x86_64"
std::u16string OsVersionText();
// The processor's model name, e.g. "Intel(R) Xeon(R) CPU E5-2690 v4 @ 2.60GHz".
std::u16string CpuNameText();
// The processor's clock in MHz (0 when unknown).
DWORD CpuMegahertz();
// One argument of a command line by Windows' rules, which CommandLineToArgvW, the C runtime and
// CreateProcessW split back: bare unless a blank, a line break or a quote asks for quotes.
std::u16string CommandLineArgument(std::u16string_view arg);
}  // namespace corvane::win
