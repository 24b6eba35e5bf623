// Whether a transition renders at all, told by one frame through its rendering slots: the media
// stream draws its frames through DoImageTransitions but keeps that call's status to itself, so a
// transition that cannot render plays as a stream of black frames. `list` and `render` ask first.
#pragma once

#include <string>

#include "library.h"

namespace kivtrans {

// The frame `list` and `render` test a transition with: what fails to render fails at any size and
// progress (a shader that does not compile, a merge video that cannot be opened), and at this size
// even a shader that loops until llvmpipe cuts it off passes within seconds. At progress 0 a merge
// transition decodes only its video's first frame (a third of the time of its middle frame).
inline constexpr int kProbeWidth = 32, kProbeHeight = 18;
inline constexpr double kProbeProgress = 0.0;

// Renders the frame at `progress` of `resource` from two plain pictures of width x height, through
// DoImageTransitions or, for a plug-in that renders planar pictures only, DoTransitions. False when
// that fails. Drops the render caches afterwards. The other slot is tried only where
// MayUseTheOtherSlot(kind) allows it: another transition whose packed frame fails cannot render (a
// merge shader without a GPU, whose planar slot shows the to picture alone).
bool RendersTestFrame(IKIVResource* resource, const std::string& kind, int width, int height, double progress);

// Empty when the transition renders its test frame (kProbeWidth x kProbeHeight at kProbeProgress);
// otherwise why not, as far as the host can tell from the transition's kind and files. An
// alpha-matte transition's matte is decoded first: the library renders one it cannot decode as a
// plain cut.
std::string WhyNotRendering(IKIVResource* resource, const TransitionInfo& info);

}  // namespace kivtrans
