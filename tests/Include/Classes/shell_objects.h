// Test objects of the object shell: a small media object class on the shell, property and
// persistence templates whose start and close hooks the test steers, and a fake media object that
// answers the file, playlist, audio, writer and object interfaces it is given and writes every
// call into a journal.
#pragma once
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Base/VxModule.h"
#include "Classes/VxObjectShell.h"
#include "Classes/VxPersist.h"
#include "Devices/VxPropsImpl.h"
#include "TypeLib/Internal.h"
#include "XML/XMLProps.h"
#include "XML/XMLTree.h"
#include "atlcom.h"
#include "com/refcounted.h"
#include "support/Support.h"

namespace shell_test {

// Supplies the test doubles for the object shell. CShellObject plugs its hooks into the shell,
// property and persistence templates; a test sets the result members before a call and reads the
// recorded arguments and counters after it. FakeMedia plays the media objects that commands act
// on, with a mask of kinds deciding which interfaces it answers. Its logged calls, and those of
// the FakeTrack objects it hands out, go as text into a Journal that the test owns and that must
// outlive them.
CORVANE_CLASS_ID(ShellTestObject, "5E11A001-0B1E-4C7A-9E00-0000000000A1");

// Keeps null and empty apart: null becomes "(null)" and an empty string stays empty. Text is read
// up to its first NUL.
inline std::u16string Str(BSTR text) { return text ? std::u16string(text) : u"(null)"; }

// ---- the media object on the shell ----

class ATL_NO_VTABLE CShellObject : public CComObjectRootEx<CComMultiThreadModel>,
                                   public IVxPropsImpl<CShellObject, IVxProps>,
                                   public IVxObjectImpl<CShellObject>,
                                   public IVxPersistImpl<CShellObject> {
 public:
  // ATL answers a query for IUnknown with the first entry, so changing the order changes which
  // base supplies the object's identity pointer.
  BEGIN_COM_MAP(CShellObject)
  COM_INTERFACE_ENTRY(IVxObject)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY(IVxPersist)
  COM_INTERFACE_ENTRY(IPersistStream)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  END_COM_MAP()

  struct StartCall {
    // Holds a reference, so a recorded source stays alive for later identity checks even after the
    // object is closed.
    CComPtr<IUnknown> source;
    std::u16string name;
    // The value on entry, before the hook writes its own.
    eVxState state;
  };

  // ---- the class's hooks ----
  HRESULT OnObjectStart(IUnknown* source, BSTR* name, eVxState* state) {
    // Recorded before name and state are changed, so the entry shows what the shell passed in, and
    // also when the start is going to fail.
    m_starts.push_back({source, Str(*name), *state});
    // A name already present is left alone, so nothing is overwritten and leaked; a new string
    // passes to the caller, which has to free it.
    if (m_giveName && !*name) *name = SysAllocString(m_giveName);
    // With m_setState at Closed, or with a failing result, the state is not touched and the shell
    // decides it.
    if (SUCCEEDED(m_hrStart) && m_setState != eVxS_Closed) *state = m_setState;
    return m_hrStart;
  }
  HRESULT OnObjectClose() {
    // Counted before the result is returned, so failing closes are included.
    ++m_closes;
    return m_hrClose;
  }
  void VirtualSourcesUpdate() {
    ++m_updates;
    // The base's version must be named in full: an unqualified call would come back here and
    // recurse without end.
    IVxObjectImpl<CShellObject>::VirtualSourcesUpdate();
  }
  LPCWSTR ObjectClassName_I() { return u"CCoVxTest"; }
  HRESULT ObjectCGCommand_I(CoXMLNode* params) {
    ++m_cgCalls;
    return params ? S_OK : E_POINTER;
  }
  // Saves the object's attributes as the "settings" child of the configuration; loads them back.
  HRESULT PersistSaveDocument_I(const XMLNodePtr& config, LPCWSTR path, const XMLNodePtr& param) {
    // Stored ahead of the failure check, so a test can see the path even for a save that is made
    // to fail.
    m_savePath = path ? path : u"(null)";
    // Leaves before the configuration is touched, so a failing save adds no "settings" child.
    if (FAILED(m_hrSave)) return m_hrSave;
    XMLParse::XMLHeld<CoXMLNode> from(m_pXMLProps);
    XMLParse::XMLHeld<CoXMLNode> to(config);
    XMLNodePtr child;
    // The last argument asks for the child to be created when it is absent; the load below passes
    // false and tests the result instead.
    to->NodeGetByPath(child, u"settings", true);
    XMLParse::XMLHeld<CoXMLNode> settings(child);
    // Copies from the object's live properties, so whatever was set before the save goes into the
    // document.
    from->AttributesCopyTo(settings.get(), eVxUT_Update);
    return S_OK;
  }
  HRESULT PersistLoadDocument_I(const XMLNodePtr& root, LPCWSTR path, const XMLNodePtr& param) {
    m_loadPath = path ? path : u"(null)";
    XMLParse::XMLHeld<CoXMLNode> node(root);
    CComBSTR xml;
    static_cast<XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>*>(node.get())->NodeSaveXML(&xml);
    // Keeps the text of the whole root as handed to the hook, whether or not it has a "settings"
    // child.
    m_loaded = Str(xml);
    XMLNodePtr child;
    // A document without "settings" is not an error: the object's properties stay as they were.
    if (node->NodeGetByPath(child, u"settings", false)) {
      XMLParse::XMLHeld<CoXMLNode> settings(child);
      XMLParse::XMLHeld<CoXMLNode> to(m_pXMLProps);
      settings->AttributesCopyTo(to.get(), eVxUT_Update);
    }
    // Returned last, so a load that is made to fail has already applied its attributes.
    return m_hrLoad;
  }
  HRESULT PersistClassId_I(CLSID* clsid) {
    *clsid = CLSID_ShellTestObject;
    // This class ID is what IPersistStream::GetClassID gives back to the stream test.
    return S_OK;
  }

  // ---- test helpers ----
  HRESULT Set(const char16_t* key, const char16_t* value) { return PropsSet(CComBSTR(key), CComBSTR(value)); }
  std::u16string Get(const char16_t* key) {
    CComBSTR value;
    // Results other than S_OK read as "(absent)", while a value that exists but is a null string
    // reads as "(null)".
    return PropsGet(CComBSTR(key), &value) == S_OK ? Str(value) : u"(absent)";
  }
  eVxState State() {
    // Starts at Error so that a getter that fails to write its output is noticed instead of
    // yielding an indeterminate value.
    eVxState s = eVxS_Error;
    ObjectStateGet(&s);
    return s;
  }
  std::u16string Name() {
    CComBSTR name;
    ObjectNameGet(&name);
    return Str(name);
  }

  // Each of these four is returned as it stands by its hook; the default lets the call succeed.
  HRESULT m_hrStart = S_OK;
  HRESULT m_hrClose = S_OK;
  HRESULT m_hrSave = S_OK;
  HRESULT m_hrLoad = S_OK;
  eVxState m_setState = eVxS_Closed;  // what the start hook sets (Closed: leaves it)
  // Borrowed, not copied: the text has to live until the start hook has run, which string literals
  // do.
  const char16_t* m_giveName = nullptr;
  std::vector<StartCall> m_starts;
  // Neither this counter nor m_starts is atomic or locked, so both depend on the shell running the
  // start and close hooks one at a time.
  int m_closes = 0;
  std::atomic<int> m_updates{0};
  std::atomic<int> m_cgCalls{0};
  std::u16string m_savePath, m_loadPath, m_loaded;
};

inline CComPtr<CComObject<CShellObject>> MakeObject() {
  CComObject<CShellObject>* object = nullptr;
  // ATL creates the object with a count of zero, and the CComPtr below takes the first reference.
  // If creation fails, the pointer stays null and the caller gets an empty CComPtr.
  CComObject<CShellObject>::CreateInstance(&object);
  return CComPtr<CComObject<CShellObject>>(object);
}

// ---- the fake media object for commands ----

enum FakeKinds : unsigned {
  // Powers of two, so kinds combine into one mask: kItem | kSender is 32 + 64 = 96, and each bit
  // can be tested alone.
  kFile = 1,
  kPlaylist = 2,
  kAudio = 4,
  kWriter = 8,
  kObject = 16,
  kItem = 32,  // answers IVxItem (and so IVxFile)
  kSender = 64,
};

using Journal = std::vector<std::string>;

// Declared apart from its definition to carry the attribute, which lets the compiler check the
// arguments from the second on against the format string.
inline std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string Fmt(const char* format, ...) {
  // Longer entries are cut to 255 characters; vsnprintf still ends them with a NUL.
  char buffer[256];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  return buffer;
}

// Fills in interface methods the tests don't need, so the class is not abstract. Such a call
// leaves no journal entry; it shows solely through E_NOTIMPL.
#define SHELL_FAKE_NOTIMPL(name, ...) \
  STDMETHOD(name)(__VA_ARGS__) override { return E_NOTIMPL; }

// Stands for one audio track. It stores no gain or mute, so the journal is the sole record of what
// was set, and its entries carry the track index but not the tag of the FakeMedia that made it.
class FakeTrack : public CRefCounted<FakeTrack, IVxAudioTrack> {
 public:
  // Begins with a count of zero, so whoever creates a track has to add the first reference.
  FakeTrack(Journal* journal, int index) : CRefCounted(0), m_journal(journal), m_index(index) {}
  STDMETHOD(TrackModeSet)(eVxAudioTrackMode mode, LONG addTo, DOUBLE addGain) override {
    // The enum is cast because %d expects an int among variadic arguments. Mode 1, 2 added
    // channels and gain 0.5 on track 0 give "Track0.ModeSet(1,2,0.5)".
    m_journal->push_back(Fmt("Track%d.ModeSet(%d,%d,%g)", m_index, static_cast<int>(mode), addTo, addGain));
    return S_OK;
  }
  STDMETHOD(TrackGainSet)(LONG channel, DOUBLE gain, DOUBLE ramp) override {
    m_journal->push_back(Fmt("Track%d.GainSet(%d,%g,%g)", m_index, channel, gain, ramp));
    return S_OK;
  }
  STDMETHOD(TrackMuteSet)(LONG channel, LONG mute, DOUBLE ramp) override {
    m_journal->push_back(Fmt("Track%d.MuteSet(%d,%d,%g)", m_index, channel, mute, ramp));
    return S_OK;
  }
  SHELL_FAKE_NOTIMPL(TrackLoudnessGet, VX_AUDIO_TRACK_LOUDNESS*, VX_AUDIO_TRACK_LOUDNESS*)
  SHELL_FAKE_NOTIMPL(TrackModeGet, eVxAudioTrackMode*, LONG*, DOUBLE*)
  SHELL_FAKE_NOTIMPL(TrackIsVirtual, LONG*, LONG*, BSTR*)
  SHELL_FAKE_NOTIMPL(TrackChannelsGet, LONG*, LONG*, LONG*)
  SHELL_FAKE_NOTIMPL(TrackChannelsSet, LONG)
  SHELL_FAKE_NOTIMPL(TrackOrderSet, LONG)
  SHELL_FAKE_NOTIMPL(TrackOrderGet, LONG*)
  SHELL_FAKE_NOTIMPL(TrackChannelOrderSet, LONG, LONG, LONG)
  SHELL_FAKE_NOTIMPL(TrackChannelOrderGet, LONG, LONG, LONG*)
  SHELL_FAKE_NOTIMPL(TrackGainGet, LONG, DOUBLE*)
  SHELL_FAKE_NOTIMPL(TrackMuteGet, LONG, LONG*)

