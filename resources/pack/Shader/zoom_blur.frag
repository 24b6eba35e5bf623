// Zoom Blur: the picture rushes towards the viewer in a radial blur that peaks half way, where the
// "to" picture takes over.
in vec2 texCoord;
out vec4 fragColor;
uniform sampler2D input0;
uniform sampler2D input1;
uniform float global_time;

const int kSamples = 16;
const float kStrength = 0.35;  // blur length at its peak, as a fraction of the distance to the centre

void main() {
  float t = global_time;
  float strength = kStrength * 4.0 * t * (1.0 - t);
  float w = smoothstep(0.25, 0.75, t);
  if (strength <= 0.0) {
    fragColor = mix(texture(input0, texCoord), texture(input1, texCoord), w);
    return;
  }
  vec4 from = vec4(0.0), to = vec4(0.0);
  for (int i = 0; i < kSamples; ++i) {
    vec2 uv = 0.5 + (texCoord - 0.5) * (1.0 - strength * float(i) / float(kSamples));
    from += texture(input0, uv);
    to += texture(input1, uv);
  }
  fragColor = mix(from, to, w) / float(kSamples);
}
