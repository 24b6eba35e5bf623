// SVG files. Linux build: pixels against ffmpeg's own librsvg decode, at the document's size and
// at the size the image already holds; refusals with their reasons (filters whose renderer starts
// threads, sizes over the caps, broken files); nothing outside the file is read; no thread is
// started by any SVG that is read. Windows build: SVG is refused with its reason.
#include "image_test_util.h"

#if !defined(_WIN32)
#include <dirent.h>
#endif

namespace imagetest {
namespace {

std::string Problem(HIMAGE image) {
  const WCHAR* problem = GetImageLoadProblem(image);
  return problem ? kivtest::Utf8(std::filesystem::path(std::u16string(problem))) : "";
}

void WriteText(const std::string& path, const std::string& text) { WriteBytes(path, {text.begin(), text.end()}); }

#if defined(_WIN32)

TEST(SvgFiles, AreNotReadOnThisBuild) {
  TempDir dir;
  WriteText(dir.file("a.svg"), R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>)svg");
  Image image;
  EXPECT_FALSE(Load(image, dir.file("a.svg")));
  EXPECT_EQ(Problem(image), "SVG is not read on this build");
}

#else

// The threads of this process.
int ThreadCount() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
    closedir(tasks);
  }
  return count;
}

// Shapes, both kinds of gradient, partial opacity, a mask, a clip path, transparent areas, and the
// filters that run on the calling thread.
const std::string kDrawing = R"svg(<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="61" height="37" viewBox="0 0 122 74">
  <defs>
    <linearGradient id="g"><stop offset="0" stop-color="#102030"/><stop offset="1" stop-color="#f0e0d0"/></linearGradient>
    <radialGradient id="r"><stop offset="0" stop-color="#fff"/><stop offset="1" stop-color="#000" stop-opacity="0"/></radialGradient>
    <filter id="f"><feColorMatrix type="saturate" values="0.3"/><feOffset dx="2" dy="1"/></filter>
    <filter id="t"><feTurbulence baseFrequency="0.07" numOctaves="2"/></filter>
    <mask id="m"><rect width="60" height="74" fill="#fff"/></mask>
    <clipPath id="c"><circle cx="100" cy="20" r="18"/></clipPath>
  </defs>
  <rect x="4" y="4" width="80" height="30" fill="url(#g)"/>
  <circle cx="40" cy="50" r="22" fill="url(#r)"/>
  <path d="M0 74 L122 0" stroke="#80c040" stroke-width="5" opacity="0.6"/>
  <rect x="70" y="40" width="40" height="30" fill="#3366cc" filter="url(#f)" mask="url(#m)"/>
  <rect x="70" y="0" width="52" height="40" fill="#cc3333" clip-path="url(#c)"/>
  <rect x="90" y="50" width="30" height="22" filter="url(#t)"/>
</svg>
)svg";

// ffmpeg's librsvg decode of `svg` (premultiplied colour: the picture over black) at its own size
// or at width x height, stretched.
bool FfmpegDecode(const TempDir& dir, const std::string& svg, int width, int height, int sizeW, int sizeH,
                  Picture& out) {
  const std::string raw = dir.file("ffmpeg.raw");
  const std::string size = sizeW ? " -keep_ar 0 -width " + std::to_string(sizeW) + " -height " + std::to_string(sizeH) : "";
  if (!Shell(Ffmpeg() + size + " -i '" + svg + "' -f rawvideo -pix_fmt bgra '" + raw + "'")) return false;
  out = Picture{width, height, ReadBytes(raw)};
  return out.bgra.size() == static_cast<size_t>(width) * height * 4;
}

