/*
 * Keeps the formats chosen for the input, convert and override slots, works out the output format
 * from them, and serves the lists of formats a client can pick from. VideoSet and AudioSet check a
 * request, complete it and store it; for the convert slot they also give the result back so that
 * the caller can pass it on. FormatUpdate takes a new input format, lays the override and convert
 * slots over it and returns which parts change. One read/write lock, m_lock, covers slots and
 * lists; the Fill helpers expect it to be held already.
 */
#include "Devices/VxFormats.h"

#include <cmath>
#include <cstdlib>

#include "Base/VxFourCC.h"
#include "Base/VxFormatText.h"
#include "Base/VxLog.h"
#include "Base/VxSettings.h"
#include "Base/VxText.h"
#include "Base/VxVidPropsComplete.h"
#include "Base/VxVideoFormat.h"
#include "DirectX/VxPropsHelper.h"

namespace {
constexpr char kSource[] = "Include\\Devices\\VxFormatImpl";
constexpr HRESULT kTypeNotAccepted = static_cast<HRESULT>(0x8004022A);  // VFW_E_TYPE_NOT_ACCEPTED
constexpr LONG kDisabled = 94;                                          // eVxVF_Disabled

bool TypeValid(eVxFormatType type) { return static_cast<INT>(type) >= 0 && static_cast<INT>(type) < CVxFormatCore::kSlots; }

// The assertion's return value can also let a bad type through, so callers test TypeValid again
// before they index an array with it.
bool TypeChecked(eVxFormatType type) {
  return _ASSERT_IMPL::__AssertEx(TypeValid(type), kSource, __LINE__,
                                  "(int)_eFormatType >= 0 && (int)_eFormatType < "
                                  "(sizeof(m_arrVideoFormat)/sizeof((m_arrVideoFormat)[0]))") == 1 ||
         TypeValid(type);
}

// The index-th entry of a slot's format list (filled first when empty) and its text; S_FALSE (with a
// trace line naming `function`) for an index outside the list.
template <class Props, class Fill, class Text>
HRESULT FormatEntryGet(CRWSynchroLiteRW& lockList, std::vector<Props>& list, Fill fill, const char* function,
                       LONG index, Props* props, BSTR* name, Text text) {
  // The entry is copied out under the lock, so the text and the BSTR are made after its release.
  // The lock is taken for writing because fill may build the list.
  Props entry{};
  {
    CRWSynchroLock lock(lockList, true);
    if (list.empty()) fill();
    if (index < 0 || index >= static_cast<LONG>(list.size())) {
      VX_TRACE_AT(kSource, eVxLL_Error, function, u"Index is incorrect (is device closed?)");
      return S_FALSE;
    }
    entry = list[index];
  }
  if (props) *props = entry;
  if (name) {
    WCHAR buffer[256];
    *name = SysAllocString(text(&entry, buffer));
  }
  return S_OK;
}

// Standard-definition pictures: 720 wide at 576, 486 or 480 lines, or the SD rows of the table.
bool IsStandardDefinition(const VX_VID_PROPS& v) {
  const LONG h = std::labs(v.nHeight);
  if (std::labs(v.nWidth) == 720 && (h == 576 || h == 486 || h == 480)) return true;
  return v.eVideoFormat >= 1 && v.eVideoFormat <= 5;
}

bool AudSame(const VX_AUD_PROPS& a, const VX_AUD_PROPS& b) {
  return a.nChannels == b.nChannels && a.nSamplesPerSec == b.nSamplesPerSec && a.nBitsPerSample == b.nBitsPerSample;
}

bool VidSame(const VX_VID_PROPS& a, const VX_VID_PROPS& b) {
  return a.eVideoFormat == b.eVideoFormat && VidPropsEqual(&a, &b, 0);
}

// HDYC counts as UYVY and RGB32 as ARGB32.
DWORD FccFamily(DWORD fcc) {
  if (fcc == static_cast<DWORD>(eQvCC_HDYC)) return static_cast<DWORD>(eQvCC_UYVY);
  if (fcc == static_cast<DWORD>(eQvCC_RGB32)) return static_cast<DWORD>(eQvCC_ARGB32);
  return fcc;
}

void TraceSet(const char* function, eVxFormatType type, LPCWSTR text) {
  // Every valid slot is traced under the first slot's name, as the logs have always shown it.
  VX_TRACE_AT(kSource, eVxLL_Trace, function, u"(%ws, %ws)", TypeValid(type) ? u"eQvT_Input" : u"###eQvT_Wrong###",
              text);
}
}  // namespace

