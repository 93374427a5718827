// One item of the generator (CCoCharGen::CCGItem): its identifier, holds, base properties, its
// description "cg-item" and its picture; CCGItemLock, a counted hold on an item.
//
// Texts and graphics (a "text" or "graphics" element) are drawn by GDIHelper::GetGraphics_ARGB32,
// pictures come from "img::path"; other kinds load as empty items that draw nothing. Item pictures
// are premultiplied ARGB32, top row first, with 2 transparent pixels on every side and rows
// rounded up to 16 pixels.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "../CoZrCharGen.h"
#include "CGFrame.h"
#include "CGItemProps.h"
#include "Base/VxAutoObj.h"
#include "TimedText/TimedText.h"
#include "wingdi.h"

class CImageSeqItem;

class CCoCharGen::CCGItem {
 public:
  static constexpr LONG kBorder = 2;        // transparent pixels around an item picture
  static constexpr LONG kRowAlign = 16;     // picture rows are a multiple of this many pixels

  explicit CCGItem(CCoCharGen* owner);
  ~CCGItem();
  CCGItem(const CCGItem&) = delete;
  CCGItem& operator=(const CCGItem&) = delete;

  CoXMLNode* Node() const { return m_xmlItem.Peek(); }
  eCG_ItemType Kind() const { return static_cast<eCG_ItemType>(m_eType & 0xFF); }
  // Replaces the kind (the low byte) and keeps the group and reference bits; the base record
  // reports the same type.
  void KindSet(eCG_ItemType kind) {
    m_eType = static_cast<eCG_ItemType>((m_eType & ~0xFF) | (kind & 0xFF));
    m_cgProps.eType = m_eType;
  }

  // Reads the item's state from its description: rate, auto-blend, movement, the group-eos flag,
  // anchors, the content's base settings (copied into "cg-props"), the base record from
  // "cg-props", and the kind from the content element.
  HRESULT LoadFromNode();
  // Fills `target` with the item's description as a composition keeps it: named after the content
  // element ("layer" without one), with the base settings as attributes (sizes and positions
  // relative to the reference size), the content's attributes and children, indents as texts.
  // E_POINTER without a target.
  HRESULT BasePropsSave(CoXMLNode* target, bool withId);
  // Initialises the item by its kind, after reading its state from the description first with
  // `loadDesc`. `parent` gives a text the font it inherits (its group's when none).
  HRESULT Init(bool loadDesc, CCGItem* parent);
  // A text or graphics item: measured and drawn, one frame, its size from the drawing when it has
  // none. S_FALSE, an empty item, when the description cannot be drawn; ZR_E_TEXT_TOO_LARGE (an
  // empty item too) for a text laid out past the bound, which its adds and changes refuse.
  HRESULT InitGraphics_or_Text(CCGItem* parent);
  // Measures and draws the "graphics" (else "text") element: the content size, and the item size
  // with "auto-size" (default `autoSize`) or a side of 0. A text without a face takes the font
  // inherited through `parent` (the item's group when none). E_INVALIDARG without either element.
  HRESULT UpdateGraphics_or_Text(bool autoSize, CCGItem* parent);
  // A picture item from every picture of the list the path names (the bitmap handle without a
  // path): TGA and BMP files through their own readers, the rest through GDI+. E_FAIL when no
  // picture loaded; a handle that does not read ends it with the reader's error, one that is not
  // of 32 bits with 0x80040248.
  HRESULT InitImage(LPCWSTR path);
  // The same with only the first picture loaded; the others keep their file and load when shown.
  // "img::frame-in" pictures are skipped and "img::frame-out" ends the list.
  HRESULT InitImage2(LPCWSTR path);
  // The pictures a path names: the files of a folder (or of a pattern in one; all of the folder when
  // it finds none), else the entries between "|" (empty ones kept).
  static std::vector<std::u16string> PictureListBuild(LPCWSTR path);
  // Restarts the item: the sequence's repetitions, the counter (from "text::counter-start"), the
  // clocks' start and pause, a timer paused, the play position; a Flash item's movie is made again
  // from "img::path". The result of that reload, else S_OK.
  HRESULT Reinit();
  // Writes a variable into "flash-vars" (names keep their case; a null value removes it) and hands
  // a value to the Flash player at once. E_INVALIDARG without a name.
  HRESULT FlashVarSet(LPCWSTR name, LPCWSTR value);
  // Releases what the item has loaded and keeps its state in its description, so that it can be
  // initialised again (the next frame does so for a picture it dropped); `reason` names the
  // caller in the log ("OnStop"). Closing again does no harm.
  void Close(LPCWSTR reason);
  // Writes the item's state into its description: "ref-id", "id", rate, anchors, auto-blend,
  // movement, "group-eos" in a group, and the base record into "cg-props" (the target of a running
  // change: a saved item carries where it is going). `name` names the value that changed, null for
  // all.
  HRESULT XMLPropsUpdate(LPCWSTR name = nullptr);

  // ---- the frame pass (CGItemAdvance.cpp, CGItemUpdate.cpp, CGItemDynamic.cpp) ----
  // Advances the item by one frame (or field, -1 for a whole frame): the pause, the Flash pacing,
  // a running change, the movement and its wrap-around, the visibility and the picture. `format`
  // is the output picture, or none (the state advances without visibility, wrap or drawing).
  // `transitionDone` is set when a change ended on this call, `visibilityChange` to +1 or -1 when
  // the item became visible or stopped being visible (each untouched otherwise). kClipEnded when
  // the item's content came to its end, or the picture update's error.
  static constexpr HRESULT kClipEnded = 38;
  HRESULT NextFrame(const PIC_PROPS* format, bool& transitionDone, REFERENCE_TIME time, INT field, DWORD timecode,
                    INT& visibilityChange);

