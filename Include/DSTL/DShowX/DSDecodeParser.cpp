/*
 * Maps a source name to a row of a decode table and creates the DirectShow filters such rows name.
 * InitDecode must run first: it collects the installed filters by name, fills the table from the
 * defaults below and then loads the registry over them. GetFileType_new tries the protocol, the
 * extension and finally the first bytes of the file. CreateFilter accepts a class id, a moniker or
 * a filter name. The table and the name map are shared under one reader/writer lock, and the
 * single instance is counted under a separate mutex.
 */
#include "DSTL/DShowX/DSDecodeParser.h"

#include <cstdlib>
#include <mutex>
#include <vector>

#include "Base/CpuTickProbe.h"
#include "Base/VxLog.h"
#include "DSTL/DShowX/DSDefaults.h"
#include "DSTL/DShowX/DSMoniker.h"
#include "DSTL/DSCalls.h"
#include "XML/XMLProps.h"
#include "win/file.h"
#include "win/text.h"

namespace {

constexpr const char* kSource = "Include\\DSTL\\DShowX\\DSDecodeParser";

// The maker's own DirectShow filters.
CORVANE_GUID(kCorvaneFilterCategory, "1D0D0809-3513-244F-4B3D-2A0A1D131B17");

using Text = std::u16string;

// ---- the default table ----

struct DefaultRow {
  // Null and empty differ here: a null field is not written at all, while an empty text is written
  // as an empty attribute.
  LPCWSTR name;
  LPCWSTR rules;     // null: no text value
  LPCWSTR decode;    // null: the row has no attributes
  LPCWSTR splitter;  // null: only Decode and Parameters are written
  LPCWSTR video;
  LPCWSTR audio;
  LPCWSTR parameters;
};

// An extra attribute for the row named `row`: the code is the attribute name and the decoder list
// its value. The row name must equal one in kRows in letter case too, or the entry is never
// applied.
struct DefaultCode {
  LPCWSTR row;
  LPCWSTR code;
  LPCWSTR decoders;
};

constexpr LPCWSTR kMp4Audio =
    u"Corvane Audio Decoder,Microsoft DTV-DVD Audio Decoder,{17E782B1-64AC-4105-9023-E418CF50FBA0},"
    u"{A753A1EC-973E-4718-AF8E-A3F554D45C44}";
constexpr LPCWSTR kMp4Splitter = u"Corvane MPEG-4 Splitter,Corvane QT Source,Haali Media Splitter";

constexpr DefaultRow kRows[] = {
    {u"WAV", u".wav", u"ffmpeg", u"Wave Parser", u"", u"", u""},
    {u"MP3", u".mp3", u"ffmpeg", u"MPEG-I Stream Splitter", u"", u"MPEG Audio Decoder", u""},
    {u"ASF", u".wmv, .wma, .asf, mms://, http://*.wmv, http://*.asf", u"ffmpeg", nullptr, nullptr, nullptr,
     u"ZrASFReader=0"},
    {u"ZRBRIDGE", u"zrbridge://", u"dshow", nullptr, nullptr, nullptr, u""},
    {u"ZR-TSE", u".tse, .sbe, .zr-tse, .zr-sbe", u"ffmpeg", nullptr, nullptr, nullptr, u""},
    {u"FCC", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {u"MXF", u".mxf", u"ffmpeg", u"Corvane MXF Reader",
     u"Corvane DVCPRO-HD Video Decoder, Corvane MPEG-2 Decoder, Corvane H.264/AVC Decoder", u"Corvane Audio Decoder",
     u""},
    {u"MPEG-PS", u".mpg, .mpeg, .mpg2, .mp2, .m2v, .m2p, .vob, 0x00:0x000001BA", u"ffmpeg",
     u"IVS MPEG2 Splitter PRO, MPEG-2 Demultiplexer, MPEG-2 Splitter, Haali Media Splitter",
     u"Corvane MPEG-2 Decoder, Corvane H.264/AVC Decoder, Microsoft DTV-DVD Video Decoder",
     u"Corvane Audio Decoder, IVS MP3 Decoder,{17E782B1-64AC-4105-9023-E418CF50FBA0},Microsoft DTV-DVD Audio "
     u"Decoder, MPEG Audio Decoder, AC3 Filter",
     u""},
    {u"MPEG-TS", u".ts, .trp", u"ffmpeg",
     u"IVS MPEG2 Splitter PRO,IVS MPEG2 Splitter For H264,MainConcept MPEG "
     u"Demultiplexer,{79DF8A70-E7D5-49DB-ADC4-A4BE0E193AA2},Haali Media Splitter",
     u"Corvane MPEG-2 Decoder, Corvane H.264/AVC Decoder,IVS H264 Decoder, Microsoft DTV-DVD Video "
     u"Decoder,{6F513D27-97C3-453C-87FE-B24AE50B1601}",
     u"Corvane Audio Decoder, IVS MP3 Decoder,{17E782B1-64AC-4105-9023-E418CF50FBA0},Microsoft DTV-DVD Audio "
     u"Decoder,MPEG Audio Decoder,{A753A1EC-973E-4718-AF8E-A3F554D45C44}",
     u""},
    {u"MPEG-TS-H264", u".m2t, .m2ts, .mts", u"ffmpeg",
     u"IVS MPEG2 Splitter For H264, MainConcept MPEG Demultiplexer,{79DF8A70-E7D5-49DB-ADC4-A4BE0E193AA2},Haali "
     u"Media Splitter, IVS MPEG2 Splitter PRO",
     u"Corvane H.264/AVC Decoder, Corvane MPEG-2 Decoder, IVS H264 Decoder, Microsoft DTV-DVD Video Decoder,IVS "
     u"H264 Decoder, Microsoft DTV-DVD Video Decoder,{6F513D27-97C3-453C-87FE-B24AE50B1601}",
     u" Corvane Audio Decoder, {17E782B1-64AC-4105-9023-E418CF50FBA0},IVS MP3 Decoder,Microsoft DTV-DVD Audio "
     u"Decoder,MPEG Audio Decoder,{A753A1EC-973E-4718-AF8E-A3F554D45C44}",
     u""},
    {u"MP4", u".mp4, .m4v, 0x08:mp42, 0x08:isom", u"ffmpeg", kMp4Splitter,
     u"Corvane H.264/AVC Decoder,{6F513D27-97C3-453C-87FE-B24AE50B1601},Corvane MPEG-4 Decoder,Corvane MPEG-2 "
     u"Decoder, Microsoft DTV-DVD Video Decoder",
     kMp4Audio, u""},
    {u"F4V", u".f4v", u"ffmpeg", kMp4Splitter,
     u"Corvane H.264/AVC Decoder,{6F513D27-97C3-453C-87FE-B24AE50B1601},Corvane MPEG-4 Decoder,Corvane MPEG-2 "
     u"Decoder,Microsoft DTV-DVD Video Decoder",
     kMp4Audio, u""},
    {u"MOV", u".mov, 0x04:moov, 0x08:qt", u"ffmpeg",
     u"Corvane MPEG-4 Splitter, Pelorin MPEG-4 Splitter, Corvane QT Source",
     u"Corvane H.264/AVC Decoder, Pelorin H.264/AVC Decoder, Corvane DVCPRO-HD Video "
     u"Decoder,{6F513D27-97C3-453C-87FE-B24AE50B1601},Corvane MPEG-4 Decoder,Corvane MPEG-2 Decoder, Microsoft "
     u"DTV-DVD Video Decoder",
     u"Corvane Audio Decoder, Pelorin Audio Decoder, Microsoft DTV-DVD Audio "
     u"Decoder,{17E782B1-64AC-4105-9023-E418CF50FBA0},{A753A1EC-973E-4718-AF8E-A3F554D45C44}",
     u""},
    {u"QT", u".qt, .dv, .dif, .3gp, .3gpp, .3gp2", u"ffmpeg",
     u"Corvane QT Source,Corvane DV File Parser,Corvane MPEG-4 Decoder",
     u"Corvane H.264/AVC Decoder,Corvane DVCPRO-HD Video Decoder", u"", u""},
    {u"AVI", u".avi, 0x08:AVI", u"ffmpeg", u"AVI Splitter",
     u"AVI Decompressor,Corvane DVCPRO-HD Video Decoder,{78766964-0000-0010-8000-00AA00389B71}",
     u"ACM Wrapper,{A753A1EC-973E-4718-AF8E-A3F554D45C44}", u""},
    {u"DV", nullptr, u"ffmpeg", u"DV Splitter,Corvane DV Splitter",
     u"DV Video Decoder,Corvane DVCPRO-HD Video Decoder", u"", u""},
    {u"MKV", u".mkv", u"ffmpeg", nullptr, nullptr, nullptr, u""},
};

constexpr LPCWSTR kH264 = u"Corvane H.264/AVC Decoder, IVS H264 Decoder, Microsoft DTV-DVD Video Decoder";
constexpr LPCWSTR kDvcPro = u"Corvane DVCPRO-HD Video Decoder, MainConcept DVCPro HD Video Decoder";
constexpr LPCWSTR kXvid = u"{78766964-0000-0010-8000-00AA00389B71}";
constexpr LPCWSTR kDvcProAvi = u"Corvane DVCPRO-HD Video Decoder,MainConcept DVCPro HD Video Decoder";

constexpr DefaultCode kCodes[] = {
    {u"FCC", u"MPG2", u"Corvane MPEG-2 Decoder"},
    {u"FCC", u"MJPG", u"Corvane MJPEG Decoder, MJPEG Decompressor"},
    {u"FCC", u"H264", kH264},
    {u"FCC", u"x264", kH264},
    {u"FCC", u"avc1", kH264},
    {u"FCC", u"dv25", kDvcPro},
    {u"FCC", u"dv50", kDvcPro},
    {u"FCC", u"dvh1", kDvcPro},
    {u"FCC", u"dvh5", kDvcPro},
    {u"FCC", u"dvh6", kDvcPro},
    {u"F4V", u"avc1", u"Microsoft DTV-DVD Video Decoder"},
    {u"AVI", u"XVID", u"{78766964-0000-0010-8000-00AA00389B71},{64697678-0000-0010-8000-00AA00389B71}"},
    {u"AVI", u"DX50", kXvid},
    {u"AVI", u"DIV4", kXvid},
    {u"AVI", u"DVSD", u"DV Video Decoder"},
    {u"AVI", u"DV25", u"Corvane DVCPRO-HD Video Decoder"},
    {u"AVI", u"DVH1", kDvcProAvi},
    {u"AVI", u"DV50", kDvcProAvi},
    {u"MKV", u"XVID", u"{64697678-0000-0010-8000-00AA00389B71}"},
};

// Names of built-in sources rather than files. The whole name is compared without regard to case,
// so "Black" counts but "black.avi" does not.
constexpr LPCWSTR kFixedSources[] = {u"none",   u"transparent", u"bars", u"videoq", u"bars75", u"bars100",
                                     u"red",    u"green",       u"blue", u"white",  u"black"};

// ---- texts ----

Text Lower(Text text) {
  for (char16_t& c : text) c = corvane::win::AsciiLower(c);
  return text;
}

Text Trim(const Text& text) {
  // Line breaks count as blanks, so a rule list may be spread over several lines.
  const auto blank = [](char16_t c) { return c == u' ' || c == u'\r' || c == u'\n' || c == u'\t'; };
  size_t begin = 0, end = text.size();
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::vector<Text> Tokens(const Text& rules) {
  std::vector<Text> out;
  size_t start = 0;
  for (;;) {
    const size_t comma = rules.find(u',', start);
    const Text token = Trim(rules.substr(start, comma == Text::npos ? Text::npos : comma - start));
    // Empty tokens are dropped, so ".mpg, ,.vob" gives two tokens and a trailing comma does no
    // harm.
    if (!token.empty()) out.push_back(token);
    if (comma == Text::npos) return out;
    start = comma + 1;
  }
}

bool IsSignature(const Text& token) {
  return token.find(u':') != Text::npos && token.find(u"://") == Text::npos;
}

// The text from the last "." after the last separator, cut at the first "?", lower-cased.
Text ExtensionOf(const Text& name) {
  const size_t separator = name.find_last_of(u"/\\:");
  const size_t from = separator == Text::npos ? 0 : separator + 1;
  const size_t dot = name.rfind(u'.');
  if (dot == Text::npos || dot < from || dot == 0) return Text();
  Text ext = name.substr(dot);
  const size_t query = ext.find(u'?');
  if (query != Text::npos) ext.resize(query);
  return Lower(ext);
}

// "scheme://" lower-cased when the first ":" is followed by "//".
Text ProtocolOf(const Text& name) {
  const size_t colon = name.find(u':');
  // The two slashes keep drive letters out: "C:\clip.avi" has a colon but no protocol. A colon at
  // the very end is fine too, as compare accepts a start equal to the length.
  if (colon == Text::npos || name.compare(colon + 1, 2, u"//") != 0) return Text();
  return Lower(name.substr(0, colon)) + u"://";
}

// A C integer literal (decimal, 0x hexadecimal, leading-0 octal) at the start of `text`.
bool ParseInteger(const Text& text, LONGLONG* value, size_t* used) {
  std::string narrow;
  for (char16_t c : text) {
    // The copy ends at the first non-ASCII character, so every narrow character stands for one
    // wide one and `used` is a valid index into `text`.
    if (c > 0x7F) break;
    narrow += static_cast<char>(c);
  }
  // strtoll would skip leading blanks; a number has to start at the first character here.
  if (narrow.empty() || narrow[0] == ' ' || narrow[0] == '\t') return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would be
  // mistaken for one of this call.
  errno = 0;
  const long long parsed = std::strtoll(narrow.c_str(), &end, 0);
  if (end == narrow.c_str()) return false;
  *value = errno == ERANGE && parsed > 0 ? LLONG_MAX : parsed;
  *used = static_cast<size_t>(end - narrow.c_str());
  return true;
}

// Four pattern bytes in file order and their mask.
struct Pattern {
  // A mask byte of 0 lets any file byte pass, which is how patterns shorter than four bytes work.
  BYTE bytes[4] = {};
  BYTE mask[4] = {};
  DWORD Number() const { return DWORD(bytes[0]) << 24 | DWORD(bytes[1]) << 16 | DWORD(bytes[2]) << 8 | bytes[3]; }
  DWORD Mask() const { return DWORD(mask[0]) << 24 | DWORD(mask[1]) << 16 | DWORD(mask[2]) << 8 | mask[3]; }
};

Pattern PatternOf(const Text& text) {
  Pattern pattern;
  LONGLONG value = 0;
  size_t used = 0;
  // The hexadecimal form fills all four bytes, highest first: "0x000001BA" becomes 00 00 01 BA
  // with a full mask.
  if (text.size() > 1 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X') && ParseInteger(text, &value, &used)) {
    const DWORD number = static_cast<DWORD>(value > 0x7FFFFFFF ? 0x7FFFFFFF : value);
    for (int i = 0; i < 4; ++i) {
      pattern.bytes[i] = static_cast<BYTE>(number >> (24 - 8 * i));
      pattern.mask[i] = 0xFF;
    }
    return pattern;
  }
  char ansi[8] = {};
  // At most four characters are converted, and the buffer has room for two bytes of each. "qt"
  // fills two bytes and leaves two masks at 0, so the last two file bytes are not compared.
  const int chars = WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size() < 4 ? text.size() : 4),
                                        ansi, sizeof(ansi), nullptr, nullptr);
  for (int i = 0; i < chars && i < 4; ++i) {
    pattern.bytes[i] = static_cast<BYTE>(ansi[i]);
    pattern.mask[i] = 0xFF;
  }
  return pattern;
}

std::u16string Printable(const BYTE* bytes) {
  std::u16string out;
  // For log lines: bytes outside printable ASCII are shown as dots, so 00 00 01 BA reads "....".
  for (int i = 0; i < 4; ++i) out += bytes[i] >= 0x20 && bytes[i] < 0x7F ? char16_t(bytes[i]) : u'.';
  return out;
}

struct Signature {
  Text row;
  Text token;
};

// The first 512 bytes of the file; false (logged) when it cannot be opened or read.
bool FileHead(LPCWSTR name, std::vector<BYTE>& head) {
  // Sharing for writing lets a file be examined while another process still has it open for
  // writing.
  HANDLE file = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CDecodeParser::GetFileType_new",
                u"###Err### CDecodeParser::GetFileTypeNew(%ws) - CreateFile() FAILED dwErr = %d\n", name,
                static_cast<INT>(GetLastError()));
    return false;
  }
  head.assign(512, 0);
  DWORD read = 0;
  const bool ok = ReadFile(file, head.data(), 512, &read, nullptr) != FALSE;
  if (!ok)
    VX_TRACE_AT(kSource, eVxLL_Error, "CDecodeParser::GetFileType_new",
                u"###Err### CDecodeParser::GetFileTypeNew - ReadFile('%s') FAILED dwErr = %d\n", name,
                static_cast<INT>(GetLastError()));
  CloseHandle(file);
  // The buffer is cut to the bytes really read, so a signature beyond the end of a short file
  // cannot match the zero filling. An empty file gives an empty head and still returns true.
  head.resize(ok ? read : 0);
  return ok;
}

