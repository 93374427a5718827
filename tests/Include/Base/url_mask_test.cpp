// Addresses as the logs show them: the name part of a masked address and parameter lines that
// hold addresses keep user names, passwords and secret query values out.
#include <gtest/gtest.h>

#include "Base/VxUrlMask.h"

namespace {

struct MaskCase {
  const char* what;
  const char16_t* text;
  const char16_t* shown;
};

TEST(UrlMask, NamePartsOfAddressesShowNoSecrets) {
  const MaskCase cases[] = {
      {"a path", u"rtmp://bob:s3cret@cdn.example/live/stream1", u"stream1"},
      {"no path after the host", u"srt://bob:s3cret@relay.example", u"***@relay.example"},
      {"a secret query", u"https://h.example/live.m3u8?token=T0K", u"live.m3u8?token=***"},
      {"a port", u"rtmp://bob:s3cret@cdn.example:1935", u"***@cdn.example:1935"},
      {"a local file", u"/clips/a.mp4", u"a.mp4"},
      {"a Windows path", u"C:\\clips\\a.mp4", u"a.mp4"},
  };
  for (const MaskCase& c : cases) EXPECT_EQ(std::u16string(c.shown), MaskUrlName(c.text)) << c.what;
}

TEST(UrlMask, EveryAddressOfAParameterLineIsMasked) {
  const MaskCase cases[] = {
      {"two quoted addresses", u"in=1 a='rtmp://bob:s3cret@cdn/x' b=\"srt://eve:hunter2@relay:9000\" out=2",
       u"in=1 a='rtmp://***@cdn/x' b=\"srt://***@relay:9000\" out=2"},
      {"unquoted, with a secret query", u"url=https://h/x.m3u8?token=T0K&a=1 loop=true",
       u"url=https://h/x.m3u8?token=***&a=1 loop=true"},
      {"at the end of the line", u"backup=udp://u:p@239.1.1.1:1234", u"backup=udp://***@239.1.1.1:1234"},
      {"no address", u"in=1 out=2 decode='ffmpeg'", u"in=1 out=2 decode='ffmpeg'"},
      {"empty", u"", u""},
  };
  for (const MaskCase& c : cases) EXPECT_EQ(std::u16string(c.shown), MaskUrlsInLine(c.text)) << c.what;
}

}  // namespace