  // ---- drawing (CGItemDraw.cpp) ----
  // Draws the item, the item it refers to and the members of a group onto the target: its memory
  // (`pixels` in `props`) or, for an item with a frame object, the target frame (made over the
  // memory when none is given). `scratch` is the caller's buffer for opacity-scaled alpha planes;
  // `field` -1 draws the whole frame, 0 or 1 that field; `group` is the group being drawn (members
  // are drawn only through it) and `referrer` the item that shows this one's content. E_POINTER
  // without memory and frame or without props; S_FALSE when the item (the referrer) is hidden;
  // else the item's result, 0 when any member was drawn.
  HRESULT OverlayItem_Complex(BYTE* pixels, const PIC_PROPS* props, std::vector<uint8_t>* scratch, IUnknown* frame,
                              INT field, CCGItem* group = nullptr, CCGItem* referrer = nullptr);
  // Draws this item alone: background, outline, picture (through its mix picture and alpha plane,
  // or its frame object) and the edit-selection frame. S_FALSE when nothing was drawn (hidden,
  // inside a group but drawn alone, empty, off the frame, not ready); 0 when drawn or when its
  // opacity rounds to 0; E_POINTER as above and without scratch; a preparation or mix failure.
  HRESULT DrawItem(BYTE* pixels, const PIC_PROPS* props, std::vector<uint8_t>* scratch, IUnknown* frame, INT field,
                   CCGItem* group = nullptr, CCGItem* referrer = nullptr);
  // Scales a source picture (ARGB32) into the item's picture by the scale mode and alignment,
  // inside the indent, and adds the "img::border" frame; a source of the picture's own layout at a
  // pixel aspect of 1 is used in place. E_INVALIDARG without a source; the scaling's failure.
  HRESULT UpdateScaledImage(const BYTE* source, const PIC_PROPS* sourceProps);
  // The picture's alpha as a plane of one byte per pixel for mixing onto frames of `props`.
  // E_UNEXPECTED without props or picture; S_FALSE (plane emptied) when the output keeps alpha;
  // 0 otherwise, also when the plane is there already or the GPU pipeline is on.
  HRESULT UpdateAlphaPlane(const PIC_PROPS* props);
  // The picture converted into the remembered frame format for one column parity (1: the item
  // starts on an aligned column, 0: one pixel to the right of one). E_UNEXPECTED without a picture
  // or a remembered format; S_FALSE when the output keeps alpha or the GPU pipeline is on; 0 when
  // built or there; the conversion's failure.
  HRESULT UpdateMixImage(const PIC_PROPS* props, INT parity);
  // False only for a subtitles text whose current entry is empty: nothing to draw.
  bool HasContent() const;
  // Brings the item's picture up to date for frames of `props` (none: only the lazy
  // initialisation, references and the Flash pacing renders): the dynamic text, a new rendering
  // when asked for, the sequence or Flash frame, the effects and the alpha plane. S_FALSE when
  // there is nothing to show, kClipEnded at the end of the content, or an error.
  HRESULT UpdateItemImage(const PIC_PROPS* props, REFERENCE_TIME time, INT field, DWORD timecode);
  // The item's picture as the drawing sees it: ARGB32 (the frame format last drawn on in
  // `fccType`), the content inside the transparent border, top row first, and its first pixel.
  PIC_PROPS ItemPicture() const;
  const BYTE* ItemARGB() const;
  // ---- the picture window (CGItemWindow.cpp) ----
  // A picture far larger than the output holds only the part the output shows and a margin around
  // it: the whole picture's size and the part held, in its pixels (`whole` 0 x 0: the whole
  // picture is held). Text, graphics and picture items are drawn again when the part shown leaves
  // the part held.
  struct PictureWindow {
    SIZE whole{0, 0};
    RECT part{0, 0, 0, 0};
    bool Held() const { return whole.cx > 0 && whole.cy > 0; }
  };
  PictureWindow m_window;
  // The part of a picture of `whole` pixels to make for the frames the item is drawn on: all of
  // it, unless it has more pixels than kWholePictureFrames frames and no other item shows it.
  RECT PictureWindowFor(SIZE whole) const;
  // Whether frames of `format` show a part of the item that the held part does not cover.
  bool PictureWindowStale(const PIC_PROPS& format) const;
  static constexpr double kWholePictureFrames = 4.0;
  // The frame size the windows are made for: that of the frames the picture was last brought up
  // to date for, else the generator's output.
  SIZE m_szWindowFrame{0, 0};
  // The item's rectangle in the frame moved to the top-left of the part of its picture held.
  CGRect HeldPictureRect(const CGRect& rect) const;

  // A picture whose memory could not be had: the item holds none and is not drawn until its size
  // changes or it is asked to redraw (its content changed).
  void PictureRefuse();
  bool PictureRefused();

  // The item's frame object, and the offset of its frame inside the item's rectangle.
  IQvFrame* ItemFrame() const { return m_pItemFrame; }
  POINT m_ptFrameOffset{0, 0};
  // Hands the generator's Flash call-back (or none) to the item's Flash player.
  void UpdateCallback(IFlashExternal* callback);
  // Restarts the Flash frame counters; E_UNEXPECTED without a Flash player.
  HRESULT FlashStartReset();

  // The content rectangle: (0, 0, cx, cy) rounded with the indents taken off each side; all zero
  // when nothing is left. A Flash item's stays inside its size.
  RECT InnerRectGet() const;
  // Whether the size is set: with `drawable` larger than 1 x 1 and leaving content of 2 x 2 at
  // least inside the indents, else any side above 0.
  bool IsSizeValid(bool drawable) const;

  // ---- geometry in frame pixels (left, top, right, bottom), through the parent groups ----
  // The item's rectangle in the frame: its position and size, moved by the positions and indents of
  // the groups it is in.
  CGRect AbsoluteRect() const;
  // The item's rectangle in an area: its stored (anchored) position made a top-left there.
  CGRect ItemRectGet(const CGRect& area) const;
  // The same in the frame of `format` (0, 0, width, |height|).
  static CGRect FrameArea(const PIC_PROPS& format);
  CGRect FrameRectGet(const PIC_PROPS& format) const { return ItemRectGet(FrameArea(format)); }
  // Keeps the item at its place when the area it is anchored in changes from `from` to `to`.
  void ReAnchor(const CGRect& from, const CGRect& to);
  // The rectangle around the item (with `includeSelf`) and its first `count` real members (all
  // with -1) in the frame of `format`; the members are placed within the item's rectangle, or
  // within the frame while that is empty.
  CGRect GroupItemsRectGet(const PIC_PROPS& format, bool includeSelf, int count) const;
  // Whether the item is a view area ("group-type"): read once a frame pass, as every member asks.
  bool IsViewArea() const;
  // What the item shows through its groups on a frame of `format`: its rectangle, and (each
  // optional) the clip (the frame cut by every group's rectangle less its group indents), the
  // area it is placed in (a group's rectangle, except that a "view-area" group places its members
  // in the area around it), the product of the alphas (0 to 1), and whether it and every group
  // are shown.
  CGRect ViewAreaGet(const PIC_PROPS& format, CGRect* clip = nullptr, CGRect* area = nullptr, double* alpha = nullptr,
                     bool* shown = nullptr) const;
  // The offset of the area of the parent groups in the frame.
  CG_DPOINT ParentsOrigin() const;
  // Fits the source rectangle into the target one by the item's scale mode and alignment, both
  // changed in place: a picture kept at its size is placed in (or cropped to) the target, one
  // scaled with its aspect narrows the target (or, covering it, widens it past the target).
  // `aspect` above 0 is the source's pixel aspect (a media item's), else the item's or the output's.
  void FitRects(RECT& source, RECT& target, double aspect = 0) const;
  // Whether the point lies inside the item's rectangle (edges included); false for none.
  bool PointInside(const CG_DPOINT* point) const;
  // Whether the rectangle and the item's overlap; false for none.
  bool RectIntersects(const CGRect* rect) const;
  // Places the item on the frame rectangle: position (left, top) in its parents' coordinates and
  // size rounded to whole pixels, applied at once.
  HRESULT AbsoluteRectSet(const CGRect& rect);

