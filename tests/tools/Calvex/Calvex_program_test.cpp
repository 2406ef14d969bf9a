// The real Calvex program on a terminal with no device connected.
#include <gtest/gtest.h>

#include "support/ToolSupport.h"

namespace {

TEST(CalvexProgram, WithoutADeviceItPrintsTheOpenErrorWaitsAndExits255) {
  tkltest::ExpectNoDeviceExit(PROGRAM, "Quorvex - Automatic Initialization");
}

}  // namespace
