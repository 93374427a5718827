// An item's advance from one output frame (or field) to the next: the pause, the Flash pacing, a
// running change of its base record, the movement with its wrap-around, the visibility with the
// release of hidden pictures, and the update of its picture.
#include <cmath>
#include <cstdio>

#include "Base/VxClock.h"
#include "Base/VxLog.h"
#include "CGItem.h"
#include "Flash/FlashShell.h"
#include "XML/XMLProps.h"

namespace {

using Item = CCoCharGen::CCGItem;
constexpr char kSource[] = "DSFilters\\ZrCharGen\\CoZrCharGen";

// The Flash shell's play states the advance moves on: stopped to paused, paused to running.
constexpr int kFlashStopped = 1;
constexpr int kFlashPaused = 2;

LPCWSTR Id(const CComBSTR& id) { return id.m_str ? id.m_str : u""; }

// `n` with its lowest bit cleared towards zero (-3 gives -2).
LONG EvenTowardZero(LONG n) { return n < 0 ? -((-n) & ~1) : n & ~1; }

bool RectEmpty(const CGRect& r) { return !(r.v[0] < r.v[2]) || !(r.v[1] < r.v[3]); }

CGRect RectIntersect(const CGRect& a, const CGRect& b) {
  return {{std::max(a.v[0], b.v[0]), std::max(a.v[1], b.v[1]), std::min(a.v[2], b.v[2]), std::min(a.v[3], b.v[3])}};
}

// What a change may alter that a group's layout follows, in whole pixels.
struct Geometry {
  CG_DPOINT pos;
  CG_DSIZE size;
  CG_DRECT indent, groupIndent;

  static Geometry Of(const CG_ITEM_PROPS_INT& p) { return {p.ptPos, p.szItem, p.rcIndent, p.rcGroupIndent}; }
  static bool Same(const CG_DRECT& a, const CG_DRECT& b) {
    return CGRound(a.left) == CGRound(b.left) && CGRound(a.top) == CGRound(b.top) &&
           CGRound(a.right) == CGRound(b.right) && CGRound(a.bottom) == CGRound(b.bottom);
  }
  bool SizeSame(const Geometry& o) const {
    return CGRound(size.cx) == CGRound(o.size.cx) && CGRound(size.cy) == CGRound(o.size.cy) &&
           Same(indent, o.indent) && Same(groupIndent, o.groupIndent);
  }
  bool PosSame(const Geometry& o) const {
    return CGRound(pos.x) == CGRound(o.pos.x) && CGRound(pos.y) == CGRound(o.pos.y);
  }
};

void TransitionTrace(const Item& item, bool done) {
  const CG_ITEM_PROPS_INT& p = item.m_cgProps;
  const LPCWSTR show = p.bShowItem ? u"TRUE" : u"FALSE";
  const LPCWSTR remove = item.m_bRemove ? u"YES" : u"NO";
  if (done)
    VX_TRACE_AT(kSource, eVxLL_Trace, "CCoCharGen::NextFrame",
                u"CCoCharGen::NextFrame('%ws') TRANSITION DONE - Show:%ws Size: %.01f x %.01f Pos:%.01f, %.01f "
                u"Alpha:%.1f Remove:%ws\n",
                Id(item.m_cbsItemID), show, p.szItem.cx, p.szItem.cy, p.ptPos.x, p.ptPos.y, p.dblAlpha, remove);
  else
    VX_TRACE_AT(kSource, eVxLL_Trace, "CCoCharGen::NextFrame",
                u"CCoCharGen::NextFrame('%ws') TRANSITION - Show:%ws Size: %.01f x %.01f Pos:%.01f, %.01f "
                u"Alpha:%.1f Remove:%ws\n",
                Id(item.m_cbsItemID), show, p.szItem.cx, p.szItem.cy, p.ptPos.x, p.ptPos.y, p.dblAlpha, remove);
}

}  // namespace

eCG_TextType Item::TextTypeGet() const { return Kind() == eCGIT_Text ? m_eTextType : eCGTT_Text; }

int Item::FlashScaleModeGet(eCG_Scale scale) {
  return scale == eCGS_ExactFit ? 2 : scale == eCGS_NoScale ? 3 : 0;
}

