/*
 * Streams a source over RTMP by running Flash Media Live Encoder as a separate process.
 * WriterNameSet stores the destination and settings and must come before Init, which has the
 * source register virtual capture devices, writes their names into the encoder's profile and
 * starts the process on it. The encoder reads the media from those devices, so no frames pass
 * through the methods here. Close stops the process first and then removes the devices. The
 * process record, the profile and the source reference are the state these steps share.
 */
#include <cstdio>
#include <string>

#include "Base/VxLog.h"
#include "Base/VxPropsXML.h"
#include "Base/VxUrlMask.h"
#include "CoVxStream_I.h"
#include "DSTL/DShowX/DSDefaults.h"
#include "VxRtmpProfile.h"
#include "VxWriterCatalog.h"
#include "XML/XMLProps.h"
#include "XML/XMLTree.h"
#include "win/console.h"
#include "win/sysinfo.h"
#include "win/utf.h"

#ifndef STARTF_FORCEOFFFEEDBACK
#define STARTF_FORCEOFFFEEDBACK 0x00000080u
#endif

namespace {

constexpr const char* kSource = "Objects/VxWriter/CoVxStreamRTMP_I";
constexpr HRESULT kNotStopped = static_cast<HRESULT>(0x80040224);
constexpr HRESULT kFileInvalid = static_cast<HRESULT>(0x800703EE);  // ERROR_FILE_INVALID
constexpr LPCWSTR kAdobeKey = u"Software\\Adobe\\Adobe Flash Media Live Encoder";

using Node = XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>;
// Every argument of the encoder's command lines is quoted by the platform's rules, so that no path,
// login or identifier adds options.
using corvane::win::CommandLineArgument;

// Also true for a folder, as only the existence of the name is tested.
bool PathExists(const std::u16string& path) { return !path.empty() && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The destination as the log shows it. The encoder takes a login up to an "@" that may follow a
// "/" of the password, so each "|" part of the name is masked up to its last "@" first.
std::u16string Masked(LPCWSTR text) {
  std::u16string out;
  std::u16string_view rest = text ? text : u"";
  for (;;) {
    const size_t bar = rest.find(u'|');
    std::u16string part(rest.substr(0, bar));
    const size_t login = part.find(u"://");
    const size_t at = part.rfind(u'@');
    if (login != std::u16string::npos && at != std::u16string::npos && at > login + 3)
      part.replace(login + 3, at - login - 3, u"***");
    out += MaskUrl(part);
    if (bar == std::u16string_view::npos) return out;
    out += u'|';
    rest.remove_prefix(bar + 1);
  }
}

// Starts `command` as a process of its own group, without a window unless `window`.
bool ProcessStart(const std::u16string& command, bool window, PROCESS_INFORMATION* process) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // Keeps the busy cursor from appearing while the process starts.
  startup.dwFlags = STARTF_FORCEOFFFEEDBACK;
  // CreateProcessW may write into its command line, so it gets a copy that can be changed.
  std::u16string line = command;
  // With a group of its own the process id is also the group id, which StopByForce needs for its
  // console events.
  const DWORD flags = CREATE_NEW_PROCESS_GROUP | (window ? 0u : CREATE_NO_WINDOW);
  // On success the caller owns both handles in the process record and must close them.
  return CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup, process) != 0;
}

// The default the output's catalog gives the video codec option `option` of `format` (the first
// format for none); empty when it gives none.
std::u16string CatalogVideoDefault(const std::u16string& format, LPCWSTR option) {
  const XMLNodePtr formats = CatalogParse(WriterCatalogResource(CCoVxStreamRTMP_I::kCatalogResource), u"formats");
  if (formats.IsEmpty()) return {};
  const std::u16string path = std::u16string(u"video::codec::attributes_info::") + option + u"::default";
  const int count = formats.Peek()->ChildCount();
  for (int i = 0; i < count; ++i) {
    XMLNodePtr entry;
    if (!formats.Peek()->ChildAt(i, entry) || entry.IsEmpty() || entry.Peek()->IsText()) continue;
    CComBSTR id, value;
    XMLParse::PropsGetStr(entry.Peek(), u"id", id, u"");
    // The format id is compared without regard to case. The first entry that fits decides, even
    // when it lacks the option; later entries are not tried.
    if (!format.empty() && _wcsicmp(id.m_str ? id.m_str : u"", format.c_str()) != 0) continue;
    XMLParse::PropsGetStr(entry.Peek(), path.c_str(), value, u"");
    return value.m_str ? value.m_str : u"";
  }
  return {};
}

