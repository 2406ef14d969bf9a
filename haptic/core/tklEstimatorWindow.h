// Window velocity estimator: the estimator the device object uses.
#ifndef TKL_CORE_ESTIMATORWINDOW_H
#define TKL_CORE_ESTIMATORWINDOW_H

#include "haptic/core/tklEstimator.h"

// The estimator the device object uses: the first derivative is the slope
// between the newest sample and the newest sample at least the velocity
// window older; the second derivative likewise over the rates with the
// acceleration window. The ring keeps int(4000 x largest window) + 1 slots;
// a window longer than the ring's span is served by the oldest slot.
class EstimatorWindow : public Estimator {
 public:
  EstimatorWindow();
  int Process(double time, const double *values) override;
  ~EstimatorWindow() override;
  int GetMode() override;

  // Channels and both windows in seconds (finite, not negative; otherwise
  // -1 with error 17 and nothing changes; a ring that cannot be allocated
  // gives error 11).
  int Init(int channels, double velWindow, double accWindow);
  int Reset();
  // Replace one window; the ring keeps its size. -1 with error 17 for a
  // negative or non-finite window.
  int SetVelWindow(double window);
  int SetAccWindow(double window);
  double GetVelWindow();
  double GetAccWindow();
  int GetRingSize();

 private:
  friend struct EstimatorWindowProbe;  // tests look at the lookup state

  // Distance back from the newest slot (1 to R-1) of the slot the window
  // lookup picks, by the plain backward search.
  int SearchLocked(double window) const;
  // The same answer from the previous one in amortised constant time; valid
  // while the ring's times never decrease.
  int AdvanceLocked(int previous, double window) const;
  int Slot(int back) const { return (Newest - back + 2 * R) % R; }
  bool Inversion(int older, int newer) const { return !(TimeRing[newer] >= TimeRing[older]); }

  double VelWindow = 0.0;
  double AccWindow = 0.0;
  double LargestWindow = 0.0;
  int R = 0;
  int Newest = 0;
  std::vector<double> SampleRing;  // R x N, slot-major
  std::vector<double> RateRing;    // R x N
  std::vector<double> TimeRing;    // R
  // Pairs of neighbouring slots whose times decrease (or are not numbers);
  // while there is none the lookup can move incrementally.
  int Inversions = 0;
  int VelBack = 1;
  int AccBack = 1;
};

#endif
