// Shader files the manager must survive: lines far longer than any real shader's, files above the
// size limit, and names of things that are not regular files; and log lines that stay whole.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "gl_log.h"
#include "gl_test_util.h"

using namespace gltest;

namespace {

constexpr size_t kLimit = 1 << 20;  // the largest shader file accepted

// The log line about `path`, or "" when there is none.
std::string LogLineAbout(const std::string& path) {
  const std::string log = LogText();
  const size_t at = log.find("[" + path + "]");
  if (at == std::string::npos) return {};
  const size_t start = log.rfind('\n', at) + 1;
  return log.substr(start, log.find("\r\n", at) - start);
}

std::string Tail(const std::string& s) { return s.substr(s.size() > 80 ? s.size() - 80 : 0); }

// Renders one 4 x 2 noise picture through `e` and answers whether it came back unchanged.
bool PassesThrough(IShaderEffect* e) {
  if (e->AddImageInput(4, 2) != 0 || e->Prepare() != S_OK) return false;
  const std::vector<uint8_t> in = Noise(4, 2, 5);
  std::vector<uint8_t> out(in.size());
  return e->SetImageInput(0, in.data()) == S_OK && e->Render(out.data()) == S_OK && out == in;
}

TEST_F(GLTest, LongLinesCompile) {
  const std::string comment = "// " + std::string(100 * 1024, 'x') + "\n";
  std::string statements, sum;
  while (statements.size() < 100 * 1024) statements += "x += 0.0; ";
  while (sum.size() < 100 * 1024) sum += "x + 0.0 ";  // a default's value ends at its first ";"
  struct Case {
    const char* file;
    std::string text;
  } cases[] = {
      {"long_comment.frag", comment + kPassThrough},
      {"long_default.frag", "uniform float amount; // =" + std::string(100 * 1024, ' ') + "1.0\n" + kPassThrough},
      {"long_code.frag", std::string(kPassThrough) + "float Unused() { float x = 0.0; " + statements + "return x; }\n"},
      {"long_bad_default.frag", "uniform float amount; // = " + sum + "\n" + kPassThrough},
  };
  std::string path;
  for (const Case& c : cases) {
    path = WriteShader(c.file, c.text);
    Ref<IShaderEffect> e = Effect(4, 2, path);
    ASSERT_TRUE(e) << c.file;
    EXPECT_TRUE(PassesThrough(e.get())) << c.file;
  }
  // The last one's unreadable default is logged on a line of its own, cut short.
  const std::string line = LogLineAbout(path);
  EXPECT_NE(line.find("default of uniform float amount not understood: x + 0.0 x + 0.0"), std::string::npos) << Tail(line);
  EXPECT_TRUE(line.ends_with(" ...")) << Tail(line);
}

TEST_F(GLTest, FilesAboveTheLimitAreRefused) {
  // Padded with a comment to exactly the limit, and to one byte more.
  auto padded = [](size_t size) {
    std::string text = kPassThrough;
    text += "//";
    text.resize(size - 1, 'x');
    return text + "\n";
  };
  Ref<IShaderEffect> e = Effect(4, 2, WriteShader("at_limit.frag", padded(kLimit)));
  ASSERT_TRUE(e);
  EXPECT_TRUE(PassesThrough(e.get()));

  const std::string path = WriteShader("above_limit.frag", padded(kLimit + 1));
  EXPECT_FALSE(Effect(4, 2, path));
  EXPECT_NE(LogLineAbout(path).find("cannot read shader file [" + path + "]: 1048577 bytes, larger than the limit"),
            std::string::npos)
      << LogText();
}

// A FIFO, a folder and a device named like shaders are refused without being opened: opening the
// FIFO would wait for a writer that never comes.
TEST_F(GLTest, OnlyRegularFilesAreRead) {
  std::vector<std::string> paths;
  const std::string folder = (Folder() / "folder.frag").string();
  std::filesystem::create_directories(folder);
  paths.push_back(folder);
#ifndef _WIN32
  paths.push_back("/dev/null");
  const std::string fifo = (Folder() / "fifo.frag").string();
  std::filesystem::remove(fifo);
  ASSERT_EQ(std::system(("mkfifo '" + fifo + "'").c_str()), 0);
  ASSERT_EQ(std::filesystem::status(fifo).type(), std::filesystem::file_type::fifo);
  paths.push_back(fifo);
#endif
  for (const std::string& path : paths) {
    auto made = std::async(std::launch::async, [&] { return Effect(4, 2, path); });
    if (made.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
      ADD_FAILURE() << "opening " << path << " blocked";
      std::ofstream{path};  // a writer lets the blocked open return
    }
    EXPECT_FALSE(made.get()) << path;
    EXPECT_NE(LogLineAbout(path).find("not a regular file"), std::string::npos) << path << "\n" << LogText();
  }
}

// A long message is cut between two characters, never inside one, and keeps its line break.
TEST(GLLog, LongMessagesAreCutAndKeepTheirLine) {
  Folder();
  std::string message = "first x";
  while (message.size() < 10000) message += "\xC3\xA9";  // "é", two bytes
  KIV_GL_LOG("GLLog", message);
  KIV_GL_LOG("GLLog", "second");
  const std::string log = LogText();
  const size_t first = log.find("GLLog()_first x"), second = log.find("GLLog()_second\r\n");
  ASSERT_NE(first, std::string::npos) << log.substr(0, 300);
  ASSERT_NE(second, std::string::npos);
  const std::string line = log.substr(first, log.find("\r\n", first) - first);
  EXPECT_LT(first + line.size(), second) << "the first line ends before the second starts";
  EXPECT_TRUE(line.ends_with("\xC3\xA9 ...")) << Tail(line);
  EXPECT_LT(line.size(), 3100u);
}

}  // namespace
