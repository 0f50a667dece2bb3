// Whole-image loops over bands of rows on OpenCV's worker threads.
//
// The loops run here are elementwise or read a fixed neighbourhood, so the
// bytes they write do not depend on how the rows are split.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "imageprocess/ImageProcess.h"

// Splits [0, nRows) into at most nBands consecutive bands of nearly equal
// height (nBands 0: a few per worker thread) and runs body(y0, y1) once
// for each, in parallel; returns when all have ended.
void ForEachRowBand(int nRows, const std::function<void(int, int)>& body, int nBands = 0);
// The number of bands ForEachRowBand uses for nRows rows and nBands.
int RowBandCount(int nRows, int nBands = 0);
// The first row of band b of nBands over nRows rows.
inline int RowBandStart(int nRows, int nBands, int b) {
  return static_cast<int>(static_cast<long long>(nRows) * b / nBands);
}

// A cancel hook shared by the threads of one loop: asked after every row
// of every band, one question at a time, and never again once it answered
// "cancelled", so that it is asked exactly as often as rows were finished
// before the answer, whatever the threads.
class CRowCancel {
 public:
  CRowCancel(ICancelCheck* pCancel, std::uintptr_t cookie) : m_pCancel(pCancel), m_cookie(cookie) {}
  // True when the loop must stop: the hook said so now or earlier.
  bool AfterRow() {
    if (m_pCancel == nullptr) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bCancelled) m_bCancelled = m_pCancel->IsCancelled(m_cookie) != 0;
    return m_bCancelled;
  }
  bool Cancelled() const { return m_bCancelled; }

 private:
  ICancelCheck* m_pCancel;
  std::uintptr_t m_cookie;
  std::mutex m_mutex;
  std::atomic<bool> m_bCancelled{false};
};
