#include "WinAPI/SysReport.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "Base/CpuTickProbe.h"
#include "win/errnomap.h"
#include "win/utf.h"

using corvane::win::Format;
using corvane::win::ToUtf16;
using corvane::win::ToUtf8;

namespace {

constexpr const char16_t* kCrLf = u"\r\n";
const std::u16string kRule(78, u'-');

// ---- small file helpers (UTF-8 at the OS edge) ----

// The first line of a small text file, without its line end; false when it cannot be read.
bool ReadLine(const std::string& path, std::string* line) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return false;
  char buffer[1024];
  const bool ok = std::fgets(buffer, sizeof buffer, f) != nullptr;
  std::fclose(f);
  if (!ok) return false;
  std::string s(buffer);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  *line = s;
  return true;
}

std::string ReadLineOr(const std::string& path, const std::string& fallback = std::string()) {
  std::string line;
  return ReadLine(path, &line) ? line : fallback;
}

// Directory entries except "." and "..", sorted by name; false when the folder cannot be opened
// (errno kept).
bool ListFolder(const std::string& path, std::vector<std::string>* names) {
  DIR* dir = opendir(path.c_str());
  if (!dir) return false;
  while (const dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names->push_back(e->d_name);
  }
  closedir(dir);
  std::sort(names->begin(), names->end());
  return true;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

unsigned HexValue(const std::string& text) { return static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 16)); }

HRESULT HrFromErrno(int err) { return HRESULT_FROM_WIN32(corvane::win::Win32ErrorFromErrno(err)); }

// Reads a string value (up to `maxBytes`) of an open registry key; empty when it cannot be read.
std::u16string RegText(HKEY key, LPCWSTR name, DWORD maxBytes) {
  std::vector<char16_t> buffer(maxBytes / sizeof(char16_t) + 1, u'\0');
  DWORD size = maxBytes, type = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()), &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return std::u16string();
  buffer[std::min<size_t>(size / sizeof(char16_t), buffer.size() - 1)] = u'\0';
  return std::u16string(buffer.data());
}

const char16_t* const kMonths[12] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                      u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};

// ---- drives ----

struct MountEntry {
  std::string device, root, type;
};

