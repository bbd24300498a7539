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

#include <memory>
#include <mutex>

#include "webservice/ClientWebServiceIntf.h"

namespace zenta {

class TGuardedStatus {
 public:
  class TReader {
   public:
    explicit TReader(const TGuardedStatus& Owner) : FLock(Owner.FMutex), FHeld(), FStatus(Owner.FStatus) {}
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
    ~TWriter() { FOwner.FWire.reset(); }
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

  // The status as the wire carries it, made once per change and shared by
  // the status calls, which hold the lock only to take it.
  std::shared_ptr<const TUpdateStatus::TWireValues> Wire() const {
    TReader lock(*this);
    if (!FWire)
      FWire = std::make_shared<const TUpdateStatus::TWireValues>(TUpdateStatus::WireValues(FStatus));
    return FWire;
  }

  // Whether this thread holds the lock of any guarded status now.
  static bool HeldByThisThread() { return HeldCount() > 0; }

 private:
  static int& HeldCount() {
    thread_local int count = 0;
    return count;
  }

  mutable std::mutex FMutex;
  // State below is protected by FMutex.
  TUpdateStatus FStatus;
  mutable std::shared_ptr<const TUpdateStatus::TWireValues> FWire;
};

}  // namespace zenta
