/*
 * Keeps checksums of frames by start time and compares later passes of the same stream against
 * them. Check reads a frame's checksum, picks the store that fits the frame's format and adds the
 * entry; the outcome is counted in the XML node. A change of format or file name goes through
 * Close, which saves the current store to a file beside the media file, and Reload then loads the
 * one for the new format. The store and the analyzer each have their own lock, the analyzer's
 * guarding its store pointer.
 */
#include "Helpers/VxCheckSum.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "Base/VxClock.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "Base/VxText.h"
#include "Base/VxVideoFormat.h"
#include "Helpers/VxStat.h"
#include "TypeLib/Quorvel.h"
#include "XML/XMLProps.h"
#include "windows.h"

namespace {
constexpr char kSource[] = "Include\\Helpers\\VxCheckSum";
// A record is 48 bytes of time, 4 of video checksum, 4 of audio checksum and 8 of extra data.
// Existing files depend on these sizes and offsets.
constexpr DWORD kRecord = 64;
constexpr DWORD kTimeBytes = sizeof(VX_TIME);  // 48, padding included
static_assert(kTimeBytes == 48);

// Holds the lock for a scope and remembers the mode, because an SRW lock must be released the way
// it was acquired. These locks are not recursive: a method holding one must not call another that
// takes the same lock.
class SharedLock {
 public:
  explicit SharedLock(SRWLOCK& lock, bool exclusive) : lock_(lock), exclusive_(exclusive) {
    exclusive ? AcquireSRWLockExclusive(&lock_) : AcquireSRWLockShared(&lock_);
  }
  ~SharedLock() { exclusive_ ? ReleaseSRWLockExclusive(&lock_) : ReleaseSRWLockShared(&lock_); }
  SharedLock(const SharedLock&) = delete;
  SharedLock& operator=(const SharedLock&) = delete;

 private:
  SRWLOCK& lock_;
  bool exclusive_;
};

void RecordWrite(const FrameCS& cs, BYTE* out) {
  // Clearing first gives the padding between the copied fields a fixed value of zero, so equal
  // entries produce equal bytes.
  std::memset(out, 0, kRecord);
  std::memcpy(out, &cs.m_time.rtStartTime, 8);
  std::memcpy(out + 8, &cs.m_time.rtEndTime, 8);
  std::memcpy(out + 16, &cs.m_time.tcFrame, sizeof(VX_TIMECODE));
  std::memcpy(out + 40, &cs.m_time.eFFlags, 4);
  const DWORD video = cs.Video(), audio = cs.Audio();
  std::memcpy(out + 48, &video, 4);
  std::memcpy(out + 52, &audio, 4);
  std::memcpy(out + 56, &cs.m_llExtra, 8);
}

// Fills the time field by field and leaves its padding alone, so callers pass a zeroed VX_TIME.
// The checksum has video in the low half and audio in the high half: video 0x11111111 and audio
// 0x22222222 give 0x2222222211111111.
void RecordRead(const BYTE* in, VX_TIME* time, LONGLONG* checksum, LONGLONG* extra) {
  std::memcpy(&time->rtStartTime, in, 8);
  std::memcpy(&time->rtEndTime, in + 8, 8);
  std::memcpy(&time->tcFrame, in + 16, sizeof(VX_TIMECODE));
  std::memcpy(&time->eFFlags, in + 40, 4);
  DWORD video = 0, audio = 0;
  std::memcpy(&video, in + 48, 4);
  std::memcpy(&audio, in + 52, 4);
  *checksum = static_cast<LONGLONG>((ULONGLONG{audio} << 32) | video);
  std::memcpy(extra, in + 56, 8);
}

// Reads up to `size` bytes; the count read, 0 at the end or on an error.
DWORD ReadSome(HANDLE file, void* buffer, DWORD size) {
  DWORD got = 0;
  return ::ReadFile(file, buffer, size, &got, nullptr) ? got : 0;
}

bool VideoSpecified(const VX_VID_PROPS& v) {
  return (v.eVideoFormat != 94 && v.eVideoFormat > 0) || (v.nWidth && v.nHeight && v.nRowBytes);
}
bool AudioSpecified(const VX_AUD_PROPS& a) {
  const LONG bits = a.nBitsPerSample;
  return a.nChannels >= 1 && a.nChannels <= 128 && a.nSamplesPerSec > 800 &&
         (bits == 16 || bits == 20 || bits == 24 || bits == 32 || bits == -32);
}

// Percent-escapes what could leave the folder or name another one: "%", "/", "\", and a dot that
// starts the name or follows another dot.
std::u16string EscapeStreamName(std::u16string_view name) {
  // For example, "a..b/c" becomes "a.%2Eb%2Fc". An empty name becomes "_", so that the path does
  // not end at the folder.
  std::u16string out;
  for (size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i];
    if (c == u'%')
      out += u"%25";
    else if (c == u'/')
      out += u"%2F";
    else if (c == u'\\')
      out += u"%5C";
    else if (c == u'.' && (i == 0 || name[i - 1] == u'.'))
      out += u"%2E";
    else
      out += c;
  }
  if (out.empty()) out.push_back(u'_');
  return out;
}