HRESULT Item::NextFrame(const PIC_PROPS* format, bool& transitionDone, REFERENCE_TIME time, INT field, DWORD timecode,
                        INT& visibilityChange) {
  // 1. The pause: an asked pause still draws this frame; a paused clock notes when it stopped.
  bool update = m_cgProps.bPauseItem != ePS_Paused;
  if (m_cgProps.bPauseItem == ePS_Requested) {
    m_cgProps.bPauseItem = ePS_Paused;
  } else if (m_cgProps.bPauseItem == ePS_Paused) {
    const eCG_TextType type = TextTypeGet();
    if ((type == eCGTT_Timer || type == eCGTT_StopWatch) && !XMLParse::PropsStrGetBuf(Node(), u"internal::utc-pause") &&
        XMLParse::PropsBoolGet(Node(), u"text::pause", 1)) {
      WCHAR now[24];
      swprintf_s(now, 24, u"0x%016I64X", FileTimeNow());
      XMLParse::PropsStringSet(Node(), u"internal::utc-pause", now, true, false);
    }
  }
  // 2. A Flash movie keeps its own pace against the output's.
  if (!FlashPacing(time, field, timecode)) update = false;
  // 3. A running change steps on; a media item steps once a frame.
  const Geometry before = Geometry::Of(m_cgProps);
  if (m_transition.running && !(Kind() == eCGIT_MediaFile && field >= 1)) {
    const bool goesOn = TransitionStep();
    TransitionTrace(*this, !goesOn);
    if (!goesOn) m_nRelayoutGuard = -2;
  }
  if (m_transition.ended) {
    // Reported once, also for a change applied at once.
    m_transition.ended = false;
    transitionDone = true;
  }
  if (const bool showing = m_cgProps.bShowItem != 0 && m_cgProps.dblAlpha > 0; showing != m_bShowSeen) {
    m_bShowSeen = showing;
    if (!m_transition.running) transitionDone = true;
  }
  if (m_transition.state == eCS_Finished && !m_transition.running) m_transition.state = eCS_None;
  const Geometry after = Geometry::Of(m_cgProps);
  if (!after.SizeSame(before)) {
    m_bRedraw = true;
    if (m_nRelayoutGuard == 0 && !Members().empty()) UpdateGroup(&before.size, format ? *format : m_pOwner->m_format);
  }
  if (m_nRelayoutGuard == -2) m_nRelayoutGuard = 0;
  if (m_pItemGroup && (!after.SizeSame(before) || !after.PosSame(before)) &&
      _wcsicmp(m_pItemGroup->m_cbsGroupType.m_str ? m_pItemGroup->m_cbsGroupType.m_str : u"", u"background") == 0)
    m_pItemGroup->UpdateGroupBounds(format ? *format : m_pOwner->m_format);
  // 4. The ticker motion may give the item another speed and the group whose extent it wraps by.
  HRESULT result = S_OK;
  CG_DPOINT speed = m_ptMovement;
  CCGItem* extentOf = nullptr;
  double distance = 0;
  NextTicker(format, speed, extentOf, result, update, distance, field);
  // 5. The movement; the first field nudges a vertical motion onto whole lines.
  const double k = field < 0 ? 2.0 : 1.0;
  m_cgProps.ptPos.x += k * speed.x;
  if (field == 0) {
    const LONG a = CGRound(m_cgProps.ptPos.y + speed.y), b = CGRound(m_cgProps.ptPos.y + 2 * speed.y);
    if (std::abs(b - a) <= 1 && std::abs(EvenTowardZero(b) - EvenTowardZero(a)) >= 2 && speed.y <= 1.0)
      m_cgProps.ptPos.y += 1.0;
  }
  m_cgProps.ptPos.y += k * speed.y;
  // 6. The visibility, and the release of what a hidden item need not keep.
  bool visible = m_bVisible;
  if (format) {
    CCGItemLock hold(m_pItemGroup);
    visible = SeenIn(*format);
    if (visible != m_bVisible) {
      m_bVisible = visible;
      if (!m_bRemove) visibilityChange = visible ? 1 : -1;
    }
    if (!visible && CloseWhenHidden()) Close(u"NextFrame(NOT VISIBLE)");
    // 7. A moving item that left the clip comes round again, or ends.
    if (speed.x != 0 || speed.y != 0) {
      const HRESULT wrap = MovementWrap(*format, speed, extentOf, distance);
      if (wrap == kClipEnded) result = kClipEnded;
    }
  }
  // 8. The picture, for what is seen or shown through a reference.
  if (update) {
    const bool sequence = Kind() == eCGIT_Image && m_arrImageFrames.size() >= 2;
    if ((!m_arrReferencedItems.empty() && (Kind() == eCGIT_Flash || sequence)) || (visible && m_cgProps.bShowItem)) {
      const HRESULT hr = UpdateItemImage(format, time, field, timecode);
      if (FAILED(hr)) return hr;
      if (hr == kClipEnded) result = kClipEnded;
    }
  }
  // 9. A movie drawn on this call moves on towards playing.
  if (update && m_pFlash) {
    if (CComQIPtr<IFlashShell> shell(m_pFlash); shell) {
      int state = 0;
      shell->GetState(&state);
      if (state == kFlashStopped)
        shell->Pause();
      else if (state == kFlashPaused)
        shell->Run();
    }
  }
  return result;
}