// Whether the signature token "offset:pattern" matches the head of the file.
bool SignatureMatches(LPCWSTR name, const Signature& signature, const std::vector<BYTE>& head) {
  const Text& token = signature.token;
  LONGLONG offset = 0;
  size_t used = 0;
  // For "0x08:isom" the number ends at the colon with `used` 4, and the pattern is the text after
  // it. A token without a leading number, or with something else before the colon, does not match.
  if (!ParseInteger(token, &offset, &used) || offset < 0 || used >= token.size() || token[used] != u':') return false;
  // All four bytes must be present even for a shorter pattern, so with a full head of 512 bytes
  // the last usable offset is 508.
  if (offset + 4 > static_cast<LONGLONG>(head.size())) return false;
  const Pattern pattern = PatternOf(token.substr(used + 1));
  const BYTE* file = head.data() + offset;
  // Built just for the log lines; the comparison below works on single bytes under the mask.
  const DWORD fileNumber = DWORD(file[0]) << 24 | DWORD(file[1]) << 16 | DWORD(file[2]) << 8 | file[3];
  const std::u16string shown = Printable(pattern.bytes), found = Printable(file);
  VX_TRACE_AT(kSource, eVxLL_Trace, "CDecodeParser::GetFileType_new",
              u"CDecodeParser::GetFileTypeNew(%ws) - '%ws' Check:'%ws' ('%ws' %08X) File:('%ws' %08X) Mask:%08X\n", name,
              signature.row.c_str(), token.c_str(), shown.c_str(), pattern.Number(), found.c_str(), fileNumber,
              pattern.Mask());
  for (int i = 0; i < 4; ++i)
    if ((file[i] & pattern.mask[i]) != (pattern.bytes[i] & pattern.mask[i])) return false;
  VX_TRACE_AT(kSource, eVxLL_Info, "CDecodeParser::GetFileType_new",
              u"CDecodeParser::GetFileTypeNew(%ws) - FOUND '%ws' Check:'%ws' ('%ws' %08X) File:('%ws' %08X) "
              u"Mask:%08X\n",
              name, signature.row.c_str(), token.c_str(), shown.c_str(), pattern.Number(), found.c_str(), fileNumber,
              pattern.Mask());
  return true;
}

