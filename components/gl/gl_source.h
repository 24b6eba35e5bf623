// Fragment-shader sources as the effect compiles them.
//
// A file with a `main` is in our own contract (see SHADERS.md): without a `#version` line it gets
// "#version 300 es" and high default precision in front; otherwise it is compiled as it stands.
//
// A file without `main` is in the community convention: it defines `vec4 transition(vec2 uv)` and
// reads the pictures through `getFromColor(uv)` and `getToColor(uv)`, with the uniforms `progress`
// and `ratio`. The wrapper supplies those (input 0 is "from", input 1 "to"; `progress` follows
// "global_time"; `ratio` is the output's width / height) and a `main` that calls `transition`.
// Such files are mostly written for GLSL ES 1.00: the wrapper compiles them as ES 3.00 with the
// changes SHADERS.md lists (texture2D and gl_FragColor, global initialisers assigned in `main`,
// reserved and built-in names renamed, precision statements dropped, #extension lines moved to
// the top), every line kept in place.
// Parameter uniforms written with their default as a comment, `uniform float amount; // = 0.5` or
// `uniform vec2 dir /* = vec2(1.0, 0.0) */;`, start at that default; the value ends at the first
// ";" or a further comment.
//
// The file is cut into tokens once and every pass walks them, so the work is linear in its length.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kiv::gl {

// A uniform's value written in a comment, as numbers (bools as 0 and 1), already widened to the
// type's component count.
struct UniformDefault {
  std::string type;  // "float", "vec3", "int", "bool", ...
  std::string name;  // as compiled (a renamed uniform: its new name)
  std::vector<float> values;
};

struct FragmentSource {
  std::string text;      // what goes to the compiler
  bool wrapped = false;  // community convention
  std::vector<UniformDefault> defaults;
  std::vector<std::string> problems;  // defaults that could not be read (logged by the caller)
  // Names of a wrapped file that the compiled text spells otherwise (reserved in GLSL ES 3.00, or
  // a built-in the file defines itself): the file's name, the compiled name.
  std::vector<std::pair<std::string, std::string>> renamed;
};

// Builds the compiled text from the file's text.
FragmentSource PrepareFragmentSource(const std::string& fileText);

// The file's text with every comment replaced by spaces (line breaks kept).
std::string StripComments(const std::string& text);

// Components of a uniform type we can give a default to (float, int, bool and their vectors): 1 to
// 4, or 0 for any other type.
int ComponentCount(const std::string& type);

}  // namespace kiv::gl