// Tells a record that can stand alone from a partial one. A rate of 25 with nothing else passes
// FormatVidSetsAnything but not this test, and so does not replace the stored input in
// FormatUpdate. The disabled code fails even with a size and a FourCC.
bool FormatVidIsSet(const VX_VID_PROPS& v) {
  return v.eVideoFormat != kDisabled && (v.eVideoFormat > 0 || (v.nWidth > 0 && v.nHeight != 0 && v.fccType != 0));
}

bool FormatVidSetsAnything(const VX_VID_PROPS& v) {
  return v.dblRate > 0 || v.eVideoFormat != 0 || v.fccType != 0 || (v.nAspectX > 0 && v.nAspectY > 0) ||
         (v.nWidth > 0 && v.nHeight != 0) || v.eInterlace != 0;
}

// A zero in channels, rate or bits fails, which is how partial requests are told from complete
// ones. The rate bound is strict: 800 fails and 801 passes.
bool FormatAudIsValid(const VX_AUD_PROPS& a) {
  const LONG b = a.nBitsPerSample;
  return a.nChannels >= 1 && a.nChannels <= 128 && a.nSamplesPerSec > 800 &&
         (b == 16 || b == 20 || b == 24 || b == 32 || b == -32);
}

CVxFormatCore::CVxFormatCore() = default;
CVxFormatCore::~CVxFormatCore() = default;

void CVxFormatCore::VideoFormatsFill(INT slot) { VideoCandidates(m_arrVideoFormat[slot]); }
void CVxFormatCore::AudioFormatsFill(INT slot) { AudioCandidates(m_arrAudioFormat[slot]); }

// Builds 95 entries whose position equals their format code: 0 to 93 from the loop, then the
// disabled record at 94 with its other fields zero. Inserting or skipping an entry would break
// that match.
void CVxFormatCore::VideoCandidates(std::vector<VX_VID_PROPS>& list) {
  list.clear();
  list.reserve(kDisabled + 1);
  for (LONG code = 0; code < kDisabled; ++code) {
    VX_VID_PROPS v{};
    VidPropsInit(&v, code, 0, 0, true);
    v.eVideoFormat = static_cast<eVxVideoFormat>(code);
    VidPropsRowBytesFix(&v, false, true);
    list.push_back(v);
  }
  VX_VID_PROPS disabled{};
  disabled.eVideoFormat = static_cast<eVxVideoFormat>(kDisabled);
  list.push_back(disabled);
}

// Gives 218 entries: automatic, 3 x 8 x 9 combinations, and disabled. Channels vary fastest, so 2
// channels at 48000 and 16 bits has index 1 + 0 x 72 + 1 x 9 + 0 = 10. Reordering the tables
// shifts the indexes that clients get.
void CVxFormatCore::AudioCandidates(std::vector<VX_AUD_PROPS>& list) {
  static constexpr LONG kBits[] = {16, -32, 32};
  static constexpr LONG kRates[] = {96000, 48000, 44100, 32000, 22050, 16000, 11025, 8000};
  static constexpr LONG kChannels[] = {2, 4, 6, 8, 10, 12, 14, 16, 1};
  list.clear();
  list.push_back(VX_AUD_PROPS{});  // automatic
  for (LONG bits : kBits)
    for (LONG rate : kRates)
      for (LONG channels : kChannels) list.push_back(VX_AUD_PROPS{channels, rate, bits, 0});
  list.push_back(VX_AUD_PROPS{-1, 0, 0, 0});  // disabled
}

