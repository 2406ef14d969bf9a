/* Geometric constraints of the robotic layer: the objects the end-effector
   is held on in constraint and joystick modes (point, plane, ball, sphere
   surface, line, segment, circle, polyline, spline curve), the Cartesian
   regulator that pulls onto them, and the spline the curve follows.

   Positions, directions and forces are the first three Cartesian
   coordinates (m, N). Every operation is called once per regulation cycle:
   none allocates. A constraint answers finite projections, errors, frames
   and forces for every finite input, degenerate geometry included (a
   sphere's centre, a zero direction, repeated points). */
#ifndef TKR_CONSTRAINT_H
#define TKR_CONSTRAINT_H

#include <vector>

#include "tklexport.h"

class EstimatorWindow;

// A constraint: its first `count` frame rows are the directions the
// regulator always drives.
class TKL_API Constraint {
 public:
  explicit Constraint(int count);
  virtual ~Constraint();
  Constraint(const Constraint &) = delete;
  Constraint &operator=(const Constraint &) = delete;

  // The point of the object nearest to p, as the object defines it.
  virtual void GetProjection(const double p[3], double out[3]) = 0;
  // Frame rows are unit, mutually orthogonal directions (the constrained
  // ones first); err[k] = row k . (projection - p) for the constrained rows,
  // and for an object with ends the signed distance beyond its end along
  // row 2 in err[2] (positive beyond the first end); other entries 0.
  virtual void GetError(const double p[3], double err[3], double frame[3][3]) = 0;
  // The part of the force f that the object lets through at p.
  virtual void ProjectForce(const double p[3], const double f[3], double out[3]) = 0;
  // Parameters of the object: none in the base (-1, and 0.0).
  virtual int SetParam(int id, double value, int index);
  virtual double GetParam(int id, int index);

  int count;
};

// Held on one point.
class TKL_API ConstraintPoint : public Constraint {
 public:
  explicit ConstraintPoint(const double q[3]);
  void GetProjection(const double p[3], double out[3]) override;
  void GetError(const double p[3], double err[3], double frame[3][3]) override;
  void ProjectForce(const double p[3], const double f[3], double out[3]) override;

  double q[3];
};

// Held on the plane n.x + d = 0 (n is stored unit; a zero normal leaves the
// position free).
class TKL_API ConstraintPlane : public Constraint {
 public:
  ConstraintPlane(double d, const double n[3]);
  void GetProjection(const double p[3], double out[3]) override;
  void GetError(const double p[3], double err[3], double frame[3][3]) override;
  void ProjectForce(const double p[3], const double f[3], double out[3]) override;

  double d;
  double n[3];
};

// Kept inside a ball: free inside, held on the surface from outside.
// A radius of exactly 0 becomes 0.0001 m.
class TKL_API ConstraintSphere : public Constraint {
 public:
  ConstraintSphere(const double c[3], double R);
  void GetProjection(const double p[3], double out[3]) override;
  void GetError(const double p[3], double err[3], double frame[3][3]) override;
  void ProjectForce(const double p[3], const double f[3], double out[3]) override;

  double c[3];
  double R;
  double radial[3];  // last radial direction (x at first), kept at the centre
};

// Held on a sphere surface. A radius of exactly 0 becomes 0.0001 m.
class TKL_API ConstraintSphereSurface : public Constraint {
 public:
  ConstraintSphereSurface(const double c[3], double R);
  void GetProjection(const double p[3], double out[3]) override;
  void GetError(const double p[3], double err[3], double frame[3][3]) override;
  void ProjectForce(const double p[3], const double f[3], double out[3]) override;

  double c[3];
  double R;
  double radial[3];
};

// Held on the infinite line through a along t (stored unit; a zero
// direction holds the position on the point's two perpendiculars and lets
// no force through).
class TKL_API ConstraintLine : public Constraint {
 public:
  ConstraintLine(const double a[3], const double t[3]);
  void GetProjection(const double p[3], double out[3]) override;
  void GetError(const double p[3], double err[3], double frame[3][3]) override;
  void ProjectForce(const double p[3], const double f[3], double out[3]) override;