bool Item::FlashPacing(REFERENCE_TIME time, INT field, DWORD timecode) {
  const LONGLONG output = m_pOwner->m_rtFrameDuration;
  LONGLONG d = m_bOriginalRate ? m_rtAvgFrame : output;
  if (m_dblSpeed > 0) d = std::llround(static_cast<double>(d) / m_dblSpeed);
  if (field >= 0 && m_bOriginalRate) d *= 2;
  if (m_cgProps.bPauseItem != ePS_Running || d < 1 || Kind() != eCGIT_Flash) {
    FieldCountersRestart();
    return true;
  }
  LONG& flash = m_nFlashFrames[0];
  LONG& video = m_nFlashFrames[1];
  for (;;) {
    const LONG need = static_cast<LONG>(std::llround(static_cast<double>(output) * video / static_cast<double>(d)));
    WCHAR flashTime[40], videoTime[40];
    RefTimeToStr(flash * d, flashTime);
    RefTimeToStr(video * output, videoTime);
    if (need > flash) {
      VX_TRACE_AT(kSource, eVxLL_Trace, "CCGItem::NextFrame",
                  u"CCGItem::NextFrame('%ws') - Flash: %d (%s) Video: %d (%s) (Need:%d flash)- SKIP FLASH\n",
                  Id(m_cbsItemID), static_cast<INT>(flash), flashTime, static_cast<INT>(video), videoTime,
                  static_cast<INT>(need));
      UpdateItemImage(nullptr, time, field, timecode);
      ++flash;
      continue;
    }
    if (need == flash) {
      VX_TRACE_AT(kSource, eVxLL_Trace, "CCGItem::NextFrame",
                  u"CCGItem::NextFrame('%ws') - Flash: %d (%s) Video: %d (%s) (Need:%d flash)- UPDATE FLASH\n",
                  Id(m_cbsItemID), static_cast<INT>(flash), flashTime, static_cast<INT>(video), videoTime,
                  static_cast<INT>(need));
      ++flash;
      ++video;
      return true;
    }
    VX_TRACE_AT(kSource, eVxLL_Trace, "CCGItem::NextFrame",
                u"CCGItem::NextFrame('%ws') - Flash: %d (%s) Video: %d (%s) (Need:%d flash)- DUP FLASH\n",
                Id(m_cbsItemID), static_cast<INT>(flash), flashTime, static_cast<INT>(video), videoTime,
                static_cast<INT>(need));
    ++video;
    return false;
  }
}

bool Item::SeenIn(const PIC_PROPS& format) const {
  CGRect clip{};
  bool shown = false;
  CGRect rect = ViewAreaGet(format, &clip, nullptr, nullptr, &shown);
  if (m_cgProps.szItem.cx <= 0 && m_cgProps.szItem.cy <= 0) {
    // An item without a size of its own covers its picture, or a pixel until it has one.
    const PIC_PROPS picture = ItemPicture();
    rect.v[2] = rect.v[0] + std::max<LONG>(1, picture.nWidth);
    rect.v[3] = rect.v[1] + std::max<LONG>(1, std::abs(picture.nHeight));
  }
  // A group the layouts have not sized yet hides none of its members.
  bool unsizedGroup = false;
  for (const CCGItem* group = m_pItemGroup; group; group = group->m_pItemGroup)
    unsizedGroup = unsizedGroup || (group->m_cgProps.szItem.cx <= 0 || group->m_cgProps.szItem.cy <= 0);
  if (unsizedGroup) clip = FrameArea(format);
  return shown && !RectEmpty(RectIntersect(rect, clip));
}

bool Item::CloseWhenHidden() const {
  if (m_pixels.empty()) return false;  // nothing to release: the settings are not read each frame
  const eCG_ItemType kind = Kind();
  if (!m_arrReferencedItems.empty() || kind == eCGIT_Flash || kind == eCGIT_MediaFile) return false;
  if (KeepAlive()) return false;
  return kind != eCGIT_Image || m_arrImageFrames.size() < 2;
}

bool Item::KeepAlive() const {
  const bool keep = m_pOwner->Settings().Bool(u"items.keep-alive", false);
  return XMLParse::PropsBoolGet(Node(), u"keep-alive", keep ? 1 : 0) != 0;
}