// /proc/mounts writes blanks, tabs, newlines and backslashes as \ooo.
std::string UnescapeMountField(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
        s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

bool TypeIn(const std::string& type, std::initializer_list<const char*> set) {
  for (const char* t : set)
    if (type == t) return true;
  return false;
}

// File systems that hold no files of their own (kernel interfaces): not drives.
bool IsPseudoFileSystem(const std::string& type) {
  return TypeIn(type, {"proc", "sysfs", "devpts", "devtmpfs", "cgroup", "cgroup2", "mqueue", "securityfs", "debugfs",
                       "tracefs", "pstore", "bpf", "configfs", "fusectl", "hugetlbfs", "autofs", "binfmt_misc",
                       "efivarfs", "nsfs", "selinuxfs", "rpc_pipefs", "fuse.gvfsd-fuse", "fuse.portal"});
}

bool IsRemoteFileSystem(const std::string& type) {
  return TypeIn(type, {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "9p", "afs", "ceph", "glusterfs",
                       "fuse.glusterfs", "fuse.sshfs", "sshfs", "davfs", "fuse.s3fs", "fuse.rclone"});
}

// The removable flag of a block device (or of the disk a partition belongs to).
bool IsRemovableDevice(const std::string& device, const std::string& sysRoot) {
  if (device.rfind("/dev/", 0) != 0) return false;
  const std::string resolved = RealPath(device);
  const std::string node = BaseName(resolved.empty() ? device : resolved);
  const std::string block = RealPath(sysRoot + "/class/block/" + node);
  if (block.empty()) return false;
  std::string flag;
  if (!ReadLine(block + "/removable", &flag)) ReadLine(block + "/../removable", &flag);
  return flag == "1";
}

// The label of a block device from the links of /dev/disk/by-label ("\x20" escapes decoded).
std::string DeviceLabel(const std::string& device) {
  if (device.rfind("/dev/", 0) != 0) return std::string();
  const std::string target = RealPath(device);
  if (target.empty()) return std::string();
  std::vector<std::string> labels;
  if (!ListFolder("/dev/disk/by-label", &labels)) return std::string();
  for (const std::string& label : labels) {
    if (RealPath("/dev/disk/by-label/" + label) != target) continue;
    std::string out;
    for (size_t i = 0; i < label.size(); ++i) {
      if (label[i] == '\\' && i + 3 < label.size() && label[i + 1] == 'x') {
        out.push_back(static_cast<char>(HexValue(label.substr(i + 2, 2))));
        i += 3;
      } else {
        out.push_back(label[i]);
      }
    }
    return out;
  }
  return std::string();
}

void DriveLine(std::u16string& out, const MountEntry& m, const std::string& sysRoot) {
  const char16_t* type = u"FIXED";
  if (IsRemoteFileSystem(m.type))
    type = u"REMOTE";
  else if (TypeIn(m.type, {"iso9660", "udf"}))
    type = u"CDROM";
  else if (TypeIn(m.type, {"tmpfs", "ramfs"}))
    type = u"RAMDISK";
  else if (IsRemovableDevice(m.device, sysRoot))
    type = u"REMOVABLE";
  else if (!IsFolder(m.root))
    type = u"NO_ROOT_DIR";
  out += Format(u"\t%s %-10s", ToUtf16(m.root), type);

  struct statvfs vfs {};
  const bool volume = std::u16string_view(type) != u"REMOVABLE" && std::u16string_view(type) != u"REMOTE" &&
                      std::u16string_view(type) != u"NO_ROOT_DIR" && statvfs(m.root.c_str(), &vfs) == 0;
  if (volume) {
    out += Format(u" %-6s", ToUtf16(m.type));
    if (vfs.f_frsize > 0)
      out += Format(u" %8dmb %8dmb", static_cast<LONGLONG>((static_cast<ULONGLONG>(vfs.f_bavail) * vfs.f_frsize) >> 20),
                    static_cast<LONGLONG>((static_cast<ULONGLONG>(vfs.f_blocks) * vfs.f_frsize) >> 20));
    else
      out += Format(u" %22s", u"");
    out += Format(u" %-16s", ToUtf16(DeviceLabel(m.device)));
    out += Format(u" flags[%08X]", static_cast<DWORD>(vfs.f_flag));
    const std::u16string videoTs = ToUtf16(m.root == "/" ? std::string("/VIDEO_TS") : m.root + "/VIDEO_TS");
    const DWORD attributes = GetFileAttributesW(videoTs.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
      out += Format(u" VIDEO_TS is present: %08X", attributes);
  }
  out += kCrLf;
}

// ---- hardware ----

// Setup class names for the PCI base classes.
const char16_t* PciClassName(unsigned baseClass) {
  switch (baseClass) {
    case 0x01: return u"HDC";
    case 0x02: return u"Net";
    case 0x03: return u"Display";
    case 0x04: return u"MEDIA";
    case 0x05: return u"Memory";
    case 0x06: return u"System";
    case 0x07: return u"Ports";
    case 0x08: return u"System";
    case 0x09: return u"HIDClass";
    case 0x0C: return u"USB";
    case 0x0D: return u"Net";
    default: return u"Unknown";
  }
}

const char16_t* UsbClassName(unsigned deviceClass) {
  switch (deviceClass) {
    case 0x01: return u"MEDIA";
    case 0x02: return u"Ports";
    case 0x03: return u"HIDClass";
    case 0x06: return u"Image";
    case 0x07: return u"Printer";
    case 0x08: return u"DiskDrive";
    case 0x0E: return u"Camera";
    case 0xE0: return u"Bluetooth";
    default: return u"USB";
  }
}

void DeviceLine(std::u16string& out, const std::u16string& className, const std::u16string& name,
                const std::u16string& maker) {
  out += Format(u"\t%-15s\t%s (%s)\r\n", className + u":", name, maker);
}

void PciDevice(std::u16string& out, const std::string& folder, const std::string& slot) {
  std::string classCode;
  if (!ReadLine(folder + "/class", &classCode)) return;  // not a device record
  const unsigned vendor = HexValue(ReadLineOr(folder + "/vendor", "0"));
  const unsigned device = HexValue(ReadLineOr(folder + "/device", "0"));
  const std::string driver = BaseName(RealPath(folder + "/driver"));
  DeviceLine(out, PciClassName(HexValue(classCode) >> 16),
             ToUtf16(slot) + Format(u" VEN_%04X&DEV_%04X", vendor, device),
             driver.empty() ? std::u16string(u"no driver") : ToUtf16(driver));
}

void UsbDevice(std::u16string& out, const std::string& folder) {
  std::string deviceClass;
  if (!ReadLine(folder + "/bDeviceClass", &deviceClass)) return;
  std::string product = ReadLineOr(folder + "/product");
  if (product.empty())
    product = ToUtf8(Format(u"VID_%04X&PID_%04X", HexValue(ReadLineOr(folder + "/idVendor", "0")),
                            HexValue(ReadLineOr(folder + "/idProduct", "0"))));
  DeviceLine(out, UsbClassName(HexValue(deviceClass)), ToUtf16(product), ToUtf16(ReadLineOr(folder + "/manufacturer")));
}

// ---- the fixed room of the system block ----

void AppendWithin(std::u16string& block, std::u16string_view text) {
  const size_t room = kSysInfoBlockRoom - 1;  // and the terminator
  if (block.size() >= room) return;
  block.append(text.substr(0, room - block.size()));
}

std::u16string ProcessPath() {
  char16_t path[MAX_PATH + 1] = {};
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::u16string(path, std::min<DWORD>(n, MAX_PATH));
}

std::u16string CurrentFolder() {
  char16_t path[MAX_PATH + 1] = {};
  const DWORD n = GetCurrentDirectoryW(MAX_PATH, path);
  return n > 0 && n < MAX_PATH ? std::u16string(path, n) : std::u16string();
}

}  // namespace

void SysInfoLocalTime(std::u16string& out, const SYSTEMTIME& t) {
  const char16_t* month = t.wMonth >= 1 && t.wMonth <= 12 ? kMonths[t.wMonth - 1] : u"";
  out += Format(u"Local time: %u/%s/%u %02i:%02i:%02i.%03i", t.wYear, month, t.wDay, t.wHour, t.wMinute, t.wSecond,
                t.wMilliseconds);
}

void SysInfoLocalTime(std::u16string& out) {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  SysInfoLocalTime(out, t);
}

void SysInfoOsVersion(std::u16string& out) {
  RTL_OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof v;
  if (RtlGetVersion(&v) != STATUS_SUCCESS) v = RTL_OSVERSIONINFOW{};
  out += corvane::win::OsVersionText();
  out += Format(u" ver. %i.%i, build %i", v.dwMajorVersion, v.dwMinorVersion, v.dwBuildNumber);
}

void SysInfoProcessor(std::u16string& out) {
  std::u16string name, identifier;
  DWORD mhz = 0;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", 0, KEY_READ, &key) ==
      ERROR_SUCCESS) {
    name = RegText(key, u"ProcessorNameString", 1024);
    identifier = RegText(key, u"Identifier", 512);
    DWORD size = sizeof mhz, type = 0;
    if (RegQueryValueExW(key, u"~MHz", nullptr, &type, reinterpret_cast<LPBYTE>(&mhz), &size) != ERROR_SUCCESS ||
        size != sizeof mhz)
      mhz = 0;
    RegCloseKey(key);
  }
  out += Format(u"%s %s (%i MHz)", name, identifier, mhz);
  DWORD measured = 0;
  if (CpuFrequencyMeasure(&measured) && measured != 0)
    out += Format(u", calculated freq %i MHz", measured);
  else
    out += u", cannot calculate processor frequency !!!";
}

