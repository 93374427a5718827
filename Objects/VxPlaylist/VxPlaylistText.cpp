/*
 * Turns a string into playlist XML, and separately writes a node tree to a text file for
 * diagnosis. On loading, the string is first tested for angle brackets and then for a known
 * extension; only after that is the disk touched, so an ordinary media path is refused without
 * file access. A file that passes is read whole and decoded to UTF-16 before the caller's string
 * is replaced. The dump takes its name from the registry and its folder from the environment. The
 * two entry points share no state and need no order.
 */
#include "VxPlaylistText.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "win/file.h"
#include "win/registry.h"
#include "win/text.h"
#include "win/utf.h"

namespace {

// Tested before the whole file is read into memory.
constexpr std::uintmax_t kMaxPlaylistFile = 0x40000000;

// Looks only for the presence of both characters, not their order, and parses nothing: "> <"
// passes too.
bool IsXmlText(std::u16string_view text) {
  return text.find(u'<') != std::u16string_view::npos && text.find(u'>') != std::u16string_view::npos;
}

// The part from the last "." that stands after the last "/", "\" or ":"; empty when there is none.
std::u16string_view Extension(std::u16string_view text) {
  // A dot in a folder name doesn't count: in "dir.xml/clip" the last dot is at 3 and the last
  // separator at 7, so the result is empty.
  const size_t dot = text.find_last_of(u'.');
  if (dot == std::u16string_view::npos) return {};
  const size_t sep = text.find_last_of(u"/\\:");
  if (sep != std::u16string_view::npos && sep > dot) return {};
  return text.substr(dot);
}

bool IsPlaylistExtension(std::u16string_view ext) {
  for (LPCWSTR known : {u".mpl", u".tsl", u".m-list", u".xml"}) {
    const std::u16string_view k(known);
    if (ext.size() != k.size()) continue;
    bool same = true;
    for (size_t i = 0; i < k.size() && same; ++i) {
      // Only `ext` is folded, and only A to Z, so the entries of the list must stay in lower case.
      const char16_t c = ext[i] >= u'A' && ext[i] <= u'Z' ? static_cast<char16_t>(ext[i] + 32) : ext[i];
      same = c == k[i];
    }
    if (same) return true;
  }
  return false;
}

// The text of a playlist file: UTF-16 (little-endian, or big-endian after its byte-order mark) up
// to its first zero character, or UTF-8 when the file starts with the UTF-8 byte-order mark or
// holds no zero byte in its first 256 bytes (a UTF-16 document of XML always has one there).
bool ReadPlaylistFile(const std::filesystem::path& path, std::uintmax_t size, std::u16string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // The two extra zero bytes give the last byte of an odd-sized file a partner: with 5 bytes the
  // UTF-16 loop reads pairs at 0, 2 and 4, the last one made of byte 4 and a zero.
  std::vector<char> bytes(static_cast<size_t>(size) + 2, 0);
  if (size && !in.read(bytes.data(), static_cast<std::streamsize>(size))) return false;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const size_t head = std::min<size_t>(static_cast<size_t>(size), 256);
  const bool utf8Bom = size >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF;
  const bool bigEndian = size >= 2 && byte(0) == 0xFE && byte(1) == 0xFF;
  // The search stops at `head`, before the appended zeros; otherwise each short UTF-8 file would
  // pass for UTF-16. An empty file counts as UTF-8 and gives empty text with success.
  const bool noZero = std::find(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(head), '\0') ==
                      bytes.begin() + static_cast<std::ptrdiff_t>(head);
  if (utf8Bom || (!bigEndian && noZero)) {
    const size_t from = utf8Bom ? 3 : 0;
    std::string_view utf8(bytes.data() + from, static_cast<size_t>(size) - from);
    utf8 = utf8.substr(0, utf8.find('\0'));
    text = corvane::win::ToUtf16(utf8);
    return true;
  }
  text.clear();
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const char16_t c = bigEndian ? static_cast<char16_t>((byte(i) << 8) | byte(i + 1))
                                 : static_cast<char16_t>(byte(i) | (byte(i + 1) << 8));
    if (c == 0) break;
    // The byte-order mark is dropped only as the first character; a later one stays in the text.
    if (!(i == 0 && c == 0xFEFF)) text.push_back(c);
  }
  return true;
}