// The key-frame interval the configuration reads back (the catalog's default when none is given)
// is the one the profile gets.
void KeyframeDefaultApply(const XMLNodePtr& config) {
  // Either spelling of the setting counts as given and keeps the default out.
  BYTE given = 0, legacy = 0;
  CComBSTR format, ignored;
  XMLParse::PropsGetStr(config, u"video::keyframe", ignored, nullptr, &given);
  XMLParse::PropsGetStr(config, u"video::keyframe_frequency", ignored, nullptr, &legacy);
  if (given || legacy) return;
  XMLParse::PropsGetStr(config, u"format", format, u"");
  const std::u16string keyframe = CatalogVideoDefault(format.m_str ? format.m_str : u"", u"keyframe");
  if (!keyframe.empty()) XMLParse::PropsStringSet(config.Peek(), u"video::keyframe", keyframe.c_str(), true, false);
}

}  // namespace

CCoVxStreamRTMP_I::CCoVxStreamRTMP_I()
    : m_config(XMLParse::XMLNodeNew(u"config")), m_profile(XMLParse::XMLNodeNew(u"flashmedialiveencoder_profile")) {}

HRESULT CCoVxStreamRTMP_I::FinalConstruct() {
  // An empty path is a valid start: Init searches for the encoder when the path names no existing
  // file.
  XMLParse::PropsStringSet(m_pXMLProps, u"FMLE.path", u"", true, false);
  XMLParse::PropsStringSet(m_pXMLProps, u"Debug", u"false", true, false);
  VzAdivod::LoadFromRegistry(m_pXMLProps, kRegistryKey, VzAdivod::eLM_Attributes);
  return MarshalerCreate(GetControllingUnknown());
}

void CCoVxStreamRTMP_I::FinalRelease() {
  m_cpMarshaler.Release();
  m_cpSource.Release();
}

std::u16string CCoVxStreamRTMP_I::EncoderPath() {
  CComBSTR path;
  XMLParse::PropsGetStr(m_pXMLProps, u"FMLE.path", path, u"");
  return path.m_str ? std::u16string(path.m_str) : std::u16string();
}

// Finds the encoder and stores its path in the properties. A search without result stores
// "ignore", so later calls end at once with E_ABORT until the property is changed.
HRESULT CCoVxStreamRTMP_I::SearchRTMP() {
  std::u16string path = EncoderPath();
  if (path == u"ignore") return E_ABORT;
  if (PathExists(path)) return S_OK;
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxStreamRTMP_I::SearchRTMP", u"CCoRTMPCapture::SearchRTMP - FLME Path (Reg):%ws\n",
              path.c_str());
  static const LPCWSTR kKnown[] = {
      u"C:\\Program Files (x86)\\Adobe\\Flash Media Live Encoder 3.1\\FMLECmd.exe",
      u"C:\\Program Files (x86)\\Adobe\\Flash Media Live Encoder 3\\FMLECmd.exe",
      u"C:\\Program Files (x86)\\Adobe\\Flash Media Live Encoder 3.2\\FMLECmd.exe",
      u"C:\\Program Files\\Adobe\\Flash Media Live Encoder 3.1\\FMLECmd.exe",
      u"C:\\Program Files\\Adobe\\Flash Media Live Encoder 3\\FMLECmd.exe",
      u"C:\\Program Files\\Adobe\\Flash Media Live Encoder 3.2\\FMLECmd.exe"};
  path = u"ignore";  // no file dialog here: a search that finds nothing ends as a declined one
  // The first existing file in list order wins, so 3.1 is preferred to 3 and 3.2, and the x86
  // folder to the other.
  for (LPCWSTR known : kKnown)
    if (PathExists(known)) {
      path = known;
      break;
    }
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxStreamRTMP_I::SearchRTMP", u"CCoRTMPCapture::SearchRTMP - FLME Found:%ws\n",
              path.c_str());
  XMLParse::PropsStringSet(m_pXMLProps, u"FMLE.path", path.c_str(), true, false);
  return path == u"ignore" ? E_ABORT : S_OK;
}

