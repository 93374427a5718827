// CCoCharGen, the character generator object (coclass CoZrCharGen): its interfaces, settings and
// registry defaults, and its lifecycle (construction, start, stop, release). It draws titles over
// the frames of a media object's plug-in chain, a frame processor, a DirectShow graph or direct
// calls on memory.
#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <map>
#include <unordered_map>
#include <vector>

#include "Base/VxThreads.h"
#include "CGFormat.h"
#include "CGImageCache.h"
#include "CGFrame.h"
#include "CGSchedule.h"
#include "CGSettings.h"
#include "CoZrCharGenPins.h"
#include "DSTL/DSFilterBase.h"
#include "FlashInterfaces.h"
#include "Interfaces/CharGenEventsProxy.h"
#include "Interfaces/QvProcessRedir.h"
#include "Interfaces/SpecifyPropertyPagesImpl.h"
#include "Interfaces/ZrCharGenPage.h"
#include "Interfaces/ZrPropsImpl.h"
#include "TypeLib/TESSALYLib.h"
#include "TypeLib/ZRCHARGENLib.h"
#include "Items/CGItemProps.h"
#include "atlcom.h"
#include "com/rot.h"

class CCGItemLock;

// ---- configuration documents (CoZrCharGenSave.cpp, CoZrCharGenConfig.cpp) ----
// The folder of a file: its path up to and including its last "/" or "\".
std::u16string CGBaseFolder(LPCWSTR file);
// A file (when one of that name exists; `file` becomes its path, else it is emptied) or else the
// text as XML, parsed into `root`; the parser's or the file's error.
HRESULT CGDocumentLoad(LPCWSTR pathOrXML, CoXMLNode* root, std::u16string& file);

// The per-user registry key of the generator's defaults.
inline constexpr LPCWSTR kCharGenRegistryKey = u"Software\\Corvane\\ZrCharGen";