  double a[3];
  double t[3];
  double u[3];
  double w[3];
};

// Held on the line through a and b; the distance beyond either end goes to
// err[2] so that the regulator pulls back between them.
class TKL_API ConstraintSegment : public Constraint {
 public:
  ConstraintSegment(const double a[3], const double b[3]);
  void GetProjection(const double p[3], double out[3]) override;
  void GetError(const double p[3], double err[3], double frame[3][3]) override;
  void ProjectForce(const double p[3], const double f[3], double out[3]) override;

  double a[3];
  double b[3];
  double v[3];  // b - a
  double t[3];
  double u[3];
  double w[3];
};

// Held on the circle of centre c and radius R in the plane n.x + d = 0.
// A radius of exactly 0 becomes 0.0001 m.
class TKL_API ConstraintCircle : public Constraint {
 public:
  ConstraintCircle(double d, const double n[3], const double c[3], double R);
  void GetProjection(const double p[3], double out[3]) override;
  void GetError(const double p[3], double err[3], double frame[3][3]) override;
  void ProjectForce(const double p[3], const double f[3], double out[3]) override;

  double d;
  double n[3];
  double c[3];
  double R;
  double radial[3];  // last in-plane radial direction, kept at the centre

 private:
  void Radial(const double p[3]);
};

// Held on a polyline: on the nearest point of the current segment, which
// follows the position from cycle to cycle (to a neighbouring segment when
// that one is nearer). Consecutive equal points are dropped.
class TKL_API ConstraintPolyline : public Constraint {
 public:
  ConstraintPolyline(const double (*points)[3], int n);
  void GetProjection(const double p[3], double out[3]) override;
  void GetError(const double p[3], double err[3], double frame[3][3]) override;
  void ProjectForce(const double p[3], const double f[3], double out[3]) override;

  int GetPointCount() const { return static_cast<int>(points.size() / 3); }
  // Current segment (-1 before the first projection).
  int GetSegment() const { return segment; }

 private:
  struct Segment {
    double v[3];  // next point - this point
    double t[3], u[3], w[3];
  };
  double Lambda(int i, const double p[3]) const;
  double Distance(int i, const double p[3]) const;
  void Update(const double p[3]);

  std::vector<double> points;  // 3 per point
  std::vector<Segment> segments;
  int segment = -1;
  bool cached = false;
  double last[3] = {};
  double projection[3] = {};
  double lambda = 0.0;  // parameter of p along the current segment
};

// Cubic Hermite spline through n points with a tension per point.
// Consecutive equal points are dropped with their tensions; fewer than two
// distinct points leave one segment that stays on the point. Compute and
// FastProject keep a cache each, under a lock each.
class TKL_API Interpolator3D {
 public:
  Interpolator3D(const double (*points)[3], const double *tensions, int n);
  Interpolator3D(const double (*points)[3], int n, double tension);
  ~Interpolator3D();
  Interpolator3D(const Interpolator3D &) = delete;
  Interpolator3D &operator=(const Interpolator3D &) = delete;

  int GetPointCount() const { return static_cast<int>(tension.size()); }
  int GetSegmentCount() const { return static_cast<int>(pieces.size()); }
  void GetPoint(int i, double out[3]) const;
  // Tension of point i (0.0 outside the points); SetTension: index < 0 sets
  // every point; -1 for an index past the points.
  double GetTension(int i) const;
  int SetTension(int index, double value);
  // Marching step of a segment's parameter: 0.00001 m over its chord.
  double GetStep(int segment) const;
  // Unit chord direction and chord vector of a segment.
  void GetChord(int segment, double dir[3], double vec[3]) const;

