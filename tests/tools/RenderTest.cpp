#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>

#include "app/PhotoName.h"
#include "app/Staging.h"
#include "caldata/PhotoLuminate.h"
#include "platform/Platform.h"
#include "support/TestSupport.h"
#include "tools/Render.h"

namespace {

using testsupport::RunTool;
using testsupport::TempDir;

// A noise-free render so that the pixels show exactly what was drawn.
SRenderParams Clean(std::int32_t nMode) {
  SRenderParams p;
  p.nCols = 6;
  p.nRows = 4;
  p.nMode = nMode;
  p.dGain = 0.0;
  p.dReadNoise = 0.0;
  p.dBackground = 200.0;
  return p;
}

struct SImage {
  std::int32_t w = 0, h = 0;
  std::vector<std::uint16_t> s;
  double At(std::int32_t x, std::int32_t y, int c) const {
    return s[(static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
              static_cast<std::size_t>(x)) *
                 3 +
             static_cast<std::size_t>(c)];
  }
};

SImage Render(const SRenderParams& p, SRenderTruth* pTruth) {
  SImage img;
  std::string err;
  EXPECT_TRUE(RenderPhoto(p, pTruth, &img.s, &err)) << err;
  img.w = pTruth->nWidth;
  img.h = pTruth->nHeight;
  EXPECT_EQ(img.s.size(), static_cast<std::size_t>(img.w) * static_cast<std::size_t>(img.h) * 3);
  return img;
}

// Mass above the background within radius of (cx, cy) in channel c, and
// its centroid.
struct SMass {
  double sum = 0, x = 0, y = 0;
};
SMass MassAround(const SImage& img, double cx, double cy, double radius, int c, double background) {
  SMass m;
  for (std::int32_t y = static_cast<std::int32_t>(cy - radius);
       y <= static_cast<std::int32_t>(cy + radius) + 1; ++y) {
    for (std::int32_t x = static_cast<std::int32_t>(cx - radius);
         x <= static_cast<std::int32_t>(cx + radius) + 1; ++x) {
      if (x < 0 || y < 0 || x >= img.w || y >= img.h) continue;
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > radius * radius) continue;
      const double v = img.At(x, y, c) - background;
      m.sum += v;
      m.x += v * x;
      m.y += v * y;
    }
  }
  if (m.sum > 0) {
    m.x /= m.sum;
    m.y /= m.sum;
  }
  return m;
}

TEST(Render, TruthCentresAndFluxesMatchThePixels) {
  const struct {
    const char* what;
    std::int32_t nMode;
    double dRotation, dPerspX, dPerspY, dCore, dVignetting;
    char cColour;
  } cases[] = {
      {"mode 0 straight", 0, 0.0, 0.0, 0.0, 0.0, 0.0, 'R'},
      {"mode 0 rotated, perspective, vignetting", 0, 7.0, 0.08, -0.05, 0.0, 0.3, 'G'},
      {"mode 0 flat core", 0, 0.0, 0.0, 0.0, 2.0, 0.0, 'B'},
      {"mode 1 perspective", 1, -3.0, 0.05, 0.05, 0.0, 0.0, 'R'},
      {"mode 2 white", 2, 2.0, 0.0, 0.1, 0.0, 0.0, 'W'},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    SRenderParams p = Clean(tc.nMode);
    p.dRotation = tc.dRotation;
    p.dPerspX = tc.dPerspX;
    p.dPerspY = tc.dPerspY;
    p.dCore = tc.dCore;
    p.dVignetting = tc.dVignetting;
    p.cColour = tc.cColour;
    p.dSigma = 2.0;
    SRenderTruth t;
    const SImage img = Render(p, &t);
    ASSERT_EQ(t.cells.size(), 24u);
    const double radius = (tc.nMode == 0 ? 0.5 : 0.35) * p.dPitch;
    for (const SRenderCell& cell : t.cells) {
      ASSERT_TRUE(cell.bLit);
      ASSERT_EQ(cell.spots.size(), tc.nMode == 0 ? 1u : 2u);
      double cellFlux[3] = {0, 0, 0};
      for (const SRenderSpot& s : cell.spots) {
        for (int c = 0; c < 3; ++c) {
          const SMass m = MassAround(img, s.x, s.y, radius, c, p.dBackground);
          cellFlux[c] += s.flux[c];
          EXPECT_NEAR(m.sum, s.flux[c], 0.01 * s.flux[c] + 30.0) << "channel " << c;
          if (s.flux[c] > 1e4) {
            EXPECT_NEAR(m.x, s.x, 0.05);
            EXPECT_NEAR(m.y, s.y, 0.05);
          }
        }
      }
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(cell.flux[c], cellFlux[c], 1e-6 * cellFlux[c] + 1e-9);
      // The lit channel carries the light; the others only the crosstalk.
      const int lit = tc.cColour == 'G' ? 1 : tc.cColour == 'B' ? 2 : 0;
      for (int c = 0; c < 3; ++c) {
        const double share = tc.cColour == 'W' || c == lit ? 1.0 : p.dCrosstalk;
        EXPECT_NEAR(cell.flux[c] / cell.flux[lit], share, 1e-3);
      }
    }
  }
}