 private:
  // Private, so outside code can neither delete a track nor put one on the stack; its life is left
  // to the reference count.
  ~FakeTrack() override = default;
  Journal* m_journal;
  int m_index;
};

// One object answering the interfaces of `kinds`. Its file calls answer m_hrFile; the current
// playlist item (when m_pItem is set) is another FakeMedia.
class FakeMedia : public CRefCounted<FakeMedia, IVxItem, IVxPlaylist, IVxAudio, IVxWriter, IVxObject, IVxSender_I> {
 public:
  // Read on each interface query, so it alone decides what the object appears to be, although the
  // class implements every method.
  unsigned m_kinds;
  Journal* m_journal;
  // Put in front of this object's entries, to tell apart several fakes that share one journal.
  std::string m_tag;
  // Despite its name, this also answers the playlist position set, the writer skip and the object
  // start and close.
  HRESULT m_hrFile = S_OK;
  // Kept apart from m_hrFile so that reading a position can fail while the other calls succeed, or
  // the reverse.
  HRESULT m_hrPosGet = S_OK;
  double m_pos = 10.0;
  LONG m_index = 7;
  LONG m_tracks = 3;
  // An owning reference: a fake that is its own item, or part of a ring of items, would never be
  // freed.
  CComPtr<FakeMedia> m_pItem;      // PlaylistGetByIndex(-1)
  CComPtr<IUnknown> m_pInner;      // ItemInnerGet

