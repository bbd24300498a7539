// The handle type behind TScHandlePtr: what it names and the rights it was
// opened with. Internal to the service-control layer. Immutable.
#pragma once

#include <cstdint>
#include <string>

#include "platform/svcctl/ServiceControl.h"

namespace zenta::svc {

class TScHandle {
 public:
  TScHandle(bool isService, std::string name, uint32_t access)
      : IsService(isService), Name(std::move(name)), Access(access) {}
  const bool IsService;
  const std::string Name;  // the service's key name in its stored case; "" for the database
  const uint32_t Access;
};

}  // namespace zenta::svc
