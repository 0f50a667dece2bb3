// The tile's grid from the spots' lattice.
//
// Four stages: the lattice's two step vectors from the spots' nearest
// neighbours; integer lattice coordinates by growth from a seed near the
// middle, each spot's own step vectors measured from the neighbours it
// reaches; the pattern (one or two spots per cell) from the occupied
// lattice's shape in the two candidate cell frames; and the tile's place
// from the frame's extent, sparse lines beyond the tile dropped.
#include "grid/Lattice.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "imageprocess/PointBuckets.h"

namespace grid {
namespace {

// A spot sits on a lattice point when within this share of the spacing.
constexpr double kOnLattice = 0.25;
// The estimate reads each spot's four nearest neighbours. The spacing is
// the shortest peak of their lengths' histogram (bins of 4 %, smoothed over
// +-2) that reaches half the highest: strays spread their lengths thinly,
// and where a line of a two-spot tile is all the tile has, the steps along
// it (1.41 spacings) are as many as the diagonal ones. The directions come
// from the vectors within 20 % of the spacing (short of the diagonals at
// 1.41 even where perspective shrinks the spacing by a tenth).
constexpr int kNeighbours = 4;
// The directions are read from this many spots at most, spread over all.
constexpr std::int32_t kDirectionSpots = 2048;
constexpr double kLengthBin = 0.04;
constexpr int kLengthSmooth = 2;
constexpr double kLeastPeak = 0.5;
constexpr double kNeighbourReach = 1.2;
// The stronger direction is the peak of a 1 degree histogram smoothed over
// +-2; the other is the mean of the samples more than 45 degrees from it,
// which perspective may spread over many degrees. Each mean is taken again
// over the samples within 20 degrees of it, leaving strays out.
constexpr int kSmooth = 2;
constexpr double kHalfApart = 45.0;
constexpr double kRefineDeg = 20.0;
// The weaker direction holds at least this share of the stronger's samples.
constexpr double kLeastSecond = 0.25;
// Seeds are tried among the spots nearest the middle.
constexpr size_t kSeedCandidates = 64;
// A spot the growth missed is placed from the nearest placed spot within
// this many spacings, which reaches across two dark lines of cells;
// growth and placing alternate at most this often.
constexpr double kAttachReach = 4.0;
constexpr int kAttachRounds = 16;
// Neighbours farther than 0.6 spacings from one step apart mark a seam;
// the seam of a region off by one is a whole spacing out.
constexpr double kSeam = 0.6 / kOnLattice;
// The tile's rotation is read from the steps of the spots within this many
// lattice steps of the middle. Axes whose angles to x differ by less than
// kDiagonalBandDeg there are told apart by the tile's shape.
constexpr double kMiddle = 3.5;
constexpr double kDiagonalBandDeg = 10.0;
// A line beyond the tile is dropped when it holds less than a third of the
// median line.
constexpr std::int64_t kSparseDivisor = 3;
// The pattern's shape: a frame matches when its extent is the tile's, short
// by at most one cell, and it holds three quarters of the tile's spots; by
// fill alone, one frame must be this full while the other is not, and hold
// half the tile's spots.
constexpr double kLeastShare = 0.75;
constexpr double kFullFill = 0.8;
constexpr double kPartFill = 0.65;
constexpr double kLeastFillShare = 0.5;
// Farther than any image reaches: such centres take no part.
constexpr double kFarthest = 1e9;
constexpr double kPi = 3.14159265358979323846;

double Length(cv::Point2d v) { return std::sqrt(v.dot(v)); }

// 0 for none.
double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

// Lattice points to the spots placed on them: open addressing with linear
// probing, the table at most half full (no more lattice points are held
// than there are spots).
class CLatticeMap {
 public:
  explicit CLatticeMap(size_t nSpots) {
    while ((size_t{1} << m_nBits) < 2 * nSpots + 2) ++m_nBits;
    m_arrKeys.assign(size_t{1} << m_nBits, kEmpty);
    m_arrSpots.assign(m_arrKeys.size(), -1);
  }
  std::int32_t Size() const { return m_nSize; }
  // The spot at (i, j), or -1.
  std::int32_t Find(std::int32_t i, std::int32_t j) const { return m_arrSpots[Slot(Key(i, j))]; }
  void Set(std::int32_t i, std::int32_t j, std::int32_t spot) {
    const std::int64_t key = Key(i, j);
    const size_t s = Slot(key);
    m_nSize += m_arrKeys[s] == kEmpty ? 1 : 0;
    m_arrKeys[s] = key;
    m_arrSpots[s] = spot;
  }

 private:
  // No lattice coordinate reaches -2^31.
  static constexpr std::int64_t kEmpty = std::numeric_limits<std::int64_t>::min();
  static std::int64_t Key(std::int32_t i, std::int32_t j) {
    const std::uint64_t hi = static_cast<std::uint32_t>(i), lo = static_cast<std::uint32_t>(j);
    return static_cast<std::int64_t>(hi << 32 | lo);
  }
  // The key's slot, or the empty one where it would go.
  size_t Slot(std::int64_t key) const {
    const size_t mask = m_arrKeys.size() - 1;
    size_t s = static_cast<size_t>((static_cast<std::uint64_t>(key) * 0x9E3779B97F4A7C15ull) >>
                                   (64 - m_nBits));
    while (m_arrKeys[s] != kEmpty && m_arrKeys[s] != key) s = (s + 1) & mask;
    return s;
  }

