// The time of every step a benchmark measures, for the median and the
// outliers a mean hides: `time(f)` runs one step and keeps its duration
// (storage is reserved up front, so keeping it allocates nothing), and
// `report` adds median_us, p99_us and max_us to the benchmark's counters.
#ifndef TKL_TESTS_SUPPORT_STEPTIMES_H
#define TKL_TESTS_SUPPORT_STEPTIMES_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

class StepTimes {
 public:
  explicit StepTimes(const benchmark::State &state) { m_us.reserve(static_cast<size_t>(state.max_iterations)); }

  template <typename F>
  void time(F &&step) {
    const auto t0 = std::chrono::steady_clock::now();
    step();
    const auto t1 = std::chrono::steady_clock::now();
    if (m_us.size() < m_us.capacity()) m_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }

  void report(benchmark::State &state) {
    if (m_us.empty()) return;
    std::sort(m_us.begin(), m_us.end());
    const auto at = [&](double q) { return m_us[static_cast<size_t>(q * static_cast<double>(m_us.size() - 1))]; };
    state.counters["median_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = m_us.back();
  }

 private:
  std::vector<double> m_us;
};

#endif
