// The monitor log: line format, file name, change detection, the manual
// and threaded modes and their failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "haptic/core/tklDeviceType.h"
#include "haptic/core/tklError.h"
#include "haptic/core/tklITKL.h"
#include "haptic/core/tklMonitor.h"
#include "haptic/transports/tklComSimul.h"
#include "qxosa.h"
#include "support/TempFiles.h"
#include "tkl.h"

namespace {

// A file that cannot be opened gives an empty vector, so the waiting loops below can call this
// before the log has any content. A last line without a newline still counts.
std::vector<std::string> Lines(const std::string &path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(MonitorLine, GoldenLine) {
  // Encoders are padded with zeros to eight characters in front of the sign, so -5 becomes
  // 000000-5 and not -0000005. Longer values such as 123456789 are kept whole.
  const int32_t enc[8] = {-5, 0, 12345678, 123456789, -1234567, 7, -100, 1};
  const uint16_t mot[8] = {32768, 0, 65535, 5, 1, 2, 3, 4};
  EXPECT_EQ(tklMonitorLine(1.5, 0.25, 16, 0x2A00, enc, mot),
            "1.500000\t0.250000\t0x00000010\t0x00002a00\t000000-5\t00000000\t12345678\t123456789\t-1234567"
            "\t00000007\t0000-100\t00000001\t32768\t00000\t65535\t00005\t00001\t00002\t00003\t00004\n");
  // The same line under a comma-decimal locale.
  if (locale_t comma = CommaLocale()) {
    ThreadLocale in(comma);
    // The first 18 characters are the two fractional numbers, eight characters and a tab each, the
    // only fields where a decimal comma could appear.
    EXPECT_EQ(tklMonitorLine(1.5, 0.25, 16, 0x2A00, enc, mot).substr(0, 18), "1.500000\t0.250000\t");
  }
}

// Runs the monitor on a simulated device of type 33. A test puts the log's name in name_ so that
// TearDown deletes the file; the process id in the prefix keeps logs of parallel runs apart.
class Monitor : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(dev_.Simulate(33, 0.0), 0);
    // Handle 4 is the transport. The downcast holds because Simulate has just installed the
    // simulated controller.
    sim_ = static_cast<tklComSimul *>(dev_.GetHandle(4));
    prefix_ = ::testing::TempDir() + "monitor-" + std::to_string(::getpid()) + "-";
  }
  void TearDown() override {
    if (!name_.empty()) std::remove(name_.c_str());
  }
  TKL dev_;
  tklComSimul *sim_ = nullptr;
  std::string prefix_, name_;
};

TEST_F(Monitor, FileNameCarriesDateSerialAndModel) {
  // The 42 appears in the file name as -00042, padded to five digits. Without this call the name
  // carries -00001, as the threaded test expects.
  dev_.SetParam(104, 42);
  const std::string before = qxoGetDateStamp(false, false, false);
  ASSERT_EQ(dev_.StartMonitor(prefix_, -1, 0), 0);
  const std::string after = qxoGetDateStamp(false, false, false);
  name_ = dev_.StopMonitor();
  // The temporary path may contain characters with a meaning in a regex, so each is escaped first:
  // a.b becomes a\.b.
  std::regex pattern(std::regex_replace(prefix_, std::regex(R"([.\[\]()])"), R"(\$&)") +
                     R"(.+-00042 \[vanta\.3\]\.log)");
  EXPECT_TRUE(std::regex_match(name_, pattern)) << name_;
  // The stamp is taken when the log opens, which may fall on either side of a second boundary.
  const std::string stamp = name_.substr(prefix_.size(), before.size());
  EXPECT_TRUE(stamp == before || stamp == after) << stamp << " not in [" << before << ", " << after << "]";
  std::ifstream in(name_);
  EXPECT_TRUE(in.is_open());
}

TEST_F(Monitor, ManualModeWritesOneLinePerChangeOnly) {
  // A negative period selects manual mode: lines come from the explicit Monitor calls, with no
  // thread adding its own.
  ASSERT_EQ(dev_.StartMonitor(prefix_, -1, 0), 0);
  EXPECT_TRUE(dev_.IsMonitoring());
  dev_.Monitor();  // first pass: status and buttons differ from -1
  dev_.Monitor();  // nothing changed
  int32_t enc[8] = {};
  // Starts from the controller's present readings so that encoder 0 is the one that changes.
  for (int i = 0; i < 8; ++i) enc[i] = sim_->RawEnc[i];
  enc[0] = -5;
  sim_->SetEnc(enc, 0x01, 3.0);
  dev_.Monitor();
  dev_.Monitor();
  name_ = dev_.StopMonitor();
  EXPECT_FALSE(dev_.IsMonitoring());
  std::vector<std::string> lines = Lines(name_);
  // Of the four passes, the first and the third find a change.
  ASSERT_EQ(lines.size(), 2u);
  std::vector<std::string> fields;
  std::stringstream ss(lines[1]);
  for (std::string f; std::getline(ss, f, '\t');) fields.push_back(f);
  // Four leading columns, eight encoders and eight motor commands make 20, so encoder 0 is field 4
  // and motor 0 is field 12.
  ASSERT_EQ(fields.size(), 20u);
  EXPECT_EQ(fields[2], "0x40000032");
  EXPECT_EQ(fields[4], "000000-5");
  EXPECT_EQ(fields[1], "3.000000");
  EXPECT_EQ(fields[12], "32768");
}

