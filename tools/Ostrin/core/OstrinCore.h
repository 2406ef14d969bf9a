// The initialisation tool's devices, their per-row state and its workers,
// without any widget: the window shows what RowView says, and forwards
// clicks to Request.
#ifndef OSTRIN_CORE_H
#define OSTRIN_CORE_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Robot.h"

class TKL;

// What a row shows, from the device's status read and the row's flags.
struct RowView {
  std::string button;  // "Initialize", "Check", "Initializing...", ...
  bool buttonEnabled;
  bool nameEnabled;
  bool statusChanged;  // false: the status label keeps its text
  std::string status;  // eleven blanks for an empty status
  std::string style;   // the status label's style sheet
};
// `statusRead`: the status read succeeded; `needsInit`: its entry 3 is 1.
// A busy row shows its run whatever the controller reports, so that its
// button cannot start a second run.
RowView ViewOf(bool statusRead, bool needsInit, bool busy, bool initialised, bool failed,
               bool validated);

extern const char *const kEmptyStatus;  // eleven blanks

class OstrinDevices {
 public:
  struct Row {
    std::unique_ptr<TKL> device;
    std::unique_ptr<Robot> robot;
    std::string name;
    std::atomic<bool> initialised{false};
    std::atomic<bool> failed{false};
    std::atomic<bool> validated{false};
    std::atomic<bool> busy{false};
  };

  OstrinDevices() = default;
  // Stops every run (see Shutdown).
  ~OstrinDevices();
  OstrinDevices(const OstrinDevices &) = delete;
  OstrinDevices &operator=(const OstrinDevices &) = delete;

  // Opens every available device of a known type, in enumeration order,
  // each with its robot; devices that fail to open are left out. Returns
  // the number of rows added.
  int Scan();
  // Adds an open device (tests: simulated devices).
  void Add(std::unique_ptr<TKL> device);

  int Count() const { return static_cast<int>(rows_.size()); }
  Row &At(int k) { return *rows_[k]; }

  // A click on row k: marks the row busy and queues it, and starts a
  // worker that serves the oldest request. False (and nothing queued) when
  // the row is already busy or k is no row.
  bool Request(int k);
  // The run of one row (on a worker thread).
  void Run(int k);
  // The view of row k now (reads the device's status).
  RowView View(int k);
  // Asks every running initialisation to stop, waits for the workers, then
  // closes the robots and the devices (the objects stay until destruction).
  // Idempotent.
  void Shutdown();

 private:
  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  void Serve(Worker *self);
  void Reap();

  std::vector<std::unique_ptr<Row>> rows_;
  std::mutex queueLock_;  // guards queue_
  std::deque<int> queue_;
  std::mutex workersLock_;  // guards workers_ (and each worker's end)
  std::condition_variable workerEnded_;
  std::list<Worker> workers_;
  std::atomic<bool> stopping_{false};
  bool closed_ = false;
};

#endif