HRESULT Item::MovementWrap(const PIC_PROPS& format, const CG_DPOINT& speed, CCGItem* extentOf, double distance) {
  CCGItemLock hold(m_pItemGroup);
  CGRect clip{}, area{};
  const CGRect r = ViewAreaGet(format, &clip, &area);
  const double p = (m_eScreenAnchor & eCGA_Right) ? -1.0 : 1.0;
  const double q = (m_eScreenAnchor & eCGA_Bottom) ? -1.0 : 1.0;
  const bool outside = (clip.v[2] < r.v[0] && p * speed.x > 0) || (clip.v[0] > r.v[2] && p * speed.x < 0) ||
                       (clip.v[3] < r.v[1] && q * speed.y > 0) || (clip.v[1] > r.v[3] && q * speed.y < 0);
  if (!outside) return S_OK;
  // Only an item that has left the clip reads the extent of its group's pieces.
  const CGRect extent = extentOf ? extentOf->TickerExtentGet(format) : CGRect{{0, 0, 0, 0}};
  const double w = r.v[2] - r.v[0], h = r.v[3] - r.v[1];
  const XMLNodePtr text = DescriptionChildGet(Node(), u"text");
  const double m = text.Peek() ? static_cast<double>(CCoCharGen::TextTimeOffsetGet(text.Peek())) : 0.0;
  const CCGItem* owner = m_pItemGroup ? m_pItemGroup : this;
  const bool loop = owner->PlayingMode() == eCGPM_Loop;
  const bool gapless = m_pItemGroup && XMLParse::PropsBoolGet(m_pItemGroup->Node(), u"ticker::gapless-crawl", 0);
  const bool empty = RectEmpty(extent);
  // New content waits for the check thread's reload: the group is laid out again when it arrives.
  const auto newContent = [&] {
    const bool changed = m_pItemGroup->m_bRelayoutPending || m_pOwner->TickerUpdatesCheck(m_pItemGroup, false);
    return changed && m_pOwner->CheckThreadRunning();
  };
  const auto relayout = [&] {
    if (!m_pItemGroup) return;
    if (newContent()) m_pItemGroup->m_bRelayoutPending = true;
    else m_pItemGroup->UpdateGroupTicker(format, nullptr, nullptr, true, 0);
  };
  const auto endEvent = [&] {
    if (m_pOwner->Settings().Bool(u"Ticker.LoopEOS", false)) m_pOwner->Put_OnEndOfClip(m_cbsItemID);
  };
  HRESULT result = S_OK;
  double x = r.v[0], y = r.v[1];
  bool moved = false;
  const double cl = clip.v[0], ct = clip.v[1], cr = clip.v[2], cb = clip.v[3];
  const double el = extent.v[0], et = extent.v[1], er = extent.v[2], eb = extent.v[3];
  if (cr < r.v[0] && p * speed.x > 0) {  // left the right edge
    if (empty) {
      if (loop) x = cl - w - m * speed.x, moved = true;
      else result = kClipEnded;
    } else if (gapless) {
      if (loop) x = std::min(el, cl) - w - distance, moved = true;
      else if (el > cr) result = kClipEnded;
    } else if (el > cr) {
      if (loop) relayout(), endEvent();
      else result = kClipEnded;
    }
  }
  if (cl > r.v[2] && p * speed.x < 0) {  // left the left edge
    if (empty) {
      if (loop) x = cr + m * speed.x, moved = true, endEvent();
      else result = kClipEnded;
    } else if (gapless) {
      if (loop) {
        if (m_pItemGroup->GetLastRealItem() == this && m_pOwner->TickerUpdatesCheck(m_pItemGroup, false) &&
            m_pOwner->CheckThreadRunning())
          m_pItemGroup->m_bRelayoutPending = true;
        x = std::max(cr, er) + distance, moved = true;
      } else if (cl > er) {
        result = kClipEnded;
      }
    } else if (cl > er) {
      if (loop) relayout(), endEvent();
      else result = kClipEnded;
    }
  }
  if (cb < r.v[1] && q * speed.y > 0) {  // left the bottom edge
    if (empty) {
      if (loop) y = ct - h - m * speed.y, moved = true;
      else result = kClipEnded;
    } else if (et > cb) {
      if (loop) relayout();
      else result = kClipEnded;
    }
  }
  if (ct > r.v[3] && q * speed.y < 0) {  // left the top edge
    if (empty) {
      if (loop) y = cb - m * speed.y, moved = true;
      else result = kClipEnded;
    } else if (ct > eb) {
      if (loop) relayout();
      else result = kClipEnded;
    }
  }
  if (moved) {
    m_cgProps.ptPos = AnchorConvert(area, true, {x, y}, {w, h});
    if (m_pItemGroup) m_pItemGroup->TickerExtentForget();  // the pieces' extent changed
  }
  return result;
}

