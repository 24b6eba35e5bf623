// Merge key shader: keys the merge (overlay) frame against the two pictures by two key colours.
//
// Inputs: input0 = merge frame, input1 = from picture, input2 = to picture.
// Uniforms (set once by the merge transition):
//   FromColor, ToColor            key colours, (red, green, blue, 0) in 0..1
//   FromEraseThreshold, ToEraseThreshold   colour distance (8-bit units) at or below which a merge
//                                 pixel is fully replaced by the from (to) picture
//   FromBlendThreshold, ToBlendThreshold   width of the soft band above the erase threshold over
//                                 which the merge pixel fades back in; 0 gives a hard key
//
// Colour distance is the Euclidean distance of the red, green and blue values in 8-bit units (0 to
// 441). With the defaults (from key black, to key white, erase 10 x 0.4 = 4, blend 30) a black
// overlay shows the from picture, a white one the to picture and everything else the overlay, like
// the luma key used without a GPU, with soft edges.
#version 300 es
precision highp float;

in vec2 texCoord;
out vec4 fragColor;

uniform sampler2D input0;
uniform sampler2D input1;
uniform sampler2D input2;
uniform vec4 FromColor;
uniform vec4 ToColor;
uniform float FromEraseThreshold;
uniform float FromBlendThreshold;
uniform float ToEraseThreshold;
uniform float ToBlendThreshold;

// 1 inside the erase distance, 0 beyond erase + blend, a smooth fall in between.
float KeyWeight(vec3 color, vec3 key, float erase, float blend) {
  float d = distance(color, key) * 255.0;
  if (d <= erase) return 1.0;
  if (blend <= 0.0) return 0.0;
  return 1.0 - smoothstep(erase, erase + blend, d);
}

void main() {
  vec4 merge = texture(input0, texCoord);
  vec4 from = texture(input1, texCoord);
  vec4 to = texture(input2, texCoord);
  float wFrom = KeyWeight(merge.rgb, FromColor.rgb, FromEraseThreshold, FromBlendThreshold);
  float wTo = KeyWeight(merge.rgb, ToColor.rgb, ToEraseThreshold, ToBlendThreshold);
  float keyed = wFrom + wTo;
  if (keyed <= 0.0) {
    fragColor = merge;
  } else {
    // Where both keys claim a pixel (key colours close together) they share it by weight.
    vec4 background = (from * wFrom + to * wTo) / keyed;
    fragColor = mix(merge, background, min(keyed, 1.0));
  }
}
