/*
 * Renders one step of a DirectX transform transition by moving two frames through DirectDraw
 * surfaces in system memory. MakeTransition first matches the surfaces to the picture formats and
 * then the transform to the description; the order matters, because replacing a surface discards
 * the transform set up on it. Both frames are then copied in, the transform is executed at the
 * wanted progress, and the result is copied out, once per frame or once per field. Cached formats,
 * the remembered description and the last progress decide what the next step can reuse.
 * Descriptions are parsed into a name and an attribute node, whose entries become transform
 * properties.
 */
#include "Video/DXTransitionsM.h"

#include <algorithm>
#include <cwctype>
#include <memory>

#include "Base/VxFormatText.h"
#include "Base/VxLog.h"
#include "Base/VxPlanes.h"
#include "Base/VxPropertyBag.h"
#include "Base/VxText.h"
#include "Base/VxVideoFormat.h"
#include "Video/VxConverter.h"
#include "XML/XMLProps.h"
#include "com/activation.h"
#include "com/automation.h"

namespace {

constexpr const char* kSource = "Include\\Video\\DXTransitionsM";
// Completes short names: InitTransition puts it before a name that holds neither "." nor "{", and
// FlushModeOf strips it, so both spellings of a transform get the same flush mode.
constexpr char16_t kPrefix[] = u"DXImageTransform.Microsoft.";
// Only decides when a slow copy is logged. CopyInputs goes on waiting afterwards without a limit,
// so changing the value cannot end a copy early.
constexpr DWORD kCopyWaitMs = 1000;

// The transforms that may be created: a playlist item must not choose any other class.
constexpr const CLSID* kKnownTransforms[] = {
    &CLSID_DXTBarn,   &CLSID_DXTBlinds,   &CLSID_DXTInset,  &CLSID_DXTGradientWipe, &CLSID_DXTRadialWipe,
    &CLSID_DXTSlide,  &CLSID_DXTSpiral,   &CLSID_DXTStretch, &CLSID_DXTZigzag,      &CLSID_DXTPixelate,
    &CLSID_DXTRandomBars, &CLSID_DXTStrips};

bool KnownTransform(REFCLSID clsid) {
  return std::any_of(std::begin(kKnownTransforms), std::end(kKnownTransforms),
                     [&](const CLSID* known) { return IsEqualGUID(*known, clsid); });
}

void Assert(bool ok, const char* name) {
  if (ok) return;
  const std::string text = std::string("(((HRESULT)(hr)) >= 0) && \"") + name + "\"";
  VX_ASSERT_TEXT_AT(kSource, false, text.c_str());
}

LONG Low32(const void* p) { return static_cast<LONG>(reinterpret_cast<uintptr_t>(p)); }

// Positions of the first c outside single or double quotes, from `from` on; npos when none.
size_t FindUnquoted(std::u16string_view text, char16_t c, size_t from) {
  // Holds the quote character that opened the current run, or 0 outside one. Only the same
  // character closes the run. Searching a="x(y"(b) for an opening parenthesis gives 7, not 4; an
  // unclosed quote hides the rest of the text and gives npos.
  char16_t quote = 0;
  for (size_t i = from; i < text.size(); ++i) {
    if (quote) {
      if (text[i] == quote) quote = 0;
    } else if (text[i] == u'\'' || text[i] == u'"') {
      quote = text[i];
    } else if (text[i] == c) {
      return i;
    }
  }
  return std::u16string_view::npos;
}

void AttributesParse(XMLParse::CoXMLNode* node, std::u16string_view line) {
  // The parser takes a null-terminated string, while the view may end inside a longer text, such
  // as just before a closing parenthesis; hence the copy.
  const std::u16string text(line);
  using Base = XMLParse::XMLNodeImpl<XMLParse::CoXMLNode, XMLNodePtr>;
  static_cast<Base*>(node)->AttributesMultipleSet(text.c_str(), nullptr, false, eVxUT_Update, false);
}

// A parameter's text as the bag gets it: "0x" with hexadecimal digits or decimal digits a 32-bit
// integer, digits with "." a double, anything else (empty, signed, exponent) the text.
CComVariant ParamValue(const CComBSTR& text) {
  const std::u16string_view v = text.m_str ? std::u16string_view(text.m_str) : std::u16string_view();
  auto all = [&](size_t from, auto pred) {
    return from < v.size() && std::all_of(v.begin() + from, v.end(), pred);
  };
  // The order of the tests sets the type: "0x10" becomes the integer 16, "12" the integer 12 and
  // "0.5" a double, while "-1" stays text. Pure digits must be caught before the pattern with
  // dots, which would match them too.
  const bool hex = v.size() > 2 && v[0] == u'0' && (v[1] == u'x' || v[1] == u'X') &&
                   all(2, [](char16_t c) { return std::iswxdigit(c) != 0; });
  // Parsed as unsigned and then cast, so eight digits use the full 32 bits: 0xFFFFFFFF gives -1,
  // where a signed parse would stop at the largest positive value.
  if (hex) return CComVariant(static_cast<LONG>(wcstoul(text.m_str + 2, nullptr, 16)));
  if (all(0, [](char16_t c) { return c >= u'0' && c <= u'9'; })) return CComVariant(static_cast<LONG>(wcstol(text.m_str, nullptr, 10)));
  if (all(0, [](char16_t c) { return (c >= u'0' && c <= u'9') || c == u'.'; })) return CComVariant(wcstod(text.m_str, nullptr));
  return CComVariant(text.m_str ? text.m_str : u"");
}

// An attribute of the parameter node: its name and text.
struct Param {
  CComBSTR name, text;
};
Param ParamAt(XMLParse::CoXMLNode* node, int index) {
  Param param;
  node->AttrNameGetByIndex(index, std::addressof(param.name));
  node->AttrGetByIndexStr(index, std::addressof(param.text));
  return param;
}

// The 32-bit top-down picture of a locked surface.
struct SurfacePicture {
  VX_VID_PROPS props{};
  QV_VID_PTR planes{};
  // The properties have to be complete before FramePlanesSetup gets them. The planes refer to the
  // locked memory, so the object must not be used after its LockedSurface is gone.
  SurfacePicture(const DDSURFACEDESC& desc) {
    props.fccType = eQvCC_ARGB32;
    props.nWidth = static_cast<LONG>(desc.dwWidth);
    props.nHeight = -static_cast<LONG>(desc.dwHeight);
    props.nRowBytes = props.nWidth * 4;
    props.eInterlace = eVxI_Progressive;
    FramePlanesSetup(&planes, &props, static_cast<LPBYTE>(desc.lpSurface), false);
  }
};

// A frame's picture, or one field of it (0 the upper rows, 1 the lower; inverted for bottom-up RGB).
VX_VID_PROPS FrameView(const VX_VID_PROPS* props, QV_VID_PTR* planes, INT field) {
  // A negative field means the whole frame, and the planes stay as they are. For a field the
  // planes are handed on together with the properties, so callers pass a local copy to keep the
  // frame's own description unchanged.
  if (field < 0) return *props;
  VX_VID_PROPS spatial = *props;
  spatial.eInterlace = eVxI_Progressive;  // rows, not time: field 0 is the first row's
  return VxConverter::FieldPropsGet(&spatial, field, planes);
}

// A DirectDraw surface of a transform surface, locked for the length of a copy.
class LockedSurface {
 public:
  // Leaves m_dd set only while the lock is held, which is what the destructor goes by. After
  // success, Desc() describes the pixels until the object is destroyed.
  HRESULT Lock(IDXSurface* surface, const char16_t* failText) {
    const HRESULT hr = surface->GetDirectDrawSurface(IID_IDirectDrawSurface, reinterpret_cast<void**>(&m_dd));
    if (FAILED(hr)) {
      VX_TRACE_AT(kSource, eVxLL_Error, "CDXTransitions2::Copy", failText, static_cast<DWORD>(hr));
      return hr;
    }
    m_desc.dwSize = sizeof(m_desc);
    const HRESULT locked = m_dd->Lock(nullptr, &m_desc, DDLOCK_WAIT, nullptr);
    if (FAILED(locked)) m_dd.Release();  // nothing of the surface is touched
    return locked;
  }
  ~LockedSurface() {
    if (m_dd) m_dd->Unlock(nullptr);
  }
  const DDSURFACEDESC& Desc() const { return m_desc; }

