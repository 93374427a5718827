#include "CGItem.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cwchar>
#include <memory>
#include <string>
#include <utility>

#include "Base/VxClock.h"
#include "Base/VxColors.h"
#include "Base/VxLog.h"
#include "Base/VxPaths.h"
#include "CGNodes.h"
#include "CGPicture.h"
#include "CGPixels.h"
#include "DSTL/Old/GDIPlusHelpers.h"
#include "Flash/FlashShell.h"
#include "XML/XMLMarkup.h"
#include "XML/XMLProps.h"
#include "gdiplus.h"

namespace {

constexpr char kSource[] = "DSFilters\\ZrCharGen\\CoZrCharGen";

std::u16string Attr(CoXMLNode* node, LPCWSTR name) {
  CComBSTR text;
  if (!node || !XMLParse::NodeAttrTextGet(node, name, text) || !text.m_str) return {};
  return std::u16string(text.m_str, text.Length());
}


// Premultiplied copies of straight ARGB32 rows (the two may be the same).
void PremultiplyRows(const uint8_t* from, LONG fromStride, uint8_t* to, LONG toStride, LONG width, LONG height) {
  for (LONG y = 0; y < height; ++y) {
    const uint8_t* src = from + static_cast<ptrdiff_t>(y) * fromStride;
    uint8_t* dst = to + static_cast<ptrdiff_t>(y) * toStride;
    for (LONG x = 0; x < width; ++x, src += 4, dst += 4) {
      const unsigned a = src[3];
      for (int c = 0; c < 3; ++c) dst[c] = static_cast<uint8_t>((src[c] * a + 127) / 255);
      dst[3] = static_cast<uint8_t>(a);
    }
  }
}

}  // namespace

CCoCharGen::CCGItem::CCGItem(CCoCharGen* owner) : m_xmlItem(XMLParse::XMLNodeNew(u"cg-item")), m_pOwner(owner) {
  m_picItem.fccType = kCGFourCC_ARGB32;
}

CCoCharGen::CCGItem::~CCGItem() {
  Close(u"~CCGItem()");
  LinksDrop();
  if (m_hBitmap) DeleteObject(m_hBitmap);
}

HRESULT CCoCharGen::CCGItem::InitBitmap(HBITMAP bitmap) {
  if (m_hBitmap && m_hBitmap != bitmap) DeleteObject(m_hBitmap);
  m_hBitmap = bitmap;
  std::unique_ptr<Gdiplus::Bitmap> copy(Gdiplus::Bitmap::FromHBITMAP(bitmap, nullptr));
  if (!copy || copy->GetLastStatus() != Gdiplus::Ok) return E_INVALIDARG;
  const LONG width = static_cast<LONG>(copy->GetWidth()), height = static_cast<LONG>(copy->GetHeight());
  Gdiplus::BitmapData data{};
  const Gdiplus::Rect all{0, 0, width, height};
  if (copy->LockBits(&all, Gdiplus::ImageLockModeRead, Gdiplus::PixelFormat32bppARGB, &data) != Gdiplus::Ok)
    return E_FAIL;
  PictureTake(static_cast<const uint8_t*>(data.Scan0), data.Stride, width, height);
  copy->UnlockBits(&data);
  m_szOriginal = {width, height};
  KindSet(eCGIT_Image);
  m_cgProps.eType = m_eType;
  return S_OK;
}

void CCoCharGen::CCGItem::CopyFrom(const CCGItem& source) {
  XMLNodePtr node;
  if (source.Node() && SUCCEEDED(source.Node()->CloneDeep(node)) && node.Peek()) {
    m_xmlItem = node;
    XMLParse::PropsStringSet(Node(), u"id", m_cbsItemID, true, false);
  }
  m_cgProps = source.m_cgProps;
  m_bOrgItem = source.m_bOrgItem;
  m_eType = static_cast<eCG_ItemType>(source.m_eType & ~eCGIT_Reference);
  m_bLayer = source.m_bLayer;
  m_szOriginal = source.m_szOriginal;
  m_eTextType = source.m_eTextType;
  m_picItem = source.m_picItem;
  m_pixels = source.m_pixels;
  m_window = source.m_window;
  m_eEffectsLevel = source.m_eEffectsLevel;
  ++m_nPictureVersion;
  m_eItemAnchor = source.m_eItemAnchor;
  m_eScreenAnchor = source.m_eScreenAnchor;
  m_bOriginalRate = source.m_bOriginalRate;
  m_dblSpeed = source.m_dblSpeed;
  m_ptMovement = source.m_ptMovement;
  m_autoBlend = source.m_autoBlend;
  m_nPictureIndex = source.m_nPictureIndex;
  m_transition = source.m_transition;
  m_arrImageFrames = source.m_arrImageFrames;
  m_rtAvgFrame = source.m_rtAvgFrame;
  m_nImgIn = source.m_nImgIn;
  m_nImgOut = source.m_nImgOut;
  m_nTopField = source.m_nTopField;
  m_bGroupEOS = false;
}

