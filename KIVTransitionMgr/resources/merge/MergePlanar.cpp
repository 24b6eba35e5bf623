// Planar frames of the merge resource: the luma keys on packed work pictures converted from and
// back to 4:2:0; the other types show the to picture.
//
// The frame goes through in strips of a few rows: each strip of the merge frame, from and to is
// converted into packed work pictures of the strip's size, keyed and converted back into out while
// it is still in the cache, so that no full-size packed picture is written and read again. Every
// conversion is row by row (4:2:0 chroma rows by pairs, and a strip starts on an even row), so
// the strips give the bytes of the whole-frame conversions exactly. The merge strip is converted
// first: its luma sums tell which of from and to the key takes pixels from, and a picture the
// strip does not show is not converted; a strip that shows one picture alone is that picture
// converted back, with no key. Before that, the ranges of the merge strip's planes may tell
// already that it shows from or to alone: then the merge strip is not converted either.
#include "MergeTransResourceObj.h"

#include <algorithm>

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
  const MediaFrame* frame = ChooseFrame(progress);
  if (!frame) return E_FAIL;
  const int32_t strip = std::min(kPlanarStripRows, m_height);
  CreateWorkImages(strip);
  for (int32_t top = 0; top < m_height; top += strip) {
    const int32_t rows = std::min(strip, m_height - top);
    if (rows != strip) {  // the last, shorter strip gets pictures of its own size
      ReleaseWorkImages();
      CreateWorkImages(rows);
    }
    if (!m_fromPicture || !m_toPicture || !m_outPicture || !m_mergePicture) {
      ReleaseWorkImages();
      return E_OUTOFMEMORY;
    }
    KeyStrip(row, *out, *from, *to, *frame, top);
  }
  // The work pictures live for one frame: samples of the shared allocator go back to its pool.
  ReleaseWorkImages();
  return S_OK;
}

namespace {

// The planes of a picture from luma row `top` (even) on.
struct StripPlanes {
  BYTE *y, *u, *v;
};
template <class Planes>
StripPlanes PlanesFrom(const Planes& p, int32_t top) {
  return {const_cast<BYTE*>(p.planeY) + static_cast<ptrdiff_t>(top) * p.strideY,
          const_cast<BYTE*>(p.planeU) + static_cast<ptrdiff_t>(top / 2) * p.strideU,
          const_cast<BYTE*>(p.planeV) + static_cast<ptrdiff_t>(top / 2) * p.strideV};
}

}  // namespace

void CMergeTransResourceObj::KeyStrip(KeyRow row, const YUVImage& out, const YUVImage& from, const YUVImage& to,
                                      const MediaFrame& frame, int32_t top) {
  const auto& img = kiv::ImageProc();
  const StripPlanes f = PlanesFrom(from, top), t = PlanesFrom(to, top), m = PlanesFrom(frame, top),
                    o = PlanesFrom(out, top);
  const int32_t rows = img.GetImageHeight(m_outPicture);
  unsigned sources = SourceOfPlaneRanges(row, frame, top, rows);
  if (!sources) {
    img.YUVToImage2(m_mergePicture, m.y, frame.strideY, m.u, frame.strideU, m.v, frame.strideV);
    sources = merge_keys::SourcesOfRows(row, img.GetImageBits(m_mergePicture), img.GetImagePitch(m_mergePicture),
                                        m_width, rows);
  }
  if (sources & merge_keys::kFromSource)
    img.YUVToImage(m_fromPicture, f.y, from.strideY, f.u, from.strideU, f.v, from.strideV);
  if (sources & merge_keys::kToSource) img.YUVToImage(m_toPicture, t.y, to.strideY, t.u, to.strideU, t.v, to.strideV);
  // The key's pixels are whole pixels of one picture each, so a strip of one picture is that picture.
  HIMAGE keyed = m_outPicture;
  if (sources == merge_keys::kFromSource)
    keyed = m_fromPicture;
  else if (sources == merge_keys::kToSource)
    keyed = m_toPicture;
  else if (sources == merge_keys::kMergeSource)
    keyed = m_mergePicture;
  else
    merge_keys::KeyPictures(row, m_outPicture, m_mergePicture, m_fromPicture, m_toPicture, m_width, rows);
  img.ImageToYUV(o.y, out.strideY, o.u, out.strideU, o.v, out.strideV, keyed);
}

unsigned CMergeTransResourceObj::SourceOfPlaneRanges(KeyRow row, const MediaFrame& frame, int32_t top, int32_t rows) {
  const auto& img = kiv::ImageProc();
  BYTE* corners = img.GetImageBits(m_cornerPicture);
  if (!corners) return 0;
  const StripPlanes m = PlanesFrom(frame, top);
  BYTE low[3] = {255, 255, 255}, high[3] = {0, 0, 0};
  const int32_t chromaWidth = (m_width + 1) / 2, chromaRows = (rows + 1) / 2;
  merge_keys::RangeOfBytes(m.y, frame.strideY, m_width, rows, low[0], high[0]);
  merge_keys::RangeOfBytes(m.u, frame.strideU, chromaWidth, chromaRows, low[1], high[1]);
  merge_keys::RangeOfBytes(m.v, frame.strideV, chromaWidth, chromaRows, low[2], high[2]);
  // Corner c takes the top of Y's range where bit 0 is set, of U's where bit 1 is, of V's where bit
  // 2 is; it is the 2 x 2 pixels from column 2c. Each channel of the conversion is a clamped sum of
  // terms that each grow or fall with one plane's value, so over the box of the three ranges its
  // smallest and largest values lie at corners: the corners' luma sum bounds hold every pixel's sum.
  BYTE y[2][16], u[8], v[8];
  for (int c = 0; c < 8; ++c) {
    y[0][2 * c] = y[0][2 * c + 1] = y[1][2 * c] = y[1][2 * c + 1] = c & 1 ? high[0] : low[0];
    u[c] = c & 2 ? high[1] : low[1];
    v[c] = c & 4 ? high[2] : low[2];
  }
  if (!img.YUVToImage2(m_cornerPicture, y[0], 16, u, 8, v, 8)) return 0;
  uint32_t lowSum, highSum;
  merge_keys::LumaSumBounds(corners, 16, lowSum, highSum);  // one row: both are alike
  const unsigned sources = merge_keys::SourcesOfSumRange(row, lowSum, highSum);
  return sources == merge_keys::kFromSource || sources == merge_keys::kToSource ? sources : 0;
}
