// Helpers shared by the session tests: a temporary directory, driven time and small file helpers.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/temp_dir_testutil.hpp"
#include "base/time.hpp"
#include "session/runtime.hpp"

namespace quorvane::session::testing {

using TempDir = quorvane::testutil::TempDir;

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// Wall and monotonic time that only move when told to; a background sleep jumps the clocks to its deadline.
class FakeTime : public runtime::Timer {
 public:
  explicit FakeTime(std::uint64_t wall_ms = 1'700'000'000'000ULL)
      : wall_(base::SystemTime{} + std::chrono::milliseconds(wall_ms)) {}

  std::chrono::steady_clock::time_point monotonic() override {
    return std::chrono::steady_clock::time_point{} + std::chrono::nanoseconds(mono_ns_.load());
  }
  void sleep_until_ms(std::uint64_t deadline_ms) override {
    const auto deadline = base::SystemTime{} + std::chrono::milliseconds(deadline_ms);
    if (wall_.now() < deadline) wall_.set(deadline);
    sleeps_.fetch_add(1);
  }

  void advance(std::chrono::nanoseconds d) {
    wall_.advance(d);
    mono_ns_.fetch_add(d.count());
  }
  void set_wall(base::SystemTime t) { wall_.set(t); }
  std::uint64_t wall_ms() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(wall_.now().time_since_epoch()).count());
  }
  int sleeps() const { return sleeps_.load(); }
  base::ManualClock& wall() { return wall_; }

 private:
  base::ManualClock wall_;
  std::atomic<std::int64_t> mono_ns_{1'000'000'000'000};
  std::atomic<int> sleeps_{0};
};

// Installs a FakeTime for the scope of a test and restores the real clocks after.
class ScopedFakeTime {
 public:
  explicit ScopedFakeTime(std::uint64_t wall_ms = 1'700'000'000'000ULL) : time_(std::make_shared<FakeTime>(wall_ms)) {
    base::set_clock(&time_->wall());
    runtime::set_timer(time_);
  }
  ~ScopedFakeTime() {
    runtime::set_timer(nullptr);
    base::set_clock(nullptr);
  }
  FakeTime& operator*() { return *time_; }
  FakeTime* operator->() { return time_.get(); }

 private:
  std::shared_ptr<FakeTime> time_;
};

// A runtime spawner whose tasks run on threads that the scope joins at its end. A deferred spawner holds
// the tasks back until `join`, so a test can look at the state before any background work ran.
class ScopedSpawner {
 public:
  explicit ScopedSpawner(bool deferred = false) {
    runtime::set_spawner([this, deferred](runtime::Task task) {
      std::lock_guard lock(mutex_);
      ++total_;
      if (deferred) {
        held_.push_back(std::move(task));
      } else {
        threads_.emplace_back(std::move(task));
      }
    });
  }
  ~ScopedSpawner() {
    runtime::set_spawner(nullptr);
    join();
  }
  void join() {
    for (;;) {
      std::vector<std::thread> threads;
      {
        std::lock_guard lock(mutex_);
        for (auto& task : held_) threads_.emplace_back(std::move(task));
        held_.clear();
        threads.swap(threads_);
      }
      if (threads.empty()) return;
      for (auto& t : threads) t.join();
    }
  }
  std::size_t spawned() {
    std::lock_guard lock(mutex_);
    return total_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::vector<runtime::Task> held_;
  std::size_t total_ = 0;
};

}  // namespace quorvane::session::testing