// A row copied out for matching. The node pointer keeps the XML node referenced while the texts
// are searched.
struct RowView {
  XMLNodePtr node;
  Text name;
  Text rules;
};

// The named rows with a non-empty rule list, in child order.
std::vector<RowView> RuleRows(CoXMLNode* table) {
  std::vector<RowView> rows;
  if (!table) return rows;
  for (int i = 0;; ++i) {
    XMLNodePtr child;
    if (!table->ChildGetByIndex(i, child)) break;
    RowView row;
    row.name = child.Peek()->NameRef();
    if (row.name.empty()) continue;
    CComBSTR text;
    child.Peek()->NodeValueGetStr(text);
    row.rules = text.m_str ? text.m_str : u"";
    // A row whose rules are missing or blank is left out, so it can be neither matched by name nor
    // give a signature.
    if (Trim(row.rules).empty()) continue;
    row.node = child;
    rows.push_back(std::move(row));
  }
  return rows;
}

// The first row with a token equal to `wanted` (lower-cased tokens).
const RowView* RowWithToken(const std::vector<RowView>& rows, const Text& wanted) {
  // `wanted` has to be lower-case already, since just the tokens are converted here. The result
  // points into `rows` and is valid as long as that vector is unchanged.
  for (const RowView& row : rows)
    for (const Text& token : Tokens(row.rules))
      if (Lower(token) == wanted) return &row;
  return nullptr;
}

