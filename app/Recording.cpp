#include "app/Recording.h"

#include "caldata/PhotoLuminate.h"

bool IsResultUpToDate(const std::u16string& bri, platform::FileTime photoTime) {
  const std::string path = platform::Utf16ToUtf8(bri);
  if (!platform::Exists(path) || platform::IsDirectory(path)) return false;
  SPhotoLuminateHeader header;
  if (CPhotoLuminate::ReadHeader(bri, &header) == 0) return false;
  return header.LastModifyTime() == photoTime;
}