void SysInfoMemory(std::u16string& out) {
  MEMORYSTATUSEX m{};
  m.dwLength = sizeof m;
  if (!GlobalMemoryStatusEx(&m)) m = MEMORYSTATUSEX{};
  auto mb = [](DWORDLONG bytes) { return static_cast<DWORD>(bytes >> 20); };
  out += Format(
      u"\tPhysical :\ttotal %u MB,\tavailable %u MB\r\n\tVirtual :\ttotal %u MB,\tavailable %u MB\r\n\tPage file "
      u":\ttotal %u MB,\tavailable %u MB",
      mb(m.ullTotalPhys), mb(m.ullAvailPhys), mb(m.ullTotalVirtual), mb(m.ullAvailVirtual), mb(m.ullTotalPageFile),
      mb(m.ullAvailPageFile));
}

void SysInfoSystem(std::u16string& out) {
  SYSTEM_INFO s{};
  GetSystemInfo(&s);
  out += Format(u"OEM ID: %u, number of processors: %u, page size: %u, processor type: %u", s.dwOemId,
                s.dwNumberOfProcessors, s.dwPageSize, s.dwProcessorType);
}

void SysInfoDisplays(std::u16string& out, const char* sysRoot) {
  int listed = 0;
  for (int i = 0;; ++i) {
    const std::string folder = std::string(sysRoot) + "/class/graphics/fb" + std::to_string(i);
    std::string size, bits;
    if (!ReadLine(folder + "/virtual_size", &size) || !ReadLine(folder + "/bits_per_pixel", &bits)) break;
    int width = 0, height = 0;
    if (std::sscanf(size.c_str(), "%d,%d", &width, &height) != 2) break;
    // The current mode, such as "U:1920x1080p-60": the refresh rate follows the last '-'.
    const std::string mode = ReadLineOr(folder + "/mode");
    const size_t dash = mode.find_last_of('-');
    const int hz = dash == std::string::npos ? 0 : std::atoi(mode.c_str() + dash + 1);
    out += Format(u"%i. %s, display mode: %i*%i*%ibpp %iHz\r\n", i, ToUtf16(ReadLineOr(folder + "/name")), width,
                  height, std::atoi(bits.c_str()), hz);
    ++listed;
  }
  if (listed == 0) out += u"\tnot available";
}

