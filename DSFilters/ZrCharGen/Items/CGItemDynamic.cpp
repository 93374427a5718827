// Content that changes from frame to frame by itself: the texts of clocks, timers, stopwatches,
// timecodes, frame times and numbers, counters and subtitles; the frames of a picture sequence;
// the frames of a Flash movie.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Base/VxClock.h"
#include "Base/VxLog.h"
#include "CGItem.h"
#include "CGDateTime.h"
#include "CGTimecode.h"
#include "Flash/FlashShell.h"
#include "XML/XMLMarkup.h"
#include "XML/XMLProps.h"
#include "win/text.h"

namespace {

using Item = CCoCharGen::CCGItem;
constexpr char kSource[] = "DSFilters\\ZrCharGen\\CoZrCharGen";
constexpr LONGLONG kUnitsPerSecond = 10000000;

LPCWSTR Id(const CComBSTR& id) { return id.m_str ? id.m_str : u""; }

// Each byte becomes one UTF-16 unit with no decoding, so only ASCII text comes through unchanged.
// Printed passes it digits and a sign.
std::u16string Narrowless(const char* text) { return std::u16string(text, text + std::char_traits<char>::length(text)); }

// Two decimal digits of a binary-coded byte: tens in the high four bits.
int BcdValue(DWORD packed, int shift, DWORD mask = 0xFF) {
  // For packed 0x00013045 and shift 8 the byte is 0x30, giving 3 * 10 + 0 = 30. The mask lets a
  // caller leave out a flag bit at the top of the byte.
  const DWORD b = (packed >> shift) & mask;
  return static_cast<int>((b >> 4) * 10 + (b & 0x0F));
}

// The clock offset (hours, minutes and seconds in bits 16-23, 8-15 and 0-7) in 100-ns units.
LONGLONG ClockOffset(LONG offset) {
  // -1 means no offset; read as digits, each 0xFF byte would count as 165. An offset of 0x00013005
  // is 1 h 30 min 5 s, or 5405 s. Bits 24-31 are ignored here: the date and time case reads the
  // direction from them.
  if (offset == -1) return 0;
  const DWORD p = static_cast<DWORD>(offset);
  return (BcdValue(p, 16) * 3600LL + BcdValue(p, 8) * 60LL + BcdValue(p, 0)) * kUnitsPerSecond;
}

LONGLONG FileTimeProp(CoXMLNode* node, LPCWSTR path, bool& present) {
  const LPCWSTR text = XMLParse::PropsStrGetBuf(node, path);
  // present separates a missing or empty property from a stored 0. Base 0 in the conversion below
  // accepts the 0x prefix that FileTimePropSet writes.
  present = text && *text;
  return present ? static_cast<LONGLONG>(_wcstoui64(text, nullptr, 0)) : 0;
}

void FileTimePropSet(CoXMLNode* node, LPCWSTR path, LONGLONG value) {
  WCHAR text[24];
  swprintf_s(text, 24, u"0x%016I64X", value);
  XMLParse::PropsStringSet(node, path, text, true, false);
}

// A clock text by its picture: a buffer of three times the picture and 128 more characters, 512
// without a picture.
std::u16string ClockText(const std::u16string& picture, const SYSTEMTIME& time) {
  std::u16string out(picture.empty() ? 512 : picture.size() * 3 + 128, u'\0');
  const LPCWSTR text = FormatDateTime(LOCALE_USER_DEFAULT, 0, time, picture.empty() ? nullptr : picture.c_str(),
                                      out.data(), static_cast<INT>(out.size()));
  return text ? std::u16string(text) : std::u16string();
}

std::u16string Printed(const char* format, long long value) {
  // The longest 64-bit decimal is 20 characters with its sign, so it fits together with the
  // terminator.
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return Narrowless(text);
}

}  // namespace

// ---- the dynamic text ----

