// The real Pivra program on a terminal with no device connected.
#include <gtest/gtest.h>

#include "support/ToolSupport.h"

namespace {

TEST(PivraProgram, WithoutADeviceItPrintsTheOpenErrorWaitsAndExits255) {
  tkltest::ExpectNoDeviceExit(PROGRAM, "Quorvex - Pivra Gravity");
}

}  // namespace