// Passing an empty list makes the next lookup fill the slot again through VideoFormatsFill.
void CVxFormatCore::VideoListSet(eVxFormatType type, std::vector<VX_VID_PROPS> list) {
  if (!TypeValid(type)) return;
  CRWSynchroLock lock(m_lock, true);
  m_arrVideoFormat[type] = std::move(list);
}

void CVxFormatCore::AudioListSet(eVxFormatType type, std::vector<VX_AUD_PROPS> list) {
  if (!TypeValid(type)) return;
  CRWSynchroLock lock(m_lock, true);
  m_arrAudioFormat[type] = std::move(list);
}

bool CVxFormatCore::VideoListEmpty(eVxFormatType type) {
  if (!TypeValid(type)) return false;
  CRWSynchroLock lock(m_lock, false);
  return m_arrVideoFormat[type].empty();
}

bool CVxFormatCore::AudioListEmpty(eVxFormatType type) {
  if (!TypeValid(type)) return false;
  CRWSynchroLock lock(m_lock, false);
  return m_arrAudioFormat[type].empty();
}

VX_AV_PROPS CVxFormatCore::Record(const Formats& formats) {
  VX_AV_PROPS record{};
  record.vidProps = formats.vidProps;
  record.audProps = formats.audProps;
  return record;
}

VX_AV_PROPS CVxFormatCore::InputGet() {
  CRWSynchroLock lock(m_lock, false);
  return Record(m_Input);
}

// Stores both records without a check, so an unset input read by InputGet can be put back;
// FormatUpdate would skip it.
void CVxFormatCore::InputRestore(const VX_AV_PROPS& props) {
  CRWSynchroLock lock(m_lock, true);
  m_Input.vidProps = props.vidProps;
  m_Input.audProps = props.audProps;
}

// Returns the first match, or -1 if there is none and append is false. The lock is taken for
// writing since the call may fill or extend the list. A new format appended to the 95 standard
// entries gets index 95.
INT CVxFormatCore::VideoFormatIndex(eVxFormatType type, const VX_VID_PROPS& props, bool append) {
  if (!TypeValid(type)) return -1;
  CRWSynchroLock lock(m_lock, true);
  auto& list = m_arrVideoFormat[type];
  if (list.empty()) VideoFormatsFill(type);
  for (size_t i = 0; i < list.size(); ++i)
    if (VidSame(list[i], props)) return static_cast<INT>(i);
  if (!append) return -1;
  list.push_back(props);
  return static_cast<INT>(list.size() - 1);
}

INT CVxFormatCore::AudioFormatIndex(eVxFormatType type, const VX_AUD_PROPS& props, bool append) {
  if (!TypeValid(type)) return -1;
  CRWSynchroLock lock(m_lock, true);
  auto& list = m_arrAudioFormat[type];
  if (list.empty()) AudioFormatsFill(type);
  for (size_t i = 0; i < list.size(); ++i)
    if (AudSame(list[i], props)) return static_cast<INT>(i);
  if (!append) return -1;
  list.push_back(props);
  return static_cast<INT>(list.size() - 1);
}

HRESULT CVxFormatCore::VideoGetCount(eVxFormatType type, LONG* count) {
  if (!TypeChecked(type) || !TypeValid(type)) return E_INVALIDARG;
  if (!count) return E_POINTER;
  CRWSynchroLock lock(m_lock, true);
  if (m_arrVideoFormat[type].empty()) VideoFormatsFill(type);
  *count = static_cast<LONG>(m_arrVideoFormat[type].size());
  return S_OK;
}

