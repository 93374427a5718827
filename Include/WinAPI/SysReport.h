// The system-information report that opens every log: time, process, folder, module, operating
// system, processor, memory, displays, drives, hardware devices and the modules loaded into the
// process with their versions. Every line ends with "\r\n".
//
// Facts that Linux does not keep as Windows does come from their Linux counterparts: the OS from
// /etc/os-release and uname, displays from the frame-buffer devices under /sys/class/graphics,
// drives from the mounted file systems, hardware from the PCI and USB buses under /sys, modules
// from the process's memory map. A section without a counterpart on the machine says so.
#pragma once
#include <string>

#include "windows.h"

// The whole report for the log client's module name. Throws E_OUTOFMEMORY (an HRESULT) when the
// text cannot be allocated.
std::u16string SysInfoReport(LPCWSTR pszModuleName);

// Section writers: each appends its text to `out`.
// "Local time: 2024/Mar/5 07:08:09.010" for the given local time (the current one without).
void SysInfoLocalTime(std::u16string& out);
void SysInfoLocalTime(std::u16string& out, const SYSTEMTIME& local);
// The system block: every heading from "OS version: " to "Hardware information:\r\n" with its
// section. Kept within kSysInfoBlockRoom characters (the rest is cut).
inline constexpr size_t kSysInfoBlockRoom = 65536;
void SysInfoCollect(std::u16string& out);
void SysInfoOsVersion(std::u16string& out);
void SysInfoProcessor(std::u16string& out);
void SysInfoMemory(std::u16string& out);
void SysInfoSystem(std::u16string& out);
// The frame-buffer devices fb0, fb1, ... under `sysRoot`/class/graphics, up to the first whose
// current mode cannot be read.
void SysInfoDisplays(std::u16string& out, const char* sysRoot = "/sys");
// One line per mounted file system of `mountsFile` (in the /proc/mounts form), pseudo file systems
// left out; block devices are looked up under `sysRoot` (removable media) and /dev/disk/by-label.
void SysInfoDrives(std::u16string& out, const char* mountsFile = "/proc/mounts", const char* sysRoot = "/sys");
// The PCI and USB devices under `sysRoot`/bus, one enumerator after the other.
void SysInfoHardware(std::u16string& out, const char* sysRoot = "/sys");
// One line per file mapped with code into the process (`mapsFile` in the /proc/self/maps form), at
// its lowest address, with FileVersionText. False (nothing written) when there is no list.
bool SysInfoModules(std::u16string& out, const char* mapsFile = "/proc/self/maps");
// The version text of a file: "1.2.3.4 (1.2.3.4) DEBUG+PATCHED {size y/m/d h:mm:ss}" or the failure.
void FileVersionText(LPCWSTR pszPath, std::u16string& out);
