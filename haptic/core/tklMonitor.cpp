// The monitor log: a tab-separated text file with one line per change of
// the controller's status, buttons, raw encoders or motor commands,
// recorded by a background thread or by the application call by call.
#include "haptic/core/tklMonitor.h"

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <string>

#include "haptic/core/tklDeviceType.h"
#include "haptic/core/tklError.h"
#include "haptic/core/tklITKL.h"
#include "haptic/memory/tklMemory.h"
#include "haptic/transports/tklComSimul.h"
#include "qxosa.h"
#include "tkl.h"

namespace {

// Shortest pause between two samples: a period of 0 must not turn the
// (possibly real-time) monitor thread into a busy loop.
constexpr double kMinPeriod = 0.0001;
// Longest single sleep of the monitor thread between two looks at the stop
// signal.
constexpr double kSlice = 0.01;

// The values of one sample; false when the transport could not be read
// (the previous values then stay).
struct Sample {
  int32_t enc[8] = {};
  double time = 0.0;
  uint32_t buttons = 0;
  uint32_t status = 0;
};

// Reads what the application's own exchanges last brought, never causing
// an exchange (nor, on the simulated controller, an encoder callback).
void ReadCached(tklCom *com, Sample &s) {
  if (auto *simul = dynamic_cast<tklComSimul *>(com)) {
    simul->Snapshot(s.enc, &s.time, &s.buttons, &s.status);
    return;
  }
  com->GetRawEnc(s.enc, 0xFF, &s.time, true);
  com->GetButtons(&s.buttons, true);
  com->GetStatus(&s.status, true);
}

// An encoder count in a field of width 8, zero-filled before the number as
// a whole (-5 gives "000000-5").
void AppendCount(std::string &line, int32_t v) {
  char digits[16];
  int n = std::snprintf(digits, sizeof digits, "%" PRId32, v);
  for (int i = n; i < 8; ++i) line += '0';
  line.append(digits, static_cast<size_t>(n));
}

// A time in seconds with six decimals and a point, whatever the program's
// locale (a comma-decimal locale must not change the log's format).
void AppendSeconds(std::string &line, double seconds) {
  char digits[400];
  const auto r = std::to_chars(digits, digits + sizeof digits, seconds, std::chars_format::fixed, 6);
  line.append(digits, r.ec == std::errc() ? r.ptr : digits);
}

// Sleeps one sampling period in short slices, so that a stop never waits
// for the rest of a long (or infinite) period.
void Pause(const TKL::ITKL &d, double period) {
  if (!(period > kMinPeriod)) period = kMinPeriod;
  const double end = qxoGetTimeMonotonic() + period;
  for (;;) {
    const double left = end - qxoGetTimeMonotonic();
    if (!(left > 0.0)) return;
    qxoSleepMonotonic(left < kSlice ? left : kSlice);
    if (!d.Monitoring.load()) return;
  }
}

void StopLog(TKL::ITKL &d) {
  d.Monitoring.store(false);
  if (d.MonitorThread) {
    // The thread sets the period negative as its very last access to the
    // device object: after that the object may go.
    while (d.MonitorPeriod.load() >= 0.0) {
      qxoThreadYield();
      qxoSleepMonotonic(0.0001);
    }
    qxoThreadDelete(d.MonitorThread);
    d.MonitorThread = nullptr;
  }
  if (d.MonitorFile.is_open()) d.MonitorFile.close();
}

}  // namespace

void TKL::ITKL::StopMonitor() { StopLog(*this); }

std::string tklMonitorLine(double hostTime, double deviceTime, uint32_t status, uint32_t buttons,
                           const int32_t enc[8], const uint16_t mot[8]) {
  std::string line;
  AppendSeconds(line, hostTime);
  line += '\t';
  AppendSeconds(line, deviceTime);
  char head[32];
  std::snprintf(head, sizeof head, "\t0x%08" PRIx32 "\t0x%08" PRIx32, status, buttons);
  line += head;
  for (int i = 0; i < 8; ++i) {
    line += '\t';
    AppendCount(line, enc[i]);
  }
  for (int i = 0; i < 8; ++i) {
    char m[8];
    std::snprintf(m, sizeof m, "\t%05u", static_cast<unsigned>(mot[i]));
    line += m;
  }
  line += '\n';
  return line;
}