HRESULT CVxFormatCore::VideoGetByIndex(eVxFormatType type, LONG index, VX_VID_PROPS* props, BSTR* name) {
  if (!TypeChecked(type) || !TypeValid(type)) return E_INVALIDARG;
  return FormatEntryGet(m_lock, m_arrVideoFormat[type], [&] { VideoFormatsFill(type); },
                        "IVxFormatImpl::FormatVideoGetByIndex", index, props, name,
                        [](const VX_VID_PROPS* entry, WCHAR (&text)[256]) { return VidPropsToStr2(entry, text); });
}

bool CVxFormatCore::TypeInRange(eVxFormatType type) { return TypeValid(type); }

// May redirect the type: a request for the output slot becomes one for the convert slot, but only
// while m_bOutputSet is true. The type is a reference so that the caller goes on with the
// redirected slot.
HRESULT CVxFormatCore::VideoSetOpen(eVxFormatType& type, const VX_VID_PROPS* props) {
  {
    WCHAR text[256] = u"";
    if (props) VidPropsToStr(props, text);
    TraceSet("IVxFormatImpl::FormatVideoSet", type, text);
  }
  if (type == eQvT_Output) {
    if (!m_bOutputSet) return E_INVALIDARG;
    type = eQvT_Convert;
  }
  if (!TypeValid(type)) return E_INVALIDARG;
  // The input slot takes any FourCC, and 0 means unspecified. Elsewhere the FourCC must be known,
  // and NV12 also needs the gpu_pipeline setting.
  if (type != eQvT_Input && props && props->fccType != 0) {
    const DWORD fcc = static_cast<DWORD>(props->fccType);
    if (!FourCCIsKnown(fcc)) return kTypeNotAccepted;
    if (fcc == static_cast<DWORD>(eQvCC_NV12) && !ObjectPropsBoolGet(nullptr, u"gpu_pipeline", 0))
      return kTypeNotAccepted;
  }
  return S_OK;
}

HRESULT CVxFormatCore::AudioSetOpen(eVxFormatType& type, const VX_AUD_PROPS* props) {
  {
    WCHAR text[256] = u"";
    if (props) VxFormatText::AudPropsToStr(props, text);
    TraceSet("IVxFormatImpl::FormatAudioSet", type, text);
  }
  if (type == eQvT_Output) {
    if (!m_bOutputSet) return E_INVALIDARG;
    type = eQvT_Convert;
  }
  return S_OK;
}

