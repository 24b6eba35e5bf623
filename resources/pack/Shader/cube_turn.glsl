// Cube Turn: the pictures sit on two faces of a cube that turns to the left.
// Written in the common transition convention: transition(uv), getFromColor, getToColor, progress.
uniform float perspective; // = 0.35
uniform float shade; // = 0.6
uniform vec4 background; // = vec4(0.0, 0.0, 0.0, 1.0)

vec4 Face(vec2 q, bool from, float light) {
  if (q.y < 0.0 || q.y > 1.0) return background;
  return (from ? getFromColor(q) : getToColor(q)) * light;
}

vec4 transition(vec2 uv) {
  float p = progress;
  float edge = 1.0 - p;  // where the two faces meet
  if (uv.x < edge) {
    // The "from" face turns away: its left side recedes.
    float f = uv.x / edge;
    float k = 1.0 + perspective * p * (1.0 - f);
    return Face(vec2(f, 0.5 + (uv.y - 0.5) * k), true, 1.0 - shade * p);
  }
  // The "to" face turns in: its right side comes from the distance.
  float f = (uv.x - edge) / (1.0 - edge);
  float k = 1.0 + perspective * (1.0 - p) * f;
  return Face(vec2(f, 0.5 + (uv.y - 0.5) * k), false, 1.0 - shade * (1.0 - p));
}
