// A console for running a console program's body in a test or the demo:
// it keeps every text the body prints with the time it arrived, presses
// scripted keys and runs scripted actions after given status lines, and
// records the body's waits instead of sleeping through them.
//
// The bodies poll the keyboard once right after each status line, so the
// n-th poll (counted from 1) follows the n-th status line: a script entry
// for line n runs its action there, then offers its key.
//
// It can also ask for the end during a step the body has made
// interruptible, from another thread, as a signal on the terminal does.
#ifndef TESTS_SUPPORT_SCRIPTEDCONSOLE_H
#define TESTS_SUPPORT_SCRIPTEDCONSOLE_H

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tklc.h"
#include "tools/console/Console.h"

namespace tkltest {

class ScriptedConsole : public tools::Console {
 public:
  struct Text {
    std::string text;
    double time;  // tklGetTime when it arrived
  };

  // After status line `line`: runs `action` (when given), then presses `key`
  // (0: none).
  ScriptedConsole &At(int line, int key, std::function<void()> action = {}) {
    script_[line] = {key, std::move(action)};
    return *this;
  }
  // Runs `action` right after the body prints a text that begins with
  // `prefix`.
  ScriptedConsole &When(const std::string &prefix, std::function<void()> action) {
    onText_.emplace_back(prefix, std::move(action));
    return *this;
  }
  // Runs on every wait the body asks for, before it is recorded.
  ScriptedConsole &OnSleep(std::function<void()> action) {
    onSleep_ = std::move(action);
    return *this;
  }
  // Asks for the end `delay` seconds after the body sets its interrupt for
  // the `n`-th time (counted from 1): the key polls then read 'q', and the
  // interrupt is called at once and every 0.1 s until the body clears it.
  ScriptedConsole &EndDuring(int n, double delay) {
    endAt_ = n;
    endDelay_ = delay;
    return *this;
  }
  ~ScriptedConsole() override {
    if (asker_.joinable()) asker_.join();
  }
  // When set, every text is also written to standard output as it arrives.
  bool Echo = false;
  // Status lines after which 'q' is pressed unasked, so that a body that
  // ignores its keys still ends.
  int QuitAfter = 100;

  void Print(const char *text) override {
    texts_.push_back({text, tklGetTime()});
    if (Echo) {
      std::fputs(text, stdout);
      std::fflush(stdout);
    }
    for (auto &on : onText_)
      if (texts_.back().text.compare(0, on.first.size(), on.first) == 0) on.second();
  }
  bool KbHit() override {
    ++polls_;
    key_ = polls_ >= QuitAfter || endAsked_ ? 'q' : 0;
    auto step = script_.find(polls_);
    if (step != script_.end()) {
      if (step->second.second) step->second.second();
      if (step->second.first) key_ = step->second.first;
    }
    return key_ != 0;
  }
  int KbGet() override {
    const int key = key_;
    key_ = 0;
    return key ? key : -1;
  }
  void Sleep(double seconds) override {
    if (onSleep_) onSleep_();
    sleeps_.push_back(seconds);
  }
  bool EndAsked() override { return endAsked_; }
  void SetInterrupt(std::function<void()> stop) override {
    std::lock_guard<std::mutex> hold(interruptLock_);
    const bool set = static_cast<bool>(stop);
    interrupt_ = std::move(stop);
    if (set && ++interrupts_ == endAt_) asker_ = std::thread([this] { Ask(); });
  }

  // tklGetTime when the end was asked, 0 before.
  double EndAskedAt() const { return endAskedAt_; }
  // Everything printed, in order.
  std::string Output() const {
    std::string all;
    for (const Text &t : texts_) all += t.text;
    return all;
  }
  // The texts that begin with `prefix`, in order.
  std::vector<Text> Starting(const std::string &prefix) const {
    std::vector<Text> out;
    for (const Text &t : texts_)
      if (t.text.compare(0, prefix.size(), prefix) == 0) out.push_back(t);
    return out;
  }
  const std::vector<Text> &Texts() const { return texts_; }
  const std::vector<double> &Sleeps() const { return sleeps_; }
  int Polls() const { return polls_; }

 private:
  void Ask() {
    std::this_thread::sleep_for(std::chrono::duration<double>(endDelay_));
    endAskedAt_ = tklGetTime();
    endAsked_ = true;
    while (true) {
      {
        std::lock_guard<std::mutex> hold(interruptLock_);
        if (!interrupt_) return;
        interrupt_();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  std::map<int, std::pair<int, std::function<void()>>> script_;
  std::vector<std::pair<std::string, std::function<void()>>> onText_;
  std::function<void()> onSleep_;
  std::vector<Text> texts_;
  std::vector<double> sleeps_;
  int polls_ = 0;
  int key_ = 0;
  int endAt_ = 0;
  double endDelay_ = 0.0;
  int interrupts_ = 0;  // times the body set an interrupt
  std::mutex interruptLock_;
  std::function<void()> interrupt_;
  std::thread asker_;
  std::atomic<bool> endAsked_{false};
  std::atomic<double> endAskedAt_{0.0};
};

}  // namespace tkltest

#endif