 private:
  CComPtr<IDirectDrawSurface> m_dd;
  DDSURFACEDESC m_desc{};
};

}  // namespace

// The copy of the first frame that runs on a pool thread.
struct DXCOPY_TASK {
  // Properties and planes are held by value, so the task does not depend on the caller's
  // structures. The pixels behind the planes are not copied and must stay valid until the event is
  // set.
  VX_VID_PROPS props;
  QV_VID_PTR planes;
  INT surface;
  INT field;
  INT colourSpace;
  CDXTransitions2* owner;
  HANDLE done;
  HRESULT result = E_PENDING;
};

namespace DXTransitions {

// A null description gives an empty name and a node without attributes. In "barn(motion=in
// force_update=0)" the parentheses are at 4 and 29, so the name is "barn" and the 24 characters
// between them become two attributes; "slide(3)" keeps "3" as the one attribute "value".
void ParseTransition(LPCWSTR description, CComBSTR& name, XMLNodePtr& node) {
  node = XMLParse::XMLNodeNew(u"trans");
  name.Empty();
  const std::u16string_view text = description ? std::u16string_view(description) : std::u16string_view();
  const size_t open = FindUnquoted(text, u'(', 0);
  if (open != std::u16string_view::npos) {
    name = std::u16string(text.substr(0, open)).c_str();
    const size_t close = FindUnquoted(text, u')', open + 1);
    // A missing closing parenthesis is accepted: the parameters then run to the end of the text.
    const std::u16string_view inner =
        text.substr(open + 1, close == std::u16string_view::npos ? std::u16string_view::npos : close - open - 1);
    if (text.substr(open).find(u'=') != std::u16string_view::npos)
      AttributesParse(node.Peek(), inner);
    else
      XMLParse::PropsStringSet(node.Peek(), u"value", std::u16string(inner).c_str(), true, false);
    return;
  }
  if (text.find(u'=') != std::u16string_view::npos) {
    AttributesParse(node.Peek(), text);
    CComBSTR value;
    if (XMLParse::PropsAttrHas(node.Peek(), u"dxname"))
      XMLParse::PropsGetStr(node.Peek(), u"dxname", value);
    else
      XMLParse::PropsGetStr(node.Peek(), u"clsid", value);
    name = value;
    return;
  }
  name = std::u16string(text).c_str();
}

// Takes the name with or without the prefix and in any letter case, so
// "DXImageTransform.Microsoft.Barn" and "barn" both give 2. A class id in braces matches no entry
// and gives 0; such a description has to carry force_update when it needs flushing.
INT FlushModeOf(LPCWSTR name) {
  if (!name) return 0;
  std::u16string bare(name);
  const size_t prefix = std::char_traits<char16_t>::length(kPrefix);
  if (bare.size() > prefix && _wcsnicmp(bare.c_str(), kPrefix, prefix) == 0) bare = bare.substr(prefix);
  for (LPCWSTR two : {u"barn", u"blinds", u"inset", u"gradientwipe", u"radialwipe", u"slide", u"spiral", u"stretch",
                      u"zigzag"})
    if (_wcsicmp(bare.c_str(), two) == 0) return 2;
  for (LPCWSTR one : {u"pixelate", u"randombars", u"strips"})
    if (_wcsicmp(bare.c_str(), one) == 0) return 1;
  return 0;
}

}  // namespace DXTransitions

