// Clock Wipe: a hand sweeps clockwise from twelve o'clock and uncovers the "to" picture behind it.
in vec2 texCoord;
out vec4 fragColor;
uniform sampler2D input0;
uniform sampler2D input1;
uniform float global_time;
uniform vec2 resolution;

const float kSoft = 0.015;  // width of the hand's soft edge, in turns
const float kTurn = 6.28318531;

void main() {
  vec2 d = (texCoord - 0.5) * resolution;
  // Turns clockwise from straight up, 0 to 1; the centre itself counts as 0.
  float turns = dot(d, d) > 0.0 ? mod(atan(d.x, d.y) / kTurn, 1.0) : 0.0;
  float w = clamp((global_time * (1.0 + kSoft) - turns) / kSoft, 0.0, 1.0);
  fragColor = mix(texture(input0, texCoord), texture(input1, texCoord), w);
}