// A path that may be (over)written with a store: absent, or a regular file whose complete records
// run in ascending time order with fewer than 64 stray bytes after them.
bool MayHoldStore(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) return true;
  // A status that cannot be read also ends here, so a path in doubt is not overwritten.
  if (status.type() != std::filesystem::file_type::regular) return false;
  HANDLE file = CreateFileW(path.u16string().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool store = true, first = true;
  LONGLONG last = 0;
  BYTE record[kRecord];
  DWORD got = 0;
  while (store && (got = ReadSome(file, record, kRecord)) == kRecord) {
    VX_TIME time{};
    LONGLONG checksum = 0, extra = 0;
    RecordRead(record, &time, &checksum, &extra);
    // Save walks a map keyed by start time, so a real store has strictly rising times. An equal or
    // smaller one marks a foreign file.
    store = first || time.rtStartTime > last;
    last = time.rtStartTime;
    first = false;
  }
  CloseHandle(file);
  // An empty file passes, and 130 bytes pass as two records with 2 stray bytes if the times rise.
  // A 10-byte file is refused, as it holds no complete record.
  return store && (got == 0 || !first);
}
}  // namespace

// ---- FrameCS ----

HRESULT FrameCS::Create(FrameCS** ppObject, const VX_TIME* time, LONGLONG checksum) {
  if (!VX_CHECK_AT(kSource, ppObject)) return E_POINTER;
  FrameCS* cs = new FrameCS();
  if (time) cs->m_time = *time;
  cs->m_llChecksum = checksum;
  // This reference belongs to the caller, who has to release it.
  cs->AddRef();
  *ppObject = cs;
  return S_OK;
}

// ---- VxCSDeque ----

HRESULT VxCSDeque::Create(VxCSDeque** ppObject) {
  if (!ppObject) return E_POINTER;
  *ppObject = new VxCSDeque();
  (*ppObject)->AddRef();
  return S_OK;
}

// Returns 0 for a null entry or one whose time and checksum are already stored, -1 when the time
// is stored with another checksum, and otherwise a positive set of flags. On -1 the stored entry
// stays in place and is handed out through ppStored.
int VxCSDeque::Add(FrameCS* entry, FrameCS** ppStored) {
  if (ppStored) *ppStored = nullptr;
  if (!entry) return 0;
  SharedLock lock(m_lock, true);
  const LONGLONG key = entry->m_time.rtStartTime;
  auto found = m_mapTimes.find(key);
  if (found != m_mapTimes.end()) {
    if (found->second->m_llChecksum == entry->m_llChecksum) return 0;
    if (ppStored) found->second.CopyTo(ppStored);
    return -1;
  }
  m_mapTimes.emplace(key, entry);
  int flags = kAdded;
  // The second index groups the same entries by checksum, so one checksum can list several start
  // times.
  auto sums = m_mapChecksums.find(entry->m_llChecksum);
  if (sums == m_mapChecksums.end()) {
    sums = m_mapChecksums.emplace(entry->m_llChecksum, std::map<LONGLONG, CComPtr<FrameCS>>{}).first;
    flags |= kChecksumNew;
  }
  if (sums->second.emplace(key, entry).second) flags |= kTimeAdded;
  VX_ASSERT_AT(kSource, (flags & 6) != 4);
  return flags;
}

// Both indexes hold references to the entries, so they are emptied together under one lock.
void VxCSDeque::Clear() {
  SharedLock lock(m_lock, true);
  m_mapTimes.clear();
  m_mapChecksums.clear();
}

int VxCSDeque::Count() {
  SharedLock lock(m_lock, false);
  return static_cast<int>(m_mapTimes.size());
}

int VxCSDeque::ChecksumCount() {
  SharedLock lock(m_lock, false);
  return static_cast<int>(m_mapChecksums.size());
}

