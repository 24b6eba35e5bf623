// Circle Open: the "to" picture appears in a circle that grows from the centre to the corners,
// with a soft rim.
in vec2 texCoord;
out vec4 fragColor;
uniform sampler2D input0;
uniform sampler2D input1;
uniform float global_time;
uniform vec2 resolution;

const float kEdge = 0.04;  // soft rim, as a fraction of the half diagonal

void main() {
  // Each output pixel reads its own texel of each picture (of the picture's size, so that the
  // pictures may differ from the frame's): no filtering needed, and a fetch costs far less than a
  // filtered read on a software rasteriser.
  vec4 from = texelFetch(input0, ivec2(texCoord * vec2(textureSize(input0, 0))), 0);
  vec4 to = texelFetch(input1, ivec2(texCoord * vec2(textureSize(input1, 0))), 0);
  vec2 d = (texCoord - 0.5) * resolution;
  float r = length(d) / length(resolution * 0.5);  // 0 at the centre, 1 at the corners
  float radius = global_time * (1.0 + kEdge);        // rim fully outside at 0 and fully past at 1
  fragColor = mix(from, to, 1.0 - smoothstep(radius - kEdge, radius, r));
}
