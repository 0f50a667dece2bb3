#include "platform/Module.h"

#include <dlfcn.h>

#include <cstdio>

namespace platform {

namespace {

void* Find(const std::string& path, const char* symbol, EBinding binding, std::string* pWhy) {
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