STDMETHODIMP CCoVxStreamRTMP_I::WriterNameSet(BSTR _bsName, BSTR _bsProps) {
  // A running encoder is still tied to the profile: StopByUid reads its identifier from there, and
  // a new profile would replace it.
  if (EncoderRuns()) return kNotStopped;
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxStreamRTMP_I::WriterNameSet", u"CCoRTMPCapture::WriterNameSet(%ws, %ws)\n",
              Masked(_bsName).c_str(), _bsProps ? _bsProps : u"");
  m_bsName = _bsName;
  Node* config = static_cast<Node*>(m_config.Peek());
  config->NodeRemoveAllChildren();
  // Clears the old attributes before the new ones are set, so settings of an earlier call do not
  // survive when the new properties are empty.
  config->AttributesMultipleSet(u"", nullptr, false, eVxUT_ClearDest, true);
  if (_bsProps && *_bsProps) config->AttributesMultipleSet(_bsProps, nullptr, false, eVxUT_ClearDest, true);
  // Runs after the caller's properties are in place, so that it fills only a gap.
  KeyframeDefaultApply(m_config);
  CComBSTR file;
  XMLParse::PropsGetStr(m_config, u"profile", file, u"");
  if (!file.Length()) {
    m_bUserProfile = false;
    return S_OK;
  }
  if (!PathExists(file.m_str)) return kFileInvalid;
  Node* profile = static_cast<Node*>(m_profile.Peek());
  profile->NodeRemoveAllChildren();
  const HRESULT hr = XMLNodeLoadFromFile(m_profile.Peek(), file.m_str);
  if (FAILED(hr)) return hr;
  // Before Init the device names are still empty; Init builds the profile again once it knows
  // them.
  RtmpProfileBuild(m_profile, m_config, RtmpCapture{m_vidProps, m_audProps, m_videoDevice, m_audioDevice},
                   eRtmpProfileMode::Device);
  m_bUserProfile = true;
  return S_OK;
}

STDMETHODIMP CCoVxStreamRTMP_I::WriterNameGet(BSTR* _pbsName) {
  if (!_pbsName) return E_POINTER;
  *_pbsName = nullptr;
  // Without a name the result is a null string and success. A returned string is a copy the caller
  // frees.
  if (!m_bsName.m_str) return S_OK;
  *_pbsName = SysAllocStringLen(m_bsName.m_str, m_bsName.Length());
  return *_pbsName ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CCoVxStreamRTMP_I::MediaEnd(BSTR, IUnknown*, INT) {
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoVxStreamRTMP_I::MediaEnd", u"CCoRTMPCapture::MediaEnd() Set FLUSH event\n");
  return S_OK;
}

STDMETHODIMP CCoVxStreamRTMP_I::MediaFlush(BSTR, IUnknown*, INT) {
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoVxStreamRTMP_I::MediaFlush", u"CCoRTMPCapture::MediaFlush() Set FLUSH event\n");
  return S_OK;
}

// Connects the source and starts the encoder. A second call while a source is held changes nothing
// and gives S_FALSE; the checks up to the encoder search leave the source untouched.
STDMETHODIMP CCoVxStreamRTMP_I::Init(IUnknown* _pSource) {
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxStreamRTMP_I::Init", u"CCoRTMPCapture::Init(%08X)\n",
              static_cast<DWORD>(reinterpret_cast<uintptr_t>(_pSource)));
  if (!m_bsName.Length()) return kFileInvalid;
  if (m_cpSource) return S_FALSE;
  CComQIPtr<IVxObject> object(_pSource);
  if (!object) return E_NOINTERFACE;
  HKEY adobe = nullptr;
  // Only the presence of the key matters, as the sign that the encoder is installed for this user;
  // it is closed again without being read.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kAdobeKey, 0, KEY_READ | KEY_WRITE, &adobe) != ERROR_SUCCESS) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "CCoVxStreamRTMP_I::Init",
                u"WARNING !!! CCoRTMPCapture::FinalConstruct - Flash Media Live Encoder NOT INSTALLED\n");
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  RegCloseKey(adobe);
  if (!PathExists(EncoderPath()))
    if (const HRESULT hr = SearchRTMP(); FAILED(hr)) return hr;

  // No source is held at this point, so this only stops an encoder left from an earlier start and
  // clears the device names.
  Close();
  CComQIPtr<IVxSender_I> sender(_pSource);
  if (!sender) return E_NOINTERFACE;
  m_cpSource = sender;
  // The formats are fetched here because the profile is built from them further down.
  m_cpSource->SenderFormatGet(&m_vidProps, &m_audProps);

  char name[64];
  // Process id and object address keep the names of several captures apart; process 4660 shows as
  // 0x1234.
  std::snprintf(name, sizeof name, "VxG RTMP Capture (0x%04X_%08X)", static_cast<unsigned>(GetCurrentProcessId()),
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
  HRESULT hr = object->ObjectVirtualSourceCreate(TRUE, CComBSTR(corvane::win::ToUtf16(name).c_str()),
                                                 CComBSTR(u"deinterlace=false"));
  VX_ASSERT_HR_AT(kSource, hr);
  if (FAILED(hr)) return hr;
  if (CComQIPtr<IVxProps> props{_pSource}) {
    // The device names are asked for after the virtual source was created, and go into the profile
    // so that the encoder opens exactly these devices.
    CComBSTR audio, video;
    props->PropsGet(CComBSTR(u"virtual_audio"), &audio);
    props->PropsGet(CComBSTR(u"virtual_video"), &video);
    m_audioDevice = audio.m_str ? audio.m_str : u"";
    m_videoDevice = video.m_str ? video.m_str : u"";
  } else {
    VX_ASSERT_TEXT_AT(kSource, false, "source without IVxProps");
  }
  // The profile is built only now, with the formats and device names known; a profile loaded from
  // the user's file takes the Device mode.
  hr = RtmpProfileBuild(m_profile, m_config, RtmpCapture{m_vidProps, m_audProps, m_videoDevice, m_audioDevice},
                        m_bUserProfile ? eRtmpProfileMode::Device : eRtmpProfileMode::Full);
  if (FAILED(hr)) {
    Close();
    return hr;
  }
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxStreamRTMP_I::Init",
              u"CCoRTMPCapture::Init - Registred Virtual Source V:'%ws' A:'%ws'\n", m_videoDevice.c_str(),
              m_audioDevice.c_str());
  return StartCapture();
}

