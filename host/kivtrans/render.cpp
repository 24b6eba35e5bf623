/*
 * Turns a transition into numbered frames behind one interface, either by playing its media stream
 * or by calling its rendering slots with a time in seconds. The stream path tracks the reader's
 * position and seeks only on a jump. The direct path fits both pictures to the frame once,
 * restores work copies for each attempt and may change over to the other slot for good. Both set
 * size, rate and frame count on construction and report a frame they cannot make through Fail.
 */
#include "render.h"

#include <cmath>
#include <cstdio>

#include "util.h"

namespace kivtrans {

namespace {

std::string NameOf(IKIVResource* resource) {
  BSTR name = nullptr;
  resource->GetName(&name);
  return TakeBstr(name);
}

// Frame count of a natural length at `rate`, as the frame stream counts it at 25 per second.
int FrameCountOf(IKIVResource* resource, double rate) {
  // Truncates to whole frames; the 1e-9 keeps a product that floating point leaves a hair under a
  // whole number from losing a frame. 2000 ms at 25 per second gives 50.
  int32_t ms = 0;
  resource->GetDuration(&ms);
  return static_cast<int>(static_cast<double>(ms) / 1000.0 * rate + 1e-9);
}

// Takes over the caller's references to the stream and its info and releases both at the end.
// `m_position` must match the frame the stream would yield next, or a wrong frame is read without
// a seek.
class StreamSource : public FrameSource {
 public:
  StreamSource(IMediaStream* stream, IStreamInfo* info) : m_stream(stream), m_info(info) {
    const VideoFormat* video = info->GetVideoFormat();
    m_width = video->width;
    m_height = video->height;
    m_rate = video->frameRate > 0 ? video->frameRate : kFrameRate;
    m_frames = video->frameCount + 1;
  }
  ~StreamSource() override {
    m_info->Release();
    m_stream->Release();
  }

  void Render(int index, Picture& out) override {
    // Frames asked for in order need no seek. For a jump to frame 10 at 25 per second the target
    // is 10.5 / 25 = 0.42 s, inside the frame's 0.40 to 0.44 s.
    if (index != m_position) {
      // Seek lands on the frame whose interval holds the time: aim at the middle of the frame.
      m_stream->Seek((index + 0.5) / m_rate, 1);
      m_position = index;
    }
    MediaFrame* frame = m_stream->ReadFrame();
    if (!frame) Fail(kExitFailure, "the media stream yields no frame " + std::to_string(index));
    if (frame->width != m_width || frame->height != m_height)
      Fail(kExitFailure, "the media stream changed its frame size");
    out.FromMediaFrame(*frame);
    m_stream->NextFrame();
    ++m_position;
  }

  void RenderAt(double progress, Picture& out) override {
    // The stream has whole frames only, so progress is rounded to the nearest: 0.5 with 51 frames
    // gives 0.5 * 50 = frame 25.
    Render(static_cast<int>(std::lround(progress * (m_frames - 1))), out);
  }

 private:
  IMediaStream* m_stream;
  IStreamInfo* m_info;
  int m_position = 0;
};

class DirectSource : public ChangingSource {
 public:
  DirectSource(IKIVResource* resource, const Image& from, const Image& to, int width, int height, bool planar,
               bool quiet, Timing timing, Fit fit, bool otherSlot)
      : m_resource(resource), m_planar(planar), m_quiet(quiet), m_otherSlot(otherSlot), m_fit(fit),
        m_from(width, height), m_to(width, height), m_fromWork(width, height), m_toWork(width, height) {
    m_width = width;
    m_height = height;
    m_rate = timing.rate;
    // A given length is rounded to whole frames and `m_totalLen` derived from that count, so that
    // the last index falls exactly on the end: 1.5 s at 25 per second is 37.5, rounded to 38, and
    // frame 38 is rendered at 38 / 25 = 1.52 s.
    const int count = timing.duration > 0 ? static_cast<int>(std::lround(timing.duration * m_rate))
                                          : FrameCountOf(resource, m_rate);
    m_frames = count + 1;
    m_totalLen = count / m_rate;
    SetPictures(from, to);
    BSTR id = nullptr;
    resource->GetID(&id);
    std::u16string wide = id ? std::u16string(id, SysStringLen(id)) : std::u16string();
    SysFreeString(id);
    // Caps the identifier at 39 units; `m_param` starts zeroed, so elements of `transId` after the
    // copied ones stay zero.
    wide.resize(std::min<size_t>(wide.size(), 39));
    std::copy(wide.begin(), wide.end(), m_param.transId);
    m_resource->AddRef();  // last: the destructor runs only for a finished constructor
  }
  ~DirectSource() override { m_resource->Release(); }

  void SetPictures(const Image& from, const Image& to) override {
    Place(from, m_from);
    Place(to, m_to);
    // An earlier frame may have flipped `m_planar`, so pictures set later are made ready in the
    // form that proved to work.
    if (m_planar) {
      m_from.AsPlanar();
      m_to.AsPlanar();
    }
  }

