#include "platform/Module.h"

#include <dlfcn.h>

#include <cstdio>

#include "platform/Platform.h"

namespace platform {

namespace {

// Why path must not be opened as a module, or empty.
std::string CheckModuleFile(const std::string& path) {
  // A name without its folder would be looked for along the library path,
  // and a relative one in the current folder: neither is ours for sure.
  if (path.empty() || path[0] != '/') {
    return GetModuleDirectory().empty()
               ? "the program's own folder is unknown (/proc/self/exe cannot be read), and a "
                 "module is opened by its full path only"
               : "a module is opened by its full path only";
  }
  return {};
}

void* Find(const std::string& path, const char* symbol, EBinding binding, std::string* pWhy) {
  *pWhy = CheckModuleFile(path);
  if (!pWhy->empty()) return nullptr;
  // Local, so that the module's own copies of our code never answer for
  // the program's; opening the same path again hands back the same module.
  const int bind = binding == EBinding::AtOpen ? RTLD_NOW : RTLD_LAZY;
  void* module = dlopen(path.c_str(), bind | RTLD_LOCAL);
  if (module == nullptr) {
    const char* err = dlerror();
    *pWhy = err != nullptr ? err : "cannot open the module";
    return nullptr;
  }
  dlerror();
  void* address = dlsym(module, symbol);
  if (address == nullptr) {
    *pWhy = std::string("no symbol ") + symbol;
    dlclose(module);
  }
  return address;
}

}  // namespace

void* FindModuleSymbol(const std::string& path, const char* symbol, const char* what,
                       EBinding binding) {
  std::string why;
  void* address = Find(path, symbol, binding, &why);
  if (address == nullptr) {
    std::fprintf(stderr, "ledphoto: cannot load the %s %s: %s\n", what, path.c_str(), why.c_str());
  }
  return address;
}

}  // namespace platform