  // IUnknown: the interfaces of the kinds only; IVxFile for files and items.
  HRESULT QueryRefuse(REFIID riid) override {
    // Lists the interfaces that depend on a kind. An ID not listed here, such as IUnknown, is not
    // refused.
    const std::pair<const IID*, unsigned> kinds[] = {{&IID_IVxItem, kItem},     {&IID_IVxPlaylist, kPlaylist},
                                                     {&IID_IVxAudio, kAudio},   {&IID_IVxWriter, kWriter},
                                                     {&IID_IVxObject, kObject}, {&IID_IVxSender_I, kSender}};
    for (const auto& [iid, kind] : kinds)
      if (riid == *iid && !(m_kinds & kind)) return E_NOINTERFACE;
    // Means "not refused", not "answered". For a kFile object, IVxItem stops above because 1 & 32
    // is 0, whereas IVxFile passes and is settled in QueryMore.
    return S_OK;
  }
  HRESULT QueryMore(REFIID riid, void** ppv) override {
    // IVxFile is a base of IVxItem and not in the template's own list, so it needs its own answer.
    // The mask 1 | 32 lets through plain files and items.
    return riid == IID_IVxFile && (m_kinds & (kFile | kItem)) ? Answer(static_cast<IVxFile*>(this), ppv) : E_NOINTERFACE;
  }

