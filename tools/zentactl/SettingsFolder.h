// Declarative settings of a service: the .reg files of a folder (the
// package's /etc/zenta/registry.d) merged into the registry before the
// service starts, so that configuration management can own them as text.
// Used by "zentactl sc run --settings FOLDER NAME" on one thread.
#pragma once

#include <string>

namespace zentactl {

// The most a settings file may hold.
constexpr size_t MaxSettingsFileSize = 1 << 20;

// Applies every "*.reg" file of folder, in byte order of their names, in one
// transaction: all of them or nothing. Sections at or below the service's
// key HKLM\SYSTEM\CurrentControlSet\Services\<serviceName> are applied
// (the key itself is never deleted); those of other services are left to
// their own units; any other key refuses the file. The folder and its files must be real (no link),
// belong to root or to this process's account and be writable by nobody else;
// a file holds at most MaxSettingsFileSize bytes. A folder that does not
// exist holds no settings. Returns false with error naming the file (and the
// line) when something is refused; the registry is then unchanged.
// applied receives the number of files applied.
bool ApplySettingsFolder(const std::string& folder, const std::string& serviceName,
                         std::string& error, int* applied = nullptr);

}  // namespace zentactl
