// Priorities are refused to the robotic tests (tests/support/NoRealTime.cpp),
// and nothing they check depends on getting one.
#include <gtest/gtest.h>

#include "qxosa.h"

namespace {

TEST(NoRealTime, PrioritiesAreRefusedAndNothingDependsOnThem) {
  const int before = qxoThreadGetPriority(nullptr);
  EXPECT_EQ(qxoThreadSetPriority(nullptr, QXO_THREAD_PRIORITY_MAX), -1);
  EXPECT_EQ(qxoThreadGetPriority(nullptr), before);
}

}  // namespace
