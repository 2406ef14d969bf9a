// Rigid-body steps of the demonstrations on ODE: scene 5 (five boxes in a
// room of six planes, one pushed) and the heaviest task of the application
// (a ring triangle mesh around a peg cylinder between six planes). Counts
// the heap allocations per step of the whole program (operator new) and of
// ODE's own allocator (its alloc and realloc calls).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

#include "ode/OdeKit.h"
#include "scene/Scene.h"

#include "support/CountingNew.h"
#include "support/OdeAllocations.h"
#include "support/StepTimes.h"

namespace {

void Report(benchmark::State &state, long odeSetup, long before, long odeBefore) {
  double n = static_cast<double>(state.iterations());
  state.counters["allocs_per_step"] = benchmark::Counter((allocations.load() - before) / n);
  state.counters["ode_allocs_per_step"] = benchmark::Counter((odeAllocations.load() - odeBefore) / n);
  state.counters["ode_allocs_setup"] = static_cast<double>(odeBefore - odeSetup);
}

void Planes(cODEWorld *ode, const cVec3 (&walls)[6][2]) {
  for (auto &w : walls) (new cODEGenericBody(ode))->createStaticPlane(w[0], w[1]);
}

void BM_Scene5Step(benchmark::State &state) {
  benchmark::DoNotOptimize(odeAllocationsCounted);
  const long odeSetup = odeAllocations.load();
  cWorld world;
  auto *ode = new cODEWorld(&world);
  world.addChild(ode);
  ode->setGravity(cVec3(0, 0, -9.81));
  const struct {
    double z, mass;
    cVec3 pos;
  } boxes[5] = {{0.2, 0.02, {0, -0.4, 0.5}}, {0.2, 0.02, {0, 0.4, 0.5}}, {0.2, 0.02, {0, 0, 0.5}},
                {0.4, 0.05, {-0.4, -0.2, 0.5}}, {0.4, 0.05, {0.4, 0.2, 0.5}}};
  cODEGenericBody *body[5];
  for (int i = 0; i < 5; ++i) {
    body[i] = new cODEGenericBody(ode);
    auto *m = new cTriMesh;
    cCreateBox(m, 0.2, 0.2, boxes[i].z);
    body[i]->setImageModel(m);
    body[i]->createDynamicBox(0.2, 0.2, boxes[i].z);
    body[i]->setMass(boxes[i].mass);
    body[i]->setLocalPos(boxes[i].pos);
  }
  body[0]->rotateAboutGlobalAxisDeg(cVec3(0, 0, 1), 45);
  const cVec3 walls[6][2] = {{{0, 0, 1.38}, {0, 0, -1}}, {{0, 0, 0}, {0, 0, 1}},     {{0, 0.69, 0}, {0, -1, 0}},
                                 {{0, -0.69, 0}, {0, 1, 0}}, {{0.69, 0, 0}, {-1, 0, 0}}, {{-0.552, 0, 0}, {1, 0, 0}}};
  Planes(ode, walls);
  // Settled on the floor first: the steady cost is that of resting contacts.
  for (int k = 0; k < 2000; ++k) ode->updateDynamics(0.001);
  StepTimes times(state);
  long before = allocations.load(), odeBefore = odeAllocations.load();
  int k = 0;
  for (auto _ : state) {
    // A tool pushing the middle box back and forth.
    double push = (k++ / 500) % 2 ? 0.05 : -0.05;
    times.time([&] {
      body[2]->addExternalForceAtPoint(cVec3(push, 0, 0), body[2]->getLocalPos());
      ode->updateDynamics(0.001);
    });
  }
  Report(state, odeSetup, before, odeBefore);
  times.report(state);
}
BENCHMARK(BM_Scene5Step)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_RingAroundPegStep(benchmark::State &state) {
  const long odeSetup = odeAllocations.load();
  cWorld world;
  auto *ode = new cODEWorld(&world);
  world.addChild(ode);
  ode->setGravity(cVec3(0, 0, -9.81));
  dWorldSetLinearDamping(ode->getOdeWorldId(), 0.01);
  dWorldSetAngularDamping(ode->getOdeWorldId(), 0.01);
  const cVec3 walls[6][2] = {{{0, 0, 0.3}, {0, 0, -1}},  {{0, 0, 0}, {0, 0, 1}},      {{0, 0.1, 0}, {0, -1, 0}},
                                 {{0, -0.1, 0}, {0, 1, 0}}, {{0.07, 0, 0}, {-1, 0, 0}}, {{-0.07, 0, 0}, {1, 0, 0}}};
  Planes(ode, walls);
  auto *peg = new cODEGenericBody(ode);
  peg->createDynamicCylinder(0.01, 0.15, true);
  peg->setLocalPos(0.015, 0, -0.02);
  auto *ring = new cODEGenericBody(ode);
  auto *mesh = new cTriMesh;
  cCreateRing(mesh, 0.01, 0.025, 12, 16);
  ring->setImageModel(mesh);
  ring->createDynamicMesh();
  ring->setMass(0.02);
  // Dropped around the peg, resting on the floor against it.
  ring->setLocalPos(0.02, 0, 0.1);
  for (int k = 0; k < 2000; ++k) ode->updateDynamics(0.001);
  StepTimes times(state);
  long before = allocations.load(), odeBefore = odeAllocations.load();
  int k = 0;
  for (auto _ : state) {
    double push = (k++ / 300) % 2 ? 0.02 : -0.02;
    times.time([&] {
      ring->addExternalForceAtPoint(cVec3(push, push, 0), ring->getLocalPos());
      ode->updateDynamics(0.001);
    });
  }
  Report(state, odeSetup, before, odeBefore);
  times.report(state);
  // Where the ring ended: on the floor (its tube's radius up) and against
  // the peg (its hole's radius minus the peg's from the peg's axis).
  const cVec3 p = ring->getLocalPos();
  state.counters["ring_z_mm"] = 1000 * p.z;
  state.counters["ring_off_peg_axis_mm"] = 1000 * std::hypot(p.x - 0.015, p.y);
}
BENCHMARK(BM_RingAroundPegStep)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
