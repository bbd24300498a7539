// Shared libraries opened at run time, for dependencies that only some work
// needs: programs start without mapping them and what they pull in.
#pragma once

#include <mutex>
#include <string>

#include "platform/core/Exceptions.h"

namespace zenta {

// dlopen with RTLD_NOW | RTLD_LOCAL. Never closed: handles and callbacks
// from the library may outlive any owner. Raises EZentaException
// "Cannot load <soname>: <reason>".
void* OpenDynamicLibrary(const std::string& soname);

// Raises EZentaException "Cannot load <name> from <soname>: <reason>".
void* DynamicSymbol(void* handle, const std::string& soname, const char* name);

template <typename F>
void ResolveSymbol(void* handle, const std::string& soname, const char* name, F& target) {
  target = reinterpret_cast<F>(DynamicSymbol(handle, soname, name));
}

// The library that load() gives, loaded once; a failure is kept and raised
// again at every call.
template <typename T, typename Load>
const T& LoadOnce(std::once_flag& once, T& library, std::string& error, Load load) {
  std::call_once(once, [&] {
    try {
      library = load();
    } catch (const EZentaException& e) {
      error = e.Message();
    }
  });
  if (!error.empty()) throw EZentaException(error);
  return library;
}

}  // namespace zenta
