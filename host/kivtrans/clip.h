// Video clips as the from and to of a transition: decoded by FFmpeg, read forward frame by frame.
#pragma once

#include <memory>
#include <string>

#include "output.h"
#include "picture.h"
#include "render.h"

namespace kivtrans {

class VideoClip {
 public:
  // UsageFail (status 2) for a file FFmpeg cannot open or decode, or that holds no video.
  explicit VideoClip(const std::string& path);
  ~VideoClip();
  VideoClip(const VideoClip&) = delete;
  VideoClip& operator=(const VideoClip&) = delete;

  int Width() const { return m_width; }
  int Height() const { return m_height; }
  double Duration() const { return m_duration; }  // seconds
  double FrameRate() const { return m_rate; }
  const std::string& Path() const { return m_path; }
  // Starts reading at `seconds` from the clip's start.
  void SeekTo(double seconds);
  // The frame shown at `seconds` (the last frame past the end), as a packed picture; the times
  // asked after a SeekTo must not go back.
  const Image& FrameAt(double seconds);
  // The frame FrameAt gave last.
  const Image& Current() const { return m_picture; }

 private:
  bool DecodeNext();  // false at the end of the clip
  void Convert();

  std::string m_path;
  struct Objects;
  std::unique_ptr<Objects> m_ff;
  int m_width = 0, m_height = 0;
  double m_duration = 0, m_rate = 25;
  double m_shown = -1, m_next = -1;  // the start times of the frame held and of the one decoded after it
  bool m_ended = false, m_pending = false;  // pending: a frame decoded, not yet due
  bool m_held = false;  // a frame due, not yet converted
  Image m_picture;
};

// Whether FFmpeg reads `path` as a moving video (not a still picture the image library reads).
bool IsVideoClip(const std::string& path);

// The transition between two clips, both moving: the last `timing.duration` seconds of `from`
// (its natural length when 0) overlapping the first of `to`, at `timing.rate` (the from clip's
// rate when 0), each frame rendered between the two clips' frames of its time, fitted to width x
// height. A null clip stands for its still picture. UsageFail when a clip is shorter than the
// overlap.
std::unique_ptr<FrameSource> OpenClips(IKIVResource* resource, VideoClip* from, const Image& fromStill, VideoClip* to,
                                       const Image& toStill, int width, int height, bool planar, Timing timing, Fit fit);

// The whole edit of two clips: the from clip up to the overlap, the transition over it (as
// OpenClips renders it), the rest of the to clip; and, when either clip has sound, the sound of
// both, crossfaded over the overlap (a clip without sound is silence). UsageFail when a clip is
// shorter than the overlap or of no known length.
struct JoinedClips {
  std::unique_ptr<FrameSource> video;
  std::unique_ptr<AudioFeed> audio;  // null when neither clip has sound
};
JoinedClips JoinClips(IKIVResource* resource, VideoClip& from, VideoClip& to, int width, int height, bool planar,
                      Timing timing, Fit fit);

}  // namespace kivtrans