HRESULT Item::DynamicTextStep(REFERENCE_TIME time, INT, DWORD timecode, bool& redraw, bool& ended) {
  const XMLNodePtr element = DescriptionChildGet(Node(), u"text");
  CoXMLNode* text = element.Peek();
  if (!text) {
    const HRESULT hr = Init(false, m_pItemGroup);
    return FAILED(hr) ? hr : S_OK;
  }
  const eCG_TextType type = TextTypeGet();
  // Fixed text never changes by itself, so the step ends before any markup is read.
  if (type == eCGTT_Text) return S_OK;
  if (type == eCGTT_Subtitles) {
    bool changed = false;
    const HRESULT hr = SubtitleStep(time, changed);
    // redraw is only ever raised, so a request the caller has already made survives a step without
    // a change.
    if (changed) redraw = true;
    return hr;
  }
  std::u16string current;
  if (m_bTextSet)
    current = m_strText;
  else
    XMLParse::MarkupToText(text, current);
  std::u16string wanted = current;
  std::u16string format;
  // The picture is read from the markup on each step and not from m_strText, which holds the last
  // generated text after the first step. Taking it from there would use a shown time as the next
  // format.
  XMLParse::MarkupToText(text, format);
  const LONG offset = CCoCharGen::TextTimeOffsetGet(text);
  const LONGLONG frame = m_pOwner->m_rtFrameDuration;
  // Shows the stored count and stores the next one: with counter-start 5 the first step shows 5
  // and leaves 6 in internal::counter. The count lives in the node, so each call uses up one
  // number.
  const auto counter = [&] {
    const LONG start = XMLParse::PropsIntGet(Node(), u"text::counter-start", 0);
    const LONG v = XMLParse::PropsIntGet(Node(), u"internal::counter", start);
    wanted = Printed("%lld", v);
    XMLParse::PropsStringSet(Node(), u"internal::counter", CGIntText(v + 1).c_str(), true, false);
  };
  switch (type) {
    case eCGTT_DateTime: {
      LONGLONG now = FileTimeLocalNow();
      if (offset != 0 && offset != -1) {
        const LONGLONG shift = ClockOffset(offset);
        // Bits 24-30 choose the direction: any value above zero there subtracts the shift.
        // 0x01023000 therefore sets the clock back by 2 h 30 min, and 0x00023000 sets it forward.
        // The 0x7F mask keeps bit 31 out of the test.
        now += BcdValue(static_cast<DWORD>(offset), 24, 0x7F) > 0 ? -shift : shift;
      }
      const FILETIME file{static_cast<DWORD>(now), static_cast<DWORD>(static_cast<ULONGLONG>(now) >> 32)};
      SYSTEMTIME local{};
      FileTimeToSystemTime(&file, &local);
      wanted = ClockText(format, local);
      break;
    }
    case eCGTT_Timecode:
    case eCGTT_Timecode_NDF: wanted = TimecodeStep(current, time, timecode, offset, type == eCGTT_Timecode); break;
    case eCGTT_FrameTime: {
      WCHAR shown[40];
      wanted = RefTimeToStr(time, shown);
      break;
    }
    case eCGTT_FrameNumber:
      // Rounding absorbs frame durations that are not whole units: at 333667 per frame, time
      // 10010000 gives 29.99997, shown as 30 where truncation would show 29. Without a frame
      // duration the number simply counts steps.
      if (frame > 0)
        wanted = Printed("%lld", std::llround(static_cast<double>(time) / static_cast<double>(frame)));
      else
        counter();
      break;
    case eCGTT_Counter: counter(); break;
    case eCGTT_Timer:
    case eCGTT_StopWatch: {
      const LONGLONG d = ClockOffset(offset);
      bool present = false;
      const LONGLONG now = FileTimeNow();
      // The first step records its own time as the start in the node, and later steps measure from
      // that stored value.
      LONGLONG start = FileTimeProp(Node(), u"internal::utc-start", present);
      if (!present) {
        start = now;
        FileTimePropSet(Node(), u"internal::utc-start", start);
      }
      // present is reused here and now tells whether a pause mark exists. With start at 100 s,
      // pause at 130 s and now at 150 s, the start moves to 120 s, so the elapsed time is still 30
      // s.
      const LONGLONG pause = FileTimeProp(Node(), u"internal::utc-pause", present);
      if (present) {
        // A pause shifts the clock by its length.
        start += now - pause;
        // The mark must go once it is counted, or the next step would add the same pause again.
        XMLParse::PropsRemove(Node(), u"internal::utc-pause");
        FileTimePropSet(Node(), u"internal::utc-start", start);
      }
      // The timer counts down from the offset and the stopwatch counts up from it: 4 s after the
      // start, an offset of 10 s shows 6 s or 14 s.
      LONGLONG value = type == eCGTT_Timer ? d - (now - start) : (now - start) + d;
      // The value is held at zero and the text is still made below, so the last text shown is zero
      // and not a negative time. A timer without an offset ends on its first step.
      if (type == eCGTT_Timer && value <= 0) {
        ended = true;
        value = 0;
      }
      SYSTEMTIME fields{};
      ElapsedToSystemTime(value, &fields);
      wanted = ClockText(format.empty() ? u"HH:mm:ss.fff" : format, fields);
      break;
    }
    default: break;
  }
  if (wanted == current && m_bTextSet) return S_OK;
  m_strText = wanted;
  m_bTextSet = true;
  // Reached with equal texts only on the first step: the text is now recorded as set, but nothing
  // visible changed, so no redraw is asked for.
  if (wanted == current) return S_OK;
  if (m_cgProps.eScale == eCGS_NoScale) UpdateGraphics_or_Text(true, m_pItemGroup);
  redraw = true;
  return S_OK;
}