TEST_F(Monitor, ThreadedModeRecordsAndStopsAndSecondStartIsRefused) {
  ASSERT_EQ(dev_.StartMonitor(prefix_, 0.0, 0), 0);  // period 0: still sleeps a little
  tklSetError(0);
  EXPECT_EQ(dev_.StartMonitor(prefix_, 0.0, 0), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_BUSY);
  // The thread writes its first line in its own time, and stopping before that could leave an
  // empty log. The wait ends after five seconds so a silent thread fails the test instead of
  // hanging it.
  double t0 = qxoGetTimeMonotonic();
  while (Lines(tklAccess::Impl(&dev_)->MonitorFileName).empty() && qxoGetTimeMonotonic() - t0 < 5) qxoSleepMs(1);
  name_ = dev_.StopMonitor();
  EXPECT_EQ(Lines(name_).size(), 1u) << "no change after the first line";
  EXPECT_LT(tklAccess::Impl(&dev_)->MonitorPeriod.load(), 0.0);
  // A new start after a stop works (its date stamp may be a later second).
  ASSERT_EQ(dev_.StartMonitor(prefix_, 0.001, 0), 0);
  const std::string again = dev_.StopMonitor();
  EXPECT_EQ(again.substr(0, prefix_.size()), prefix_);
  EXPECT_NE(again.find("-00001 [vanta.3].log"), std::string::npos) << again;
  // Two starts within the same stamp share one name, which TearDown removes. A different name must
  // be removed here.
  if (again != name_) std::remove(again.c_str());
}

TEST_F(Monitor, LongPeriodsDoNotHoldUpTheStop) {
  // Stopping must cut the sleep short: waiting out an hour, or an infinite period, would hang the
  // loop.
  for (double period : {3600.0, std::numeric_limits<double>::infinity()}) {
    ASSERT_EQ(dev_.StartMonitor(prefix_, period, 0), 0) << period;
    // Once the first line is written the thread sleeps its period.
    double t0 = qxoGetTimeMonotonic();
    while (Lines(tklAccess::Impl(&dev_)->MonitorFileName).empty() && qxoGetTimeMonotonic() - t0 < 5) qxoSleepMs(1);
    std::remove(dev_.StopMonitor().c_str());
    EXPECT_LT(tklAccess::Impl(&dev_)->MonitorPeriod.load(), 0.0);
    EXPECT_FALSE(dev_.IsMonitoring());
  }
  // Closing with such a monitor running returns as well.
  ASSERT_EQ(dev_.StartMonitor(prefix_, 3600.0, 0), 0);
  // Close does not hand back the log's name, so it is read beforehand for TearDown.
  name_ = tklAccess::Impl(&dev_)->MonitorFileName;
  dev_.Close();
  EXPECT_EQ(tklAccess::Impl(&dev_)->MonitorThread, nullptr);
}

TEST_F(Monitor, CloseStopsARunningMonitor) {
  ASSERT_EQ(dev_.StartMonitor(prefix_, 0.0, 0), 0);
  name_ = tklAccess::Impl(&dev_)->MonitorFileName;
  dev_.Close();
  EXPECT_FALSE(dev_.IsMonitoring());
  EXPECT_EQ(tklAccess::Impl(&dev_)->MonitorThread, nullptr);
}

TEST_F(Monitor, UnopenableLogFailsWithError13) {
  tklSetError(0);
  EXPECT_EQ(dev_.StartMonitor("/nonexistent-dir/x/", 0.0, 0), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_FILE_NOT_FOUND);
  EXPECT_FALSE(dev_.IsMonitoring());
  // A failed start must leave no thread behind, just as it leaves monitoring off.
  EXPECT_EQ(tklAccess::Impl(&dev_)->MonitorThread, nullptr);
}

TEST(MonitorIdle, StopWithoutStartReturnsAtOnceWithAnEmptyName) {
  TKL dev;
  EXPECT_EQ(dev.StopMonitor(), "");
  tklSetError(0);
  // With no transport the start is refused even in manual mode, where no thread would be needed.
  EXPECT_EQ(dev.StartMonitor("x", -1, 0), -1);
  EXPECT_EQ(tklErrorGetLast(), TKL_NO_DEVICE_FOUND);
}

}  // namespace
