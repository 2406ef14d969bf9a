// The robotic demo as scripts/demo runs it, its output going to a pipe:
// what each section's heading says holds for the figures below it, and no
// figure reads as a negative zero.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <sys/wait.h>

namespace {

struct Outcome {
  std::string output;
  int exitCode = -1;
};

Outcome RunProgram(const char *program) {
  Outcome run;
  FILE *pipe = popen(program, "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  const int status = pclose(pipe);
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
}

// The text between `from` and the next section heading ("\n====").
std::string Section(const std::string &output, const std::string &from) {
  const size_t start = output.find(from);
  if (start == std::string::npos) return "";
  const size_t end = output.find("\n====", start + from.size());
  return output.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST(RoboticDemo, EachSectionShowsWhatItsHeadingSays) {
  const Outcome run = RunProgram(PROGRAM);
  ASSERT_EQ(run.exitCode, 0) << run.output;

  // A figure that rounds to zero carries no minus sign.
  const std::regex negativeZero(R"((^|[^[:alnum:].])-0(\.0*)?([^0-9.]|$))");
  std::smatch m;
  EXPECT_FALSE(std::regex_search(run.output, m, negativeZero)) << "negative zero: ..." << m.str() << "...";

  // Every status line reads the rate of a controller paced at 4 kHz: none
  // reads that of the unpaced one (hundreds of kHz), nor a window so short
  // that one early tick of the pace counts as several times the rate. No
  // lower bound: a loaded machine misses ticks and reads far less.
  const std::regex rate(R"(freq \[([0-9.]+) kHz\])");
  auto expectPacedRates = [&](const std::string &section, const char *device) {
    int lines = 0;
    for (std::sregex_iterator it(section.begin(), section.end(), rate), end; it != end; ++it, ++lines)
      EXPECT_LT(std::atof((*it)[1].str().c_str()), 10.0) << device << ": " << it->str();
    EXPECT_GE(lines, 10) << section;
  };

  // Calvex: initialised on a controller that answers at once, then floating
  // on one paced as a device is.
  for (const char *device : {"seven-axis device (type 104)", "base-only device (type 33)"}) {
    const std::string section = Section(run.output, std::string("==== Calvex on a simulated ") + device);
    ASSERT_FALSE(section.empty()) << device << "\n" << run.output;
    EXPECT_NE(section.find("answers at once"), std::string::npos) << section;
    EXPECT_NE(section.find("answers at 4 kHz"), std::string::npos) << section;
    EXPECT_NE(section.find("device successfully initialized"), std::string::npos) << section;
    expectPacedRates(section, device);
  }

  // Pivra: paced throughout. The push moves the position, the wrist and the
  // gripper; each key then says what it moved, and the pose after it shows
  // it.
  const std::string pivra = Section(run.output, "==== Pivra on a simulated seven-axis device");
  ASSERT_FALSE(pivra.empty()) << run.output;
  EXPECT_NE(pivra.find("answers\n     at 4 kHz"), std::string::npos) << pivra;
  expectPacedRates(pivra, "Pivra");
  const std::string pushed =
      "[demo] the end-effector is pushed away: position (+0.020 -0.015 +0.010) m, wrist (+0.300 -0.200 +0.250) "
      "rad, gripper +0.010 m";
  EXPECT_NE(pivra.find(pushed), std::string::npos) << pivra;
  const struct {
    const char *moved;
    const char *now;
  } steps[] = {
      {"'g' moved the gripper (",
       "now: position (+0.020 -0.015 +0.010) m, wrist (+0.300 -0.200 +0.250) rad, gripper +0.000 m"},
      {"'r' moved the wrist (", "now: position (+0.020 -0.015 +0.010) m, wrist (+0.000 +0.000 +0.000) rad, gripper +0.000 m"},
      {"'p' moved the position (",
       "now: position (+0.000 +0.000 +0.000) m, wrist (+0.000 +0.000 +0.000) rad, gripper +0.000 m"},
      {"'c' moved the position, the wrist and the gripper (",
       "now: position (+0.000 +0.000 +0.000) m, wrist (+0.000 +0.000 +0.000) rad, gripper +0.000 m"},
  };
  size_t at = 0;
  for (const auto &step : steps) {
    at = pivra.find(step.moved, at);
    ASSERT_NE(at, std::string::npos) << step.moved << "\n" << pivra;
    const size_t now = pivra.find("[demo] ", at);
    ASSERT_NE(now, std::string::npos) << pivra;
    EXPECT_EQ(pivra.compare(now + 7, std::strlen(step.now), step.now), 0) << step.moved << "\n" << pivra;
  }
}

}  // namespace
