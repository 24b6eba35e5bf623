// Every interface and class identifier against its registry form.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "kiv/gleffect.h"
#include "kiv/media.h"
#include "kiv/transition.h"

namespace {
// Formats each identifier the program is built with as registry text and compares it with a
// literal written out here. A wrong digit in a GUID would still compile, and only show when an
// interface is asked for and not found, so the table holds the expected text independently of the
// headers.
std::string Registry(const GUID& g) {
  // The text takes 32 digits, 4 hyphens and the terminating zero, 37 characters in all.
  char s[40];
  // Data1 to Data3 print as numbers, Data4 byte by byte in memory order; for IID_IUnknown its
  // bytes C0 00 and 00 00 00 00 00 46 become C000-000000000046.
  std::snprintf(s, sizeof s, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3, g.Data4[0],
                g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return s;
}
}  // namespace

TEST(Identifiers, MatchTheirRegistryForms) {
  struct Case {
    const GUID& id;
    const char* text;
  };
  const Case cases[] = {
      {IID_IUnknown, "00000000-0000-0000-C000-000000000046"},
      {IID_IKIVResourceMgr, "59BB4034-843F-4385-A8EB-E6F35C5F73F7"},
      {IID_IVideoTransMgr, "EE961181-3B03-4D14-8866-4E58D4DA4B64"},
      {IID_IKIVResource, "E2586EA0-8B5A-471A-89FF-C91ECF96A114"},
      {IID_IVideoTransResource, "E7EAAA70-16F6-46E6-AFE8-98CF1C5BC461"},
      {IID_IThumbnail, "673E8AE7-0AA1-4916-B65D-0929E9AACE0E"},
      {IID_IMediaStream, "E6C172B0-6D74-438F-81E0-433D92B2A627"},
      {IID_IStreamInfo, "58FE100C-DCD4-49DB-9930-326174CC0ECC"},
      {IID_IStreamInfoSrc, "A9AF814A-6F97-4A81-9453-4070EEC761BB"},
      {CLSID_VideoScaler, "FC2C8098-6C82-492A-926C-CBB964D12D3F"},
      {IID_IVideoScaler, "D7F70D4F-AAD6-4D92-9CE4-B95641E2D865"},
      {CLSID_FrameRateConverter, "315AB12E-ABFB-4327-A38A-2B0B886DF849"},
      {IID_IFrameRateConverter, "52752A39-9BD7-4333-BA14-6982882255FB"},
      {IID_IFilterInput, "8F310739-7304-4FB9-B4C4-FF7B3B48D98E"},
      {IID_IFilterOutput, "30D4D994-A15B-4C2E-8277-66D0A8AA1B4F"},
  };
  for (const Case& c : cases) EXPECT_EQ(Registry(c.id), c.text);
}