HRESULT CCoVxStreamRTMP_I::StartCapture() {
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxStreamRTMP_I::StartCapture", u"CCoRTMPCapture::StartCapture(%ws)\n",
              Masked(m_bsName).c_str());
  RtmpCredentials credentials;
  // The login comes back separately from the profile, since it goes to the encoder on its command
  // line.
  HRESULT hr = RtmpProfileOutputSet(m_profile, m_config, m_bsName, &credentials);
  if (FAILED(hr)) return hr;

  char16_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  std::u16string folder = temp;
  // The separator is added only where it is missing, as the temp path normally ends with one.
  if (!folder.empty() && folder.back() != u'\\' && folder.back() != u'/') folder += u'/';
  folder += u"Corvane";
  // The result is not needed: the call also fails when the folder is already there.
  CreateDirectoryW(folder.c_str(), nullptr);
  char file[64];
  // Process id and object address give each capture its own file, so two running at once do not
  // overwrite each other's profile.
  std::snprintf(file, sizeof file, "/%04d_%08X.xml", static_cast<int>(GetCurrentProcessId()),
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
  const std::u16string profileFile = folder + corvane::win::ToUtf16(file);
  RtmpProfileSave(m_profile, profileFile.c_str());  // the start goes on whatever the save gave

  std::u16string command = CommandLineArgument(EncoderPath()) + u" /p " + CommandLineArgument(profileFile);
  // A second text for the log, built alongside the command with the password replaced. A new
  // argument has to be added to both.
  std::u16string shown = command;
  // A user name without a password, or the reverse, is not passed on.
  if (credentials.hasUser && credentials.hasPassword) {
    // The login comes from the destination address.
    command += u" /ap " + CommandLineArgument(credentials.user + u":" + credentials.password);
    shown += u" /ap " + CommandLineArgument(credentials.user + u":***");
  }
  const bool window = XMLParse::PropsBoolGet(m_pXMLProps, u"debug", 0) != 0;
  if (!ProcessStart(command, window, &m_process)) {
    // Read at once, before another call can change the error code.
    const DWORD error = GetLastError();
    m_process = {};
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoVxStreamRTMP_I::StartCapture",
                u"###Err### CCoRTMPCapture::Start - CreateProcessW('%ws') FAILED dwRes=%d\n", shown.c_str(),
                static_cast<int>(error));
    return HRESULT_FROM_WIN32(error);
  }
  // One second of grace: an encoder that exits within it counts as a failed start. One that lives
  // longer counts as running, and a later exit is not noticed here.
  if (WaitForSingleObject(m_process.hProcess, 1000) == WAIT_OBJECT_0) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoVxStreamRTMP_I::StartCapture",
                u"CCoRTMPCapture::Start - CreateProcessW('%ws') STOP WORKING\n", shown.c_str());
    return E_FAIL;  // the record stays for the next stop
  }
  return S_OK;
}