// Works on copies first, then asks accept, then stores under the write lock. Two records run in
// parallel because the slot can stay partial, which lets FormatUpdate fill the gaps of the convert
// slot from each new input, while comparing and listing need a completed one. Null props reset the
// slot.
HRESULT CVxFormatCore::VideoSet(IUnknown* self, eVxFormatType type, const VX_VID_PROPS* props,
                                VX_VID_PROPS* handOver, bool* handOn,
                                const std::function<bool(const VX_VID_PROPS&)>& accept) {
  if (handOn) *handOn = false;
  const HRESULT opened = VideoSetOpen(type, props);
  if (opened != S_OK) return opened;
  const bool setDefault = ObjectPropsBoolGet(self, u"format.set_default_pixelformat", 1) != 0;

  VX_VID_PROPS convert{};
  {
    CRWSynchroLock lock(m_lock, false);
    convert = m_Convert.vidProps;
  }
  // L: what the slot holds; R: what is compared, handed on and listed.
  VX_VID_PROPS l = props ? *props : VX_VID_PROPS{};
  l.nRowBytes = 0;
  VX_VID_PROPS r = l;
  if (type != eQvT_Override && props) {
    const bool standard = l.eVideoFormat > 0 && l.eVideoFormat != kDisabled;
    if (standard || (l.nWidth > 0 && l.nHeight != 0 && l.fccType != 0)) {
      if (type == eQvT_Convert && l.fccType == 0 && convert.fccType != 0) {
        // The slot's pixel format, with the 4:2:2 order that fits the picture's definition.
        DWORD fcc = static_cast<DWORD>(convert.fccType);
        // A convert slot on HDYC gives UYVY for a 720 x 576 request, and one on UYVY gives HDYC
        // for a 1920 x 1080 request with a code outside 1 to 5. Other pixel formats carry over
        // unchanged.
        if (IsStandardDefinition(l)) {
          if (fcc == static_cast<DWORD>(eQvCC_HDYC)) fcc = static_cast<DWORD>(eQvCC_UYVY);
        } else if (fcc == static_cast<DWORD>(eQvCC_UYVY)) {
          fcc = static_cast<DWORD>(eQvCC_HDYC);
        }
        l.fccType = static_cast<eQvCC>(fcc);
      }
      VidPropsRowBytesFix(&l, false, setDefault);
      r = l;
    } else if (FormatVidSetsAnything(l)) {
      // A partial request is completed into r only, leaving l with just the fields that were asked
      // for.
      VidPropsComplete(&r, &l, &convert, setDefault);
    }
    if (std::fabs(r.dblRate) < 2.2e-16) {
      r.dblRate = FrameRateFromFormat(r.eVideoFormat);
      l.dblRate = r.dblRate;
    }
  }
  // Only l is turned; r already has its own copy and keeps the height it was resolved with.
  if (FourCCIsRGB(static_cast<DWORD>(l.fccType)) && l.nHeight > 0) l.nHeight = -l.nHeight;  // bottom-up rows

  if (accept) {
    // The record completed from the slot as it stands, tested without the lock.
    VX_VID_PROPS completed = r;
    if (FormatVidIsSet(completed)) {
      VX_VID_PROPS held{};
      {
        CRWSynchroLock lock(m_lock, false);
        held = type == eQvT_Input ? m_Input.vidProps : type == eQvT_Convert ? m_Convert.vidProps : m_Override;
      }
      const VX_VID_PROPS wanted = completed;
      VidPropsComplete(&completed, &wanted, &held, setDefault);
    }
    // Rejection comes before the write lock is taken, so this call has not touched the slot.
    if (!accept(completed)) return kTypeNotAccepted;
  }
  {
    CRWSynchroLock lock(m_lock, true);
    VX_VID_PROPS* slot = type == eQvT_Input     ? &m_Input.vidProps
                         : type == eQvT_Convert ? &m_Convert.vidProps
                                                : &m_Override;
    // Completed from the live slot under the write lock, because the slot may have changed since
    // accept was asked.
    if (FormatVidIsSet(r)) {
      const VX_VID_PROPS wanted = r;
      VidPropsComplete(&r, &wanted, slot, setDefault);
    }
    // Setting the same format again updates the scale type alone and hands nothing on. Code 0, the
    // disabled code and the override slot skip this shortcut and are stored each time.
    if (type != eQvT_Override && r.eVideoFormat != 0 && r.eVideoFormat != kDisabled && VidPropsEqual(&r, slot, 0)) {
      slot->eScaleType = r.eScaleType;
      return S_FALSE;
    }
    *slot = l;
  }
  if (type == eQvT_Convert) {
    if (handOver) *handOver = r;
    if (handOn) *handOn = true;
  }
  // Called after the lock is released, since it takes m_lock itself. A null request is looked up
  // but not added to the list.
  VideoFormatIndex(type, r, props != nullptr);
  return S_OK;
}

HRESULT CVxFormatCore::VideoGet(eVxFormatType type, VX_VID_PROPS* props, LONG* index, BSTR* name) {
  if (!TypeValid(type)) return E_INVALIDARG;
  VX_VID_PROPS record{};
  if (type == eQvT_Output) {
    VX_AV_PROPS output{};
    FormatUpdate(nullptr, &output);
    record = output.vidProps;
  } else {
    CRWSynchroLock lock(m_lock, false);
    record = type == eQvT_Input ? m_Input.vidProps : type == eQvT_Convert ? m_Convert.vidProps : m_Override;
  }
  if (props) *props = record;
  if (index) *index = type == eQvT_Override ? -1 : VideoFormatIndex(type, record, false);
  if (name) {
    WCHAR text[256];
    *name = SysAllocString(VidPropsToStr2(&record, text));
  }
  return FormatVidIsSet(record) ? S_OK : S_FALSE;
}

