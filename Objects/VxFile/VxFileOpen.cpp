// Opening a file: the parameter line becomes the "file" node's settings, the change type decides
// which chain is (re)built and when the object switches to it; every rebuilt chain is initialised
// and its information published under "file::info::".
#include <algorithm>

#include "Base/VxFormatText.h"
#include "Base/VxLog.h"
#include "Base/VxPaths.h"
#include "Base/VxPropsXML.h"
#include "Base/VxUrlMask.h"
#include "Base/VxVidPropsNode.h"
#include "CoVxFile.h"
#include "Helpers/VxTimecode.h"
#include "Video/VxComIdentity.h"
#include "VxFileRouting.h"
#include "XML/XMLProps.h"

namespace {

constexpr const char* kSource = "Objects\\VxFile\\VxFileOpen";

UINT Address(const void* object) { return static_cast<UINT>(reinterpret_cast<uintptr_t>(object)); }
std::u16string NamePart(const std::u16string& path) { return MaskUrlName(path); }

// A missing key gives an empty text, the same as a key stored empty. Callers that must tell the
// two apart pass `found`, as FileNameSet_I does for "external_process" and "img_stub".
std::u16string Text(CoXMLNode* node, LPCWSTR key, BYTE* found = nullptr) {
  CComBSTR value;
  PropsGetStr(node, key, value, nullptr, found);
  return value.m_str ? value.m_str : u"";
}

// The lookup creates nothing. The holder is reset on failure, so callers need to test just
// IsEmpty().
XMLNodePtr Child(CoXMLNode* node, LPCWSTR name) {
  XMLNodePtr child;
  if (!node->NodeGetByPath(child, name, false)) child = XMLNodePtr();
  return child;
}

void ChildRemove(CoXMLNode* node, LPCWSTR name) {
  XMLNodePtr child = Child(node, name);
  if (!child.IsEmpty()) node->ChildRemove(child.Peek());
}

// The parameters' "video" and "audio" children as formats (zero where absent).
void ParamFormats(CoXMLNode* param, VX_VID_PROPS& video, VX_AUD_PROPS& audio) {
  XMLNodePtr v = Child(param, u"video");
  if (!v.IsEmpty()) VidPropsFromNode(v, &video, false);
  XMLNodePtr a = Child(param, u"audio");
  if (!a.IsEmpty()) AudPropsFromXML(a, &audio);
}

}  // namespace

// ---- IVxFile ----

STDMETHODIMP CCoVxFile::FileNameSet(BSTR _bsPath, BSTR _bsParam) {
  XMLNodePtr param;
  if (FAILED(CoXMLNode::CreateNamed(param, u"file", nullptr))) return E_OUTOFMEMORY;
  // The parameter line becomes attributes and children of a temporary "file" node. Without one the
  // node stays bare and the open runs with the defaults, as type normal.
  if (_bsParam && *_bsParam)
    param.Peek()->XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>::AttributesMultipleSet(_bsParam, nullptr, false, eVxUT_Update, false);
  m_hrFrameGrab = 1;
  return FileNameSet_I(_bsPath ? _bsPath : u"", param);
}

STDMETHODIMP CCoVxFile::FileNameGet(BSTR* _pbsPath) {
  if (!VX_CHECK_TEXT_AT(kSource, _pbsPath != nullptr, "_pbsPath")) return E_POINTER;
  // The path is copied under its own lock and the BSTR is allocated from the copy, so the lock is
  // not held during the allocation. The caller owns the returned string.
  const std::u16string path = m_path.Copy();
  *_pbsPath = SysAllocStringLen(path.data(), static_cast<UINT>(path.size()));
  return *_pbsPath ? S_OK : E_OUTOFMEMORY;
}

// ---- staging and opening ----