  void Render(int index, Picture& out) override { RenderParam(index / m_rate, out); }

  void RenderAt(double progress, Picture& out) override { RenderParam(progress * m_totalLen, out); }

 private:
  // A picture fitted to the frame; one of the frame's size (a clip's frame) copied as it is.
  void Place(const Image& picture, Picture& into) {
    if (picture.Width() == m_width && picture.Height() == m_height) {
      CopyImage(into.Packed(), picture.get());
    } else {
      Image fitted = picture.Fitted(m_width, m_height, m_fit);
      CopyImage(into.Packed(), fitted.get());
    }
    into.MarkPacked();
  }

  // Renders from copies: a transition may write into the pictures it is given (a merge layer's
  // alpha, say), and the next frame must see them as they were.
  bool Try(bool planar, Picture& out) {
    // Restored on each attempt, in the form this slot takes, so that a second slot does not see
    // what a failed first one wrote into its inputs.
    m_fromWork.RestoreFrom(m_from, planar);
    m_toWork.RestoreFrom(m_to, planar);
    if (planar) {
      if (FAILED(m_resource->DoTransitions(out.Planar(), m_fromWork.Planar(), m_toWork.Planar(), &m_param))) return false;
      out.MarkPlanar();
    } else {
      if (FAILED(m_resource->DoImageTransitions(out.Packed(), m_fromWork.Packed(), m_toWork.Packed(), &m_param)))
        return false;
      out.MarkPacked();
    }
    return true;
  }

  // Tries the current slot, then the other one if allowed. Success there flips `m_planar` and sets
  // `m_switched`, so later frames go straight to the working slot, the note appears at most once,
  // and a later failure is final. When both fail nothing is flipped, and another frame would try
  // both again.
  void RenderParam(double currentPos, Picture& out) {
    m_param.totalLen = m_totalLen;
    m_param.currentPos = currentPos;
    if (Try(m_planar, out)) return;
    if (m_otherSlot && !m_switched && Try(!m_planar, out)) {
      m_switched = true;
      m_planar = !m_planar;
      if (!m_quiet)
        std::fprintf(stderr, "kivtrans: note: \"%s\" renders %s pictures only; using %s\n", NameOf(m_resource).c_str(),
                     m_planar ? "planar" : "packed", m_planar ? "DoTransitions" : "DoImageTransitions");
      return;
    }
    const char* call = m_planar ? "DoTransitions" : "DoImageTransitions";
    if (!m_otherSlot || m_switched)  // the other call was not tried for this frame
      Fail(kExitFailure, "\"" + NameOf(m_resource) + "\" does not render through " + call +
                             " (the library's log tells why)");
    Fail(kExitFailure, "\"" + NameOf(m_resource) + "\" renders neither through DoImageTransitions nor through "
                       "DoTransitions (the library's log tells why)");
  }

  IKIVResource* m_resource;
  bool m_planar, m_quiet, m_otherSlot, m_switched = false;
  Fit m_fit;
  Picture m_from, m_to;          // the pictures as given
  Picture m_fromWork, m_toWork;  // what a frame is rendered from
  TransParam m_param{};
  double m_totalLen = 0;
};

}  // namespace

std::unique_ptr<FrameSource> OpenStream(IKIVResource* resource, const std::string& fromPath, const std::string& toPath) {
  for (const std::string& path : {fromPath, toPath})
    if (!path.empty()) Image::Load(path);  // a clear message for a picture that cannot be read
  std::u16string from = Utf16(fromPath), to = Utf16(toPath);
  IMediaStream* stream = nullptr;
  if (FAILED(resource->CreateMediaStreamWithResource(fromPath.empty() ? nullptr : from.c_str(),
                                                     toPath.empty() ? nullptr : to.c_str(), &stream)) ||
      !stream)
    UsageFail("the transition's media stream cannot load its pictures (" +
              (fromPath.empty() ? std::string("TrFrom.bmp and TrTo.bmp of the resource folder") : fromPath + ", " + toPath) +
              ")");
  IStreamInfo* info = nullptr;
  if (FAILED(stream->GetStreamInfo(&info)) || !info || !info->GetVideoFormat()) {
    if (info) info->Release();
    stream->Release();
    Fail(kExitFailure, "the transition's media stream has no video format");
  }
  // From here the source owns both references; the failure path above has to release them itself.
  return std::make_unique<StreamSource>(stream, info);
}

std::unique_ptr<FrameSource> OpenDirect(IKIVResource* resource, const Image& from, const Image& to, int width,
                                        int height, bool planar, bool quiet, Timing timing, Fit fit, bool otherSlot) {
  return std::make_unique<DirectSource>(resource, from, to, width, height, planar, quiet, timing, fit, otherSlot);
}

std::unique_ptr<ChangingSource> OpenChanging(IKIVResource* resource, const Image& from, const Image& to, int width,
                                             int height, bool planar, Timing timing, Fit fit) {
  return std::make_unique<DirectSource>(resource, from, to, width, height, planar, false, timing, fit, true);
}

}  // namespace kivtrans