// The event is manual-reset and starts unsignalled. It stays set once a copy is done, so
// CopyInputs resets it before each use. If it cannot be created the handle is null, and both
// copies run on the calling thread.
CDXTransitions2::CDXTransitions2() : m_hCopyDone(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

CDXTransitions2::~CDXTransitions2() {
  CloseDX();
  if (m_hCopyDone) CloseHandle(m_hCopyDone);
  m_bsTransition.Empty();
  m_cpDXTransformRev.Release();
  if (m_libDDrawDLL) FreeLibrary(m_libDDrawDLL);
}

HRESULT CDXTransitions2::MakeTransition(const QV_VID_PTR* first, const VX_VID_PROPS* firstProps,
                                        const QV_VID_PTR* second, const VX_VID_PROPS* secondProps,
                                        const QV_VID_PTR* output, void*, const VX_VID_PROPS* outputProps,
                                        INT colourSpace, double position, double fieldDelta, LPCWSTR transition) {
  if (VxLogIsOpen()) {
    WCHAR a[256], b[256], o[256];
    VX_TRACE_AT(kSource, eVxLL_Trace, "CDXTransitions2::MakeTransition",
                u"CDXTransitions2::MakeTransition( pos:%.3f i_delta:%.3f [%ws + %ws] -> [%ws] ) pTrans:%08X "
                u"pSurface:%08X+%08X->%08X",
                position, fieldDelta, VidPropsToStr(firstProps, a), VidPropsToStr(secondProps, b),
                VidPropsToStr(outputProps, o), Low32(m_cpDXTransform.p), Low32(m_arrDXSurfaceIn[0].p),
                Low32(m_arrDXSurfaceIn[1].p), Low32(m_cpDXSurfaceOut.p));
  }
  const bool interlaced = fieldDelta != 0;
  HRESULT hr = InitDX(firstProps, secondProps, outputProps, interlaced);
  if (FAILED(hr)) return Assert(false, "CDXTransitions2::InitDX"), hr;
  // Null equals only null here. The extra test for a missing transform covers that case, where the
  // descriptions agree although nothing has been created yet.
  const bool same = (!transition && !m_bsTransition.m_str) ||
                    (transition && m_bsTransition.m_str && std::u16string_view(transition) == m_bsTransition.m_str);
  if (!same || !m_cpDXTransform) {
    hr = InitTransition(transition);
    if (FAILED(hr)) return Assert(false, "CDXTransitions2::InitTransition"), hr;
  }
  if (!output) return E_POINTER;

  INT field = interlaced ? 0 : -1;
  hr = CopyInputs(first, firstProps, second, secondProps, colourSpace, field);
  if (FAILED(hr)) return hr;
  const double p = std::clamp(position, 0.0, 1.0);
  hr = Render(static_cast<float>(p));
  if (FAILED(hr)) return hr;
  Assert(SUCCEEDED(CopyFromDXSurface(m_cpDXSurfaceOut, output, outputProps, colourSpace, field)),
         "CDXTransitions2::CopyFromDXSurface(0)");
  if (!interlaced) return S_OK;

  // When the output shares the second frame's buffer, the rows of field 1 still hold their source
  // picture at this point, because the first pass wrote only the rows of field 0.
  field = 1;
  hr = CopyToDXSurface(first, firstProps, 0, colourSpace, field);
  if (SUCCEEDED(hr)) hr = CopyToDXSurface(second, secondProps, 1, colourSpace, field);
  if (FAILED(hr)) return hr;
  CComQIPtr<IDXEffect> effect(m_cpDXTransform);
  // The sum is limited again: position 0.99 with a delta of 0.02 renders field 1 at 1.0, not 1.01.
  if (effect) effect->put_Progress(static_cast<float>(std::clamp(p + fieldDelta, 0.0, 1.0)));
  m_cpDXTransform->Execute(nullptr, nullptr, nullptr);
  CopyFromDXSurface(m_cpDXSurfaceOut, output, outputProps, colourSpace, field);
  return S_OK;
}

HRESULT CDXTransitions2::CopyInputs(const QV_VID_PTR* first, const VX_VID_PROPS* firstProps,
                                    const QV_VID_PTR* second, const VX_VID_PROPS* secondProps, INT colourSpace,
                                    INT field) {
  if (!first || !firstProps) return E_POINTER;
  // Filled by position, in the order DXCOPY_TASK declares its members; the 0 is the input surface.
  // Once queued, the task belongs to the pool thread, which deletes it, so it must not be touched
  // here after that.
  DXCOPY_TASK* task = new (std::nothrow) DXCOPY_TASK{*firstProps, *first, 0, field, colourSpace, this, m_hCopyDone};
  if (!task) return E_OUTOFMEMORY;
  // Clears the signal left by the previous step; otherwise the wait below would end at once while
  // the new copy is still running.
  ResetEvent(m_hCopyDone);
  const bool queued = m_hCopyDone && QueueUserWorkItem(CopyToDXSurfaceProc, task, WT_EXECUTEDEFAULT);
  if (!queued) {
    // No pool thread: the first frame is copied here, before the second.
    const HRESULT hr = CopyToDXSurface(first, firstProps, 0, colourSpace, field);
    delete task;
    if (FAILED(hr)) return hr;
  }
  const HRESULT hr = CopyToDXSurface(second, secondProps, 1, colourSpace, field);
  Assert(SUCCEEDED(hr), "CDXTransitions2::CopyToDXSurface(1)");
  if (queued && WaitForSingleObject(m_hCopyDone, kCopyWaitMs) != WAIT_OBJECT_0) {
    // The frames belong to the caller: never return while the copy still reads one of them.
    VX_TRACE_AT(kSource, eVxLL_Warning, "CDXTransitions2::MakeTransition",
                u"CDXTransitions2::MakeTransition() - the first frame's copy took over %u ms", kCopyWaitMs);
    WaitForSingleObject(m_hCopyDone, INFINITE);
  }
  return hr;
}

DWORD WINAPI CDXTransitions2::CopyToDXSurfaceProc(LPVOID context) {
  DXCOPY_TASK* task = static_cast<DXCOPY_TASK*>(context);
  task->owner->CopyToDXSurface(&task->planes, &task->props, task->surface, task->colourSpace, task->field);
  // The handle is saved before the task is deleted, and setting the event is the last use of
  // anything shared: once it is signalled, the caller may release the frames and even the owner.
  const HANDLE done = task->done;
  delete task;
  SetEvent(done);
  return 0;
}

HRESULT CDXTransitions2::Render(float progress) {
  CComQIPtr<IDXEffect> effect(m_cpDXTransform);
  if (!effect) {
    VX_ASSERT_AT(kSource, !"qpDXEffect");
    return E_UNEXPECTED;
  }
  // With mode 1 a repeat is found by exact equality, which works because a float converts to
  // double without change. A second step at 0.25 drives the transform to 1, to 0 and back to 0.25;
  // a step from 0.25 to 0.26 goes straight on.
  if (m_nForceUpdate == 2 || (m_nForceUpdate == 1 && progress == m_dblLastProgress)) {
    // Transforms that draw only what changes since their last step are made to draw everything.
    effect->put_Progress(1.0f);
    m_cpDXTransform->Execute(nullptr, nullptr, nullptr);
    effect->put_Progress(0.0f);
    m_cpDXTransform->Execute(nullptr, nullptr, nullptr);
  }
  m_dblLastProgress = progress;
  HRESULT hr = effect->put_Progress(progress);
  if (SUCCEEDED(hr)) hr = m_cpDXTransform->Execute(nullptr, nullptr, nullptr);
  return hr;
}

HRESULT CDXTransitions2::InitDX(const VX_VID_PROPS* first, const VX_VID_PROPS* second, const VX_VID_PROPS* output,
                                bool interlaced) {
  if (!first || !second || !output) return E_POINTER;
  // The transform factory stands for the whole set-up: CloseDX clears it and thereby makes the
  // next call start DirectDraw again.
  if (!m_cpDXTransformFactory) {
    const HRESULT hr = InitDirectDraw();
    if (FAILED(hr)) return hr;
    if (!m_cpDXTransformFactory) {
      VX_ASSERT_AT(kSource, !"m_cpDXTransformFactory");
      return E_UNEXPECTED;
    }
  }
  const VX_VID_PROPS* wanted[3] = {first, second, output};
  VX_VID_PROPS* cached[3] = {&m_vidPropsIn[0], &m_vidPropsIn[1], &m_vidPropsOut};
  for (int i = 0; i < 3; ++i) {
    VX_VID_PROPS props = *wanted[i];
    if (interlaced) {
      // One field has half the rows, each twice as far apart: 576 rows of 2880 bytes become 288
      // rows of 5760. The sign of the height is kept. The cache holds these halved values, so
      // switching between whole frames and fields also rebuilds the surfaces.
      props.nHeight /= 2;
      props.nRowBytes *= 2;
    }
    // A width of 0 marks an entry without a usable surface, whatever the comparison would say.
    if (cached[i]->nWidth && VidPropsEqual(&props, cached[i], 1)) continue;
    CloseTransform();
    HRESULT hr;
    if (i < 2) {
      m_arrDXSurfaceIn[i].Release();
      hr = CreateDXSurface(&props, &m_arrDXSurfaceIn[i]);
    } else {
      m_cpDXSurfaceOut.Release();
      m_cpDXSurfaceOut2.Release();
      hr = CreateDXSurface(&props, &m_cpDXSurfaceOut);
      if (SUCCEEDED(hr)) hr = CreateDXSurface(&props, &m_cpDXSurfaceOut2);
    }
    // Blanking the entry makes the next call try this surface again instead of taking it as
    // current.
    if (FAILED(hr)) {
      *cached[i] = VX_VID_PROPS{};
      return hr;
    }
    *cached[i] = props;
  }
  return S_OK;
}

HRESULT CDXTransitions2::InitDirectDraw() {
  // Each successful load adds a reference, and one is kept in m_libDDrawDLL: a repeated call gets
  // the same handle and gives the extra reference back. If loading fails while a handle is already
  // held, that one is used.
  HMODULE library = LoadLibraryW(u"DDRAW.DLL");
  if (library && library != m_libDDrawDLL) {
    if (m_libDDrawDLL) FreeLibrary(m_libDDrawDLL);
    m_libDDrawDLL = library;
  } else if (library) {
    FreeLibrary(library);  // the handle held already
  }
  if (!m_libDDrawDLL) {
    VX_ASSERT_AT(kSource, !"m_libDDrawDLL.IsValid()");
    return E_ABORT;
  }
  const auto create = reinterpret_cast<LPDIRECTDRAWCREATE>(GetProcAddress(m_libDDrawDLL, "DirectDrawCreate"));
  if (!create) return E_ABORT;

  // ATL's CComPtr expects to be empty when its address is taken, so an old interface is released
  // first.
  m_cpDDraw.Release();
  HRESULT hr = create(nullptr, &m_cpDDraw, nullptr);
  if (!m_cpDDraw) VX_ASSERT_AT(kSource, !"m_cpDDraw.p");
  if (FAILED(hr)) return hr;
  if (!m_cpDDraw) return E_UNEXPECTED;
  hr = m_cpDDraw->SetCooperativeLevel(nullptr, DDSCL_NORMAL);  // no desktop window here
  if (FAILED(hr)) {
    VX_ASSERT_AT(kSource, SUCCEEDED(hr));
    return hr;
  }

  m_cpDXTransformFactory.Release();
  hr = CoCreateInstance(CLSID_DXTransformFactory, nullptr, CLSCTX_ALL, IID_IDXTransformFactory,
                        reinterpret_cast<void**>(&m_cpDXTransformFactory));
  if (FAILED(hr)) return hr;
  if (!m_cpDXTransformFactory) return S_OK;
  m_cpDXSurfaceFactory.Release();
  return m_cpDXTransformFactory->QueryService(SID_SDXSurfaceFactory, IID_IDXSurfaceFactory,
                                              reinterpret_cast<void**>(&m_cpDXSurfaceFactory));
}

HRESULT CDXTransitions2::CreateDXSurface(const VX_VID_PROPS* props, IDXSurface** surface) {
  // Covers the case where the transform factory exists but the surface factory could not be
  // obtained: InitDX then sees no need for set-up, so it is tried again here.
  if (!m_cpDXSurfaceFactory) {
    const HRESULT hr = InitDirectDraw();
    if (FAILED(hr)) return hr;
    if (!m_cpDXSurfaceFactory) {
      VX_ASSERT_AT(kSource, !"m_cpDXSurfaceFactory");
      return E_UNEXPECTED;
    }
  }
  if (!props) {
    VX_ASSERT_AT(kSource, !"_pVidProps");
    return E_POINTER;
  }
  DDSURFACEDESC desc{};
  desc.dwSize = sizeof(desc);
  desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
  desc.ddsCaps.dwCaps = DDSCAPS_SYSTEMMEMORY;
  desc.dwWidth = static_cast<DWORD>(std::max<LONG>(props->nWidth, 0));
  desc.dwHeight = static_cast<DWORD>(std::abs(props->nHeight));
  desc.ddpfPixelFormat = {sizeof(DDPIXELFORMAT), DDPF_RGB | DDPF_ALPHAPIXELS | DDPF_ALPHAPREMULT, 0, 32,
                          0xFF0000, 0xFF00, 0xFF, 0xFF000000};
  CComPtr<IDirectDrawSurface> dd;
  HRESULT hr = m_cpDDraw->CreateSurface(&desc, &dd, nullptr);
  if (FAILED(hr)) return hr;
  hr = m_cpDXSurfaceFactory->CreateFromDDSurface(dd, &DDPF_ARGB32, 0, nullptr, IID_IDXSurface,
                                                 reinterpret_cast<void**>(surface));
  if (SUCCEEDED(hr) && *surface) {
    GUID format;
    (*surface)->GetPixelFormat(&format, nullptr);
  }
  return hr;
}

// Resolves and checks the class before CloseTransform, so a description that is refused leaves the
// current transform in place.
HRESULT CDXTransitions2::InitTransition(LPCWSTR transition) {
  if (!m_cpDXTransformFactory) return E_UNEXPECTED;
  CComPtr<IPropertyBag> bag;
  HRESULT hr = PropertyBagCreate(&bag);
  if (FAILED(hr)) return hr;
  CComQIPtr<IErrorLog> log(bag);
  XMLNodePtr params = XMLParse::XMLNodeNew(u"param");
  CComBSTR name;
  if (transition) DXTransitions::ParseTransition(transition, name, params);

  BYTE found = 0;
  // An explicit force_update wins over the mode of the name, even with the value 0:
  // "barn(force_update=0)" gives 0 where "barn" alone gives 2. The flag tells a given 0 from a
  // missing attribute.
  const INT force = XMLParse::PropsIntGet(params.Peek(), u"force_update", 0, &found);
  m_nForceUpdate = found ? force : DXTransitions::FlushModeOf(name);

  std::u16string progId = name.m_str ? name.m_str : u"";
  // "slide" becomes "DXImageTransform.Microsoft.slide", while a dotted name or a class id in
  // braces is passed on as written. The first lookup resolves names, the second class ids.
  if (progId.find(u'.') == std::u16string::npos && progId.find(u'{') == std::u16string::npos) progId = kPrefix + progId;
  CLSID clsid = CLSID_NULL;
  if (FAILED(CLSIDFromProgID(progId.c_str(), &clsid)) && FAILED(CLSIDFromString(progId.c_str(), &clsid)))
    return E_INVALIDARG;
  if (!KnownTransform(clsid)) return E_INVALIDARG;

  XMLParse::CoXMLNode* node = params.Peek();
  const int count = node->AttrCount();
  for (int i = 0; i < count; ++i) {
    const Param param = ParamAt(node, i);
    CComVariant value = ParamValue(param.text);
    bag->Write(param.name, &value);
  }

  CloseTransform();
  hr = m_cpDXTransformFactory->CreateTransform(nullptr, 0, nullptr, 0, bag, log, clsid, IID_IDXTransform,
                                               reinterpret_cast<void**>(&m_cpDXTransform));
  // Second try without the property bag, for a transform that cannot be created with it; its
  // parameters then arrive only through the property puts below.
  if (FAILED(hr) && !m_cpDXTransform)
    hr = m_cpDXTransformFactory->CreateTransform(nullptr, 0, nullptr, 0, nullptr, nullptr, clsid, IID_IDXTransform,
                                                 reinterpret_cast<void**>(&m_cpDXTransform));
  if (FAILED(hr)) return hr;

  CComQIPtr<IDispatch> dispatch(m_cpDXTransform);
  if (dispatch) {
    for (int i = 0; i < count; ++i) {
      const Param param = ParamAt(node, i);
      LPOLESTR names[1] = {param.name.m_str};
      DISPID id = DISPID_UNKNOWN;
      // Attributes the transform has no property for are passed over, since the node may also
      // carry entries meant for this class, such as force_update.
      if (FAILED(dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &id))) continue;
      CComVariant value = ParamValue(param.text);
      // COM automation requires the new value of a property put to be passed as a named argument
      // with this id.
      DISPID named = DISPID_PROPERTYPUT;
      DISPPARAMS args{&value, &named, 1, 1};
      dispatch->Invoke(id, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_PROPERTYPUT, &args, nullptr, nullptr, nullptr);
    }
  }

  IUnknown* inputs[2] = {m_arrDXSurfaceIn[0], m_arrDXSurfaceIn[1]};
  IUnknown* outputs[1] = {m_cpDXSurfaceOut};
  hr = m_cpDXTransform->Setup(inputs, 2, outputs, 1, 0);
  if (FAILED(hr)) return hr;
  DWORD flags = 0;
  // Without this flag a step replaces the content of the output surface instead of blending with
  // what the previous step left there. The other flags keep their values.
  m_cpDXTransform->GetMiscFlags(&flags);
  m_cpDXTransform->SetMiscFlags(flags & ~DXTMF_BLEND_WITH_OUTPUT);
  // Stored only after every step has succeeded. CloseTransform emptied it, so after a failed Setup
  // the same description does not count as current and is built again.
  m_bsTransition = transition;
  return S_OK;
}

