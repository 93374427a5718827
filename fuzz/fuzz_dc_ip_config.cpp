// The DELTACAST IP configuration read from `dc.ip_config` as JSON text, for both sides: whatever
// the text, no exception leaves the read and the record stays within its fields.
#include <cstdint>
#include <string>

#include "DCIPConfig.h"
#include "XML/XMLProps.h"
#include "win/utf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (text.find('\0') != std::string::npos || (!text.empty() && (text[0] == '/' || text.find(':') != std::string::npos)))
    return 0;  // locations would open files
  const std::u16string value = corvane::win::ToUtf16(text);
  for (auto side : {DCHelper::eIPSide::Receive, DCHelper::eIPSide::Transmit}) {
    XMLNodePtr props;
    if (FAILED(CoXMLNode::CreateNamed(props, u"props", nullptr))) return 0;
    PropsStringSet(props, u"dc.ip_config", value.c_str(), true, false);
    DC_IP_CONFIG config{};
    DCHelper::IPConfigRead(props, side, &config);
  }
  return 0;
}
