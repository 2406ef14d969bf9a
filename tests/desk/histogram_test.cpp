// The performance test's histogram: bins, progress and the drawn items.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "Histogram.h"

namespace {

// Follows the data of a performance test from time stamps to picture: BinOf and MakeBins turn the
// intervals between stamps into counts, and HistogramItems turns the counts into a list of lines
// and texts that can be compared without painting. Select and Texts pick items out of that list in
// their original order, so the bar at index i belongs to bin i. In the drawn coordinates y grows
// upward and the plot keeps a margin of 30, so an empty bar ends at 30 and the fullest at the
// height less 30. TestProgress is checked on its own.
TEST(Histogram, IntervalsFallIntoTheirBins) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Bins are 0.25 ms wide and centred on multiples of it: 0.00012 / 0.00025 = 0.48 rounds to 0,
  // 0.00013 gives 0.52 and rounds to 1, and 0.029625 gives 118.5 and rounds up to the last bin,
  // 119.
  struct Case {
    double interval;
    int bin;
  } cases[] = {
      {0.0, 0},        {0.00012, 0},    {0.00013, 1},  {0.00025, 1},
      {0.0005, 2},     {0.029624, 118}, {0.029625, 119}, {0.5, 119},
      {-0.001, 0},     {-1e300, 0},     {1e300, 119},  {inf, 119},
      {-inf, 0},       {nan, 119},
  };
  // Values beyond either end count in the nearest bin, and NaN counts in the last one. The limits
  // have to apply before conversion to an integer, which is undefined for values such as 1e300.
  for (const Case &c : cases) EXPECT_EQ(BinOf(c.interval), c.bin) << c.interval;
}

TEST(Histogram, BinsCountEveryIntervalOnce) {
  // A clock that steps back and a huge gap stay inside the array.
  const double times[] = {1.0, 1.00025, 1.0005, 0.2, 5e9, 5e9 + 0.00025};
  // Six stamps make five intervals: three of about 0.25 ms for bin 1, the step back of 0.8005 s
  // for bin 0, and the gap of about 5e9 s for bin 119. Near 5e9 a double still resolves about a
  // microsecond, enough to keep the last interval in bin 1.
  const Bins b = MakeBins(times, 6);
  EXPECT_EQ(b[1], 3);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[119], 1);
  int total = 0;
  for (int v : b) total += v;
  EXPECT_EQ(total, 5);
  EXPECT_EQ(MaxBin(b), 3);
  // One stamp, or none, makes no interval, so all bins stay empty.
  EXPECT_EQ(MaxBin(MakeBins(times, 1)), 0);
  EXPECT_EQ(MaxBin(MakeBins(times, 0)), 0);
}

TEST(Histogram, Progress) {
  // Half a second of two is 25 percent. Results outside 0 to 100 are cut off, as the cases below
  // show.
  EXPECT_EQ(TestProgress(10.5, 10.0, 2.0), 25);
  EXPECT_EQ(TestProgress(10.0, 10.0, 0.0), 100);  // a test of no length
  EXPECT_EQ(TestProgress(13.0, 10.0, 2.0), 100);
  EXPECT_EQ(TestProgress(9.0, 10.0, 2.0), 0);
  EXPECT_EQ(TestProgress(std::nan(""), 10.0, 2.0), 0);
  // The quotient overflows to infinity and must still come out as 100.
  EXPECT_EQ(TestProgress(1e300, -1e300, 1e-300), 100);
}

std::vector<HistogramItem> Select(const std::vector<HistogramItem> &items, HistogramItem::Style s) {
  std::vector<HistogramItem> out;
  std::copy_if(items.begin(), items.end(), std::back_inserter(out),
               [s](const HistogramItem &i) { return i.kind == HistogramItem::Line && i.style == s; });
  return out;
}
std::vector<std::string> Texts(const std::vector<HistogramItem> &items) {
  std::vector<std::string> out;
  for (const auto &i : items) {
    if (i.kind == HistogramItem::Text) out.push_back(i.text);
  }
  return out;
}

