// The search for one spot at the place where the tile's lattice puts an LED
// that detection did not find, with a threshold of that place's own.
//
// FindSpotNear judges the light around the predicted place p on the plane
// detection binarises for the photo's colour code (red, green, blue, or grey
// for the multi-colour code), read from the 16-bit image when there is one,
// else from the 8-bit one. With s the spacing and rho the spot radius:
//
//   background    a plane fitted by least squares to the ring of pixels
//                 farther than 0.35 s from p and within 0.5 s, leaving out
//                 those more than 3 sigma from the ring's median (sigma
//                 1.4826 times the median absolute deviation, at least half
//                 a unit of the data). A ring the image cuts gives its
//                 median as a level; fewer than 12 samples, no judgement.
//   candidate     the pixel within 0.35 s of p whose 3 x 3 sum above the
//                 background is largest. It must lie a pixel inside that
//                 disc, and two inside the image: light that peaks on the
//                 rim rises towards a neighbour, a ramp or a halo, and light
//                 that peaks on the image's edge may come from beyond it.
//   significance  the candidate's sum reaches 7 sigma, sigma that of the
//                 3 x 3 sums centred on the ring's checkerboard, widened by
//                 sqrt(1 + 9 / m) for the m pixels the plane was fitted to:
//                 their spread about their median once their straight trend
//                 with the distance from p is taken out (the light of a spot
//                 wider than the search disc), leaving out sums 4 of their
//                 median-deviation sigmas off. The sums carry the noise that
//                 neighbouring pixels share, as a demosaiced photo's do; 7
//                 rather than 5 because that sigma, from a hundred or so
//                 overlapping sums, is itself uncertain by about a tenth and
//                 the candidate is the largest of a hundred places or more.
//   blob          the 8-connected pixels within 0.5 s of p that reach the
//                 level, grown from the brightest pixel of the candidate's
//                 3 x 3. The level is the value the n-th brightest pixel
//                 there reaches, n = pi / 2 rho^2 (a round blob in the
//                 typical spot's square box), so that a found spot takes the
//                 share of its light a typical detected one takes; at least
//                 3 pixel sigmas (the sums' sigma over 3) and at most half
//                 the seed's height. The blob's box needs a quarter of the
//                 typical box's area, 2 rho^2, as detection's size filter
//                 asks, which a hot pixel does not have.
//   record        the one detection makes of such a blob for the boundary
//                 type in force: the bounding box, half its diagonal, flag 0
//                 and no measurement; the circle type the box centred on the
//                 centroid of the light above the background, summed over the
//                 box and two pixels around it within 0.5 s of p (so that the
//                 box's cut through the flanks does not pull it inwards); the
//                 polygon types the outer contour or the clockwise hull, and
//                 its centroid. The centre must lie within 0.35 s of p.
//
// The image's outermost pixel ring, which detection clears, never joins a
// blob. The search only reads the state, so queries may run side by side.
#pragma once
#include <opencv2/core.hpp>

#include "imageprocess/ProcessState.h"

namespace detect {

struct SLocalQuery {
  cv::Point2f ptPredicted;  // where the lattice puts the spot, image pixels
  double dSpacing;          // distance to the nearest neighbouring spot position, pixels
  double dSpotRadius;       // typical dRadius of the detected spots, pixels
};

// Queries need room for a disc and a ring between neighbours.
inline constexpr double kMinLocalSpacing = 4.0;

// S_OK with a complete record in *pSpot when a significant spot is there;
// S_FALSE, *pSpot untouched, when the place holds no significant light (also
// for a polygon boundary type whose blob outlines no area, as detection drops
// it). E_INVALIDARG for a null pSpot, a non-finite place, a spacing below
// kMinLocalSpacing or a spot radius that is not positive; E_FAIL when the
// state holds no working image; E_OUTOFMEMORY.
HRESULT FindSpotNear(const CProcessState& s, const SLocalQuery& q, SLedPointInfo* pSpot);

}  // namespace detect