// Also resets what belongs to the transform: with the description empty, a named transition no
// longer matches, and -1 lies outside 0..1, so the first step on a new transform does not count as
// a repeat.
void CDXTransitions2::CloseTransform() {
  VX_TRACE_AT(kSource, eVxLL_Debug, "CDXTransitions2::CloseTransform", u"CDXTransitions2::CloseTransform()");
  m_cpDXTransform.Release();
  m_cpDXTransformRev.Release();
  m_bsTransition.Empty();
  m_bRebuild = false;
  m_dblLastProgress = -1.0;
}

// The cached formats must be cleared with the surfaces, or InitDX would take a released surface as
// current.
void CDXTransitions2::CloseSurfaces() {
  VX_TRACE_AT(kSource, eVxLL_Debug, "CDXTransitions2::CloseSurfaces", u"CDXTransitions2::CloseSurfaces()");
  m_arrDXSurfaceIn[0].Release();
  m_arrDXSurfaceIn[1].Release();
  m_cpDXSurfaceOut.Release();
  m_cpDXSurfaceOut2.Release();
  m_vidPropsIn[0] = m_vidPropsIn[1] = m_vidPropsOut = VX_VID_PROPS{};
  CloseTransform();
}

void CDXTransitions2::CloseDX() {
  VX_TRACE_AT(kSource, eVxLL_Debug, "CDXTransitions2::CloseDX", u"CDXTransitions2::CloseDX()");
  m_cpDXTransformFactory.Release();
  m_cpDXSurfaceFactory.Release();
  m_cpDDraw.Release();
  CloseSurfaces();
}

