/*
 * Opens shared libraries and looks up their symbols, turning each failure into an EZentaException
 * that carries the loader's reason.
 */
#include "platform/core/DynamicLibrary.h"

#include <dlfcn.h>

#include "platform/core/Exceptions.h"

namespace zenta {

void* OpenDynamicLibrary(const std::string& soname) {
  void* handle = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    throw EZentaException("Cannot load " + soname + ": " + (why ? why : "unknown error"));
  }
  return handle;
}

// Out of line, so that long lists of resolutions stay small.
void* DynamicSymbol(void* handle, const std::string& soname, const char* name) {
  ::dlerror();
  // The dlerror() call above discards any older message, so the text read below belongs to this
  // lookup.
  void* symbol = ::dlsym(handle, name);
  if (!symbol) {
    const char* why = ::dlerror();
    throw EZentaException("Cannot load " + std::string(name) + " from " + soname + ": " +
                          (why ? why : "symbol not found"));
  }
  return symbol;
}

}  // namespace zenta