TEST(Render, SpotsSitWhereTheGridPutsThem) {
  for (std::int32_t nMode : {0, 1, 2}) {
    SCOPED_TRACE(nMode);
    SRenderTruth t;
    Render(Clean(nMode), &t);
    const double pitch = t.dPitch;
    for (std::int32_t r = 0; r < t.nRows; ++r) {
      for (std::int32_t c = 0; c + 1 < t.nCols; ++c) {
        const SRenderCell& a = t.cells[static_cast<std::size_t>(c + r * t.nCols)];
        const SRenderCell& b = t.cells[static_cast<std::size_t>(c + 1 + r * t.nCols)];
        EXPECT_NEAR(b.spots[0].x - a.spots[0].x, pitch, 1e-3);
        EXPECT_NEAR(b.spots[0].y - a.spots[0].y, 0.0, 1e-3);
        if (nMode == 0) continue;
        // Mode 1: upper-left then lower-right; mode 2: upper-right then lower-left.
        const double dx = a.spots[1].x - a.spots[0].x, dy = a.spots[1].y - a.spots[0].y;
        EXPECT_NEAR(dx, nMode == 1 ? pitch / 2 : -pitch / 2, 1e-3);
        EXPECT_NEAR(dy, pitch / 2, 1e-3);
      }
    }
    // Rows go down the image.
    EXPECT_NEAR(t.cells[static_cast<std::size_t>(t.nCols)].spots[0].y - t.cells[0].spots[0].y,
                pitch, 1e-3);
  }
}

TEST(Render, PerspectiveMakesFarLedsSmallerAndDimmer) {
  SRenderParams p = Clean(0);
  p.nCols = 10;
  p.dPerspX = 0.2;  // the right side is farther away
  p.dSpread = 0.0;
  SRenderTruth t;
  Render(p, &t);
  const SRenderCell& left = t.cells[0];
  const SRenderCell& right = t.cells[9];
  EXPECT_LT(right.spots[0].sigma, left.spots[0].sigma);
  EXPECT_LT(right.flux[0], left.flux[0]);
  EXPECT_LT(t.cells[9].spots[0].x - t.cells[8].spots[0].x,
            t.cells[1].spots[0].x - t.cells[0].spots[0].x);
}