int VxCSDeque::Save(LPCWSTR fileName) {
  // CREATE_ALWAYS empties an existing file before the first record is written, which is why Close
  // checks the path with MayHoldStore beforehand.
  HANDLE file = CreateFileW(fileName, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  const int count = SaveToHandle(file);
  CloseHandle(file);
  return count;
}

int VxCSDeque::SaveToHandle(HANDLE hFile) {
  if (!VX_CHECK_AT(kSource, hFile != INVALID_HANDLE_VALUE && hFile != nullptr)) return -1;
  // The shared lock lasts through the writing: Add and Clear wait, while counting can go on.
  SharedLock lock(m_lock, false);
  int count = 0;
  BYTE record[kRecord];
  for (const auto& [key, cs] : m_mapTimes) {
    RecordWrite(*cs, record);
    DWORD written = 0;
    // A failed or short write ends the loop, and the count returned covers the complete records
    // before it.
    if (!WriteFile(hFile, record, kRecord, &written, nullptr) || written != kRecord) break;
    ++count;
  }
  return count;
}

int VxCSDeque::Load(LPCWSTR fileName) {
  HANDLE file = CreateFileW(fileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  // Returns before anything is cleared, so a file that cannot be opened leaves the current entries
  // as they were.
  if (file == INVALID_HANDLE_VALUE) return -1;
  const int count = LoadFromHandle(file);
  CloseHandle(file);
  return count;
}

int VxCSDeque::LoadFromHandle(HANDLE hFile) {
  // Clear and Add take the exclusive lock themselves, so this method must not hold it.
  Clear();
  BYTE record[kRecord];
  for (;;) {
    // Read as the three parts of a record; a partial record ends the file.
    if (ReadSome(hFile, record, kTimeBytes) != kTimeBytes) break;
    if (ReadSome(hFile, record + kTimeBytes, 8) != 8) break;
    if (ReadSome(hFile, record + kTimeBytes + 8, 8) != 8) break;
    VX_TIME time{};
    LONGLONG checksum = 0, extra = 0;
    RecordRead(record, &time, &checksum, &extra);
    CComPtr<FrameCS> cs;
    FrameCS::Create(&cs, &time, checksum);
    cs->m_llExtra = extra;
    Add(cs);
  }
  // Counts what is stored, not what was read: of several records with one start time, the first is
  // kept.
  return Count();
}

// ---- VxCSAnalyzer ----

VxCSAnalyzer::~VxCSAnalyzer() { Close(); }

void VxCSAnalyzer::FileNameSet(LPCWSTR name) {
  const std::u16string_view now = m_cbsFileName.m_str ? std::u16string_view(m_cbsFileName.m_str) : u"";
  const std::u16string_view next = name ? std::u16string_view(name) : u"";
  if (now == next) return;
  // Close builds its path from the old name, so it has to run before the name changes. A null and
  // an empty name compare as equal.
  Close();
  m_cbsFileName = name;
}

// The stream name is the video text followed by the audio text, so each format described
// differently gets its own store. Blanks and colons are replaced: "a b:c" becomes "a_b|c".
CComBSTR VxCSAnalyzer::StreamNameGet(const VX_AV_PROPS* props) {
  WCHAR video[512] = {}, audio[256] = {};
  VidPropsToStr(&props->vidProps, video);
  VxText::AudPropsToStr(&props->audProps, audio);
  std::u16string name = video;
  name += audio;
  for (char16_t& c : name) {
    if (c == u' ') c = u'_';
    if (c == u':') c = u'|';
  }
  return CComBSTR(name.c_str());
}

CComBSTR VxCSAnalyzer::StreamPathGet(LPCWSTR fileName, const VX_AV_PROPS* props) {
  return SidecarPathGet(fileName, StreamNameGet(props));
}

// For "clip.mov" and "a/b" this gives "clip.mov.streams/a%2Fb". The slash is escaped, so the
// description stays a single file name inside the folder.
CComBSTR VxCSAnalyzer::SidecarPathGet(LPCWSTR fileName, LPCWSTR description) {
  std::u16string path = fileName ? fileName : u"";
  path += u".streams/";
  path += EscapeStreamName(description ? std::u16string_view(description) : u"");
  return CComBSTR(path.c_str());
}

// The returned reference keeps the store alive for the caller even if Close drops the member
// meanwhile.
CComPtr<VxCSDeque> VxCSAnalyzer::StoreGet() {
  SharedLock lock(m_lock, false);
  return m_pStore;
}

// Saves the store under the name of the current format, then forgets both. The store is dropped
// even when the path is refused or the save fails. A second call finds no store and writes
// nothing.
void VxCSAnalyzer::Close() {
  CComPtr<VxCSDeque> store = StoreGet();
  if (store && m_cbsFileName.Length()) {
    VX_ASSERT_TEXT_AT(kSource, VideoSpecified(m_avCurrentProps.vidProps) || AudioSpecified(m_avCurrentProps.audProps),
                      "IsSpecified(&m_avCurrentProps.vidProps) || IsSpecified(&m_avCurrentProps.audProps)");
    const CComBSTR path = StreamPathGet(m_cbsFileName, &m_avCurrentProps);
    const std::filesystem::path file(std::u16string(path.m_str));
    std::error_code ec;
    // The result is not looked at, because the folder may exist already; the is_directory test
    // below decides. Just the last folder level is created.
    std::filesystem::create_directory(file.parent_path(), ec);
    if (!std::filesystem::is_directory(file.parent_path(), ec) || !MayHoldStore(file))
      VX_TRACE_AT(kSource, eVxLL_Error, "VxCSAnalyzer::Close",
                  u"###Err### VxCSAnalyzer::Close(): '%s' is not a checksum store: not overwritten\n", path.m_str);
    else if (store->Save(path) < 0)
      VX_TRACE_AT(kSource, eVxLL_Error, "VxCSAnalyzer::Close", u"###Err### VxCSAnalyzer::Close(): Save('%s') FAILED\n",
                  path.m_str);
  }
  {
    SharedLock lock(m_lock, true);
    m_pStore.Release();
  }
  m_avCurrentProps = VX_AV_PROPS{};
}

void VxCSAnalyzer::Reload(const VX_AV_PROPS& props, int mode, CoXMLNode* node) {
  // Must come first: it saves the old store under the old format, which is overwritten at the end
  // of this method.
  Close();
  CComPtr<VxCSDeque> store;
  VxCSDeque::Create(&store);
  VX_ASSERT_AT(kSource, store != nullptr);
  const INT loaded = store->Load(StreamPathGet(m_cbsFileName, &props));
  // A negative mode starts afresh: the number of loaded records is noted as cs_reset and the
  // records are dropped, so the coming frames build a new reference.
  if (mode < 0) {
    PropsIntSet(node, u"cs_reset", &loaded, true, false);
    store->Clear();
  } else {
    PropsIntSet(node, u"cs_loaded", &loaded, true, false);
  }
  // These counters belong to the previous store, so they are removed before counting starts for
  // the new one.
  static const LPCWSTR kCounters[] = {u"cs_audio_fail", u"cs_video_fail", u"cs_checked", u"cs_added", nullptr};
  node->AttrRemove(kCounters);
  {
    // The store is published after loading, so StoreGet does not hand out a half-filled one.
    SharedLock lock(m_lock, true);
    m_pStore = store;
  }
  m_avCurrentProps = props;
}

// Returns -1 when the frame, node or file name is missing, -2 when the frame carries no checksum,
// and 0 once it was compared or added. A mismatch also returns 0 and shows up in the node's
// counters.
int VxCSAnalyzer::Check(IUnknown* frame, int mode, CoXMLNode* node) {
  if (!VX_CHECK_AT(kSource, frame && node)) return -1;
  if (!VX_CHECK_AT(kSource, m_cbsFileName.m_str)) return -1;
  VX_AV_PROPS props{};
  FrameInfoGet(&props, frame);
  VX_TIME time = FrameTimeGet(frame);
  CComPtr<IQvSideData> side;
  if (FAILED(frame->QueryInterface(IID_IQvSideData, reinterpret_cast<void**>(&side))) || !side) return -2;
  LONG size = 0;
  LONGLONG checksum = 0;
  // A checksum of 0 is treated as absent, so such a frame is neither stored nor compared.
  if (FAILED(side->QvDataGet(CComBSTR(u"__crc32a_"), &size, &checksum)) || checksum == 0) return -2;

  CComPtr<VxCSDeque> store = StoreGet();
  // Covers the first frame, when there is no store yet, and a frame whose format differs from the
  // current one. A result of 1 is taken as the same format.
  if (!store || AVPropsCompare(&m_avCurrentProps, &props) != 1) {
    Reload(props, mode, node);
    store = StoreGet();
  }
  CComPtr<FrameCS> cs;
  FrameCS::Create(&cs, &time, checksum);
  if (!VX_CHECK_AT(kSource, cs != nullptr)) return -1;
  CComPtr<FrameCS> stored;
  const int result = store->Add(cs, &stored);
  if (result < 0 && stored) {
    // The halves are compared separately, so a fault is put down to sound or picture. Stored
    // 0x0000000A0000000B against 0x0000000A0000000C sets cs_video_fail alone.
    if (stored->Audio() != cs->Audio()) {
      VxStat::StatSet(node, u"cs_audio_fail", 1);
      if (mode > 0)
        stored->m_llChecksum = static_cast<LONGLONG>((ULONGLONG{cs->Audio()} << 32) | stored->Video());
    }
    if (stored->Video() != cs->Video()) {
      VxStat::StatSet(node, u"cs_video_fail", 1);
      if (mode > 0)
        stored->m_llChecksum = static_cast<LONGLONG>((ULONGLONG{stored->Audio()} << 32) | cs->Video());
    }
  } else if (result > 0) {
    VxStat::StatSet(node, u"cs_added", 1);
  } else if (result == 0) {
    VxStat::StatSet(node, u"cs_checked", 1);
  }
  return 0;
}