HRESULT CCoVxFile::FileNameSet_I(LPCWSTR path, XMLNodePtr param) {
  if (!VX_CHECK_TEXT_AT(kSource, !param.IsEmpty(), "_pParam")) return E_INVALIDARG;
  CoXMLNode* const p = param.Peek();
  // The type is taken out of the parameters before staging, because VxFileStage copies all
  // attributes still left there into the target node.
  const eVxFileChangeType type = VxFileChangeTypeOf(Text(p, u"change_type").c_str());
  XMLParse::PropsRemove(p, u"change_type");
  // The old "cs.path" goes first and is written again at the end, after a successful open with
  // "cs.enabled" set. A failed open therefore leaves the object without it.
  XMLParse::PropsRemove(m_nodes.object.Peek(), u"cs.path");
  BYTE found = 0;
  const std::u16string external = Text(p, u"external_process", &found);
  // Testing `found` rather than the text lets a caller clear the setting by giving an empty value.
  if (found) PropsStringSet(m_nodes.object.Peek(), u"external_process", external.c_str(), true, false);

  // The override format: the file node's video settings (its 3D marks were the last file's), the
  // path's 3D marks, the parameters' (with their "format_3d").
  VX_VID_PROPS override{};
  XMLNodePtr file = m_nodes.file;  // the reader empties the holder it is given
  VidPropsFromNode(file, &override, true);
  // The path's marks are OR-ed onto the format read so far: "clip.3dss" adds 0x200 and leaves the
  // other bits alone. The parameters are read afterwards and can add their own layout.
  override.eVideoFormat = static_cast<eVxVideoFormat>(override.eVideoFormat | VxFile3DBits(path));
  VxFileOverrideRead(param, &override);
  FormatVideoSet(eVxFT_Override, &override);

  VxFileStageArgs args;
  args.type = type;
  args.path = path;
  // The stored file formats describe the current file, so the next types and break leave them as
  // they are. For those types args.rate also stays 0, and staging counts their timecodes at 25.
  if (type == eVxCT_Normal || type == eVxCT_Replace) {
    VX_VID_PROPS video{};
    VX_AUD_PROPS audio{};
    ParamFormats(p, video, audio);
    FileFormatsStore(video, audio);
    args.rate = video.dblRate;
  }
  // The parameters' audio settings (track splitting, channels per track, the tracks) reach the audio part.
  if (XMLNodePtr audio = Child(p, u"audio"); !audio.IsEmpty()) TracksLoad_I(audio.Peek());
  ChildRemove(p, u"video");
  ChildRemove(p, u"audio");

  std::u16string objectName;
  {
    // One lock spans reading the old path, staging and storing the new path. Staging a break needs
    // the old path, so Store must come after VxFileStage. `current` is a local that outlives the
    // call, which keeps args.currentPath valid.
    CRWSynchroLock data(&m_lockProps, true);
    const std::u16string current = m_path.Copy();
    args.currentPath = current.c_str();
    args.belowPaused = StateRead() < eVxS_Paused;
    // Staging works on a plain double, so the member is copied out and back. It comes back
    // unchanged unless the object is below paused.
    double startPos = m_dblStartPos.load();
    VxFileStage(m_nodes, p, args, &startPos);
    m_dblStartPos = startPos;
    // With a next type the current file plays on, so its path stays. The new path then lives in
    // the "next" value.
    if (!VxFileIsNextType(type)) m_path.Store(path);
    const std::u16string stub = Text(m_nodes.file.Peek(), u"img_stub", &found);
    if (found) OnSetVxProps(u"file::img_stub", stub.c_str());
    objectName = Text(m_nodes.file.Peek(), u"object_name");
  }
  if (!objectName.empty()) ObjectNameSet(CComBSTR(objectName.c_str()));

  // A replacement continues at the current position: at 12.5 seconds the start passed on is 12.5.
  // The other types pass -1.0, and InitFile takes a negative start to mean m_dblStartPos.
  const double start = type == eVxCT_Replace ? m_dblCurPos.load() : -1.0;
  const HRESULT hr = OnFileNameChange(start, type, PropsBoolGet(p, u"force_close", 0) != 0);
  if (FAILED(hr)) return hr;
  if (PropsBoolGet(m_nodes.object, u"cs.enabled", 0))
    PropsStringSet(m_nodes.object.Peek(), u"cs.path", path ? path : u"", true, false);
  if (PropsBoolGet(p, u"background", 0)) PropsStringSet(m_nodes.object.Peek(), u"background", u"true", true, false);
  return S_OK;
}

