// Memory for photo-sized images.
//
// A 20 MP image is over 100 MB; touched for the first time in 4 KiB pages
// it costs tens of thousands of page faults. The allocator here takes such
// buffers page-aligned and asks the kernel for huge pages on them; small
// ones come from OpenCV's own allocator.
//
// A staging image can also be handed over: the job that staged a photo
// offers its buffer, and the processor it creates next on the same thread
// keeps that buffer as its 16-bit image instead of copying it (the bytes
// are the same; only the copy and a second photo-sized buffer are saved).
#pragma once
#include <cstddef>
#include <cstdint>

#include <opencv2/core.hpp>

// Rows packed (nRowAlign 1) or each row's step rounded up to a multiple of
// nRowAlign bytes, as the 48-bit staging rows are (4).
cv::MatAllocator* PixelMemoryAllocator(std::size_t nRowAlign = 1);

// A rows x cols image of type from PixelMemoryAllocator(nRowAlign); throws
// cv::Exception when the memory cannot be had.
cv::Mat CreatePixelImage(int rows, int cols, int type, std::size_t nRowAlign = 1);
// dst is (re)created from PixelMemoryAllocator() when its size or type differ.
void EnsurePixelImage(cv::Mat& dst, int rows, int cols, int type);

// Offers image to the next processor initialised on this thread for as long
// as the object lives.
class CImageHandOver {
 public:
  explicit CImageHandOver(const cv::Mat& image);
  ~CImageHandOver();
  CImageHandOver(const CImageHandOver&) = delete;
  CImageHandOver& operator=(const CImageHandOver&) = delete;
};

// The offered image when pData is its first byte and it has rows x cols
// pixels of type with a row step of step bytes; the offer then ends. An
// empty image otherwise.
cv::Mat TakeHandedOverImage(const std::uint8_t* pData, int rows, int cols, int type,
                            std::size_t step);