  void Log(const std::string& entry) { m_journal->push_back(m_tag + entry); }

  // IVxFile
  STDMETHOD(FilePosSet)(DOUBLE pos, DOUBLE preroll) override {
    // Logged before the result is chosen, so failing calls appear too. %g drops trailing zeros:
    // 10.0 and 0.5 give "FilePosSet(10,0.5)".
    Log(Fmt("FilePosSet(%g,%g)", pos, preroll));
    return m_hrFile;
  }
  STDMETHOD(FilePosGet)(DOUBLE* pos) override {
    Log("FilePosGet");
    // On failure the caller's variable keeps its old value.
    if (SUCCEEDED(m_hrPosGet)) *pos = m_pos;
    return m_hrPosGet;
  }
  STDMETHOD(FilePlayStart)() override {
    Log("FilePlayStart");
    return m_hrFile;
  }
  STDMETHOD(FilePlayPause)(DOUBLE time) override {
    Log(Fmt("FilePlayPause(%g)", time));
    return m_hrFile;
  }
  STDMETHOD(FilePlayStop)(DOUBLE time) override {
    Log(Fmt("FilePlayStop(%g)", time));
    return m_hrFile;
  }
  STDMETHOD(FileRateSet)(DOUBLE rate) override {
    Log(Fmt("FileRateSet(%g)", rate));
    return m_hrFile;
  }
  SHELL_FAKE_NOTIMPL(FileNameSet, BSTR, BSTR)
  SHELL_FAKE_NOTIMPL(FileNameGet, BSTR*)
  SHELL_FAKE_NOTIMPL(FileInOutSet, DOUBLE, DOUBLE)
  SHELL_FAKE_NOTIMPL(FileInOutGet, DOUBLE*, DOUBLE*, DOUBLE*)
  SHELL_FAKE_NOTIMPL(FileStateGet, eVxState*, DOUBLE*)
  SHELL_FAKE_NOTIMPL(FileRateGet, DOUBLE*)
  SHELL_FAKE_NOTIMPL(FileFrameGet, DOUBLE, DOUBLE, IVxFrame**)
  SHELL_FAKE_NOTIMPL(FileInOutSetTC, VX_TIMECODE, VX_TIMECODE)
  SHELL_FAKE_NOTIMPL(FileInOutGetTC, VX_TIMECODE*, VX_TIMECODE*, LONG*)
  SHELL_FAKE_NOTIMPL(FilePosSetTC, VX_TIMECODE)
  SHELL_FAKE_NOTIMPL(FilePosGetTC, VX_TIMECODE*)
  SHELL_FAKE_NOTIMPL(FileFrameGetByTC, VX_TIMECODE, IVxFrame**)