  // The item's field handling, or `fallback` (the generator's) when the item's is auto.
  eCG_Interlace InterlaceGet(eCG_Interlace fallback) const {
    return m_cgProps.eInterlace == eCGI_Auto ? fallback : m_cgProps.eInterlace;
  }
  // Drops what was made from the item's picture: the mix pictures, the alpha plane and the frame
  // object.
  void PicturesDrop();
  // Drops the cached pictures of the item and of its members at every depth; `keepEffects` keeps
  // those of effects.
  void CachesInvalidate(bool keepEffects);
  // Marks the item and its members at every depth for a new rendering on the next frame.
  void RedrawMark();
  bool m_bRedraw = false;
  // The members of a group item, in list order.
  std::vector<CCGItem*> Members() const;
  // The "group-type" of a group item, taken when it is initialised.
  CComBSTR m_cbsGroupType;

  // Whether the description has a "link" child with something in it: the item hands a picture or
  // a text on to the targets of its ticker when it appears.
  bool HasLink() const;
  // Whether the item is a ticker group: its "group-type" is "ticker", or its content is a ticker.
  bool IsTicker() const;
  // Removes the child element of that name from a description, when there is one.
  static void DescriptionChildRemove(CoXMLNode* node, LPCWSTR name);
  // The child element of that name of a description; empty for none.
  static XMLNodePtr DescriptionChildGet(CoXMLNode* node, LPCWSTR name);
  // The automatic blur of an entry or exit: an "effects::blur" of size 1 on the axes named, marked
  // "auto" (the effects element "have-auto"), the effect level refreshed; the end of the change
  // clears it with EffectsRefresh(true).
  void AutoBlurSet(bool x, bool y);
  // Takes the content again from the description (after a change of its text or picture).
  HRESULT ContentReload();
  // The description and base record as they are, for a change of the content that may be refused.
  struct ContentKept {
    XMLNodePtr node;
    CG_ITEM_PROPS_INT props;
  };
  ContentKept ContentKeep() const;
  // ContentReload after such a change; a text laid out past the bound (ZR_E_TEXT_TOO_LARGE) puts
  // back the description and record kept and takes that content again: the item keeps what it had.
  HRESULT ContentReloadOrRestore(const ContentKept& kept);

  // Listed: not closed and not on its way out (a fading copy counts as such); `topLevelOnly` (for
  // GetItemsCount, GetItem and the drawing order) also leaves out group members and items being
  // built (the ignore flag).
  bool IsListedItem(bool topLevelOnly) const {
    if (topLevelOnly && (m_pItemGroup || m_bIgnore)) return false;
    return !m_bCopy && !m_bRemove && m_nLocked.load() >= 0;
  }
  // A real item: not a temporary copy, not on its way out (unless `includeRemoving`), and not a
  // hidden source that exists only to be shown through references ("internal::org-item", read
  // when the item is initialised or copied and set by OrgItemMark: the lists of thousands of
  // members ask this of each).
  bool IsRealItem(bool includeRemoving = false) const;
  void OrgItemMark();

  // ---- links (the caller holds the items lock) ----
  // Whether showing `source` would lead back to this item through the chain of references.
  bool IsRefLoop(const CCGItem* source) const;
  // Makes the item show `source`'s content ("ref-id"), or its own with none; false, nothing
  // changed, for a loop or the source it already shows.
  bool SetRefItem(CCGItem* source);
  // Removes the reference; whether there was one.
  bool ResetRefItem();
  // Whether `group` is the item or lies inside it.
  bool IsGroupLoop(const CCGItem* group) const;
  // Puts the item into `group` ("group-id"), or out of its group with none; a real item goes
  // before the group's hidden source items. False, nothing changed, for a loop or the same group.
  bool SetGroup(CCGItem* group);
  bool ResetGroup();
  // The members to lay out: up to the last real one (0 when none), and that member.
  int GetRealItemsCount() const;
  CCGItem* GetLastRealItem() const;
  // The nearest enclosing group whose description has a child of that name.
  CCGItem* FindParentWithNode(LPCWSTR name) const;
  // The font of the nearest of `start` (the item's group when none) and its groups that names one
  // ("ticker::font", "line::font", "block::font", "font"), else the generator's "Font.Default".
  std::u16string FontGet(const CCGItem* start = nullptr) const;
  // The item's entry ("on-show") or exit ("on-hide") effect, else a table's row or cell effect,
  // else the first "group-show" / "group-hide" up the groups; empty for none.
  std::u16string TableShowHideGet(bool show) const;

  // The picture: its header (ARGB32, width and height with the border, rows in pixels) and bytes;
  // a reference's are those of the item it shows.
  const PIC_PROPS& Picture() const { return Drawn().m_picItem; }
  const std::vector<uint8_t>& PictureBytes() const { return Drawn().m_pixels; }
  // Takes over the source's state as it stands: its description (under the item's own
  // identifier), base record and running change, kind, picture and picture sequence, anchors and
  // playback values; not its identifier, Flash player, bitmap, holds, group or references, and
  // the "group-eos" flag is cleared.
  void CopyFrom(const CCGItem& source);