TEST(Render, DeadLedsStraysAndSaturation) {
  SRenderParams p = Clean(0);
  p.nCols = 8;
  p.nDead = 5;
  p.nStrays = 4;
  p.dPeak = 80000.0;
  p.dSaturation = 40000.0;
  SRenderTruth t;
  const SImage img = Render(p, &t);
  int dead = 0, saturated = 0;
  for (const SRenderCell& cell : t.cells) {
    const SMass m =
        MassAround(img, cell.spots[0].x, cell.spots[0].y, 0.3 * p.dPitch, 0, p.dBackground);
    if (!cell.bLit) {
      ++dead;
      EXPECT_EQ(cell.flux[0], 0.0);
      EXPECT_LT(m.sum, 1.0);
    } else {
      saturated += cell.bSaturated ? 1 : 0;
    }
  }
  EXPECT_EQ(dead, 5);
  EXPECT_EQ(saturated, 32 - 5);
  double top = 0;
  for (std::uint16_t v : img.s) top = std::max(top, static_cast<double>(v));
  EXPECT_EQ(top, 40000.0);
  ASSERT_EQ(t.strays.size(), 4u);
  for (const SRenderSpot& s : t.strays) {
    EXPECT_GT(s.flux[0], 0.0);
    for (const SRenderCell& cell : t.cells) {
      EXPECT_GT(std::hypot(s.x - cell.spots[0].x, s.y - cell.spots[0].y), 1.4 * p.dPitch);
    }
  }
}

TEST(Render, NoiseFollowsShotAndReadNoise) {
  SRenderParams p = Clean(0);
  p.dBackground = 400.0;
  p.dGain = 1.0;
  p.dReadNoise = 5.0;
  SRenderTruth t;
  const SImage img = Render(p, &t);
  // The margin's top rows hold no spot.
  double sum = 0, sum2 = 0, n = 0;
  for (std::int32_t y = 0; y < 10; ++y) {
    for (std::int32_t x = 0; x < img.w; ++x) {
      const double v = img.At(x, y, 1);
      sum += v;
      sum2 += v * v;
      ++n;
    }
  }
  const double mean = sum / n, sd = std::sqrt(sum2 / n - mean * mean);
  EXPECT_NEAR(mean, 400.0, 1.0);
  EXPECT_NEAR(sd, std::sqrt(400.0 + 25.0), 1.0);
}

TEST(Render, SeedDecidesTheNoise) {
  SRenderParams p = Clean(0);
  p.dGain = 1.0;
  SRenderTruth t;
  const SImage a = Render(p, &t), b = Render(p, &t);
  p.nSeed = 2;
  const SImage c = Render(p, &t);
  EXPECT_EQ(a.s, b.s);
  EXPECT_NE(a.s, c.s);
}

