// The deformable membrane of the demonstration: the haptic tick (100 node
// contacts per device and one 1 ms step of the 10 x 10 skeleton), and the
// renderer's skin update with normals (not part of the tick), with the
// heap allocations of each (operator new replaced in this program) and the
// median and worst ticks.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

#include "gel/Gel.h"
#include "scene/Builders.h"

#include "support/CountingNew.h"
#include "support/StepTimes.h"

namespace {

// The push of one sphere on another, in proportion to their overlap.
cVec3 contact(const cVec3 &p1, double r1, const cVec3 &p2, double r2, double k) {
  cVec3 d = p1 - p2;
  double dist = d.length();
  if (dist < 1e-7 || dist > r1 + r2) return cVec3();
  return d / dist * ((r1 + r2 - dist) * k);
}

struct Membrane {
  cGelWorld world;
  cGelMesh *mesh = new cGelMesh;
  cGelNode *nodes[100];
  Membrane() {
    world.addMesh(mesh);
    // A 1 x 1 m sheet of 21 x 21 vertices on each face, like the model.
    for (double z : {-0.01, 0.01}) {
      cTriMesh *m = mesh->newMesh();
      cCreatePlane(m, 1, 1, cVec3(0, 0, z));
      for (int i = 0; i <= 20; ++i)
        for (int j = 0; j <= 20; ++j) m->newVertex(-0.5 + 0.05 * i, -0.5 + 0.05 * j, z);
      for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 20; ++j) {
          uint32_t a = 4 + i * 21 + j, b = a + 21;
          m->newTriangle(a, b, b + 1);
          m->newTriangle(a, b + 1, a + 1);
        }
    }
    mesh->buildVertices();
    mesh->m_nodeDefaults.gravity = cVec3(0, 0, -1);
    for (int i = 0; i < 10; ++i)
      for (int j = 0; j < 10; ++j) nodes[i * 10 + j] = mesh->newNode(cVec3(0.1 * i - 0.45, 0.1 * j - 0.43, 0));
    for (int c : {0, 9, 90, 99}) nodes[c]->setFixed(true);
    for (int i = 0; i < 9; ++i)
      for (int j = 0; j < 9; ++j) {
        mesh->newLink(nodes[i * 10 + j], nodes[(i + 1) * 10 + j]);
        mesh->newLink(nodes[i * 10 + j + 1], nodes[(i + 1) * 10 + j + 1]);
        mesh->newLink(nodes[i * 10 + j], nodes[i * 10 + j + 1]);
        mesh->newLink(nodes[(i + 1) * 10 + j], nodes[(i + 1) * 10 + j + 1]);
      }
    mesh->connectVerticesToSkeleton(false);
  }
};

void BM_MembraneTick(benchmark::State &state) {
  const int devices = static_cast<int>(state.range(0));
  Membrane m;
  double t = 0;
  StepTimes times(state);
  long before = allocations.load();
  for (auto _ : state) {
    // Cursors circling through the sheet.
    cVec3 c[2] = {{0.2 * std::cos(t), 0.2 * std::sin(t), -0.05}, {-0.2 * std::cos(t), 0.1, -0.05}};
    t += 0.001;
    cVec3 F[2];
    times.time([&] {
      for (cGelNode *n : m.nodes) {
        cVec3 p = n->getPosition(), total;
        for (int d = 0; d < devices; ++d) {
          cVec3 f = contact(c[d], 0.1, p, 0.05, 40);
          F[d] += f;
          total += f;
        }
        n->setExternalForce(-total);
      }
      m.world.updateDynamics(0.001);
    });
    benchmark::DoNotOptimize(F);
  }
  state.counters["allocs_per_tick"] =
      benchmark::Counter(static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations()));
  times.report(state);
}
BENCHMARK(BM_MembraneTick)->Arg(1)->Arg(2)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_MembraneSkinsAndNormals(benchmark::State &state) {
  Membrane m;
  for (int k = 0; k < 500; ++k) m.world.updateDynamics(0.001);
  long before = allocations.load();
  for (auto _ : state) {
    m.world.updateDynamics(0.001);
    m.world.updateSkins(true);
    m.mesh->computeAllNormals();
  }
  state.counters["allocs_per_frame"] =
      benchmark::Counter(static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_MembraneSkinsAndNormals);

}  // namespace

BENCHMARK_MAIN();
