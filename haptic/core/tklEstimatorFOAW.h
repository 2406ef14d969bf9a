// First-order adaptive-window velocity estimator.
#ifndef TKL_CORE_ESTIMATORFOAW_H
#define TKL_CORE_ESTIMATORFOAW_H

#include "haptic/core/tklEstimator.h"

// First-order adaptive windowing: for each sample the longest window over
// which a straight line fits every sample within the noise bound decides the
// slope. Exported for callers; the device object does not use it.
class EstimatorFOAW : public Estimator {
 public:
  EstimatorFOAW();
  int Process(double time, const double *values) override;
  ~EstimatorFOAW() override;
  int GetMode() override;

  // window at least 0.0005 s (and finite); fit mode 1 least squares of the
  // chosen window, 2 least squares during the search, other values the end
  // fit. Invalid arguments: -1 with error 17.
  int Init(int channels, double window, double valueNoise, double rateNoise, int fitMode);
  int Reset();
  int GetRingSize();

 private:
  // Window search over one channel of a ring; writes the fitted value at the
  // newest time and the slope. False when no line could be fitted.
  bool Search(const std::vector<double> &ring, int channel, double bound, double *value,
              double *slope) const;
  int Slot(int back) const { return (Newest - back + 2 * R) % R; }

  int FitMode = 0;
  double Window = 0.0;
  int R = 0;
  int Newest = 0;
  double ValueNoise = 0.0;
  double RateNoise = 0.0;
  std::vector<double> SampleRing;
  std::vector<double> RateRing;
  std::vector<double> TimeRing;
};

#endif