  // One picture of a picture sequence: its file and, while loaded, the picture decoded from it
  // (ARGB32, top row first, `size` pixels); how long it shows (a decoded picture's own delay in
  // 100 ns, 0 for a still; a file not yet loaded 1; each empty list entry after it adds 1) and when
  // it starts.
  struct SeqFrame {
    std::u16string file;
    std::vector<uint8_t> pixels;
    SIZE size{0, 0};
    LONGLONG duration = 1;
    REFERENCE_TIME start = 0;
    // Decodes the file's first picture, premultiplied unless `straightAlpha`. S_FALSE when it is
    // decoded already, E_UNEXPECTED without a file name, 0x80070002 for a missing file.
    HRESULT Load(bool straightAlpha);
    // Frees the decoded picture; E_FAIL without a file name.
    HRESULT Unload();
  };
  std::vector<SeqFrame> m_arrImageFrames;
  // The average duration of one picture or movie frame (100 ns; 0 unknown), and the first and
  // last picture shown ("img::in", "img::out" in seconds), the field order of a sequence.
  REFERENCE_TIME m_rtAvgFrame = 0;
  // The number of frames of the content and their rate (0 for a still).
  LONG m_nFrames = 0;
  double m_dblFps = 0.0;
  LONG m_nImgIn = 0, m_nImgOut = 0;
  LONG m_nTopField = 0;

  CComBSTR m_cbsItemID;
  std::atomic<LONG> m_nLocked{0};  // holds; -1 while the item is deleted
  bool m_bRemove = false;
  bool m_bCopy = false;
  bool m_bVisible = false;  // drawn on the last frame ("VIS")
  bool m_bLayer = false;
  CG_ITEM_PROPS_INT m_cgProps;
  eCG_ItemType m_eType = eCGIT_Empty;
  XMLNodePtr m_xmlItem;
  SIZE m_szOriginal{0, 0};
  CCGItem* m_pItemGroup = nullptr;
  // The item whose content a reference draws (set through SetRefItem), and the items that draw
  // this one's, in the order they came.
  CCGItem* RefItem() const { return m_pRefItem; }
  const std::vector<CCGItem*>& ReferencedItems() const { return m_arrReferencedItems; }
  HBITMAP m_hBitmap = nullptr;    // the bitmap a picture was made from, owned
  // Makes the picture from the bitmap, which the item takes over.
  HRESULT InitBitmap(HBITMAP bitmap);
  bool m_bIgnore = false;       // being built by a clone: the pass leaves it alone
  bool m_bEndReported = false;  // the end of its clip was reported

  // A timed change of the base record: the values it ends at, what each step adds (the position's
  // entry is its speed, kStill for an axis that does not move), the position's acceleration and the
  // speed at which accel-both turns, per axis; and what the end of a hide puts back.
  static constexpr double kStill = 2147483648.0;
  enum eChangeState : INT { eCS_None = 0, eCS_Showing = 1, eCS_Hiding = -1, eCS_Finished = -2 };
  struct Transition {
    bool running = false;
    bool ended = false;  // ended since the pass last heard of it
    eChangeState state = eCS_None;
    eCG_MoveType move = eCGMT_Linear;
    CG_ITEM_PROPS_INT target, step, restore;
    double accel[2] = {0, 0}, turn[2] = {0, 0};
  } m_transition;
  // Whether the item is shown or showing (false while a hide runs).
  bool Shown() const {
    return m_transition.running ? m_transition.state != eCS_Hiding && m_transition.target.bShowItem
                                : m_cgProps.bShowItem != 0;
  }
  // Whether a hide is running: the item is still drawn, on its way out.
  bool Hiding() const { return m_transition.running && m_transition.state == eCS_Hiding; }
  // The record a new change starts from: the record a running change ends at, else the current one.
  // A hide ends hidden in place, not at its exit effect, so that what follows it (a show, another
  // change) starts from the item as it rests.
  CG_ITEM_PROPS_INT PropsInForce() const;
  // Sets a change from the current record to `target` over `steps` steps with the move type.
  void TransitionSetup(const CG_ITEM_PROPS_INT& target, LONG steps, eCG_MoveType move);
  // One step of the running change; false when every value has reached its target, which ends
  // the change: the target becomes the current record (a hide leaves the item hidden where it
  // was), the automatic effects go, the record is written back and `ended` is set.
  bool TransitionStep();
  void TransitionFinish();
  // A running change ends at the size the item has now, which its content gave it.
  void TransitionSizeTake();

  // A show or hide due at a frame of the generator's counter. The action is a frame count: n >= 0
  // shows over n frames, the complement of n hides over n frames.
  struct DelayedShow {
    LONGLONG llDueFrame = -1;  // -1: none
    LONG nAction = 0;
    LONG nPeriod = 0;      // frames the item stays shown before `nNextAction` hides it
    LONG nNextAction = 0;  // frames of that hide
  } m_delayedShow;
  // The automatic blinking, in frames: ramps of `nRamp`, shown for `nOn` (0: until its clip
  // ends), hidden for `nOff`; `nCounter` counts the cycle.
  struct AutoBlend {
    bool bEnabled = false;
    LONG nStart = 0, nRamp = 0, nOn = 0, nOff = 0;
    bool bRepeat = false, bRewind = false;
    LONG nCounter = 0;
  } m_autoBlend;
  eCG_PlayingMode PlayingMode() const { return m_cgProps.ePlayingMode; }
  // The Flash player of a Flash item (none for the other kinds) and its frame counters; the
  // clip's frame count and rate as the player gave them at load (0 when not known).
  CComPtr<IUnknown> m_pFlash;
  LONG m_nFlashFrames[2] = {0, 0};
  LONG m_nFlashTotalFrames = 0;
  double m_dblFlashRate = 0.0;
  // The Flash player's interface, or null (no player, or one without it).
  CComPtr<IFlashProperties> FlashPlayer() const;
  // The frame counters start again (a new rate, a start).
  void FieldCountersRestart() { m_nFlashFrames[0] = m_nFlashFrames[1] = 0; }

  // Anchors of the item and on the screen, taken by the next layout.
  eCG_Align m_eItemAnchor = eCGA_Auto;
  eCG_Align m_eScreenAnchor = eCGA_TopLeft;
  // A position between the item's anchored form (the offset of its anchor point from the area's,
  // right and bottom measured inward, within the safe margin of 5 per cent when the screen anchor
  // asks for it) and the top-left corner in the area (left, top, right, bottom) for an item of
  // `size`. An empty area leaves the point as it is.
  CG_DPOINT AnchorConvert(const CGRect& area, bool toAnchored, CG_DPOINT point, CG_DSIZE size) const;
  // The playing rate: the content's own, or `m_dblSpeed` times it.
  bool m_bOriginalRate = true;
  double m_dblSpeed = 1.0;
  // Pixels added to the position on every frame.
  CG_DPOINT m_ptMovement{0.0, 0.0};
  // Playback: the picture shown of a sequence (-1 none), the frame a media item is to seek to
  // (-1 none), and a rewind due when the item is next shown.
  LONG m_nPictureIndex = -1;
  LONG m_nSeekFrame = -1;
  bool m_bRewindPending = false;

