/*
 * Estimates velocity and acceleration per channel from the differences between successive samples.
 * Init sizes the buffers, the first Update seeds them, and Process then stores the value and both
 * derivatives for the getters to copy out. Init, Process and the getters take Lock, while the
 * methods ending in Locked expect the caller to hold it.
 */
#include "haptic/core/tklEstimator.h"

#include <algorithm>
#include <new>

#include "haptic/core/tklError.h"

Estimator::Estimator() = default;
Estimator::~Estimator() = default;

int Estimator::GetMode() { return 2; }

// Clears the state in place if the shape already matches; otherwise returns false with nothing
// changed, and the caller must allocate.
bool Estimator::RestartLocked(int channels) {
  const size_t n = static_cast<size_t>(channels);
  if (!Initialised || N != channels || Input.size() != n || Val.size() != n ||
      ValDot.size() != n || ValDotDot.size() != n)
    return false;
  std::fill(Input.begin(), Input.end(), 0.0);
  std::fill(Val.begin(), Val.end(), 0.0);
  std::fill(ValDot.begin(), ValDot.end(), 0.0);
  std::fill(ValDotDot.begin(), ValDotDot.end(), 0.0);
  Seeded = false;
  return true;
}

bool Estimator::RestartRingsLocked(int channels, int r, int slots, std::vector<double> &samples,
                                   std::vector<double> &rates, std::vector<double> &times) {
  const size_t n = static_cast<size_t>(r) * static_cast<size_t>(channels);
  // RestartLocked comes last because it clears data: a ring of the wrong size must be noticed
  // before that.
  if (slots != r || samples.size() != n || rates.size() != n ||
      times.size() != static_cast<size_t>(r) || !RestartLocked(channels))
    return false;
  std::fill(samples.begin(), samples.end(), 0.0);
  std::fill(rates.begin(), rates.end(), 0.0);
  std::fill(times.begin(), times.end(), 0.0);
  return true;
}

int Estimator::Init(int channels) {
  if (channels < 0) return tklFail(TKL_NULL_ARGUMENT);
  std::lock_guard<std::mutex> guard(Lock);
  // A device preset resets its estimators from the regulation cycle: the
  // same shape starts over without allocating.
  if (RestartLocked(channels)) return 0;
  try {
    std::vector<double>(channels).swap(Input);
    std::vector<double>(channels).swap(Val);
    std::vector<double>(channels).swap(ValDot);
    std::vector<double>(channels).swap(ValDotDot);
  } catch (const std::bad_alloc &) {
    // Some vectors may already have been swapped, so all are emptied to keep their sizes in step
    // with N.
    N = 0;
    Input.clear();
    Val.clear();
    ValDot.clear();
    ValDotDot.clear();
    Initialised = false;
    Seeded = false;
    return tklFail(TKL_OUT_OF_MEMORY);
  }
  N = channels;
  Initialised = true;
  Seeded = false;
  return 0;
}

int Estimator::Reset() {
  // N is copied in its own scope because Init takes Lock again, and a std::mutex must not be
  // locked twice by one thread.
  int n;
  {
    std::lock_guard<std::mutex> guard(Lock);
    n = N;
  }
  return Init(n);
}

int Estimator::Update(double time, const double *values) {
  if (!Initialised) return 0;
  return Process(time, values);
}

int Estimator::Update(double time, const int *values) {
  if (!Initialised) return 0;
  // Converts into Input so that both overloads share Process.
  for (int i = 0; i < N; ++i) Input[i] = static_cast<double>(values[i]);
  return Process(time, Input.data());
}

void Estimator::SeedLocked(double time, const double *values) {
  for (int i = 0; i < N; ++i) {
    Val[i] = values[i];
    ValDot[i] = 0.0;
    ValDotDot[i] = 0.0;
  }
  // Makes the first dt equal SeedStep. As Val already equals the sample, both derivatives come out
  // as 0.
  LastTime = (N > 0) ? time - SeedStep : time;
  Seeded = true;
}

// Existing elements keep their contents on resize, so the rings need seeding before use.
int Estimator::AllocateRings(int r, int channels, std::vector<double> &samples,
                             std::vector<double> &rates, std::vector<double> &times) {
  try {
    samples.resize(static_cast<size_t>(r) * channels);
    rates.resize(static_cast<size_t>(r) * channels);
    times.resize(r);
  } catch (const std::bad_alloc &) {
    return tklFail(TKL_OUT_OF_MEMORY);
  }
  return 0;
}

void Estimator::SeedRingsLocked(double time, const double *values, int r,
                                std::vector<double> &samples, std::vector<double> &rates,
                                std::vector<double> &times) {
  for (int k = 0; k < r; ++k) {
    for (int i = 0; i < N; ++i) {
      // Slot k holds the N channels side by side, starting at k * N.
      samples[k * N + i] = values[i];
      rates[k * N + i] = 0.0;
    }
    // Slot 0 is the newest and slot 1 the oldest: with r = 4 the times are t, t-3s, t-2s and t-s,
    // where s is SeedStep.
    times[k] = (k == 0) ? time : time - (r - k) * SeedStep;
  }
  for (int i = 0; i < N; ++i) {
    Val[i] = values[i];
    ValDot[i] = 0.0;
    ValDotDot[i] = 0.0;
  }
  Seeded = true;
  LastTime = time;
}

int Estimator::Process(double time, const double *values) {
  std::lock_guard<std::mutex> guard(Lock);
  if (!Seeded) SeedLocked(time, values);
  const double dt = time - LastTime;
  if (dt > 0.0) {
    for (int i = 0; i < N; ++i) {
      // Example: going from 1.0 to 2.0 in 0.5 s with an old velocity of 0 gives velocity 2 and
      // acceleration 4.
      const double old = ValDot[i];
      ValDot[i] = (values[i] - Val[i]) / dt;
      ValDotDot[i] = (ValDot[i] - old) / dt;
      Val[i] = values[i];
    }
  } else {
    // Without elapsed time there is nothing to divide by, so the derivatives keep their last
    // values.
    for (int i = 0; i < N; ++i) Val[i] = values[i];
  }
  LastTime = time;
  return 0;
}

// The caller's array must have room for N values. Before the first sample it is filled with zeros
// and the result is 1, which sets no error.
int Estimator::Copy(double *out, const std::vector<double> &from) {
  if (!out) return tklFail(TKL_NULL_ARGUMENT);
  std::lock_guard<std::mutex> guard(Lock);
  for (int i = 0; i < N; ++i) out[i] = 0.0;
  if (!Seeded) return 1;
  for (int i = 0; i < N; ++i) out[i] = from[i];
  return 0;
}

int Estimator::GetVal(double *out) { return Copy(out, Val); }
int Estimator::GetValDot(double *out) { return Copy(out, ValDot); }
int Estimator::GetValDotDot(double *out) { return Copy(out, ValDotDot); }

int Estimator::GetChannelCount() {
  std::lock_guard<std::mutex> guard(Lock);
  return N;
}

bool Estimator::IsSeeded() {
  std::lock_guard<std::mutex> guard(Lock);
  return Seeded;
}
