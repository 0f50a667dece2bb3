// Detection on synthetic photos from `ledphoto render`: every lit LED becomes
// one spot close to its true centre, and strays away from the grid go.
#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/Staging.h"
#include "detect/SpotCleanup.h"
#include "processor/ImageProcessor.h"
#include "support/TestSupport.h"

namespace {

struct STruth {
  std::vector<cv::Point2d> lit;     // every spot of every lit cell
  std::vector<cv::Point2d> strays;
  double pitch = 0.0;
};

std::vector<cv::Point2d> SpotsIn(const std::string& text) {
  static const std::regex kSpot(R"re(\{"x": (-?[0-9.]+), "y": (-?[0-9.]+))re");
  std::vector<cv::Point2d> pts;
  for (std::sregex_iterator it(text.begin(), text.end(), kSpot), end; it != end; ++it) {
    pts.emplace_back(std::stod((*it)[1]), std::stod((*it)[2]));
  }
  return pts;
}

// The truth file keeps one cell per line and the strays after "strays".
STruth ReadTruth(const std::string& path) {
  STruth t;
  std::istringstream in(testsupport::ReadFile(path));
  static const std::regex kPitch(R"re("pitch": ([0-9.]+))re");
  bool inStrays = false;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, kPitch)) t.pitch = std::stod(m[1]);
    if (line.find("\"strays\"") != std::string::npos) inStrays = true;
    if (inStrays) {
      for (const cv::Point2d& p : SpotsIn(line)) t.strays.push_back(p);
    } else if (line.find("\"lit\": true") != std::string::npos) {
      for (const cv::Point2d& p : SpotsIn(line)) t.lit.push_back(p);
    }
  }
  return t;
}

std::string LineEndingWith(const std::string& out, const std::string& suffix) {
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.size() >= suffix.size() && line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return line;
    }
  }
  return std::string();
}

// Pixels, for the worst spot of a photo.
constexpr double kMaxError = 0.35;

struct SRenderCase {
  const char* name;
  std::vector<std::string> args;
  std::int32_t nMode;
  std::int32_t nColor;
  std::int32_t nBoundary;  // index in the boundary-type list
};

class CProcessHolder {
 public:
  ~CProcessHolder() {
    if (p != nullptr) p->Release();
  }
  IImageProcess* p = nullptr;
};

void CheckCase(const SRenderCase& c) {
  SCOPED_TRACE(c.name);
  testsupport::TempDir dir;
  std::vector<std::string> args = {"render", "--cols", "16", "--rows", "10", "--strays", "3",
                                   "--mode", std::to_string(c.nMode), "--out", dir.path()};
  args.insert(args.end(), c.args.begin(), c.args.end());
  testsupport::SProcessResult r = testsupport::RunTool("ledphoto", args);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string photo = LineEndingWith(r.out, ".rgb48");
  const std::string truthPath = LineEndingWith(r.out, ".truth.json");
  ASSERT_FALSE(photo.empty()) << r.out;
  STruth truth = ReadTruth(truthPath);
  ASSERT_FALSE(truth.lit.empty());
  ASSERT_EQ(truth.strays.size(), 3u);

  SImage16 image;
  ASSERT_EQ(ReadRaw48File(photo, &image), S_OK);
  const size_t stride = Stride48(image.nWidth);
  std::vector<std::uint8_t> rows(stride * static_cast<size_t>(image.nHeight), 0);
  for (std::int32_t y = 0; y < image.nHeight; ++y) {
    std::memcpy(rows.data() + stride * static_cast<size_t>(y),
                image.samples.data() + static_cast<size_t>(y) * image.nWidth * 3,
                static_cast<size_t>(image.nWidth) * 6);
  }
  std::uint8_t options[48] = {};
  std::memcpy(options + 4, &c.nBoundary, 4);
  CProcessHolder holder;
  ASSERT_EQ(CreateImageProcess(&holder.p, nullptr, rows.data(), image.nWidth, image.nHeight,
                               c.nColor, c.nMode, 16, 10, 0, nullptr, 0, options, nullptr),
            S_OK);
  ASSERT_EQ(holder.p->Detect(), S_OK);
  CProcessState& s = *dynamic_cast<CImageProcessBase*>(holder.p);
  // Strays of an odd size go with the size filter; the others are found as
  // spots and only the cleanup takes them out.
  EXPECT_GT(s.m_arrSpots.size(), truth.lit.size());
  ASSERT_EQ(detect::RemoveIsolatedSpots(s), S_OK);

  // Each true spot owns the detected spots within a third of a pitch.
  const double near = truth.pitch / 3.0;
  std::vector<int> owner(s.m_arrSpots.size(), -1);
  double worst = 0.0, sum = 0.0;
  for (size_t k = 0; k < truth.lit.size(); ++k) {
    int found = 0;
    for (size_t i = 0; i < s.m_arrSpots.size(); ++i) {
      const cv::Point2f& p = s.m_arrSpots[i]->ptCenter;
      double d = std::hypot(p.x - truth.lit[k].x, p.y - truth.lit[k].y);
      if (d < near) {
        ++found;
        owner[i] = static_cast<int>(k);
        worst = std::max(worst, d);
        sum += d;
      }
    }
    EXPECT_EQ(found, 1) << "LED at " << truth.lit[k];
  }
  // The box a noisy threshold gives cuts the flanks unevenly, so single
  // spots stray by up to about a quarter pixel; on average they sit closer.
  EXPECT_LT(worst, kMaxError);
  EXPECT_LT(sum / static_cast<double>(truth.lit.size()), kMaxError / 2);
  for (size_t i = 0; i < s.m_arrSpots.size(); ++i) {
    EXPECT_GE(owner[i], 0) << "spot at " << s.m_arrSpots[i]->ptCenter << " belongs to no LED";
  }
  EXPECT_EQ(s.m_arrSpots.size(), truth.lit.size());
  EXPECT_EQ(s.m_arrXOrder.size(), s.m_arrSpots.size());
}

TEST(RenderedPhotos, EveryLitLedIsOneSpotAndStraysGo) {
  const std::vector<SRenderCase> cases = {
      {"mode 0, red", {"--colour", "R", "--seed", "11"}, 0, 0, 0},
      {"mode 0, green as MG", {"--colour", "G", "--code", "MG", "--seed", "12"}, 0, 14, 0},
      {"mode 0, blue", {"--colour", "B", "--seed", "13"}, 0, 2, 0},
      {"mode 0, multi-colour", {"--colour", "W", "--seed", "14"}, 0, 12, 0},
      {"mode 1, red", {"--colour", "R", "--seed", "15"}, 1, 0, 0},
      {"mode 2, blue as Bb", {"--colour", "B", "--code", "Bb", "--seed", "16"}, 2, 11, 0},
      {"rotated, in perspective, dead LEDs, flat cores",
       {"--rotation", "4", "--perspective", "0.1,0.05", "--dead", "5", "--core", "2",
        "--seed", "17"},
       0, 0, 0},
      {"outer contour", {"--seed", "18"}, 0, 0, 1},
      {"convex hull", {"--seed", "19"}, 0, 0, 2},
  };
  for (const SRenderCase& c : cases) CheckCase(c);
}

}  // namespace