  // The content element of the description ("table", "line", "block", "ticker", "text", "img" or
  // "graphics"), empty for none.
  XMLNodePtr ContentElement() const { return ContentNodeGet(nullptr); }
  // The same, and whether it is one of the group kinds (the first four).
  XMLNodePtr ContentNodeGet(bool* isGroup) const;
  bool m_bGroupEOS = false;  // "group-eos" of a group member

  // ---- group layouts: lines, blocks, tables and tickers (CGItemGroup.cpp, CGItemTable.cpp,
  // CGItemTicker.cpp); the caller holds the items lock ----
  // Completes the requested size of `props` (0 or less: free) from the content size, the indents,
  // the content element's "ratio", the scale mode and, for a wrapping text, a measurement at the
  // width asked; written into `props` and returned.
  CG_DSIZE ContentSizeGet(CG_ITEM_PROPS_INT& props) const;
  // The size a block or a line group needs for the request (0: free) from its members.
  CG_DSIZE BlockContentSizeGet(double width, double height) const;
  CG_DSIZE LineContentSizeGet(double width, double height) const;
  // Whether the item's text wraps its lines.
  bool HasWordBreak() const;
  // The text's height laid out in `width` pixels with the indents of `props`; 0 when nothing
  // measures.
  LONG TextHeightAt(LONG width, const CG_ITEM_PROPS_INT& props) const;
  // Stacks the members of a block (the one given, or all); `updateSize` (all only) scales the free
  // members to fill its height. `show` above 0 shows the members placed.
  void UpdateTextBlock(const PIC_PROPS& format, CCGItem* member, bool updateSize, INT show);
  // Puts the members of a line side by side (the one given, or all with their widths fitted into
  // the line), then aligns a line that is no table row.
  void UpdateTextLine(const PIC_PROPS& format, CCGItem* member, bool updateWidth, INT show);
  // Where the next member of a line (x, returned) or a block (y) goes, with its place in `props`.
  double NextMemberPosGet(CG_ITEM_PROPS_INT* props) const;
  // Lays the group out again after its size changed from `oldSize` (none: not known).
  void UpdateGroup(const CG_DSIZE* oldSize, const PIC_PROPS& format);
  // Fits the group around its members, which stay where they are on the frame.
  void UpdateGroupBounds(const PIC_PROPS& format);
  // A hold on the nearest enclosing ticker group; empty for none.
  CCGItemLock FindParentTicker() const;
  // The horizontal offset of block members for the alignment, which becomes its top form.
  static double GroupAlignOffsetGet(eCG_Align& align, const CG_DRECT& groupIndent);
  // The cell records of a table: 0 the table element's, n the n-th column's over it. E_INVALIDARG
  // without `props`, E_UNEXPECTED without a "table" element.
  HRESULT TableColumnsPropsGet(std::vector<CG_ITEM_PROPS_INT>* props) const;
  // Sizes the rows of a table and gives every cell its width, place and cell properties; with
  // `row` only that row, placed below the others. `show` 0 or more sets that row's shown state.
  void UpdateGroupTable(const PIC_PROPS& format, CCGItem* row, INT show);
  // Removes members by `command` ("remove-first", "remove-all", "remove-all-hard"), sizes the new
  // `member` (or all) and gives it its starting place by the ticker's type. `fromCurrent` lets
  // the first piece of a right-moving crawl start where it is.
  void UpdateGroupTicker(const PIC_PROPS& format, CCGItem* member, LPCWSTR command, bool applySizes, INT fromCurrent);
  // A ticker whose content changed is marked to reload it (when the check thread runs), else it is
  // laid out again.
  void TickerReloadOrRelayout(const PIC_PROPS& format);
  // The ticker's part of a frame: a member of a crawl or roll takes the ticker's speed (`speed`),
  // the group whose extent its wrap-around reads (`extentOf`) and the gap between its pieces
  // (`distance`) and starts its pause; the ticker counts a pause down or runs its page schedule.
  // `result` becomes kClipEnded when a one-time line ticker has shown its last page. `field` -1
  // for a whole frame.
  void NextTicker(const PIC_PROPS* format, CG_DPOINT& speed, CCGItem*& extentOf, HRESULT& result, bool& update,
                  double& distance, INT field);
  // The extent of a crawl's or roll's members for the frame pass: made when the first member of a
  // pass asks for it and again after a member comes round or the pieces are laid out again, so
  // that a pass walks the members once, not once a member. The ticker's motion values are read
  // once a pass as well.
  CGRect TickerExtentGet(const PIC_PROPS& format);
  void TickerExtentForget() { m_tickerExtentKnown = m_tickerMotion.known = false; }
  // Gives the item and its members at every depth the scale mode.
  void SetScaleDeep(eCG_Scale scale);
  // The content colour of the item or of the nearest group that has one; -1 for none.
  DWORD GetInheritedColor() const;
  // A ticker whose content is used up waits to be laid out again with new content: the content-update
  // flag, set by the frame pass when tracked content changed and read and cleared by the generator's
  // file-check thread, which reloads the content.
  bool m_bRelayoutPending = false;
  // The page schedule of a line ticker at a moment.
  struct TickerPageTimes;

