// Wake-ups between two threads that hand work to each other: the owner of a
// stream and its background thread, the converting thread and its line
// thread. Its own mutex and condition variable, not std::atomic's wait: on
// hosts without a futex (Windows) the libstdc++ of GCC 12 can miss a
// notify_one there, and a waiter sleeps for ever.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

// Rounds of a long spin, about half a millisecond of the processor's pause:
// for a waiter with a processor of its own, whose other side usually moves
// on within tens of microseconds, sooner than a sleep would end.
inline constexpr int kLongSpinRounds = 20000;

// Where one side sleeps until the other side has moved on. The other side
// rings after every move, but the ring costs a system call only
// when the waiter sleeps. Each bell has one waiter.
class Doorbell {
 public:
  // Returns once ready() holds: it is checked spinRounds times, then around
  // sleeps until a ring. ready() must read what the ringing side writes
  // before it rings, with sequentially consistent atomics.
  template <class Ready>
  void waitUntil(Ready ready, int spinRounds) {
    if (spinUntil(ready, spinRounds)) return;
    std::unique_lock<std::mutex> lock(mutex_);
    sleeping_.store(true);
    while (!ready()) woken_.wait(lock);
    sleeping_.store(false);
  }

  // Returns once ready() holds: it is checked spinRounds times, then at
  // least every poll while it sleeps, so that it needs no ring to go on.
  template <class Ready>
  void pollUntil(Ready ready, std::chrono::microseconds poll, int spinRounds) {
    if (spinUntil(ready, spinRounds)) return;
    std::unique_lock<std::mutex> lock(mutex_);
    sleeping_.store(true);
    while (!ready()) woken_.wait_for(lock, poll);
    sleeping_.store(false);
  }

  // Wakes the waiter when it sleeps. Called after the move it waits for.
  // Taking the lock first makes sure that a waiter which saw the old state
  // has gone to sleep and hears the ring.
  void ring() {
    if (!sleeping_.load()) return;
    { const std::lock_guard<std::mutex> lock(mutex_); }
    woken_.notify_one();
  }

 private:
  // Checks ready() up to rounds times, pausing between; true once it holds.
  template <class Ready>
  static bool spinUntil(Ready& ready, int rounds) {
    for (int round = 0; round < rounds; ++round) {
      if (ready()) return true;
      relax();
    }
    return false;
  }
  static void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }

  std::atomic<bool> sleeping_{false};
  std::mutex mutex_;
  std::condition_variable woken_;
};
