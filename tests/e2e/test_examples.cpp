// The toolkit examples against the real program: each started as a studio
// would start it (the page's address and the program's path), what the page
// sends printed on its stdout, and its own end when the program ends.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Harness.h"

namespace {

using namespace e2e;

// Every line the command prints, and how it ended.
struct ExampleRun {
  std::vector<std::string> lines;
  int status = -1;
};

ExampleRun RunExample(const std::string& command) {
  ExampleRun run;
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) return run;
  char line[4096];
  while (std::fgets(line, sizeof line, out) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    run.lines.push_back(text);
  }
  run.status = pclose(out);
  return run;
}

class Example : public ::testing::TestWithParam<std::string> {};

TEST_P(Example, PrintsThePagesTextsAndNoticeAndEndsWithTheProgram) {
  const std::string url = FixtureUrl("kit/page.html#burst:3");
  // The page's notice ends the program, and with it the example; timeout
  // only keeps a hung run from holding the suite.
  const ExampleRun run = RunExample("timeout 60 " + BinDir() + "/" + GetParam() + " '" + url +
                                    "' '" + BinDir() + "/skylume'");
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  EXPECT_EQ(run.lines,
            (std::vector<std::string>{"text: t0", "text: t1", "text: t2", "notice: 200"}));
}

INSTANTIATE_TEST_SUITE_P(Toolkits, Example, ::testing::Values(SKYLUME_EXAMPLES),
                         [](const auto& param) {
                           std::string name = param.param;
                           for (char& c : name) c = c == '-' ? '_' : c;
                           return name;
                         });

}  // namespace
