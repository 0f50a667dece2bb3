/*
 * Checks that a camera plug-in answers alike whether it is loaded from a shared module or created
 * by the factory linked into the test. Loaded modules come from the build's bin folder, so they
 * must be there before the tests run. Successful cases get an ICamera through an out-pointer,
 * question it and release it; failing ones check the returned code and that the out-pointer ends
 * up null.
 */
#include <gtest/gtest.h>

#include "camera/CameraModules.h"
#include "support/TestSupport.h"

namespace {

using testsupport::TempDir;

std::string Module(const char* name) { return testsupport::BinDir() + "/" + name; }

TEST(CameraModules, ModuleFactoryGivesThePluginItsStaticBuildGives) {
  const struct {
    const char* module;
    const char* factory;
    HRESULT (*staticFactory)(ICamera**);
  } cases[] = {{kCanonModule, kCanonFactory, CreateCameraCanon},
               {kQsiModule, kQsiFactory, CreateCameraQSI}};
  for (const auto& c : cases) {
    ICamera* pLoaded = nullptr;
    ICamera* pStatic = nullptr;
    ASSERT_EQ(CreateCameraFromModule(Module(c.module), c.factory, &pLoaded), S_OK) << c.module;
    ASSERT_NE(pLoaded, nullptr);
    ASSERT_EQ(c.staticFactory(&pStatic), S_OK);
    EXPECT_EQ(pLoaded->GetSourceKind(), pStatic->GetSourceKind()) << c.module;
    // Index 2 goes one past the two entries that the table test below compares.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(pLoaded->GetExtension(i), pStatic->GetExtension(i));
    // A count of 0 shows that the caller held the sole reference.
    EXPECT_EQ(pLoaded->Release(), 0u);
    EXPECT_EQ(pStatic->Release(), 0u);
  }
}

TEST(CameraModules, UnloadableModuleIsAFailureCode) {
  TempDir dir;
  // This file exists but cannot be loaded, whereas missing.so is never written, so the two cases
  // fail for different reasons.
  testsupport::WriteFile(dir / "text.so", "not a shared object");
  const struct {
    std::string path;
    const char* factory;
  } cases[] = {{dir / "missing.so", kCanonFactory},
               {dir / "text.so", kCanonFactory},
               // A shared module, but the other plug-in's factory is not in it.
               {Module(kQsiModule), kCanonFactory},
               {Module(kCanonModule), "NoSuchFactory"}};
  for (const auto& c : cases) {
    // Starts non-null and is never dereferenced: the null check below passes only if the failing
    // call itself cleared it.
    ICamera* p = reinterpret_cast<ICamera*>(1);
    EXPECT_EQ(CreateCameraFromModule(c.path, c.factory, &p), E_PLUGIN_MODULE) << c.path;
    EXPECT_EQ(p, nullptr);
  }
  // Module and factory are both valid here, leaving the null out-pointer as the sole cause of
  // failure.
  EXPECT_EQ(CreateCameraFromModule(Module(kCanonModule), kCanonFactory, nullptr), E_NULL_OUT);
}

TEST(CameraModules, ExtensionTablesAreWhatThePluginsReport) {
  // The job chooses a plug-in by these tables without creating it, so they
  // must be the plug-ins' own answers; the raw-file build of the QSI
  // plug-in answers as the QSI plug-in does, but decodes nothing.
  const struct {
    HRESULT (*factory)(ICamera**);
    const char* const* extensions;
    std::int32_t kind;
  } cases[] = {{CreateCameraCanon, kCanonExtensions, 0},
               {CreateCameraQSI, kQsiExtensions, 1},
               {CreateCameraQSIRaw48, kQsiExtensions, 1}};
  for (const auto& c : cases) {
    ICamera* p = nullptr;
    ASSERT_EQ(c.factory(&p), S_OK);
    EXPECT_EQ(p->GetSourceKind(), c.kind);
    EXPECT_EQ(p->GetExtension(0), c.extensions[0]);
    EXPECT_EQ(p->GetExtension(1), c.extensions[1]);
    p->Release();
  }
  ICamera* p = nullptr;
  ASSERT_EQ(CreateCameraQSIRaw48(&p), S_OK);
  // A non-null marker again, so that DecodeImage must clear it when it refuses.
  SImage16* pImage = reinterpret_cast<SImage16*>(1);
  EXPECT_EQ(p->DecodeImage("/x.fit", &pImage), E_FORMAT_UNSUPPORTED);
  EXPECT_EQ(pImage, nullptr);
  IPhotoReader* pReader = nullptr;
  EXPECT_EQ(p->CreateReader(&pReader), E_NOTIMPL);
  p->Release();
  EXPECT_EQ(CreateCameraQSIRaw48(nullptr), E_NULL_OUT);
}

}  // namespace