  // IVxItem
  STDMETHOD(ItemInnerGet)(IUnknown** inner) override {
    *inner = m_pInner;
    // The output is a bare pointer copy, so the reference the caller will release is added here.
    if (m_pInner) m_pInner.p->AddRef();
    // S_FALSE passes SUCCEEDED, so a caller has to test the pointer as well before using it.
    return m_pInner ? S_OK : S_FALSE;
  }
  SHELL_FAKE_NOTIMPL(ItemTypeGet, eVxItemType*)
  SHELL_FAKE_NOTIMPL(ItemStartTimeSet, VX_DATETIME*, eVxStartType)
  SHELL_FAKE_NOTIMPL(ItemTimesGet, VX_DATETIME*, VX_DATETIME*, eVxStartType*)
  SHELL_FAKE_NOTIMPL(ItemPlayTimeGet, DOUBLE*)
  SHELL_FAKE_NOTIMPL(ItemCommandSet, BSTR, BSTR, IUnknown*)
  SHELL_FAKE_NOTIMPL(ItemCommandGet, BSTR*, BSTR*, IUnknown**)
  SHELL_FAKE_NOTIMPL(ItemCommandExecute, IUnknown*)
  SHELL_FAKE_NOTIMPL(ItemPosGet, DOUBLE*, LONG*)

  // IVxPlaylist
  STDMETHOD(PlaylistGetByIndex)(LONG index, DOUBLE*, BSTR*, IVxItem** item) override {
    Log(Fmt("PlaylistGetByIndex(%d)", index));
    *item = nullptr;
    // The index is logged but not used for the choice. The query obeys the item's own kinds, so an
    // m_pItem without kItem leaves the output null although S_OK follows.
    if (m_pItem) m_pItem->QueryInterface(IID_IVxItem, reinterpret_cast<void**>(item));
    return S_OK;
  }
  STDMETHOD(PlaylistPosSet)(LONG index, DOUBLE time, DOUBLE preroll) override {
    Log(Fmt("PlaylistPosSet(%d,%g,%g)", index, time, preroll));
    return m_hrFile;
  }
  STDMETHOD(PlaylistPosGet)(LONG* index, LONG* next, DOUBLE* fileTime, DOUBLE* listTime) override {
    Log("PlaylistPosGet");
    // Returns before the outputs are written. Otherwise the next index is one past the current:
    // with the default 7 the caller gets 7 and 8.
    if (FAILED(m_hrPosGet)) return m_hrPosGet;
    *index = m_index;
    *next = m_index + 1;
    *fileTime = 0;
    *listTime = 0;
    return S_OK;
  }
  SHELL_FAKE_NOTIMPL(PlaylistGetCount, LONG*, DOUBLE*)
  SHELL_FAKE_NOTIMPL(PlaylistAdd, IUnknown*, BSTR, BSTR, LONG*, IVxItem**)
  SHELL_FAKE_NOTIMPL(PlaylistCommandAdd, BSTR, BSTR, IUnknown*, LONG*, IVxItem**)
  SHELL_FAKE_NOTIMPL(PlaylistRemove, IVxItem*)
  SHELL_FAKE_NOTIMPL(PlaylistRemoveByIndex, LONG, LONG)
  SHELL_FAKE_NOTIMPL(PlaylistReorder, LONG, LONG)
  SHELL_FAKE_NOTIMPL(PlaylistBackgroundSet, IUnknown*, BSTR, BSTR, IVxItem**)
  SHELL_FAKE_NOTIMPL(PlaylistBackgroundGet, BSTR*, IVxItem**)
  SHELL_FAKE_NOTIMPL(PlaylistGetByOffset, DOUBLE, LONG*, DOUBLE*, BSTR*, IVxItem**)

