// A file that a child's stderr (and its children's) is appended to, in a
// folder of its own.
#pragma once

#include <string>

#include "TempDir.h"

namespace test_support {

class StderrCapture {
 public:
  StderrCapture();
  // For ProcessOptions::stderrPath.
  const std::string& path() const { return path_; }
  std::string Text() const;

 private:
  TempDir dir_{"skylume-test-stderr"};
  std::string path_;
};

}  // namespace test_support
