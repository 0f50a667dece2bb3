// The spot set a detection ended with, kept so that a repeated detection of
// an unchanged working image need not search the image again.
//
// Detection reads only the working image, the colour code and the boundary
// type; with the same inputs it finds the same spots, in the same order, at
// the same places, and settles on the same spot size. Restoring leaves the
// state as that repeated detection would: the current spot set retired (cells
// may still refer to it), fresh records equal to the kept ones, positions in
// image pixels. The binary and channel images are the ones the kept
// detection left (the contour search's marks included), which a repetition
// would make again sample for sample.
#pragma once
#include <vector>

#include "imageprocess/ProcessState.h"

namespace detect {

class CKeptDetection {
 public:
  // Keeps copies of the spot records and the spot size Detect ended with.
  void Keep(const CProcessState& s);
  void Clear();
  bool Empty() const { return !m_bKept; }
  // The kept detection as the state's new spot set.
  void Restore(CProcessState& s) const;

 private:
  std::vector<SLedPointInfo> m_spots;
  float m_fSpotSize = 0.0f;
  bool m_bKept = false;
};

}  // namespace detect