  // IVxAudio
  STDMETHOD(AudioTracksGetCount)(LONG* count) override {
    *count = m_tracks;
    return S_OK;
  }
  STDMETHOD(AudioTrackGetByIndex)(LONG index, IVxAudioTrack** track) override {
    // Valid indexes run from 0 to m_tracks - 1, so with the default 3 tracks index 3 fails and
    // leaves the output unwritten. A valid index gets a new FakeTrack on each call.
    if (index < 0 || index >= m_tracks) return static_cast<HRESULT>(0x80070585);
    *track = new FakeTrack(m_journal, index);
    (*track)->AddRef();
    return S_OK;
  }
  SHELL_FAKE_NOTIMPL(AudioSplitStringGet, BSTR*)
  SHELL_FAKE_NOTIMPL(AudioSplitStringSet, BSTR)
  SHELL_FAKE_NOTIMPL(AudioTracksSetCount, LONG)
  SHELL_FAKE_NOTIMPL(AudioChannelsPerTrackSet, LONG)
  SHELL_FAKE_NOTIMPL(AudioChannelsPerTrackGet, LONG*)
  SHELL_FAKE_NOTIMPL(AudioTrackAdd, LONG, BSTR, IVxAudioTrack**)
  SHELL_FAKE_NOTIMPL(AudioTrackRemove, LONG)
  SHELL_FAKE_NOTIMPL(Audio_Internal)

  // IVxWriter
  STDMETHOD(WriterSkip)(DOUBLE time) override {
    Log(Fmt("WriterSkip(%g)", time));
    return m_hrFile;
  }
  SHELL_FAKE_NOTIMPL(WriterNameSet, BSTR, BSTR)
  SHELL_FAKE_NOTIMPL(WriterNameGet, BSTR*)

  // IVxObject
  STDMETHOD(ObjectStart)(IUnknown* source) override {
    // Notes just whether a source was given, since a pointer value would differ from run to run.
    Log(Fmt("ObjectStart(%s)", source ? "source" : "null"));
    return m_hrFile;
  }
  STDMETHOD(ObjectClose)() override {
    Log("ObjectClose");
    return m_hrFile;
  }
  SHELL_FAKE_NOTIMPL(ObjectNameSet, BSTR)
  SHELL_FAKE_NOTIMPL(ObjectNameGet, BSTR*)
  SHELL_FAKE_NOTIMPL(ObjectStateGet, eVxState*)
  SHELL_FAKE_NOTIMPL(ObjectCallbackSet, IVxCallback*, LONGLONG)
  SHELL_FAKE_NOTIMPL(ObjectCallbackSetFunc, LONGLONG, LONGLONG, LONGLONG)
  SHELL_FAKE_NOTIMPL(ObjectCommandExecute, BSTR, BSTR, IUnknown*, BSTR*)
  SHELL_FAKE_NOTIMPL(ObjectVirtualSourceCreate, LONG, BSTR, BSTR)
  SHELL_FAKE_NOTIMPL(ObjectFrameGet, IVxFrame**, BSTR)
  SHELL_FAKE_NOTIMPL(ObjectGetInternal, BSTR, IUnknown**)

  // IVxSender_I
  SHELL_FAKE_NOTIMPL(SenderChannelAdd, IUnknown*, BSTR, BSTR, INT*)
  SHELL_FAKE_NOTIMPL(SenderChannelRemove, BSTR)
  SHELL_FAKE_NOTIMPL(SenderChannelGetCount, INT*)
  SHELL_FAKE_NOTIMPL(SenderChannelGetByIndex, INT, BSTR*, BSTR*)
  SHELL_FAKE_NOTIMPL(SenderNameGet, BSTR*)
  SHELL_FAKE_NOTIMPL(SenderFormatGet, VX_VID_PROPS*, VX_AUD_PROPS*)
  SHELL_FAKE_NOTIMPL(SenderCallbackAdd, IUnknown*, LONGLONG)
  SHELL_FAKE_NOTIMPL(SenderCallbackRemove, IUnknown*)
  SHELL_FAKE_NOTIMPL(ProxySetSyncSource, IUnknown*)
  SHELL_FAKE_NOTIMPL(SenderNameRegister, BSTR*, INT)
  SHELL_FAKE_NOTIMPL(SenderObjectRegister, INT)

 private:
  // The constructor is private, so the base needs this friendship for its Make to create objects.
  friend CRefCounted;  // Make(kinds, journal[, tag])
  FakeMedia(unsigned kinds, Journal* journal, const char* tag = "") : m_kinds(kinds), m_journal(journal), m_tag(tag) {}
  ~FakeMedia() override = default;
};

}  // namespace shell_test
