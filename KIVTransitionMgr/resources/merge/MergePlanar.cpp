// Planar frames of the merge resource: the luma keys on packed work pictures converted from and
// back to 4:2:0; the other types show the to picture.
#include "MergeTransResourceObj.h"

#include "MergeKeyRows.h"

HRESULT CMergeTransResourceObj::DoTransitions(YUVImage* out, const YUVImage* from, const YUVImage* to,
                                              const TransParam* param) {
  CKIVLock hold(m_lock.get());
  if (!pictures::PlanarCallValid(out, from, to, param)) return E_FAIL;
  if (FrameWithoutVideo(*param, [&] { pictures::CopyPlanar(out, to); })) return S_OK;
  if (!EnsureVideo(to->width, to->height)) return E_FAIL;
  const double progress = param->currentPos / param->totalLen;
  const KeyRow row = CompositionOf(m_mergeType).planarRow;
  if (!row) {
    // Gray, alpha and shader merges have no planar rendering: the frame is chosen and the to picture shown.
    if (!ChooseFrame(progress)) return E_FAIL;
    pictures::CopyPlanar(out, to);
    return S_OK;
  }
  const auto& img = kiv::ImageProc();
  CreateWorkImages();
  if (!m_fromPicture || !m_toPicture || !m_outPicture || !m_mergePicture) {
    ReleaseWorkImages();
    return E_OUTOFMEMORY;
  }
  img.YUVToImage(m_fromPicture, from->planeY, from->strideY, from->planeU, from->strideU, from->planeV, from->strideV);
  img.YUVToImage(m_toPicture, to->planeY, to->strideY, to->planeU, to->strideU, to->planeV, to->strideV);
  const MediaFrame* frame = ChooseFrame(progress);
  if (!frame) {
    ReleaseWorkImages();
    return E_FAIL;
  }
  img.YUVToImage2(m_mergePicture, frame->planeY, frame->strideY, frame->planeU, frame->strideU, frame->planeV,
                  frame->strideV);
  merge_keys::KeyPictures(row, m_outPicture, m_mergePicture, m_fromPicture, m_toPicture, m_width, m_height);
  img.ImageToYUV(out->planeY, out->strideY, out->planeU, out->strideU, out->planeV, out->strideV, m_outPicture);
  ReleaseWorkImages();
  return S_OK;
}
