// TChannelEventLogStore: the event log of a service process that runs under
// an account other than the state directory's owner. Entries go to the
// service's controller over its channel (the Unix socket in
// $ZENTA_SERVICE_CHANNEL), and the controller, which may write the machine's
// log, appends them with its own time and the sender's process id; records
// are read from the machine's log, read only. So any account appends, and
// none but root changes or removes an entry.
//
// On the channel (framed as every control-channel message, see
// platform/svcctl/Channel.h): "event" source type category id message,
// answered by "reply" code, record number and, for a refusal, a text (a
// source that is not the service's own gets ERROR_ACCESS_DENIED). One
// connection per store, opened on first use and again after it broke.
// Thread-safe (one mutex around the connection).
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/store/EventLogStore.h"

namespace zenta {

class TChannelEventLogStore : public IEventLogStore {
 public:
  TChannelEventLogStore(std::string channelPath, std::shared_ptr<IEventLogStore> machine)
      : FChannelPath(std::move(channelPath)), FMachine(std::move(machine)) {}
  ~TChannelEventLogStore() override;

  uint32_t Append(const TEventLogEntry& entry, int64_t* recordNumber = nullptr) override;
  uint32_t Read(const TEventLogFilter& filter, std::vector<TEventLogRecord>& records,
                int64_t* lastRecord = nullptr) override {
    return FMachine->Read(filter, records, lastRecord);
  }

 private:
  uint32_t Exchange(const std::vector<std::string>& request, std::vector<std::string>& reply);

  const std::string FChannelPath;
  const std::shared_ptr<IEventLogStore> FMachine;
  std::mutex FMutex;
  int FFd = -1;  // guarded by FMutex
};

// The framing of the control channel: each field as a 32-bit little-endian
// length and its bytes. Decode is false for a malformed message.
std::string EncodeChannelFields(const std::vector<std::string>& fields);
bool DecodeChannelFields(std::string_view data, std::vector<std::string>& fields);

}  // namespace zenta
