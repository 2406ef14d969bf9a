// The performance test's histogram: pass intervals in bins of 0.25 ms and
// the items that draw it, as pure functions of the samples and the view's
// size.
#ifndef DESK_HISTOGRAM_H
#define DESK_HISTOGRAM_H

#include <array>
#include <string>
#include <vector>

constexpr int kHistogramBins = 120;
constexpr double kSamplesPerSecond = 4000.0;  // bins per second of interval
using Bins = std::array<int, kHistogramBins>;

// Bin of one interval (s): rounded to the nearest 0.25 ms, clamped into the
// bins before it becomes an integer (a clock that steps back falls into bin
// 0, a huge or not-a-number gap into the last bin).
int BinOf(double interval);
// Histogram of the intervals between consecutive time stamps.
Bins MakeBins(const double *times, int count);
// Largest bin count (0 when every bin is empty).
int MaxBin(const Bins &bins);

// Progress of a running test in percent (0-100); a test of no length reads
// 100.
int TestProgress(double last, double start, double length);

// One item of the drawing, in scene units (y grows upwards).
struct HistogramItem {
  enum Kind { Line, Text } kind;
  enum Style { Axis, Grid, Tick, Bar, Label, Notice } style;
  double x1, y1, x2, y2;  // a text's position is (x1, y1)
  std::string text;
  int pointSize;  // texts only
};
// The items for a view of W x H scene units, linear or logarithmic scale;
// `samplesLabel` names the vertical axis ("[samples]" in the window's
// language). A `notice` that is not empty (how a test ended that did not
// run its course) is the last item, a text above the plot's top left.
std::vector<HistogramItem> HistogramItems(const Bins &bins, double W, double H, bool logScale,
                                          const std::string &samplesLabel,
                                          const std::string &notice = std::string());

#endif