void SysInfoDrives(std::u16string& out, const char* mountsFile, const char* sysRoot) {
  out += u"\tletter type fs free total label flags\r\n";
  FILE* f = std::fopen(mountsFile, "r");
  if (!f) {
    out += u"\tnot available";
    return;
  }
  std::vector<MountEntry> mounts;
  char line[4096];
  while (std::fgets(line, sizeof line, f)) {
    char device[1024], root[1024], type[256];
    if (std::sscanf(line, "%1023s %1023s %255s", device, root, type) != 3) continue;
    MountEntry m{UnescapeMountField(device), UnescapeMountField(root), type};
    if (IsPseudoFileSystem(m.type)) continue;
    if (std::any_of(mounts.begin(), mounts.end(), [&](const MountEntry& e) { return e.root == m.root; })) continue;
    mounts.push_back(std::move(m));
  }
  std::fclose(f);
  for (const MountEntry& m : mounts) DriveLine(out, m, sysRoot);
}

void SysInfoHardware(std::u16string& out, const char* sysRoot) {
  const std::string bus = std::string(sysRoot) + "/bus";
  std::vector<std::string> buses;
  if (!ListFolder(bus, &buses)) {
    out += Format(u"Can't open subkey for hardware enumeration, hr=0x%X\r\n", HrFromErrno(errno));
    return;
  }
  int enumerators = 0;
  for (const char* name : {"pci", "usb"}) {
    if (std::find(buses.begin(), buses.end(), name) == buses.end()) continue;
    ++enumerators;
    const std::u16string shown = std::string_view(name) == "pci" ? u"PCI" : u"USB";
    const std::string devicesFolder = bus + "/" + name + "/devices";
    std::vector<std::string> devices;
    if (!ListFolder(devicesFolder, &devices)) {
      out += Format(u"Can't open hardware subkey %s, hr=0x%X\r\n", shown, HrFromErrno(errno));
      continue;
    }
    out += shown;
    for (const std::string& device : devices) {
      const std::string folder = devicesFolder + "/" + device;
      if (std::string_view(name) == "pci")
        PciDevice(out, folder, device);
      else if (device.find(':') == std::string::npos)  // interfaces of a device are not devices
        UsbDevice(out, folder);
    }
  }
  if (enumerators == 0) out += u"\tnot available\r\n";
}

void FileVersionText(LPCWSTR pszPath, std::u16string& out) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(pszPath, &handle);
  if (size == 0) {
    out += Format(u"Version info not found, error %i", GetLastError());
    return;
  }
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(pszPath, handle, size, block.data())) {
    out += Format(u"### Version info error %i", GetLastError());
    return;
  }
  LPVOID root = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), u"\\", &root, &length)) {
    out += u"### VerQueryValue() FAILED";
    return;
  }
  if (!root || length < sizeof(VS_FIXEDFILEINFO)) {
    out += u"### VerQueryValue(): bad returned data";
    return;
  }
  const auto* info = static_cast<const VS_FIXEDFILEINFO*>(root);
  std::u16string flags;
  const char16_t* const names[] = {u"DEBUG", u"PRERELEASE", u"PATCHED", u"PRIVATEBUILD", u"INFOINFERRED", u"SPECIALBUILD"};
  for (DWORD bit = 0; bit < 6; ++bit) {
    if (!(info->dwFileFlags & (1u << bit))) continue;
    if (!flags.empty()) flags += u"+";
    flags += names[bit];
  }
  WIN32_FILE_ATTRIBUTE_DATA data{};
  SYSTEMTIME written{};
  if (GetFileAttributesExW(pszPath, GetFileExInfoStandard, &data)) FileTimeToSystemTime(&data.ftLastWriteTime, &written);
  out += Format(u"%d.%d.%d.%d (%d.%d.%d.%d) %s {%i %i/%i/%i %i:%02i:%02i}", HIWORD(info->dwFileVersionMS),
                LOWORD(info->dwFileVersionMS), HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS),
                HIWORD(info->dwProductVersionMS), LOWORD(info->dwProductVersionMS), HIWORD(info->dwProductVersionLS),
                LOWORD(info->dwProductVersionLS), flags, data.nFileSizeLow, written.wYear, written.wMonth, written.wDay,
                written.wHour, written.wMinute, written.wSecond);
}

