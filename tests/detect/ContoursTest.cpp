// The contour search in the binary image itself against cv::findContours on
// a copy whose outermost ring is cleared: on random images full of what a
// photo's binary image can hold (spots, touching and diagonal neighbours,
// rings with spots in their holes, lines, spots on the border, noise) both
// list the same contours in the same order with the same points.
#include "detect/Contours.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

std::vector<std::vector<cv::Point>> Reference(const cv::Mat& bin) {
  cv::Mat copy = bin.clone();
  copy.row(0).setTo(0);
  copy.row(copy.rows - 1).setTo(0);
  copy.col(0).setTo(0);
  copy.col(copy.cols - 1).setTo(0);
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(copy, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  return contours;
}

std::vector<std::vector<cv::Point>> Searched(cv::Mat& bin) {
  const detect::COuterContours found(bin);
  std::vector<std::vector<cv::Point>> contours(found.Count());
  for (size_t i = 0; i < found.Count(); ++i) found.Points(i, contours[i]);
  return contours;
}

cv::Mat RandomImage(std::mt19937& rng, int w, int h) {
  cv::Mat bin(h, w, CV_8UC1, cv::Scalar(0));
  std::uniform_int_distribution<int> x(-3, w + 2), y(-3, h + 2), r(0, 6), kind(0, 5);
  for (int n = w * h / 60; n > 0; --n) {
    const cv::Point c(x(rng), y(rng));
    switch (kind(rng)) {
      case 0: cv::circle(bin, c, r(rng), cv::Scalar(255), cv::FILLED); break;
      case 1: cv::circle(bin, c, r(rng) + 3, cv::Scalar(255), 1); break;  // a ring
      case 2:
        cv::rectangle(bin, cv::Rect(c, cv::Size(r(rng) + 1, r(rng) + 1)), cv::Scalar(255),
                      cv::FILLED);
        break;
      case 3: cv::line(bin, c, c + cv::Point(r(rng) - 3, r(rng) - 3), cv::Scalar(255)); break;
      default:
        bin.at<std::uint8_t>(std::clamp(c.y, 0, h - 1), std::clamp(c.x, 0, w - 1)) = 255;
        break;
    }
  }
  return bin;
}

TEST(OuterContours, SameAsFindContoursOnTheClearedImage) {
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) {
    const int w = 3 + static_cast<int>(rng() % 90), h = 3 + static_cast<int>(rng() % 70);
    cv::Mat bin = RandomImage(rng, w, h);
    // A few images with other sample values than 255 and a ragged step.
    if (i % 7 == 0) bin.setTo(1, bin);
    cv::Mat padded(h, w + 5, CV_8UC1, cv::Scalar(9));
    cv::Mat view = padded.colRange(0, w);
    bin.copyTo(view);
    const auto want = Reference(bin);
    ASSERT_EQ(Searched(i % 5 == 0 ? view : bin), want) << "image " << i << ", " << w << " x " << h;
  }
}

TEST(OuterContours, ImagesWithoutAnInsideHaveNone) {
  for (const cv::Size size : {cv::Size(1, 1), cv::Size(2, 7), cv::Size(9, 2), cv::Size(3, 3)}) {
    cv::Mat bin(size, CV_8UC1, cv::Scalar(255));
    const auto want = Reference(bin);
    EXPECT_EQ(Searched(bin), want) << size;
    EXPECT_EQ(cv::countNonZero(bin), size == cv::Size(3, 3) ? 1 : 0) << size;
  }
  cv::Mat empty(20, 30, CV_8UC1, cv::Scalar(0));
  EXPECT_TRUE(Searched(empty).empty());
}

}  // namespace
