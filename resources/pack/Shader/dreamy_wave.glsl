// Dreamy Wave: the picture wavers and brightens as in a dream, and the "to" picture fades in.
// Written in the common transition convention: transition(uv), getFromColor, getToColor, progress.
uniform float amplitude; // = 0.03
uniform float waves; // = 5.0
uniform float haze; // = 0.25

vec4 transition(vec2 uv) {
  float s = 4.0 * progress * (1.0 - progress);
  vec2 offset = vec2(sin(uv.y * waves * 6.2831853 + progress * 10.0),
                     cos(uv.x * waves * 6.2831853 + progress * 7.0)) * amplitude * s;
  vec2 q = uv + offset;
  vec4 c = mix(getFromColor(q), getToColor(q), smoothstep(0.0, 1.0, progress));
  return vec4(mix(c.rgb, vec3(1.0), haze * s), c.a);
}