// Needs a valid process handle, so it is called only while a process is on record. Clearing the
// record keeps the handles from being closed twice.
void CCoVxStreamRTMP_I::ProcessForget() {
  CloseHandle(m_process.hProcess);
  if (m_process.hThread) CloseHandle(m_process.hThread);
  m_process = {};
}

// Asks the encoder to stop by starting its program a second time with /s and the identifier from
// the profile. Without an identifier, or when that start fails, it returns with the record
// unchanged, and StopCapture goes on to force.
void CCoVxStreamRTMP_I::StopByUid() {
  const std::u16string uid = RtmpEncoderUid(m_profile);
  if (uid.empty()) return;
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxStreamRTMP_I::StopCapture", u"CCoRTMPCapture::Stop - Try FMLE UID:%ws\n",
              uid.c_str());
  const std::u16string command = CommandLineArgument(EncoderPath()) + u" /s " + CommandLineArgument(uid);
  PROCESS_INFORMATION stop{};
  if (!ProcessStart(command, false, &stop)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoVxStreamRTMP_I::StopCapture",
                u"###Err### CCoRTMPCapture::Stop - CreateProcessW('%ws') FAILED dwRes=%d\n", command.c_str(),
                static_cast<int>(GetLastError()));
    return;
  }
  // Closing the handles does not end the helper process; its own exit is not waited for.
  CloseHandle(stop.hProcess);
  if (stop.hThread) CloseHandle(stop.hThread);
  // The wait is on the streaming encoder, not on the helper: what counts is that the encoder has
  // gone, within 5 seconds.
  if (WaitForSingleObject(m_process.hProcess, 5000) == WAIT_OBJECT_0) {
    ProcessForget();
    return;
  }
  VX_TRACE_AT(kSource, eVxLL_Warning, "CCoVxStreamRTMP_I::StopCapture",
              u"WARNING !!! CCoRTMPCapture::Stop - FMLE UID:%ws FAILED\n", uid.c_str());
}

// The quit message does not cross processes here: the console events and termination stop it.
void CCoVxStreamRTMP_I::StopByForce() {
  VX_ASSERT_TEXT_AT(kSource, false, "the encoder did not stop by its UID");
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxStreamRTMP_I::StopCapture", u"CCoRTMPCapture::Stop - Stop FMLE Process:%d\n",
              static_cast<int>(m_process.dwProcessId));
  GenerateConsoleCtrlEvent(CTRL_C_EVENT, m_process.dwProcessId);
  GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, m_process.dwProcessId);
  // Termination is used only when the encoder outlives the console events by a second; the error
  // is logged only when termination itself fails.
  if (WaitForSingleObject(m_process.hProcess, 1000) != WAIT_OBJECT_0 && !TerminateProcess(m_process.hProcess, 0))
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoVxStreamRTMP_I::StopCapture",
                u"###Err### CCoRTMPCapture::Stop - TerminateProcess() FAILED dwRes=%d\n",
                static_cast<int>(GetLastError()));
  // TerminateProcess returns before the process is gone, so its end is awaited, but for no more
  // than 5 seconds.
  WaitForSingleObject(m_process.hProcess, 5000);
  ProcessForget();
}

// Tries the polite way first and force second. The waits add up to about 11 seconds at worst: 5
// for the identifier, 1 after the console events and 5 after termination.
HRESULT CCoVxStreamRTMP_I::StopCapture() {
  if (!EncoderRuns()) {
    VX_ASSERT_TEXT_AT(kSource, false, "no encoder runs");
    return E_UNEXPECTED;
  }
  StopByUid();
  if (EncoderRuns()) StopByForce();
  return S_OK;
}

// May be called in any state and more than once; what is not there is skipped, and the result is
// S_OK.
STDMETHODIMP CCoVxStreamRTMP_I::Close() {
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxStreamRTMP_I::Close", u"CCoRTMPCapture::Close()\n");
  // The encoder has to stop before the virtual source goes away, as it is reading from those
  // devices.
  if (EncoderRuns()) StopCapture();
  VX_ASSERT_AT(kSource, !EncoderRuns());
  if (m_cpSource) {
    if (CComQIPtr<IVxObject> object{m_cpSource}) object->ObjectVirtualSourceCreate(FALSE, nullptr, nullptr);
    m_cpSource.Release();
  }
  m_videoDevice.clear();
  m_audioDevice.clear();
  return S_OK;
}
