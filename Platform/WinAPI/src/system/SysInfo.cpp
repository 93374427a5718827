// Processors, memory and the OS version, from the kernel's /proc files and uname.
#include <sched.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "system/SystemUtil.h"
#include "win/kernel.h"
#include "win/sysinfo.h"
#include "win/testhooks.h"
#include "win/utf.h"
#include "win/power.h"

using namespace corvane::win;

namespace {

// Fields that /proc/cpuinfo does not give keep these defaults, and readers depend on that:
// CpuNameText treats an empty model, and CpuMegahertz a zero clock, as the cue to use another
// source.
struct CpuFacts {
  std::string model;
  unsigned family = 0;
  unsigned modelNumber = 0;
  unsigned stepping = 0;
  double megahertz = 0;
};

// Strips blanks and double quotes at both ends, so "\"Name 12\"" from os-release becomes Name 12.
// Text made only of blanks or quotes gives an empty string.
std::string Trim(std::string s) {
  const size_t b = s.find_first_not_of(" \t\"");
  const size_t e = s.find_last_not_of(" \t\"\r\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The first processor's entry of /proc/cpuinfo.
const CpuFacts& Cpu() {
  // Parsed once, on first use, and the object is never freed, so the returned reference stays
  // valid even while other statics are being destroyed at exit. Values that change over time, such
  // as the clock, are frozen at that first reading.
  static const CpuFacts* facts = [] {
    auto* f = new CpuFacts;
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    bool seen = false;
    while (std::getline(in, line)) {
      const size_t colon = line.find(':');
      if (colon == std::string::npos) {
        // Processor entries are separated by a line without a colon. Such lines before the first
        // entry are skipped, and the first one after it stops the loop.
        if (seen) break;  // end of the first processor
        continue;
      }
      seen = true;
      const std::string key = Trim(line.substr(0, colon));
      const std::string value = Trim(line.substr(colon + 1));
      // Keys are compared whole, not by prefix, because "model" and "model name" are different
      // entries.
      if (key == "model name") f->model = value;
      else if (key == "cpu family") f->family = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
      else if (key == "model") f->modelNumber = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
      else if (key == "stepping") f->stepping = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
      else if (key == "cpu MHz") f->megahertz = std::strtod(value.c_str(), nullptr);
    }
    return f;
  }();
  return *facts;
}

// The processors this process may run on; their mask (the first 64).
DWORD AvailableProcessors(DWORD_PTR* mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  DWORD count = 0;
  DWORD_PTR bits = 0;
  // Affinity is asked first, so a process confined to two processors reports two, however many the
  // machine has.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    count = static_cast<DWORD>(CPU_COUNT(&set));
    // The mask has room for 64 processors while count covers the whole set, so count can be larger
    // than the number of bits set.
    for (int i = 0; i < 64; ++i)
      if (CPU_ISSET(i, &set)) bits |= DWORD_PTR{1} << i;
  }
  // Reached when the affinity call fails. The count then comes from the processors online, with 1
  // as the floor, so callers never see zero.
  if (count == 0) {
    const auto online = sysconf(_SC_NPROCESSORS_ONLN);
    count = online > 0 ? static_cast<DWORD>(online) : 1;
    // Sets the lowest count bits: 4 processors give 0xF. Shifting a 64-bit value by 64 is
    // undefined, hence the separate case for 64 and more.
    bits = count >= 64 ? ~DWORD_PTR{0} : (DWORD_PTR{1} << count) - 1;
  }
  if (mask) *mask = bits;
  return count;
}

// A value in kB of /proc/meminfo, in bytes; -1 if absent.
int64_t MemInfoBytes(const std::string& text, const char* key) {
  // The newline ties the key to the start of a line, so callers must put "\n" before the file's
  // text or a key on the first line is missed.
  const size_t at = text.find(std::string("\n") + key + ":");
  if (at == std::string::npos) return -1;
  // Skips the newline, the key and the colon (key length + 2). strtoll then passes over the
  // padding and stops at " kB", so "MemTotal:   16 kB" gives 16384.
  return std::strtoll(text.c_str() + at + std::strlen(key) + 2, nullptr, 10) * 1024;
}

// Reads to the end of the stream instead of asking for the size first, since /proc files report a
// size of 0. A file that cannot be opened gives an empty string.
std::string ReadFile(const char* path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// "6.1.0-18-amd64" -> 6, 1, 0
void KernelVersion(DWORD* major, DWORD* minor, DWORD* build) {
  utsname u{};
  uname(&u);
  // sscanf stops at the first part that does not fit, and the parts after it stay 0: "6.1-custom"
  // gives 6, 1, 0.
  unsigned parts[3] = {0, 0, 0};
  std::sscanf(u.release, "%u.%u.%u", &parts[0], &parts[1], &parts[2]);
  *major = parts[0];
  *minor = parts[1];
  *build = parts[2];
}

// Callers must have checked the size with KnownVersionSize, because it decides how many bytes are
// cleared here.
void FillVersion(OSVERSIONINFOW* info) {
  // Saved first, because clearing the structure also wipes the size the caller put in it.
  const DWORD size = info->dwOSVersionInfoSize;
  auto* ex = reinterpret_cast<OSVERSIONINFOEXW*>(info);
  // Only the form the caller declared is written. Clearing the longer form in a buffer of the
  // shorter one would run past its end.
  if (size == sizeof(OSVERSIONINFOEXW)) *ex = OSVERSIONINFOEXW{};
  else *info = OSVERSIONINFOW{};
  info->dwOSVersionInfoSize = size;
  KernelVersion(&info->dwMajorVersion, &info->dwMinorVersion, &info->dwBuildNumber);
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  if (size == sizeof(OSVERSIONINFOEXW)) ex->wProductType = VER_NT_WORKSTATION;
}

bool KnownVersionSize(DWORD size) { return size == sizeof(OSVERSIONINFOW) || size == sizeof(OSVERSIONINFOEXW); }

// The working-set reading a test put in place (GetProcessMemoryInfo's), with its context.
std::atomic<SIZE_T (*)(void*)> g_workingSet{nullptr};
// Stored before the function pointer and loaded after it, so whoever sees a new function does not
// pair it with the context from before.
std::atomic<void*> g_workingSetContext{nullptr};

// A "VmXxx:  123 kB" line of /proc/<pid>/status in bytes; 0 when absent.
SIZE_T StatusBytes(const std::string& status, const char* key) {
  // The text must start with "\n", as for MemInfoBytes. The -1 for an absent key is raised to 0
  // before the cast, which would otherwise turn it into a huge unsigned size.
  return static_cast<SIZE_T>(std::max<int64_t>(MemInfoBytes(status, key), 0));
}

}  // namespace

extern "C" {

void GetSystemInfo(LPSYSTEM_INFO lpSystemInfo) {
  *lpSystemInfo = SYSTEM_INFO{};
  lpSystemInfo->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
  lpSystemInfo->dwPageSize = 4096;
  lpSystemInfo->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(uintptr_t{0x10000});
  lpSystemInfo->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(uintptr_t{0x7FFFFFFEFFFF});
  lpSystemInfo->dwNumberOfProcessors = AvailableProcessors(&lpSystemInfo->dwActiveProcessorMask);
  lpSystemInfo->dwProcessorType = PROCESSOR_AMD_X8664;
  lpSystemInfo->dwAllocationGranularity = 65536;
  const CpuFacts& cpu = Cpu();
  lpSystemInfo->wProcessorLevel = static_cast<WORD>(cpu.family);
  // Model in the high byte, stepping in the low byte: model 158 (0x9E) with stepping 10 gives
  // 0x9E0A.
  lpSystemInfo->wProcessorRevision = static_cast<WORD>((cpu.modelNumber & 0xFF) << 8 | (cpu.stepping & 0xFF));
}

void GetNativeSystemInfo(LPSYSTEM_INFO lpSystemInfo) { GetSystemInfo(lpSystemInfo); }

DWORD GetActiveProcessorCount(WORD GroupNumber) {
  // There is one processor group here, so group 0 and "all groups" have the same answer. Zero is
  // kept for failure, with the last error set.
  if (GroupNumber != 0 && GroupNumber != ALL_PROCESSOR_GROUPS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return AvailableProcessors(nullptr);
}

int rand_s(unsigned int* randomValue) {
  if (!randomValue) return EINVAL;
  unsigned int value = 0;
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal. The loop carries
  // on after the bytes already received and retries on EINTR.
  while (got < sizeof value) {
    const ssize_t n = getrandom(reinterpret_cast<char*>(&value) + got, sizeof value - got, 0);
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 counts as failure too, as looping on it might never end.
    if (n <= 0) {
      *randomValue = 0;
      return EINVAL;
    }
    got += size_t(n);
  }
  *randomValue = value;
  return 0;
}

BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX lpBuffer) {
  // The caller must fill in dwLength beforehand, and only the exact structure size is accepted.
  if (!lpBuffer || lpBuffer->dwLength != sizeof(MEMORYSTATUSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string meminfo = "\n" + ReadFile("/proc/meminfo");
  int64_t total = MemInfoBytes(meminfo, "MemTotal");
  int64_t avail = MemInfoBytes(meminfo, "MemAvailable");
  int64_t swapTotal = MemInfoBytes(meminfo, "SwapTotal");
  int64_t swapFree = MemInfoBytes(meminfo, "SwapFree");
  struct sysinfo si {};
  // If either main figure is missing, all four are replaced from sysinfo, so memory and swap come
  // from the same source. Free plus buffer memory stands in for MemAvailable, and the counts are
  // in units of mem_unit bytes.
  if ((total < 0 || avail < 0) && sysinfo(&si) == 0) {
    total = static_cast<int64_t>(si.totalram) * si.mem_unit;
    avail = static_cast<int64_t>(si.freeram + si.bufferram) * si.mem_unit;
    swapTotal = static_cast<int64_t>(si.totalswap) * si.mem_unit;
    swapFree = static_cast<int64_t>(si.freeswap) * si.mem_unit;
  }
  total = std::max<int64_t>(total, 0);
  // Keeping avail within 0..total holds the load below to 0..100 and turns a missing value (-1)
  // into 0.
  avail = std::clamp<int64_t>(avail, 0, total);
  swapTotal = std::max<int64_t>(swapTotal, 0);
  swapFree = std::clamp<int64_t>(swapFree, 0, swapTotal);

  constexpr DWORDLONG kUserSpace = DWORDLONG{1} << 47;  // 128 TiB
  // The first number of statm: the pages of address space in use.
  const DWORDLONG used = std::strtoull(ReadFile("/proc/self/statm").c_str(), nullptr, 10) * 4096;

  // With 16000 in total and 4000 available, the load is 100 - 25 = 75. The division rounds the
  // available share down and so the load up; a total of 0 gives 0 instead of dividing by it.
  lpBuffer->dwMemoryLoad = total ? static_cast<DWORD>(100 - avail * 100 / total) : 0;
  lpBuffer->ullTotalPhys = static_cast<DWORDLONG>(total);
  lpBuffer->ullAvailPhys = static_cast<DWORDLONG>(avail);
  lpBuffer->ullTotalPageFile = static_cast<DWORDLONG>(total + swapTotal);  // the commit limit, as on Windows
  lpBuffer->ullAvailPageFile = static_cast<DWORDLONG>(avail + swapFree);
  lpBuffer->ullTotalVirtual = kUserSpace;
  // The guard stops the unsigned subtraction from wrapping. An unreadable statm parses as 0 pages
  // in use, which leaves the whole range available.
  lpBuffer->ullAvailVirtual = used < kUserSpace ? kUserSpace - used : 0;
  lpBuffer->ullAvailExtendedVirtual = 0;
  return TRUE;
}

BOOL GetProcessMemoryInfo(HANDLE Process, PPROCESS_MEMORY_COUNTERS ppsmemCounters, DWORD cb) {
  if (!ppsmemCounters || cb < sizeof(PROCESS_MEMORY_COUNTERS)) {
    SetLastError(ppsmemCounters ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The current-process handle is recognised by comparison and needs no lookup; other handles go
  // through GetProcessId.
  const DWORD pid = Process == GetCurrentProcess() ? GetCurrentProcessId() : GetProcessId(Process);
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  const std::string status = "\n" + ReadFile(path.c_str());
  // The added newline makes an empty read one character long, hence the test against 1. That
  // covers a process that has ended and has no status file left.
  if (pid == 0 || status.size() <= 1) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Filled locally and copied out at the end, so the early failures leave the caller's structure
  // untouched.
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  counters.WorkingSetSize = StatusBytes(status, "VmRSS");
  // The peak is kept at or above the current size even when VmHWM is absent or lower.
  counters.PeakWorkingSetSize = std::max(StatusBytes(status, "VmHWM"), counters.WorkingSetSize);
  counters.PagefileUsage = StatusBytes(status, "VmData") + StatusBytes(status, "VmStk");
  counters.PeakPagefileUsage = counters.PagefileUsage;
  // getrusage describes the calling process only, so for other processes the fault count stays 0.
  if (pid == GetCurrentProcessId()) {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) == 0)
      counters.PageFaultCount = static_cast<DWORD>(usage.ru_minflt + usage.ru_majflt);
  }
  // The test reading replaces the size for whichever process was asked about, and the peak is
  // raised again to stay at or above it.
  if (auto reading = g_workingSet.load()) {
    counters.WorkingSetSize = reading(g_workingSetContext.load());
    counters.PeakWorkingSetSize = std::max(counters.PeakWorkingSetSize, counters.WorkingSetSize);
  }
  *ppsmemCounters = counters;
  return TRUE;
}

extern "C" void CorvaneTestSetWorkingSet(SIZE_T (*reading)(void* context), void* context) {
  // Order matters: with the context in place first, a thread that loads the new function finds its
  // context ready. A null reading brings the real figures back.
  g_workingSetContext = context;
  g_workingSet = reading;
}

NTSTATUS RtlGetVersion(PRTL_OSVERSIONINFOW lpVersionInformation) {
  // Failure is told by the returned status alone; unlike GetVersionExW, this leaves the last error
  // as it was.
  if (!lpVersionInformation || !KnownVersionSize(lpVersionInformation->dwOSVersionInfoSize))
    return STATUS_INVALID_PARAMETER;
  FillVersion(lpVersionInformation);
  return STATUS_SUCCESS;
}

BOOL GetVersionExW(LPOSVERSIONINFOW lpVersionInformation) {
  if (!lpVersionInformation || !KnownVersionSize(lpVersionInformation->dwOSVersionInfoSize)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  FillVersion(lpVersionInformation);
  return TRUE;
}

}  // extern "C"

namespace corvane::win {

std::u16string OsVersionText() {
  std::string pretty;
  // The second path is read only when the first gives no name.
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("PRETTY_NAME=", 0) == 0) pretty = Trim(line.substr(12));
    if (!pretty.empty()) break;
  }
  utsname u{};
  uname(&u);
  std::string kernel = std::string(u.sysname) + " " + u.release + " " + u.machine;
  // Gives text such as "Distro 12, Linux 6.1.0-18-amd64 x86_64", or the kernel part alone when
  // neither file names the system.
  return ToUtf16(pretty.empty() ? kernel : pretty + ", " + kernel);
}

std::u16string CpuNameText() {
  const std::string& model = Cpu().model;
  // Some processors have no "model name" entry; the machine type from uname, such as "aarch64", is
  // used then.
  if (!model.empty()) return ToUtf16(model);
  utsname u{};
  uname(&u);
  return ToUtf16(u.machine);
}

DWORD CpuMegahertz() {
  if (Cpu().megahertz > 0) return static_cast<DWORD>(std::lround(Cpu().megahertz));
  // Where /proc/cpuinfo gives no clock: the highest frequency the kernel reports, in kHz.
  const std::string khz = ReadFile("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
  // The file holds kHz, so 3600000 gives 3600. A missing file parses as 0, which callers get as
  // the clock.
  return static_cast<DWORD>(std::strtoull(khz.c_str(), nullptr, 10) / 1000);
}

}  // namespace corvane::win

// The requested state is ignored and nothing is held awake. The non-zero result reads as success
// to callers that take 0 as failure.
extern "C" EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE) { return ES_CONTINUOUS; }