HRESULT CVxFormatCore::AudioGetCount(eVxFormatType type, LONG* count) {
  if (!TypeChecked(type) || !TypeValid(type)) return E_INVALIDARG;
  if (!count) return E_POINTER;
  CRWSynchroLock lock(m_lock, true);
  // Unlike VideoGetCount, which fills only an empty list, this discards the old list first,
  // including formats that AudioFormatIndex appended.
  AudioFormatsFill(type);  // rebuilt on every count
  *count = static_cast<LONG>(m_arrAudioFormat[type].size());
  return S_OK;
}

HRESULT CVxFormatCore::AudioGetByIndex(eVxFormatType type, LONG index, VX_AUD_PROPS* props, BSTR* name) {
  if (!TypeChecked(type) || !TypeValid(type)) return E_INVALIDARG;
  return FormatEntryGet(m_lock, m_arrAudioFormat[type], [&] { AudioFormatsFill(type); },
                        "IVxFormatImpl::FormatAudioGetByIndex", index, props, name,
                        [](const VX_AUD_PROPS* entry, WCHAR (&text)[256]) { return VxFormatText::AudPropsToStr(entry, text); });
}

HRESULT CVxFormatCore::AudioSet(eVxFormatType type, const VX_AUD_PROPS* props, VX_AUD_PROPS* handOver, bool* handOn) {
  if (handOn) *handOn = false;
  const HRESULT opened = AudioSetOpen(type, props);
  if (opened != S_OK) return opened;
  // Audio has no override slot, and this test also stops out-of-range types, which AudioSetOpen
  // does not check.
  if (type != eQvT_Input && type != eQvT_Convert) return E_INVALIDARG;
  VX_AUD_PROPS a = props ? *props : VX_AUD_PROPS{};
  {
    CRWSynchroLock lock(m_lock, true);
    VX_AUD_PROPS& stored = type == eQvT_Input ? m_Input.audProps : m_Convert.audProps;
    const bool setsAnything = a.nChannels > 0 || a.nSamplesPerSec > 0 || a.nBitsPerSample != 0;
    // Gaps are filled only from a valid stored format: {0, 44100, 0} over a stored 2 channels,
    // 48000, 16 bits becomes 2, 44100, 16. A negative channel count means disabled and is not
    // completed.
    if (setsAnything && a.nChannels >= 0 && FormatAudIsValid(stored)) {
      if (a.nChannels == 0) a.nChannels = stored.nChannels;
      if (a.nSamplesPerSec <= 0) a.nSamplesPerSec = stored.nSamplesPerSec;
      if (a.nBitsPerSample == 0) a.nBitsPerSample = stored.nBitsPerSample;
      if (a.nChannels == stored.nChannels && a.nTrackSplitBits == 0) a.nTrackSplitBits = stored.nTrackSplitBits;
    }
    // A disabled record is stored and handed on even when it equals the stored one.
    if (AudSame(a, stored) && a.nChannels >= 0) return S_FALSE;
    stored = a;
  }
  if (type == eQvT_Convert) {
    if (handOver) *handOver = a;
    if (handOn) *handOn = true;
  }
  AudioFormatIndex(type, a, props != nullptr);
  return S_OK;
}

HRESULT CVxFormatCore::AudioGet(eVxFormatType type, VX_AUD_PROPS* props, LONG* index, BSTR* name) {
  if (!TypeValid(type) || type == eQvT_Override) return E_INVALIDARG;
  VX_AUD_PROPS record{};
  if (type == eQvT_Output) {
    VX_AV_PROPS output{};
    FormatUpdate(nullptr, &output);
    record = output.audProps;
  } else {
    CRWSynchroLock lock(m_lock, false);
    record = type == eQvT_Input ? m_Input.audProps : m_Convert.audProps;
  }
  if (props) *props = record;
  if (index) *index = AudioFormatIndex(type, record, false);
  if (name) {
    WCHAR text[256];
    *name = SysAllocString(VxFormatText::AudPropsToStr(&record, text));
  }
  return FormatAudIsValid(record) || record.nChannels < 0 ? S_OK : S_FALSE;
}