TEST(Histogram, LinearScaleBarsReachTheTopLine) {
  Bins b{};
  b[1] = 40;
  b[2] = 10;
  const double H = 300;
  const auto items = HistogramItems(b, 660, H, false, "[samples]");
  const auto bars = Select(items, HistogramItem::Bar);
  // Empty bins get a bar too, of no height, so there are always 120 once a sample exists. They
  // share 660 - 60 = 600 units, 5 each, which puts bar 1 at 30 + 5 = 35.
  ASSERT_EQ(bars.size(), 120u);
  EXPECT_DOUBLE_EQ(bars[1].x1, 35);
  EXPECT_DOUBLE_EQ(bars[1].y2, H - 30);  // the largest bin is H - 60 tall
  // 10 of 40 samples is a quarter of the 240 units available: 30 + 60 = 90.
  EXPECT_DOUBLE_EQ(bars[2].y2, 30 + 0.25 * (H - 60));
  EXPECT_DOUBLE_EQ(bars[0].y2, 30);
  EXPECT_EQ(Select(items, HistogramItem::Grid).size(), 30u + 10u);
  EXPECT_EQ(Select(items, HistogramItem::Tick).size(), 7u);
  const auto texts = Texts(items);
  // The count is padded to eight characters, so the spaces are part of the text looked for.
  EXPECT_NE(std::find(texts.begin(), texts.end(), "      40"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "30 [ms]"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "[samples]"), texts.end());
}

TEST(Histogram, LogScaleWithAtMostOneSampleDrawsNoScale) {
  Bins one{};
  // The logarithm of a maximum of 1 is 0, which leaves no range to scale by, so this case needs
  // its own handling.
  one[3] = 1;
  const auto items = HistogramItems(one, 660, 300, true, "[samples]");
  EXPECT_EQ(Select(items, HistogramItem::Grid).size(), 30u);  // the vertical grid only
  const auto bars = Select(items, HistogramItem::Bar);
  ASSERT_EQ(bars.size(), 120u);
  EXPECT_DOUBLE_EQ(bars[3].y2, 300 - 30);  // one sample: a full bar
  for (const auto &i : items) {
    EXPECT_FALSE(i.kind == HistogramItem::Text && i.pointSize == 6) << i.text;  // no decade labels
    EXPECT_NE(i.text, "       1");  // no maximum label
  }

  const auto empty = HistogramItems(Bins{}, 660, 300, true, "[samples]");
  // With no samples there is no maximum to scale against, and no bars are drawn on either scale.
  EXPECT_TRUE(Select(empty, HistogramItem::Bar).empty());
  EXPECT_TRUE(Select(HistogramItems(Bins{}, 660, 300, false, "[samples]"), HistogramItem::Bar).empty());
}

TEST(Histogram, LogScaleLinesStayBelowTheTop) {
  Bins b{};
  b[1] = 999;  // three decades
  const double H = 300;
  const auto items = HistogramItems(b, 660, H, true, "[samples]");
  const auto grid = Select(items, HistogramItem::Grid);
  ASSERT_EQ(grid.size(), 30u + 2u);  // decades 1 and 2; 3 is the top line itself
  // The 30 vertical lines come first in the list, so the decade lines start at index 30.
  for (size_t i = 30; i < grid.size(); ++i) EXPECT_LT(grid[i].y1, H - 30);
  EXPECT_DOUBLE_EQ(Select(items, HistogramItem::Bar)[1].y2, H - 30);
}

// How a test ended that did not run its course comes last, above the top
// left of the plot; without one there is no such item.
TEST(Histogram, ANoticeIsTheLastItemAboveThePlot) {
  Bins b{};
  b[2] = 7;
  const double H = 300;
  const auto plain = HistogramItems(b, 660, H, false, "[samples]");
  for (const auto &i : plain) EXPECT_NE(i.style, HistogramItem::Notice) << i.text;
  const auto items = HistogramItems(b, 660, H, false, "[samples]", "lost after 8 samples");
  // Exactly one item more than without the notice; fatal, as back() below needs a list that is not
  // empty.
  ASSERT_EQ(items.size(), plain.size() + 1);
  const HistogramItem &n = items.back();
  EXPECT_EQ(n.kind, HistogramItem::Text);
  EXPECT_EQ(n.style, HistogramItem::Notice);
  EXPECT_EQ(n.text, "lost after 8 samples");
  EXPECT_DOUBLE_EQ(n.x1, 30);
  EXPECT_GT(n.y1, H - 30);  // above the top line
  EXPECT_LE(n.y1, H);
}

}  // namespace