namespace {


// The path's extension, without the part from the first "?"; empty without a path.
std::u16string PathExtension(LPCWSTR path) {
  if (!path) return std::u16string();
  std::u16string file(path);
  file.resize(std::min(file.size(), file.find(u'?')));
  return PathFindExt(file.c_str());
}

bool IsSubtitlesPath(LPCWSTR path) { return corvane::win::AsciiCaseCompare(PathExtension(path), u".srt") == 0; }

bool IsFlashPath(LPCWSTR path) {
  const std::u16string ext = PathExtension(path);
  for (const LPCWSTR flash : {u".swf", u".flv", u".tmp"})
    if (corvane::win::AsciiCaseCompare(ext, flash) == 0) return true;
  return false;
}

// Whether the text is an address: a scheme, a colon and two slashes.
bool IsAddress(const std::u16string& text) {
  const size_t colon = text.find(u"://");
  if (colon == std::u16string::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i)
    if (!std::isalnum(static_cast<unsigned char>(text[i] < 0x80 ? text[i] : 0)) && text[i] != u'+' && text[i] != u'-' &&
        text[i] != u'.')
      return false;
  return true;
}

// Rounded toward zero to an even number.
int EvenTowardZero(double value) { return static_cast<int>(value) / 2 * 2; }

}  // namespace

HRESULT CCoCharGen::CCGItem::Init(bool loadDesc, CCGItem* parent) {
  if (m_pRefItem) return S_OK;  // it shows another item's content
  if (loadDesc) LoadFromNode();
  m_bOrgItem = Node() && XMLParse::PropsBoolGet(Node(), u"internal::org-item", 0);
  if (!m_pItemGroup && !Members().empty()) {
    m_cbsGroupType = Attr(Node(), u"group-type").c_str();
    GroupLayout(m_pOwner->m_format);
  }
  const LPCWSTR buffer = XMLParse::PropsStrGetBuf(Node(), u"img::path");
  const std::u16string path = buffer ? buffer : u"";  // the buffer belongs to the description
  if (m_hBitmap && path.empty()) return InitImage(nullptr);
  if (path.empty()) return InitGraphics_or_Text(parent);
  if (IsFlashPath(path.c_str())) {
    KindSet(eCGIT_Flash);
    return InitFlash(path.c_str());
  }
  if (IsSubtitlesPath(path.c_str())) return InitSubtitles(path.c_str());
  if (MediaWanted(path)) {
    const HRESULT hr = InitMedia(path.c_str());
    if (SUCCEEDED(hr)) {
      VX_TRACE_AT(kSource, eVxLL_Info, "CGItem::Init", u"CGItem::Init(%s) - InitMedia('%s') OK=0x%08X\n",
                  m_cbsItemID.m_str ? m_cbsItemID.m_str : u"", path.c_str(), static_cast<DWORD>(hr));
      return hr;
    }
    VX_TRACE_AT(kSource, eVxLL_Warning, "CGItem::Init", u"WARNING !!! CGItem::Init(%s) - InitMedia('%s') FAILED=0x%08X\n",
                m_cbsItemID.m_str ? m_cbsItemID.m_str : u"", path.c_str(), static_cast<DWORD>(hr));
  }
  return m_pOwner->Settings().Int(u"ImageSeq.DynamicLoad", 0) ? InitImage2(path.c_str()) : InitImage(path.c_str());
}

void CCoCharGen::CCGItem::GroupLayout(const PIC_PROPS& format) {
  if (IsTicker())
    UpdateGroupTicker(format, nullptr, nullptr, true, 0);
  else
    UpdateGroup(nullptr, format);
}