// May run on two threads at once during CopyInputs, for surfaces 0 and 1. It reads the members and
// writes only to locals and its own surface; storing into the object here would need a lock.
HRESULT CDXTransitions2::CopyToDXSurface(const QV_VID_PTR* vidPtr, const VX_VID_PROPS* props, INT surface,
                                         INT colourSpace, INT field) {
  if (!vidPtr || !vidPtr->lpVideoPlanes[0] || !vidPtr->szVideoPlanes[0].cx || !vidPtr->szVideoPlanes[0].cy ||
      !vidPtr->cbVideoRowBytes[0] || !props)
    return E_POINTER;
  if (surface < 0 || surface > 1 || !m_arrDXSurfaceIn[surface]) return E_UNEXPECTED;
  LockedSurface locked;
  HRESULT hr = locked.Lock(m_arrDXSurfaceIn[surface],
                           u"###Err### CDXTransitions::CopyToDXSurface() - m_arrDXSurfaceIn->GetDirectDrawSurface() "
                           u"FAILED hr = 0x%08X");
  if (FAILED(hr)) return hr;
  QV_VID_PTR source = *vidPtr;
  const VX_VID_PROPS sourceProps = FrameView(props, &source, field);
  const SurfacePicture target(locked.Desc());
  hr = VxConverter::CopyFrameCC_VidPtr(&source, &target.planes, &sourceProps, &target.props, colourSpace, 6);
  if (FAILED(hr))
    VX_TRACE_AT(kSource, eVxLL_Error, "CDXTransitions2::CopyToDXSurface",
                u"###Err### CDXTransitions::CopyToDXSurface() - Img_Convert2(SAMPLE->DX) FAILED hr = 0x%08X",
                static_cast<DWORD>(hr));
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CDXTransitions2::CopyFromDXSurface(IDXSurface* surface, const QV_VID_PTR* vidPtr, const VX_VID_PROPS* props,
                                           INT colourSpace, INT field) {
  if (!surface) return E_UNEXPECTED;
  if (!vidPtr || !props) return E_POINTER;
  LockedSurface locked;
  HRESULT hr = locked.Lock(surface,
                           u"###Err### CDXTransitions::CopyFromDXSurface() - m_arrDXSurfaceIn->GetDirectDrawSurface() "
                           u"FAILED hr = 0x%08X");
  if (FAILED(hr)) return hr;
  QV_VID_PTR target = *vidPtr;
  // Both the planes and the properties are local copies, so narrowing them to a field and changing
  // the scale type leaves the caller's structures as they were for the next field.
  VX_VID_PROPS targetProps = FrameView(props, &target, field);
  targetProps.eScaleType = eVxST_IgnoreAR;
  const SurfacePicture source(locked.Desc());
  hr = VxConverter::CopyFrameCC_VidPtr(&source.planes, &target, &source.props, &targetProps, colourSpace, 6);
  if (FAILED(hr))
    VX_TRACE_AT(kSource, eVxLL_Error, "CDXTransitions2::CopyFromDXSurface",
                u"###Err### CDXTransitions::CopyFromDXSurface() - Img_Convert2(DX->SAMPLE) FAILED hr = 0x%08X",
                static_cast<DWORD>(hr));
  return FAILED(hr) ? hr : S_OK;
}
