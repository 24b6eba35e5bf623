// Glitch: horizontal bands jump sideways with split colour channels; each band flips to the "to"
// picture at its own moment.
in vec2 texCoord;
out vec4 fragColor;
uniform sampler2D input0;
uniform sampler2D input1;
uniform float global_time;

const float kBands = 24.0;
const float kShift = 0.12;  // largest sideways jump, in picture widths
const float kSplit = 0.012; // colour channel offset at the peak

float Hash(vec2 p) { return fract(sin(dot(p, vec2(12.9898, 78.233))) * 43758.5453); }

vec4 Sample(vec2 uv, float w) { return mix(texture(input0, uv), texture(input1, uv), w); }

void main() {
  float t = global_time;
  float strength = 4.0 * t * (1.0 - t);
  float band = floor(texCoord.y * kBands);
  float beat = floor(t * 10.0);  // the pattern changes ten times over the transition
  float jump = Hash(vec2(band, beat));
  float shift = jump > 0.55 ? (Hash(vec2(beat, band)) - 0.5) * 2.0 * kShift * strength : 0.0;
  // Every band switches at a moment between 0.3 and 0.7.
  float w = clamp((t - 0.3 - 0.4 * Hash(vec2(band, 7.0))) / 0.05, 0.0, 1.0);
  vec2 uv = vec2(texCoord.x + shift, texCoord.y);
  vec2 split = vec2(kSplit * strength, 0.0);
  vec4 g = Sample(uv, w);
  fragColor = vec4(Sample(uv + split, w).r, g.g, Sample(uv - split, w).b, g.a);
}
