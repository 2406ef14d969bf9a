// Histogram of the performance test.
#include "Histogram.h"

#include <cmath>

#include "DeskText.h"

int BinOf(double interval) {
  // The added 0.5 makes the later truncation round to nearest: 1.1 ms gives 4.4 + 0.5 = 4.9, hence
  // bin 4.
  const double u = interval * kSamplesPerSecond + 0.5;
  // Tested while still a double, because converting a not-a-number or out-of-range value to int is
  // undefined. The last bin collects everything from 118.5 / 4000 s, about 29.6 ms, upwards.
  if (std::isnan(u) || u >= kHistogramBins - 1) return kHistogramBins - 1;
  if (u < 0) return 0;
  return static_cast<int>(u);
}

Bins MakeBins(const double *times, int count) {
  Bins bins{};
  // n stamps give n - 1 intervals, so a count of 0 or 1 leaves the bins empty.
  for (int k = 1; k < count; ++k) ++bins[BinOf(times[k] - times[k - 1])];
  return bins;
}

int MaxBin(const Bins &bins) {
  int m = 0;
  for (int b : bins) m = b > m ? b : m;
  return m;
}

int TestProgress(double last, double start, double length) {
  // The negated comparison also catches a not-a-number length, which length <= 0 would let through
  // to the division.
  if (!(length > 0)) return 100;
  const double p = (last - start) * 100.0 / length;
  if (!(p > 0)) return 0;
  return p >= 100 ? 100 : static_cast<int>(p);
}

std::vector<HistogramItem> HistogramItems(const Bins &bins, double W, double H, bool logScale,
                                          const std::string &samplesLabel, const std::string &notice) {
  (void)W;  // the axes have a fixed length; the view stretches them
  using I = HistogramItem;
  std::vector<I> items;
  auto line = [&](I::Style s, double x1, double y1, double x2, double y2) {
    items.push_back({I::Line, s, x1, y1, x2, y2, "", 0});
  };
  auto text = [&](double x, double y, const std::string &t, int pt) {
    items.push_back({I::Text, I::Label, x, y, x, y, t, pt});
  };
  const int M = MaxBin(bins);
  line(I::Axis, 28, 29, 632, 29);
  line(I::Axis, 30, 28, 30, H - 29);
  line(I::Axis, 28, H - 30, 632, H - 30);
  for (int x = 30; x <= 610; x += 20) line(I::Grid, x, 31, x, H - 29);
  text(632, H - 4, samplesLabel, 8);
  if (!logScale) {
    for (int i = 0; i < 10; ++i) {
      const double y = i / 10.0 * (H - 60) + 30;
      line(I::Grid, 28, y, 632, y);
    }
    text(632, H - 20, FormatInt("%8d", M), 8);
  } else if (M > 1) {
    // The 1 added to M matches the bars' scale: M = 99 gives 2 decades, so the line for 10 sits
    // halfway up.
    const double decades = std::log10(M + 1.0);
    // Ten decades cover the largest int count; lines at or above the top axis are skipped below.
    for (int k = 10; k >= 1; --k) {
      const double y = k / decades * (H - 60) + 30;
      if (static_cast<int>(y) < H - 30) {  // y is finite and below H here
        line(I::Grid, 28, y, 632, y);
        text(632, y + 10, "10", 8);
        text(632, y + 15, FormatInt("%8d", k), 6);
      }
    }
  }
  for (int j = 0; j <= 6; ++j) {
    text(20 + 100 * j, 29, j == 6 ? "30 [ms]" : FormatInt("%d", 5 * j), 8);
  }
  for (int j = 0; j <= 6; ++j) line(I::Tick, 30 + 100 * j, 30, 30 + 100 * j, H - 29);
  if (M > 0) {
    for (int i = 0; i < kHistogramBins; ++i) {
      // Adding 1 puts an empty bin at height 0 instead of minus infinity, and the fullest bin at
      // 1. The M > 0 test keeps both divisions from dividing by zero.
      const double v = logScale ? std::log10(bins[i] + 1.0) / std::log10(M + 1.0)
                                : static_cast<double>(bins[i]) / M;
      line(I::Bar, 30 + 5 * i, 30, 30 + 5 * i, 30 + v * (H - 60));
    }
  }
  if (!notice.empty()) items.push_back({I::Text, I::Notice, 30, H - 4, 30, H - 4, notice, 8});
  return items;
}
