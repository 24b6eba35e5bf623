// The commands of kivtrans.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kivtrans {

inline constexpr const char* kDefaultResources = "$AppPath$Resources";

// The arguments after the command name: options (with or without a value) and positionals.
class Arguments {
 public:
  // `withValue` and `flags` name the options the command knows ("--size", "-o", ...).
  Arguments(const std::vector<std::string>& args, const std::vector<std::string>& withValue,
            const std::vector<std::string>& flags);
  bool Has(const std::string& option) const { return m_values.count(option) != 0; }
  std::string Get(const std::string& option, const std::string& fallback = "") const;
  const std::vector<std::string>& Positionals() const { return m_positionals; }
  bool Help() const { return m_help; }

 private:
  std::map<std::string, std::string> m_values;
  std::vector<std::string> m_positionals;
  bool m_help = false;
};

int ListCommand(const Arguments& args);
int RenderCommand(const Arguments& args);
int SheetCommand(const Arguments& args);
int ThumbsCommand(const Arguments& args);
int CheckCommand(const Arguments& args);
// A static web page of the whole pack with a looping preview of every transition (gallery.cpp).
int GalleryCommand(const Arguments& args);
// The child of `check` that renders its test frames (requests on standard input, answers on
// standard output); not for users.
int CheckWorkerCommand(const Arguments& args);

}  // namespace kivtrans