// Runs after staging, under m_csUpdate, and picks the chain from the state. Stopped rebuilds the
// current chain in place, as does closed with replace. Paused or playing prepares chain current +
// 1, then switches unless the type is a next type. For example, while playing, "next" prepares
// without switching, "next_no_cache" does neither, and "normal" prepares and switches. Closed with
// another type builds nothing here and leaves it to "auto_start".
HRESULT CCoVxFile::OnFileNameChange(double start, eVxFileChangeType type, bool forceClose) {
  CAutoCS guard(&m_csUpdate);
  m_bPictureSeen = false;
  m_nUpdateOpposite = 0;
  FrameGrabClose_I(5000);
  const bool empty = m_path.IsEmpty();
  if (forceClose) {
    if (CComPtr<IVxObject_I> chain = ChainGet(ChainCurrent())) chain->Close();
  }
  // Looked up without creating, so `next` is empty unless staging or an earlier open left a "next"
  // value.
  XMLNodePtr next = VxFileNextNode(m_nodes, false);
  const eVxState state = StateRead();
  const std::u16string name = NamePart(m_path.Copy());
  // An empty path has no file to build. It ends a break by switching to what the nodes still keep,
  // which is why VxFileStage spares "break" and "next" in this case.
  if (empty) {
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::OnFileNameChange",
                u"CCoVxFile::FileNameSet_I(%ws) [FILE] State:%ws Current(%d) - SWITCH TO NEXT(BREAK CANCEL)\n", name.c_str(),
                StateName(state), ChainCurrent());
    SwitchToNext_Int(true, 1);
    return S_OK;
  }
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::OnFileNameChange",
              u"CCoVxFile::FileNameSet_I(%ws) [FILE] State:%ws Current(%d) Opposite Upd:%d\n", name.c_str(),
              StateName(state), ChainCurrent(), m_nUpdateOpposite.load());
  HRESULT hr = S_OK;
  if (state == eVxS_Stopped || (state == eVxS_Closed && type == eVxCT_Replace)) {
    hr = UpdateFile_I(ChainCurrent(), nullptr, true, start, false, "FileNameSet_I(stop)", true);
  } else if (state >= eVxS_Paused) {
    // The paused test and the stopped test below rely on the order of the eVxState values, so a
    // new state must be placed with care.
    if (type != eVxCT_NextNoCache) {
      const std::u16string nextPath = next.IsEmpty() ? std::u16string() : Text(next.Peek(), u"path");
      hr = UpdateFile_I(ChainCurrent() + 1, next.IsEmpty() ? nullptr : nextPath.c_str(), true, start, false,
                        "FileNameSet_I(play)", true);
    }
    // The switch depends on a successful preparation: if the new file fails to open, the chain now
    // playing is kept and the error is returned. A break switches with 0, normal and replace with
    // 2.
    if (SUCCEEDED(hr) && !VxFileIsNextType(type)) SwitchToNext_Int(false, type == eVxCT_Break ? 0 : 2);
  }
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoVxFile::OnFileNameChange",
                u"###Err### CCoVxFile::FileNameSet(%ws) m_arrFiles[1]->Init() (LOOP) FAILED hr= %08X\n", name.c_str(),
                static_cast<UINT>(hr));
    return hr;
  }
  // The state is read afresh, since the rebuild above may have changed it.
  if (StateRead() <= eVxS_Stopped && PropsBoolGet(m_nodes.object, u"auto_start", 0)) FilePlayStart();
  return S_OK;
}

// ---- initialising a chain ----

HRESULT CCoVxFile::InitFile(IUnknown* chain, double preroll, double start, double rate) {
  CComQIPtr<IVxObject_I> object(chain);
  CComQIPtr<IVxFile> file(chain);
  if (!object || !file) return E_NOINTERFACE;
  CComBSTR path;
  file->FileNameGet(&path);
  // The chain must get its conversion target and override before Init, so that it opens the file
  // with them already set.
  InitFormats_I(chain, path.m_str);
  CComQIPtr<IVxProps> props(chain);
  if (props) {
    CComBSTR name;
    ObjectNameGet(&name);
    props->PropsSet(CComBSTR(u"parent_name"), name);
  }
  const HRESULT hr = object->Init(nullptr);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoVxFile::InitFile", u"###Err### CCoVxFile(%08X)::OnInitFile(%ws) pFile->Init() FAILED hr= %08X\n",
                Address(this), MaskUrl(path.m_str ? path.m_str : u"").c_str(), static_cast<UINT>(hr));
    return hr;
  }
  file->FileRateSet(rate);
  {
    CRWSynchroLock data(&m_lockProps, true);
    // A pending "next" value means that this chain was built for the next file. Its duration then
    // goes there, and InfoUpdate_I is skipped so that the playing file's information is not
    // overwritten.
    XMLNodePtr next = VxFileNextNode(m_nodes, false);
    CoXMLNode* const target = next.IsEmpty() ? m_nodes.file.Peek() : next.Peek();
    double in = 0, out = 0, duration = 0;
    const HRESULT read = file->FileInOutGet(&in, &out, &duration);
    if (FAILED(read)) {
      VX_TRACE_AT(kSource, eVxLL_Warning, "CCoVxFile::InitFile",
                  u"WARNING!!! CCoVxFile::FileInOutGet() - qpMediaSeeking->GetDuration() = 0x%08X File():%ws\n",
                  static_cast<UINT>(read), MaskUrl(path.m_str ? path.m_str : u"").c_str());
      // A file whose length can't be read is treated as one hour long. The 3600.0 goes into
      // "duration" alone; "info::duration" is written just for a length that was really read.
      duration = 3600.0;
    }
    target->AttrDoubleSet(u"duration", duration, true);
    if (next.IsEmpty()) InfoUpdate_I(chain);
    // "info::duration": the opened media's length for clients (gone again with the next open).
    XMLNodePtr info;
    if (SUCCEEDED(read) && target->NodeGetByPath(info, u"info", true) && !info.IsEmpty())
      info.Peek()->AttrDoubleSet(u"duration", duration, true);
    // An explicit start of zero or more wins over m_dblStartPos. The member is reset to -1.0 right
    // after, so a staged in point serves one open and does not carry over to the following one.
    const double at = FileRewind_I(chain, preroll, start >= 0 ? start : m_dblStartPos.load(), rate);
    m_dblStartPos = -1.0;
    // The object stands where its playing chain was put, not where it last stood before the open.
    if (ComSameObject(chain, ChainGet(ChainCurrent()))) m_dblCurPos = at;
  }
  // Playback starts after the block above has released m_lockProps and the chain has been put at
  // its start position.
  return file->FilePlayStart();
}