void AttrSet(CoXMLNode* node, LPCWSTR name, LPCWSTR value) {
  // Null leaves the attribute alone, while an empty text is written.
  if (value) node->AttrStringSet(name, value, true);
}

BSTR Joined(BSTR description, LPCWSTR name) {
  Text text = description ? description : u"";
  text += u" - ";
  text += name;
  // The result is a new string that the caller must free or pass on; the description is read but
  // not freed. "Movie" and "AVI Splitter" give "Movie - AVI Splitter".
  return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

void DescriptionSet(BSTR* description, BSTR text) {
  if (!description) {
    // The function takes ownership of `text`, so it has to be freed when nobody wants it.
    SysFreeString(text);
    return;
  }
  // Callers build `text` from the old description before the call, which is why the old string can
  // be freed here.
  SysFreeString(*description);
  *description = text;
}

std::mutex& InstanceLock() {
  // The lock and the instance pointer are function statics, so both are ready at first use
  // whatever the start-up order of other modules.
  static std::mutex lock;
  return lock;
}
CDecodeParser*& InstancePointer() {
  static CDecodeParser* instance = nullptr;
  return instance;
}

}  // namespace

HRESULT CDecodeParser::Instance(CDecodeParser** out) {
  if (!VX_CHECK_TEXT_AT(kSource, out != nullptr, "_ppObject")) return E_POINTER;
  // Release takes the same lock, so the instance cannot be deleted between finding it and adding
  // the reference. The parser is handed out without its table being filled; that is left to
  // InitDecode.
  std::lock_guard guard(InstanceLock());
  CDecodeParser*& instance = InstancePointer();
  if (!instance) instance = new CDecodeParser();
  instance->AddRef();
  *out = instance;
  return S_OK;
}