std::u16string Item::TimecodeStep(const std::u16string& current, REFERENCE_TIME time, DWORD timecode, LONG offset,
                                  bool dropFrame) const {
  const LONGLONG frame = m_pOwner->FrameDuration();
  // Bit 31 is a flag that a source timecode came with the frame, tested below, and is not part of
  // the packed digits.
  const CgTimecode source = CgTimecode::FromPacked(timecode & 0x7FFFFFFF);
  REFERENCE_TIME t = time;
  if (timecode & 0x80000000u) {
    // Without an offset a valid source timecode is shown as it came, with no trip through time
    // units that could alter it. With an offset it becomes the base time; an invalid one leaves
    // the stream time as the base.
    if (offset == 0 && source.IsValid()) return source.Format();
    if (source.IsValid()) t = source.ToTime(frame, dropFrame);
  }
  if (offset == 0) return current;
  const CgTimecode shift = CgTimecode::FromBCD(static_cast<DWORD>(offset));
  if (shift.IsValid()) t += shift.ToTime(frame, dropFrame);
  return CgTimecode::FromTime(t, frame, dropFrame).Format();
}

// ---- the picture sequence ----

HRESULT Item::SequenceStep(const PIC_PROPS& props, REFERENCE_TIME time, INT field, bool redraw) {
  // The code below indexes the list and clamps to count - 1, which needs at least one frame.
  if (VX_ASSERT_TEXT_AT(kSource, !m_arrImageFrames.empty(), "m_arrImageFrames.GetSize()") != 1) return E_UNEXPECTED;
  const LONG count = static_cast<LONG>(m_arrImageFrames.size());
  const LONG cur = m_nPictureIndex;
  const LONGLONG f = m_pOwner->FrameDuration();
  const auto duration = [&](LONG i) {
    const LONGLONG d = m_arrImageFrames[static_cast<size_t>(i)].duration;
    // A stored duration above 100 is taken as 100-ns units, 1 to 100 as a number of output frames,
    // and anything lower as one frame. With f = 400000, a 3 becomes 1200000 while 500000 stays as
    // it is.
    return d > 100 ? d : d >= 1 ? d * f : f;
  };
  const bool inList = cur >= 0 && cur < count;
  REFERENCE_TIME t = 0;
  LONG n = cur;
  if (m_bOriginalRate) {
    // The second field of a frame keeps the picture the first one chose, so n stays at cur.
    if (!(field == 1 && cur >= 0)) {
      t = m_rtSeqElapsed;
      n = 0;
      while (t >= f && n < count) t -= duration(n++);
      // Playing backwards mirrors the index: with 10 frames, 2 becomes 7. Running past the end
      // gives -1, which the range check below treats as the end of the pass.
      if (m_dblSpeed < 0) n = count - n - 1;
    }
  } else {
    m_rtSeqElapsed = inList ? m_arrImageFrames[static_cast<size_t>(cur)].start : 0;
    // At speeds up to 1 the index moves once per frame, not on field 1; above 1 it moves on both
    // fields. A backward run that has shown nothing yet starts at the last frame.
    if (std::fabs(m_dblSpeed) > 1 || field <= 0 || cur < 0) n = m_dblSpeed > 0 ? cur + 1 : cur < 0 ? count - 1 : cur - 1;
  }
  WCHAR at[40], left[40], start[40];
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCGItem::UpdateItem",
              u"CCGItem::UpdateItem(%s Field:%d) - IMAGE RATE [Update: %d (%s) Cur: %d (%s)] Item:%ws\n",
              RefTimeToStr(time, at), static_cast<INT>(field), static_cast<INT>(n), RefTimeToStr(t, left),
              static_cast<INT>(cur),
              cur < 0 ? u"First" : inList ? RefTimeToStr(m_arrImageFrames[static_cast<size_t>(cur)].start, start) : u"",
              Id(m_cbsItemID));
  const bool dynamic = m_pOwner->Settings().Int(u"ImageSeq.DynamicLoad", 0) != 0;
  const bool straight = m_pOwner->IsKeyingOutput(&props);
  const auto unloadCur = [&](LONG shown) {
    // inList guards the index, as cur is negative before the first picture. The frame that stays
    // on show is never unloaded.
    if (dynamic && inList && cur != shown) m_arrImageFrames[static_cast<size_t>(cur)].Unload();
  };
  if (n < 0 || n >= count) {
    if (PlayingMode() != eCGPM_Loop && count > 1) {
      const LONG r = XMLParse::PropsIntGet(Node(), u"img::repeat-seq", 0);
      // The count starts at repeat-seq and drops by one at the end of each pass. With 3, the
      // passes end with 3, 2 and 1 left, so the sequence plays three times; 0 and 1 both play it
      // once.
      const LONG left = XMLParse::PropsIntGet(Node(), u"internal::repeat-seq", r);
      if (r <= 1 || left <= 1) {
        // The end: the last frame shown stays.
        n = std::clamp<LONG>(n, 0, count - 1);
        SeqFrame& last = m_arrImageFrames[static_cast<size_t>(n)];
        last.Load(straight);
        if (redraw || (n != cur && !last.pixels.empty())) {
          VX_TRACE_AT(kSource, eVxLL_Trace, "CCGItem::UpdateScaledImage",
                      u"CCGItem::UpdateScaledImage(%ws, Size:%d, Img Size:%d) EOF\n", Id(m_cbsItemID),
                      static_cast<INT>(m_pixels.size()), static_cast<INT>(last.pixels.size()));
          SequenceFrameDraw(static_cast<size_t>(n));
        }
        if (const HRESULT hr = PictureFinish(props); FAILED(hr)) return hr;
        unloadCur(n);
        m_nPictureIndex = n;
        return kClipEnded;
      }
      XMLParse::PropsStringSet(Node(), u"internal::repeat-seq", CGIntText(left - 1).c_str(), true, false);
    }
    // The time left over past the end carries into the next pass, so a loop does not lose part of
    // a frame at each turn.
    m_rtSeqElapsed = t;
    n = n < 0 ? count - 1 : 0;
  }
  if (m_bOriginalRate) {
    // A step for one field advances half a frame, so two fields add up to one. The speed enters by
    // its size only, since elapsed time always grows and the mirroring above gives the direction.
    const LONGLONG step = field >= 0 ? f / 2 : f;
    m_rtSeqElapsed += m_dblSpeed == 0 ? step : std::llround(static_cast<double>(step) * std::fabs(m_dblSpeed));
  }
  SeqFrame& shown = m_arrImageFrames[static_cast<size_t>(n)];
  shown.Load(straight);
  unloadCur(n);
  if (redraw || (n != cur && !shown.pixels.empty())) {
    if (shown.pixels.empty()) return S_OK;  // a frame that failed to load leaves the picture as it was
    VX_TRACE_AT(kSource, eVxLL_Trace, "CCGItem::UpdateScaledImage", u"CCGItem::UpdateScaledImage(%ws, Size:%d, Img Size:%d)\n",
                Id(m_cbsItemID), static_cast<INT>(m_pixels.size()), static_cast<INT>(shown.pixels.size()));
    SequenceFrameDraw(static_cast<size_t>(n));
    // The index moves only once a picture is drawn, so a frame that failed to load is not recorded
    // as the one shown.
    m_nPictureIndex = n;
  }
  return S_OK;
}

