// Otsu's threshold against cv::threshold's own: the same level on many
// random images with every kind of histogram (smooth, a few levels, one
// level, nearly empty classes at either end, images shaped as photos'
// binarised planes) and on images whose rows are not continuous.
#include "detect/Otsu.h"

#include <random>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

double OpenCvOtsu(const cv::Mat& image) {
  cv::Mat dst;
  return cv::threshold(image, dst, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
}

cv::Mat RandomImage(std::mt19937& rng, int kind) {
  const int w = 1 + static_cast<int>(rng() % 200), h = 1 + static_cast<int>(rng() % 150);
  cv::Mat image(h, w, CV_8UC1);
  switch (kind % 6) {
    case 0:  // smooth
      cv::randu(image, cv::Scalar(0), cv::Scalar(256));
      cv::GaussianBlur(image, image, cv::Size(7, 7), 0);
      break;
    case 1: {  // a few levels
      std::uniform_int_distribution<int> level(0, 4);
      const std::uint8_t levels[5] = {0, static_cast<std::uint8_t>(rng()),
                                      static_cast<std::uint8_t>(rng()), 255, 7};
      for (auto it = image.begin<std::uint8_t>(); it != image.end<std::uint8_t>(); ++it) {
        *it = levels[level(rng)];
      }
      break;
    }
    case 2:  // one level
      image.setTo(static_cast<int>(rng() % 256));
      break;
    case 3: {  // a dark photo with a handful of bright pixels
      image.setTo(1);
      for (int n = static_cast<int>(rng() % 5); n > 0; --n) {
        image.at<std::uint8_t>(static_cast<int>(rng() % h), static_cast<int>(rng() % w)) = 200;
      }
      break;
    }
    case 4:  // spots on a dark background, as binarised planes look
      cv::randn(image, cv::Scalar(3), cv::Scalar(2));
      for (int n = w * h / 300; n > 0; --n) {
        cv::circle(image, cv::Point(rng() % w, rng() % h), 2 + static_cast<int>(rng() % 3),
                   cv::Scalar(60 + rng() % 190), cv::FILLED);
      }
      break;
    default:  // two levels with one of them nearly absent
      image.setTo(static_cast<int>(rng() % 256));
      image.at<std::uint8_t>(0, 0) = static_cast<std::uint8_t>(rng() % 256);
      break;
  }
  return image;
}

TEST(Otsu, SameLevelAsOpenCv) {
  std::mt19937 rng(9);
  for (int i = 0; i < 1500; ++i) {
    const cv::Mat image = RandomImage(rng, i);
    ASSERT_EQ(detect::OtsuThreshold(image), OpenCvOtsu(image))
        << "image " << i << ", kind " << i % 6;
    if (i % 10 == 0 && image.cols > 2) {
      const cv::Mat view = image.colRange(1, image.cols - 1);
      ASSERT_EQ(detect::OtsuThreshold(view), OpenCvOtsu(view)) << "view of image " << i;
    }
  }
}

// 2^23 pixels: one pixel in a class is exactly FLT_EPSILON of them, the
// edge of the classes that count as empty.
TEST(Otsu, ClassesOfExactlyTheSmallestShare) {
  cv::Mat image(2048, 4096, CV_8UC1, cv::Scalar(100));
  image.at<std::uint8_t>(0, 0) = 0;
  image.at<std::uint8_t>(5, 9) = 200;
  EXPECT_EQ(detect::OtsuThreshold(image), OpenCvOtsu(image));
  // The only level to consider: the one whose lower class is that pixel.
  image.setTo(255);
  image.at<std::uint8_t>(7, 3) = 10;
  EXPECT_EQ(detect::OtsuThreshold(image), OpenCvOtsu(image));
}

}  // namespace
