// The generator's component shell: one pointer for the filter's identities, the class factory
// and aggregation, the settings interface (the tree, the reserved names, files, XML and attribute
// lines), the XML persistence of files and texts, the stream form, the connection point
// container, and the filter slots that answer without a graph.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "CharGenSyncTest.h"
#include "CoZrCharGen.h"
#include "LogCapture.h"
#include "com/stream.h"
#include "support/Support.h"
#include "win/file.h"

namespace {

using corvane::test::Narrow;
namespace fs = std::filesystem;

std::u16string Str(BSTR text) { return text ? std::u16string(text) : u""; }

class CharGenShellTest : public CharGenSyncTest {
 protected:
  std::u16string Setting(const char16_t* name) {
    CComBSTR value;
    EXPECT_HR(S_OK, cg_->GetZrProps(CComBSTR(name), &value)) << Narrow(name);
    return Str(value);
  }
  // The items, schedule and compositions of the document.
  std::u16string Saved(CCoCharGen* cg) {
    CComBSTR xml;
    // The list of names limits the document to these parts, so generators with different settings
    // can still be compared by what they show.
    EXPECT_HR(S_OK, cg->SaveToXMLStringParam(&xml, 0, CComBSTR(u"cg-items cg-schedule cg-compositions")));
    const std::u16string text = Str(xml);
    const size_t items = text.find(u"<cg-items");
    // Drops whatever stands before the items. Without that element the full text is returned,
    // because substr(npos) would throw; a comparison then fails with something to read.
    return items == std::u16string::npos ? text : text.substr(items);
  }
  std::u16string Whole(CCoCharGen* cg) {
    CComBSTR xml;
    EXPECT_HR(S_OK, cg->SaveToXMLString(&xml, 0));
    return Str(xml);
  }
  LONG Items(CCoCharGen* cg) {
    // Starts at -1 so that a failed call is not mistaken for a generator without items.
    LONG count = -1;
    EXPECT_HR(S_OK, cg->GetItemsCount(&count));
    return count;
  }
  void AddTitle(CCoCharGen* cg, const char16_t* id) {
    CComBSTR name(id);
    ASSERT_HR(S_OK, cg->AddNewItem(CComBSTR(u"<text>Hello</text>"), 10, 20, 0, 1, &name));
  }
};

TEST_F(CharGenShellTest, TheFilterIdentitiesShareOnePointer) {
  IUnknown* unknown = cg_->GetUnknown();
  std::vector<void*> pointers;
  for (const IID* iid : {&IID_IUnknown, &IID_IBaseFilter, &IID_IMediaFilter, &IID_IPersist}) {
    void* face = nullptr;
    ASSERT_HR(S_OK, unknown->QueryInterface(*iid, &face));
    pointers.push_back(face);
    // Each successful QueryInterface added a reference, given back at once. The stored pointer
    // serves for comparison alone, and cg_ keeps the object alive. The cast from void* holds
    // because every COM interface begins with the slots of IUnknown.
    static_cast<IUnknown*>(face)->Release();
  }
  for (void* face : pointers) EXPECT_EQ(pointers[0], face);
  void* none = nullptr;
  EXPECT_HR(E_NOINTERFACE, unknown->QueryInterface(IID_IConnectionPoint, &none)) << "reached through the container";
  EXPECT_HR(E_NOINTERFACE, unknown->QueryInterface(IID_IDispatch, &none));
  EXPECT_HR(E_POINTER, unknown->QueryInterface(IID_IUnknown, nullptr));
  CComPtr<IMarshal> marshal;
  EXPECT_HR(S_OK, unknown->QueryInterface(IID_IMarshal, reinterpret_cast<void**>(&marshal.p))) << "free-threaded";
  CLSID clsid{};
  // Asked through the stream persistence interface, since the loop above covered IPersist as the
  // filter gives it.
  ASSERT_HR(S_OK, static_cast<IPersistStream*>(cg_)->GetClassID(&clsid));
  EXPECT_TRUE(IsEqualGUID(CLSID_CoZrCharGen, clsid));
}

// An outer object that asks for anything but IUnknown is refused; with IUnknown it gets the
// inner object's own IUnknown.
TEST_F(CharGenShellTest, AggregationOnlyThroughTheInnerUnknown) {
  CComPtr<IClassFactory> factory;
  ASSERT_HR(S_OK, CoGetClassObject(CLSID_CoZrCharGen, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                   reinterpret_cast<void**>(&factory.p)));
  IUnknown* outer = cg_->GetUnknown();  // any object serves as the outer one here
  // A value that is not null, so the check after the refused call proves that the factory clears
  // its output on failure.
  void* made = reinterpret_cast<void*>(1);
  EXPECT_HR(CLASS_E_NOAGGREGATION, factory->CreateInstance(outer, IID_IZrCharGen, &made));
  EXPECT_EQ(nullptr, made);
  CComPtr<IUnknown> plain;
  // The same factory and interface without an outer object succeed, which shows that the refusal
  // above came from the aggregation and not from the interface asked for.
  ASSERT_HR(S_OK, factory->CreateInstance(nullptr, IID_IZrCharGen, reinterpret_cast<void**>(&plain.p)));
}

TEST_F(CharGenShellTest, SettingsReadWholeByNameAndByReservedName) {
  const std::u16string tree = Setting(u"");
  EXPECT_EQ(0u, tree.find(u"<zr-props")) << Narrow(tree);
  EXPECT_NE(std::u16string::npos, tree.find(u"on_event.sync")) << "every setting is in it";

  const std::regex version("[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+");
  EXPECT_TRUE(std::regex_match(Narrow(Setting(u"dll-version")), version));
  EXPECT_EQ(Setting(u"dll-version"), Setting(u"DLL-VERSION")) << "reserved names match without case";
  EXPECT_TRUE(std::regex_match(Narrow(Setting(u"dll-file-version")), version));
  char16_t path[1040] = {};
  ModulePathGet(path, 1040);
  EXPECT_EQ(std::u16string(path), Setting(u"dll-path"));
  EXPECT_EQ(std::to_string(GetCurrentProcessId()), Narrow(Setting(u"Process-ID")));
  const std::string date = Narrow(Setting(u"dll-date"));
  // The date may be empty. Otherwise it is month, day, year and time, where a day below ten may
  // have a blank in front instead of a zero.
  EXPECT_TRUE(date.empty() || std::regex_match(date, std::regex("[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}")))
      << date;

  struct Case {
    const char16_t* name;
    HRESULT hr;
  };
  // An unknown name is an error and not an empty value, both for a plain name and for one with a
  // node path before "::".
  for (const Case& c : {Case{u"no.such.setting", E_INVALIDARG}, Case{u"nested::missing", E_INVALIDARG}}) {
    BSTR value = const_cast<BSTR>(u"x");  // not the caller's to free: the output is only cleared
    EXPECT_HR(c.hr, cg_->GetZrProps(CComBSTR(c.name), &value)) << Narrow(c.name);
    EXPECT_EQ(nullptr, value);
  }
  EXPECT_HR(E_POINTER, cg_->GetZrProps(CComBSTR(u"dll-path"), nullptr));
}

// A named setting, then the empty name with a settings file, with XML text and with an
// attribute line of two pairs (one value quoted for its blank).
TEST_F(CharGenShellTest, SettingsSetByNameFileXMLAndAttributeLine) {
  // The part before "::" names a node and the rest the setting in it. It is read back under the
  // same full name.
  ASSERT_HR(S_OK, cg_->SetZrProps(CComBSTR(u"Deep::Nested.Value"), CComBSTR(u"7")));
  EXPECT_EQ(u"7", Setting(u"Deep::Nested.Value"));
  const fs::path file = Dir() / "cg-settings.xml";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before SetZrProps opens it.
  std::ofstream(file) << "<zr-props from.file=\"yes\" Font.Default=\"Serif\"/>";
  struct Case {
    std::u16string value;
    std::vector<std::pair<const char16_t*, const char16_t*>> expected;
  };
  const Case cases[] = {
      {corvane::win::ToUtf16(file.string()), {{u"from.file", u"yes"}, {u"Font.Default", u"Serif"}}},
      {u"<zr-props from.xml='1'/>", {{u"from.xml", u"1"}}},
      {u"line.first=1 line.second='two words'", {{u"line.first", u"1"}, {u"line.second", u"two words"}}},
  };
  // The order of the cases matters for the check after the loop: the XML text replaces what the
  // file gave, then the attribute line comes last and must leave from.xml in place.
  for (const Case& c : cases) {
    EXPECT_HR(S_OK, cg_->SetZrProps(CComBSTR(u""), CComBSTR(c.value.c_str()))) << Narrow(c.value);
    for (const auto& [name, value] : c.expected) EXPECT_EQ(value, Setting(name)) << Narrow(name);
  }
  EXPECT_EQ(u"1", Setting(u"from.xml")) << "an attribute line adds to the tree, a file or XML text replaces it";
  EXPECT_EQ(0u, Setting(u"").find(u"<zr-props")) << "the tree keeps its name";
  EXPECT_HR(E_INVALIDARG, cg_->SetZrProps(CComBSTR(u""), nullptr));
  EXPECT_HR(E_INVALIDARG, cg_->SetZrProps(nullptr, nullptr));
}

// A reader (the streaming thread reads the settings directly) never meets a tree half loaded:
// while XML texts replace the whole tree, every read finds one of the values they hold.
TEST_F(CharGenShellTest, SettingsReadWhileXMLReplacesTheTreeFindAWholeTree) {
  CGSettings settings;
  ASSERT_HR(S_OK, settings.Load(u"<zr-props Buffer.Mode='1' Filler='a' Tail='x'/>"));
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::thread reader([&] {
    while (!done.load()) {
      // The default 0 is in neither text, so it can only come back when the setting is missing
      // from the tree. Any result but 1 or 2 therefore counts as a tree seen half loaded.
      const INT mode = settings.Int(u"buffer.mode", 0);
      if (mode != 1 && mode != 2) wrong.fetch_add(1);
    }
  });
  for (int i = 0; i < 2000; ++i) {
    // The two texts hold the setting at opposite ends, so a tree filled one attribute after
    // another would lack it for a while. The last pass has i = 1999, which is odd, so the final
    // value is the 1 expected after the join.
    const LPCWSTR text = i % 2 ? u"<zr-props Buffer.Mode='1' Filler='a' Tail='x'/>"
                               : u"<zr-props Filler='b' Tail='y' Buffer.Mode='2'/>";
    ASSERT_HR(S_OK, settings.Load(text));
  }
  // Has to be set before the join, since the reader loops until it sees the flag. The count of
  // wrong reads is looked at after the thread has ended.
  done = true;
  reader.join();
  EXPECT_EQ(0, wrong.load());
  EXPECT_EQ(1, settings.Int(u"Buffer.Mode", 0));
  CComBSTR xml;
  ASSERT_HR(S_OK, settings.SaveXML(&xml));
  EXPECT_EQ(0u, Str(xml).find(u"<zr-props")) << "the tree keeps its name";
}

// The same document as a file named relative to the current folder and as text; text that is
// neither gives the parser's error and changes nothing.
TEST_F(CharGenShellTest, LoadFromXMLTakesAFileOrTheTextItself) {
  AddTitle(cg_, u"title");
  const std::u16string document = Saved(cg_);
  std::ofstream(Dir() / "cg-doc.xml") << Narrow(Whole(cg_));
  char16_t previous[1040] = {};
  // The current folder belongs to the whole process, so it is remembered here and put back right
  // after the load. The result is checked only after that; an ASSERT in between would leave later
  // tests in this folder.
  GetCurrentDirectoryW(1040, previous);
  ASSERT_TRUE(SetCurrentDirectoryW(corvane::win::ToUtf16(Dir().string()).c_str()));
  CComObject<CCoCharGen>* fromFile = Fresh();
  const HRESULT loaded = fromFile->LoadFromXML(CComBSTR(u"cg-doc.xml"), 0);
  SetCurrentDirectoryW(previous);
  ASSERT_HR(S_OK, loaded);
  EXPECT_EQ(document, Saved(fromFile));

  CComObject<CCoCharGen>* fromText = Fresh();
  ASSERT_HR(S_OK, fromText->LoadFromXML(CComBSTR(Whole(cg_).c_str()), 0));
  EXPECT_EQ(document, Saved(fromText));

  const char16_t* neither = u"cg-doc.xml is not here";
  const HRESULT broken = fromText->LoadFromXML(CComBSTR(neither), 0);
  EXPECT_TRUE(FAILED(broken));
  XMLNodePtr node = XMLParse::XMLNodeNew(u"");
  // The expected code is not written down but taken from the parser itself, fed with the same
  // text. Should the parser's codes change, this check still holds.
  EXPECT_HR(broken, node.Peek()->ParseElement(neither, nullptr, false)) << "the parser's error";
  EXPECT_EQ(document, Saved(fromText)) << "items, compositions and schedule unchanged";
  EXPECT_HR(E_INVALIDARG, fromText->LoadFromXML(nullptr, 0));
  // Empty text is refused as an argument, like null, and is not handed to the parser as a broken
  // document.
  EXPECT_HR(E_INVALIDARG, fromText->LoadFromXML(CComBSTR(u""), 0));
}

// Bytes of a stream from `from` to its end.
std::vector<BYTE> StreamBytes(IStream* stream, ULONGLONG from = 0) {
  STATSTG stat{};
  stream->Stat(&stat, STATFLAG_NONAME);
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(from);
  stream->Seek(at, STREAM_SEEK_SET, nullptr);
  std::vector<BYTE> bytes(static_cast<size_t>(stat.cbSize.QuadPart - from));
  ULONG read = 0;
  if (!bytes.empty()) stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
  return bytes;
}

// A seek by zero from the current place reports the position without moving it.
ULONGLONG Position(IStream* stream) {
  ULARGE_INTEGER at{};
  stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &at);
  return at.QuadPart;
}

