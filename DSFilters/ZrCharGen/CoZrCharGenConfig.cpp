// The generator's configuration document (root "zr-chargen", files ".zr-cgc"): its video
// properties, video output and items, schedule and compositions written and read back, and the
// persistence interfaces over it.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cwctype>

#include "Base/VxLog.h"
#include "Base/VxPaths.h"
#include "Base/VxPropsXML.h"
#include "CGNodes.h"
#include "CGWords.h"
#include "CoZrCharGen.h"
#include "Items/CGContent.h"
#include "Items/CGItem.h"
#include "XML/XMLProps.h"
#include "XML/XMLTree.h"

namespace {
using CGNodes::Child;

using NodeImpl = XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>;

constexpr LPCWSTR kInterlaceWords[] = {u"auto", u"top", u"bottom", u"progressive"};

bool Empty(LPCWSTR text) { return !text || !*text; }

// The root itself when it has exactly that name, else its child of that name.
XMLNodePtr Section(CoXMLNode* root, LPCWSTR name) {
  if (std::u16string(root->NameRef()) == name) return XMLNodePtr(root);
  return Child(root, name);
}

// A load parameter: "true", "yes", "on" (any case) or a number above 0; missing: the default.
bool ParamFlag(CoXMLNode* params, LPCWSTR key, bool def) {
  LPCWSTR value = XMLParse::PropsStrGetBuf(params, key);
  if (!value) return def;
  for (LPCWSTR yes : {u"true", u"yes", u"on"})
    if (_wcsicmp(value, yes) == 0) return true;
  char16_t* end = nullptr;
  const double number = wcstod(value, &end);
  return end && end != value && number > 0;
}

// A side of the video properties, truncated to whole pixels; one that is not a number within the
// item side bound reads as the default.
LONG VideoSideGet(CoXMLNode* props, LPCWSTR name, LONG def) {
  const double value = XMLParse::PropsDoubleGet(props, name, def);
  return std::isfinite(value) && std::fabs(value) <= kCGItemSideMax ? static_cast<LONG>(value) : def;
}

// The colour-space code as text: four printable characters, else its name, else "0x" and hex.
std::u16string ColorSpaceText(DWORD code) {
  bool printable = true;
  for (int i = 0; i < 4; ++i) {
    const unsigned c = (code >> (8 * i)) & 0xFF;
    printable = printable && c >= 0x20 && c < 0x7F;
  }
  if (printable) {
    std::u16string text;
    for (int i = 0; i < 4; ++i) text += static_cast<char16_t>((code >> (8 * i)) & 0xFF);
    return text;
  }
  if (const LPCWSTR name = CGFourCCName(code)) return name;
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
  return std::u16string(text, text + std::strlen(text));
}

}  // namespace

std::u16string CGBaseFolder(LPCWSTR file) {
  const std::u16string path(file ? file : u"");
  const size_t last = path.find_last_of(u"/\\");
  if (last != std::u16string::npos) return path.substr(0, last + 1);
  // A drive prefix ("C:name.xml") is a folder of its own.
  if (path.size() >= 2 && path[1] == u':' && std::iswalpha(path[0])) return path.substr(0, 2);
  return std::u16string();
}

HRESULT CGDocumentLoad(LPCWSTR pathOrXML, CoXMLNode* root, std::u16string& file) {
  file.clear();
  if (PathOpensExisting(pathOrXML)) {
    file = pathOrXML;
    return XMLNodeLoadFromFile(root, pathOrXML);
  }
  try {
    return root->ParseElement(pathOrXML, nullptr, false);
  } catch (...) {
    return XMLParse::XMLCaughtResult();
  }
}

// ---- writing ----

HRESULT CCoCharGen::ConfigSaveXML(CoXMLNode* root, LPCWSTR base, LPCWSTR filter) {
  if (!root) return E_POINTER;
  root->NameSet(u"zr-chargen");
  const std::u16string wanted = CGLower(filter);
  const auto selected = [&](LPCWSTR section) { return !filter || wanted.find(section) != std::u16string::npos; };
  if (selected(u"video-props")) VideoPropsSave(root);
  if (selected(u"cg-items")) ItemsSaveXML(root, nullptr, false, base);
  if (selected(u"cg-schedule")) {
    std::lock_guard<std::recursive_mutex> lock(m_csSchedule);
    XMLNodePtr schedule;
    if (root->NodeGetByPath(schedule, u"cg-schedule", true) && schedule.Peek())
      ScheduleSaveXML(schedule.Peek(), nullptr, base, nullptr);
  }
  if (selected(u"cg-compositions")) {
    XMLNodePtr compositions;
    if (SUCCEEDED(CompositionsSaveElement(nullptr, base, compositions))) root->ChildAppend(compositions);
  }
  return S_OK;
}