// A chain that converts formats itself receives the object's conversion target and override.
void CCoVxFile::InitFormats_I(IUnknown* chain, LPCWSTR path) {
  CComQIPtr<IVxFormat> format(chain);
  // Chains without IVxFormat, and objects whose reader does not convert, are left with their own
  // formats.
  if (!format || !IsReaderConversion_I()) return;
  const std::u16string shown = MaskUrl(path ? path : u"");
  WCHAR text[512];
  VX_VID_PROPS video{};
  FormatVideoGet(eVxFT_Convert, &video, nullptr, nullptr);
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::InitFile", u"Update VxFileFFM format Video:%ws (%ws)",
              VidPropsToStr2(&video, text), shown.c_str());
  format->FormatVideoSet(eVxFT_Convert, &video);
  VX_VID_PROPS override{};
  // The override is read from the file node rather than from the object's format slot, so it
  // includes the "format_3d" layout.
  VxFileOverrideRead(m_nodes.file, &override);
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::InitFile", u"Update VxFileFFM OVERRIDE format Video:%ws (%ws)",
              VidPropsToStr2(&override, text), shown.c_str());
  format->FormatVideoSet(eVxFT_Override, &override);
  VX_AUD_PROPS audio{};
  FormatAudioGet(eVxFT_Convert, &audio, nullptr, nullptr);
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::InitFile", u"Update VxFileFFM format Audio:%ws (%ws)",
              VxFormatText::AudPropsToStr(&audio, text, 512), shown.c_str());
  format->FormatAudioSet(eVxFT_Convert, &audio);
}

// Looks up without creating: an unknown name, a null name or a missing file node gives an empty
// pointer.
XMLNodePtr CCoVxFile::FileValueGet(LPCWSTR name) const {
  XMLNodePtr value;
  if (!m_nodes.file.IsEmpty() && name) m_nodes.file.Peek()->ObjectValGetOrCreate(name, false, value);
  return value;
}

// ---- the file's information ----

