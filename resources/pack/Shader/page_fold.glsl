// Page Fold: the "from" page folds over from its right edge, its pale back showing, and uncovers
// the "to" picture beneath.
// Written in the common transition convention: transition(uv), getFromColor, getToColor, progress.
uniform float paper; // = 0.6
uniform float shadow; // = 0.45

vec4 transition(vec2 uv) {
  float fold = 1.0 - progress;  // the fold line moves from the right edge to the left
  float s = 4.0 * progress * (1.0 - progress);
  if (uv.x >= fold) {
    // Uncovered: the "to" picture, darkened next to the fold.
    float dark = shadow * s * exp(-(uv.x - fold) * 25.0);
    vec4 to = getToColor(uv);
    return vec4(to.rgb * (1.0 - dark), to.a);
  }
  float back = 2.0 * fold - 1.0;  // the folded part covers [back, fold]
  if (uv.x >= back) {
    // The back of the page: the picture mirrored through the paper, pale.
    vec4 c = getFromColor(vec2(2.0 * fold - uv.x, uv.y));
    float crease = 1.0 - 0.25 * exp(-(fold - uv.x) * 40.0);
    return vec4(mix(c.rgb, vec3(1.0), paper) * crease, c.a);
  }
  // The page still lying flat, with the folded part's shadow along its edge.
  vec4 from = getFromColor(uv);
  float dark = shadow * s * exp(-(back - uv.x) * 30.0);
  return vec4(from.rgb * (1.0 - dark), from.a);
}
