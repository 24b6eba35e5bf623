// Live-object counts of every reference-counted class, for the leak checks at the end of
// end-to-end runs: the library's objects (CBaseObject, scombase::CUnknown) and those of the
// components (XML documents, GPU effect managers and effects, media platform objects).
//
// A build without the GPU effect manager or the media platform (the Windows build) defines
// KIV_LIVE_GLEFFECT or KIV_LIVE_MEDIA as 0: that component's count stays 0.
#pragma once

#include <string>

#include "kiv/platform.h"

#ifndef KIV_LIVE_GLEFFECT
#define KIV_LIVE_GLEFFECT 1
#endif
#ifndef KIV_LIVE_MEDIA
#define KIV_LIVE_MEDIA 1
#endif

KIV_API long KIVXmlLiveObjects(void);
KIV_API long KIVGLEffectLiveObjects(void);
KIV_API long KIVMediaLiveObjects(void);

namespace kivtest {

struct LiveObjects {
  long library = 0;  // CBaseObject and scombase::CUnknown, when the library is linked in
  long xml = 0;
  long gl = 0;
  long media = 0;
  bool operator==(const LiveObjects&) const = default;
  std::string Describe() const {
    return "library " + std::to_string(library) + ", xml " + std::to_string(xml) + ", gl " + std::to_string(gl) +
           ", media " + std::to_string(media);
  }
};

// The components' counts; `library` is left for the caller that links the library's units.
inline LiveObjects ComponentLiveObjects() {
  LiveObjects live;
  live.xml = KIVXmlLiveObjects();
#if KIV_LIVE_GLEFFECT
  live.gl = KIVGLEffectLiveObjects();
#endif
#if KIV_LIVE_MEDIA
  live.media = KIVMediaLiveObjects();
#endif
  return live;
}

}  // namespace kivtest
