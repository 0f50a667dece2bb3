// ledphoto overlay (the photo with every recorded LED marked) and ledphoto
// heatmap (one quantity per LED as colours over the grid), written as PNG
// through OpenCV's image codecs.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>

#include "app/Staging.h"
#include "platform/Platform.h"
#include "tools/Cli.h"
#include "tools/Pictures.h"
#include "tools/ResultText.h"

namespace {

// Marker colours (blue, green, red).
const cv::Scalar kLedColour(0, 220, 0);
const cv::Scalar kWeakColour(0, 165, 255);
const cv::Scalar kClippedColour(255, 0, 255);
const cv::Scalar kDarkColour(0, 0, 255);
const cv::Scalar kDarkCell(64, 64, 64);
// An LED below this share of the median luminance counts as weak.
constexpr double kWeakShare = 0.5;

// The upper median of the measured cells: nth_element puts the value of index size / 2 in place
// without sorting the rest, so 1, 2, 3, 4 give index 2 and the value 3. Without a measured cell
// there is no element to pick; the empty result then makes DrawOverlay call no LED weak.
std::optional<float> MedianY(const CPhotoLuminate& r) {
  std::vector<float> y;
  for (std::int32_t j = 0; j < r.Rows(); ++j)
    for (std::int32_t c = 0; c < r.Cols(); ++c)
      if (r.Cell(c, j)->flags & kCellHasXYZ) y.push_back(r.Cell(c, j)->Y);
  if (y.empty()) return std::nullopt;
  std::nth_element(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(y.size() / 2), y.end());
  return y[y.size() / 2];
}

// The photo as 8-bit blue-green-red: 16-bit data scaled so that its 99.9th
// percentile becomes white, with a display gamma of 1/2.2, so that dim
// LEDs stay visible.
bool ReadPhoto8(const std::string& path, cv::Mat* pOut, std::string* pError) {
  cv::Mat img;
  if (platform::ExtensionOf(path) == "rgb48") {
    SImage16 raw;
    if (FAILED(ReadRaw48File(path, &raw))) {
      *pError = path + ": not a readable 48-bit raw photo";
      return false;
    }
    // This matrix only wraps the memory of raw and copies nothing. The conversion below gives img
    // its own pixels, which is what lets img outlive raw at the end of this block.
    cv::Mat rgb(raw.nHeight, raw.nWidth, CV_16UC3, raw.samples.data());
    cv::cvtColor(rgb, img, cv::COLOR_RGB2BGR);
  } else {
    // ANYDEPTH keeps 16-bit data at its full depth, and COLOR forces three channels in
    // blue-green-red order, so both branches leave img in the same layout.
    img = cv::imread(path, cv::IMREAD_ANYDEPTH | cv::IMREAD_COLOR);
    if (img.empty()) {
      *pError = path + ": not a photo OpenCV can read (or an rgb48 file)";
      return false;
    }
  }
  cv::Mat f;
  img.convertTo(f, CV_32F);
  const cv::Mat flat = f.reshape(1, 1);  // convertTo gives a continuous matrix
  // A copy, because nth_element reorders its input and f is still needed in pixel order. The
  // samples of the three channels go in together: one common white level scales them all alike and
  // so leaves the colour balance alone.
  std::vector<float> v(flat.begin<float>(), flat.end<float>());
  // The index of the 99.9th percentile: 10000 samples give 9990, so the nine samples beyond it
  // cannot pull the white level up.
  const std::size_t k = std::min(v.size() - 1, static_cast<std::size_t>(v.size() * 0.999));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  // At least 1, so that an all-black photo is not divided by zero and stays black.
  const float top = std::max(v[k], 1.0f);
  // Samples above the white level are cut to 1 before the gamma. A sample at 1 % of white then
  // becomes 0.01^(1/2.2) = 0.123, which is 31 of 255 instead of 3.
  f = cv::min(f / top, 1.0);
  cv::pow(f, 1 / 2.2, f);
  f.convertTo(*pOut, CV_8UC3, 255.0);
  return true;
}

// Where an LED lies in the photo: the recorded image position of a version
// 2 file, else the reported position when it may be image pixels.
std::optional<cv::Point2f> PixelOf(const CPhotoLuminate& r, const SPhotoLuminateCell& cell) {
  if (!(cell.flags & kCellHasCoordinate)) return std::nullopt;
  if (r.Version() >= 2) return cv::Point2f(cell.px, cell.py);
  // Only a version known to hold grid units is turned away here. Unknown units pass and are taken
  // as pixels, which is why RunOverlayTool warns about them.
  if (r.Info().units == EPositionUnits::GridUnits) return std::nullopt;
  return cv::Point2f(cell.x, cell.y);
}

// A least-squares affine map from (col, row) to image pixels over the
// placed LEDs, for marking cells without one; empty with fewer than three.
cv::Mat GridToImage(const CPhotoLuminate& r) {
  std::vector<cv::Point2f> grid, image;
  for (std::int32_t j = 0; j < r.Rows(); ++j) {
    for (std::int32_t c = 0; c < r.Cols(); ++c) {
      if (auto p = PixelOf(r, *r.Cell(c, j))) {
        grid.emplace_back(static_cast<float>(c), static_cast<float>(j));
        image.push_back(*p);
      }
    }
  }
  // Each image coordinate has three unknowns (column step, row step, offset), so fewer than three
  // LEDs cannot fix them.
  if (grid.size() < 3) return {};
  // One LED per line: A holds (col, row, 1) and B the LED's (x, y), and M solves A * M = B for
  // both image coordinates at once.
  cv::Mat A(static_cast<int>(grid.size()), 3, CV_64F), B(static_cast<int>(grid.size()), 2, CV_64F);
  for (int i = 0; i < A.rows; ++i) {
    A.at<double>(i, 0) = grid[i].x;
    A.at<double>(i, 1) = grid[i].y;
    A.at<double>(i, 2) = 1;
    B.at<double>(i, 0) = image[i].x;
    B.at<double>(i, 1) = image[i].y;
  }
  cv::Mat M;
  // SVD also copes with LEDs that all lie on one line. In a tile of a single row the row column of
  // A is all zero; the solution then has a row step of 0, which does no harm because row 0 is the
  // only one asked for.
  if (!cv::solve(A, B, M, cv::DECOMP_SVD)) return {};
  return M;  // 3 x 2
}

// The distance between LEDs in pixels: the recorded pitch if there is one, else the length of the
// map's step for one column, so a step of (12, 5) gives 13. Without a map 20 is assumed, which is
// merely a usable marker size.
float PitchOf(const CPhotoLuminate& r, const cv::Mat& map) {
  if (r.Info().fPitchPixels > 0) return r.Info().fPitchPixels;
  if (map.empty()) return 20.0f;
  return static_cast<float>(std::hypot(map.at<double>(0, 0), map.at<double>(0, 1)));
}

// Marks every cell it can place, directly on the photo. The positions are pixels of the whole
// photo, so this has to run before any cropping or zooming.
void DrawOverlay(const CPhotoLuminate& r, cv::Mat& img) {
  const cv::Mat map = GridToImage(r);
  const float pitch = PitchOf(r, map);
  // A pitch of 30 gives a radius of 10, so the circles of neighbours stay apart. The minimum of 2
  // keeps marks visible on dense grids and when the map yields a pitch near 0, as for a tile of
  // one column.
  const int radius = std::max(2, static_cast<int>(pitch * 0.35f));
  const std::optional<float> median = MedianY(r);
  const bool labels = pitch >= 28;
  for (std::int32_t j = 0; j < r.Rows(); ++j) {
    for (std::int32_t c = 0; c < r.Cols(); ++c) {
      const SPhotoLuminateCell& cell = *r.Cell(c, j);
      std::optional<cv::Point2f> p = PixelOf(r, cell);
      const bool measured = (cell.flags & kCellHasXYZ) != 0;
      // Either flag missing is enough: a cell with a position but no luminance is crossed out as
      // well, and so is one with a luminance but no position.
      if (!p || !measured) {
        // A dark cell: a cross where the run's lattice put its LED, or for
        // an older result where the grid's affine map says it should be.
        cv::Point2f q;
        if (cell.flags & kCellHasLattice) {
          q = cv::Point2f(cell.fLatticeX, cell.fLatticeY);
        } else if (!map.empty()) {
          q = cv::Point2f(
              static_cast<float>(map.at<double>(0, 0) * c + map.at<double>(1, 0) * j + map.at<double>(2, 0)),
              static_cast<float>(map.at<double>(0, 1) * c + map.at<double>(1, 1) * j + map.at<double>(2, 1)));
        } else {
          // Neither a lattice position nor a map: nothing says where the LED should be, so the
          // cell gets no mark at all.
          continue;
        }
        const cv::Point centre(cvRound(q.x), cvRound(q.y));
        cv::line(img, centre - cv::Point(radius, radius), centre + cv::Point(radius, radius), kDarkColour, 1);
        cv::line(img, centre - cv::Point(radius, -radius), centre + cv::Point(radius, -radius), kDarkColour, 1);
        continue;
      }
      const cv::Point centre(cvRound(p->x), cvRound(p->y));
      cv::Scalar colour = kLedColour;
      // Clipping goes before weakness, since the luminance of a clipped LED is not to be relied on
      // for the comparison. With a median of 100, an unclipped LED of 49 is orange and one of 50
      // stays green. A median of 0 or none switches the weak test off.
      if (cell.nClipped > 0) {
        colour = kClippedColour;
      } else if (median && *median > 0 && cell.Y < kWeakShare * *median) {
        colour = kWeakColour;
      }
      cv::circle(img, centre, radius, colour, 1, cv::LINE_8);
      if (labels) {
        cv::putText(img, std::to_string(c) + "," + std::to_string(j),
                    centre + cv::Point(-radius, radius + 12), cv::FONT_HERSHEY_PLAIN, 0.8, colour);
      }
    }
  }
}

// "X,Y,W,H" in image pixels.
std::optional<cv::Rect> ParseRect(const std::string& s) {
  // The extra %c catches anything after the fourth number: "1,2,3,4x" makes sscanf return 5 and
  // "1,2,3" makes it return 3, and both are refused. X and Y may be negative; the caller cuts the
  // rectangle to the photo.
  int x = 0, y = 0, w = 0, h = 0;
  char tail = 0;
  if (std::sscanf(s.c_str(), "%d,%d,%d,%d%c", &x, &y, &w, &h, &tail) != 4 || w <= 0 || h <= 0)
    return std::nullopt;
  return cv::Rect(x, y, w, h);
}

// imwrite can fail in two ways, by returning false or by throwing, for example when no codec fits
// the file's extension. Both end up as a message in *pError and a false result.
bool WritePng(const std::string& path, const cv::Mat& img, std::string* pError) {
  try {
    if (cv::imwrite(path, img)) return true;
  } catch (const cv::Exception& e) {
    *pError = path + ": " + e.what();
    return false;
  }
  *pError = path + ": cannot be written as PNG";
  return false;
}

// --- heatmap -------------------------------------------------------------

enum class EQuantity { x, y, X, Y, Z };

// The quantity to draw for one cell, empty when the cell was not measured or the value is not
// finite. X, Y, Z of 30, 40, 30 give x = 0.3 and y = 0.4. A sum of 0 yields NAN, which the last
// test turns into no value, so it cannot upset the scale in DrawHeatmap.
std::optional<double> ValueOf(const SPhotoLuminateCell& cell, EQuantity q) {
  if (!(cell.flags & kCellHasXYZ)) return std::nullopt;
  const double sum = static_cast<double>(cell.X) + cell.Y + cell.Z;
  double v = 0;
  switch (q) {
    case EQuantity::X: v = cell.X; break;
    case EQuantity::Y: v = cell.Y; break;
    case EQuantity::Z: v = cell.Z; break;
    case EQuantity::x: v = sum != 0 ? cell.X / sum : NAN; break;
    case EQuantity::y: v = sum != 0 ? cell.Y / sum : NAN; break;
  }
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

// Four significant digits, enough for the scale beside the bar: 0.31274 becomes "0.3127".
std::string FormatValue(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4g", v);
  return buf;
}

// Looks up one colour by sending a single grey pixel through OpenCV's colour map: t = 0 is level
// 0, t = 1 is level 255, and values outside are clamped first. The result is in blue-green-red
// order.
cv::Vec3b MapColour(double t) {
  cv::Mat one(1, 1, CV_8UC1, cv::Scalar(cvRound(std::clamp(t, 0.0, 1.0) * 255)));
  cv::Mat out;
  cv::applyColorMap(one, out, cv::COLORMAP_VIRIDIS);
  return out.at<cv::Vec3b>(0, 0);
}

// Cells of nCell pixels from the top-left corner, then a colour bar with
// its scale; cells without a value are dark grey with a cross.
cv::Mat DrawHeatmap(const CPhotoLuminate& r, EQuantity q, int nCell, const std::string& title) {
  // The infinities are replaced by the first value found. If no cell has a value, lo stays above
  // hi, which is how the scale's labels below know to show "-".
  double lo = INFINITY, hi = -INFINITY;
  for (std::int32_t j = 0; j < r.Rows(); ++j)
    for (std::int32_t c = 0; c < r.Cols(); ++c)
      if (auto v = ValueOf(*r.Cell(c, j), q)) lo = std::min(lo, *v), hi = std::max(hi, *v);
  const int gridW = r.Cols() * nCell, gridH = r.Rows() * nCell;
  // The picture is at least 160 pixels high, so that the colour bar and its labels fit beside a
  // grid of very few rows.
  const int barW = 110, height = std::max(gridH, 160);
  cv::Mat img(height, gridW + barW, CV_8UC3, cv::Scalar(255, 255, 255));
  for (std::int32_t j = 0; j < r.Rows(); ++j) {
    for (std::int32_t c = 0; c < r.Cols(); ++c) {
      const cv::Rect box(c * nCell, j * nCell, nCell, nCell);
      if (auto v = ValueOf(*r.Cell(c, j), q)) {
        // With all values equal the range is 0 and the division would be 0 / 0; the middle colour
        // is used instead.
        const double t = hi > lo ? (*v - lo) / (hi - lo) : 0.5;
        img(box).setTo(cv::Scalar(MapColour(t)[0], MapColour(t)[1], MapColour(t)[2]));
      } else {
        img(box).setTo(kDarkCell);
        if (nCell >= 5) {
          // br() lies one pixel outside the box, hence the -1: without it the cross would run into
          // the neighbouring cells.
          cv::line(img, box.tl(), box.br() - cv::Point(1, 1), cv::Scalar(0, 0, 0), 1);
          cv::line(img, cv::Point(box.x, box.br().y - 1), cv::Point(box.br().x - 1, box.y),
                   cv::Scalar(0, 0, 0), 1);
        }
      }
    }
  }
  // The bar: top is the largest value.
  const int bx = gridW + 10, by = 20, bh = height - 40;
  // From t = 1 on the first line down to t = 0 on the last, so the colours run the same way as the
  // hi and lo labels.
  for (int i = 0; i < bh; ++i) {
    const cv::Vec3b col = MapColour(1.0 - static_cast<double>(i) / std::max(1, bh - 1));
    cv::line(img, cv::Point(bx, by + i), cv::Point(bx + 20, by + i),
             cv::Scalar(col[0], col[1], col[2]));
  }
  const bool any = lo <= hi;
  const cv::Scalar ink(0, 0, 0);
  cv::putText(img, title, cv::Point(bx, 14), cv::FONT_HERSHEY_PLAIN, 0.9, ink);
  cv::putText(img, any ? FormatValue(hi) : "-", cv::Point(bx + 24, by + 10),
              cv::FONT_HERSHEY_PLAIN, 0.9, ink);
  cv::putText(img, any ? FormatValue(lo) : "-", cv::Point(bx + 24, by + bh),
              cv::FONT_HERSHEY_PLAIN, 0.9, ink);
  return img;
}

}  // namespace

int RunOverlayTool(const Args& args) {
  CLI::App app{
      "Draws the photo, tone-mapped to 8 bits, with every recorded LED of the result file:\n"
      "a green circle at its position in the photo, orange when weak (Y below half the\n"
      "median), magenta when pixels were clipped, and a red cross where a cell without an\n"
      "LED (dark) should be. Cells are labelled col,row when the LEDs lie far enough apart.\n"
      "A version 1 result file with positions in grid units cannot be drawn.",
      "ledphoto overlay"};
  std::string photo, bri, out, crop;
  double zoom = 1;
  app.add_option("PHOTO", photo, "the photo: rgb48, or any image OpenCV reads")->required();
  app.add_option("RESULT", bri, "its result (bri) file")->required();
  app.add_option("-o,--output", out, "the PNG to write")->required();
  app.add_option("--crop", crop, "only the part X,Y,W,H of the photo (image pixels)");
  app.add_option("--zoom", zoom, "enlarge the picture by this factor (1 to 16)")
      ->check(CLI::Range(1.0, 16.0));
  // A status of 0 or more is an exit code to hand back at once; a negative one means the arguments
  // are fine and the tool goes on.
  if (int status = ParseArgs(app, args); status >= 0) return status;
  std::optional<cv::Rect> rect;
  // Checked before any file is opened, so that a mistyped crop is reported at once.
  if (!crop.empty() && !(rect = ParseRect(crop))) {
    return UsageError(app, "--crop wants X,Y,W,H with a positive width and height");
  }

  CPhotoLuminate result;
  std::string error;
  if (!LoadResultFile(bri, &result, &error)) return Failure(app, error);
  if (result.Version() < 2 && result.Info().units != EPositionUnits::ImagePixels) {
    Warning(app, bri + ": a version 1 file; its positions are drawn as image pixels, which "
                       "they are only for grids of up to 1000 LEDs");
  }
  if (std::string why = MissingFileReason(photo); !why.empty()) return Failure(app, why);
  cv::Mat img;
  if (!ReadPhoto8(photo, &img, &error)) return Failure(app, error);
  DrawOverlay(result, img);
  if (rect) {
    // A crop that reaches beyond the photo is cut to it: on a photo 100 pixels wide, X = 90 with W
    // = 50 leaves 10 columns. Only an empty remainder is an error.
    const cv::Rect inside = *rect & cv::Rect(0, 0, img.cols, img.rows);
    if (inside.empty()) return UsageError(app, "--crop lies outside the photo");
    img = img(inside).clone();
  }
  // Nearest neighbour turns each pixel into a plain block, so the marks keep their exact colours
  // and are enlarged with the photo.
  if (zoom > 1) cv::resize(img, img, cv::Size(), zoom, zoom, cv::INTER_NEAREST);
  if (!WritePng(out, img, &error)) return Failure(app, error);
  return kExitOk;
}

int RunHeatmapTool(const Args& args) {
  CLI::App app{
      "Draws one quantity per LED as colours over the tile's grid (cell (0,0) top left),\n"
      "with a colour bar and its scale beside it; cells without a measurement are dark\n"
      "grey with a black cross. X, Z and the chromaticity x, y need the colour pass.",
      "ledphoto heatmap"};
  std::string bri, out, quantity = "Y";
  int nCell = 0;
  app.add_option("RESULT", bri, "the result (bri) file")->required();
  app.add_option("-o,--output", out, "the PNG to write")->required();
  app.add_option("--quantity", quantity, "Y (default), X, Z, or chromaticity x, y")
      ->check(CLI::IsMember({"x", "y", "X", "Y", "Z"}));
  app.add_option("--cell", nCell, "pixels per cell (default: to fit about 1200 pixels)")
      ->check(CLI::Range(1, 64));
  if (int status = ParseArgs(app, args); status >= 0) return status;

  CPhotoLuminate result;
  std::string error;
  if (!LoadResultFile(bri, &result, &error)) return Failure(app, error);
  const EQuantity q = quantity == "x"   ? EQuantity::x
                      : quantity == "y" ? EQuantity::y
                      : quantity == "X" ? EQuantity::X
                      : quantity == "Z" ? EQuantity::Z
                                        : EQuantity::Y;
  if (q != EQuantity::Y) {
    // X, Z, x and y all rest on the colour pass, so without it there is nothing true to draw. Y
    // does not need it and skips these tests.
    if (result.Info().colourPass == ETriState::No) {
      return Failure(app, "--quantity " + quantity + ": the colour pass did not run for " + bri +
                              ", so X and Z were not measured");
    }
    if (result.Info().colourPass == ETriState::Unknown) {
      Warning(app, bri + ": a version 1 file does not say whether X and Z were measured");
    }
  }
  // 0 stands for "not given", as the option's range starts at 1. A 64 x 32 tile gets 1200 / 64 =
  // 18 pixels per cell; a tile 2000 wide would get 0 and is raised to 1, and a 10 x 10 tile is
  // held at 40 instead of 120.
  if (nCell == 0) {
    nCell = std::clamp(1200 / std::max(result.Cols(), result.Rows()), 1, 40);
  }
  // Multiplied in 64 bits so that the test itself cannot overflow. 500 columns of 64 pixels make
  // 32000 and are refused.
  if (static_cast<long long>(result.Cols()) * nCell > 30000 ||
      static_cast<long long>(result.Rows()) * nCell > 30000) {
    return UsageError(app, "--cell too large for a tile of this size");
  }
  std::string title = quantity;
  if (q == EQuantity::Y && result.Info().compensated == ETriState::Yes) title += " (compensated)";
  const cv::Mat img = DrawHeatmap(result, q, nCell, title);
  if (!WritePng(out, img, &error)) return Failure(app, error);
  return kExitOk;
}