TEST_F(CharGenShellTest, StreamSaveThenLoadRestoresTheGenerator) {
  AddTitle(cg_, u"title");
  const std::u16string document = Whole(cg_);
  ULARGE_INTEGER size{};
  ASSERT_HR(S_OK, cg_->GetSizeMax(&size));
  // An upper bound, not the exact size: two bytes a character plus 16. The saved form below needs
  // two bytes a character plus 6, so a document of 100 characters announces 216 and writes 206.
  EXPECT_EQ(document.size() * 2 + 16, size.QuadPart);

  CComPtr<IStream> stream;
  ASSERT_HR(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
  ASSERT_HR(S_OK, cg_->Save(stream, TRUE));
  const std::vector<BYTE> bytes = StreamBytes(stream);
  ASSERT_EQ(4 + document.size() * 2 + 2, bytes.size()) << "count, text and its zero";
  // The count is in bytes and includes the closing zero character, but not its own four bytes.
  EXPECT_EQ(document.size() * 2 + 2, *reinterpret_cast<const ULONG*>(bytes.data()));
  // The bitwise or is zero only if both bytes of the last character are.
  EXPECT_EQ(0, bytes[bytes.size() - 1] | bytes[bytes.size() - 2]);

  ASSERT_HR(S_OK, stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr));
  CComObject<CCoCharGen>* fresh = Fresh();
  ASSERT_HR(S_OK, fresh->Load(stream));
  // Load stops exactly behind its string, so whatever a container stored after it in the same
  // stream can be read next.
  EXPECT_EQ(bytes.size(), Position(stream));
  EXPECT_EQ(1, Items(fresh));
  EXPECT_EQ(Saved(cg_), Saved(fresh));
  EXPECT_HR(E_POINTER, fresh->Load(nullptr));
  EXPECT_HR(E_POINTER, fresh->GetSizeMax(nullptr));
}