// The dump file's name from the settings (its file-name part only); empty when none is set.
std::u16string DumpFileName() {
  WCHAR value[1024] = {};
  DWORD size = sizeof(value);
  if (RegGetValueW(HKEY_CURRENT_USER, kPlaylistRegistryKey, kPlayoutListDumpValue, RRF_RT_REG_SZ, nullptr, value,
                   &size) != ERROR_SUCCESS)
    return {};
  std::u16string_view name(value);
  // "..\x.xml" becomes "x.xml". The names "." and ".." hold no separator, so they need the test of
  // their own below.
  const size_t sep = name.find_last_of(u"/\\:");
  if (sep != std::u16string_view::npos) name.remove_prefix(sep + 1);
  if (name == u"." || name == u"..") return {};
  return std::u16string(name);
}

// $CORVANE_LOGDIR, else "logs" beside the executable: where the log files go.
std::filesystem::path LogFolder() {
  if (const char* env = std::getenv("CORVANE_LOGDIR"); env && *env) return env;
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path("logs") : exe.parent_path() / "logs";
}

}  // namespace

// With a null `out` the file is still read and decoded, so the answer is the same as with one. On
// false, `out` is left as it was.
bool PlaylistTextLoad(BSTR text, BSTR* out) {
  const std::u16string_view t(text ? text : u"");
  if (IsXmlText(t)) {
    // The caller may pass one BSTR as both input and output; freeing it first would destroy the
    // text about to be copied.
    if (out && *out != text) {
      SysFreeString(*out);
      *out = SysAllocString(text);
    }
    return true;
  }
  if (!IsPlaylistExtension(Extension(t))) return false;
  std::error_code ec;
  const std::filesystem::path path(corvane::win::PathToNative(t));
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxPlaylistFile) return false;
  std::u16string content;
  if (!ReadPlaylistFile(path, size, content)) return false;
  // The content is a copy of its own by now, so the old string can go even if it is `text` itself.
  if (out) {
    SysFreeString(*out);
    *out = SysAllocStringLen(content.data(), static_cast<UINT>(content.size()));
  }
  return true;
}

// The node is turned into XML before the setting is read, so a failure there is returned even when
// no dump is wanted. An empty node leaves an empty file.
HRESULT PlayoutListDumpSave(XMLNodePtr node) {
  CComBSTR xml;
  if (node.Peek()) {
    const HRESULT hr = node.Peek()->NodeSaveXML(&xml);
    if (FAILED(hr)) return hr;
  }
  const std::u16string name = DumpFileName();
  if (name.empty()) return S_FALSE;
  std::error_code ec;
  const std::filesystem::path folder = LogFolder();
  std::filesystem::create_directories(folder, ec);
  const std::u16string target = corvane::win::ToUtf16((folder / corvane::win::PathToNative(name)).string());
  HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
  const int chars = static_cast<int>(xml.Length());
  HRESULT result = S_OK;
  if (chars > 0) {
    // The first call only measures. As `chars` leaves out the terminator, no zero character ends
    // the file.
    const int bytes = WideCharToMultiByte(CP_ACP, 0, xml.m_str, chars, nullptr, 0, nullptr, nullptr);
    std::string ansi(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) WideCharToMultiByte(CP_ACP, 0, xml.m_str, chars, ansi.data(), bytes, nullptr, nullptr);
    DWORD written = 0;
    if (!WriteFile(file, ansi.data(), static_cast<DWORD>(ansi.size()), &written, nullptr))
      result = HRESULT_FROM_WIN32(GetLastError());
  }
  CloseHandle(file);
  return result;
}
