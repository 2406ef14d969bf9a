// The robotic tests run without real-time scheduling, as they do on a
// machine that refuses it: the regulation thread of a simulated device
// never sleeps, and at a real-time priority many of them running side by
// side would starve everything else. Every robotic test program holds this
// environment, which drops the right to raise priorities before any test
// starts a thread.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

class NoRealTime : public ::testing::Environment {
 public:
  void SetUp() override {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) return;
    data[0].effective &= ~(1u << CAP_SYS_NICE);
    syscall(SYS_capset, &header, data);
  }
};

const auto *const kNoRealTime = ::testing::AddGlobalTestEnvironment(new NoRealTime);

}  // namespace
