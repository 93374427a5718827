// The writer tests' fixture: a private registry, log folder and object namespace, the writer's
// registry key with "config.save" off (unless a test keeps it), and the test encoder module's
// answers reset. Writers are made in process from the linked class (their providers can be
// looked at) or by class identifier through the manifest.
#pragma once
#include <cstdlib>
#include <fstream>
#include <string>

#include "CoVxWriter.h"
#include "support/Support.h"

namespace writer_test {

inline constexpr char16_t kWriterKey[] = u"Software\\Corvane\\Tessaly\\VxWriter";

inline void RegistryDword(LPCWSTR name, DWORD value) {
  RegSetKeyValueW(HKEY_CURRENT_USER, kWriterKey, name, REG_DWORD, &value, sizeof value);
}
inline void RegistryText(LPCWSTR name, LPCWSTR text) {
  RegSetKeyValueW(HKEY_CURRENT_USER, kWriterKey, name, REG_SZ, text,
                  static_cast<DWORD>((std::char_traits<char16_t>::length(text) + 1) * sizeof(char16_t)));
}

// A writer of the linked class, constructed in full; its creation result in `hr`.
inline CComPtr<CComObject<CCoVxWriter>> MakeWriter(HRESULT* hr = nullptr) {
  CComObject<CCoVxWriter>* made = nullptr;
  const HRESULT result = CComObject<CCoVxWriter>::CreateInstance(&made);
  if (hr) *hr = result;
  return CComPtr<CComObject<CCoVxWriter>>(made);
}

inline std::u16string Prop(IUnknown* object, LPCWSTR key) {
  CComQIPtr<IVxProps> props(object);
  CComBSTR value;
  if (props) props->PropsGet(CComBSTR(key), &value);
  return value.m_str ? value.m_str : u"";
}

inline std::u16string Attr(CoXMLNode* node, LPCWSTR path) {
  CComBSTR value;
  XMLParse::PropsGetStr(node, path, value);
  return value.m_str ? value.m_str : u"";
}

// The XML text of a node.
inline std::u16string Xml(CoXMLNode* node) {
  CComBSTR xml;
  if (node) node->NodeSaveXML(&xml);
  return xml.m_str ? xml.m_str : u"";
}

class WriterTest : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    unsetenv("CORVANE_TEST_WRITERFFM");
    unsetenv("CORVANE_TEST_WRITERFFM_CATALOG");
    RegistryDword(u"config.save", 0);
    // Back-end objects in process unless a test asks for the host.
    RegistryDword(u"external_process", 0);
  }
  void TearDown() override {
    CCoVxWriter::BackendMakersSet({});
    unsetenv("CORVANE_TEST_WRITERFFM");
    unsetenv("CORVANE_TEST_WRITERFFM_CATALOG");
    CoUninitialize();
    PrivateEnvTest::TearDown();
  }
  // A writer whose test encoder module answers with the catalog `catalog` (written to the test's folder).
  CComPtr<CComObject<CCoVxWriter>> MakeWriterWithCatalog(const char* catalog) {
    const auto path = Dir() / "catalog.xml";
    std::ofstream(path) << catalog;
    setenv("CORVANE_TEST_WRITERFFM_CATALOG", path.c_str(), 1);
    return MakeWriter();
  }
};

}  // namespace writer_test
