// The haptic demo as scripts/demo runs it, its output going to a pipe: a
// row for every family, each with a rate and a cost, and the heading that
// says what the figures measure.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace {

TEST(HapticDemo, EveryFamilyRunsItsLoopAndTheHeadingSaysWhatTheRateIs) {
  std::string output;
  FILE *pipe = popen(PROGRAM, "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;

  EXPECT_NE(output.find("controllers answer at once"), std::string::npos) << output;
  // The table: every line below its header, up to the empty line, is a
  // family whose loop ran (no open error, no failed call).
  const size_t header = output.find("\ntype  model");
  ASSERT_NE(header, std::string::npos) << output;
  const std::regex row(R"(\d+ +\S.*\S +\d+\.\d +\d+\.\d{3})");
  std::istringstream lines(output.substr(output.find('\n', header + 1) + 1));
  std::string line;
  int rows = 0;
  while (std::getline(lines, line) && !line.empty()) {
    ++rows;
    EXPECT_TRUE(std::regex_match(line, row)) << line;
  }
  EXPECT_GT(rows, 10) << output;
}

}  // namespace