  // Position and derivative in s of segment `segment` at s (0..1).
  int Compute(int segment, double s, double pos[3], double tangent[3]);
  // From s0 (limited to [step, 1 - step]) towards where the point moves
  // closer to p, the parameter at which (p - pos(s)) . tangent(s) first
  // changes sign, or 0 or 1 when it does not before the segment ends.
  double FastProject(int segment, double s0, const double p[3]);

 private:
  friend class ConstraintCurve;
  // FastProject and Compute without their caches and locks, for a caller
  // that serialises the spline itself.
  double Project(int segment, double s0, const double p[3]) const;
  void Evaluate(int segment, double s, double pos[3], double tangent[3]) const;
  void Build(const double (*pts)[3], const double *tensions, double common, int n);
  void Recompute();
  // Polynomial of (p - pos(s)) . tangent(s) on a segment, in powers of s.
  void Distance(int segment, const double p[3], double c[6]) const;

  struct Piece {
    double A[3], B[3], C[3], D[3];  // pos(s) = A s^3 + B s^2 + C s + D
    double AA, AB, AC, BB, BC, CC;
    double dir[3], chord[3];
    double step;
  };
  std::vector<double> P;  // 3 per point
  std::vector<double> tension;
  std::vector<double> T;  // 3 per point
  std::vector<Piece> pieces;
  void *evalLock;
  void *projectLock;
  int evalSegment = -1;
  double evalS = 0.0, evalPos[3] = {}, evalTangent[3] = {};
  int projSegment = -1;
  double projS0 = 0.0, projP[3] = {}, projResult = 0.0;
};

// Held on a spline curve through points: the nearest point is followed
// incrementally from cycle to cycle; the frame's first row turns with the
// curve.
class TKL_API ConstraintCurve : public Constraint {
 public:
  ConstraintCurve(const double (*points)[3], const double *tensions, int n);
  ConstraintCurve(const double (*points)[3], int n, double tension);
  ~ConstraintCurve() override;
  void GetProjection(const double p[3], double out[3]) override;
  void GetError(const double p[3], double err[3], double frame[3][3]) override;
  void ProjectForce(const double p[3], const double f[3], double out[3]) override;
  // 130: the tension of point `index` (negative: all points).
  int SetParam(int id, double value, int index) override;
  double GetParam(int id, int index) override;

  Interpolator3D *spline;
  // Current segment (-1 before the first projection) and its parameter.
  int GetSegment() const { return segment; }
  double GetParameter() const { return parameter; }

 private:
  void Update(const double p[3]);

  void *lock;
  int segment = -1;
  double parameter = 0.0;
  bool cached = false;
  double last[3] = {};
  double position[3] = {};
  double tangent[3] = {};
  double reference[3] = {1, 0, 0};
};

// Cartesian PID that pulls onto the installed constraint: for each frame
// row k < count, or whose error is not zero, the force
// (Kp e + Ki I + Kd de/dt) along row k; trapezoidal integrators limited to
// |MaxI / Ki|. No lock of its own: the robotic device serialises it.
class TKL_API ConstraintPID {
 public:
  ConstraintPID();
  ~ConstraintPID();
  ConstraintPID(const ConstraintPID &) = delete;
  ConstraintPID &operator=(const ConstraintPID &) = delete;

  // Restart for a constraint with `count` constrained rows at time t.
  void Reset(int count, double t);
  // Adds the pull for errors err along the rows of frame at time t to force.
  void Compute(double t, const double err[3], const double frame[3][3], double force[3]);
  // |MaxI / Ki|, 0 when Ki is 0.
  void UpdateLimit();
  // The robotic parameters 120 Kp, 121 Ki, 122 Kd, 123 MaxI, 124 velocity
  // window (s); the limit follows. -1 for another id or a window that is
  // negative or not a number.
  int SetParam(int id, double value);
  double GetParam(int id);

  int count;
  double Kp, Ki, Kd, MaxI;
  double integratorLimit;
  double I[3];
  double ePrev[3];
  double lastTime;
  EstimatorWindow *estimator;
};

#endif
