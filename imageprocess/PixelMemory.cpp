/*
 * Allocates image buffers through an OpenCV allocator that picks one of two sources by size, and
 * passes a finished image between two pieces of code on one thread without a copy. Creating an
 * image installs the allocator, and OpenCV calls back into it for the row steps, the memory and
 * the release. The handover rests on one thread-local image, set by the offering object and
 * emptied by a matching take or by that object's destructor.
 */
#include "imageprocess/PixelMemory.h"

#include <sys/mman.h>

#include <cstdlib>

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Buffers of at least a few huge pages are worth aligning to them.
bool IsLarge(std::size_t bytes) { return bytes >= 4 * kHugePage; }

void* AllocateBytes(std::size_t bytes) {
  if (!IsLarge(bytes)) return cv::fastMalloc(bytes);
  // aligned_alloc wants a multiple of the alignment, so 9 MiB becomes 10 MiB.
  const std::size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
  void* p = std::aligned_alloc(kHugePage, rounded);
  if (p == nullptr) CV_Error(cv::Error::StsNoMem, "out of memory for a pixel image");
  // Only a hint: without transparent huge pages the memory is used as it is.
  madvise(p, rounded, MADV_HUGEPAGE);
  return p;
}

void FreeBytes(void* p, std::size_t bytes) {
  // The size alone tells which allocator owns p, so bytes must be the count given to
  // AllocateBytes.
  if (IsLarge(bytes)) {
    std::free(p);
  } else {
    cv::fastFree(p);
  }
}

class CPixelAllocator : public cv::MatAllocator {
 public:
  explicit CPixelAllocator(std::size_t nRowAlign) : m_nRowAlign(nRowAlign) {}

  cv::UMatData* allocate(int dims, const int* sizes, int type, void* data0, size_t* step,
                         cv::AccessFlag, cv::UMatUsageFlags) const override {
    // Steps build up from the innermost dimension: five 6-byte pixels make 30 bytes, which a row
    // alignment of 4 pads to 32.
    std::size_t total = CV_ELEM_SIZE(type);
    for (int i = dims - 1; i >= 0; --i) {
      if (data0 != nullptr && step[i] != cv::Mat::AUTO_STEP) {
        total = step[i];
      } else {
        // Only a row (the outermost step of a 2-D image) is padded.
        if (i == 0 && dims == 2) total = (total + m_nRowAlign - 1) / m_nRowAlign * m_nRowAlign;
        step[i] = total;
      }
      total *= static_cast<std::size_t>(sizes[i]);
    }
    // The pixels first: when they cannot be had, nothing is left behind.
    uchar* data =
        data0 != nullptr ? static_cast<uchar*>(data0) : static_cast<uchar*>(AllocateBytes(total));
    cv::UMatData* u = nullptr;
    try {
      u = new cv::UMatData(this);
    } catch (...) {
      if (data0 == nullptr) FreeBytes(data, total);
      throw;
    }
    u->data = u->origdata = data;
    u->size = total;
    if (data0 != nullptr) u->flags |= cv::UMatData::USER_ALLOCATED;
    return u;
  }

  bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override {
    return u != nullptr;
  }

  void deallocate(cv::UMatData* u) const override {
    if (u == nullptr) return;
    // Memory supplied by the caller stays theirs; only the descriptor goes.
    if (!(u->flags & cv::UMatData::USER_ALLOCATED)) FreeBytes(u->origdata, u->size);
    delete u;
  }

 private:
  std::size_t m_nRowAlign;
};

thread_local cv::Mat t_offered;

}  // namespace

cv::MatAllocator* PixelMemoryAllocator(std::size_t nRowAlign) {
  // Images keep a pointer to their allocator, hence static storage.
  static CPixelAllocator packed(1), aligned4(4);
  return nRowAlign == 4 ? &aligned4 : &packed;
}

cv::Mat CreatePixelImage(int rows, int cols, int type, std::size_t nRowAlign) {
  cv::Mat m;
  m.allocator = PixelMemoryAllocator(nRowAlign);
  m.create(rows, cols, type);
  return m;
}

void EnsurePixelImage(cv::Mat& dst, int rows, int cols, int type) {
  // A matching image keeps its buffer, old pixels and row step included.
  if (dst.rows == rows && dst.cols == cols && dst.type() == type && dst.dims == 2) return;
  dst = CreatePixelImage(rows, cols, type);
}

// Shares the buffer by reference count; no pixels are copied.
CImageHandOver::CImageHandOver(const cv::Mat& image) { t_offered = image; }
CImageHandOver::~CImageHandOver() { t_offered.release(); }

cv::Mat TakeHandedOverImage(const std::uint8_t* pData, int rows, int cols, int type,
                            std::size_t step) {
  cv::Mat taken;
  if (pData != nullptr && t_offered.data == pData && t_offered.rows == rows &&
      t_offered.cols == cols && t_offered.type() == type && t_offered.step[0] == step) {
    taken = t_offered;
    // Ending the offer here means a second call cannot share the same buffer.
    t_offered.release();
  }
  return taken;
}