ULONG CDecodeParser::Release() {
  std::lock_guard guard(InstanceLock());
  const LONG count = InterlockedDecrement(&m_nRefCount);
  if (count == 0) {
    // The shared pointer is cleared before the deletion, so the next call of Instance creates a
    // new parser instead of returning a dead one.
    if (InstancePointer() == this) InstancePointer() = nullptr;
    // The mutex is not a member, so the guard can still unlock it after the object is gone, and
    // the count returned is a local copy.
    delete this;
  }
  return static_cast<ULONG>(count);
}

void CDecodeParser::FiltersAdd(REFCLSID category, LPCWSTR label, HRESULT* result) {
  VX_FILTER_LIST* list = nullptr;
  *result = CMonikerWrapper::GetAllFilters(category, &list);
  if (FAILED(*result) || !list) return;
  // The names come in pairs, the filter's name at 2i and its moniker text at 2i + 1.
  LPWSTR* names = FilterListNames(list);
  for (DWORD i = 0; i < list->nCount; ++i) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "CDecodeParser::InitDecode", u"CDecodeParser::InitDecode() - %ws: '%s','%s'\n",
                label, names[2 * i], names[2 * i + 1]);
    // Keys are lower-cased because FilterByName looks them up that way. emplace keeps an existing
    // entry, so of two filters with the same name the first one added wins.
    m_mapFilters.emplace(Lower(names[2 * i]), Lower(names[2 * i + 1]));
  }
  // The map holds its own copies, so the list can go now.
  CoTaskMemFree(list);
}

