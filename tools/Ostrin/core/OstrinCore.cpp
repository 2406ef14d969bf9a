// Devices, rows and workers of the initialisation tool.
#include "OstrinCore.h"

#include <chrono>

#include "DeskText.h"
#include "qxosa.h"
#include "tkl.h"

// Owns the devices and runs their initialisation or check on short-lived threads, one per accepted
// request. A request marks its row busy, queues the row's index and starts a worker, which takes
// one index, runs it and reports itself done. Finished workers are joined at a later request or at
// shutdown. Outcomes reach the caller through the row's flags, which View turns into texts.
const char *const kEmptyStatus = "           ";

RowView ViewOf(bool statusRead, bool needsInit, bool busy, bool initialised, bool failed,
               bool validated) {
  // The order of the tests sets the priority: a lost connection hides everything else, a run hides
  // the previous outcome, and a failure shows only while the device still needs initialising.
  if (!statusRead) return {"Disconnected", false, false, false, "", ""};
  if (busy) {
    return {initialised ? "Checking..." : "Initializing...", false, true, true, kEmptyStatus, ""};
  }
  if (needsInit) {
    if (failed) return {"Initialize", true, true, true, "CHECK FAILED", "QLabel { color : DarkRed; }"};
    return {"Initialize", true, true, true, kEmptyStatus, ""};
  }
  if (validated) return {"Check", true, true, true, "VALIDATED  ", "QLabel { color : #5b97b1; }"};
  return {"Check", true, true, true, kEmptyStatus, ""};
}

OstrinDevices::~OstrinDevices() { Shutdown(); }

int OstrinDevices::Scan() {
  const int before = Count();
  const int n = TKL::GetAvailableCount();
  for (int i = 0; i < n; ++i) {
    auto d = std::make_unique<TKL>();
    if (d->Open(i, -1) < 0) continue;
    if (!d->IsKnownType()) continue;  // closed when dropped
    Add(std::move(d));
  }
  return Count() - before;
}

void OstrinDevices::Add(std::unique_ptr<TKL> device) {
  auto row = std::make_unique<Row>();
  // The robot gets a plain pointer; moving the unique_ptr into the row below leaves the device at
  // the same address.
  row->robot = MakeRobot(device.get());
  row->robot->Open();  // a device without regulation still gets its row
  row->name = DeviceEntryText(device->GetSystemName(),
                              device->GetParam(92), device->GetSerialNumber(), false);
  row->initialised = row->robot->IsInitialized();
  row->device = std::move(device);
  rows_.push_back(std::move(row));
}

bool OstrinDevices::Request(int k) {
  if (k < 0 || k >= Count() || stopping_.load()) return false;
  // The exchange tests and claims the row in one step, so two requests cannot both get it.
  if (rows_[k]->busy.exchange(true)) return false;  // a run is queued or under way
  {
    std::lock_guard<std::mutex> hold(queueLock_);
    queue_.push_back(k);
  }
  std::lock_guard<std::mutex> hold(workersLock_);
  Reap();
  workers_.emplace_back();
  Worker *w = &workers_.back();
  try {
    w->thread = std::thread(&OstrinDevices::Serve, this, w);
  } catch (...) {
    // With no thread to take the queue entry or clear busy, every step is undone so that the row
    // can be requested again.
    workers_.pop_back();
    std::lock_guard<std::mutex> q(queueLock_);
    queue_.pop_back();
    rows_[k]->busy = false;
    return false;
  }
  return true;
}

void OstrinDevices::Serve(Worker *self) {
  int k = -1;
  {
    std::lock_guard<std::mutex> hold(queueLock_);
    if (!queue_.empty()) {
      k = queue_.front();
      queue_.pop_front();
    }
  }
  if (k >= 0) Run(k);
  // This is the last lock the worker takes, so Reap and Shutdown can join a done worker while
  // holding it without a deadlock.
  std::lock_guard<std::mutex> hold(workersLock_);
  self->done = true;
  workerEnded_.notify_all();
}

void OstrinDevices::Reap() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done.load()) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void OstrinDevices::Run(int k) {
  Row &row = *rows_[k];
  row.busy = true;
  if (!stopping_.load()) {
    Robot &r = *row.robot;
    r.SetThreadPriority(QXO_THREAD_PRIORITY_MAX);
    double pose[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    r.GetParkPose(pose);
    // Read before the run because it decides what success means: the first run on an uninitialised
    // device leaves validated false, a second one sets it true.
    const bool wasInitialised = r.IsInitialized();
    if (r.Calvex(pose, false, wasInitialised, false) != 0) {
      r.Stop(false);
      row.device->Reset();
      row.initialised = false;
      row.failed = true;
    } else {
      row.initialised = true;
      row.validated = wasInitialised;
      row.failed = false;
    }
    r.Stop(true);
    row.device->SetNullFrc();
    row.device->SetFrcEnabled(false);
  }
  // Cleared last, so no new run is accepted until the outcome is stored and the forces are off.
  row.busy = false;
}

RowView OstrinDevices::View(int k) {
  Row &row = *rows_[k];
  int32_t status[17] = {};
  const bool ok = row.device->GetStatus(status, false) >= 0;
  return ViewOf(ok, status[3] == 1, row.busy.load(), row.initialised.load(), row.failed.load(),
                row.validated.load());
}

void OstrinDevices::Shutdown() {
  if (closed_) return;
  stopping_ = true;
  // A queued run sees the stop before it starts; a run under way gives up
  // when its robot is stopped. A stop that reaches a procedure before it
  // starts its regulation is forgotten by that start, though, so the stop
  // is asked again until every worker has ended.
  {
    std::unique_lock<std::mutex> hold(workersLock_);
    auto allDone = [this] {
      for (const Worker &w : workers_)
        if (!w.done.load()) return false;
      return true;
    };
    while (!allDone()) {
      for (auto &row : rows_) {
        if (row->busy.load()) row->robot->Stop(false);
      }
      // The wait releases the lock, which workers need to report done.
      workerEnded_.wait_for(hold, std::chrono::milliseconds(5), allDone);
    }
    for (Worker &w : workers_) w.thread.join();
    workers_.clear();
  }
  for (auto &row : rows_) {
    row->robot->Close(false);
    row->device->Close();
  }
  closed_ = true;
}