void CCoCharGen::VideoPropsSave(CoXMLNode* root) {
  XMLNodePtr props;
  if (!root->NodeGetByPath(props, u"video-props", true) || !props.Peek()) return;
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  if (m_format.fccType != 0)
    XMLParse::PropsStringSet(props.Peek(), u"colorspace", ColorSpaceText(m_format.fccType).c_str(), true, false);
  const LONG interlace = static_cast<LONG>(m_eInterlaceRequested);
  XMLParse::PropsStringSet(props.Peek(), u"interlace", interlace >= 0 && interlace < 4 ? kInterlaceWords[interlace] : u"auto",
                           true, false);
  props.Peek()->AttrIntSet(u"extra-buffer", m_settings.Int(u"ExtraBuffer.Mode", 0), true);
  // The size only of a connected video input.
  CCoCharGenIn* in = InputPin();
  if (!in || !in->IsConnected()) return;
  const LONG width = in->Type().Width();
  const LONG height = std::abs(in->Type().Height());
  props.Peek()->AttrIntSet(u"width", width > 0 ? width : 1920, true);
  props.Peek()->AttrIntSet(u"height", height > 0 ? height : 1080, true);
}

HRESULT CCoCharGen::ConfigSaveText(LPCWSTR base, LPCWSTR filter, LONG tabs, BSTR* xml) {
  XMLNodePtr root = XMLParse::XMLNodeNew(u"zr-chargen");
  if (!root.Peek()) return E_OUTOFMEMORY;
  ConfigSaveXML(root.Peek(), base, filter);
  return root.Peek()->NodeSaveXML(xml, static_cast<int>(tabs));
}

// ---- reading ----

HRESULT CCoCharGen::LoadConfig(BSTR _bsConfigPathXML, LONG _bDefaultClear, BSTR _bsParam) {
  if (Empty(_bsConfigPathXML)) return E_INVALIDARG;
  XMLNodePtr root = XMLParse::XMLNodeNew(u"");
  if (!root.Peek()) return E_OUTOFMEMORY;
  std::u16string file;
  const HRESULT hr = CGDocumentLoad(_bsConfigPathXML, root.Peek(), file);
  if (FAILED(hr)) return hr;
  const std::u16string base = CGBaseFolder(file.c_str());
  return ConfigLoadXML(root.Peek(), base.empty() ? nullptr : base.c_str(), _bDefaultClear != 0, _bsParam);
}

HRESULT CCoCharGen::ConfigLoadXML(CoXMLNode* root, LPCWSTR base, bool clear, LPCWSTR params) {
  if (!root) return E_POINTER;
  XMLNodePtr load = XMLParse::XMLNodeNew(u"load-param");
  if (load.Peek() && !Empty(params))
    static_cast<NodeImpl*>(load.Peek())->AttributesMultipleSet(params, nullptr, false, eVxUT_Update, false);
  CoXMLNode* p = load.Peek();
  const XMLNodePtr items = Section(root, u"cg-items");
  const XMLNodePtr schedule = Section(root, u"cg-schedule");
  // Items only under a whole document; compositions and the schedule are cleared by their flags
  // whatever the root.
  const bool whole = std::u16string(root->NameRef()) == u"zr-chargen";
  if (whole) {
    if (ParamFlag(p, u"clear-items", clear) && items.Peek()) RemoveItem(nullptr, 0);
    if (ParamFlag(p, u"load-items", true)) {
      VideoPropsLoad(Child(root, u"video-props").Peek());
      if (base && items.Peek()) XMLPathsRebase(items.Peek(), base, true);
      ApplyXMLComposition(root, nullptr, nullptr, 0.0, base, nullptr, nullptr);
    }
  }
  {
    std::lock_guard<std::recursive_mutex> display(m_csDisplay);
    if (ParamFlag(p, u"clear-compositions", clear)) {
      std::lock_guard<std::mutex> lock(m_csCompositions);
      m_arrCompositions.clear();
    }
    if (ParamFlag(p, u"load-compositions", true)) CompositionsLoadXML(root, base);
  }
  std::lock_guard<std::recursive_mutex> lock(m_csSchedule);
  if (ParamFlag(p, u"clear-schedule", clear)) {
    m_arrTimelines.clear();
    m_mapTasks.clear();
  }
  if (ParamFlag(p, u"load-schedule", true) && schedule.Peek()) ScheduleLoadXML(schedule.Peek(), nullptr, base, nullptr);
  return S_OK;
}

// Colour space and interlace as named (an unknown colour space is none, an unknown interlace
// word keeps the current one), the size 1920 x 1080 unless given.
void CCoCharGen::VideoPropsLoad(CoXMLNode* props) {
  eCG_Interlace interlace;
  double fps;
  LONG aspectX, aspectY;
  {
    std::lock_guard<std::recursive_mutex> lock(m_csItems);
    interlace = m_eInterlaceRequested;
    fps = m_dblFPS;
    aspectX = m_nAspectX;
    aspectY = m_nAspectY;
  }
  const LPCWSTR space = props ? XMLParse::PropsStrGetBuf(props, u"colorspace", u"") : u"";
  const LPCWSTR name = CGFourCCName(CGFourCCFromName(space));
  const LPCWSTR word = props ? XMLParse::PropsStrGetBuf(props, u"interlace", u"") : u"";
  for (LONG i = 0; i < 4; ++i)
    if (_wcsicmp(word, kInterlaceWords[i]) == 0) interlace = static_cast<eCG_Interlace>(i);
  CComBSTR colorSpace(name ? name : u"");
  CG_VIDEO_PROPS video{fps, colorSpace, VideoSideGet(props, u"width", 1920), VideoSideGet(props, u"height", 1080),
                       interlace, aspectX, aspectY};
  SetVideoProperties(&video);
}

