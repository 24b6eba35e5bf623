// A transition played as a media stream: 25 frames per second over the resource's natural
// length, each frame rendered packed through the resource and handed out as planar 4:2:0.
#pragma once

#include <memory>
#include <vector>

#include "BaseObject.h"
#include "KIVLock.h"
#include "Ref.h"
#include "StreamInfo.h"
#include "kiv/transition.h"
#include "seams/components.h"

class CTransStreamObj : public CComObject<IMediaStream> {
 public:
  CTransStreamObj() = default;
  ~CTransStreamObj() override;

  // Null out: E_FAIL. IUnknown and IMediaStream: the stream itself.
  HRESULT QueryInterface(REFIID iid, void** out) override;
  HRESULT GetStreamInfo(IStreamInfo** out) override;
  HRESULT Unsupported() override { return E_NOTIMPL; }
  double Seek(double seconds, int32_t flag) override;
  MediaFrame* ReadFrame() override;
  int32_t NextFrame() override;
  double GetPosition() override;

  // Takes a reference to the resource and loads both pictures (null paths: the default
  // pictures "TrFrom.bmp" and "TrTo.bmp" of the recorded resource folder). A picture that cannot
  // be read fails the attachment with one log line naming it and the reason (each failed stream
  // creation is one line: nothing is retried).
  bool AttachResource(IVideoTransResource* resource, const WCHAR* fromPath, const WCHAR* toPath);
  bool LoadPictures(const WCHAR* fromPath, const WCHAR* toPath);

 private:
  static MediaFrame* CreateFrame(int32_t width, int32_t height);
  // The two pictures as planar 4:2:0, made once, for resources that render only planar pictures.
  bool PreparePlanarPictures();
  static void FreeFrame(MediaFrame* frame);
  struct FrameDeleter {
    void operator()(MediaFrame* frame) const { FreeFrame(frame); }
  };

  int64_t m_position = 0;
  std::unique_ptr<MediaFrame, FrameDeleter> m_frame;
  Ref<CStreamInfo> m_streamInfo;
  Ref<IVideoTransResource> m_resource;
  kiv::OwnedImage m_fromPicture;
  kiv::OwnedImage m_toPicture;
  kiv::OwnedImage m_workImage;
  std::vector<BYTE> m_fromPlanes, m_toPlanes;
  YUVImage m_fromPlanar{}, m_toPlanar{};
  CKIVSection m_lock;
};
