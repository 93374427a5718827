// Content texts of any kind through the generator's ContentToXML in each mode (literal text, by
// name, always as a file): text lines, CSV tables, RSS and RDF feeds, XML fragments and schedules.
// A filled node must have a name and write XML that reads back. File names are kept inside the
// harness's own folder (which holds one file of each kind: a seed "news.txt" names it) and web
// addresses go to a proxy that refuses them, so that nothing outside is read.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "CoZrCharGen.h"
#include "InputFile.h"
#include "Items/CGContent.h"
#include "win/utf.h"

namespace {

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "check failed: %s\n", what);
  std::abort();
}

// The harness's folder (its name with "/" at its end), made once with one content file of each kind
// and the generator's registry file; a child removes it when the harness ends, however it ends.
const std::string& Folder() {
  static const std::string folder = [] {
    static FuzzPrivateFolder made;
    Check(!made.Path().empty(), "a private folder");
    const std::string dir = made.Path() + "/";
    std::ofstream(dir + "news.txt") << "one\r\ntwo [[logo.png]]\n<line-break/>three";
    std::ofstream(dir + "table.csv") << "a;b;\"c\"\"d\"\n\n<text color='red, 50'>x</text>;2";
    std::ofstream(dir + "feed.rss") << "<rss><channel><title>T</title><item><title>I</title></item></channel></rss>";
    std::ofstream(dir + "block.xml") << "<block><line><img path='pics\\a.png'/></line></block>";
    return dir;
  }();
  return folder;
}

// The generator, made once with its own registry file; web addresses go to a proxy that refuses.
CComObject<CCoCharGen>* Generator() {
  static CComObject<CCoCharGen>* generator = [] {
    setenv("CORVANE_REGISTRY", (Folder() + "registry").c_str(), 1);
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      setenv(name, "http://127.0.0.1:9", 1);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    CComObject<CCoCharGen>* made = nullptr;
    Check(SUCCEEDED(CComObject<CCoCharGen>::CreateInstance(&made)), "the generator");
    made->AddRef();
    return made;
  }();
  return generator;
}

void Convert(CCoCharGen* generator, const std::u16string& text, INT mode) {
  XMLNodePtr out = XMLParse::XMLNodeNew(u"content"), param = XMLParse::XMLNodeNew(u"param");
  std::u16string file;
  if (!generator->ContentToXML(text.c_str(), out.Peek(), param.Peek(), &file, mode)) return;
  Check(out.Peek()->NameRef()[0] != 0, "a filled node has a name");
  CComBSTR xml;
  Check(SUCCEEDED(out.Peek()->NodeSaveXML(&xml)) && xml.m_str, "a filled node writes");
  XMLNodePtr again = XMLParse::XMLNodeNew(u"again");
  Check(SUCCEEDED(again.Peek()->ParseElement(xml.m_str, nullptr, false)), "its XML reads back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  CCoCharGen* generator = Generator();
  const std::u16string text = corvane::win::ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
  Convert(generator, text, -1);
  // As a name, only the harness's own files: a text that is no address, its separators and drive
  // colons replaced, names a file in the harness's folder.
  std::u16string name = text;
  if (!IsWebAddress(name)) {
    for (char16_t& c : name)
      if (c == u'/' || c == u'\\' || c == u':') c = u'_';
    name = corvane::win::ToUtf16(Folder()) + name;
  }
  Convert(generator, name, 0);
  Convert(generator, name, 1);
  return 0;
}