bool CCoCharGen::CCGItem::MediaWanted(const std::u16string& path) const {
  const std::u16string ext = PathExtension(path.c_str());
  bool picture = false;
  for (const LPCWSTR known : {u".bmp", u".png", u".jpg", u".jpeg", u".targa", u".tga", u".tiff", u".tif", u".gif",
                              u".wmf", u".emf", u".ico", u".exif"})
    picture = picture || corvane::win::AsciiCaseCompare(ext, known) == 0;
  const bool pattern = path.find(u'*') != std::u16string::npos;
  const CGSettings& settings = m_pOwner->Settings();
  if (pattern) return settings.Bool(u"media.use_for_sequences", false);
  return !picture || settings.Bool(u"media.use_for_images", false);
}

HRESULT CCoCharGen::CCGItem::InitSubtitles(LPCWSTR path) {
  // A file that cannot be read, or holds no subtitle, fails and leaves the entries read before.
  if (const HRESULT hr = m_timedText.LoadSRTFile(path); FAILED(hr)) return hr;
  XMLParse::PropsStringSet(Node(), u"text::type", u"subtitles", true, true);
  m_eTextType = eCGTT_Subtitles;
  Node()->NodeValueSetByPath(u"text", u"Subtitles", 1);
  return InitGraphics_or_Text(nullptr);
}

HRESULT CCoCharGen::CCGItem::InitFlash(LPCWSTR path) {
  if (!path || !*path) return E_INVALIDARG;
  Close(u"InitFlash");
  const std::u16string full(path);
  const std::u16string file = full.substr(0, full.find(u'?'));
  if (!IsAddress(full) && GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCGItem::InitFlash", u"###Err### CCGItem::InitFlash('%s') - FILE NOT FOUND\n",
                path);
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  CComPtr<IFlashShell> shell;
  if (const HRESULT hr = CreateFlashObject(&shell); FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCGItem::Init",
                u"###Err### CCGItem::Init('%s') - CreateFlashObject() FAILED hr = 0x%08X\n", path, static_cast<DWORD>(hr));
    return hr;
  }
  m_pFlash = shell;
  if (const HRESULT hr = shell->CreateFlash(CComBSTR(path), FALSE); hr != S_OK) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCGItem::Init",
                u"###Err### CCGItem::Init('%s') - m_cpFlashShell->CreateFlash() FAILED hr = 0x%08X\n", path,
                static_cast<DWORD>(hr));
    Close(u"InitFlash(FAILED)");
    return hr;
  }
  if (const HRESULT hr = shell->SetMode(FMODE_NoClock, nullptr); FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCGItem::Init",
                u"###Err### CCGItem::Init('%s') - m_cpFlashShell->SetMode( FMODE_NoClock ) FAILED hr = 0x%08X\n", path,
                static_cast<DWORD>(hr));
    Close(u"InitFlash(FAILED)");
    return hr;
  }
  const CComPtr<IFlashProperties> player = FlashPlayer();
  if (!player) return E_NOINTERFACE;
  if (const HRESULT hr = FlashSetUp(*player, path); FAILED(hr)) return hr;
  KindSet(eCGIT_Flash);
  XMLParse::PropsStringSet(Node(), u"img::normalize_argb", u"false", true, true);
  UpdateCallback(m_pOwner);
  return S_OK;
}

HRESULT CCoCharGen::CCGItem::FlashSetUp(IFlashProperties& player, LPCWSTR path) {
  const eCG_Scale scale = m_cgProps.eScale;
  player.SetProperty(1, m_cgProps.ePlayingMode == eCGPM_Loop ? 1 : 0);  // loop
  player.SetProperty(3, 0);                                                // background colour
  player.SetProperty(2, scale == eCGS_ExactFit ? 2 : scale == eCGS_NoScale ? 3 : 0);
  player.SetProperty(4, static_cast<int>(m_cgProps.eAlign));
  int frames = 0;
  player.GetTotalFrames(&frames);
  m_nFlashTotalFrames = frames;
  LONGLONG duration = 0;
  player.GetFrameDuration(&duration);
  m_rtAvgFrame = duration;
  if (duration > 0) m_dblFlashRate = 10000000.0 / static_cast<double>(duration);  // else the rate it had
  int width = 0, height = 0;
  player.GetSize(TRUE, &width, &height);
  m_szOriginal = {width, height};
  CG_DSIZE& size = m_cgProps.szItem;
  const CG_DRECT& indent = m_cgProps.rcIndent;
  if (size.cx > 0 || size.cy > 0)
    player.SetSize(EvenTowardZero(size.cx - indent.left - indent.right), EvenTowardZero(size.cy - indent.top - indent.bottom));
  else
    size = {width + indent.left + indent.right, height + indent.top + indent.bottom};
  FlashVariablesSet(player, path);
  WCHAR avg[40];
  VX_TRACE_AT(kSource, eVxLL_Info, "CCGItem::Init",
              u"CCGItem::Init('%s') - DONE (Size:%d x %d, Avg. Time:%s Fps:%f Frames:%d)\n", path,
              static_cast<INT>(std::lround(size.cx)), static_cast<INT>(std::lround(size.cy)), RefTimeToStr(duration, avg),
              m_dblFlashRate, frames);
  return S_OK;
}

