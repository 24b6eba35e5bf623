// The merge key shader we ship ("MergeVideoKey.dat"), computed on the CPU: where the GPU effect
// manager runs on a software rasteriser, the shader costs a 1080p frame some 60 ms on one thread;
// these rows give its pixels in a few: the shader's weights and mix in single precision, rounded
// to bytes, within one level of its arithmetic on exact texel values (llvmpipe's own sampler
// reads texels up to 0.12 level low, so its frames differ from these by up to 2 levels in the
// sample pack's soft bands). Used only for the shader as we ship it: a pack or host that replaces
// the file gets its own shader.
#pragma once

#include <cstdint>
#include <vector>

#include "MergeKeyRows.h"
#include "Text.h"
#include "kiv/platform.h"
#include "seams/components.h"

namespace merge_keys {

class ShaderKey {
 public:
  // Key colours blue, green, red (as the merge resource keeps them); erase and blend thresholds in
  // 8-bit colour-distance units, as the shader receives them.
  ShaderKey(const uint8_t fromKey[3], const uint8_t toKey[3], float fromErase, float fromBlend, float toErase,
            float toBlend);

  // One row of packed pictures (blue, green, red, alpha), as the shader keys them: the plain row,
  // which is the definition.
  void Row(BYTE* out, const BYTE* merge, const BYTE* from, const BYTE* to, int32_t width) const;
  // The same row on a path: Reference is the plain row, Fast the widest vector row the processor
  // has (AVX2, else SSE2), Sse2 the 128-bit row. All give identical bytes.
  void Row(BYTE* out, const BYTE* merge, const BYTE* from, const BYTE* to, int32_t width, KeyPath path) const;
  // Every row of four pictures of one size.
  void Pictures(HIMAGE out, HIMAGE merge, HIMAGE from, HIMAGE to, int32_t width, int32_t height,
                KeyPath path = KeyPath::Fast) const;

 private:
  struct Key {
    int32_t colour[3];
    // The shader's weight by squared colour distance; 0 from the table's end on. The table either
    // covers every distance or ends in a 0, so a distance past its end may read its last entry.
    std::vector<float> weight;
    // Squared distances below ones weigh exactly 1, those from zeros on exactly 0.
    int32_t ones = 0, zeros = 0;
    float At(const BYTE* pixel) const;
  };
  friend struct ShaderKeyRows;
  static Key Make(const uint8_t colour[3], float erase, float blend);
  Key m_from, m_to;
};

// Whether the file holds exactly the key shader this library was built with.
bool IsShippedKeyShader(const WString& path);

}  // namespace merge_keys
