// Directional Blur Wipe: a blurred edge travels from left to right, leaving the "to" picture.
in vec2 texCoord;
out vec4 fragColor;
uniform sampler2D input0;
uniform sampler2D input1;
uniform float global_time;

const float kBand = 0.15;   // half width of the soft, blurred edge
const float kBlur = 0.05;   // blur length at the centre of the edge
const int kTaps = 12;

void main() {
  float edge = global_time * (1.0 + 2.0 * kBand) - kBand;  // from left of the picture to past its right
  float x = texCoord.x;
  float w = 1.0 - smoothstep(edge - kBand, edge + kBand, x);
  float blur = kBlur * max(0.0, 1.0 - abs(x - edge) / kBand);
  if (blur <= 0.0) {
    fragColor = mix(texture(input0, texCoord), texture(input1, texCoord), w);
    return;
  }
  vec4 from = vec4(0.0), to = vec4(0.0);
  for (int i = 0; i < kTaps; ++i) {
    vec2 uv = vec2(x + blur * (float(i) / float(kTaps - 1) - 0.5), texCoord.y);
    from += texture(input0, uv);
    to += texture(input1, uv);
  }
  fragColor = mix(from, to, w) / float(kTaps);
}