 private:
  // The steps of the layouts.
  CG_DSIZE BlockOrLineSize(double width, double height) const;
  void BlockMemberAlign(CCGItem* member, eCG_Align align, double offset) const;
  void BlockSizesFit(const PIC_PROPS& format, const std::vector<CCGItem*>& members, eCG_Align align, double offset);
  bool LineInTable() const;
  void LineMemberAdd(CCGItem* member, double innerH, double gap, INT show);
  void LineWidthsFit(const PIC_PROPS& format, const std::vector<CCGItem*>& members, double innerH, double gap,
                     bool inTable);
  void TableCellsLay(const PIC_PROPS& format, CCGItem* row, const CCGItem* templ,
                     const std::vector<CG_ITEM_PROPS_INT>& columns, CoXMLNode* rowElement);
  int TickerRemovals(const PIC_PROPS& format, CCGItem* member, LPCWSTR command);
  const CCGItem* CrawlPrevious(const CCGItem* member, bool alone) const;
  struct TickerLayout;
  void TickerMemberPlace(const PIC_PROPS& format, CCGItem* member, TickerLayout& layout, int n);
  bool TickerMove(const PIC_PROPS& format, CG_DPOINT& speed, CCGItem*& extentOf, double& distance, INT field);
  void TickerRun(const PIC_PROPS& format, HRESULT& result, bool update);
  void LineTickerSchedule(const PIC_PROPS& format, HRESULT& result);
  void LineTickerRewind(const PIC_PROPS& format, const TickerPageTimes& times, LONG shownPage);
  LONG LinePageOut(const TickerPageTimes& times, LONG shownPage, int count);
  void LinePageIn(const PIC_PROPS& format, const TickerPageTimes& times, LONG current, LONG shownPage, int count,
                  HRESULT& result);
  void PageSendOut(CCGItem* piece, double delay, double exit);
  void MemberToEnd(CCGItem* member);
  bool m_bOrgItem = false;  // "internal::org-item"
  mutable LONGLONG m_viewAreaPass = 0;  // the pass IsViewArea's answer holds for
  mutable bool m_bViewArea = false;
  CGRect m_tickerExtent{};  // TickerExtentGet's, while known
  bool m_tickerExtentKnown = false;
  // What the members' motion reads of the ticker element, while known.
  struct TickerMotion {
    bool known = false, moves = false;  // moves: a ticker element, not ignored
    std::u16string type;
    double pause = 0, distance = 0, speed = 0, pausePos = 1;
    LONGLONG held = 0;  // the frames the pause still holds ("internal::pause")
  };
  TickerMotion m_tickerMotion;
  const TickerMotion& TickerMotionGet();
  // The frames the ticker's pause holds, 0 to end it.
  void TickerHeldSet(LONGLONG frames);
  LONGLONG m_noTickerPass = 0;  // the pass in which TickerRun found no ticker element

 public:
  // The subtitles of a subtitles item (a ".srt" path), asked for the text of every frame.
  CTimedText m_timedText;
  // A subtitles item takes the text of the frame's time ("time-offset" milliseconds later, at the
  // item's speed): a new entry is written with its bold and italic styles (`changed`), a gap
  // leaves nothing to draw (S_FALSE). Other items: S_OK, nothing done.
  HRESULT SubtitleStep(REFERENCE_TIME time, bool& changed);
  void SubtitleStyleSet(CoXMLNode* text, int bold, int italic);

  // ---- the frame advance's state and steps ----
  // The pause: 0 running, 1 asked for (one more frame is drawn), 2 paused.
  enum ePauseState : LONG { ePS_Running = 0, ePS_Requested = 1, ePS_Paused = 2 };
  // The text type of a text item ("text::type"), eCGTT_Text for the others.
  eCG_TextType TextTypeGet() const;
  // Flash pacing: renders into no buffer to catch up, and false when the movie's previous
  // picture is to be shown again.
  bool FlashPacing(REFERENCE_TIME time, INT field, DWORD timecode);
  // The Flash scale mode for the item's: exact fit 2, no scale 3, the others 0.
  static int FlashScaleModeGet(eCG_Scale scale);
  // The release of an invisible item's pictures when nothing keeps them.
  bool CloseWhenHidden() const;
  // "keep-alive", by default the generator's "items.keep-alive".
  bool KeepAlive() const;
  // Whether the item is seen on a picture of that format: shown with its groups and within their
  // clip.
  bool SeenIn(const PIC_PROPS& format) const;
  // The wrap-around of a moving item that left the clip; kClipEnded for a one-time item.
  HRESULT MovementWrap(const PIC_PROPS& format, const CG_DPOINT& speed, CCGItem* extentOf, double distance);
  // The steps of UpdateItemImage: the text or graphics drawing, the dynamic text, the picture
  // sequence and the Flash frame. `redraw` and `ended` are the update's flags.
  HRESULT GraphicsRender(const PIC_PROPS& props);
  HRESULT DynamicTextStep(REFERENCE_TIME time, INT field, DWORD timecode, bool& redraw, bool& ended);
  HRESULT SequenceStep(const PIC_PROPS& props, REFERENCE_TIME time, INT field, bool redraw);
  HRESULT FlashFrameStep(const PIC_PROPS* props, bool redraw, bool& ended);
  // The renewal after a new picture: its alpha plane.
  HRESULT PictureFinish(const PIC_PROPS& props);
  // Draws frame `index` of the sequence into the item's picture.
  void SequenceFrameDraw(size_t index);
  // The text of a timecode item: the source timecode, or the time, moved by the offset.
  std::u16string TimecodeStep(const std::u16string& current, REFERENCE_TIME time, DWORD timecode, LONG offset,
                              bool dropFrame) const;
  // A transparent picture of the item's size for a content that draws into it (Flash).
  void PictureBufferMake(SIZE size);
  // The "img::border" a picture item's size holds: even unless the output is RGB.
  LONG PictureFrameBorder() const;
  // The shown text of a clock, counter, timecode or frame text (the element's own until the first
  // update), and the size the picture was last made for.
  std::u16string m_strText;
  bool m_bTextSet = false;
  eCG_TextType m_eTextType = eCGTT_Text;  // read from "text::type" when the description loads
  SIZE m_szBuilt{0, 0};
  // The size the drawing last measured for the content: an item of that size is drawn again at
  // its natural size rather than fitted into its box.
  SIZE m_szMeasured{0, 0};
  // The elapsed time of a sequence played at its own rate, and the re-layout guard of a change.
  REFERENCE_TIME m_rtSeqElapsed = 0;
  LONG m_nRelayoutGuard = 0;
  // The show flag (with some opacity) the last call saw: a change applied at once ends with its
  // flip.
  bool m_bShowSeen = false;

  // ---- effects (CGItemEffects.cpp) ----
  // Smooths the picture by the "smooth" level and applies the enabled effects of the item and of
  // its groups (shadow, blur, glow, motion blur) to it; the result is the picture drawn, made again
  // only when the picture or the effects change. E_UNEXPECTED without a picture; S_FALSE for a
  // group item (groups get no effects); else 0, also when nothing applies.
  HRESULT UpdateEffects();
  // Recomputes the effect level from the "effects" element (defaults of the sizes and offsets
  // written into enabled nodes) and drops the finished effects picture. `cleanUp` ends the
  // automatic effects of a transition: "have-auto" and every node marked "auto" go (and the
  // element when nothing is left); the end of a transition calls it so.
  void EffectsRefresh(bool cleanUp);
  // Reads the short form ("shadow 3 128 6 0 blur 2 glow 1.45 0.4 8", each name followed by up to
  // four values) into the "effects" element; true when an effect was read.
  bool EffectsFromText(LPCWSTR text);
  // What the effects make of a picture: none, effects, or effects with a motion blur.
  enum eEffectsLevel : INT { eEL_None = 0, eEL_Effects = 1, eEL_MotionBlur = 2 };
  eEffectsLevel EffectsLevel() const { return m_eEffectsLevel; }
  // The weights of a motion blur's copies, the item's own first, by the node's "blend",
  // "step-size", "step-add", "steps" and "step-limit".
  static std::vector<double> MotionBlurWeights(CoXMLNode* node);