class ATL_NO_VTABLE CCoCharGen : public CComObjectRootEx<CComMultiThreadModel>,
                                 public CComCoClass<CCoCharGen, &CLSID_CoZrCharGen>,
                                 public CBaseFilter<CCoCharGen>,
                                 public IBaseFilterImpl<CCoCharGen>,
                                 public CTransInPlaceFilter<CCoCharGen, CCoCharGenIn, CCoCharGenOut>,
                                 public ISpecifyPropertyPagesImpl<CCoCharGen, &CLSID_ZrCharGenPage>,
                                 public IZrCharGen,
                                 public IZrCharGenSchedule,
                                 public IConnectionPointContainerImpl<CCoCharGen>,
                                 public CProxyIZrCharGenEvents_VB<CCoCharGen>,
                                 public IFlashExternal,
                                 public IPersistStream,
                                 public IZrXMLPersist,
                                 public IZrCGObject,
                                 public IZrCharGenEdit,
                                 public IZrPropsImpl<CCoCharGen>,
                                 public IVxPlugin,
                                 public IQvProcessRedir<CCoCharGen>,
                                 public IProvideClassInfoImpl<CCoCharGen, &CLSID_CoZrCharGen, &LIBID_ZRCHARGENLib> {
 public:
  CCoCharGen();
  ~CCoCharGen();

  DECLARE_AGGREGATABLE(CCoCharGen)
  DECLARE_GET_CONTROLLING_UNKNOWN()
  BEGIN_COM_MAP(CCoCharGen)
  COM_INTERFACE_ENTRY(IMediaFilter)
  COM_INTERFACE_ENTRY(IBaseFilter)
  COM_INTERFACE_ENTRY(IZrCharGen)
  COM_INTERFACE_ENTRY(ISpecifyPropertyPages)
  COM_INTERFACE_ENTRY_AGGREGATE(IID_IMarshal, m_pFreeThreadedMarshaler)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  COM_INTERFACE_ENTRY(IFlashExternal)
  COM_INTERFACE_ENTRY(IPersistStream)
  COM_INTERFACE_ENTRY(IZrXMLPersist)
  COM_INTERFACE_ENTRY(IZrProperties)
  COM_INTERFACE_ENTRY(IZrCharGenSchedule)
  COM_INTERFACE_ENTRY(IZrCGObject)
  COM_INTERFACE_ENTRY(IZrCharGenEdit)
  COM_INTERFACE_ENTRY(IVxPlugin)
  COM_INTERFACE_ENTRY(IQvProcess)
  COM_INTERFACE_ENTRY2(IPersist, IBaseFilter)
  COM_INTERFACE_ENTRY(IProvideClassInfo)
  END_COM_MAP()

  BEGIN_CONNECTION_POINT_MAP(CCoCharGen)
  CONNECTION_POINT_ENTRY(IID_IZrCharGenEvents)
  END_CONNECTION_POINT_MAP()

  HRESULT FinalConstruct();
  void FinalRelease();

  // ---- the object's own virtual operations ----
  virtual LPCWSTR ClassName() const { return u"CCoCharGen"; }
  virtual IUnknown* OwnUnknown() { return GetUnknown(); }

  static LPCOLESTR ClassInfoName_I() { return u"CoZrCharGen"; }
  static LPCOLESTR ClassInfoDoc_I() { return u"Corvane Character Generator"; }

  CGSettings& Settings() { return m_settings; }

  // ---- items ----
  class CCGItem;
  // The modes of GetFreeItemID.
  enum eFreeIdMode : INT {
    eFID_Exact = 1,         // the base itself
    eFID_BaseFirst = 0,     // the base, else base-000, base-001, ...
    eFID_NumberedDash = -1,  // base-000, base-001, ...
    eFID_NumberedColon = -2, // base:000 (members of a group)
  };
  // Whether a requested identifier holds none of the forbidden characters (the colon only with
  // `colonAllowed`).
  static bool IsValidItemID(LPCWSTR id, bool colonAllowed);
  // The same with the flag the other way: `noColon` refuses a colon too (compositions' names).
  static bool IsValidItemName(LPCWSTR id, bool noColon) { return IsValidItemID(id, !noColon); }
  // Enters the item last in the list and in the identifier index under its identifier (lower
  // case); false, nothing entered, when the identifier is there already.
  bool AddToMap(CCGItem* item);
  // Takes the item out of the list and the index; its members leave their group.
  void RemoveFromMap(CCGItem* item);
  // The index again from the list (after a move inside the list or a rename).
  void UpdateMapIndex();
  // Moves the item at list position `from` to position `to` (counted in the list without it); the
  // index, which names the items and not their places, stays as it is.
  void ItemMove(size_t from, size_t to);
  // The list position of the identifier (any case), or -1.
  int FindItemIndex(LPCWSTR id);
  // The item of that identifier (any case), or null; closed items are not found, temporary copies
  // only with `withCopies`.
  CCGItem* FindItem(LPCWSTR id, bool withCopies = false);
  // Whether an item holds the identifier (any case); false for null.
  bool ItemExists(LPCWSTR id);
  // Whether an item holds the identifier and keeps it (one on its way out gives it up).
  bool IdTaken(LPCWSTR id);
  // Chooses an identifier from the base (lower case; "item" when empty, or when a numbered form
  // would pass 260 characters) by the mode; false when an exact identifier is held by an item that
  // stays.
  bool GetFreeItemID(std::u16string& id, eFreeIdMode mode);
  // The size relative positions and sizes refer to: the parent's content, else the input picture,
  // else the configured video size.
  void ReferenceAreaGet(CG_DSIZE& size, CCGItem* parent);
  // The size relative values of a group's members refer to (its size less its group indent), or
  // without a group the output's (the configured video size where the output gives none).
  CG_DSIZE ReferenceSizeGet(CCGItem* group);
  // The output's display aspect: the client's, else the format's own shape, else 4:3.
  double DisplayAspectGet() const;
  // The output's pixel aspect: its shape over its display aspect; 1 when unknown.
  double PixelAspectGet() const;
  // The aspect correction of the output; 1 when unknown.
  double AspectFactorGet() const;
  // Every item, held by the list in drawing order (the caller holds the items lock).
  const std::vector<CCGItem*>& Items() const { return m_mapItems; }
  std::recursive_mutex& ItemsLock() { return m_csItems; }

  // Adds an item (see the add routine's steps in CoZrCharGenAdd.cpp).
  HRESULT AddNewItem_Int(BSTR desc, double x, double y, LONG relative, LONG show, BSTR* id, double sizeX,
                         double sizeY, CCGItemLock* parent, bool exact, CCGItemLock* result, XMLNodePtr* resultNode);
  // AddNewItem_Int whose new item, held in `result`, is handed to `join` (its place in a group)
  // under the same hold of the items lock that enters it, so that no frame sees it outside the
  // group. The item is made and initialised before, without the lock.
  using ItemJoin = std::function<void(CCGItem*)>;
  HRESULT AddJoinedItem_Int(BSTR desc, double x, double y, LONG relative, LONG show, BSTR* id, double sizeX,
                            double sizeY, CCGItemLock* parent, bool exact, CCGItemLock* result, XMLNodePtr* resultNode,
                            const ItemJoin& join);
  // A plain text as a text item, in exact mode.
  HRESULT AddTextItem_Int(LPCWSTR text, LPCWSTR font, double fontSize, double x, double y, LONG relative, LONG show,
                          BSTR* id);
  // Applies a base record to an item over the change time (positive ms, negative frames, 0 at
  // once; one step per field of an interlaced item): a show starts from the item's entry effect,
  // a hide ends at its exit effect and leaves the item hidden where it was; the "opposite-id" item
  // goes the other way.
  HRESULT SetItemProps_Int(CCGItem* item, const CG_ITEM_PROPS_INT& props, LONG changeTime);
  // Applies the words of a show (`toHide` false) or hide text to the record the change starts from
  // or runs to; `positionSet` (may be null) is told whether an edge word placed it. Returns the
  // text from "fade" on, empty without one.
  std::u16string TransitionKeywordsParse(const std::u16string& text, CCGItem* item, CG_ITEM_PROPS_INT& target,
                                         bool toHide, bool* positionSet);
  // The change routine of the property setters and of showing and hiding: an item on its way out
  // that is to be hidden at once is removed now; E_POINTER without an item or a record.
  HRESULT UpdateItemProps_Int(CCGItem* item, const CG_ITEM_PROPS_INT* props, LONG changeTime, bool force);
  // Sets one property of an item by name through its description (CoZrCharGenProps.cpp): an
  // attribute path ("cg-props::..." as a timed change of the base record), an element given as
  // XML, an attribute line of pairs, "text", "img", "graphics" and "ref-id". A new text, picture,
  // graphics or reference on a shown item cross-fades over `changeMs`, after `delayMs` (and after
  // the old look with "wait" in the change type). With `group` the item's members are removed
  // first. "content" sets a table's or a ticker's rows (ContentPropertySet). E_INVALIDARG for no
  // item; ZR_E_TEXT_TOO_LARGE, the item as it was, for a new text laid out past the bound.
  HRESULT SetItemProperties_Int(CCGItem* item, LPCWSTR name, LPCWSTR value, LPCWSTR changeType, LONG changeMs,
                                LONG delayMs = 0, bool group = false);

  // The immediate form of showing and hiding an item (timed changes come with the item methods):
  // S_FALSE when the item already is so; 0x80070002 when it is missing or, for a show, on its way
  // out.
  HRESULT ShowItem_Int(LPCWSTR id, bool show, LONG changeTime, bool internal);
  // Removes an item with its group members and the references to it (CoZrCharGenRemove.cpp). A
  // shown item with a fade is hidden and goes when hidden; one in use goes on the next frame unless
  // `force`; a removed item that is still held (and every Flash item) is deleted by a delete thread
  // once nobody holds it.
  HRESULT RemoveItem_Int(LPCWSTR id, LONG fadeOut, bool force);
  // Restarts an item's playback.
  HRESULT ItemRewind_Int(CCGItem* item);
  // Seconds and milliseconds as frames of the input (0 or less: minus the value as frames).
  LONG SecondsToFrames(double seconds) const;
  LONG MsecToFrames(LONG msec) const;

  // ---- the per-frame pass (CoZrCharGenPass.cpp) ----
  // The frame's timing: OnFrame with its optional wait, composition displays and exits due, tasks
  // of the basic schedule in the frame's window and of the running timelines.
  HRESULT OnSampleTime(REFERENCE_TIME time);
  // The pass over the items: timed actions, the item updates, removals, then the drawing of the
  // visible items onto the picture (once, or once per field) in the picture's format exactly.
  // `drawn` is set when an item drew.
  HRESULT OverlayItems(const PIC_PROPS& picture, BYTE* pixels, REFERENCE_TIME time, DWORD timecode, IUnknown* frame,
                       LONG* drawn);
  // The generator's video format as the picture it draws on (ARGB32 counts as RGB32 unless keying).
  PIC_PROPS DrawingFormat() const;
  // One frame of an item's automatic blinking: S_OK when it needs nothing or started a show
  // itself; S_FALSE with a hide action in `action` when the hide is due (without `action` the hide
  // is applied at once).
  HRESULT AutoBlendStep(CCGItem* item, LONG* action);
  // The stores of the schedule and the compositions, each under its lock.
  std::recursive_mutex& ScheduleLock() { return m_csSchedule; }
  CGTaskMap& BasicSchedule() { return m_mapTasks; }
  std::vector<CGTimeline>& Timelines() { return m_arrTimelines; }
  std::mutex& CompositionsLock() { return m_csCompositions; }
  std::deque<CGComposition>& Compositions() { return m_arrCompositions; }
  LONGLONG FrameCounter() const { return m_llFrameCounter; }
  // The number of the items' frame pass under way, 0 outside one: what an item reads of its
  // description in a pass may be kept for the rest of it.
  LONGLONG PassNumber() const { return m_llPass; }
  // Where the second picture of a buffer described by `target` lies, in bytes from its first (0:
  // none). Only a buffer of the generator's own format holds one.
  LONG ExtraPictureOffset(const PIC_PROPS& target) const;
  // The output's interlace order and frame duration (100 ns) the pass works with.
  void OutputTimingSet(eCG_Interlace interlace, LONGLONG frameDuration);

  // ---- GPU drawing helpers (CGGpu.cpp) ----
  // A frame of the frame factory over a picture in memory, made on the GPU ("gpu=true").
  static HRESULT GpuFrameCreate(const VX_AV_PROPS& props, const BYTE* pixels, IQvFrame** frame);
  // An item's premultiplied ARGB32 picture (top row first) as such a frame.
  static HRESULT ItemFrameFromMemory(const PIC_PROPS& picture, const BYTE* pixels, IQvFrame** frame);
  // Waits for the frame's queued GPU work; an object that is no frame is ignored.
  static void FrameWaitAsync(IUnknown* frame);
  // The frame's textures, texture 1 only for a frame that keeps its second field apart (each with a
  // reference; `textures` may be null). E_NOINTERFACE for a CPU frame, 0x800710D2 without texture 0.
  static HRESULT FrameTexturesGet(IUnknown* frame, ID3D11Texture2D** textures);
  // A border of `width` pixels inside the rectangle (null: the texture's edges) on the sides of
  // `sides` (1 left, 2 top, 4 right, 8 bottom), blended with the colour (0xAABBGGRR) by `alpha`;
  // the inside stays.
  static HRESULT TextureBorderDraw(IUnknown* texture, DWORD colour, LONG width, double alpha, const RECT* rect,
                                   BYTE sides);
  // The border or the colour fill on the frame's textures that the field selector names: 0 texture
  // 0, above 0 texture 1 (texture 0 without one), below 0 both.
  static HRESULT FrameBorderDraw(IUnknown* frame, DWORD colour, LONG width, double alpha, const RECT* rect, BYTE sides,
                                 INT field);
  static HRESULT FrameColorFill(IUnknown* frame, DWORD colour, double alpha, const RECT* rect, INT field);

  // ---- the edit selection: per item identifier the colour (0xAABBGGRR) and line width of the
  // frame drawn around the item, under the selection lock ----
  // Whether the item is selected, and its colour and width.
  bool EditSelectionGet(LPCWSTR id, DWORD& colour, LONG& width) const;
  // Selects the item with that colour and width (replacing its entry), or clears the selection
  // for an empty identifier.
  void EditSelectionPut(LPCWSTR id, DWORD colour, LONG width);

  // ---- lifecycle ----
  HRESULT OnStart();
  HRESULT OnStop();
  // Warms the Flash control up with the module's empty movie.
  HRESULT InitEmptySWF();
  // Lays the registry defaults over the settings; with `save` writes the settings' root back.
  HRESULT PropsLoadFromRegistry(CGSettings& settings, bool save);
  // Writes the node's attributes as values of the defaults key (named prefix + "." + name).
  HRESULT PropsSaveToRegistry(XMLNodePtr node, LPCWSTR prefix);

  // ---- the filter base's hooks ----
  CRITICAL_SECTION* FilterCS() { return &m_csFilter; }
  HRESULT Filter_ChangeState(LONG state, REFERENCE_TIME start);
  // ---- the DirectShow filter (CoZrCharGenFilter.cpp) ----
  // Joining or leaving a graph: the stream counters from 0, the items' Flash call-back given or
  // taken; leaving drops the events not delivered yet.
  HRESULT Filter_Activate(bool joined);
  // Whether a pin (0 input, 1 output) takes the video type.
  bool CheckVideoType(INT dir, const AM_MEDIA_TYPE* type);
  HRESULT Filter_CompleteConnect(INT dir);
  // A pin is being disconnected: the types no pin carries any more are cleared, no copying.
  void Filter_BreakConnect(INT dir);
  // The output has its allocator: an output type other than the input's reconnects the input.
  HRESULT Filter_ConnectDone();
  // Draws the items on one received sample and delivers it (or its copy) downstream.
  HRESULT Filter_SendSample(IMediaSample* sample);
  // The input pin's allocator calls, steered by "ExtraBuffer.Mode".
  HRESULT InputAllocatorGet(IMemAllocator** allocator);
  HRESULT InputAllocatorNotify(IMemAllocator* allocator, BOOL readOnly);
  HRESULT OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
  // The input's format becomes the generator's video format.
  void InputFormatTake(const CMediaTypeEx& type);
  INT ExtraBufferMode();
  // A registered pin: its name, direction and media type.
  struct PinRecord {
    LPCWSTR name = nullptr;
    bool output = false;
    std::pair<GUID, GUID> type{};
  };
  // The pin table of the registration; index -1 gives the count.
  static HRESULT PinInfoGet(INT index, PinRecord* pin);
  // Writes (or removes) the filter in the DirectShow and the maker's filter categories.
  static HRESULT FilterRegister(bool doRegister);

  // ---- IVxPlugin: the titles drawn on each frame of the chain (CoZrCharGenMix.cpp) ----
  STDMETHOD(OnMediaReceive)(LONGLONG _llUserData, IUnknown* _pSender, IUnknown* _pFrame, IUnknown** _ppFrameResult) override;
  // The plug-in chain's end and flush notices need nothing of the generator.
  STDMETHOD(OnMediaEnd)(LONGLONG, IUnknown*, ULONG) override { return S_OK; }
  STDMETHOD(OnMediaFlush)(LONGLONG, IUnknown*, ULONG) override { return S_OK; }

  // ---- IZrCGObject ----
  STDMETHOD(MixingStart)() override;
  STDMETHOD(MixingStop)() override;
  STDMETHOD(DoMixingOnBitmap)(LONG _hBitmap, LONG* _phBitmapOut, LONG _bDeleteInput, DOUBLE _dblTime) override;
  STDMETHOD(DoMixingOnMemory)(BYTE* _pbPixels, LONG _bTopDown, DOUBLE _dblTime) override {
    return DoMixingOnMemoryAligned(_pbPixels, 0, _bTopDown, _dblTime);
  }
  STDMETHOD(DoMixingOnMemoryAligned)(BYTE* _pbPixels, LONG _nStrideBytes, LONG _bTopDown, DOUBLE _dblTime) override {
    return DoMixingOnMemoryAligned_I(_pbPixels, _nStrideBytes, _bTopDown != 0, nullptr, _dblTime, 0, nullptr);
  }

  // ---- frame mixing (CoZrCharGenMix.cpp) ----
  // The common core of every road: the clock for the frame, then the items drawn into the pixels
  // (or the frame object). `picture`, when given, is the format drawn on in place of the
  // generator's own (the overlay worker's transparent canvas).
  HRESULT DoMixingOnMemoryAligned_I(BYTE* pixels, LONG stride, bool topDown, IUnknown* frame, double seconds,
                                    DWORD timecode, LONG* drawn, const PIC_PROPS* picture = nullptr);
  // Draws the items on one frame's pixels (or its frame object) of the video properties.
  HRESULT OnVideo(const VX_VID_PROPS& props, const VX_TIME* time, BYTE* pixels, IUnknown* frame, LONG* drawn,
                  const PIC_PROPS* picture = nullptr);
  // Makes the generator follow the format of the frames it draws on.
  HRESULT UpdateCGRes(const VX_VID_PROPS& props);
  // The size the titles are drawn at for a frame: a GPU frame wider than "gpu_pipeline.max_width"
  // gets a smaller canvas.
  void GpuCanvasPropsGet(VX_VID_PROPS& out, const VX_VID_PROPS& frame, bool gpu);
  // Lays the titles the worker rendered last over the frame (none: only the request) and asks the
  // worker for this frame's; S_FALSE when nothing was laid over.
  HRESULT OverlayARGB(IUnknown* target, const VX_TIME* time, const VX_VID_PROPS* props);
  // The output rectangle: source and target (null: the whole frame), background colour
  // 0xAABBGGRR, the video over the titles, over `changeMs` ms (negative: frames).
  HRESULT SetVideoOutputRect_Int(const RECT* source, const RECT* target, LONG color, LONG topVideo, LONG changeMs);
  STDMETHOD(SetVideoOutputRectWithDelay)(RECT* _prcSource, RECT* _prcTarget, LONG _crBackColor, LONG _bTopmostVideo,
                                         LONG _nMsecDelay, LONG _nMsecForChange) override;
  // One frame of the output rectangles' and background colour's transitions (each value stops on
  // its target); true while any still moves after it. The caller holds the output lock.
  bool VideoOutputStep();
  // Ends the transitions; `all` also clears the rectangles and the colour.
  void VideoOutputReset(bool all);
  // Whether pictures of that format (the output's when none) are drawn as a key: ARGB32 with the
  // keying mode on.
  // The picture cache of http(s) addresses (null before FinalConstruct and after FinalRelease).
  CImageCache* ImageCache() const { return m_pImageCache.get(); }
  bool IsKeyingOutput(const PIC_PROPS* format = nullptr) const {
    return (format ? format->fccType : m_format.fccType) == eQvCC_ARGB32 && IsKeying();
  }
  // The sample allocator proposed for a request of `kind`: none (S_FALSE) for kind 1 while
  // "ExtraBuffer.Mode" is above 0; otherwise the base proposal (E_NOTIMPL while none is
  // connected), after which `ownAllocator` tells that "ExtraBuffer.Mode" is 0 and `topFieldFirst`
  // that the output's fields come top first. Each out may be null.
  using AllocatorProposal = std::function<HRESULT(LONG kind, IMemAllocator** allocator)>;
  void AllocatorProposalSet(AllocatorProposal base) { m_allocatorProposal = std::move(base); }
  HRESULT AllocatorPropose(LONG kind, IMemAllocator** allocator, bool* ownAllocator, bool* topFieldFirst);

  // ---- saving items into the configuration (CoZrCharGenSave.cpp) ----
  // Writes "video-output" (the output rectangles against the output size, the background colour,
  // the video-on-top flag) under `parent`, and under its "cg-items" the top-level items `ids`
  // names in that order (all in list order without a list); group members, items on their way out
  // and unknown identifiers are skipped. `matchById` lets an item replace the element whose "id"
  // is its identifier; with `basePath` the paths written become relative to it. The format is the
  // compatible one while "CompatibleMode" is set. S_OK; E_POINTER without a parent.
  HRESULT ItemsSaveXML(CoXMLNode* parent, const std::vector<std::u16string>* ids, bool matchById, LPCWSTR basePath);
  // One item (and then its group members) in the newer format: the item's own description
  // (BasePropsSave); hands over to the compatible writer while "CompatibleMode" is set. `items` is
  // the "cg-items" element, `width` and `height` the output's size. The caller holds the items lock.
  HRESULT ItemSaveXML(CCGItem* pCGItem, CoXMLNode* items, bool matchById, double width, double height,
                      LPCWSTR basePath);
  // One item (and then its group members) in the compatible format: a "cg-item" holding a copy of
  // the item's description, with its place and size as fractions of the output (or of its group).
  HRESULT ItemSaveXMLCompatible(CCGItem* pCGItem, CoXMLNode* items, bool matchById, double width, double height,
                                LPCWSTR basePath);
  // The content lock: taken while an item's live content entries are read or changed.
  std::recursive_mutex& ContentLock() { return m_csContent; }

  // The steps left of the output rectangle's transition, and its target rectangle in effect.
  LONG OutputTransitionSteps();
  RECT OutputTargetRect();
  // Whether the overlay worker has finished the latest request (its rendering is there for the
  // next frame).
  bool OverlayRendered() const { return m_hOverlayReady && WaitForSingleObject(m_hOverlayReady, 0) == WAIT_OBJECT_0; }
  // The overlay worker's body; the indexed threads of the generator start here (the tracked
  // content check with its own index).
  static constexpr INT kCheckThreadIndex = 2;
  DWORD RunThreadEx();
  static DWORD WorkerThread(CSimpleThreadBase<CCoCharGen>* thread);

  // ---- IZrCharGen ----
  STDMETHOD(UseExtraBuffer)(LONG _nUse) override;
  STDMETHOD(IsUseExtraBuffer)(LONG* _pnUse) override;
  STDMETHOD(SetVideoProperties)(CG_VIDEO_PROPS* _pVideoProps) override;
  STDMETHOD(GetVideoProperties)(CG_VIDEO_PROPS* _pVideoPropsSet, CG_VIDEO_PROPS* _pVideoPropsOrigin) override;
  // Stores the record as the generator's format (`withDuration`: also the frame duration, as the
  // filter's own SetVideoProperties does).
  HRESULT VideoPropsStore(const CG_VIDEO_PROPS& props, DWORD code, bool withDuration);
  // Logs the OK of SetVideoProperties; S_OK.
  HRESULT VideoPropsSetDone();
  STDMETHOD(AddNewItem)(BSTR _bsFileNameOrItemDesc, DOUBLE _dblPosX, DOUBLE _dblPosY, LONG _bRelativePosAndSize,
                        LONG _bShow, BSTR* _pbsItemID) override;
  STDMETHOD(GetItemsCount)(LONG* _pnItems) override;
  STDMETHOD(GetItem)(LONG _nIndex, BSTR* _pbsItemID) override;
  // Text items by their record (CoZrCharGenText.cpp): an empty text takes its kind's default;
  // TextSetProps only on a text item, TextGetProps on an item with a "text" element (E_INVALIDARG
  // otherwise). A text laid out past the bound is ZR_E_TEXT_TOO_LARGE: no item is added, and a
  // changed one keeps what it had.
  STDMETHOD(AddNewTextItem)(CG_TEXT_PROPS* _pTextProps, DOUBLE _dblPosX, DOUBLE _dblPosY, LONG _bRelativePosAndSize,
                            LONG _bShow, BSTR* _pbsItemID) override;
  STDMETHOD(TextSetProps)(BSTR _bsItemID, CG_TEXT_PROPS* _pTextProps, LONG _bFitSize, LONG _nMsecForChange) override;
  STDMETHOD(TextGetProps)(BSTR _bsItemID, CG_TEXT_PROPS* _pTextProps) override;
  // The record into a "text" element and back; the time offset packed as BCD fields.
  static HRESULT TextPropsSet_Int(CoXMLNode* element, const CG_TEXT_PROPS* props);
  static HRESULT TextPropsGet_Int(CoXMLNode* element, CG_TEXT_PROPS* props);
  static LONG TextTimeOffsetGet(CoXMLNode* element);
  // A plain text as a "text" element's markup ("<", ">" and "&" escaped, line feeds and tabs as
  // their tags, carriage returns dropped); and the "<br...>" and "<tab...>" tags of a text as line
  // breaks and tabs. TextMarkupAppend adds the markup to `out` (no copy of a long text's whole).
  static std::u16string TextEscaped(std::u16string_view text);
  static std::u16string TextMarkup(const std::u16string& text);
  static void TextMarkupAppend(std::u16string& out, std::u16string_view text);
  static std::u16string BrTabTagsToText(const std::u16string& text);
  // Replaces a text element's content with the text as markup; its attributes stay.
  static HRESULT TextContentSet(CoXMLNode* element, const std::u16string& text);
  // Creation and removal (CoZrCharGenRemove.cpp). An empty identifier removes every top-level item
  // (S_FALSE when there is none).
  STDMETHOD(RemoveItem)(BSTR _bsItemID, LONG _nMsecFadeOut) override;
  STDMETHOD(RemoveItemWithDelay)(BSTR _bsItemID, LONG _nMsecDelay, LONG _nMsecFadeOut) override;
  // The new identifier is stored in lower case; 0x8007007B when it holds a forbidden character.
  STDMETHOD(ChangeItemID)(BSTR _bsItemID, BSTR _bsNewItemID) override;
  STDMETHOD(AddImageByHandle)(LONG _hBitmap, DOUBLE _dblPosX, DOUBLE _dblPosY, LONG _bRelativePosAndSize, LONG _bShow,
                              BSTR* _pbsItemID) override;
  // Cloning and the drawing order (CoZrCharGenClone.cpp): a copy or a reference, named after its
  // source (".clone-000", ".ref-000") unless an identifier is asked for, right above its source;
  // a change of the order by steps among the listed items (a member among its group's).
  STDMETHOD(CloneItem)(BSTR _bsOriginalItemID, LONG _bMakeReference, BSTR* _pbsNewItemID) override;
  STDMETHOD(ChangeItemZOrder)(BSTR _bsItemID, LONG _nChange) override;
  // Source items and their clones of one clone of a group.
  using CloneMap = std::unordered_map<CCGItem*, CCGItem*>;
  // Clones the held source (released by the routine): a reference (or a copy of a reference) draws
  // the content at the end of the chain; a copy of a group copies its members. Show mode: below
  // 0 the source's show flags, 0 hidden, 1 shown, 2 and above shown with the source hidden (2 and
  // -2 copy only members in use). E_FAIL for a source on its way out, 0x80070050 for an
  // identifier in use.
  HRESULT CloneItem_Int(CCGItemLock source, bool reference, BSTR* id, bool copyMembers, bool placeAbove,
                        CloneMap* map, CCGItemLock* result, CCGItem* parent, LONG showMode);
  // References in the tree of `item` that point at a cloned source point at its clone.
  void CloneRefsRemap(CCGItem* item, const CloneMap& map);
  // A property by name (CoZrCharGenProps.cpp): a new text, picture or reference on a shown item
  // over a change time cross-fades (the old look as a copy fading out, the new one fading in
  // after it when the change type says "wait"). 0x80070002 for no item (one on its way out is
  // found).
  STDMETHOD(SetItemProperties)(BSTR _bsItemID, BSTR _bsPropName, BSTR _bsPropValue, BSTR _bsChangeType,
                               LONG _nMsecForChange) override;
  // "cg-full" (and an empty name) the whole description as XML, else the attribute at the path or
  // the element there as XML; E_INVALIDARG when there is nothing to answer.
  STDMETHOD(GetItemProperties)(BSTR _bsItemID, BSTR _bsPropName, BSTR* _pbsPropValue) override;
  // Timed shows and hides (CoZrCharGenChange.cpp): S_FALSE when the item already is (or becomes)
  // so; a delay leaves the show to the pass at its frame.
  STDMETHOD(ShowItem)(BSTR _bsItemID, LONG _bShow, LONG _nMsecForChange) override;
  STDMETHOD(ShowItemWithDelay)(BSTR _bsItemID, LONG _bShow, LONG _nMsecDelay, LONG _nMsecForChange) override;
  // A ticker item from its type, a picture for its background, or its XML (CoZrCharGenAdd.cpp);
  // E_INVALIDARG for a content file: content comes through TickerAddContent.
  STDMETHOD(TickerAddNew)(BSTR _bsTickerDesc, DOUBLE _dblPosX, DOUBLE _dblPosY, DOUBLE _dblWidth, DOUBLE _dblHeight,
                          LONG _bRelativePosAndSize, LONG _bShow, BSTR* _pbsItemID) override;
  // Content for a ticker (CoZrCharGenContent.cpp); with "multiline" each line of the text in turn,
  // the add type with the first, up to the first empty line.
  STDMETHOD(TickerAddContent)(BSTR _bsTickerItemID, BSTR _bsTickerTextOrFile, BSTR _bsAddType) override;
  // The item methods (CoZrCharGenMethods.cpp). An empty identifier is E_INVALIDARG (0x80070002 for
  // SetItemBaseProps), an unknown one 0x80070002; some also refuse an item on its way out.
  STDMETHOD(SetVideoOutputRect)(RECT* _prcSource, RECT* _prcTarget, LONG _crBackColor, LONG _bTopmostVideo) override;
  STDMETHOD(GetVideoOutputRect)(RECT* _prcSource, RECT* _prcTarget, LONG* _pcrBackColor, LONG* _pbTopmostVideo) override;
  STDMETHOD(GetItemBaseProps)(BSTR _bsItemID, BSTR* _pbsItemDesc, CG_ITEM_PROPS* _pProps) override;
  STDMETHOD(GetItemOriginalSize)(BSTR _bsItemID, SIZE* _pSize) override;
  STDMETHOD(SetItemBaseProps)(BSTR _bsItemID, CG_ITEM_PROPS* _pProps, LONG _nMsecForChange) override;
  STDMETHOD(SetItemPos)(BSTR _bsItemID, DOUBLE _dblPosX, DOUBLE _dblPosY, LONG _bRelative, LONG _nMsecForChange) override;
  STDMETHOD(SetItemAlpha)(BSTR _bsItemID, LONG _nNewAlpha, LONG _nMsecForChange) override;
  STDMETHOD(SetItemSize)(BSTR _bsItemID, DOUBLE _dblWidth, DOUBLE _dblHeight, LONG _bRelative,
                         LONG _nMsecForChange) override;
  STDMETHOD(SetItemBackground)(BSTR _bsItemID, LONG _nBackground, LONG _nMsecForChange) override;
  STDMETHOD(SetItemAnchorPos)(BSTR _bsItemID, eCG_Align _eItemAnchor, eCG_Align _eScreenAnchor) override;
  STDMETHOD(GetItemAnchorPos)(BSTR _bsItemID, eCG_Align* _peItemAnchor, eCG_Align* _peScreenAnchor) override;
  STDMETHOD(PauseItem)(BSTR _bsItemID, LONG _bPause) override;
  STDMETHOD(RewindItem)(BSTR _bsItemID) override;
  STDMETHOD(SetPlayingFrame)(BSTR _bsItemID, LONG _nFrame) override;
  STDMETHOD(GetPlayingFrame)(BSTR _bsItemID, LONG* _pnFrame, BSTR* _pbsCurrentImage) override;
  STDMETHOD(FlashGetClipInfo)(BSTR _bsItemID, LONG* _pnTotalFrames, DOUBLE* _pdblFrameRate) override;
  STDMETHOD(FlashSetVariable)(BSTR _bsItemID, BSTR _bsName, BSTR _bsValue) override;
  STDMETHOD(FlashGetVariable)(BSTR _bsItemID, BSTR _bsName, BSTR* _pbsValue) override;
  STDMETHOD(FlashGetVariablesCount)(BSTR _bsItemID, LONG* _pnCount) override;
  STDMETHOD(FlashGetVariableName)(BSTR _bsItemID, LONG _nIndex, BSTR* _pbsName) override;
  STDMETHOD(FlashCallFunction)(BSTR _bsItemID, BSTR _bsRequest, BSTR* _pbsResponse) override;
  STDMETHOD(FlashGoToLabel)(BSTR _bsItemID, BSTR _bsTarget, BSTR _bsLabel) override;
  STDMETHOD(FlashGoToFrame)(BSTR _bsItemID, BSTR _bsTarget, LONG _nFrame) override;
  STDMETHOD(SetAutoBlend)(BSTR _bsItemID, CG_AUTO_BLEND* _pAutoBlend) override;
  STDMETHOD(GetAutoBlend)(BSTR _bsItemID, CG_AUTO_BLEND* _pAutoBlend) override;
  STDMETHOD(SetItemMovement)(BSTR _bsItemID, CG_ITEM_MOVEMENT* _pMovement) override;
  STDMETHOD(GetItemMovement)(BSTR _bsItemID, CG_ITEM_MOVEMENT* _pMovement) override;
  STDMETHOD(SetItemRate)(BSTR _bsItemID, LONG _bOriginalRate, DOUBLE _dblSpeed) override;
  STDMETHOD(GetItemRate)(BSTR _bsItemID, LONG* _pbOriginalRate, DOUBLE* _pdblSpeed) override;
  // The item's picture (a group's drawn with its members) as BMP, PNG, GIF, JPEG or TIFF:
  // E_UNEXPECTED without a picture, CO_E_NOT_SUPPORTED for another type, E_FAIL when not written.
  STDMETHOD(CaptureItemImage)(BSTR _bsItemID, BSTR _bsFileName, eCG_FileType _eFileType) override;
  // The reply the movie's current external call gets.
  STDMETHOD(FlashSetReturnValueCB)(BSTR _bsReturnValue) override;
  // The item's scale, rate form and interlace at once (for the generator's own callers).
  HRESULT SetItemPlayParams(BSTR id, eCG_Scale scale, bool originalRate, eCG_Interlace interlace);
  // Finds the item and holds it: E_INVALIDARG for an empty identifier, 0x80070002 for none (or one
  // on its way out unless `removingFound`).
  HRESULT ItemFind(BSTR id, bool removingFound, CCGItemLock& hold);
  // Frames as milliseconds of the input, and the output size (1920 x 1080 while not known).
  LONG FramesToMsec(LONG frames) const;
  CG_DSIZE OutputSize() const;
  // The direct members of a group, in list order.
  std::vector<CCGItem*> MembersOf(const CCGItem* group);
  // Moves a real member of a group before the group's first hidden source item in the list, so
  // that hidden sources stay last among the members.
  void MemberBeforeHidden(CCGItem* member);
  // Callbacks (CoZrCharGenEvents.cpp): one registration per callback object, cookies may repeat.
  STDMETHOD(AddCallback)(IZrCharGenCallback* _pCallback, LONG _nCookie) override;
  STDMETHOD(RemoveCallback)(IZrCharGenCallback* _pCallback) override;
  STDMETHOD(RemoveCallback2)(LONG _nCookie) override;
  STDMETHOD(EnableKeyingMode)(LONG _bEnable) override;
  STDMETHOD(IsKeyingMode)(LONG* _pbEnabled) override;
  STDMETHOD(SetTimeOffset)(DOUBLE _dblTimeOffset, LONG _bStreamTime) override;
  STDMETHOD(ShowPropertiesPage)(LONG _hParentWnd) override;

  // ---- IZrCharGenSchedule (CoZrCharGenSchedule.cpp), under the schedule lock ----
  STDMETHOD(ScheduleGetCount)(BSTR _bsTimeline, LONG* _pnCount) override;
  STDMETHOD(ScheduleGet)(BSTR _bsTimeline, LONG _nIndex, BSTR* _pbsItemID, BSTR* _pbsParams,
                         CG_SCHEDULE_TIMES* _pTimes) override;
  STDMETHOD(ScheduleAdd)(BSTR _bsTimeline, BSTR _bsItemID, BSTR _bsParamsOrXML, CG_SCHEDULE_TIMES* _pTimes) override;
  STDMETHOD(ScheduleRemove)(BSTR _bsTimeline, LONG _nIndex) override;
  STDMETHOD(ScheduleTimelineStart)(BSTR _bsTimeline, DOUBLE _dblStartTime, DOUBLE _dblCycleTime,
                                   LONG _bStopAllOthers) override;
  STDMETHOD(ScheduleTimelinePause)(BSTR _bsTimeline) override;
  STDMETHOD(ScheduleTimelineContinue)(BSTR _bsTimeline, DOUBLE _dblSeek) override;
  STDMETHOD(ScheduleTimelineStop)(BSTR _bsTimeline) override;
  STDMETHOD(ScheduleTimelineGetCount)(LONG* _pnCount) override;
  STDMETHOD(ScheduleTimelineGetID)(LONG _nIndex, BSTR* _pbsTimeline) override;
  STDMETHOD(ScheduleTimelineGetTimes)(BSTR _bsTimeline, DOUBLE* _pdblTime, DOUBLE* _pdblCycle,
                                      eCG_TimelineState* _peState) override;
  STDMETHOD(ScheduleSaveToString)(BSTR _bsTimeline, BSTR* _pbsXML) override;
  STDMETHOD(ScheduleSaveToFile)(BSTR _bsTimeline, BSTR _bsFileName, LONG _bUnicode) override;
  STDMETHOD(ScheduleLoadFromXML)(BSTR _bsPathOrXML, LONG _bRemoveAllTimelines) override;
  STDMETHOD(ScheduleBasic)(BSTR _bsItemID, LONG _bIsItem, BSTR _bsParams, CG_SCHEDULE_TIMES* _pTimes) override;
  STDMETHOD(ScheduleBasicCancel)(BSTR _bsItemID, LONG _bIsItem, LONG _nShowHide) override;
  // The schedule writer: without a task it fills the element by its name ("cg-schedule" with
  // everything, "timeline-file" with the basic schedule, else the "timeline" its "name" selects);
  // with a task it writes that task's attributes (its time after `previous`, which it updates).
  // Paths become relative to `base` when given. The caller holds the schedule lock.
  HRESULT ScheduleSaveXML(CoXMLNode* element, const CGTask* task, LPCWSTR base, double* previous);
  // The schedule reader: without a task it loads the "timeline-file" and "timeline" parts of the
  // element (each list replaces the one it names); with a task it reads one "task" element into it.
  HRESULT ScheduleLoadXML(CoXMLNode* element, CGTask* task, LPCWSTR base, double* previous);

  // ---- the configuration document (CoZrCharGenConfig.cpp) ----
  // Reads a configuration (root "zr-chargen", or a lone "cg-items", "cg-schedule",
  // "cg-compositions" or "cg-composition") steered by the load parameters' attribute line; paths
  // resolve against `base`. S_OK.
  HRESULT ConfigLoadXML(CoXMLNode* root, LPCWSTR base, bool clear, LPCWSTR params);
  // Writes the sections the filter names (all without one) under the root, renamed "zr-chargen";
  // paths relative to `base` when given. S_OK.
  HRESULT ConfigSaveXML(CoXMLNode* root, LPCWSTR base, LPCWSTR filter);
  STDMETHOD(LoadConfig)(BSTR _bsConfigPathXML, LONG _bDefaultClear, BSTR _bsParam) override;

  // ---- IFlashExternal ----
  STDMETHOD(CallExternal)(BSTR _bsMethod, BSTR _bsParameters, BSTR _bsItemID, IFlashProperties* _pShell) override;

  // ---- events (CoZrCharGenEvents.cpp): each reaches the callbacks, then the event sinks ----
  // `ack` is set once the sinks have had the frame (the frame path may wait for it).
  HRESULT Put_OnFrame(double time, ULONG mediaTime, LONG frameNum, HANDLE ack);
  HRESULT Put_OnEndOfClip(BSTR item);
  HRESULT Put_OnTransitionDone(BSTR item, LONG show);
  HRESULT Put_OnCGEvent(BSTR id, BSTR type, BSTR param);
  HRESULT Put_OnFlashCallback(BSTR item, BSTR method, BSTR params);
  // Queues a copy of the task for the task thread and wakes it.
  void AddTask(const CGTask& task);
  // The time offset of the filter path (100 ns) and whether the next sample's time resets it.
  LONGLONG TimeOffset(bool* streamTime = nullptr) const;
  bool IsKeying() const { return m_bKeying.load(std::memory_order_relaxed); }

  // ---- IPersistStream and IZrXMLPersist: the configuration XML comes with its own work ----
  STDMETHOD(GetClassID)(CLSID* pClassID) override { return IBaseFilterImpl<CCoCharGen>::GetClassID(pClassID); }
  STDMETHOD(IsDirty)() override { return m_bModified.load() ? S_OK : S_FALSE; }
  // The stream holds the configuration as UTF-16 text after its length in bytes (32 bits).
  STDMETHOD(Load)(IStream* pStm) override;
  STDMETHOD(Save)(IStream* pStm, BOOL fClearDirty) override;
  STDMETHOD(GetSizeMax)(ULARGE_INTEGER* pcbSize) override;
  STDMETHOD(SaveToXMLFile)(BSTR _bsFileName, LONG _bUnicode) override {
    return SaveToXMLFileParam(_bsFileName, _bUnicode, nullptr);
  }
  STDMETHOD(SaveToXMLString)(BSTR* _pbsXMLDesc, LONG _nTabs) override {
    return SaveToXMLStringParam(_pbsXMLDesc, _nTabs, nullptr);
  }
  STDMETHOD(LoadFromXML)(BSTR _bsXMLDescOrFile, LONG _nLength) override;
  STDMETHOD(SaveToXMLFileParam)(BSTR _bsFileName, LONG _bUnicode, BSTR _bsAdditionParam) override;
  STDMETHOD(SaveToXMLStringParam)(BSTR* _pbsXMLDesc, LONG _nTabs, BSTR _bsAdditionParam) override;

  // ---- groups, lines, blocks and editing (CoZrCharGenGroups.cpp, CoZrCharGenLines.cpp,
  // CoZrCharGenEdit.cpp) ----
  // Groups: a member's order is its order in the list; "group-id" names its group.
  STDMETHOD(GroupAddItem)(BSTR _bsItemID, LONG _bAddAsReference, BSTR _bsGroupType, BSTR* _pbsGroupID) override;
  STDMETHOD(GroupItemsCount)(BSTR _bsGroupID, LONG* _pnItemsCount) override;
  STDMETHOD(GroupGetItem)(BSTR _bsGroupID, LONG _nIndex, BSTR* _pbsItemID) override;
  STDMETHOD(GroupRemoveItem)(BSTR _bsGroupID, BSTR _bsItemID) override;
  STDMETHOD(GroupRemoveAll)(BSTR _bsGroupID, eCG_GroupItemsRemoveType _eRemoveType) override;
  STDMETHOD(GroupGetItemGroup)(BSTR _bsItemID, BSTR* _pbsGroupID) override;
  // Puts the item (or a new reference to it) into the group `groupId` names, or into `holder`'s
  // group, or into a new group made by the group type ("line", "block", "background",
  // "view-area", else plain) whose identifier comes back in `groupId` (and the group in
  // `holder`). 0x80070002 for no item.
  HRESULT GroupAddItem_Int(LPCWSTR itemId, bool asReference, LPCWSTR groupType, std::u16string& groupId,
                           CCGItemLock* holder);
  // Attaches the member to the group and lays the group out by its kind: "not-show" in the group
  // type adds it hidden, "not-correct-pos" (or a line, block or table) leaves its position as
  // given, else with `correctPos` it keeps its place on screen. E_INVALIDARG for a reference as
  // group, 0x80070050 for a group into itself or one of its members.
  HRESULT GroupAttachItem_Int(CCGItem* group, CCGItem* member, LPCWSTR groupType, bool correctPos);
  // Lays the group out again from its members (a ticker by its ticker layout). 0x80070002 for no
  // group, E_INVALIDARG for one without members.
  virtual HRESULT GroupUpdateLayout(LPCWSTR groupId);
  // The composition's "cg-item" elements with every group after the group that holds it (at any
  // depth); the other elements keep their places. All elements are kept.
  static void OrderGroupNodes(const std::vector<XMLNodePtr>& elements, std::vector<XMLNodePtr>& ordered);
  // Builds (or, with `existing`, fills) a group of `kind` ("line", "block" or "table") from the
  // element, inside `parent` when given; the group comes back held in `group`. E_POINTER without
  // a holder, 0x80070050 for an identifier in use, E_FAIL when no member could be made.
  HRESULT CreateLineGroup_Int(CoXMLNode* element, CCGItemLock* group, CoXMLNode* defaultText, LPCWSTR baseId,
                              bool exactId, LPCWSTR basePath, CCGItem* existing, CCGItem* parent, LPCWSTR kind,
                              bool keepTemporary);
  // One member of `group` from a child element: a nested line, block or table, a reference to an
  // item of that name, or a text, picture, graphics or ticker item (an empty text when it cannot
  // be made). E_POINTER without a holder.
  HRESULT CreateLineMember_Int(CoXMLNode* element, CCGItem* group, CoXMLNode* defaultText, LPCWSTR baseId,
                               LPCWSTR basePath, CCGItemLock* member, CCGItem* parent);
  // A top-level group of the element's own kind. E_POINTER without an element or a holder.
  HRESULT CreateBlockGroup_Int(CoXMLNode* element, LPCWSTR baseId, bool exactId, LPCWSTR basePath, CCGItemLock* group);
  // The same for AddNewItem's block content; a tracked path is written as "track-file".
  HRESULT BlockGroupAdd_Int(CoXMLNode* element, LPCWSTR baseId, bool exactId, LPCWSTR trackPath, CCGItemLock* group);
  // Updates the row `line` from the new row element cell by cell: a changed cell fades over
  // `changeMs` after `delaySec` (which grows by `cellStepSec` a changed cell); a key column (or
  // `immediate`) cross-fades the whole row. S_FALSE when the row has no members or nothing
  // changed; E_POINTER without a line or an element.
  HRESULT UpdateLineGroup_Int(CCGItem* line, CoXMLNode* row, CoXMLNode* defaultText, LPCWSTR basePath, LONG changeMs,
                              double& delaySec, double cellStepSec, bool immediate, CCGItem* topGroup);

  // ---- IZrCharGenEdit ----
  STDMETHOD(EditItemGetByPoint)(BSTR _bsGroupID, LONG _nX, LONG _nY, BSTR* _pbsItemIDs) override;
  STDMETHOD(EditItemsGetByRect)(BSTR _bsGroupID, LONG _nLeft, LONG _nTop, LONG _nRight, LONG _nBottom,
                                BSTR* _pbsItemIDs) override;
  STDMETHOD(EditItemAbsoluteRectGet)(BSTR _bsItemID, RECT* _prcItem) override;
  STDMETHOD(EditItemAbsoluteRectSet)(BSTR _bsItemID, RECT* _prcItem) override;
  STDMETHOD(EditSelectionGetCount)(LONG* _pnCount) override;
  STDMETHOD(EditSelectionGetByIndex)(LONG _nIndex, BSTR* _pbsItemID, BSTR* _pbsColor) override;
  STDMETHOD(EditSelectionAdd)(BSTR _bsItemID, BSTR _bsColor, LONG _bClear) override;
  STDMETHOD(EditSelectionRemove)(BSTR _bsItemID) override;

  // ---- compositions (CoZrCharGenCompositions.cpp) and their apply (CoZrCharGenApply.cpp) ----
  STDMETHOD(CompositionsGetCount)(LONG* _pnCount) override;
  STDMETHOD(CompositionsGetByIndex)(LONG _nIndex, BSTR* _pbsName, BSTR* _pbsComment) override;
  STDMETHOD(CompositionsAddItems)(BSTR _bsItemIDs, LONG _bClear, BSTR _bsComment, BSTR* _pbsName) override;
  STDMETHOD(CompositionsSaveToFile)(BSTR _bsName, BSTR _bsFileName) override;
  STDMETHOD(CompositionsSaveToString)(BSTR _bsName, BSTR* _pbsXML) override;
  STDMETHOD(CompositionsLoadOne)(BSTR _bsFileOrXML, BSTR* _pbsName) override;
  STDMETHOD(CompositionsLoadAll)(BSTR _bsFileOrXML, LONG _bClear) override;
  STDMETHOD(CompositionsDisplay)(BSTR _bsName, BSTR _bsParams, DOUBLE _dblIntro, DOUBLE _dblShow, DOUBLE _dblExit) override;
  STDMETHOD(CompositionsDisplayInLayer)(BSTR _bsName, BSTR _bsParams, BSTR _bsLayer, DOUBLE _dblIntro, DOUBLE _dblShow,
                                        DOUBLE _dblExit) override;
  STDMETHOD(CompositionsChangeName)(BSTR _bsName, BSTR _bsNewName, BSTR _bsNewComment) override;
  STDMETHOD(CompositionsRemove)(BSTR _bsName) override;
  STDMETHOD(CompositionsGetItemsCount)(BSTR _bsName, LONG* _pnCount) override;
  STDMETHOD(CompositionsGetItem)(BSTR _bsName, LONG _nIndex, BSTR* _pbsItemID, BSTR* _pbsXML) override;
  STDMETHOD(CompositionsRemoveItem)(BSTR _bsName, BSTR _bsItemID) override;
  // Stores a copy of the element (its paths resolved against the file `base`) under the name (its
  // own "name" when none, else a "blank-name" one), replacing the element of a composition of that
  // name and keeping its display state.
  HRESULT LoadComposition(CoXMLNode* element, LPCWSTR name, LPCWSTR base);
  // The first free "<base>-NNN" (lower case; "item" for an empty or overlong base). The caller
  // holds the compositions lock.
  void GetFreeCompositionID(std::u16string& name);
  // Displays (intro >= 0, show >= 0), updates or exits (intro < 0) the composition now or after
  // `delay` seconds, in the layer item `layer` names. 0x80070002 for an unknown name.
  HRESULT CompositionsDisplay_Int(LPCWSTR name, LPCWSTR params, LPCWSTR layer, double delay, double intro, double show,
                                  double exit);
  // Brings the items in line with the element at `t` seconds (see CoZrCharGenApply.cpp); `params`
  // null takes the record's. The element is changed: pass a copy.
  HRESULT ApplyXMLComposition(CoXMLNode* element, LPCWSTR params, LPCWSTR name, double t, LPCWSTR folder,
                              CCGItem* layer, CGComposition* record);

 private:
  struct ApplyChild;
  struct DisplayState;
  static LONG ApplyMs(double seconds);
  void ApplyVideoOutput(CoXMLNode* element, double t, CGComposition* record);
  void ApplyFirstPass(ApplyChild& child, double t, LPCWSTR folder, CCGItem* layer, const std::u16string& prefix,
                      LPCWSTR name);
  void ApplyItemCreate(ApplyChild& child, CCGItemLock* group, CCGItem* layer, CCGItemLock& item);
  void ApplyAutoBlend(CCGItem* item, CoXMLNode* node);
  void ApplySecondPass(ApplyChild& child, CCGItem* layer);
  void ApplyPlace(CCGItem* item, CoXMLNode* node, CCGItem* layer);
  void ApplyThirdPass(ApplyChild& child, std::map<std::u16string, std::vector<std::pair<std::u16string, CComBSTR>>>& map,
                      LPCWSTR folder, double t);
  bool ApplyTickerContent(CoXMLNode* node, const CComBSTR& value);
  void ApplyTrackFile(CCGItem* item);
  // The store's record of the lower-case name, or null; the caller holds the compositions lock.
  CGComposition* CompositionFind(const std::u16string& key);
  CGComposition& CompositionAdd(const std::u16string& key);
  static std::vector<XMLNodePtr> CompositionItems(const CGComposition& composition);
  HRESULT CompositionDocumentLoad(LPCWSTR fileOrXml, XMLNodePtr& root, std::u16string& base);
  HRESULT CompositionsSaveElement(BSTR name, LPCWSTR base, XMLNodePtr& out);
  void DisplayPending(DisplayState& state, double after, double intro, double show, double fade,
                      const std::u16string& params, LPCWSTR layer);
  void DisplayNow(DisplayState& state, const std::u16string& key, const std::u16string& params, LPCWSTR layer,
                  double intro, double show, double fade);
  void DisplayExit(DisplayState& state, const std::u16string& key, LPCWSTR layer, double wait, double intro, double show,
                   double fade, LPCWSTR params);
  void DisplayEventRaise(const std::u16string& key, const std::u16string& params, LPCWSTR layer, double intro,
                         double show, double exit);
  std::recursive_mutex m_csApply;    // serialises applies
  std::recursive_mutex m_csDisplay;  // serialises displays, loads and removals of compositions

 public:
  // The schedule's task thread (CoZrCharGenTasks.cpp): takes the queued tasks one by one and runs
  // them with OnScheduleTask.
  DWORD RunThread();
  DWORD TaskThreadId() const { return m_taskThread.ThreadId(); }
  // Runs one task: a stored composition is displayed or taken off, an item is shown, hidden or
  // updated; each raises its OnCGEvent with the task's attribute line. Other identifiers are
  // dropped.
  void OnScheduleTask(const CGTask& task);

 private:
  bool ExactIdReclaim(const std::u16string& candidate, std::u16string& id);
  void DefaultsWrite();
  void ItemsRelease();

  // ---- the steps of AddNewItem_Int (CoZrCharGenAdd.cpp) ----
  struct AddState;
  // Fills the item's description from a file name or an element; `plainText` when it is neither.
  HRESULT DescriptionApply(CCGItem& item, BSTR desc, AddState& state, bool& plainText);
  // A ticker without a size runs from its position to the edge.
  static void TickerSizeResolve(AddState& state, bool roll, bool inGroup);
  static void TextDefaultsWrite(CoXMLNode* node, CoXMLNode* text);
  // Sizes and positions the content element gives; negative sizes made pixels.
  static void WorkingValuesApply(CCGItem& item, AddState& state);
  static void BasePropsWrite(CCGItem& item, const AddState& state, LONG show);
  // The position and size the description gives, and the values its drawing elements ask for,
  // within the bounds (DrawingValuesCheck); ZR_E_OUT_OF_RANGE otherwise, before anything is drawn.
  HRESULT AddBoundsCheck(const CCGItem& item, const AddState& state) const;
  static void SubtitlesDefaultsWrite(CoXMLNode* node);
  // The steps of TickerAddNew.
  HRESULT TickerElementMake(BSTR desc, XMLNodePtr& ticker);
  static void TickerFromItemCopy(CoXMLNode* item, CoXMLNode* ticker);
  double TickerDefaultsWrite(CoXMLNode* element, double height);
  // Loads and initialises the item; a picture that does not load stays as a marked picture item.
  HRESULT ItemInit(CCGItem& item, CCGItem* parent);
  // Chooses the identifier and enters the item into the list.
  HRESULT ItemEnter(std::unique_ptr<CCGItem> item, const AddState& state, BSTR* id, CCGItemLock* result);
  void KeepAliveUpdate(CCGItem* item);
  void SettingsRead();
  // Stops a worker within `kThreadStopMs`; one that outlives it is waited for (see FinalRelease).
  template <class Thread>
  void WorkerStop(Thread& thread, const char16_t* name);

  CGSettings m_settings;
  CComPtr<IUnknown> m_pFreeThreadedMarshaler;
  CRITICAL_SECTION m_csFilter;
  std::recursive_mutex m_csItems;  // the items lock
  std::vector<CCGItem*> m_mapItems;                        // owned, in drawing order
  // The listed items by lower-case identifier, in ordinal order.
  std::map<std::u16string, CCGItem*> m_mapIndex;
  std::atomic<bool> m_bItemsChanged{false};
  // The scratch of the item drawing (opacity-scaled alpha planes), used under the items lock.
  std::vector<uint8_t> m_drawScratch;
  // The edit selection in the order it was made, under the drawing lock (readers draw).
  struct SelectionEntry {
    std::u16string id;
    DWORD colour;
    LONG width;
  };
  mutable std::shared_mutex m_csSelection;
  std::vector<SelectionEntry> m_arrSelection;

  // The generator's video format (kept by the input side or SetVideoProperties).
  PIC_PROPS m_format;
  // The byte offset of a second picture in the buffers of that format (the second view of a
  // stereo input; 0: none).
  LONG m_nExtraPictureOffset = 0;
  AllocatorProposal m_allocatorProposal;
  eCG_Interlace m_eInterlaceRequested = eCGI_Auto;
  eCG_Interlace m_eInterlace = eCGI_Progressive;
  double m_dblDefaultWidth = 1920.0, m_dblDefaultHeight = 1080.0;
  LONG m_nAspectX = 0, m_nAspectY = 0;
  double m_dblFPS = 0.0;

  // Stream time.
  REFERENCE_TIME m_rtSegmentStart = 0;
  double m_dblSegmentRate = 1.0;
  double m_dblSegmentStartSec = 0.0;
  LONGLONG m_llFrameCounter = 0;   // one per OverlayItems
  LONGLONG m_llPass = 0, m_llPasses = 0;  // PassNumber's, and the passes run
  LONGLONG m_llSampleCalls = 0;    // one per OnSampleTime
  LONGLONG m_rtFrameDuration = 0;  // of the input, 100 ns; 0 unknown
  double m_dblLastWindowEnd = 0.0;  // seconds

  // ---- the schedule and compositions ----
  std::recursive_mutex m_csSchedule;
  CGTaskMap m_mapTasks;
  std::vector<CGTimeline> m_arrTimelines;
  std::mutex m_csCompositions;
  std::deque<CGComposition> m_arrCompositions;  // a display holds its record

  // ---- the steps of the pass (CoZrCharGenPass.cpp) ----
  struct ItemAction {
    CCGItem* item;
    LONG action;
  };
  LONGLONG FrameDuration() const { return m_rtFrameDuration > 0 ? m_rtFrameDuration : 400000; }
  void OnFrameRaise(double seconds);
  void CompositionsDue();
  void BasicScheduleRun(double t, double windowEnd);
  void TimelinesRun(double d);
  void TimedActionsCollect(std::vector<ItemAction>& actions);
  void ItemsUpdate(const PIC_PROPS& format, REFERENCE_TIME time, INT pass, DWORD timecode,
                   std::vector<ItemAction>& actions, std::vector<CCGItem*>& removals, std::vector<ItemAction>& links);
  // A link item that appeared (`change` > 0) hands its picture and text to the targets its ticker
  // names.
  void LinkApply(CCGItem* item, LONG change);
  // The nearest group above the item that is a ticker, or null.
  static CCGItem* TickerGroupOf(const CCGItem* item);
  void ClipEndHandle(CCGItem* item, std::vector<ItemAction>& actions);
  void ItemsDraw(const PIC_PROPS& format, BYTE* pixels, IUnknown* frame, INT pass, LONG* drawn);
  // The item's interlace mode: its own, or the output's.
  eCG_Interlace ItemInterlace(const CCGItem* item) const;
  // Shows or hides through the base-property setter.
  HRESULT ItemShowSet(CCGItem* item, bool show, LONG changeTime);

  // ---- the steps of a change (CoZrCharGenChange.cpp) ----
  void ChangeAtOnce(CCGItem* item, const CG_ITEM_PROPS_INT& target, bool showing, bool hiding,
                    const std::u16string& opposite);
  static std::u16string EffectOf(const CCGItem* item, LPCWSTR own, LPCWSTR group);
  eCG_MoveType EffectOnScreen(CCGItem* item, CG_ITEM_PROPS_INT& record, const std::u16string& text, bool toHide);
  CGRect EffectArea(const CCGItem* item) const;
  // ---- the steps of cloning (CoZrCharGenClone.cpp) ----
  HRESULT CloneCopy(CCGItem* source, const std::u16string& id, CCGItem* parent, CCGItemLock& made);
  HRESULT CloneFast(CCGItem* source, const std::u16string& id, CCGItem* parent, CCGItemLock& made);
  HRESULT CloneReference(CCGItem* source, const std::u16string& id, CCGItem* parent, LONG showMode,
                         CCGItemLock& made);
  void CloneMembers(CCGItem* source, CCGItem* made, bool copyMembers, CloneMap* map, LONG showMode);
  bool IsReferenced(const CCGItem* item);
  void ItemGroupSet(CCGItem* item, CCGItem* group);
  bool PlaceAbove(CCGItem* source, CCGItem* clone);
  HRESULT MemberZOrderChange(CCGItem* item, LONG change);
  std::vector<CCGItem*> LiveMembers(const CCGItem* group);
  bool ReferenceFadeOut(CCGItem* item, const CG_ITEM_PROPS_INT& props, LONG changeTime);
  bool MembersOneByOne(CCGItem* item, bool show, LONG changeTime);
  bool MembersUngroup(CCGItem* item, LONG changeTime);
  void GroupHideSchedule(CCGItem* item, LONG afterMs, LONG changeTime, LONG extraFrames);
  void ReferencedFollow(CCGItem* item, const CG_ITEM_PROPS_INT& target, LONG changeTime);
  void TableRowsEven(CCGItem* item, CG_ITEM_PROPS_INT& target);

  // ---- the steps of the text record (CoZrCharGenText.cpp) ----
  static void TextTimeOffsetSet(CoXMLNode* element, eCG_TextType type, LONG offset);
  static std::u16string FontFaceGet(CoXMLNode* element);
  static DWORD TextFlagsGet(CoXMLNode* element);

  // ---- the steps of groups (CoZrCharGenGroups.cpp, CoZrCharGenLines.cpp) ----
  // A new group item entered under `id`: its kind ("group-type"), content element (or none),
  // shown flag, and the alignment and move type of `alignFrom` (top-left, accel-both without).
  HRESULT GroupItemNew(const std::u16string& id, LPCWSTR kind, LPCWSTR element, bool shown, const CCGItem* alignFrom,
                       CCGItemLock& made);
  void GroupPlaceAt(CCGItem* group, const CCGItem* member);
  // Takes the member out of its group; with `keepPlace` it stays where it is on screen.
  void MemberDetach(CCGItem* member, bool keepPlace);
  // Puts the member into the group after its other members (a live one before the hidden
  // sources).
  void MemberAppend(CCGItem* member, CCGItem* group);
  // Lays the group out by its kind: a ticker, a line, block, table or background, a plain group
  // around its members; view areas and layers stay.
  void GroupRelayout(CCGItem* group);

  // The steps of the line, block and table builders and of the row update.
  HRESULT LineGroupMake(CoXMLNode* element, LPCWSTR baseId, bool exactId, CCGItem* parent, const std::u16string& kind,
                        CCGItemLock& made);
  int LineMembersBuild(CoXMLNode* element, CCGItem* group, CoXMLNode* defaultText, LPCWSTR basePath, CCGItem* parent);
  static HRESULT LineMemberCopy(CoXMLNode* element, const std::u16string& groupId, const std::u16string& id,
                                CoXMLNode* defaultText, LPCWSTR basePath, XMLNodePtr& copy);
  // An empty text member of the group, for an element that gives none.
  HRESULT LineMemberEmpty(CCGItem* group, CCGItemLock* member);
  static void LineMemberAlign(CCGItem* member);
  // A new member aligned by its content and attached to the group.
  void LineMemberJoin(CCGItem* group, CCGItem* member);
  // The rows a table's "rows" names by "path" loaded into the element; the path loaded, else empty.
  std::u16string TableRowsFromPath(CoXMLNode* element, LPCWSTR basePath);
  // The table tracks the file its rows came from by its time.
  static void TableRowsTrack(CCGItem* table, const std::u16string& path);
  // AddNewItem's lines, table or block content as a block group at the position asked (or the
  // content's "h-pos" and "v-pos"); S_FALSE for any other description, ZR_E_CONTENT_TOO_LARGE
  // for a content file or address past the limit.
  HRESULT AddNewBlock(BSTR desc, double x, double y, LONG relative, LONG show, BSTR* id);
  static bool CellChanged(CoXMLNode* before, CoXMLNode* after);
  void RowCrossFadeOut(CCGItem* line, LONG changeMs, double delaySec);
  void CellUpdate(CCGItem* cell, CoXMLNode* content, CoXMLNode* defaultText, LPCWSTR basePath, LONG time, LONG delay,
                  CCGItem* topGroup);

  // The steps of TickerAddContent_Int (CoZrCharGenContent.cpp): the content parsed (whether it
  // is a file and one the ticker tracks, the folder of its resources), recorded in the ticker's
  // list, a feed's templates, the lines added and the ticker made ready.
  struct TickerContent {
    XMLNodePtr element;
    bool file = false, tracked = false;
    std::u16string resources;
  };
  HRESULT TickerContentAdd(CCGItem* item, CoXMLNode* ticker, LPCWSTR content, LPCWSTR addType);
  HRESULT TickerContentParse(CoXMLNode* ticker, LPCWSTR content, TickerContent& parsed);
  HRESULT TickerContentRecord(CCGItem* item, CoXMLNode* ticker, LPCWSTR content, LPCWSTR addType,
                              const TickerContent& parsed);
  void TickerFeedPrepare(CCGItem* item, CoXMLNode* ticker, CoXMLNode* feed);
  HRESULT TickerLinesAdd(CCGItem* item, CoXMLNode* ticker, LPCWSTR content, LPCWSTR addType,
                         const TickerContent& parsed);
  HRESULT TickerLineGroupMake(CCGItem* item, CoXMLNode* ticker, LPCWSTR addType, CCGItemLock& made);
  void LinePicturesRelease(CCGItem* line);
  static void LineSeparatorAdd(CoXMLNode* line, const std::u16string& separator);
  void TickerContentFinish(CCGItem* item, CoXMLNode* ticker);

  // The steps of TableRowsUpdate (CoZrCharGenContent.cpp): rows changed in place, a new hidden
  // row, the cells of a row shown or hidden in turn, the item rebuilt; and the "content" property.
  HRESULT TableRowsChange(CCGItem* item, CoXMLNode* element, CoXMLNode* fallback, LPCWSTR folder, LONG timeMs,
                          CCGItem* parent);
  CCGItem* TableRowAdd(CCGItem* table, CoXMLNode* element, CoXMLNode* defaults, LPCWSTR folder);
  void CellsShowInTurn(CCGItem* row, bool show, LONG timeMs, double& d, double step);
  HRESULT TableRebuild(CCGItem* item, CoXMLNode* element, CoXMLNode* fallback, LPCWSTR folder, LONG timeMs,
                       CCGItem* parent);
  HRESULT ContentPropertySet(CCGItem* item, LPCWSTR value, LONG changeMs);
  // Row content from a text into the element; the rows a table's "path" names loaded into it.
  bool TableContentParse(LPCWSTR value, CoXMLNode* content);
  bool TableRowsLoad(CoXMLNode* element, const std::u16string& path, LPCWSTR folder);

  // ---- the steps of editing (CoZrCharGenEdit.cpp) ----
  template <class Hit>
  HRESULT EditItemsPick(BSTR group, const Hit& hit, BSTR* ids);
  // Sets the entry of the identifier (replacing it, else appended); the caller holds the drawing
  // lock as writer.
  void SelectionSetLocked(const std::u16string& id, DWORD colour, LONG width);

  // ---- the steps of removal (CoZrCharGenRemove.cpp) ----
  // The item, its group members and the references to it (at any depth), each once, out of their
  // groups and references.
  void CollectRemovingItems_Int(CCGItem* item, std::vector<CCGItem*>& set);
  // Deletes the items of the set once nobody holds them, polling every 10 ms.
  static void ThreadDeleteSet(std::vector<CCGItem*> set);
  // The identifiers of the top-level items (neither members nor references).
  std::vector<CComBSTR> TopLevelItems();
  void DeleteThreadsJoin();
  // Delete threads still running; the release waits for them.
  std::mutex m_csDeleteThreads;
  std::condition_variable m_cvDeleteThreads;
  INT m_nDeleteThreads = 0;

  // ---- the steps of the item methods (CoZrCharGenMethods.cpp) ----
  HRESULT ItemPointSet(BSTR id, double x, double y, bool relative, LONG changeMs, bool size);
  void ItemRewindTree(CCGItem* item);
  // The picture to capture in straight ARGB32 (top row first): the item's own, or its group drawn
  // at (0, 0) with its members.
  HRESULT CapturePicture(CCGItem* item, std::vector<uint8_t>& argb, LONG& width, LONG& height);
  void GroupDraw(CCGItem* item, const PIC_PROPS& canvas, BYTE* pixels);
  // The number of Flash variables of the item (-1 without "flash-vars"), and the name of the
  // `index`-th into `name` when asked.
  static LONG FlashVariables(CCGItem* item, LONG index, BSTR* name);

  // ---- the steps of a schedule task (CoZrCharGenTasks.cpp) ----
  // Waits for the next queued task; false when the thread is to end.
  bool TaskTake(CGTask& task, size_t& left);
  bool TaskCompositionRun(const CGTask& task);
  bool TaskItemRun(const CGTask& task);
  bool TaskFileLoad(const CGTask& task);
  // ---- the steps of the schedule (CoZrCharGenSchedule.cpp), under the schedule lock ----
  // The timeline of that name (any case); null for an unknown or empty one.
  CGTimeline* TimelineFind(BSTR name);
  // The change on the named timeline under the schedule lock; 0x80070002 when there is none.
  HRESULT TimelineChange(BSTR name, const std::function<void(CGTimeline&)>& change);
  // The basic schedule for an empty identifier, else the timeline's tasks; null when unknown.
  CGTaskMap* TaskMapFind(BSTR timeline);
  void TimelineDelete(const CGTimeline* timeline);
  // A "timeline" element given to AddNewItem: loaded into the schedule and the timeline it names
  // started from 0; the load's failure, or S_FALSE (nothing done) for any other description.
  HRESULT TimelineAddStart(BSTR desc);
  HRESULT ScheduleSaveElement(BSTR timeline, LPCWSTR base, XMLNodePtr& element);
  HRESULT ScheduleTaskSave(CoXMLNode* element, const CGTask& task, LPCWSTR base, double* previous);
  HRESULT ScheduleTaskLoad(CoXMLNode* element, CGTask& task, LPCWSTR base, double* previous);
  // Sets the item's delayed show or hide from the times: due after the scheduled time, shown for
  // the show time, then hidden over the exit time.
  void ItemScheduleSet(CCGItem* item, const CG_SCHEDULE_TIMES& times, bool show);
  // ---- the steps of the configuration (CoZrCharGenConfig.cpp) ----
  void VideoPropsSave(CoXMLNode* root);
  void VideoPropsLoad(CoXMLNode* props);
  // The document's compositions stored: its "cg-compositions" children, or the root itself when
  // it is one "cg-composition". The caller holds the display lock.
  void CompositionsLoadXML(CoXMLNode* root, LPCWSTR base);
  // The whole configuration as text (for the stream and the text savers), the root's line indented
  // by `tabs` tabs and each level below by one more.
  HRESULT ConfigSaveText(LPCWSTR base, LPCWSTR filter, LONG tabs, BSTR* xml);
  // The steps of SetItemProperties_Int (CoZrCharGenProps.cpp).
  struct PropsChange;
  // A parameter line that carries a text: the other pairs first at once, then the text; false
  // (nothing done) for a line without a "text" pair.
  bool ItemTextLineApply(CCGItem* item, LPCWSTR line, LPCWSTR changeType, LONG changeMs, LONG delayMs, HRESULT& hr);
  // The copy of a shown item's old look that goes after `delayMs` over `changeMs`; the item is
  // hidden at once. False when the item is hidden.
  bool CrossFadeStart(CCGItem* item, LONG changeMs, LONG delayMs);
  // The item draws the content of the item `id` names (the end of its chain of references), or
  // its own again when `id` names none.
  void ReferenceSet(CCGItem* item, LPCWSTR id);
  // The steps under the items lock: the description changed and the item's state read back.
  void PropsTargetChange(CCGItem* item, PropsChange& change, XMLParse::CoXMLNode* target);
  void PropsTopLevelChange(CCGItem* item, PropsChange& change);

  // The frame path's two manual-reset release events (the first is the OnFrame acknowledgement).
  HANDLE m_hFrameEvents[2] = {nullptr, nullptr};
  ULONG_PTR m_nGdiplusToken = 0;
  INT m_nCheckPeriodSec = 1;
  bool m_bTopVideo = false;
  std::atomic<bool> m_bModified{false};

  CSimpleThreadBase<CCoCharGen> m_taskThread;
  std::unique_ptr<CImageCache> m_pImageCache;

  // ---- saving items (CoZrCharGenSave.cpp) ----
  std::recursive_mutex m_csContent;  // the content lock
  // The element of `items` an item is written into: the child named with its identifier, else with
  // `matchById` the first child whose "id" is the identifier, else a new child `newName`; a found
  // element is emptied, as the item replaces it.
  static XMLNodePtr ItemElementGet(CoXMLNode* items, LPCWSTR id, bool matchById, LPCWSTR newName);
  // What both formats leave out of a written element so that a reload starts clean: paths made
  // relative to `basePath`, a ticker's content entries without their modification times, the rows
  // of a table read from a file; and the identifier of the item a reference shows.
  void SavedElementClean(CCGItem* item, CoXMLNode* element, LPCWSTR basePath);
  // The item's place and size as fractions of the output (W x H) or of its group.
  void SavedGeometryWrite(CCGItem* item, CoXMLNode* element, double width, double height) const;

  // ---- frame mixing (CoZrCharGenMix.cpp) ----
  // The output rectangle with its transition: current values, per-step changes and targets.
  struct OutputRect {
    CGRect source{}, sourceStep{}, sourceTarget{};
    CGRect target{}, targetStep{}, targetTarget{};
    double color[4] = {0, 0, 0, 255}, colorStep[4] = {}, colorTarget[4] = {};  // red, green, blue, alpha
    LONG steps = 0;
  };
  // Whether the rectangle covers the whole frame (empty, or rounded equal to it).
  static bool RectFull(const CGRect& rect, LONG width, LONG height);
  static RECT RectRound(const CGRect& rect);
  DWORD BackColor() const;
  // The rectangle in effect: the squeezed copy of a CPU or a GPU frame.
  HRESULT SqueezeCpu(IUnknown* input, bool items, IUnknown** result);
  HRESULT SqueezeGpu(IUnknown* input, const VX_AV_PROPS& props, bool items, IUnknown** result);
  // The titles under the video of a squeezed frame.
  void TitlesUnderVideo(IUnknown* frame, const VX_VID_PROPS& props, const VX_TIME& time, BYTE* pixels, bool items);
  // The titles over the frame that leaves.
  void TitlesOnResult(IUnknown* result, bool items, bool topVideo, bool squeezed);
  // Whether the generator has items, without waiting long for the items lock: the overlay worker
  // holds it while it draws, which takes long for a large picture made anew, and a frame must not
  // wait for that. A lock still busy after a short wait answers as it was last read.
  bool HasItemsNow();
  std::atomic<bool> m_bHasItems{false};
  HRESULT ScaleInto(const BYTE* from, BYTE* to, const VX_VID_PROPS& props, INT field, INT quality);
  // The background colour on a picture whose target rectangle leaves part of it uncovered; with
  // `extraOffset` (bytes) on the second picture of the buffer too.
  void OutputBackgroundFill(BYTE* target, const VX_VID_PROPS& props, LONG extraOffset = 0);
  // The video from the source into the target rectangle: the frame at once, or field by field
  // with a step of the transition between the fields; with `extraOffset` (bytes) the second
  // picture of both buffers alike.
  void OutputVideoScale(const BYTE* video, BYTE* target, const VX_VID_PROPS& props, bool interlaced,
                        LONG extraOffset = 0);
  // The frame's step of the transition; rectangles covering the frame when it has ended are
  // fixed as full.
  void VideoOutputFrameEnd(bool fullSource, bool fullTarget);

  std::mutex m_csFrame;   // one frame at a time through OnMediaReceive
  std::mutex m_csOutput;  // the output rectangle
  OutputRect m_output;
  // The overlay worker: the latest request (with the priority of the frame thread that waits for
  // it), the ready event, the last rendered canvas.
  CSimpleThreadBase<CCoCharGen> m_overlayThread;
  std::mutex m_csOverlay;
  VX_VID_PROPS m_overlayProps{};
  VX_TIME m_overlayTime{};
  INT m_nOverlayPriority = THREAD_PRIORITY_NORMAL;
  // The worker's own: its last canvases, held so that their picture memory stays warm (below).
  std::deque<CComPtr<IUnknown>> m_overlayCanvases;
  HANDLE m_hOverlayReady = nullptr;
  CComPtr<IUnknown> m_pOverlay;
  // The Flash shell that holds the empty movie of InitEmptySWF.
  CComPtr<IUnknown> m_pEmptySWF;

  // ---- callbacks, keying, time offset (CoZrCharGenEvents.cpp) ----
  struct Registration {
    CComPtr<IZrCharGenCallback> callback;
    LONGLONG cookie;
  };
  // Calls `call(callback, cookie)` for every registration, on this thread with "on_event.sync",
  // else as a pool work item of its own; never under the callbacks lock.
  template <class Call>
  void CallbacksRaise(const Call& call);
  void CallbacksRelease();

  std::mutex m_csCallbacks;
  std::vector<Registration> m_arrCallbacks;
  std::mutex m_csFlashReply;
  CComBSTR m_bsFlashReply;  // the client's reply to the current Flash call
  std::atomic<bool> m_bKeying{false};
  mutable std::mutex m_csOffset;
  LONGLONG m_llTimeOffset = 0;
  bool m_bOffsetStreamTime = false;

  // ---- the schedule's task queue ----
  std::mutex m_csTasks;
  std::deque<CGTask> m_queTasks;

  // ---- the DirectShow filter (CoZrCharGenFilter.cpp) ----
  HRESULT ChangeOutputMT();
  // Sets a zero length to the frame size on the first such sample; false when the sample is to
  // pass unprocessed.
  bool SampleLengthFix(IMediaSample* sample);
  // The overlay time of a sample: its start with the segment rate and the time offset, from the
  // stream time base that the first sample sets.
  REFERENCE_TIME SampleOverlayTime(IMediaSample* sample);
  LONGLONG TimeOffsetTake(REFERENCE_TIME t);
  // Shows the subtitles file beside a source filter's file as the item "SRT-Auto".
  void SubtitlesAutoLoad();
  HRESULT SampleDraw(IMediaSample* sample, REFERENCE_TIME time);
  static DWORD SampleFieldFlags(IMediaSample* sample);
  // Draws on the picture of `length` bytes, or on the scratch picture, with the sample's field
  // flags; `drawn` the one drawn on.
  HRESULT PictureDraw(BYTE* picture, size_t length, REFERENCE_TIME time, DWORD fieldFlags, const BYTE** drawn);
  HRESULT SampleCopy(IMediaSample* sample, IMediaSample** copy);
  void StreamTimeReset();
  HRESULT InputReconnectAs(DWORD code, const CG_VIDEO_PROPS& props);
  // The upstream pin connected to the input again with the type.
  HRESULT InputReconnect(IPin* upstream, const AM_MEDIA_TYPE& type);
  bool m_bCopyMode = false;  // the input pin has its own allocator: samples are copied out
  DWORD m_dwSetFourCC = 0;   // the subtype SetVideoProperties fixed, 0 any
  CG_VIDEO_PROPS m_videoPropsSet{};  // without its colour space
  bool m_bVideoPropsSet = false;
  std::mutex m_csStreamTime;  // the time lock
  bool m_bStreamBaseSet = false;
  REFERENCE_TIME m_rtStreamBase = 0;
  bool m_bSampleLengthSeen = false;
  std::vector<uint8_t> m_extraBuffer;  // the sample's copy while "ExtraBuffer.Mode" is above 1
  std::vector<uint8_t> m_scratch;      // the picture drawn on under an output rectangle

  // ---- live content from files and feeds (Items/CGContentFeeds.cpp) ----
 public:
  // Whether the tracked file of a source ("ticker::content" entry or "track-file" node, its
  // "track-file" or "type" mode) changed since the last check; the first check stores its time.
  // `timeOnly` looks only at sources tracked "by-time". The caller holds the content lock.
  static bool IsFileModified(CoXMLNode* source, bool timeOnly);
  // Whether the item's content is to be reloaded now: a changed content entry ("TickerModified"),
  // a feed at its rewind (not from the thread) or past its time to live ("RSSUpdated"), a changed
  // "track-file" ("FileModified"); the event goes out first. Under the content lock.
  bool TickerUpdatesCheck(CCGItem* pItem, bool fromThread);
  // One stored content entry as the ticker content routine takes it.
  struct ContentEntry {
    std::u16string text, addType;
  };
  // The entries of a description's ticker content ("content" of a "ticker", else "ticker::content"),
  // copied under the content lock: "path" (made absolute against `basePath`, an address as it is),
  // else "value", else the entry's XML; the first entry's add type with "remove-all-hard".
  std::vector<ContentEntry> TickerContentEntries(CoXMLNode* desc, LPCWSTR basePath);
  // Applies a description's content to the item (found by the description's "id", else its name,
  // when none is given): the ticker content entries (1), then its "block", "line" or "table" as the
  // item's rows over `transitionSec` (2); 0 when nothing was applied (or what was tried failed).
  INT TickerContentApply(CoXMLNode* desc, CCGItem* item, LPCWSTR basePath, double transitionSec);
  // A content text, file name or http(s) address as item XML in `out`: lines, a table, a feed, an
  // XML fragment or the name "timeline" of a schedule. `mode` below 0 takes the text literally, 0
  // decides by the name, above 0 reads it as a file; `param` takes a leading "param" element;
  // `filePath` gets the file read (empty for a text), `readResult` the result of its read or the
  // bound of the content's shape it passes (ZRCHARGENLib.h). False for plain text, a single item
  // description, a source that does not read or parse and content past a bound.
  bool ContentToXML(LPCWSTR content, CoXMLNode* out, CoXMLNode* param, std::u16string* filePath, INT mode,
                    HRESULT* readResult = nullptr);
  // CSV text as a "table" with "columns" and one "row" per line; the number of rows. A table of more
  // rows or cells than content may hold makes nothing: 0, with the bound's code in `refused`.
  INT CSVToTableXML(const std::u16string& text, CoXMLNode* out, HRESULT* refused = nullptr);
  // One feed item (or the channel) into ticker content through a template ("rss-header",
  // "rss-item"). `imageMode` 1 takes the pictures out of the item's texts (the template's "image"
  // shows the item's picture), 0 leaves them; -1 is 1 when the template has an "image".
  void RSSItemToTicker(CoXMLNode* templ, CoXMLNode* feedItem, CoXMLNode* out, INT imageMode);
  // An HTML text into a line element: its inline elements unwrapped, tables as blocks and lines.
  void HTMLTextToLine(const std::u16string& text, CoXMLNode* out);
  // Ticker content and table rows (CoZrCharGenContent.cpp). Adds a text, file or feed to the
  // ticker's content and lines by the add type's words ("remove-all", "remove-first",
  // "not-track-file", "track-time"); S_FALSE for an empty content file, E_INVALIDARG without
  // item, content or ticker description.
  HRESULT TickerAddContent_Int(CCGItem* item, LPCWSTR content, LPCWSTR addType);
  // Replaces the rows of a table (row by row or cell by cell, with the table's delays) or
  // rebuilds the item's lines, block or table from the element, new rows going into `parent`
  // (the item itself when none), over `timeMs`; `defaultText` is a "default-text" element as XML
  // for rows without one. The caller holds the item. E_POINTER without item
  // or element, E_UNEXPECTED when rows named by a "path" do not load.
  HRESULT TableRowsUpdate(CCGItem* item, CoXMLNode* element, LPCWSTR defaultText, LPCWSTR folder, LONG timeMs,
                          CCGItem* parent = nullptr);


 private:
  bool ContentRoute(std::u16string text, INT kind, CoXMLNode* out, CoXMLNode* param, HRESULT* refused = nullptr);
  bool ContentRouteTo(std::u16string text, INT kind, CoXMLNode* out, CoXMLNode* param, HRESULT& shape);
  void RSSTemplateWalk(CoXMLNode* templ, CoXMLNode* feedItem, CoXMLNode* out, INT& imageMode);
  void RSSTextAdd(CoXMLNode* templ, std::u16string value, CoXMLNode* out, INT& imageMode);
  // ---- tracked content (CoZrCharGenContent.cpp) ----
 public:
  // The wait of the tracked-content check thread (its wake event, milliseconds): WAIT_TIMEOUT
  // runs a check, WAIT_OBJECT_0 wakes the thread. Set for the process (none: the real wait), so
  // that tests step the checks.
  using CheckWait = std::function<DWORD(HANDLE wake, DWORD ms)>;
  static void CheckWaitSet(CheckWait wait);
  // Whether the check thread runs ("CheckFile.Sec" above 0 when the generator was made).
  bool CheckThreadRunning() const { return m_checkThread.IsRunning(); }
  // Every "CheckFile.Sec" seconds: the items whose tracked content changed (or that marked
  // themselves) are rebuilt, outside the items lock.
  DWORD CheckFileThread();
  // Adds the item's ticker content again (the first entry replacing the old) and loads its
  // tracked file into its rows. S_FALSE, or 0x80070002 for no item.
  HRESULT TrackedContentUpdate(LPCWSTR id);

 private:
  DWORD CheckWaitRun(DWORD ms);
  std::vector<ContentEntry> TrackedEntries(CCGItem* item);
  CSimpleThreadBase<CCoCharGen> m_checkThread;
};