  int m_nBits = 4;
  std::vector<std::int64_t> m_arrKeys;
  std::vector<std::int32_t> m_arrSpots;
  std::int32_t m_nSize = 0;
};

struct SSample;

// The spots' lattice coordinates, grown from a seed. The usable spots are
// renumbered in the order of the buckets they lie in, so that spots near
// each other in the image lie near each other in memory; Input(k) is spot
// k's index in the input.
class CLattice {
 public:
  explicit CLattice(const std::vector<cv::Point2f>& pts);

  std::int32_t Count() const { return static_cast<std::int32_t>(m_arrPos.size()); }
  std::int32_t Input(std::int32_t k) const { return m_arrInput[static_cast<size_t>(k)]; }
  bool FindDirections(std::string* pWhy);
  bool Grow(std::string* pWhy);

  bool Placed(std::int32_t k) const { return State(k) == kPlaced; }
  std::int32_t I(std::int32_t k) const { return Node(k).i; }
  std::int32_t J(std::int32_t k) const { return Node(k).j; }
  std::int32_t PlacedCount() const { return m_claims.Size(); }
  // The mean steps along i and along j between placed neighbours in the
  // middle of the placed lattice: there the perspective neither turns nor
  // shears the steps, so that they show the tile's own rotation.
  void MiddleSteps(cv::Point2d* pA, cv::Point2d* pB) const;

 private:
  enum EState : std::uint8_t { kFree, kPlaced, kRejected };

  cv::Point2d P(std::int32_t k) const { return m_arrPos[static_cast<size_t>(k)]; }
  std::uint8_t State(std::int32_t k) const { return m_arrState[static_cast<size_t>(k)]; }
  static double Tolerance(cv::Point2d a, cv::Point2d b) {
    return kOnLattice * std::min(Length(a), Length(b));
  }
  std::int32_t Holder(std::int32_t i, std::int32_t j) const { return m_claims.Find(i, j); }

  template <class F>
  void ForNear(cv::Point2d at, double r, F&& visit) const;
  std::int32_t Nearest(cv::Point2d at, double r, bool bPlacedOnly) const;
  std::vector<SSample> NeighbourSamples() const;
  bool PlaceSeed(std::string* pWhy);
  void Claim(std::int32_t k, std::int32_t i, std::int32_t j, cv::Point2d a, cv::Point2d b);
  void Expand(std::int32_t p);
  void TryStep(std::int32_t p, std::int32_t di, std::int32_t dj, cv::Point2d a, cv::Point2d b);
  std::int32_t AttachLeftovers(std::vector<std::int32_t>& left);
  cv::Point2d LatticePoint(std::int32_t i, std::int32_t j, std::int32_t from) const;