HRESULT CDecodeParser::InitDecode() {
  CRWSynchroLock lock(m_lock, true);
  // The root node is created once and kept when a failed start is repeated, so a node handed out
  // by Table stays the one in use.
  if (m_pNode.IsEmpty()) {
    XMLNodePtr node;
    const HRESULT hr = CoXMLNode::CreateNamed(node, u"m-decode", nullptr);
    if (FAILED(hr)) return hr;
    m_pNode = node;
  }
  // S_FALSE tells the caller that the table was already filled; nothing is read again.
  if (m_bInitialized) return S_FALSE;
  m_pNode.Peek()->Clear();
  HRESULT hr = S_OK;
  // This category goes first so that its filters win over others of the same name. Its result is
  // overwritten by the next call, which alone decides whether the start fails.
  FiltersAdd(kCorvaneFilterCategory, u"Corvane", &hr);  // may be empty or missing: only names are lost
  FiltersAdd(CLSID_LegacyAmFilterCategory, u"DS", &hr);
  if (FAILED(hr)) {
    VX_ASSERT_HR_AT(kSource, hr);
    // The initialised flag is still false here, so a later call tries everything again; names
    // already in the map do no harm.
    return hr;
  }
  // Runs under the write lock taken above, as UpdateDefaults takes none itself.
  UpdateDefaults(kVxFileRegistryKey);
  m_bInitialized = true;
  return S_OK;
}

void CDecodeParser::UpdateDefaults(LPCWSTR key) {
  static CpuTickProbe probe(u"CDecodeParser::UpdateDefaults");
  CpuTickProbeScope timing(probe);
  CoXMLNode* table = m_pNode.Peek();
  if (!table) return;
  for (const DefaultRow& row : kRows) {
    XMLNodePtr child;
    // The last argument asks for a missing row to be created, where RowGet passes false and just
    // looks.
    if (!table->NodeGetByPath(child, row.name, true) || child.IsEmpty()) continue;
    CoXMLNode* node = child.Peek();
    if (row.rules) node->NodeValueSetStr(row.rules);
    AttrSet(node, u"Decode", row.decode);
    AttrSet(node, u"Splitter", row.splitter);
    AttrSet(node, u"VideoDecoder", row.video);
    AttrSet(node, u"AudioDecoder", row.audio);
    AttrSet(node, u"Parameters", row.parameters);
    // Adds the decoder lists for single codes: the AVI row, for example, gets an attribute XVID
    // beside its general VideoDecoder list.
    for (const DefaultCode& code : kCodes)
      if (lstrcmpW(code.row, row.name) == 0) node->AttrStringSet(code.code, code.decoders, true);
  }
  // The registry is loaded after the defaults, so its values are laid over rows that already
  // exist. The key and "\Decode" must fit 260 characters with the terminator.
  WCHAR path[260];
  swprintf_s(path, 260, u"%s\\Decode", key ? key : u"");
  VzAdivod::LoadFromRegistry(m_pNode, path, VzAdivod::eLM_NodeText);
}

XMLNodePtr CDecodeParser::Table() {
  // The lock covers the copying of the pointer, not what the caller then does with the node.
  CRWSynchroLock lock(m_lock, false);
  return m_pNode;
}

