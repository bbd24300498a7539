// TGuardedStatus: the engine's TUpdateStatus behind its lock. The status can
// only be reached through TReader (a const view) and TWriter (a mutable
// view); both hold the lock for their lifetime, and a TWriter drops the
// shared wire copy when it ends, so a change is never hidden from the status
// calls by a stale copy. Holders keep the lock for short state steps only:
// no transfer, file operation, catalogue call or event entry runs under it
// (HeldByThisThread lets the engine assert the last).
//
// Thread-safety: any thread; TReader and TWriter are not to be passed
// between threads. Locks do not nest (a thread holding one must not take
// another).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "webservice/ClientWebServiceIntf.h"

namespace zenta {

class TGuardedStatus {
 public:
  class TReader {
   public:
    explicit TReader(const TGuardedStatus& Owner)
        : FLock(Owner.FMutex), FHeld(), FStatus(Owner.FStatus) {}
    TReader(const TReader&) = delete;
    TReader& operator=(const TReader&) = delete;
    const TUpdateStatus& operator*() const { return FStatus; }
    const TUpdateStatus* operator->() const { return &FStatus; }

   private:
    std::lock_guard<std::mutex> FLock;
    struct THeldMark {
      THeldMark() { ++HeldCount(); }
      ~THeldMark() { --HeldCount(); }
    } FHeld;
    const TUpdateStatus& FStatus;
  };

  class TWriter {
   public:
    explicit TWriter(TGuardedStatus& Owner)
        : FOwner(Owner), FLock(Owner.FMutex), FHeld(), FStatus(Owner.FStatus) {}
    ~TWriter() {
      FOwner.FWire.reset();
      FOwner.FVersion.store(NextVersion(), std::memory_order_release);
    }
    TWriter(const TWriter&) = delete;
    TWriter& operator=(const TWriter&) = delete;
    TUpdateStatus& operator*() const { return FStatus; }
    TUpdateStatus* operator->() const { return &FStatus; }

   private:
    TGuardedStatus& FOwner;
    std::lock_guard<std::mutex> FLock;
    struct THeldMark {
      THeldMark() { ++HeldCount(); }
      ~THeldMark() { --HeldCount(); }
    } FHeld;
    TUpdateStatus& FStatus;
  };

  // The status as the wire carries it, made once per change. Each thread
  // keeps the copy it took until the status changes, so the status calls
  // take no lock (one shared lock cost more than the call on a busy port).
  // Valid until this thread's next call.
  const TUpdateStatus::TWireValues& Wire() const {
    struct TCache {
      const TGuardedStatus* Owner = nullptr;
      uint64_t Version = 0;
      std::shared_ptr<const TUpdateStatus::TWireValues> Values;
    };
    thread_local TCache cache;
    if (cache.Owner != this || cache.Version != FVersion.load(std::memory_order_acquire)) {
      TReader lock(*this);
      if (!FWire)
        FWire =
            std::make_shared<const TUpdateStatus::TWireValues>(TUpdateStatus::WireValues(FStatus));
      cache.Owner = this;
      cache.Version = FVersion.load(std::memory_order_relaxed);
      cache.Values = FWire;
    }
    return *cache.Values;
  }

  // Whether this thread holds the lock of any guarded status now.
  static bool HeldByThisThread() { return HeldCount() > 0; }

 private:
  // Versions are unique among all instances, so a thread's copy is never
  // taken for that of another instance at the same address.
  static uint64_t NextVersion() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
  }

  static int& HeldCount() {
    thread_local int count = 0;
    return count;
  }

  mutable std::mutex FMutex;
  // State below is protected by FMutex.
  TUpdateStatus FStatus;
  mutable std::shared_ptr<const TUpdateStatus::TWireValues> FWire;
  // Changed by each writer, under the lock.
  std::atomic<uint64_t> FVersion{NextVersion()};
};

}  // namespace zenta