  CPointBuckets m_buckets;
  std::vector<cv::Point2f> m_arrPos;
  std::vector<std::int32_t> m_arrInput;
  std::vector<std::int32_t> m_arrFirst;  // per bucket, its first spot; one more at the end
  // A placed spot's lattice coordinates and its own steps along i and j,
  // kept together as the growth reads them together; the states apart, as
  // every search reads those.
  struct SNode {
    cv::Point2d a, b;
    std::int32_t i = 0, j = 0;
  };
  std::vector<std::uint8_t> m_arrState;
  std::vector<SNode> m_arrNodes;
  SNode& Node(std::int32_t k) { return m_arrNodes[static_cast<size_t>(k)]; }
  const SNode& Node(std::int32_t k) const { return m_arrNodes[static_cast<size_t>(k)]; }
  CLatticeMap m_claims;  // lattice point to its spot
  std::vector<std::int32_t> m_arrQueue;
  size_t m_nHead = 0;
  cv::Point2d m_a0, m_b0;  // the lattice's steps from the direction estimate
  double m_dSpacing = 0.0;
  std::int32_t m_nConflicts = 0;  // steps that reached a spot placed elsewhere
  // Lattice neighbours held farther from one step apart than noise takes
  // them: the seam of a region whose coordinates are off by one, which a
  // stray between two lattice points may start.
  std::int32_t m_nSeams = 0;
};

CLattice::CLattice(const std::vector<cv::Point2f>& pts) : m_buckets(pts), m_claims(pts.size()) {
  for (std::int32_t row = 0; row < m_buckets.Rows(); ++row) {
    for (std::int32_t col = 0; col < m_buckets.Cols(); ++col) {
      m_arrFirst.push_back(Count());
      for (std::int32_t k : m_buckets.Points(col, row)) {
        const cv::Point2f p = pts[static_cast<size_t>(k)];
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || std::fabs(p.x) >= kFarthest ||
            std::fabs(p.y) >= kFarthest)
          continue;
        m_arrPos.push_back(p);
        m_arrInput.push_back(k);
      }
    }
  }
  m_arrFirst.push_back(Count());
  const size_t n = m_arrPos.size();
  m_arrState.assign(n, kFree);
  m_arrNodes.resize(n);
}

// visit(id, squared distance) for every usable point in the buckets that
// the square of half side r around at touches: all points within r among
// them.
template <class F>
void CLattice::ForNear(cv::Point2d at, double r, F&& visit) const {
  const std::int32_t c0 = m_buckets.Col(at.x - r), c1 = m_buckets.Col(at.x + r);
  const std::int32_t r0 = m_buckets.Row(at.y - r), r1 = m_buckets.Row(at.y + r);
  for (std::int32_t row = r0; row <= r1; ++row) {
    const size_t first = static_cast<size_t>(row) * static_cast<size_t>(m_buckets.Cols());
    const std::int32_t end = m_arrFirst[first + static_cast<size_t>(c1) + 1];
    for (std::int32_t k = m_arrFirst[first + static_cast<size_t>(c0)]; k < end; ++k) {
      const cv::Point2d d = P(k) - at;
      visit(k, d.dot(d));
    }
  }
}

// Ties go to the spot first in bucket order (the input order within a
// bucket), so that the answer does not depend on the order of the visits.
std::int32_t CLattice::Nearest(cv::Point2d at, double r, bool bPlacedOnly) const {
  std::int32_t best = -1;
  double dBest = r * r;
  ForNear(at, r, [&](std::int32_t k, double sq) {
    if (sq > dBest || (sq == dBest && (best < 0 || k > best))) return;
    const std::uint8_t st = State(k);
    if (st == kRejected || (bPlacedOnly && st != kPlaced)) return;
    dBest = sq;
    best = k;
  });
  return best;
}

// One neighbour vector: its length, its direction in degrees folded into
// [0, 180) and the cosine and sine of twice that angle.
struct SSample {
  double dLength = 0.0, dDeg = 0.0, dCos2 = 0.0, dSin2 = 0.0;
};

SSample Sample(cv::Point2d v) {
  SSample s;
  s.dLength = Length(v);
  s.dDeg = std::atan2(v.y, v.x) * 180.0 / kPi;
  if (s.dDeg < 0.0) s.dDeg += 180.0;
  if (s.dDeg >= 180.0) s.dDeg -= 180.0;
  const double sq = v.dot(v);
  s.dCos2 = (v.x * v.x - v.y * v.y) / sq;
  s.dSin2 = 2.0 * v.x * v.y / sq;
  return s;
}

// The vectors from usable points to their up to four nearest neighbours
// within two buckets, coincident ones left out: of every point, or of
// every k-th where that gives more than enough.
std::vector<SSample> CLattice::NeighbourSamples() const {
  std::vector<SSample> samples;
  samples.reserve(static_cast<size_t>(kNeighbours * kDirectionSpots) + kNeighbours);
  const double dReach = 2.0 * std::max(m_buckets.CellWidth(), m_buckets.CellHeight());
  const std::int32_t nStride = std::max<std::int32_t>(1, Count() / kDirectionSpots);
  for (std::int32_t k = 0; k < Count(); k += nStride) {
    std::array<std::pair<double, std::int32_t>, kNeighbours> nearest;
    size_t n = 0;
    ForNear(P(k), dReach, [&](std::int32_t q, double sq) {
      const std::pair<double, std::int32_t> e{sq, q};
      if (q == k || !(sq > 0.0) || sq > dReach * dReach) return;
      // Insertion into the sorted few; ties by index through the pair order.
      if (n == nearest.size() && !(e < nearest[n - 1])) return;
      size_t at = n < nearest.size() ? n++ : n - 1;
      for (; at > 0 && e < nearest[at - 1]; --at) nearest[at] = nearest[at - 1];
      nearest[at] = e;
    });
    for (size_t m = 0; m < n; ++m) samples.push_back(Sample(P(nearest[m].second) - P(k)));
  }
  return samples;
}

// The lattice spacing from the samples' lengths; 0 when there are none.
double LatticeSpacing(const std::vector<SSample>& samples) {
  std::vector<double> logs;
  for (const SSample& s : samples) logs.push_back(std::log(s.dLength));
  if (logs.empty()) return 0.0;
  const double lo = *std::min_element(logs.begin(), logs.end());
  const double hi = *std::max_element(logs.begin(), logs.end());
  // Truncation puts a length into its bin.
  const size_t nBins = static_cast<size_t>((hi - lo) / kLengthBin) + 1;
  std::vector<double> hist(nBins, 0.0), smooth(nBins, 0.0);
  for (double l : logs)
    hist[std::min(nBins - 1, static_cast<size_t>((l - lo) / kLengthBin))] += 1.0;
  for (size_t b = 0; b < nBins; ++b) {
    const size_t d0 = b >= kLengthSmooth ? b - kLengthSmooth : 0,
                 d1 = std::min(nBins - 1, b + kLengthSmooth);
    for (size_t d = d0; d <= d1; ++d) smooth[b] += hist[d];
  }
  const double dHighest = *std::max_element(smooth.begin(), smooth.end());
  // The first bin that reaches half the highest and is a local maximum.
  size_t peak = 0;
  while (smooth[peak] < kLeastPeak * dHighest ||
         (peak + 1 < nBins && smooth[peak + 1] > smooth[peak]))
    ++peak;
  const double centre = lo + (static_cast<double>(peak) + 0.5) * kLengthBin;
  // The lengths the peak's smoothed bin counted.
  std::vector<double> near;
  for (size_t k = 0; k < logs.size(); ++k) {
    if (std::fabs(logs[k] - centre) <= (kLengthSmooth + 0.5) * kLengthBin)
      near.push_back(samples[k].dLength);
  }
  return Median(near);
}

// Degrees between two directions, 0..90.
double DegreesApart(double a, double b) {
  const double d = std::fabs(a - b);
  const double folded = d - 180.0 * std::floor(d / 180.0);
  return std::min(folded, 180.0 - folded);
}

// The samples within dWithin degrees of the direction centre: how many,
// their mean direction (by doubled angles, so that 179 and 1 average to 0)
// and their median length.
struct SDirection {
  size_t n = 0;
  double dDeg = 0.0, dLength = 0.0;
  cv::Point2d Step() const {
    const double t = dDeg * kPi / 180.0;
    return dLength * cv::Point2d(std::cos(t), std::sin(t));
  }
};

SDirection MeanDirection(const std::vector<SSample>& samples, double centre, double dWithin) {
  double sc = 0.0, ss = 0.0;
  std::vector<double> lengths;
  for (const SSample& s : samples) {
    if (DegreesApart(s.dDeg, centre) > dWithin) continue;
    sc += s.dCos2;
    ss += s.dSin2;
    lengths.push_back(s.dLength);
  }
  SDirection d;
  d.n = lengths.size();
  if (d.n == 0) return d;
  d.dDeg = std::atan2(ss, sc) * 90.0 / kPi;
  d.dLength = Median(lengths);
  return d;
}

bool CLattice::FindDirections(std::string* pWhy) {
  const std::vector<SSample> samples = NeighbourSamples();
  const double dSpacing = LatticeSpacing(samples);
  if (samples.size() < 4 || !(dSpacing > 0.0)) {
    *pWhy = "the spots have too few neighbours to show a lattice";
    return false;
  }
  std::array<double, 180> hist{};
  std::vector<SSample> kept;
  for (const SSample& s : samples) {
    if (s.dLength > kNeighbourReach * dSpacing || s.dLength * kNeighbourReach < dSpacing) continue;
    kept.push_back(s);
    // Truncation puts an angle into its whole-degree bin.
    hist[static_cast<size_t>(std::min(179, static_cast<int>(s.dDeg)))] += 1.0;
  }
  std::array<double, 180> smooth{};
  for (int b = 0; b < 180; ++b) {
    for (int d = -kSmooth; d <= kSmooth; ++d)
      smooth[static_cast<size_t>(b)] += hist[static_cast<size_t>((b + d + 180) % 180)];
  }
  // The first of equal maxima.
  size_t peak = 0;
  for (size_t b = 1; b < smooth.size(); ++b) peak = smooth[b] > smooth[peak] ? b : peak;
  SDirection first = MeanDirection(kept, static_cast<double>(peak) + 0.5, kHalfApart / 2.0);
  if (first.n > 0) first = MeanDirection(kept, first.dDeg, kRefineDeg);
  SDirection second = MeanDirection(kept, first.dDeg + 90.0, kHalfApart);
  if (second.n > 0) second = MeanDirection(kept, second.dDeg, kRefineDeg);
  if (first.n == 0 || static_cast<double>(second.n) < kLeastSecond * static_cast<double>(first.n) ||
      DegreesApart(first.dDeg, second.dDeg) < kHalfApart / 2.0) {
    *pWhy = "the spots show only one lattice direction";
    return false;
  }
  m_a0 = first.Step();
  m_b0 = second.Step();
  m_dSpacing = (first.dLength + second.dLength) / 2.0;
  return true;
}

void CLattice::Claim(std::int32_t k, std::int32_t i, std::int32_t j, cv::Point2d a, cv::Point2d b) {
  m_claims.Set(i, j, k);
  Node(k) = {a, b, i, j};
  m_arrState[static_cast<size_t>(k)] = kPlaced;
  m_arrQueue.push_back(k);
}

// The usable spot nearest the middle (the median of each coordinate) that
// has the most of its four lattice neighbours, the first such in distance
// order.
bool CLattice::PlaceSeed(std::string* pWhy) {
  std::vector<double> xs, ys;
  for (std::int32_t k = 0; k < Count(); ++k) {
    xs.push_back(P(k).x);
    ys.push_back(P(k).y);
  }
  const cv::Point2d mid(Median(std::move(xs)), Median(std::move(ys)));
  std::vector<std::pair<double, std::int32_t>> near;
  for (std::int32_t k = 0; k < Count(); ++k) near.emplace_back((P(k) - mid).dot(P(k) - mid), k);
  const size_t nTry = std::min(kSeedCandidates, near.size());
  // Nearer first, then the lower index (the pair's order).
  std::nth_element(near.begin(), near.begin() + static_cast<std::ptrdiff_t>(nTry - 1), near.end());
  std::sort(near.begin(), near.begin() + static_cast<std::ptrdiff_t>(nTry));
  const double dTol = Tolerance(m_a0, m_b0);
  std::int32_t best = -1, nBest = 0;
  for (size_t t = 0; t < nTry && nBest < 4; ++t) {
    std::int32_t n = 0;
    for (const cv::Point2d& step : {m_a0, -m_a0, m_b0, -m_b0}) {
      n += Nearest(P(near[t].second) + step, dTol, false) >= 0 ? 1 : 0;
    }
    if (n > nBest) {
      best = near[t].second;
      nBest = n;
    }
  }
  if (nBest < 2) {
    *pWhy = "no spot near the middle has lattice neighbours";
    return false;
  }
  Claim(best, 0, 0, m_a0, m_b0);
  return true;
}

// Places the free spot near p + di a + dj b, if its lattice point is free.
void CLattice::TryStep(std::int32_t p, std::int32_t di, std::int32_t dj, cv::Point2d a,
                       cv::Point2d b) {
  const std::int32_t ti = I(p) + di, tj = J(p) + dj;
  if (Holder(ti, tj) >= 0) return;
  const std::int32_t q = Nearest(P(p) + di * a + dj * b, Tolerance(a, b), false);
  if (q < 0) return;
  if (State(q) == kPlaced) {
    ++m_nConflicts;
    return;
  }
  Claim(q, ti, tj, a, b);
}

// One spot's four lattice neighbours: its step vectors, the inherited ones
// averaged with those measured to the neighbours found (both sides, so
// that the spot's own offset cancels), free neighbours placed with them,
// and a missing neighbour bridged by the two-step jump along its line and
// the diagonals beside it.
void CLattice::Expand(std::int32_t p) {
  static constexpr std::array<std::array<std::int32_t, 2>, 4> kAxial = {
      {{1, 0}, {-1, 0}, {0, 1}, {0, -1}}};
  cv::Point2d a = Node(p).a, b = Node(p).b;
  const double dTol = Tolerance(a, b);
  std::array<std::int32_t, 4> found{-1, -1, -1, -1};
  std::array<bool, 4> seen{};
  // The steps measured join the ones inherited, so that one noisy step does
  // not steer the growth beyond.
  cv::Point2d sumA = a, sumB = b;
  int nA = 1, nB = 1;
  for (size_t k = 0; k < kAxial.size(); ++k) {
    const std::int32_t di = kAxial[k][0], dj = kAxial[k][1];
    const cv::Point2d at = P(p) + di * a + dj * b;
    std::int32_t q = Holder(I(p) + di, J(p) + dj);
    if (q >= 0) {
      // A neighbour held far from where this spot puts it: a seam. A second
      // spot near a held lattice point is left to the leftover pass.
      seen[k] = true;
      const double dOff = Length(P(q) - at);
      m_nSeams += dOff > kSeam * dTol ? 1 : 0;
      if (dOff > dTol) continue;
    } else {
      q = Nearest(at, dTol, false);
      if (q < 0) continue;
      seen[k] = true;
      if (State(q) == kPlaced) {
        ++m_nConflicts;
        continue;
      }
      found[k] = q;
    }
    const cv::Point2d step = (P(q) - P(p)) * static_cast<double>(di + dj);
    (di != 0 ? sumA : sumB) += step;
    (di != 0 ? nA : nB) += 1;
  }
  a = sumA / nA;
  b = sumB / nB;
  Node(p).a = a;
  Node(p).b = b;
  for (size_t k = 0; k < kAxial.size(); ++k) {
    if (found[k] >= 0) Claim(found[k], I(p) + kAxial[k][0], J(p) + kAxial[k][1], a, b);
  }
  for (size_t k = 0; k < kAxial.size(); ++k) {
    if (!seen[k]) TryStep(p, 2 * kAxial[k][0], 2 * kAxial[k][1], a, b);
  }
  for (std::int32_t di : {1, -1}) {
    for (std::int32_t dj : {1, -1}) {
      const bool bGapI = !seen[di > 0 ? 0 : 1], bGapJ = !seen[dj > 0 ? 2 : 3];
      if (bGapI || bGapJ) TryStep(p, di, dj, a, b);
    }
  }
}

// Where lattice point (i, j) lies: the mean of its placed neighbours'
// predictions, or, with none, the extrapolation from spot from.
cv::Point2d CLattice::LatticePoint(std::int32_t i, std::int32_t j, std::int32_t from) const {
  cv::Point2d sum;
  int n = 0;
  for (const auto& [di, dj] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
    const std::int32_t q = Holder(i + di, j + dj);
    if (q < 0) continue;
    sum += P(q) - di * Node(q).a - dj * Node(q).b;
    ++n;
  }
  if (n > 0) return sum / n;
  return P(from) + (i - I(from)) * Node(from).a + (j - J(from)) * Node(from).b;
}

// Places the free spots of left that sit on a lattice point near a placed
// spot; of two spots on one point the nearer keeps it. Returns how many
// were placed and leaves in left the spots still free.
std::int32_t CLattice::AttachLeftovers(std::vector<std::int32_t>& left) {
  std::int32_t nPlaced = 0;
  std::vector<std::int32_t> still;
  for (std::int32_t k : left) {
    if (State(k) != kFree) continue;
    const std::int32_t q = Nearest(P(k), kAttachReach * m_dSpacing, true);
    if (q < 0) {
      still.push_back(k);
      continue;
    }
    const cv::Point2d a = Node(q).a, b = Node(q).b;
    const cv::Point2d d = P(k) - P(q);
    const double det = a.x * b.y - a.y * b.x;
    if (!(std::fabs(det) > 0.0)) {
      still.push_back(k);
      continue;
    }
    // The nearest lattice point: offsets rounded half away from zero.
    const std::int32_t ti =
        I(q) + static_cast<std::int32_t>(std::lround((d.x * b.y - d.y * b.x) / det));
    const std::int32_t tj =
        J(q) + static_cast<std::int32_t>(std::lround((a.x * d.y - a.y * d.x) / det));
    const std::int32_t holder = Holder(ti, tj);
    const cv::Point2d at = LatticePoint(ti, tj, q);
    const double dOff = Length(P(k) - at);
    if (!(dOff <= Tolerance(a, b))) {
      still.push_back(k);
    } else if (holder < 0) {
      Claim(k, ti, tj, a, b);
      ++nPlaced;
    } else if (dOff < Length(P(holder) - at)) {
      // The holder keeps a tie.
      m_arrState[static_cast<size_t>(holder)] = kRejected;
      Claim(k, ti, tj, Node(holder).a, Node(holder).b);
      ++nPlaced;
    } else {
      m_arrState[static_cast<size_t>(k)] = kRejected;
    }
  }
  left.swap(still);
  return nPlaced;
}

bool CLattice::Grow(std::string* pWhy) {
  if (!PlaceSeed(pWhy)) return false;
  std::vector<std::int32_t> left(static_cast<size_t>(Count()));
  for (std::int32_t k = 0; k < Count(); ++k) left[static_cast<size_t>(k)] = k;
  for (int round = 0; round <= kAttachRounds; ++round) {
    while (m_nHead < m_arrQueue.size()) {
      const std::int32_t p = m_arrQueue[m_nHead++];
      if (State(p) == kPlaced) Expand(p);
    }
    if (round == kAttachRounds || AttachLeftovers(left) == 0) break;
  }
  if (m_nConflicts > 0 || m_nSeams > 0) {
    *pWhy = "the lattice is not consistent: " + std::to_string(m_nConflicts) +
            " steps reach a spot placed elsewhere and " + std::to_string(m_nSeams) +
            " steps miss a neighbour placed far from them";
    return false;
  }
  return true;
}

void CLattice::MiddleSteps(cv::Point2d* pA, cv::Point2d* pB) const {
  double sumI = 0.0, sumJ = 0.0;
  for (std::int32_t k = 0; k < Count(); ++k) {
    sumI += Placed(k) ? I(k) : 0.0;
    sumJ += Placed(k) ? J(k) : 0.0;
  }
  const double n = std::max<double>(1.0, PlacedCount());
  const double midI = sumI / n, midJ = sumJ / n;
  // Measured to the placed neighbours, free of the growth's inherited steps.
  cv::Point2d sumA, sumB;
  int nA = 0, nB = 0;
  for (std::int32_t k = 0; k < Count(); ++k) {
    if (!Placed(k) || std::fabs(I(k) - midI) > kMiddle || std::fabs(J(k) - midJ) > kMiddle)
      continue;
    const std::int32_t qa = Holder(I(k) + 1, J(k)), qb = Holder(I(k), J(k) + 1);
    if (qa >= 0) sumA += P(qa) - P(k);
    if (qb >= 0) sumB += P(qb) - P(k);
    nA += qa >= 0 ? 1 : 0;
    nB += qb >= 0 ? 1 : 0;
  }
  // The seed's steps where the middle has no neighbours.
  *pA = nA > 0 ? sumA / nA : m_a0;
  *pB = nB > 0 ? sumB / nB : m_b0;
}

// A cell frame of the lattice: the tile's cells (one spot each) or
// half-cells (two-spot tiles, one spot on every other half-cell), a spot's
// frame column and row from its lattice coordinates, and the box the tile
// takes in the frame.
struct SFrame {
  bool bTwo = false;
  std::array<std::int64_t, 4> m{};                // column = m[0] i + m[1] j, row = m[2] i + m[3] j
  std::int64_t nWantCols = 0, nWantRows = 0;      // the tile's lines in the frame
  std::int64_t c0 = 0, c1 = -1, r0 = 0, r1 = -1;  // the box, inclusive
  std::int64_t nIn = 0;                           // placed spots in the box
  std::int64_t Cols() const { return c1 - c0 + 1; }
  std::int64_t Rows() const { return r1 - r0 + 1; }
  std::int64_t Misfit() const {
    return std::llabs(Cols() - nWantCols) + std::llabs(Rows() - nWantRows);
  }
  // Spots the whole tile shows: two-spot tiles fill every other half-cell.
  std::int64_t TileSpots() const { return nWantCols * nWantRows / (bTwo ? 2 : 1); }
  double Share() const { return static_cast<double>(nIn) / static_cast<double>(TileSpots()); }
  // Full when it holds half the tile's spots and fills its box this much.
  bool Full(double dFill) const {
    const std::int64_t nRoom = bTwo ? (Cols() * Rows() + 1) / 2 : Cols() * Rows();
    return Share() >= kLeastFillShare &&
           static_cast<double>(nIn) >= dFill * static_cast<double>(nRoom);
  }
};

// Frame coordinates stay within a few times the spot count: 32 bits hold them.
using FramePoints = std::vector<std::pair<std::int32_t, std::int32_t>>;

FramePoints ToFrame(const CLattice& lat, const std::array<std::int64_t, 4>& m) {
  FramePoints pts;
  pts.reserve(static_cast<size_t>(lat.PlacedCount()));
  for (std::int32_t k = 0; k < lat.Count(); ++k) {
    if (lat.Placed(k)) {
      pts.emplace_back(static_cast<std::int32_t>(m[0] * lat.I(k) + m[1] * lat.J(k)),
                       static_cast<std::int32_t>(m[2] * lat.I(k) + m[3] * lat.J(k)));
    }
  }
  return pts;
}

// Narrows the box along one axis to its occupied lines, then, while it
// spans more lines than the tile, drops a sparse edge line: the sparser
// edge, or both when they are equal and both must go. True when it changed.
bool TrimAxis(const FramePoints& pts, SFrame& f, bool bCols) {
  std::int64_t& lo = bCols ? f.c0 : f.r0;
  std::int64_t& hi = bCols ? f.c1 : f.r1;
  const std::int64_t acrossLo = bCols ? f.r0 : f.c0, acrossHi = bCols ? f.r1 : f.c1;
  const std::int64_t want = bCols ? f.nWantCols : f.nWantRows;
  if (hi < lo) return false;
  const std::int64_t base = lo, lo0 = lo, hi0 = hi;
  std::vector<std::int64_t> counts(static_cast<size_t>(hi - lo + 1), 0);
  for (const auto& [c, r] : pts) {
    const std::int64_t along = bCols ? c : r, across = bCols ? r : c;
    if (across >= acrossLo && across <= acrossHi && along >= lo && along <= hi)
      ++counts[static_cast<size_t>(along - base)];
  }
  auto n = [&](std::int64_t line) { return counts[static_cast<size_t>(line - base)]; };
  while (lo <= hi && n(lo) == 0) ++lo;
  while (hi >= lo && n(hi) == 0) --hi;
  if (lo > hi) return true;
  std::vector<double> lines;
  for (std::int64_t line = lo; line <= hi; ++line) lines.push_back(static_cast<double>(n(line)));
  const double dMedian = Median(lines);
  auto sparse = [&](std::int64_t count) {
    return static_cast<double>(count * kSparseDivisor) < dMedian;
  };
  while (hi - lo + 1 > want) {
    const std::int64_t nLo = n(lo), nHi = n(hi);
    if (nLo < nHi) {
      if (!sparse(nLo)) break;
      ++lo;
    } else if (nHi < nLo) {
      if (!sparse(nHi)) break;
      --hi;
    } else {
      // Equal edges with one line too many: neither is the one to drop.
      if (!sparse(nLo) || hi - lo + 1 - want < 2) break;
      ++lo;
      --hi;
    }
  }
  return lo != lo0 || hi != hi0;
}

SFrame FitFrame(const CLattice& lat, bool bTwo, const std::array<std::int64_t, 4>& m,
                std::int64_t nWantCols, std::int64_t nWantRows) {
  SFrame f;
  f.bTwo = bTwo;
  f.m = m;
  f.nWantCols = nWantCols;
  f.nWantRows = nWantRows;
  const FramePoints pts = ToFrame(lat, m);
  if (pts.empty()) return f;
  f.c0 = f.c1 = pts[0].first;
  f.r0 = f.r1 = pts[0].second;
  for (const auto& [c, r] : pts) {
    f.c0 = std::min<std::int64_t>(f.c0, c);
    f.c1 = std::max<std::int64_t>(f.c1, c);
    f.r0 = std::min<std::int64_t>(f.r0, r);
    f.r1 = std::max<std::int64_t>(f.r1, r);
  }
  // Each axis's trimming changes the other's line counts: a few rounds settle.
  for (int round = 0; round < 4; ++round) {
    const bool bCols = TrimAxis(pts, f, true);
    const bool bRows = TrimAxis(pts, f, false);
    if (!bCols && !bRows) break;
  }
  for (const auto& [c, r] : pts) f.nIn += c >= f.c0 && c <= f.c1 && r >= f.r0 && r <= f.r1 ? 1 : 0;
  return f;
}

// Degrees between the line of v and the x axis, 0..90.
double AngleToX(cv::Point2d v) { return std::atan2(std::fabs(v.y), std::fabs(v.x)) * 180.0 / kPi; }

// The frame of one pattern, its columns along the axis nearer the x axis
// (rising to the right) and its rows along the other (rising downwards);
// near the diagonal a tile that is not square takes the axes its extent
// fits better, the angle deciding a tie. One spot per cell: the frame is
// the spot lattice itself; two: the half-cell frame, whose axes are the sum
// and the difference of the spot lattice's (a = f1 + f2, b = f1 - f2).
SFrame OrientedFrame(const CLattice& lat, bool bTwo, cv::Point2d a, cv::Point2d b,
                     std::int32_t nCols, std::int32_t nRows) {
  const std::array<std::int64_t, 2> e1 =
      bTwo ? std::array<std::int64_t, 2>{1, 1} : std::array<std::int64_t, 2>{1, 0};
  const std::array<std::int64_t, 2> e2 =
      bTwo ? std::array<std::int64_t, 2>{1, -1} : std::array<std::int64_t, 2>{0, 1};
  const cv::Point2d f1 = bTwo ? (a + b) / 2.0 : a, f2 = bTwo ? (a - b) / 2.0 : b;
  const std::int64_t scale = bTwo ? 2 : 1;
  auto build = [&](bool bFirstIsCols) {
    const cv::Point2d fc = bFirstIsCols ? f1 : f2, fr = bFirstIsCols ? f2 : f1;
    const std::array<std::int64_t, 2>& ec = bFirstIsCols ? e1 : e2;
    const std::array<std::int64_t, 2>& er = bFirstIsCols ? e2 : e1;
    const std::int64_t sc = fc.x < 0.0 ? -1 : 1, sr = fr.y < 0.0 ? -1 : 1;
    return FitFrame(lat, bTwo, {sc * ec[0], sc * ec[1], sr * er[0], sr * er[1]}, scale * nCols,
                    scale * nRows);
  };
  const double t1 = AngleToX(f1), t2 = AngleToX(f2);
  // The first axis on equal angles.
  const bool bFirstByAngle = t1 <= t2;
  if (std::fabs(t1 - t2) >= kDiagonalBandDeg || nCols == nRows) return build(bFirstByAngle);
  const SFrame byAngle = build(bFirstByAngle), other = build(!bFirstByAngle);
  return other.Misfit() < byAngle.Misfit() ? other : byAngle;
}

// The tile's extent in the frame, short by at most one cell, holding most
// of the tile's spots.
bool Matches(const SFrame& f) {
  const std::int64_t slack = f.bTwo ? 2 : 1;
  return f.Cols() <= f.nWantCols && f.Cols() >= f.nWantCols - slack && f.Rows() <= f.nWantRows &&
         f.Rows() >= f.nWantRows - slack && f.Share() >= kLeastShare;
}

// The pattern the spots show (0, 1, 2, or -1 unclear) and in *ppFrame the
// frame of its shape (null when even the shape is unclear). The shape is
// the frame that matches the tile, or with both or neither matching the one
// clearly fuller (full while the other is only partly full). Every spot's
// half-cell column plus row is even (both are sums or differences of its
// lattice coordinates), so a two-spot box whose top-left corner is such a
// half-cell starts with an upper-left spot (mode 1), any other with an
// upper-right one (mode 2); a box of an odd extent does not tell.
std::int32_t PatternOf(const SFrame& one, const SFrame& two, const SFrame** ppFrame) {
  const bool bOne = Matches(one), bTwo = Matches(two);
  *ppFrame = nullptr;
  if (bOne != bTwo) {
    *ppFrame = bOne ? &one : &two;
  } else if (one.Full(kFullFill) && !two.Full(kPartFill)) {
    *ppFrame = &one;
  } else if (two.Full(kFullFill) && !one.Full(kPartFill)) {
    *ppFrame = &two;
  }
  if (*ppFrame == nullptr) return -1;
  if (*ppFrame == &one) return 0;
  if (two.Cols() % 2 != 0 || two.Rows() % 2 != 0) return -1;
  return ((two.c0 + two.r0) & 1) == 0 ? 1 : 2;
}

const char* PatternText(std::int32_t nPattern) {
  if (nPattern == 0) return "one spot per cell (mode 0)";
  if (nPattern == 1) return "two spots per cell on the upper-left/lower-right diagonal (mode 1)";
  return "two spots per cell on the upper-right/lower-left diagonal (mode 2)";
}

std::string MismatchText(std::int32_t nPattern, std::int32_t nMode) {
  std::string why = std::string("the spots show ") + PatternText(nPattern) + ", not ";
  if (nMode == 0) return why + "one";
  const char* diagonal = nMode == 1 ? "upper-left/lower-right diagonal (mode 1)"
                                    : "upper-right/lower-left diagonal (mode 2)";
  return why + (nPattern == 0 ? "two on the " : "on the ") + diagonal;
}

// Empty when the box is the tile's, else why not.
std::string ExtentText(const SFrame& f) {
  for (const bool bCols : {true, false}) {
    const std::int64_t have = bCols ? f.Cols() : f.Rows(), want = bCols ? f.nWantCols : f.nWantRows;
    const std::string lines = std::string(f.bTwo ? "spot " : "") + (bCols ? "columns" : "rows");
    if (have < want) {
      return "the spots span only " + std::to_string(have) + " of the tile's " +
             std::to_string(want) + " " + lines +
             ": an edge line is dark or outside the photo, so the tile's place is ambiguous";
    }
    if (have > want) {
      return "the spots span " + std::to_string(have) + " " + lines + ", more than the tile's " +
             std::to_string(want) + ", and the outer ones hold too many spots to be strays";
    }
  }
  return std::string();
}

bool Fail(SLatticeCells* pOut, std::string why) {
  std::fill(pOut->cell.begin(), pOut->cell.end(), -1);
  std::fill(pOut->slot.begin(), pOut->slot.end(), 0);
  pOut->strWhy = std::move(why);
  return false;
}

// Each placement moves at most a few lattice steps from a placed spot, so
// lattice coordinates stay within eight times the spot count and frame
// coordinates within twice that, inside 32 bits.
constexpr size_t kMostSpots = size_t{1} << 26;

}  // namespace