XMLNodePtr CDecodeParser::RowGet(LPCWSTR rowName) {
  XMLNodePtr row;
  // Takes no lock, so a caller needs to hold m_lock. A missing table or row gives an empty
  // pointer.
  if (CoXMLNode* table = m_pNode.Peek()) table->NodeGetByPath(row, rowName, false);
  return row;
}

// Tries the rules from the most specific to the costliest: fixed names, the bridge protocol,
// protocol with extension, protocol alone, extension, and last the signatures, which need the file
// opened. Within a step the first row in child order wins. An empty result means that nothing
// matched or the named row does not exist.
XMLNodePtr CDecodeParser::GetFileType_new(LPCWSTR fileName) {
  CRWSynchroLock lock(m_lock, false);
  const Text name = fileName ? fileName : u"";
  // An empty or null name is treated like a fixed source and not as an unknown file.
  bool fixed = name.empty();
  for (LPCWSTR source : kFixedSources) fixed = fixed || lstrcmpiW(name.c_str(), source) == 0;
  if (fixed) {
    VX_TRACE_AT(kSource, eVxLL_Info, "CDecodeParser::GetFileType_new",
                u"CDecodeParser::GetFileTypeNew(%ws) - 'IMG' (fixed)\n", name.c_str());
    // The default table has no row of this name, so the result is empty unless one was added to
    // the table.
    return RowGet(u"IMG");
  }
  Text extension = ExtensionOf(name);
  const Text protocol = ProtocolOf(name);
  // Found by row name before the rules are read, so changed rule texts cannot redirect this
  // protocol.
  if (protocol == u"zrbridge://") return RowGet(u"ZRBRIDGE");

  const std::vector<RowView> rows = RuleRows(m_pNode.Peek());
  if (!protocol.empty()) {
    if (const RowView* row = RowWithToken(rows, protocol + u"*" + extension)) {
      VX_TRACE_AT(kSource, eVxLL_Info, "CDecodeParser::GetFileType_new",
                  u"CDecodeParser::GetFileTypeNew(%ws) - '%ws' FULL Protocol:'%ws' Check Str:'%ws'\n", name.c_str(),
                  row->name.c_str(), protocol.c_str(), row->rules.c_str());
      return row->node;
    }
    if (const RowView* row = RowWithToken(rows, protocol)) {
      VX_TRACE_AT(kSource, eVxLL_Info, "CDecodeParser::GetFileType_new",
                  u"CDecodeParser::GetFileTypeNew(%ws) - '%ws' Protocol:'%ws' Check Str:'%ws'\n", name.c_str(),
                  row->name.c_str(), protocol.c_str(), row->rules.c_str());
      return row->node;
    }
    extension.clear();  // names with a protocol are never matched by extension
  }

  // Signatures are gathered during the extension search but tried after it, so an extension in a
  // later row wins over a signature in an earlier one.
  std::vector<Signature> signatures;
  for (const RowView& row : rows) {
    for (const Text& token : Tokens(row.rules)) {
      // With a protocol the extension is empty here, and the loop does no more than gather
      // signatures.
      if (!extension.empty() && Lower(token) == extension) {
        VX_TRACE_AT(kSource, eVxLL_Info, "CDecodeParser::GetFileType_new",
                    u"CDecodeParser::GetFileTypeNew(%ws) - '%ws' Ext:'%ws' Check Str:'%ws'\n", name.c_str(),
                    row.name.c_str(), extension.c_str(), row.rules.c_str());
        return row.node;
      }
      if (IsSignature(token)) signatures.push_back({row.name, token});
    }
  }

  std::vector<BYTE> head;
  // The file is opened once for all signatures, and not at all when the rules contain none.
  if (!signatures.empty() && FileHead(name.c_str(), head)) {
    for (const Signature& signature : signatures) {
      if (!SignatureMatches(name.c_str(), signature, head)) continue;
      XMLNodePtr row = RowGet(signature.row.c_str());
      // The row was read from this same table under the same lock, so it is expected to be found
      // again.
      VX_ASSERT_TEXT_AT(kSource, !row.IsEmpty(), "pNode");
      return row;
    }
  }
  VX_TRACE_AT(kSource, eVxLL_Warning, "CDecodeParser::GetFileType_new",
              u"WARNING !!! CDecodeParser::GetFileTypeNew(%ws) - UNKNOWN FILE\n", name.c_str());
  return XMLNodePtr();
}