void CCoCharGen::CCGItem::FlashVariablesSet(IFlashProperties& player, LPCWSTR path) {
  XMLNodePtr vars;
  if (!Node()->NodeGetByPath(vars, u"flash-vars", true) || !vars.Peek()) return;
  const int count = vars.Peek()->AttrCount();
  for (int i = 0; i < count; ++i) {
    CComBSTR name, value;
    vars.Peek()->AttrNameGetByIndex(i, std::addressof(name));
    vars.Peek()->AttrGetByIndexStr(i, std::addressof(value));
    if (value.m_str && std::u16string_view(value.m_str) == u"_INTERNAL_") continue;
    VX_TRACE_AT(kSource, eVxLL_Info, "CCGItem::Init", u"CCGItem::Init('%s') - SET VARIABLE: '%s'='%s'\n", path,
                name.m_str ? name.m_str : u"", value.m_str ? value.m_str : u"");
    player.SetVariable(name, value);
  }
}

void CCoCharGen::CCGItem::FlashStop() {
  if (const CComQIPtr<IFlashShell> shell(m_pFlash); shell) shell->Stop();
  m_pFlash.Release();
}

void CCoCharGen::CCGItem::SizeFromContent() {
  CG_DSIZE& size = m_cgProps.szItem;
  if (size.cx > 0 || size.cy > 0) return;
  const CG_DRECT& indent = m_cgProps.rcIndent;
  size = {m_szOriginal.cx + indent.left + indent.right, m_szOriginal.cy + indent.top + indent.bottom};
}

void CCoCharGen::CCGItem::PictureTake(const uint8_t* argb, LONG stride, LONG width, LONG height, bool premultiplied) {
  const LONG rowWidth = RowWidthGet(width);
  // Made aside first: a picture that cannot be had leaves the one held as it was.
  std::vector<uint8_t> pixels(static_cast<size_t>(rowWidth) * (height + 2 * kBorder) * 4, 0);
  uint8_t* inside = pixels.data() + (static_cast<size_t>(kBorder) * rowWidth + kBorder) * 4;
  // Without a picture given the item's stays clear.
  if (argb && height > 0 && premultiplied)
    for (LONG y = 0; y < height; ++y)
      std::memcpy(inside + static_cast<size_t>(y) * rowWidth * 4, argb + static_cast<ptrdiff_t>(y) * stride,
                  static_cast<size_t>(width) * 4);
  else if (argb && height > 0)
    PremultiplyRows(argb, stride, inside, rowWidth * 4, width, height);
  ++m_nPictureVersion;
  m_picItem.nWidth = width + 2 * kBorder;
  m_picItem.nHeight = height + 2 * kBorder;
  m_picItem.nRowWidth = rowWidth;
  m_pixels.swap(pixels);
  m_window = PictureWindow{};
}

HRESULT CCoCharGen::CCGItem::SeqFrame::Load(bool straightAlpha) {
  if (!pixels.empty()) return S_FALSE;
  if (file.empty()) return E_UNEXPECTED;
  CBLOBHolder<CCoTaskAlloc> decoded;
  PIC_PROPS props{};
  if (const HRESULT hr = GDIHelper::LoadImageFile(file.c_str(), straightAlpha, decoded, &props); FAILED(hr)) return hr;
  pixels = PictureTopDownARGB(decoded.Data(), props);
  size = {props.nWidth, std::abs(props.nHeight)};
  return S_OK;
}

HRESULT CCoCharGen::CCGItem::SeqFrame::Unload() {
  if (file.empty()) return E_FAIL;
  std::vector<uint8_t>().swap(pixels);
  size = {0, 0};
  return S_OK;
}

std::vector<CCoCharGen::CCGItem*> CCoCharGen::CCGItem::Members() const { return m_pOwner->MembersOf(this); }

