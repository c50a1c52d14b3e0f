/*
 * Creates the file empty at construction, so reading it back works even before a child has written
 * anything.
 */
#include "StderrCapture.h"

#include <fstream>
#include <sstream>

namespace test_support {

StderrCapture::StderrCapture() : path_(dir_ / "stderr.txt") { std::ofstream{path_}; }

std::string StderrCapture::Text() const {
  std::ifstream in(path_);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace test_support
