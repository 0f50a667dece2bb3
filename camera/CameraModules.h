// The plug-ins that need a large decoder library are shared modules beside
// the program, opened only when a photo's extension chooses them: a run on
// our own 48-bit raw file loads neither LibRaw nor CFITSIO.
#pragma once
#include <string>

#include "camera/Camera.h"
#include "platform/Module.h"
#include "platform/Result.h"

// The modules' file names, beside the program, and their factories' names.
inline constexpr const char* kCanonModule = "ledphoto-camera-canon.so";
inline constexpr const char* kQsiModule = "ledphoto-camera-qsi.so";
inline constexpr const char* kCanonFactory = "CreateCameraCanon";
inline constexpr const char* kQsiFactory = "CreateCameraQSI";

// A camera from the factory named factory in the module at path: the
// factory's own result, or E_PLUGIN_MODULE (a path that is not absolute, a
// module that is missing, cut short, not one this program can load, or
// lacks its factory).
HRESULT CreateCameraFromModule(const std::string& path, const char* factory, ICamera** ppOut);