int TKL::StartMonitor(std::string prefix, double period, int priority) {
  ITKL &d = *Impl;
  if (!d.Com) return tklFail(TKL_NO_DEVICE_FOUND);
  if (d.Monitoring.load() || d.MonitorThread) return tklFail(TKL_BUSY);
  if (d.MonitorFile.is_open()) d.MonitorFile.close();
  d.MonitorFile.clear();

  int64_t serial = tklMemoryTruncate(d.GetParam(104));
  char number[16];
  std::snprintf(number, sizeof number, "%05u", static_cast<unsigned>(static_cast<uint16_t>(serial)));
  d.MonitorFileName = prefix + qxoGetDateStamp(false, false, false) + "-" + number + " [" +
                      tklDeviceType::GetSystemName(d.SystemType) + "].log";
  d.MonitorFile.open(d.MonitorFileName, std::ios::out | std::ios::trunc);
  if (!d.MonitorFile.is_open()) {
    d.MonitorFile.clear();
    return tklFail(TKL_FILE_NOT_FOUND);
  }

  Sample s;
  ReadCached(d.Com, s);
  for (int i = 0; i < 8; ++i) d.MonitorEnc[i] = s.enc[i];
  d.MonitorStartDeviceTime = s.time;
  d.MonitorStartTime = qxoGetTimeMonotonic();
  d.MonitorStatus = -1;
  d.MonitorButtons = -1;
  for (uint16_t &m : d.MonitorMot) m = 0x8000;

  d.MonitorPeriod.store(period);
  d.Monitoring.store(true);
  if (period < 0.0 || std::isnan(period)) {
    d.MonitorPeriod.store(-1.0);
    d.MonitorManual = true;
    return 0;
  }
  d.MonitorManual = false;
  d.MonitorThread = qxoThreadNew();
  if (!d.MonitorThread || qxoThreadCreate(_monitor, this, d.MonitorThread) != 0) {
    qxoThreadDelete(d.MonitorThread);
    d.MonitorThread = nullptr;
    d.Monitoring.store(false);
    d.MonitorFile.close();
    return tklFail(TKL_OUT_OF_MEMORY);
  }
  // Real-time scheduling needs privileges; without them the thread simply
  // runs at normal priority.
  qxoThreadSetPriority(d.MonitorThread, priority);
  return 0;
}

std::string TKL::StopMonitor() {
  StopLog(*Impl);
  return Impl->MonitorFileName;
}

bool TKL::IsMonitoring() { return Impl->Monitoring.load(); }

void *TKL::_monitor(void *owner) {
  if (owner) static_cast<TKL *>(owner)->Monitor();
  return nullptr;
}

int TKL::Monitor() {
  ITKL &d = *Impl;
  if (!d.Com) {
    d.MonitorPeriod.store(-1.0);
    return 0;
  }
  Sample s;
  for (int i = 0; i < 8; ++i) s.enc[i] = d.MonitorEnc[i];
  s.buttons = static_cast<uint32_t>(d.MonitorButtons);
  s.status = static_cast<uint32_t>(d.MonitorStatus);
  s.time = d.MonitorStartDeviceTime;
  do {
    double t = qxoGetTimeMonotonic();
    ReadCached(d.Com, s);
    uint16_t mot[8];
    for (int i = 0; i < 8; ++i) mot[i] = __atomic_load_n(&d.MotCmd[i], __ATOMIC_RELAXED);
    bool changed = static_cast<int32_t>(s.buttons) != d.MonitorButtons ||
                   static_cast<int32_t>(s.status) != d.MonitorStatus;
    for (int i = 0; i < 8; ++i) changed = changed || s.enc[i] != d.MonitorEnc[i] || mot[i] != d.MonitorMot[i];
    d.MonitorButtons = static_cast<int32_t>(s.buttons);
    d.MonitorStatus = static_cast<int32_t>(s.status);
    for (int i = 0; i < 8; ++i) {
      d.MonitorEnc[i] = s.enc[i];
      d.MonitorMot[i] = mot[i];
    }
    if (changed && d.MonitorFile.is_open()) {
      d.MonitorFile << tklMonitorLine(t - d.MonitorStartTime, s.time - d.MonitorStartDeviceTime, s.status,
                                      s.buttons, s.enc, mot);
      d.MonitorFile.flush();
    }
    if (d.MonitorManual) break;
    Pause(d, d.MonitorPeriod.load());
  } while (d.Monitoring.load() && !d.MonitorManual);
  if (!d.MonitorManual) d.MonitorPeriod.store(-1.0);
  return 0;
}