HRESULT CCoVxFile::InfoUpdate_I(IUnknown* chain) {
  CComQIPtr<IVxObject_I> object(chain);
  if (!object) return E_NOINTERFACE;
  VX_VID_PROPS video{};
  VX_AUD_PROPS audio{};
  // A chain without IVxFormat stores zero formats, which clears those of the file before. When the
  // audio format can't be read, the stored formats stay as they were.
  bool store = true;
  if (CComQIPtr<IVxFormat> format{chain}) {
    VX_ASSERT_TEXT_AT(kSource, SUCCEEDED(format->FormatVideoGet(eVxFT_Input, &video, nullptr, nullptr)), "FormatVideoGet");
    store = VX_CHECK_TEXT_AT(kSource, SUCCEEDED(format->FormatAudioGet(eVxFT_Input, &audio, nullptr, nullptr)), "FormatAudioGet");
  }
  if (store) {
    FileFormatsStore(video, audio);
    // The input format describes the opened file from now on, not only once its frames pass.
    IVxFormatImpl<CCoVxFile, IVxFormat>::FormatVideoSet(eVxFT_Input, &video);
    // The qualified calls run the template's own implementation directly, past any override in
    // this class.
    IVxFormatImpl<CCoVxFile, IVxFormat>::FormatAudioSet(eVxFT_Input, &audio);
  }
  AudioFormatIn_I(audio);  // the audio part lays its tracks out for the file's channels
  CComQIPtr<IVxProps> props(chain);
  if (!props) return E_NOINTERFACE;
  // The copy comes before the timecode work because "info::start_timecode" arrives with it.
  InfoCopy_I(props);
  CoXMLNode* const file = m_nodes.file.Peek();
  // Without a start timecode of the user's the file's own is used, now and at every later call.
  const std::u16string user = Text(file, u"start_timecode");
  if (user.empty()) file->AttrStringSet(u"start_timecode", u"", true);
  // The flag tells whether the timecode came from the user (true) or from the file's information
  // (false).
  StartTimecodeSet_I(user.empty() ? Text(file, u"info::start_timecode").c_str() : user.c_str(), !user.empty());
  if (CComQIPtr<IVxFile> source{chain}) {
    CComBSTR path;
    source->FileNameGet(&path);
    // Written after InfoCopy_I, whose copy clears the whole "info" tree and would drop it.
    PropsStringSet(file, u"info::path", path.m_str ? path.m_str : u"", true, false);
  }
  // Comes last because the in and out points are counted from the start timecode set above.
  InfoTimecodes_I();
  return S_OK;
}

// The source's whole "info" tree replaces the file node's.
void CCoVxFile::InfoCopy_I(IVxProps* props) {
  CComBSTR xml;
  // An empty key asks for the whole property tree as XML. Each early return in this method leaves
  // the node's present "info" as it is, since the clearing happens in the final copy.
  if (FAILED(props->PropsGet(CComBSTR(u""), &xml)) || xml.Length() == 0) return;
  XMLNodePtr parsed;
  if (FAILED(CoXMLNode::CreateNamed(parsed, u"vxfile-xxx", nullptr))) return;
  if (FAILED(parsed.Peek()->PropsSetFromString(xml.m_str))) return;
  XMLNodePtr info = Child(parsed.Peek(), u"info");
  if (info.IsEmpty()) return;
  XMLNodePtr own;
  if (!m_nodes.file.Peek()->NodeGetByPath(own, u"info", true) || own.IsEmpty()) return;
  info.Peek()->CopyTo(own.Peek(), false, eVxUT_ClearDest);
}

// "tc_in" and "tc_out" become the in and out points, counted from the start timecode.
void CCoVxFile::InfoTimecodes_I() {
  VX_VID_PROPS video{};
  FileFormatsGet(&video, nullptr);
  TimecodePointsToSeconds_I(m_nodes.file.Peek(), video.dblRate > 0 ? video.dblRate : 25.0);
}

// A missing or invalid timecode leaves the matching "in" or "out" untouched, so a value given in
// seconds survives. The rate must be above zero; InfoTimecodes_I falls back to 25.
void CCoVxFile::TimecodePointsToSeconds_I(CoXMLNode* node, double rate) {
  for (const auto& [from, to] : {std::pair{u"tc_in", u"in"}, std::pair{u"tc_out", u"out"}}) {
    const std::u16string text = Text(node, from);
    if (text.empty()) continue;
    const VX_TIMECODE tc = VxTimecode::FromString(text.c_str(), rate);
    if (tc.eTCFlags & eVxTCF_Invalid) continue;
    node->AttrDoubleSet(to, TimecodeToSeconds_I(&tc, 0.0), true);  // never negative
  }
}

// Both records change under one exclusive lock, so a reader never gets one file's video with
// another's audio.
void CCoVxFile::FileFormatsStore(const VX_VID_PROPS& video, const VX_AUD_PROPS& audio) {
  AcquireSRWLockExclusive(&m_lockFileFormats);
  m_fileVideo = video;
  m_fileAudio = audio;
  ReleaseSRWLockExclusive(&m_lockFileFormats);
}

// Either pointer may be null when the caller wants just one of the formats.
void CCoVxFile::FileFormatsGet(VX_VID_PROPS* video, VX_AUD_PROPS* audio) const {
  AcquireSRWLockShared(&m_lockFileFormats);
  if (video) *video = m_fileVideo;
  if (audio) *audio = m_fileAudio;
  ReleaseSRWLockShared(&m_lockFileFormats);
}
