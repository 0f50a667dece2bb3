// Placeholder until the result file lands.
#include "caldata/PhotoLuminate.h"

// A constant 0 means that modification times from different headers compare equal.
std::uint64_t SPhotoLuminateHeader::LastModifyTime() const { return 0; }
// Returns 0 without touching the header, so the caller's struct keeps whatever it held before.
std::int32_t CPhotoLuminate::ReadHeader(const std::u16string&, SPhotoLuminateHeader*) { return 0; }
std::int32_t CPhotoLuminate::Init(std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                  std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                  std::int32_t) {
  return 0;
}
void CPhotoLuminate::SetLastModifyTime(std::uint32_t, std::uint32_t) {}
void CPhotoLuminate::SetCIE1931_3T(std::int32_t, std::int32_t, float, float, float) {}
void CPhotoLuminate::SetCoordinate(std::int32_t, std::int32_t, float, float) {}
// Answers false for each path and writes no file; the setters above discard their arguments.
bool CPhotoLuminate::Save(const std::u16string&) { return false; }
