/* Jerk-limited one-dimensional motion profile: plans a motion from any
   state (time, acceleration, velocity, position) to rest at a target under
   an acceleration, a velocity and a jerk limit, and answers acceleration,
   velocity and position at any time. Every move generator and tracking
   filter of the robotic layer drives one. Nothing here locks: the owner
   serialises Configure against GetCurrent. */
#ifndef TKRPROFILE_H
#define TKRPROFILE_H

#include <cstdint>
#include <vector>

#include "tklexport.h"

/* One constant-jerk piece of a plan: its start state and its end. */
struct TKL_API AVPSegment {
  double tStart = 0.0;
  double aStart = 0.0;
  double vStart = 0.0;
  double pStart = 0.0;
  double tEnd = 0.0;
  double aEnd = 0.0;
  double jerk = 0.0;

  /* The state at the segment's end (the start state when it ends before it
     starts); returns 0. */
  int GetStop(double &t, double &a, double &v, double &p) const;
};

/* The plan is a list of break points (time, acceleration reached then);
   the acceleration changes linearly between them. Every plan keeps
   |a| <= Amax, |v| <= Vmax and |jerk| <= Jerk, with continuous
   acceleration, velocity and position, and ends at rest on the target. A
   start already beyond Amax or Vmax (limits lowered during a motion) is
   brought back within them as fast as the jerk and acceleration allow.
   Configure and GetCurrent allocate nothing. */
class TKL_API AVPGenerator {
 public:
  /* Room reserved in each break-point list: no plan needs more. */
  static constexpr int kKnotCapacity = 16;

  AVPGenerator();
  AVPGenerator(const AVPGenerator &other);
  AVPGenerator &operator=(const AVPGenerator &other);
  ~AVPGenerator();

  /* j >= 0 stores j; j < 0 stores Amax^2 / Vmax (0 when Vmax <= 0). */
  void SetJerk(double j);

  /* Plans from the given state to rest at the target: 0, or -1 (nothing
     changes) when a limit is not a positive finite number, an input is not
     finite, or the plan would not be finite (values near the range of
     doubles). */
  int Configure(double time, double acc, double vel, double pos, double target);

  /* Re-plans toward a new target from the state the present plan has at t:
     position, velocity and acceleration go on without a jump. */
  int Configure(double t, double target);

  /* The state at time t: 0 while the plan runs (the start state before it
     starts), 1 at or after its last break point, -1 without a plan (the
     outputs then keep the caller's values) or with a limit that is not
     positive (the outputs are 0, 0 and the start position). */
  int GetCurrent(double t, double &a, double &v, double &p) const;

  /* The search of the short (mode 2) and reversing (mode 1) plans: builds
     candidate plans for the peak x, halving the step until the end lies
     within tolerance of the target (at most 21 halvings); returns the
     number of halvings, or -1 when a limit is not positive. x holds the
     adjusted peak. */
  int Estimate(int mode, double &x, double tolerance);

  int32_t state;        // kind of the last plan: 1 reversing, 2 short, 3 cruising
  double dirSign;       // +1, or -1 when the start lies above the target
  double Amax;          // acceleration limit
  double Vmax;          // velocity limit
  double startTime;     // time of the start state
  double startAcc;      // start state, multiplied by dirSign
  double startVel;
  double startPos;
  double targetPos;     // target, multiplied by dirSign
  double Jerk;          // jerk limit
  double phaseEnd[7];   // end times of the cruising plan's seven phases
  double stopPhaseEnd[3];  // end times of the stop profile's three phases
  double peakAcc;       // peak acceleration of the cruising plan
  double peakDec;       // peak deceleration of the cruising plan (<= 0)
  double stopAcc;       // peak deceleration of the stop profile (<= 0)
  double stopPos;       // where the stop profile comes to rest
  double endPos;        // end of the cruising plan without its cruise
  std::vector<double> knotTimes;  // break-point times of the plan
  std::vector<double> knotAccs;   // acceleration at each break point

 private:
  // The state at the start of each segment of the present plan and at its
  // end, kept by Configure and Estimate so that GetCurrent integrates one
  // segment only (with the same arithmetic as a walk from the start).
  void Refresh();
  int walked_;  // break points the table below covers; -1: none
  double segT_[kKnotCapacity], segA_[kKnotCapacity], segV_[kKnotCapacity], segP_[kKnotCapacity];
  double endA_, endV_, endP_;
};

#endif
