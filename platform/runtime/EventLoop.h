// The main thread's event loop. Every timer of every module fires on it; any
// thread may post work to it; it sleeps while there is nothing to do (no
// polling). An exception that escapes a handler is handed to the exception
// reporter (by default: an error entry in the event log under the
// executable's file name) and the loop goes on.
//
// Threads: Post, Quit and the timer settings may be used from any thread.
// Run and ProcessMessages run handlers on the calling thread, which becomes
// the loop's thread. Timers must be destroyed on the loop's thread or while
// the loop is not running.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace zenta {

class TTimer;

class TEventLoop {
 public:
  TEventLoop();
  ~TEventLoop();
  TEventLoop(const TEventLoop&) = delete;
  TEventLoop& operator=(const TEventLoop&) = delete;

  // The process's main loop (made on first use, lives until exit).
  static TEventLoop& Main();

  void Post(std::function<void()> work);
  // Handles posted work and due timers until Quit. A Quit that came before
  // Run ends the next Run at once; Run clears it when it returns.
  void Run();
  void Quit();
  // Handles what is due now without waiting; returns whether anything ran.
  bool ProcessMessages();
  // Runs the loop until pred() holds or the time-out passes (for tests and
  // modal waits); returns pred().
  bool RunUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);
  bool InLoopThread() const;

  using ExceptionReporter = std::function<void(std::exception_ptr)>;
  // nullptr restores the default reporter.
  void SetExceptionReporter(ExceptionReporter reporter);

 private:
  friend class TTimer;
  using Clock = std::chrono::steady_clock;
  struct TimerEntry {
    Clock::time_point Due;
    uint64_t Generation;
  };
  void ArmTimer(TTimer* timer, uint32_t intervalMs);  // under FMutex by the caller
  void DisarmTimer(TTimer* timer);
  bool RunOnce(bool wait, Clock::time_point until);
  void Report(std::exception_ptr e);

  mutable std::mutex FMutex;
  // State below is protected by FMutex.
  std::condition_variable FWake;
  std::deque<std::function<void()>> FQueue;
  std::map<TTimer*, TimerEntry> FTimers;
  uint64_t FGeneration = 0;
  bool FQuit = false;
  std::thread::id FLoopThread;
  ExceptionReporter FReporter;
};

// Writes an exception as an error entry to the event log under the
// executable's file name (with extension); the loop's default reporter.
void ReportExceptionToEventLog(std::exception_ptr e);

}  // namespace zenta