bool SysInfoModules(std::u16string& out, const char* mapsFile) {
  FILE* f = std::fopen(mapsFile, "r");
  if (!f) return false;
  struct Module {
    uint64_t base;
    std::string path;
    bool code;
  };
  std::vector<Module> modules;
  char line[4352];
  while (std::fgets(line, sizeof line, f)) {
    uint64_t start = 0, end = 0;
    char perms[8] = {};
    int pathAt = 0;
    if (std::sscanf(line, "%" SCNx64 "-%" SCNx64 " %7s %*s %*s %*s %n", &start, &end, perms, &pathAt) < 3 || pathAt <= 0) continue;
    std::string path(line + pathAt);
    while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) path.pop_back();
    if (path.empty() || path[0] != '/') continue;  // anonymous memory, [heap], [stack], [vdso]
    auto it = std::find_if(modules.begin(), modules.end(), [&](const Module& m) { return m.path == path; });
    if (it == modules.end()) {
      modules.push_back({start, path, false});
      it = modules.end() - 1;
    }
    it->base = std::min(it->base, start);
    if (std::strchr(perms, 'x')) it->code = true;
  }
  std::fclose(f);
  bool any = false;
  for (const Module& m : modules) {
    if (!m.code) continue;  // mapped data files are not modules
    const std::u16string path = ToUtf16(m.path);
    out += Format(u"\t[0x%p] \"%s\" ", reinterpret_cast<const void*>(static_cast<uintptr_t>(m.base)), path);
    FileVersionText(path.c_str(), out);
    out += kCrLf;
    any = true;
  }
  return any;
}

void SysInfoCollect(std::u16string& out) {
  std::u16string block;
  auto section = [&block](const char16_t* heading, void (*writer)(std::u16string&), bool lineEnd) {
    std::u16string text;
    writer(text);
    AppendWithin(block, heading);
    AppendWithin(block, text);
    if (lineEnd) AppendWithin(block, kCrLf);
  };
  section(u"OS version: ", &SysInfoOsVersion, true);
  section(u"Processor: ", &SysInfoProcessor, true);
  section(u"Memory status:\r\n", &SysInfoMemory, true);
  section(u"System information: ", &SysInfoSystem, true);
  section(u"Display info:\r\n", [](std::u16string& s) { SysInfoDisplays(s); }, true);
  section(u"Drives information:\r\n", [](std::u16string& s) { SysInfoDrives(s); }, true);
  section(u"Hardware information:\r\n", [](std::u16string& s) { SysInfoHardware(s); }, false);
  out += block;
}

std::u16string SysInfoReport(LPCWSTR pszModuleName) {
  try {
    std::u16string r;
    r += u"Log is open, cut here " + kRule + u"\r\n\r\n";
    r += u"SYSTEM INFORMATION SECTION:\r\n\r\n";
    SysInfoLocalTime(r);
    r += u"\r\n\r\n";
    r += u"PROCESS: " + ProcessPath() + u"\r\n\r\n";
    r += u"Current directory: " + CurrentFolder() + u"\r\n\r\n";
    r += u"DLL: ";
    if (pszModuleName) r += pszModuleName;
    r += u"\r\n\r\n";
    SysInfoCollect(r);
    r += u"\r\n\r\n";
    r += u"List of modules in process: \r\n\r\n";
    if (!SysInfoModules(r)) r += u"ERR: GetModules Failed";
    r += u"\r\n";
    r += u"END OF SYSTEM INFORMATION SECTION \r\n" + kRule + u"\r\n";
    return r;
  } catch (const std::bad_alloc&) {
    throw static_cast<HRESULT>(E_OUTOFMEMORY);
  }
}