// Streams that do not hold one string: each read fails and leaves the position where it began
// (after three bytes of something else), and the generator unchanged.
TEST_F(CharGenShellTest, StreamStringsThatAreRefused) {
  AddTitle(cg_, u"title");
  const std::u16string document = Saved(cg_);
  struct Case {
    const char* what;
    std::vector<BYTE> bytes;  // after the three leading bytes
    HRESULT hr;
  };
  // Gives the four bytes of a length in the machine's own byte order, the way the save test reads
  // the count.
  const auto count = [](ULONG n) {
    std::vector<BYTE> b(4);
    std::memcpy(b.data(), &n, 4);
    return b;
  };
  auto padded = [&](ULONG n, std::vector<BYTE> tail) {
    std::vector<BYTE> b = count(n);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  // In order: a count refused with a code of its own although just 16 bytes follow, a count of
  // half a character, two of the four count bytes, 8 bytes announced with 4 present, and a
  // complete string that ends in 'b' instead of zero.
  const Case cases[] = {
      {"announces 0x100001 bytes", padded(0x100001, std::vector<BYTE>(16, 'a')), E_ACCESSDENIED},
      {"n = 1", padded(1, {0}), E_FAIL},
      {"short count", {2, 0}, E_FAIL},
      {"fewer bytes than announced", padded(8, {'a', 0, 0, 0}), E_FAIL},
      {"last character not zero", padded(4, {'a', 0, 'b', 0}), E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CComPtr<IStream> stream;
    ASSERT_HR(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
    // The three leading bytes make the starting position differ from 0, so a loader that rewound
    // to the beginning of the stream instead of to where it started would be caught.
    std::vector<BYTE> all(3 + c.bytes.size(), 'x');
    std::copy(c.bytes.begin(), c.bytes.end(), all.begin() + 3);
    ASSERT_HR(S_OK, stream->Write(all.data(), static_cast<ULONG>(all.size()), nullptr));
    LARGE_INTEGER three{};
    three.QuadPart = 3;
    ASSERT_HR(S_OK, stream->Seek(three, STREAM_SEEK_SET, nullptr));
    EXPECT_HR(c.hr, cg_->Load(stream));
    EXPECT_EQ(3u, Position(stream));
    // Checked after every case with the same generator, so a load that cleared the items before it
    // failed would show at once.
    EXPECT_EQ(document, Saved(cg_));
  }
}

TEST_F(CharGenShellTest, ContainerAndFilterSlotsWithoutAGraph) {
  CComPtr<IConnectionPoint> point;
  EXPECT_HR(S_OK, cg_->FindConnectionPoint(IID_IZrCharGenEvents, &point));
  IID iid{};
  ASSERT_HR(S_OK, point->GetConnectionInterface(&iid));
  EXPECT_TRUE(IsEqualIID(IID_IZrCharGenEvents, iid));
  CComPtr<IConnectionPointContainer> back;
  EXPECT_HR(S_OK, point->GetConnectionPointContainer(&back));
  // Compared through IUnknown, because COM guarantees one pointer per object for that interface
  // alone; the container's own pointer may differ.
  CComPtr<IUnknown> identity;
  ASSERT_HR(S_OK, back->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity.p)));
  EXPECT_EQ(cg_->GetUnknown(), identity.p);
  CComPtr<IConnectionPoint> other;
  EXPECT_HR(CONNECT_E_NOCONNECTION, cg_->FindConnectionPoint(IID_IDispatch, &other));
  EXPECT_HR(E_POINTER, cg_->FindConnectionPoint(IID_IZrCharGenEvents, nullptr));
  CComPtr<IEnumConnectionPoints> points;
  ASSERT_HR(S_OK, cg_->EnumConnectionPoints(&points));
  IConnectionPoint* listed[2] = {};
  ULONG fetched = 0;
  // Two are asked for and one exists, so Next gives S_FALSE and the number fetched. It is the same
  // object that FindConnectionPoint returned.
  EXPECT_HR(S_FALSE, points->Next(2, listed, &fetched));
  ASSERT_EQ(1u, fetched);
  EXPECT_EQ(point.p, listed[0]);
  // The enumerator added a reference for the caller, and the plain array does not release it.
  listed[0]->Release();

  struct PinCase {
    const char16_t* id;
    HRESULT hr;
  };
  // Pin identifiers are matched with their case, so "in" is not found, unlike the reserved setting
  // names. The pointer must be set exactly when the call succeeds.
  for (const PinCase& c : {PinCase{u"In", S_OK}, PinCase{u"Out", S_OK}, PinCase{u"in", VFW_E_NOT_FOUND},
                           PinCase{u"Nope", VFW_E_NOT_FOUND}}) {
    CComPtr<IPin> pin;
    EXPECT_HR(c.hr, cg_->FindPin(c.id, &pin)) << Narrow(c.id);
    EXPECT_EQ(c.hr == S_OK, pin != nullptr);
  }
  EXPECT_HR(E_POINTER, cg_->FindPin(u"In", nullptr));
  LPWSTR vendor = nullptr;
  EXPECT_HR(E_NOTIMPL, cg_->QueryVendorInfo(&vendor));

  ASSERT_HR(S_OK, cg_->MixingStop());
  {
    // Unconnected pins do not keep the filter from running: the start and the stop run once.
    corvane::test::LogCapture log;
    EXPECT_HR(S_OK, cg_->Run(0));
    FILTER_STATE running = State_Stopped;
    ASSERT_HR(S_OK, cg_->GetState(0, &running));
    EXPECT_EQ(State_Running, running);
    EXPECT_HR(S_OK, cg_->Stop());
    EXPECT_EQ(1u, log.Matching(u"CCoCharGen::OnStart()").size());
  }
  // Begins with the opposite of the expected state, so a call that succeeds without writing its
  // output fails the check.
  FILTER_STATE state = State_Running;
  ASSERT_HR(S_OK, cg_->GetState(0, &state));
  EXPECT_EQ(State_Stopped, state);
  EXPECT_HR(E_POINTER, cg_->GetState(0, nullptr));

  CComPtr<ITypeInfo> info;
  ASSERT_HR(S_OK, cg_->GetClassInfo(&info));
  TYPEATTR* attr = nullptr;
  ASSERT_HR(S_OK, info->GetTypeAttr(&attr));
  EXPECT_TRUE(IsEqualGUID(CLSID_CoZrCharGen, attr->guid));
  EXPECT_EQ(TKIND_COCLASS, attr->typekind);
  // The attributes belong to the type information and have to go back through it, so this comes
  // after the last use of attr and while info is still held.
  info->ReleaseTypeAttr(attr);
}

}  // namespace