TEST(RenderTool, WritesAPhotoTheAnalyserReadsAndItsTruth) {
  const struct {
    std::vector<std::string> args;
    const char* name;
    PhotoColor nColor;
  } cases[] = {
      {{"--cols", "5", "--rows", "3"}, "(01-01)-R-(0, 0, 5, 3)-(5,3)-(1 of 1).rgb48", 0},
      {{"--cols", "4", "--rows", "2", "--colour", "B", "--mode", "2"},
       "(01-01)-B-(0, 0, 4, 2)-(4,2)-(1 of 1).rgb48",
       2},
      {{"--cols", "3", "--rows", "3", "--colour", "W", "--code", "MG"},
       "(01-01)-MG-(0, 0, 3, 3)-(3,3)-(1 of 1).rgb48",
       14},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir dir;
    std::vector<std::string> args = {"render", "--out", dir.path()};
    args.insert(args.end(), tc.args.begin(), tc.args.end());
    const auto r = RunTool("ledphoto", args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string photo = dir / tc.name;
    const std::string truthPath = photo.substr(0, photo.size() - 6) + ".truth.json";
    EXPECT_EQ(r.out, photo + "\n" + truthPath + "\n");

    SPhotoName name;
    ASSERT_TRUE(ParsePhotoName(tc.name, &name));
    SRenderTruth t;
    std::string err;
    ASSERT_TRUE(ReadTruthFile(truthPath, &t, &err)) << err;
    EXPECT_EQ(name.nColor, tc.nColor);
    EXPECT_EQ(name.nAreaCols, t.nCols);
    EXPECT_EQ(name.nAreaRows, t.nRows);
    EXPECT_EQ(name.nTile, 1);
    EXPECT_EQ(name.nTiles, 1);
    EXPECT_EQ(t.strPhoto, tc.name);

    const std::string bytes = testsupport::ReadFile(photo);
    ASSERT_GE(bytes.size(), 32u);
    const unsigned char magic[16] = {0x90, 0x08, 0x4F, 0x1D, 0x30, 0x63, 0xD3, 0x4B,
                                     0x9C, 0x4E, 0xDD, 0x9E, 0x16, 0xC4, 0x72, 0x46};
    EXPECT_EQ(std::memcmp(bytes.data(), magic, 16), 0);
    std::int32_t head[3];
    std::memcpy(head, bytes.data() + 16, 12);
    EXPECT_EQ(head[0], 1);
    EXPECT_EQ(head[1], t.nWidth);
    EXPECT_EQ(head[2], t.nHeight);
    EXPECT_EQ(bytes.size(),
              32u + static_cast<std::size_t>(t.nWidth) * static_cast<std::size_t>(t.nHeight) * 6);
    SImage16 image;
    ASSERT_EQ(ReadRaw48File(photo, &image), S_OK);
    EXPECT_EQ(image.nWidth, t.nWidth);
    EXPECT_EQ(image.samples.size(),
              static_cast<std::size_t>(t.nWidth) * static_cast<std::size_t>(t.nHeight) * 3);
  }
}

TEST(RenderTool, RefusesBadOptions) {
  const std::vector<std::string> cases[] = {
      {"--mode", "3"},    {"--pitch", "2"},  {"--perspective", "0.3,0.3"},
      {"--colour", "X"},  {"--code", "a-b"}, {"--cols", "0"},
      {"--sigma", "abc"}, {"--bogus", "1"},  {"--cols"},
      {"--rotation", "1e308"}, {"--peak", "1e300"}, {"--background", "1e300"},
      // The FITS options need --fits, and an order the writer knows.
      {"--fits-rows", "top-down"}, {"--fits-twin"}, {"--fits", "--fits-rows", "upside-down"},
      {"--fits", "--fits-rows", "3"},
      // A spot window this wide would take gigabytes.
      {"--cols", "1", "--rows", "1", "--pitch", "1000", "--sigma", "1000", "--core", "1000"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    std::vector<std::string> args = {"render", "--out", dir.path()};
    args.insert(args.end(), c.begin(), c.end());
    const auto r = RunTool("ledphoto", args);
    EXPECT_EQ(r.status, 2) << c[0];
    EXPECT_FALSE(r.err.empty()) << c[0];
    EXPECT_TRUE(r.out.empty()) << c[0];
  }
}

}  // namespace

namespace {

TEST(RenderTruth, RoundTripsAndRefusesDamagedFiles) {
  SRenderParams p = Clean(1);
  p.nDead = 3;
  p.nStrays = 2;
  SRenderTruth t;
  Render(p, &t);
  TempDir dir;
  const std::string path = dir / "t.truth.json";
  ASSERT_TRUE(WriteTruthFile(t, path));
  SRenderTruth back;
  std::string err;
  ASSERT_TRUE(ReadTruthFile(path, &back, &err)) << err;
  ASSERT_EQ(back.cells.size(), t.cells.size());
  EXPECT_EQ(back.nMode, 1);
  EXPECT_EQ(back.strays.size(), t.strays.size());
  for (std::size_t k = 0; k < t.cells.size(); ++k) {
    EXPECT_EQ(back.cells[k].bLit, t.cells[k].bLit);
    EXPECT_NEAR(back.cells[k].flux[0], t.cells[k].flux[0], 1e-3);
    EXPECT_NEAR(back.cells[k].dBrightness, t.cells[k].dBrightness, 1e-5);
    EXPECT_NEAR(back.cells[k].spots[1].x, t.cells[k].spots[1].x, 1e-4);
  }

  const std::string whole = testsupport::ReadFile(path);
  auto with = [&](const std::string& from, const std::string& to) {
    std::string text = whole;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? std::string() : text.replace(at, from.size(), to);
  };
  const std::string damaged[] = {
      whole.substr(0, whole.size() / 2),
      // Sizes and mode must be whole numbers in range, not merely numbers.
      with("\"cols\": 6,", "\"cols\": 6.5,"),
      with("\"mode\": 1,", "\"mode\": 1e300,"),
      with("\"mode\": 1,", "\"mode\": 3,"),
      with("\"width\": ", "\"width\": -"),
      std::string(100000, '['),
      "{\"cols\": 2, \"rows\": 2, \"cells\": []}",
      "{\"cols\": 1e9, \"rows\": 1e9, \"cells\": []}",
      "",
  };
  for (const std::string& text : damaged) {
    testsupport::WriteFile(path, text);
    err.clear();
    EXPECT_FALSE(ReadTruthFile(path, &back, &err)) << text.substr(0, 40);
    EXPECT_EQ(err.rfind(path + ": ", 0), 0u) << err;
  }
  EXPECT_FALSE(ReadTruthFile(dir / "none.json", &back, &err));
  // Neither waited on nor read without end.
  ASSERT_EQ(mkfifo((dir / "pipe.json").c_str(), 0600), 0);
  for (const std::string& odd : {dir / "pipe.json", std::string("/dev/zero"), dir.path()}) {
    err.clear();
    EXPECT_FALSE(ReadTruthFile(odd, &back, &err)) << odd;
    EXPECT_EQ(err, odd + ": not a file");
  }
}

TEST(CompareTool, NamesTheSideThatDoesNotVary) {
  TempDir dir;
  auto r = RunTool("ledphoto", {"render", "--out", dir.path(), "--cols", "3", "--rows", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string truth = r.out.substr(r.out.find('\n') + 1, r.out.size() - r.out.find('\n') - 2);
  // Every LED measured alike: the truth varies, the measurement does not.
  CPhotoLuminate result;
  ASSERT_NE(result.Init(0, 0, 3, 2, 3, 2, 0, 0, 0), 0);
  for (std::int32_t c = 0; c < 3; ++c)
    for (std::int32_t j = 0; j < 2; ++j) result.SetCIE1931_3T(c, j, 1, 5, 1);
  ASSERT_TRUE(result.Save(platform::Utf8ToUtf16(dir / "flat.bri")));
  r = RunTool("ledphoto", {"compare", truth, dir / "flat.bri"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Y vs drawn flux       not comparable: the measurement does not vary"),
            std::string::npos)
      << r.out;
}

TEST(CompareTool, ExplainsAMissingResultFile) {
  TempDir dir;
  auto r = RunTool("ledphoto", {"render", "--out", dir.path(), "--cols", "3", "--rows", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string truth = r.out.substr(r.out.find('\n') + 1, r.out.size() - r.out.find('\n') - 2);
  r = RunTool("ledphoto", {"compare", truth, dir / "none.bri"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("LEDs expected:  6 (0 cells dark)"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "ledphoto compare: " + (dir / "none.bri") +
                       ": not found, so nothing was found or recorded\n");

  // A result file in the truth's place: the order is explained, nothing compared.
  CPhotoLuminate result;
  ASSERT_NE(result.Init(0, 0, 3, 2, 3, 2, 0, 0, 0), 0);
  ASSERT_TRUE(result.Save(platform::Utf8ToUtf16(dir / "r.bri")));
  r = RunTool("ledphoto", {"compare", dir / "r.bri", truth});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.out.empty()) << r.out;
  EXPECT_NE(r.err.find("is a result file, not a truth: the truth comes first"), std::string::npos)
      << r.err;
  r = RunTool("ledphoto", {"compare", truth, truth});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("is a truth, not a result file"), std::string::npos) << r.err;
}

}  // namespace