void CCoCharGen::CCGItem::PicturesDrop() {
  for (std::vector<uint8_t>& mix : m_mixImage) std::vector<uint8_t>().swap(mix);
  std::vector<uint8_t>().swap(m_alphaPlane);
  m_pItemFrame.Release();
  m_cpMediaFrameReady.Release();
  m_cpMediaFrameNext.Release();
  m_nDerivedVersion = m_nPictureVersion;
}

void CCoCharGen::CCGItem::CachesInvalidate(bool keepEffects) {
  if (!keepEffects) EffectsDrop();
  if (!m_pixels.empty()) PicturesDrop();
  for (CCGItem* member : Members()) member->CachesInvalidate(keepEffects);
}

void CCoCharGen::CCGItem::RedrawMark() {
  m_bRedraw = true;
  CachesInvalidate(false);
  for (CCGItem* member : Members()) member->RedrawMark();
}

bool CCoCharGen::CCGItem::HasLink() const {
  XMLNodePtr link;
  if (!Node() || !Node()->NodeGetByPath(link, u"link", false) || !link.Peek()) return false;
  CComBSTR value;
  return link.Peek()->HasAttributes() || link.Peek()->ChildCount() > 0 ||
         (link.Peek()->NodeValueGetStr(value) && value.Length() > 0);
}

bool CCoCharGen::CCGItem::IsTicker() const {
  if (!Node()) return false;
  if (_wcsicmp(Attr(Node(), u"group-type").c_str(), u"ticker") == 0) return true;
  XMLNodePtr ticker;
  return Node()->NodeGetByPath(ticker, u"ticker", false) && ticker.Peek();
}

// The base record stays: only the kind and the picture follow the description.
HRESULT CCoCharGen::CCGItem::ContentReload() {
  const CG_ITEM_PROPS_INT props = m_cgProps;
  LoadFromNode();
  const eCG_ItemType kind = m_cgProps.eType;
  m_cgProps = props;
  m_cgProps.eType = kind;
  return Init(false, m_pItemGroup);
}

CCoCharGen::CCGItem::ContentKept CCoCharGen::CCGItem::ContentKeep() const {
  ContentKept kept{{}, m_cgProps};
  if (Node()) Node()->CloneDeep(kept.node);
  return kept;
}

HRESULT CCoCharGen::CCGItem::ContentReloadOrRestore(const ContentKept& kept) {
  const HRESULT hr = ContentReload();
  if (hr != ZR_E_TEXT_TOO_LARGE || !kept.node.Peek()) return hr;
  kept.node.Peek()->CopyTo(Node(), false, eVxUT_ClearDest);
  m_cgProps = kept.props;
  ContentReload();
  return hr;
}

// The working values of a run start again; "internal::org-item" and the rest of "internal" stay.
// A Flash movie is made again so that it plays from its first frame.
HRESULT CCoCharGen::CCGItem::Reinit() {
  CoXMLNode* node = Node();
  if (!node) return S_OK;
  HRESULT hr = S_OK;
  if (Kind() == eCGIT_Flash) {
    const LPCWSTR buffer = XMLParse::PropsStrGetBuf(node, u"img::path");
    if (const std::u16string path = buffer ? buffer : u""; !path.empty()) {  // the buffer belongs to the node
      Close(u"Reinit");
      hr = InitFlash(path.c_str());
    }
  }
  for (LPCWSTR path : {u"internal::repeat-seq", u"internal::utc-start", u"internal::utc-pause"})
    XMLParse::PropsRemove(node, path);
  if (LPCWSTR start = XMLParse::PropsStrGetBuf(node, u"text::counter-start"))
    XMLParse::PropsStringSet(node, u"internal::counter", std::u16string(start).c_str(), true, false);
  else
    XMLParse::PropsRemove(node, u"internal::counter");
  XMLNodePtr text;
  if (Kind() == eCGIT_Text && node->NodeGetByPath(text, u"text", false) && text.Peek() &&
      _wcsicmp(XMLParse::PropsStrGetBuf(text.Peek(), u"type", u""), u"timer") == 0) {
    XMLParse::PropsStringSet(node, u"cg-props::pause", u"true", true, false);
    m_cgProps.bPauseItem = 1;
  }
  if (m_cgProps.bPauseItem == 2) m_cgProps.bPauseItem = 1;
  m_nPictureIndex = -1;
  m_nSeekFrame = -1;
  FieldCountersRestart();  // a rewound movie is paced against the output from its first frame
  m_rtSeqElapsed = 0;  // a sequence at its own rate starts again from its first picture
  return hr;
}

