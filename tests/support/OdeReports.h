// Makes every report of the Open Dynamics Engine a test failure in the test
// program that includes this header (any number of its files may): ODE's
// errors, failed internal checks and messages reach the kit's report
// handler, which the program's global test environment sets to one that
// fails the running test. After an error or a failed check ODE ends the
// process itself, so the report is also written to standard error first.
#ifndef TKL_TESTS_SUPPORT_ODEREPORTS_H
#define TKL_TESTS_SUPPORT_ODEREPORTS_H

#include <gtest/gtest.h>

#include <cstdio>

#include "ode/OdeSetup.h"

inline void OdeReportFails(cODEReportKind kind, int code, const char *text) {
  const char *what = kind == cODEReportKind::kError ? "error" : kind == cODEReportKind::kDebug ? "internal error" : "message";
  std::fprintf(stderr, "ODE %s %d: %s\n", what, code, text);
  ADD_FAILURE() << "ODE " << what << " " << code << ": " << text;
}

class OdeReportsFailTests : public ::testing::Environment {
 public:
  void SetUp() override {
    cODEInit();
    cODESetReportHandler(&OdeReportFails);
  }
  void TearDown() override { cODESetReportHandler(nullptr); }
};

// Registered once per program, however many of its files include this.
inline ::testing::Environment *const kOdeReportsFailTests =
    ::testing::AddGlobalTestEnvironment(new OdeReportsFailTests);

#endif
