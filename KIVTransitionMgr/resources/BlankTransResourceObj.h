// The blank transition: a plain cut that stands in for a transition the catalogue does not hold.
// On packed pictures it shows the from picture up to half-way and the to picture after it; on
// planar pictures it shows the to picture throughout.
#pragma once

#include "ResourceBase.h"

class CBlankTransResourceObj : public CTransResourceBase {
 public:
  // A thumbnail without a file; GetFilePath answers "Blank.Trans".
  CBlankTransResourceObj(const WCHAR* id, int32_t thumbWidth, int32_t thumbHeight);

  HRESULT SetFrameRate(double framesPerSecond) override;
  int32_t IsAvailable(int32_t) override { return 0; }
  // (frames x 1000) / rate in milliseconds; 0 when the rate is not a positive number.
  HRESULT GetDuration(int32_t* out) override;
  HRESULT DoImageTransitions(HIMAGE out, HIMAGE from, HIMAGE to, const TransParam* param) override;
  HRESULT DoTransitions(YUVImage* out, const YUVImage* from, const YUVImage* to, const TransParam* param) override;
  HRESULT ReleaseCache() override { return S_OK; }
  HRESULT Clone(IVideoTransResource** out) override;

 private:
  int32_t m_frameCount = 100;
  double m_frameRate = 25.0;
};
