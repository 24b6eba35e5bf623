// Pixelate: the picture breaks into ever larger blocks, swaps to the "to" picture at the coarsest
// point and sharpens again.
in vec2 texCoord;
out vec4 fragColor;
uniform sampler2D input0;
uniform sampler2D input1;
uniform float global_time;
uniform vec2 resolution;

const float kLargestBlock = 48.0;  // pixels, at the middle of the transition

void main() {
  float t = global_time;
  float coarse = 2.0 * min(t, 1.0 - t);  // 0 at both ends, 1 in the middle
  float block = floor(1.0 + coarse * (kLargestBlock - 1.0));
  // The centre of the block the pixel lies in (a block of 1 is the pixel itself).
  vec2 uv = (floor(texCoord * resolution / block) * block + 0.5 * block) / resolution;
  fragColor = mix(texture(input0, uv), texture(input1, uv), smoothstep(0.4, 0.6, t));
}