bool AssembleFromLattice(const std::vector<cv::Point2f>& centres, std::int32_t nMode,
                         std::int32_t nCols, std::int32_t nRows, SLatticeCells* pOut) {
  if (pOut == nullptr) return false;
  *pOut = SLatticeCells{};
  pOut->cell.assign(centres.size(), -1);
  pOut->slot.assign(centres.size(), 0);
  if (nMode < 0 || nMode > 2)
    return Fail(pOut, "mode " + std::to_string(nMode) + " is not 0, 1 or 2");
  if (nCols < 1 || nRows < 1 ||
      static_cast<std::int64_t>(nCols) * nRows > std::numeric_limits<std::int32_t>::max()) {
    return Fail(pOut, "a tile of " + std::to_string(nCols) + " x " + std::to_string(nRows) +
                          " cells cannot be addressed");
  }
  if (centres.size() > kMostSpots) return Fail(pOut, "too many spots for one tile");
  CLattice lat(centres);
  if (lat.Count() < 4) return Fail(pOut, "too few spots to show a lattice");
  std::string why;
  if (!lat.FindDirections(&why) || !lat.Grow(&why)) return Fail(pOut, why);
  cv::Point2d a, b;
  lat.MiddleSteps(&a, &b);
  const SFrame one = OrientedFrame(lat, false, a, b, nCols, nRows);
  const SFrame two = OrientedFrame(lat, true, a, b, nCols, nRows);
  const SFrame* pFrame = nullptr;
  pOut->nPatternMode = PatternOf(one, two, &pFrame);
  if (pFrame == nullptr) {
    return Fail(
        pOut, "the spots' pattern is unclear: neither one nor two spots per cell fill the tile's " +
                  std::to_string(nCols) + " x " + std::to_string(nRows) + " cells");
  }
  if (pOut->nPatternMode < 0) {
    return Fail(pOut, "the spots show two spots per cell but not on which diagonal: they span " +
                          std::to_string(two.Cols()) + " x " + std::to_string(two.Rows()) +
                          " half-cells, not an even number each way");
  }
  if (pOut->nPatternMode != nMode) return Fail(pOut, MismatchText(pOut->nPatternMode, nMode));
  const SFrame& f = *pFrame;
  why = ExtentText(f);
  if (!why.empty()) {
    const std::int32_t nOff = lat.Count() - lat.PlacedCount();
    if (nOff > 0) why += "; " + std::to_string(nOff) + " spots lie off the lattice";
    return Fail(pOut, why);
  }
  for (std::int32_t k = 0; k < lat.Count(); ++k) {
    if (!lat.Placed(k)) continue;
    const std::int64_t col = f.m[0] * lat.I(k) + f.m[1] * lat.J(k) - f.c0;
    const std::int64_t row = f.m[2] * lat.I(k) + f.m[3] * lat.J(k) - f.r0;
    if (col < 0 || col >= f.Cols() || row < 0 || row >= f.Rows()) continue;
    const size_t s = static_cast<size_t>(lat.Input(k));
    if (f.bTwo) {
      pOut->cell[s] = static_cast<std::int32_t>(col / 2 + row / 2 * nCols);
      // The upper spot of a cell sits on its even half-row.
      pOut->slot[s] = static_cast<std::uint8_t>(row & 1);
    } else {
      pOut->cell[s] = static_cast<std::int32_t>(col + row * nCols);
    }
  }
  return true;
}

}  // namespace grid