// Returns a mask: 1 when video changes between source and output, 2 when audio does. With an
// input, its complete parts replace the stored input and the override is then merged into the
// caller's record; with null, a copy of the stored input is used and no slot changes.
INT CVxFormatCore::FormatUpdate(VX_AV_PROPS* input, VX_AV_PROPS* output) {
  if (input) {
    CRWSynchroLock lock(m_lock, true);
    if (FormatVidIsSet(input->vidProps)) m_Input.vidProps = input->vidProps;
    if (FormatAudIsValid(input->audProps)) m_Input.audProps = input->audProps;
  }
  VX_VID_PROPS override{};
  VX_AV_PROPS convert{};
  VX_AV_PROPS stored{};
  {
    CRWSynchroLock lock(m_lock, false);
    override = m_Override;
    convert.vidProps = m_Convert.vidProps;
    convert.audProps = m_Convert.audProps;
    if (!input) stored = Record(m_Input);
  }
  VX_AV_PROPS* source = input ? input : &stored;
  // Comes after m_Input was stored, so the slot keeps the plain input without the override.
  VideoPropsMerge(&source->vidProps, &override);
  VX_AV_PROPS out = *source;
  INT mask = 0;

  if (FormatVidSetsAnything(convert.vidProps)) {
    VidPropsComplete(&out.vidProps, &convert.vidProps, &source->vidProps, true);
    mask |= 1;
  }
  if (override.eInterlace == eVxI_OneField) {
    out.vidProps.eInterlace = eVxI_Progressive;
    mask |= 1;
  }
  // Compared on a copy in which equivalent pixel formats are made equal: a UYVY source with HDYC
  // asked for, otherwise the same, clears bit 1 although out keeps HDYC.
  VX_VID_PROPS compared = source->vidProps;
  if (FccFamily(static_cast<DWORD>(compared.fccType)) == FccFamily(static_cast<DWORD>(out.vidProps.fccType)))
    compared.fccType = out.vidProps.fccType;
  if (VidPropsEqual(&compared, &out.vidProps, 0)) {
    out.vidProps.nRowBytes = source->vidProps.nRowBytes;
    mask &= ~1;
  }

  const VX_AUD_PROPS& ca = convert.audProps;
  // An explicit split wins. Otherwise a new channel count drops the source's split, which belonged
  // to the old layout: an 8-channel source with 2 channels asked for gives 2 channels and split 0.
  if (ca.nTrackSplitBits != 0) {
    out.audProps.nTrackSplitBits = ca.nTrackSplitBits;
    mask |= 2;
  } else if (ca.nChannels != 0 && ca.nChannels != out.audProps.nChannels) {
    out.audProps.nTrackSplitBits = 0;
    mask |= 2;
  }
  // Tested against 0 rather than for a positive count, so that -1 (disabled) reaches the output
  // too.
  if (ca.nChannels != 0) {
    out.audProps.nChannels = ca.nChannels;
    mask |= 2;
  }
  if (ca.nBitsPerSample != 0) {
    out.audProps.nBitsPerSample = ca.nBitsPerSample;
    mask |= 2;
  }
  if (ca.nSamplesPerSec >= 1) {
    out.audProps.nSamplesPerSec = ca.nSamplesPerSec;
    mask |= 2;
  }
  // Asking for what the source already has sets bit 2 above and clears it here, so 48000 asked of
  // a 48000 source is no change.
  if (AudSame(out.audProps, source->audProps)) mask &= ~2;

  VidPropsRowBytesFix(&out.vidProps, false, true);
  out.bLocked = source->bLocked;
  if (output) *output = out;
  return mask;
}
