#include "port/platform.h"

#ifdef _WIN32
#include <windows.h>
#include <timeapi.h>
#else
#include <dlfcn.h>
#endif

namespace port_platform {

#ifdef _WIN32

library_handle load_library(const char* path) { return LoadLibraryA(path); }

entry_point find_entry(library_handle library, const char* name) {
  return reinterpret_cast<entry_point>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void release_library(library_handle library) { FreeLibrary(static_cast<HMODULE>(library)); }

void raise_timer_resolution() { timeBeginPeriod(1); }
void restore_timer_resolution() { timeEndPeriod(1); }

#else

// RTLD_LOCAL: the driver's names never interpose anything else in the host.
library_handle load_library(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }

entry_point find_entry(library_handle library, const char* name) {
  return reinterpret_cast<entry_point>(dlsym(library, name));
}

void release_library(library_handle library) { dlclose(library); }

// POSIX sleeps are already fine-grained.
void raise_timer_resolution() {}
void restore_timer_resolution() {}

#endif

}  // namespace port_platform
