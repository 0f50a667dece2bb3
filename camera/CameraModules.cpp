/*
 * Turns a factory name into a camera by looking the name up in a module and calling what it finds.
 */
#include "camera/CameraModules.h"

HRESULT CreateCameraFromModule(const std::string& path, const char* factory, ICamera** ppOut) {
  if (ppOut == nullptr) return E_NULL_OUT;
  *ppOut = nullptr;
  void* address =
      platform::FindModuleSymbol(path, factory, "camera plug-in", platform::EBinding::AtOpen);
  if (address == nullptr) return E_PLUGIN_MODULE;
  // The cast is unchecked: a factory must have exactly this signature.
  return reinterpret_cast<HRESULT (*)(ICamera**)>(address)(ppOut);
}