HRESULT CCoCharGen::CCGItem::FlashVarSet(LPCWSTR name, LPCWSTR value) {
  if (!name || !*name) return E_INVALIDARG;
  XMLNodePtr vars;
  if (!Node() || !Node()->NodeGetByPath(vars, u"flash-vars", true) || !vars.Peek()) return E_UNEXPECTED;
  if (value) vars.Peek()->AttrStringSet(XMLParse::XMLName(name), value, true);
  else XMLParse::NodeAttrRemove(vars.Peek(), name);
  if (const CComPtr<IFlashProperties> player = FlashPlayer(); value && player)
    player->SetVariable(CComBSTR(name), CComBSTR(value));
  return S_OK;
}

bool CCoCharGen::CCGItem::PictureRemakeable() const {
  switch (Kind()) {
    case eCGIT_Text:
    case eCGIT_Graphics: return true;
    case eCGIT_Image: return m_hBitmap || XMLParse::PropsStrGetBuf(Node(), u"img::path");
    default: return false;
  }
}

void CCoCharGen::CCGItem::Close(LPCWSTR reason) {
  if (m_cbsItemID.Length())
    VX_TRACE_AT(kSource, eVxLL_Trace, "CCGItem::Close", u"CCGItem::Close('%ls') - CLOSE (%ls) Ref Items:%d \n",
                m_cbsItemID.m_str, reason ? reason : u"", static_cast<INT>(m_arrReferencedItems.size()));
  FlashStop();
  m_arrImageFrames.clear();
  m_nPictureIndex = -1;
  m_nSeekFrame = -1;
  // A picture that only this item holds (a fast copy of a bitmap's) stays: nothing could make it
  // again after a stop.
  if (!m_pixels.empty() && PictureRemakeable()) {
    std::vector<uint8_t>().swap(m_pixels);  // its memory too: a hidden item holds none
    m_picItem = PIC_PROPS{};
    m_picItem.fccType = kCGFourCC_ARGB32;
    m_window = PictureWindow{};
    ++m_nPictureVersion;
    m_bRedraw = true;
  }
  PicturesDrop();
  m_szBuilt = {0, 0};
  m_bTextSet = false;
  MediaClose();
  XMLPropsUpdate();
  EffectsReset();
  m_bEndReported = false;
}

XMLNodePtr CCoCharGen::CCGItem::DescriptionChildGet(CoXMLNode* node, LPCWSTR name) { return CGNodes::Child(node, name); }

void CCoCharGen::CCGItem::DescriptionChildRemove(CoXMLNode* node, LPCWSTR name) {
  XMLNodePtr child;
  if (node && node->NodeGetByPath(child, name, false) && child.Peek()) node->ChildRemove(child.Peek());
}

void CCoCharGen::CCGItem::AutoBlurSet(bool x, bool y) {
  CoXMLNode* node = Node();
  if (!node) return;
  XMLNodePtr effects, blur;
  const bool hasEffects = node->NodeGetByPath(effects, u"effects", false) && effects.Peek();
  if (hasEffects && effects.Peek()->NodeGetByPath(blur, u"blur", false) && blur.Peek() &&
      !XMLParse::PropsBoolGet(node, u"effects::blur::auto", 0))
    return;  // the item's own blur stays as it is
  if (hasEffects) DescriptionChildRemove(effects.Peek(), u"blur");
  XMLParse::PropsStringSet(node, u"effects::have-auto", u"true", true, false);
  XMLParse::PropsStringSet(node, u"effects::blur::auto", u"true", true, false);
  if (x && y) {
    XMLParse::PropsStringSet(node, u"effects::blur::size", u"1", true, false);
  } else {
    XMLParse::PropsStringSet(node, x ? u"effects::blur::size-x" : u"effects::blur::size-y", u"1", true, false);
  }
  EffectsRefresh(false);
}

CComPtr<IFlashProperties> CCoCharGen::CCGItem::FlashPlayer() const {
  CComQIPtr<IFlashProperties> player(m_pFlash);
  return CComPtr<IFlashProperties>(player.p);
}

bool CCGItemLock::Attach(CCoCharGen::CCGItem* item) {
  Release();
  if (!item) return false;
  LONG count = item->m_nLocked.load();
  do {
    if (count < 0) return false;
  } while (!item->m_nLocked.compare_exchange_weak(count, count + 1));
  m_pItem = item;
  return true;
}

void CCGItemLock::Release() {
  if (m_pItem) m_pItem->m_nLocked.fetch_sub(1);
  m_pItem = nullptr;
}