TEST(SvgFiles, AgreeWithFfmpegsLibrsvgDecodeOverBlack) {
  TempDir dir;
  const std::string svg = dir.file("drawing.svg");
  WriteText(svg, kDrawing);
  struct Case {
    int width, height;  // of the image before the load; 0: none
    int expectW, expectH;
  };
  for (const Case c : {Case{0, 0, 61, 37}, Case{64, 36, 64, 36}, Case{33, 90, 33, 90}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    Picture ffmpeg;
    if (!FfmpegDecode(dir, svg, c.expectW, c.expectH, c.width, c.height, ffmpeg)) GTEST_SKIP() << "no ffmpeg with librsvg";
    Image image;
    if (c.width) {
      ASSERT_TRUE(AllocImage(image, c.width, c.height, 32));
    }
    const int before = ThreadCount();
    ASSERT_TRUE(Load(image, svg));
    EXPECT_EQ(ThreadCount(), before) << "a thread was started";
    const Picture ours = ToPicture(image);
    EXPECT_TRUE(Near(ours, ffmpeg, 1, /*withAlpha=*/false));
    for (size_t i = 3; i < ours.bgra.size(); i += 4) ASSERT_EQ(ours.bgra[i], 255) << "alpha at byte " << i;
    EXPECT_EQ(ours.at(0, 0)[0], 0) << "a transparent corner is black";
  }
}

// A document without width and height takes its viewBox's size; a file that loads leaves no reason.
TEST(SvgFiles, OwnSizeFromTheViewBox) {
  TempDir dir;
  WriteText(dir.file("v.svg"), R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 20.4 9.6"><rect width="10" height="9.6" fill="#fff"/></svg>)svg");
  Image image;
  ASSERT_TRUE(Load(image, dir.file("v.svg")));
  EXPECT_EQ(GetImageWidth(image), 20);
  EXPECT_EQ(GetImageHeight(image), 10);
  EXPECT_EQ(PixelAt(image, 2, 5)[0], 255);
  EXPECT_EQ(PixelAt(image, 15, 5)[0], 0);
  EXPECT_EQ(GetImageLoadProblem(image), nullptr);
}

// Neither a file beside the SVG nor an absolute path nor a style sheet is read: the places they
// would paint stay black.
TEST(SvgFiles, ReferencesOutsideTheFileAreNotFollowed) {
  TempDir dir;
  Image white(8, 8);
  std::memset(GetImageBits(white), 0xFF, static_cast<size_t>(GetImageDataSize(white)));
  ASSERT_TRUE(SaveImageFile(white, Wide(dir.file("side.png")).c_str(), kImageFilePng, 0));
  WriteText(dir.file("side.css"), "rect { fill: #ffffff; }\n");
  WriteText(dir.file("refs.svg"),
            "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"30\" height=\"10\">"
            "<style>@import url(side.css);</style>"
            "<image xlink:href=\"side.png\" width=\"10\" height=\"10\"/>"
            "<image href=\"file://" + dir.file("side.png") + "\" x=\"10\" width=\"10\" height=\"10\"/>"
            "<rect x=\"20\" width=\"10\" height=\"10\" fill=\"#000\"/></svg>");
  Image image;
  ASSERT_TRUE(Load(image, dir.file("refs.svg")));
  for (int x : {5, 15, 25}) EXPECT_EQ(PixelAt(image, x, 5)[0], 0) << "x " << x;
}

// Refused before anything is drawn or allocated, with a reason; the image keeps what it held.
TEST(SvgFiles, RefusedFilesKeepTheImageAndSayWhy) {
  const std::string open = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40">)svg";
  const std::string filtered = open + R"svg(<filter id="f">%</filter><rect width="40" height="40" filter="url(#f)"/></svg>)svg";
  auto with = [&](const std::string& primitive) {
    std::string text = filtered;
    return text.replace(text.find('%'), 1, primitive);
  };
  struct Case {
    const char* name;
    std::string text;
    const char* reason;  // a part of GetImageLoadProblem's text; "" for none
  };
  const Case cases[] = {
      {"blur", with(R"svg(<feGaussianBlur stdDeviation="2"/>)svg"), "feGaussianBlur"},
      {"blur, other case", with(R"svg(<FEGAUSSIANBLUR stdDeviation="2"/>)svg"), "feGaussianBlur"},
      {"diffuse light", with("<feDiffuseLighting><feDistantLight/></feDiffuseLighting>"), "feDiffuseLighting"},
      {"specular light", with("<feSpecularLighting><fePointLight/></feSpecularLighting>"), "feSpecularLighting"},
      {"css blur", open + R"svg(<rect width="9" height="9" style="filter: blur(2px)"/></svg>)svg", "blur()"},
      {"css shadow", open + R"svg(<style>rect{filter:drop-shadow(1px 1px 2px red)}</style><rect width="9" height="9"/></svg>)svg", "drop-shadow()"},
      {"entity", R"svg(<!DOCTYPE svg [<!ENTITY e "x">]>)svg" + open + "</svg>", "entity"},
      {"huge claim", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="100000" height="100000"/>)svg", "size"},
      {"over the area cap", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="16384" height="8192"/>)svg", "size"},
      {"truncated", kDrawing.substr(0, kDrawing.size() / 2), ""},
      {"not XML", "<svg this is not xml at all", ""},
      {"plain text", "hello, I am not a picture\n", ""},
      {"no size", R"svg(<svg xmlns="http://www.w3.org/2000/svg"><rect width="9" height="9"/></svg>)svg", ""},
  };
  TempDir dir;
  const int before = ThreadCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(dir.file("bad.svg"), c.text);
    Image image(3, 2);
    const BYTE* pixels = GetImageBits(image);
    EXPECT_FALSE(Load(image, dir.file("bad.svg")));
    EXPECT_EQ(GetImageBits(image), pixels);
    EXPECT_EQ(GetImageWidth(image), 3);
    const std::string problem = Problem(image);
    if (*c.reason)
      EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
    else
      EXPECT_EQ(problem, "");
  }
  EXPECT_EQ(ThreadCount(), before) << "a refused file started threads";
}

#endif

}  // namespace
}  // namespace imagetest
