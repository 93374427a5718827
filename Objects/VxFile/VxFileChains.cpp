/*
 * Picks what opens a path and prepares it. The setting text becomes a choice, which
 * VxFileDecodeOptionsFill combines with the table row to name a back-end and fill the options
 * node; VxFileOptionsLine then flattens that node to text. VxFileBackEndCreate takes such a name
 * and keeps or replaces the object in the slot. Nothing is cached here: state lives in the
 * caller's nodes and slot.
 */
#include "VxFileChains.h"

#include <string_view>

#include "VxFileSources.h"
#include "XML/XMLProps.h"

namespace {
using NodeImpl = XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>;

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool Exists(CoXMLNode* node, LPCWSTR key) {
  CComBSTR value;
  BYTE found = 0;
  PropsGetStr(node, key, value, nullptr, &found);
  return found != 0;
}

// The object settings every decoder receives.
constexpr LPCWSTR kObjectKeys[] = {u"scaling_quality",   u"scaling_deinterlace_first", u"deinterlace_fields",
                                   u"audio.variable_rate", u"audio.stretching",         u"timecode.conversion"};
}  // namespace

eVxFileDecode VxFileDecodeChoice(LPCWSTR setting) {
  const std::u16string_view text(setting ? setting : u"");
  if (EqualNoCase(text, u"ffmpeg")) return eVxFD_FFmpeg;
  if (EqualNoCase(text, u"dshow")) return eVxFD_DShow;
  return eVxFD_Auto;
}

// The reference test runs first, so forceDecoder skips only the image test. eVxFSK_Stream is never
// returned from here.
eVxFileSourceKind VxFileSourceFor(LPCWSTR path, bool forceDecoder) {
  if (ParseSenderRef(path, nullptr)) return eVxFSK_ObjectRef;
  if (!forceDecoder && GetImageSourceType(path) != eVxIST_None) return eVxFSK_Image;
  return eVxFSK_File;
}

bool VxFileIsStreamPath(LPCWSTR path) {
  const std::u16string_view text(path ? path : u"");
  constexpr std::u16string_view kPipe = u"\\\\.\\pipe\\";
  if (text.size() >= kPipe.size() && EqualNoCase(text.substr(0, kPipe.size()), kPipe)) return true;
  const size_t scheme = text.find(u"://");
  if (scheme == std::u16string_view::npos) return false;
  for (const std::u16string_view known : {u"rtmp", u"udp", u"rtsp", u"srt"})
    if (EqualNoCase(text.substr(0, scheme), known)) return true;
  return false;
}

std::u16string VxFileDecodeOptionsFill(eVxFileDecode choice, const XMLNodePtr& row, const VxFileNodes& nodes,
                                       CoXMLNode* options) {
  // Without a table row for the path every choice decodes with the outside decoder; a row gives
  // the DirectShow source when "dshow" was asked for, else the back-end the row names.
  std::u16string backEnd = u"ffmpeg";
  CoXMLNode* const file = nodes.file.Peek();
  if (choice != eVxFD_FFmpeg && !row.IsEmpty()) {
    CoXMLNode* const r = row.Peek();
    CComBSTR decode;
    PropsGetStr(r, u"Decode", decode, u"ffmpeg");
    // An explicit dshow choice overrides the row's Decode, and an empty Decode falls back to
    // ffmpeg.
    backEnd = choice == eVxFD_DShow ? u"dshow" : (decode.Length() ? decode.m_str : u"ffmpeg");
    if (EqualNoCase(backEnd, u"dshow")) {
      backEnd = u"dshow";
      CComBSTR parameters;
      PropsGetStr(r, u"Parameters", parameters);
      // Order sets precedence: Parameters first, then the row's attributes, then the file node's.
      // The file-type is written last, so it holds the row's name whatever the copies brought in.
      if (parameters.Length()) options->NodeImpl::AttributesMultipleSet(parameters.m_str, nullptr, false, eVxUT_Update, false);
      r->AttributesCopyTo(options, eVxUT_Update);
      if (file) file->AttributesCopyTo(options, eVxUT_Update);
      CComBSTR name;
      r->NameGet(name);
      options->AttrStringSet(u"file-type", name.m_str ? name.m_str : u"", true);
    }
  }
  // This depends on the choice, not on the back-end found, so auto without a row sets these flags
  // for ffmpeg too.
  if (choice != eVxFD_FFmpeg && file) {
    if (Exists(file, u"videodecoder")) options->AttrStringSet(u"fcc-first", u"false", true);
    if (Exists(file, u"audiodecoder")) options->AttrStringSet(u"tag-first", u"false", true);
  }
  for (LPCWSTR key : kObjectKeys) {
    CComBSTR value;
    BYTE found = 0;
    if (!nodes.object.IsEmpty()) PropsGetStr(nodes.object.Peek(), key, value, nullptr, &found);
    if (found) options->AttrStringSet(key, value.m_str ? value.m_str : u"", true);
  }
  return backEnd;
}

CComBSTR VxFileOptionsLine(const VxFileNodes& nodes, CoXMLNode* options) {
  if (!nodes.file.IsEmpty()) nodes.file.Peek()->AttributesCopyTo(options, eVxUT_Update);
  CComBSTR line;
  options->NodeImpl::AttributesSave(&line);
  return line;
}

HRESULT VxFileBackEndCreate(CAutoObj<IVxObject_I>& slot, LPCWSTR name, const VxFileBackEndMake& make) {
  const bool dshow = name && *name && !EqualNoCase(name, u"ffmpeg");
  CComPtr<IVxObject_I> old;
  // Attach adds no reference, so this relies on Get handing out a counted one that `old` releases.
  old.Attach(slot.Get());
  if (old) {
    // Closing comes before the name comparison, so a back-end kept with S_FALSE is closed too and
    // must be opened again.
    old->Close();
    CComQIPtr<IVxProps> props(old);
    CComBSTR oldName;
    if (props) props->PropsGet(CComBSTR(u"decode"), &oldName);
    if (EqualNoCase(oldName.m_str ? oldName.m_str : u"", dshow ? u"dshow" : u"ffmpeg")) return S_FALSE;
    old.Release();
  }
  // The old object's references are dropped before make runs, which is why a failure leaves the
  // slot empty.
  slot.Release();
  CComPtr<IVxObject_I> made;
  const HRESULT hr = make ? make(dshow, &made) : E_NOTIMPL;
  if (FAILED(hr)) return hr;
  if (!made) return E_UNEXPECTED;
  slot.Set(made);
  return S_OK;
}
