// Velocity estimators: value, first and second derivative per channel from
// time-stamped samples. Times are seconds on the caller's clock (the device
// object passes the controller's time stamps); derivatives are per second
// and per second squared.
//
// Each estimator has its own lock: Init, Process and the getters exclude
// each other, so one thread may feed an estimator while others read it.
// Only one thread may feed a given estimator (Update converts integer
// samples outside the lock). Process allocates nothing; buffers and rings
// are allocated by Init only, and only when their shape changes.
//
// tklFrequency, the loop-rate meter of the regulation thread, lives here too.
#ifndef TKL_CORE_ESTIMATOR_H
#define TKL_CORE_ESTIMATOR_H

#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

class Estimator {
 public:
  // Spacing of the synthetic history a first sample is seeded with, and the
  // sample rate the window rings are sized for.
  static constexpr double SeedStep = 0.00025;  // s
  static constexpr double RingRate = 4000.0;   // slots per second of window

  Estimator();
  // Processes one sample of N values at `time`, under the lock. Returns 0.
  virtual int Process(double time, const double *values);
  virtual ~Estimator();
  // 2 finite differences, 0 window, 3 first-order adaptive window.
  virtual int GetMode();

  Estimator(const Estimator &) = delete;
  Estimator &operator=(const Estimator &) = delete;

  // Sets N channels and drops every sample. A negative N fails with -1 and
  // error 17, leaving the estimator as it was.
  int Init(int channels);
  // Init with the present channel count.
  int Reset();

  // Feed a sample; nothing happens before the first Init. The integer form
  // converts the device's raw encoder counts.
  int Update(double time, const double *values);
  int Update(double time, const int *values);

  // Copy the N values, first or second derivatives into `out` (which is
  // zeroed first). 1 before the first sample, 0 otherwise; -1 with error 17
  // for a null `out`.
  int GetVal(double *out);
  int GetValDot(double *out);
  int GetValDotDot(double *out);

  int GetChannelCount();
  bool IsSeeded();

 protected:
  int Copy(double *out, const std::vector<double> &from);
  // Seeds value and zero derivatives; caller holds the lock.
  void SeedLocked(double time, const double *values);
  // Starts over in the present storage when it already holds `channels`
  // channels (no allocation): values zero, not seeded. False, changing
  // nothing, when it does not. Caller holds the lock.
  bool RestartLocked(int channels);

  // Rings of the window estimators: r slots of N samples, r slots of N
  // rates (slot-major) and r times.
  // Allocates rings for `channels` channels, outside the lock, so that a
  // failure leaves the estimator as it was: 0, or -1 with error 11.
  static int AllocateRings(int r, int channels, std::vector<double> &samples,
                           std::vector<double> &rates, std::vector<double> &times);
  // Caller holds the lock. Fills the r slots with a history of constant
  // samples SeedStep apart up to `time` (slot 0 the newest, rates zero) and
  // seeds value and zero derivatives at `time`.
  void SeedRingsLocked(double time, const double *values, int r, std::vector<double> &samples,
                       std::vector<double> &rates, std::vector<double> &times);
  // Caller holds the lock. Starts over in the present storage when the
  // rings (of `slots` slots now) already have r slots of `channels`
  // channels: rings and values zero, not seeded, nothing allocated. False,
  // changing nothing, when they do not.
  bool RestartRingsLocked(int channels, int r, int slots, std::vector<double> &samples,
                          std::vector<double> &rates, std::vector<double> &times);

  std::mutex Lock;
  int N = 0;
  std::atomic<bool> Initialised{false};
  bool Seeded = false;
  double LastTime = 0.0;
  std::vector<double> Input;  // conversion buffer of integer samples
  std::vector<double> Val;
  std::vector<double> ValDot;
  std::vector<double> ValDotDot;
};

// Loop-rate meter over the times of the samples of the last 0.2 s, used
// once per cycle by a regulation thread (no lock: one thread owns it). The
// time ring grows only when a faster loop than ever before needs more room,
// so a steady loop allocates nothing.
class tklFrequency {
 public:
  tklFrequency() = default;
  virtual ~tklFrequency() = default;

  // Adds a sample time. A time not later than the newest one (or not
  // finite) changes nothing and returns false.
  bool Update(double time) {
    if (!std::isfinite(time)) return false;
    if (Count > 0 && !(time > At(Count - 1))) return false;
    if (Count == static_cast<int>(Times.size())) Grow();
    Times[(Head + Count) % Times.size()] = time;
    ++Count;
    const double oldest = time - Window;
    while (Count > 0 && At(0) < oldest) {
      Head = (Head + 1) % static_cast<int>(Times.size());
      --Count;
    }
    if (Count < 2) {
      Span = 0.0;
      Rate = 0.0;
      Valid = false;
    } else {
      Span = At(Count - 1) - At(0);
      Rate = (Count - 1) / Span;
      Valid = Span > Window / 2;
    }
    return true;
  }
  // Samples per second at the last update.
  double GetFrequency() const { return Rate; }
  // The times of the last update span more than half the window.
  bool IsValid() const { return Valid; }
  double GetWindow() const { return Window; }
  double GetSpan() const { return Span; }

 private:
  double At(int i) const { return Times[(Head + i) % Times.size()]; }
  void Grow() {
    std::vector<double> bigger(Times.empty() ? 1024 : Times.size() * 2);
    for (int i = 0; i < Count; ++i) bigger[i] = At(i);
    Times.swap(bigger);
    Head = 0;
  }

  std::vector<double> Times;  // ring, oldest at Head
  int Head = 0;
  int Count = 0;
  double Window = 0.2;
  double Span = 0.0;
  double Rate = 0.0;
  bool Valid = false;
};

#endif
