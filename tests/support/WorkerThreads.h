// OpenCV's worker-thread count set for one scope, so that a parallel loop
// runs on several threads whatever the machine.
#pragma once
#include <opencv2/core.hpp>

namespace testsupport {

class CWorkerThreads {
 public:
  explicit CWorkerThreads(int n) : m_saved(cv::getNumThreads()) { cv::setNumThreads(n); }
  ~CWorkerThreads() { cv::setNumThreads(m_saved); }
  CWorkerThreads(const CWorkerThreads&) = delete;
  CWorkerThreads& operator=(const CWorkerThreads&) = delete;

 private:
  int m_saved;
};

}  // namespace testsupport
