// ledphoto overlay and heatmap: the PNGs read back show the right marks and
// colours at known cells.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "caldata/PhotoLuminate.h"
#include "platform/Platform.h"
#include "support/TestSupport.h"

namespace {

using testsupport::RunTool;
using testsupport::TempDir;

// Pushes a single pixel through OpenCV's own colour map, so the tests hold no copied colour table.
// The level runs from 0 to 255 and the result is in BGR order, the order imread gives.
cv::Vec3b Viridis(int level) {
  cv::Mat one(1, 1, CV_8UC1, cv::Scalar(level)), out;
  cv::applyColorMap(one, out, cv::COLORMAP_VIRIDIS);
  return out.at<cv::Vec3b>(0, 0);
}

// A 3 x 2 tile: Y 1, 3, 2 in row 0; cell (0,1) dark; Y 1 and 2 in row 1.
// X grows along the columns, so chromaticity x is largest at (2,0).
std::string WriteGrid(const TempDir& dir, ETriState colourPass) {
  CPhotoLuminate r;
  EXPECT_NE(r.Init(0, 0, 0, 0, 3, 2, 0, 0, 0), 0);
  r.SetInfo({EPositionUnits::ImagePixels, ETriState::No, colourPass, 30});
  const float y[2][3] = {{1, 3, 2}, {0, 1, 2}};
  for (int j = 0; j < 2; ++j) {
    for (int c = 0; c < 3; ++c) {
      // Cell (0,1) gets no values at all; that is what makes it dark in the saved file.
      if (c == 0 && j == 1) continue;
      // X is 1, 3 and 5 in columns 0, 1 and 2, while Z stays 1.
      r.SetCIE1931_3T(c, j, 1.0f + 2 * c, y[j][c], 1.0f);
    }
  }
  const std::string path = dir / "grid.bri";
  EXPECT_TRUE(r.Save(platform::Utf8ToUtf16(path)));
  return path;
}

TEST(HeatmapTool, ColoursFollowTheValueAndDarkCellsAreMarked) {
  TempDir dir;
  const std::string bri = WriteGrid(dir, ETriState::No);
  auto r = RunTool("ledphoto", {"heatmap", bri, "-o", dir / "y.png", "--cell", "20"});
  ASSERT_EQ(r.status, 0) << r.err;
  const cv::Mat img = cv::imread(dir / "y.png", cv::IMREAD_COLOR);
  ASSERT_FALSE(img.empty());
  // Three columns of 20 px take 60; the 40 beyond them are for the bar.
  EXPECT_GE(img.cols, 60 + 40) << "room for the colour bar";
  // The accessor takes row before column: with 20 px cells, (10, 30) is the centre of column 1,
  // row 0.
  EXPECT_EQ(img.at<cv::Vec3b>(10, 30), Viridis(255)) << "largest Y at (1,0)";
  EXPECT_EQ(img.at<cv::Vec3b>(30, 30), Viridis(0)) << "smallest Y at (1,1)";
  EXPECT_EQ(img.at<cv::Vec3b>(10, 10), Viridis(0));
  // Y runs from 1 to 3, so 2 maps to (2 - 1) / (3 - 1) * 255 = 127.5, which becomes level 128.
  EXPECT_EQ(img.at<cv::Vec3b>(10, 50), Viridis(128));  // 2 lies halfway
  // Column 3 lies in the dark cell but off its cross, so the grey fill shows; the cell's centre,
  // checked next, is on the cross.
  EXPECT_EQ(img.at<cv::Vec3b>(30, 3), cv::Vec3b(64, 64, 64)) << "dark cell (0,1)";
  EXPECT_EQ(img.at<cv::Vec3b>(30, 10), cv::Vec3b(0, 0, 0)) << "its cross";
}

TEST(HeatmapTool, ColourQuantitiesNeedTheColourPass) {
  TempDir dir;
  const std::string without = WriteGrid(dir, ETriState::No);
  // The file does hold X values, but its info says the colour pass did not run, and that flag
  // decides: exit status 1 and no picture.
  auto refused = RunTool("ledphoto", {"heatmap", without, "-o", dir / "x.png", "--quantity", "X"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("colour pass did not run"), std::string::npos) << refused.err;
  EXPECT_FALSE(platform::Exists(dir / "x.png"));

  const std::string with = WriteGrid(dir, ETriState::Yes);
  auto r = RunTool("ledphoto", {"heatmap", with, "-o", dir / "x.png", "--quantity", "x",
                                "--cell", "20"});
  ASSERT_EQ(r.status, 0) << r.err;
  const cv::Mat img = cv::imread(dir / "x.png", cv::IMREAD_COLOR);
  // x = X / (X + Y + Z): the smallest 1/3 at (0,0), the largest 5/8 at
  // (2,0) and (2,1).
  EXPECT_EQ(img.at<cv::Vec3b>(10, 50), Viridis(255));
  EXPECT_EQ(img.at<cv::Vec3b>(10, 10), Viridis(0));

  // An unknown quantity is a usage error, status 2; a result file that is not there is a failed
  // run, status 1.
  EXPECT_EQ(RunTool("ledphoto", {"heatmap", with, "-o", dir / "q.png", "--quantity", "u"}).status, 2);
  auto missing = RunTool("ledphoto", {"heatmap", dir / "none.bri", "-o", dir / "q.png"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("not found"), std::string::npos) << missing.err;
}

// A 200 x 100 photo, LEDs of a 4 x 2 tile at (20 + 40 c, 25 + 50 r) with a
// pitch of 40: circles of radius 14.
struct SOverlayFixture {
  // The folder has to stay the first member: members are initialised in declaration order, and
  // both paths below are built from it.
  TempDir dir;
  std::string photo = dir / "photo.png", bri = dir / "r.bri";
  SOverlayFixture() {
    cv::Mat img(100, 200, CV_16UC3, cv::Scalar(1000, 1000, 1000));
    EXPECT_TRUE(cv::imwrite(photo, img));
    CPhotoLuminate r;
    EXPECT_NE(r.Init(0, 0, 0, 0, 4, 2, 0, 0, 0), 0);
    // Grid units reported: the overlay must draw at the pixel positions.
    r.SetInfo({EPositionUnits::GridUnits, ETriState::Yes, ETriState::No, 40});
    for (int j = 0; j < 2; ++j) {
      for (int c = 0; c < 4; ++c) {
        if (c == 3 && j == 1) continue;  // dark
        r.SetCIE1931_3T(c, j, 0, c == 2 && j == 1 ? 0.1f : 10.0f, 0);  // (2,1) weak
        // These grid coordinates differ from the pixel positions set next. A tool that drew at
        // them would put the marks within the first few pixels of the top left corner, and the
        // pixel checks would fail.
        r.SetCoordinate(c, j, static_cast<float>(c), static_cast<float>(j));
        r.SetPixelPosition(c, j, 20.0f + 40 * c, 25.0f + 50 * j);
        // A nonzero clipped count on (1,0) is what the overlay test expects to turn its circle
        // magenta.
        r.SetClipped(c, j, c == 1 && j == 0 ? 9 : 0);
      }
    }
    EXPECT_TRUE(r.Save(platform::Utf8ToUtf16(bri)));
  }
};

TEST(OverlayTool, MarksEachLedAtItsPixelPositionAndTheDarkCells) {
  SOverlayFixture f;
  auto r = RunTool("ledphoto", {"overlay", f.photo, f.bri, "-o", f.dir / "o.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  const cv::Mat img = cv::imread(f.dir / "o.png", cv::IMREAD_COLOR);
  ASSERT_EQ(img.size(), cv::Size(200, 100));
  // Row 25, column 34 is the rightmost point of the circle round (20, 25); the next check takes
  // its top. Colours are BGR: green here, then magenta for clipped, orange for weak, red for dark.
  EXPECT_EQ(img.at<cv::Vec3b>(25, 20 + 14), cv::Vec3b(0, 220, 0)) << "LED (0,0)";
  EXPECT_EQ(img.at<cv::Vec3b>(25 - 14, 20), cv::Vec3b(0, 220, 0));
  EXPECT_EQ(img.at<cv::Vec3b>(25, 60 + 14), cv::Vec3b(255, 0, 255)) << "clipped (1,0)";
  EXPECT_EQ(img.at<cv::Vec3b>(75, 100 + 14), cv::Vec3b(0, 165, 255)) << "weak (2,1)";
  // Cell (3,1) has no stored position. The lit LEDs' regular spacing puts it at 20 + 40 * 3 = 140,
  // 25 + 50 = 75.
  EXPECT_EQ(img.at<cv::Vec3b>(75, 140), cv::Vec3b(0, 0, 255)) << "dark (3,1)";
  // The photo itself, flat, is tone-mapped to white between the marks.
  EXPECT_EQ(img.at<cv::Vec3b>(25, 20), cv::Vec3b(255, 255, 255));
}

// A dark cell with its lattice point gets the cross there, not where the
// LEDs' affine map would put it.
TEST(OverlayTool, DarkCellsWithALatticePointAreMarkedThere) {
  SOverlayFixture f;
  CPhotoLuminate r;
  // The fixture's file is loaded, given one lattice point and saved over itself, so all else in it
  // stays as the fixture wrote it.
  ASSERT_NE(r.Load(platform::Utf8ToUtf16(f.bri)), 0);
  r.SetLattice(3, 1, 150.0f, 60.0f, 0.0f);
  ASSERT_TRUE(r.Save(platform::Utf8ToUtf16(f.bri)));
  auto run = RunTool("ledphoto", {"overlay", f.photo, f.bri, "-o", f.dir / "o.png"});
  ASSERT_EQ(run.status, 0) << run.err;
  const cv::Mat img = cv::imread(f.dir / "o.png", cv::IMREAD_COLOR);
  EXPECT_EQ(img.at<cv::Vec3b>(60, 150), cv::Vec3b(0, 0, 255)) << "at the lattice point";
  EXPECT_EQ(img.at<cv::Vec3b>(75, 140), cv::Vec3b(255, 255, 255)) << "not at the affine place";
}

TEST(OverlayTool, CropsAndZooms) {
  SOverlayFixture f;
  auto r = RunTool("ledphoto", {"overlay", f.photo, f.bri, "-o", f.dir / "c.png", "--crop",
                                "40,0,80,50", "--zoom", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  const cv::Mat img = cv::imread(f.dir / "c.png", cv::IMREAD_COLOR);
  ASSERT_EQ(img.size(), cv::Size(160, 100));
  // The crop starts at x = 40 and the zoom doubles it: the clipped LED's right edge at x = 74, y =
  // 25 lands at column 2 * 34 = 68, row 50.
  EXPECT_EQ(img.at<cv::Vec3b>(2 * 25, 2 * (60 + 14 - 40)), cv::Vec3b(255, 0, 255));

  // Three usage errors: a crop of two numbers, a crop wholly outside the 200 x 100 photo, and no
  // output path.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"overlay", f.photo, f.bri, "-o", f.dir / "b.png", "--crop", "1,2"},
        {"overlay", f.photo, f.bri, "-o", f.dir / "b.png", "--crop", "500,500,10,10"},
        {"overlay", f.photo, f.bri}}) {
    auto b = RunTool("ledphoto", bad);
    EXPECT_EQ(b.status, 2) << b.err;
    EXPECT_TRUE(b.out.empty());
  }
  auto swapped = RunTool("ledphoto", {"overlay", f.bri, f.photo, "-o", f.dir / "b.png"});
  EXPECT_EQ(swapped.status, 1);
  // Shared by the runs above: neither the refused options nor the swapped files left a picture
  // behind.
  EXPECT_FALSE(platform::Exists(f.dir / "b.png"));
}

}  // namespace
