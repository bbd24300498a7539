// The service database in the registry: one key per service below
// HKLM\SYSTEM\CurrentControlSet\Services with the values Windows keeps there
// (Type, Start, ErrorControl REG_DWORD; ImagePath REG_EXPAND_SZ; DisplayName,
// ObjectName, Group, Description REG_SZ; Tag REG_DWORD; DependOnService and
// DependOnGroup REG_MULTI_SZ; DeleteFlag REG_DWORD once deletion is pending).
// Internal to the service-control layer. Thread-safe as the registry store is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/store/RegistryStore.h"
#include "platform/svcctl/ServiceControl.h"

namespace zenta::svc {

constexpr std::string_view ServicesKeyPath = "SYSTEM\\CurrentControlSet\\Services";

// Opens the service's key; ERROR_SERVICE_DOES_NOT_EXIST when it is missing,
// ERROR_INVALID_NAME for a name that cannot be a service's.
uint32_t OpenServiceKey(std::string_view name, uint32_t access, TRegKey& key);
bool IsValidServiceName(std::string_view name);
// True when the key holds a service's record: a key with only the
// parameters an install writes before the service is created is no service.
bool HoldsServiceRecord(const TRegKey& key);
// The key's last component, in the case it was created with.
std::string StoredServiceName(const TRegKey& key);

uint32_t WriteServiceConfig(const TRegKey& key, const TServiceConfig& config);
uint32_t ReadServiceConfig(const TRegKey& key, TServiceConfig& config, std::string* description);
// The next free tag in the service group (ignoring letter case).
uint32_t NextServiceTag(std::string_view group, uint32_t& tag);

bool IsMarkedForDelete(const TRegKey& key);
uint32_t MarkForDelete(const TRegKey& key);
// Removes the service's key tree with its runtime files (status, log).
uint32_t RemoveService(std::string_view name);

}  // namespace zenta::svc
