// Burn: the "from" picture burns away along a glowing, ragged edge and reveals the "to" picture.
// Written in the common transition convention: transition(uv), getFromColor, getToColor, progress,
// ratio.
uniform vec3 glow; // = vec3(1.0, 0.45, 0.05)
uniform float edgeWidth; // = 0.08
uniform float scale; // = 4.0

float Hash(vec2 p) { return fract(sin(dot(p, vec2(127.1, 311.7))) * 43758.5453); }

float Noise(vec2 p) {
  vec2 i = floor(p), f = fract(p);
  vec2 u = f * f * (3.0 - 2.0 * f);
  return mix(mix(Hash(i), Hash(i + vec2(1.0, 0.0)), u.x), mix(Hash(i + vec2(0.0, 1.0)), Hash(i + vec2(1.0, 1.0)), u.x),
             u.y);
}

// Four octaves of value noise, 0 to 1.
float Pattern(vec2 p) {
  float v = 0.0, a = 0.5;
  for (int i = 0; i < 4; ++i) {
    v += a * Noise(p);
    p *= 2.03;
    a *= 0.5;
  }
  return clamp(v / 0.9375, 0.0, 1.0);
}

vec4 transition(vec2 uv) {
  float n = Pattern(uv * vec2(ratio, 1.0) * scale);
  float threshold = progress * (1.0 + 2.0 * edgeWidth) - edgeWidth;
  float d = n - threshold;  // how far this point is from burning
  if (d >= edgeWidth) return getFromColor(uv);
  if (d < 0.0) return getToColor(uv);
  float heat = 1.0 - d / edgeWidth;  // 0 at the edge's outer side, 1 where it burns through
  vec4 from = getFromColor(uv);
  vec3 scorched = mix(from.rgb, glow, smoothstep(0.0, 0.6, heat));
  return vec4(mix(scorched, glow * 1.2, smoothstep(0.6, 1.0, heat)), from.a);
}
