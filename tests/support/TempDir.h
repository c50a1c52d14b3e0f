// A directory of its own under /tmp, removed with everything in it.
#pragma once

#include <filesystem>
#include <string>

namespace test_support {

class TempDir {
 public:
  // The name starts with prefix; the rest is mkdtemp's, unique across PID
  // namespaces that share /tmp, where a pid alone is not.
  explicit TempDir(const std::string& prefix = "skylume-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace test_support