 private:
  CCGItem* m_pRefItem = nullptr;
  std::vector<CCGItem*> m_arrReferencedItems;
  // Undoes every link to and from the item: its reference, its group, and the references to it.
  void LinksDrop();
  // The steps of Close that the Flash, media and effects items fill.
  // Stops the Flash movie and lets the shell go.
  void FlashStop();
  void MediaClose();
  void EffectsReset();
  // Whether Init can make the picture again: from the text, the file or the bitmap handle.
  bool PictureRemakeable() const;
  // The item whose picture is drawn: the one a reference shows, else this one.
  const CCGItem& Drawn() const { return m_pRefItem ? *m_pRefItem : *this; }
  // The element measured at its natural size (`wrapWidth` wraps a text, 0 none) and drawn into the
  // item's picture: fitted into `box` when it has both sides, else at that size.
  HRESULT GraphicsDraw(CoXMLNode* element, LONG wrapWidth, SIZE box, SIZE* measured);
  // Whether the text element wraps its lines at the item's width.
  static bool WordBreakGet(CoXMLNode* element);
  // A subtitles item: the file's entries into m_timedText, then the item as a text.
  HRESULT InitSubtitles(LPCWSTR path);
  // A Flash item: the movie of the path (a file, which must exist, or an address) in a new shell
  // driven by the generator's clock, sized, its variables set.
  HRESULT InitFlash(LPCWSTR path);
  // The steps of InitFlash through the shell's properties: options, frames, size, variables.
  HRESULT FlashSetUp(IFlashProperties& player, LPCWSTR path);
  // Every "flash-vars" attribute but those valued "_INTERNAL_" to the movie (the element is made
  // when missing).
  void FlashVariablesSet(IFlashProperties& player, LPCWSTR path);

 public:
  // ---- media items (CGItemMedia.cpp) ----
  // Opens the clip, stream or page of the path in a reader object (the browser object for an
  // http(s) address, else the decoder's file class, else the frame-level reader) and takes its
  // size, rate, frame count and in and out frames; the item becomes a media item. E_INVALIDARG for
  // no path; after a failed open every later call fails with the same error.
  HRESULT InitMedia(LPCWSTR path);
  // One frame of a media item (the picture update's content step): the reader's next frame (or
  // the one sought) converted to the fitted size, kept as the item's frame object. 0, kClipEnded
  // from the last frame (or the out frame) on, or the request's error.
  HRESULT MediaFrameFetch(const PIC_PROPS& props);
  // The steps of InitMedia and of the fetch.
  HRESULT MediaReaderCreate(LPCWSTR path);
  std::u16string MediaOpenOptions() const;
  HRESULT MediaReaderOpen(LPCWSTR path, const std::u16string& options);
  void MediaPropsTake(LPCWSTR path, const VX_AV_PROPS& av, double duration, LONG start);
  VX_AV_PROPS MediaWantedProps(SIZE size) const;
  std::u16string MediaRequestOptions(const PIC_PROPS& props);
  HRESULT MediaFrameRequest(const VX_AV_PROPS& wanted, LONG number, const std::u16string& options,
                            const RECT* cut);
  // The reader (its IQvSource), the frame shown (also the item's frame object) and the frame
  // fetched for the next output frame, each in a slot of its own that other threads copy or
  // release safely; the error of a failed open; the media picture's size and pixel aspect; the
  // number of the frame shown.
  CAutoObj<IQvSource> m_cpMediaReader;
  CAutoObj<IQvFrame> m_cpMediaFrameReady;
  CAutoObj<IQvFrame> m_cpMediaFrameNext;
  HRESULT m_hrMediaOpen = S_OK;
  SIZE m_szMedia{0, 0};
  double m_dblMediaAspect = 1.0;
  LONG m_nMediaFrameIndex = -1;