// ---- the Flash frame ----

HRESULT Item::FlashFrameStep(const PIC_PROPS* props, bool redraw, bool& ended) {
  const CComPtr<IFlashProperties> player = FlashPlayer();
  const CComQIPtr<IFlashShell> shell(m_pFlash);
  if (!player || !shell) return E_UNEXPECTED;
  // The movie follows the item's inner size, in even pixels.
  const RECT inner = InnerRectGet();
  const int w = static_cast<int>(inner.right - inner.left) & ~1, h = static_cast<int>(inner.bottom - inner.top) & ~1;
  int mw = 0, mh = 0;
  player->GetSize(FALSE, &mw, &mh);
  // Both sizes are rounded down to even before comparing; otherwise an odd movie size would force
  // a resize on every step.
  if (w != (mw & ~1) || h != (mh & ~1) || redraw) {
    player->SetSize(w, h);
    player->SetProperty(4, static_cast<int>(m_cgProps.eAlign));
    PicturesDrop();
  }
  const int scale = FlashScaleModeGet(m_cgProps.eScale);
  const auto propertySet = [&](int code, int value) {
    // The property is written only when it differs or cannot be read, which spares the player
    // repeated sets of the same value.
    int now = 0;
    if (FAILED(player->GetProperty(code, &now)) || now != value) player->SetProperty(code, value);
  };
  propertySet(2, scale);
  propertySet(4, static_cast<int>(m_cgProps.eAlign));
  propertySet(1, PlayingMode() == eCGPM_Loop ? 1 : 0);
  // The movie draws into the item's picture inside its indents; without a picture it only steps.
  BYTE* target = nullptr;
  DWORD bytes = 0;
  const LONG rowWidth = m_picItem.nRowWidth;
  if (props && !m_pixels.empty()) {
    const LONG rows = CGRound(m_cgProps.rcIndent.top);
    // Rows are counted in pixels of four bytes: with a row width of 100, a top indent of 2 and a
    // left one of 3, the offset is (200 + 3) * 4 = 812 bytes.
    target = const_cast<BYTE*>(ItemARGB()) + (static_cast<size_t>(rows) * rowWidth + CGRound(m_cgProps.rcIndent.left)) * 4;
    bytes = static_cast<DWORD>(m_pixels.size() - static_cast<size_t>(target - m_pixels.data()));
  }
  int current = -1;
  if (player->GetCurrentFrame(&current) != S_OK) current = -1;
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCGItem::UpdateItem", u"CCGItem::UpdateItem('%s') FLASH Frame:%d\n", Id(m_cbsItemID),
              static_cast<INT>(current));
  HRESULT hr = shell->GetVideo(target, bytes, static_cast<DWORD>(eQvCC_ARGB32), rowWidth * 4);
  const bool force = m_pOwner->Settings().Int(u"Flash.ForceGetFrame", 1) != 0;
  if (hr != S_OK) {
    if (player->GetCurrentFrame(&current) != S_OK) current = -1;
    if (force) {
      if (current == 0) player->SetCurrentFrame(0);
      // The scale mode is written directly, because propertySet would skip values already in
      // place. The last write restores the mode the item asked for.
      player->SetProperty(2, 0);
      player->SetProperty(2, 2);
      player->SetProperty(2, scale);
    }
    VX_TRACE_AT(kSource, eVxLL_Warning, "CCGItem::UpdateItem",
                u"WARNING !!! CCGItem::UpdateItem('%s') - m_cpFlashShell->GetVideo(1) Frame:%d (FIRST ATTEMPT) FAILED hr = "
                u"0x%08X\n",
                Id(m_cbsItemID), static_cast<INT>(current), static_cast<DWORD>(hr));
    // Only a result other than S_FALSE is tried again, and only while a frame remains: at frame 49
    // of 50 there is no second attempt. An unknown frame, -1, passes if the movie has any frames.
    if (hr != S_FALSE && current + 1 < m_nFlashTotalFrames) {
      Sleep(0);
      hr = shell->GetVideo(target, bytes, static_cast<DWORD>(eQvCC_ARGB32), rowWidth * 4);
    }
  }
  if (hr != S_OK) {
    if (hr == S_FALSE && current != -1 && current + 1 < m_nFlashTotalFrames) {
      // Not at its end: kicked on, and the previous picture stays.
      if (force) {
        shell->Pause();
        shell->Run();
      }
      return S_OK;
    }
    int state = 0;
    shell->GetState(&state);
    // A failure code is returned as an error without setting ended; S_FALSE at the last or an
    // unknown frame counts as the movie's end.
    const bool failed = FAILED(hr);
    VX_TRACE_AT(kSource, failed ? eVxLL_Error : eVxLL_Warning, "CCGItem::UpdateItem",
                u"%s CCGItem::UpdateItem('%s') - m_cpFlashShell->GetVideo(1) (FSTATE:%d, Frame:%d/%d) FAILED hr = 0x%08X\n",
                failed ? u"###Err###" : u"WARNING !!!", Id(m_cbsItemID), static_cast<INT>(state),
                static_cast<INT>(current), static_cast<INT>(m_nFlashTotalFrames), static_cast<DWORD>(hr));
    if (props)
      if (const HRESULT finish = PictureFinish(*props); FAILED(finish)) return finish;
    if (failed) return hr;
    ended = true;
    return kClipEnded;
  }
  // The smoothing and effect keys hold this version, so raising it makes them rebuild their
  // pictures from the new frame.
  ++m_nPictureVersion;
  PicturesDrop();
  return S_OK;
}