// ---- IZrXMLPersist and IPersistStream ----

HRESULT CCoCharGen::SaveToXMLStringParam(BSTR* _pbsXMLDesc, LONG _nTabs, BSTR _bsAdditionParam) {
  if (!_pbsXMLDesc) return E_POINTER;
  return ConfigSaveText(nullptr, _bsAdditionParam, _nTabs, _pbsXMLDesc);
}

HRESULT CCoCharGen::SaveToXMLFileParam(BSTR _bsFileName, LONG _bUnicode, BSTR _bsAdditionParam) {
  if (Empty(_bsFileName)) return E_INVALIDARG;
  XMLNodePtr root = XMLParse::XMLNodeNew(u"zr-chargen");
  if (!root.Peek()) return E_OUTOFMEMORY;
  ConfigSaveXML(root.Peek(), CGBaseFolder(_bsFileName).c_str(), _bsAdditionParam);
  return static_cast<NodeImpl*>(root.Peek())->NodeSaveFile(_bsFileName, _bUnicode != 0, nullptr);
}

// A file or a text, loaded with the clear flag and no parameters.
HRESULT CCoCharGen::LoadFromXML(BSTR _bsXMLDescOrFile, LONG) { return LoadConfig(_bsXMLDescOrFile, 1, nullptr); }

namespace {

// The stream form of a string: a 32-bit byte count, then the UTF-16 text with its terminating zero
// (0 bytes for a null string). A text longer than kStreamTextMax bytes is refused when read.
constexpr ULONG kStreamTextMax = 0x100000;

HRESULT StreamTextWrite(IStream* stream, BSTR text) {
  const ULONG bytes = text ? (SysStringLen(text) + 1) * sizeof(char16_t) : 0;
  HRESULT hr = stream->Write(&bytes, sizeof bytes, nullptr);
  if (SUCCEEDED(hr) && bytes > 0) hr = stream->Write(text, bytes, nullptr);
  return hr;
}

HRESULT StreamTextReadAt(IStream* stream, CComBSTR& text) {
  ULONG bytes = 0, read = 0;
  HRESULT hr = stream->Read(&bytes, sizeof bytes, &read);
  if (FAILED(hr)) return hr;
  if (read != sizeof bytes || bytes == 1) return E_FAIL;
  if (bytes == 0) return S_OK;  // a null string
  if (bytes > kStreamTextMax) return E_ACCESSDENIED;
  std::u16string chars((bytes + 1) / sizeof(char16_t), u'\0');
  hr = stream->Read(chars.data(), bytes, &read);
  if (FAILED(hr)) return hr;
  if (read != bytes || bytes % sizeof(char16_t) != 0 || chars.back() != u'\0') return E_FAIL;
  chars.pop_back();
  text = chars.c_str();
  return text.m_str ? S_OK : E_OUTOFMEMORY;
}

// Reads one string; on failure the stream goes back to where the read began.
HRESULT StreamTextRead(IStream* stream, CComBSTR& text) {
  ULARGE_INTEGER start{};
  const LARGE_INTEGER none{};
  HRESULT hr = stream->Seek(none, STREAM_SEEK_CUR, &start);
  if (FAILED(hr)) return hr;
  hr = StreamTextReadAt(stream, text);
  if (FAILED(hr)) {
    LARGE_INTEGER back{};
    back.QuadPart = static_cast<LONGLONG>(start.QuadPart);
    stream->Seek(back, STREAM_SEEK_SET, nullptr);
  }
  return hr;
}

}  // namespace

HRESULT CCoCharGen::Save(IStream* pStm, BOOL fClearDirty) {
  if (!pStm) return E_POINTER;
  CComBSTR xml;
  const HRESULT hr = SaveToXMLString(&xml, 0);
  if (FAILED(hr)) return hr;
  if (fClearDirty) m_bModified.store(false);
  return StreamTextWrite(pStm, xml);
}

HRESULT CCoCharGen::Load(IStream* pStm) {
  if (!pStm) return E_POINTER;
  CComBSTR xml;
  const HRESULT hr = StreamTextRead(pStm, xml);
  if (FAILED(hr)) return hr;
  return LoadFromXML(xml, 0);
}

HRESULT CCoCharGen::GetSizeMax(ULARGE_INTEGER* pcbSize) {
  if (!pcbSize) return E_POINTER;
  CComBSTR xml;
  const HRESULT hr = SaveToXMLString(&xml, 0);
  if (FAILED(hr)) return hr;
  pcbSize->QuadPart = static_cast<ULONGLONG>(xml.Length()) * sizeof(char16_t) + 16;
  return S_OK;
}