 private:
  // Whether the path is opened as a media clip first, by its extension and the generator's
  // "media.use_for_images" and "media.use_for_sequences".
  bool MediaWanted(const std::u16string& path) const;
  // Lays a group that is in no group out for the output: a ticker by its ticker layout, another
  // group by its group type.
  void GroupLayout(const PIC_PROPS& format);
  // One entry of InitImage's list: a TGA or BMP file through its reader, else every frame GDI+
  // reads; `start` runs on. E_OUTOFMEMORY ends the list.
  HRESULT PictureEntryLoad(const std::u16string& entry, REFERENCE_TIME& start);
  // The picture list of the path with every http(s) address replaced by its local copy.
  std::vector<std::u16string> LocalPictureList(LPCWSTR path) const;
  // A TGA or BMP file through its reader as one frame; false when the entry is neither or the
  // reader does not take it (it goes to GDI+ then).
  bool DirectPictureRead(const std::u16string& entry, REFERENCE_TIME& start);
  // The bitmap handle as InitImage's one frame: 32-bit bitmaps only (0x80040248 otherwise).
  HRESULT HandlePictureRead(REFERENCE_TIME& start);
  // A loaded picture (ARGB32 or RGB24, rows of `stride` bytes, 0 for `nRowWidth` pixels, in the
  // order the height's sign gives) appended as a frame of the sequence.
  void FrameAppend(const BYTE* pixels, const PIC_PROPS& props, size_t stride, const std::u16string& file,
                   LONGLONG duration, REFERENCE_TIME start);
  // The content size from the "img" element's "width" and "height" and the first picture's aspect.
  static SIZE PictureContentSize(CoXMLNode* img, const SIZE& first);
  // The item completed from its frames (their count and rate, content and item size, the first
  // picture shown), `end` the start time after the last frame. E_FAIL without a picture.
  HRESULT PictureComplete(LPCWSTR path, REFERENCE_TIME end, bool dynamic);
  // The frame's picture at the content size into the item's picture.
  void PictureFromFrame(const SeqFrame& frame, SIZE content);
  // An item without a size of its own takes its content's, with the indent on each side.
  void SizeFromContent();
  // The steps of DrawItem (CGItemDraw.cpp).
  struct DrawCall;
  struct DrawPlace;
  HRESULT DrawRefusal(const DrawCall& call) const;
  bool DrawReady(const DrawCall& call, bool firstTry) const;
  DrawPlace DrawPlacement(const DrawCall& call, const CGRect& rect, const CGRect& clip) const;
  void BackgroundDraw(const DrawCall& call, const CCGItem& state, const CGRect& rect, const CGRect& clip, int alpha);
  void OutlineDraw(const DrawCall& call, const CCGItem& state, const CGRect& rect, const CGRect& clip, int alpha);
  void FramePathDraw(const DrawCall& call, const DrawPlace& place, int alpha);
  HRESULT MemoryPathDraw(const DrawCall& call, const DrawPlace& place, int alpha);
  void SelectionDraw(const DrawCall& call, const DrawPlace& place);
  bool KeepsAlpha(const PIC_PROPS& props) const;
  // The "img::border" width: rounded up to even unless the frames drawn on (the output before
  // any) are RGB.
  LONG PictureBorderWidth() const;
  // Takes an ARGB32 picture (top row first), straight unless `premultiplied`, into the item's
  // premultiplied picture (a clear one of the size without `argb`); the picture stays as it was
  // when its memory cannot be had (std::bad_alloc).
  void PictureTake(const uint8_t* argb, LONG stride, LONG width, LONG height, bool premultiplied = false);
  // The part of the picture a frame of `frame` pixels shows of a picture of `whole` (where it lies
  // from DrawPlacement's top-left), grown by the margins, on even pixels, inside the picture;
  // empty when none is shown.
  RECT ShownPart(SIZE whole, SIZE frame, LONG marginX, LONG marginY) const;
  SIZE WindowFrame() const;
  // The picture's content step of UpdateItemImage.
  HRESULT PictureUpdate(const PIC_PROPS* props, REFERENCE_TIME time, INT field, DWORD timecode);
  bool m_bPictureRefused = false;
  SIZE m_szRefused{0, 0};

  void PlaybackWrite(CoXMLNode* node, bool removeDefaults) const;

  CCoCharGen* m_pOwner;
  PIC_PROPS m_picItem;
  std::vector<uint8_t> m_pixels;
  uint32_t m_nPictureVersion = 1;  // counts the pictures taken
  // Made from the picture of m_nDerivedVersion: the frame format it was last prepared for, the
  // alpha plane (rows of the picture's row width, top row first, each pixel one byte in; one spare
  // row and two spare bytes a row), the mix pictures by parity and the frame object.
  uint32_t m_nDerivedVersion = 0;
  DWORD m_fccMix = 0;
  std::vector<uint8_t> m_alphaPlane;
  std::vector<uint8_t> m_mixImage[2];
  CComPtr<IQvFrame> m_pItemFrame;
  // The caller's picture a same-sized UpdateScaledImage shows in place (none: the item's own).
  const BYTE* m_pbSourceARGB = nullptr;
  uint32_t m_nSourceVersion = 0;

  // ---- effects state (CGItemEffects.cpp) ----
  // What a made picture was made from: the picture version and the bytes read.
  struct PictureKey {
    uint32_t version = 0;
    const BYTE* from = nullptr;
    bool operator==(const PictureKey&) const = default;
  };
  struct EffectsKey {
    PictureKey input;
    double autoFactor = 0;
    bool operator==(const EffectsKey&) const = default;
  };
  // The smoothing level last applied and the smoothed picture (the picture's bytes + 64); the
  // effect buffers (two or three pictures in one block); the effect level and the finished
  // effects picture (border included); the picture shown in place of the drawn one (smoothed or
  // with effects; none: the drawn one) for the picture version it was made for.
  LONG m_nSmoothApplied = 0;
  std::vector<uint8_t> m_imageSmooth;
  PictureKey m_smoothKey;
  std::vector<uint8_t> m_effBuffers;
  eEffectsLevel m_eEffectsLevel = eEL_None;
  const BYTE* m_pbEffects = nullptr;
  EffectsKey m_effectsKey;
  const BYTE* m_pbShown = nullptr;
  uint32_t m_nShownVersion = 0;
  struct EffectInput;
  // The drawn picture, border included: the caller's in place, else the item's own; and its layout.
  const BYTE* PictureDrawn() const;
  PIC_PROPS PictureProps() const;
  bool PictureSizeCheck(const EffectInput& in) const;
  void ShownSet(const BYTE* picture);
  HRESULT SmoothingApply(bool& remade);
  HRESULT EffectsGatherAndApply(bool& remade);
  HRESULT EffectsApply(const std::vector<XMLNodePtr>& nodes, const EffectInput& picture, double autoFactor,
                       const EffectsKey& key);
  HRESULT ShadowApply(CoXMLNode* node, const EffectInput& in, BYTE* out, BYTE* masks, size_t bufferSize);
  HRESULT BlurGlowApply(CoXMLNode* node, const EffectInput& in, BYTE* out, bool glow, double autoFactor);
  HRESULT MotionBlurApply(CoXMLNode* node, const EffectInput& in, BYTE* out);
  void EffectsDrop();
};

// A counted hold on an item: the item is not deleted while a hold lasts.
class CCGItemLock {
 public:
  CCGItemLock() = default;
  explicit CCGItemLock(CCoCharGen::CCGItem* item) { Attach(item); }
  ~CCGItemLock() { Release(); }
  CCGItemLock(const CCGItemLock&) = delete;
  CCGItemLock& operator=(const CCGItemLock&) = delete;
  CCGItemLock(CCGItemLock&& other) noexcept : m_pItem(other.m_pItem) { other.m_pItem = nullptr; }
  CCGItemLock& operator=(CCGItemLock&& other) noexcept {
    if (this != &other) {
      Release();
      m_pItem = other.m_pItem;
      other.m_pItem = nullptr;
    }
    return *this;
  }

  // False (and no hold) for an item being deleted.
  bool Attach(CCoCharGen::CCGItem* item);
  void Release();
  CCoCharGen::CCGItem* operator->() const { return m_pItem; }
  CCoCharGen::CCGItem* Get() const { return m_pItem; }
  explicit operator bool() const { return m_pItem != nullptr; }

 private:
  CCoCharGen::CCGItem* m_pItem = nullptr;
};
