#include "camera/CameraModules.h"

#include <cstdio>

#include "platform/Module.h"

HRESULT CreateCameraFromModule(const std::string& path, const char* factory, ICamera** ppOut) {
  if (ppOut == nullptr) return E_NULL_OUT;
  *ppOut = nullptr;
  std::string why;
  void* address = platform::FindModuleSymbol(path, factory, &why);
  if (address == nullptr) {
    std::fprintf(stderr, "ledphoto: cannot load the camera plug-in %s: %s\n", path.c_str(),
                 why.c_str());
    return E_PLUGIN_MODULE;
  }
  return reinterpret_cast<HRESULT (*)(ICamera**)>(address)(ppOut);
}