// Creates a filter from "{class id}", an "@" moniker or a plain name; when one of the first two
// fails, the same text is tried as a name. `description` goes in and out: its old text appears in
// the log and is replaced on success, so it must be null or point to a string that may be freed.
HRESULT CDecodeParser::CreateFilter(LPCWSTR name, IBaseFilter** filter, BSTR* description) {
  if (!VX_CHECK_TEXT_AT(kSource, name && filter, "_pszName && _ppFilter")) return E_INVALIDARG;
  *filter = nullptr;
  // Held to the end because FilterByName reads the name map; an InitDecode on another thread waits
  // until the creation is done.
  CRWSynchroLock lock(m_lock, false);
  const LPCWSTR described = description && *description ? *description : u"";
  CLSID clsid{};
  if (name[0] == u'{' && SUCCEEDED(CLSIDFromString(name, &clsid))) {
    HRESULT hr = E_UNEXPECTED;
    try {
      hr = CoCreateInstanceNoOuter(clsid, CLSCTX_ALL, IID_IBaseFilter, reinterpret_cast<void**>(filter));
    } catch (...) {
      hr = E_UNEXPECTED;  // a fault raised by the foreign filter's code
    }
    // A success without an object is treated as a failure and goes on to the name lookup.
    if (SUCCEEDED(hr) && *filter) {
      VX_TRACE_AT(kSource, eVxLL_Info, "CDecodeParser::CreateFilter", u"CDecodeParser::CreateFilter('%ws') Use CLSID:%ws\n",
                  described, name);
      // The old description becomes the prefix here and for monikers, whereas FilterByName
      // replaces it with the name alone.
      DescriptionSet(description, Joined(description ? *description : nullptr, name));
      return S_OK;
    }
    VX_TRACE_AT(kSource, eVxLL_Warning, "CDecodeParser::CreateFilter",
                u"WARNING !!! CDecodeParser::CreateFilter('%ws') SEH_CoCreateInstance(%ws) FAILED hr=0x%08X (TRY Name)\n",
                described, name, hr);
  } else if (name[0] == u'@') {
    HRESULT hr = CMonikerWrapper::GetFilter(name, filter);
    // Positive success codes count as failures, so that S_OK is the one result taken as a created
    // filter.
    if (hr > 0) hr = E_FAIL;
    if (hr == S_OK) {
      VX_TRACE_AT(kSource, eVxLL_Info, "CDecodeParser::CreateFilter",
                  u"CDecodeParser::CreateFilter('%ws') Use Moniker:%ws\n", described, name);
      DescriptionSet(description, Joined(description ? *description : nullptr, name));
      return S_OK;
    }
    VX_TRACE_AT(kSource, eVxLL_Warning, "CDecodeParser::CreateFilter",
                u"WARNING !!! CDecodeParser::CreateFilter('%ws') CMonikerWrapper::GetFilter(%ws) FAILED hr=0x%08X (TRY "
                u"Name)\n",
                described, name, hr);
  }
  // The earlier error was logged but is not returned: a class id that fails and is no known name
  // ends in ERROR_FILE_NOT_FOUND.
  return FilterByName(name, filter, description);
}

HRESULT CDecodeParser::FilterByName(LPCWSTR name, IBaseFilter** filter, BSTR* description) {
  const LPCWSTR described = description && *description ? *description : u"";
  // The caller must hold m_lock. The key is folded as in FiltersAdd, so "avi splitter" finds "AVI
  // Splitter".
  const auto found = m_mapFilters.find(Lower(name));
  if (found == m_mapFilters.end()) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "CDecodeParser::CreateFilter",
                u"WARNING !!! CDecodeParser::CreateFilter('%ws') m_mapFilters.find(%ws)  - NOT FOUND\n", described, name);
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  // Points into the map entry, so it is valid only while the caller's lock keeps the map
  // unchanged.
  const LPCWSTR display = found->second.c_str();
  VX_TRACE_AT(kSource, eVxLL_Trace, "CDecodeParser::CreateFilter",
              u"CDecodeParser::CreateFilter('%ws') Found Name:%ws -> Moniker:%ws\n", described, name, display);
  HRESULT hr = CMonikerWrapper::GetFilter(display, filter);
  // As in CreateFilter, a positive code becomes a failure, so the test below sees S_OK or an
  // error.
  if (hr > 0) hr = E_FAIL;
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CDecodeParser::CreateFilter",
                u"###Err### CDecodeParser::CreateFilter('%ws') (NAME) CMonikerWrapper::GetFilter(%ws) FAILED hr=0x%08X "
                u"(TRY Name)\n",
                described, display, hr);
    return hr;
  }
  VX_TRACE_AT(kSource, eVxLL_Info, "CDecodeParser::CreateFilter", u"CDecodeParser::CreateFilter('%ws') Use Name:%ws (%ws)\n",
              described, name, display);
  DescriptionSet(description, SysAllocString(name));
  return S_OK;
}
