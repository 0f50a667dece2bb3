#include "platform/Module.h"

#include <dlfcn.h>

namespace platform {

void* FindModuleSymbol(const std::string& path, const char* symbol, std::string* pWhy) {
  // Local, so that the module's own copies of our code never answer for
  // the program's; opening the same path again hands back the same module.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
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

}  // namespace platform
