// The status line of the robotic console tools, taken apart.
#ifndef TESTS_SUPPORT_FLOATSTATUS_H
#define TESTS_SUPPORT_FLOATSTATUS_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace tkltest {

struct FloatStatus {
  double p[3] = {};
  double f[3] = {};
  double rate = 0.0;
};

// Parses a status line, which must be exactly what the format gives for its
// own numbers.
inline FloatStatus ParseFloatStatus(const std::string &line) {
  FloatStatus s;
  EXPECT_EQ(std::sscanf(line.c_str(), "p (%lf %lf %lf) m  |  f (%lf %lf %lf) N  |  freq [%lf kHz]", &s.p[0], &s.p[1],
                        &s.p[2], &s.f[0], &s.f[1], &s.f[2], &s.rate),
            7)
      << line;
  char again[200];
  std::snprintf(again, sizeof again,
                "p (%+0.03f %+0.03f %+0.03f) m  |  f (%+0.01f %+0.01f %+0.01f) N  |  freq [%0.02f kHz]       \r", s.p[0],
                s.p[1], s.p[2], s.f[0], s.f[1], s.f[2], s.rate);
  EXPECT_EQ(line, again);
  return s;
}

// The clean-up line and the last line of both tools.
inline std::string FloatEnding() { return "cleaning up..." + std::string(59, ' ') + "\n\ndone.\n"; }

}  // namespace tkltest

#endif
