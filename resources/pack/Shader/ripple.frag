// Ripple: rings run out from the centre like a stone dropped in water while the pictures cross-fade.
in vec2 texCoord;
out vec4 fragColor;
uniform sampler2D input0;
uniform sampler2D input1;
uniform float global_time;
uniform vec2 resolution;

const float kAmplitude = 0.03;  // largest displacement, in picture heights
const float kFrequency = 40.0;
const float kSpeed = 12.0;

void main() {
  float t = global_time;
  float strength = 4.0 * t * (1.0 - t);
  vec2 aspect = vec2(resolution.x / resolution.y, 1.0);
  vec2 d = (texCoord - 0.5) * aspect;
  float r = length(d);
  vec2 direction = r > 0.0 ? d / r : vec2(0.0);
  float wave = sin(r * kFrequency - t * kSpeed) * kAmplitude * strength;
  vec2 uv = texCoord + direction / aspect * wave;
  fragColor = mix(texture(input0, uv), texture(input1, uv), t);
}
