// Frames of one transition, in the two ways a host gets them: played through the transition's own
// media stream, or rendered directly through DoImageTransitions / DoTransitions at any size.
#pragma once

#include <memory>
#include <string>

#include "picture.h"

namespace kivtrans {

inline constexpr double kFrameRate = 25.0;

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  int Width() const { return m_width; }
  int Height() const { return m_height; }
  // Frames of the whole transition: positions 0 to frameCount, the last one the finished transition.
  int FrameCount() const { return m_frames; }
  double FrameRate() const { return m_rate; }
  // Renders frame `index` (0 .. FrameCount() - 1) into `out`, of Width() x Height().
  virtual void Render(int index, Picture& out) = 0;
  // Renders the picture at `progress` (0 = from, 1 = to) as exactly as the source can.
  virtual void RenderAt(double progress, Picture& out) = 0;

 protected:
  int m_width = 0, m_height = 0, m_frames = 0;
  double m_rate = kFrameRate;
};

// The rate and length of directly rendered frames: `rate` frames per second over `duration`
// seconds, or over the transition's own length when `duration` is 0.
struct Timing {
  double rate = kFrameRate;
  double duration = 0;
};

// A directly rendered source whose two pictures may change from frame to frame (video clips).
class ChangingSource : public FrameSource {
 public:
  // The pictures of the frames rendered next, fitted to the frame as the first ones were.
  virtual void SetPictures(const Image& from, const Image& to) = 0;
};

// Plays the transition through CreateMediaStreamWithResource; empty paths select the default
// pictures of the resource folder. Fail(2) when the pictures cannot be loaded.
std::unique_ptr<FrameSource> OpenStream(IKIVResource* resource, const std::string& fromPath, const std::string& toPath);

// Renders through the resource's rendering slots from two pictures scaled to width x height:
// DoTransitions when `planar`, DoImageTransitions otherwise. A transition that renders only the
// other kind of picture is rendered through the other slot (noted once on standard error unless
// `quiet`); with `otherSlot` false a failed slot fails the frame. Every frame is rendered from
// fresh copies of the two pictures, whatever a transition wrote into them before. Fail(1) when it
// renders neither.
std::unique_ptr<FrameSource> OpenDirect(IKIVResource* resource, const Image& from, const Image& to, int width,
                                        int height, bool planar, bool quiet = false, Timing timing = {},
                                        Fit fit = Fit::Stretch, bool otherSlot = true);
// Whether a transition of `kind` (the catalogue's: "plugin", "shader", ...) may be rendered through
// the other slot when its own fails: only a plug-in renders one kind of picture by design. A merge
// shows its to picture alone on the planar slot, so its packed frame failing is a failure.
inline bool MayUseTheOtherSlot(const std::string& kind) { return kind == "plugin"; }
// The same, with pictures that can be changed between frames.
std::unique_ptr<ChangingSource> OpenChanging(IKIVResource* resource, const Image& from, const Image& to, int width,
                                             int height, bool planar, Timing timing, Fit fit);

}  // namespace kivtrans
