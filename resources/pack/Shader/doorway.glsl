// Doorway: the "from" picture splits into two doors that swing open towards the viewer, and the
// "to" picture behind them comes forward.
// Written in the common transition convention: transition(uv), getFromColor, getToColor, progress.
uniform float perspective; // = 0.4
uniform float shade; // = 0.5
uniform float depth; // = 0.3

vec4 Door(vec2 uv, float along, float open) {
  // `along` runs from the hinge (0) to the door's free edge (1); the free edge comes nearer, so it
  // shows a shorter stretch of the picture.
  float k = 1.0 + perspective * open * along;
  vec2 q = vec2(uv.x, 0.5 + (uv.y - 0.5) / k);
  return getFromColor(q) * (1.0 - shade * open * along);
}

vec4 transition(vec2 uv) {
  float open = progress;
  float half_width = 0.5 * (1.0 - open);
  if (uv.x < half_width) {  // left door, hinged at the left edge
    float along = uv.x / half_width;
    return Door(vec2(along * 0.5, uv.y), along, open);
  }
  if (uv.x >= 1.0 - half_width) {  // right door, hinged at the right edge
    float along = (1.0 - uv.x) / half_width;
    return Door(vec2(1.0 - along * 0.5, uv.y), along, open);
  }
  float zoom = 1.0 - depth * (1.0 - open);  // the room behind comes forward
  return getToColor(0.5 + (uv - 0.5) * zoom);
}
