// hamon-frames as a user runs it: arguments, errors, and files that hold
// exactly the frames the animation draws.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "raster_image.h"
#include "ripple_field.h"

namespace {

struct Result {
  int status;
  std::string err;
};

// Runs hamon-frames with the given arguments (shell words) and captures stderr.
Result runFrames(const std::string& args) {
  char errName[] = "/tmp/hamon-frames-err-XXXXXX";
  int fd = mkstemp(errName);
  close(fd);
  std::string command = std::string(HAMON_FRAMES) + " " + args + " 2>" + errName;
  int raw = std::system(command.c_str());
  std::ifstream in(errName);
  std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(errName);
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, err};
}

std::vector<unsigned char> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
}

uint32_t le32(const std::vector<unsigned char>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
unsigned le16(const std::vector<unsigned char>& b, size_t at) {
  return b[at] | b[at + 1] << 8;
}

// The pixel blocks of frames 1..n as the animation draws them in this process.
std::vector<std::vector<unsigned char>> renderFrames(int width, int height, int n) {
  rippleRandomState = 1;
  screenWidth = static_cast<int16_t>(width);
  screenHeight = static_cast<int16_t>(height);
  RippleField::reset();
  frameImage.create(width, height, 24);
  std::vector<std::vector<unsigned char>> frames;
  for (int i = 0; i < n; ++i) {
    RippleField::advanceFrame();
    frames.emplace_back(frameImage.pixels(),
                        frameImage.pixels() + frameImage.stride() * frameImage.height());
  }
  frameImage.destroy();
  return frames;
}

class FramesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/hamon-frames-test-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
  }
  void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
  std::string dir;
};

TEST(FramesArguments, BadArgumentsNameTheArgumentThenShowUsage) {
  struct Case {
    const char* args;
    const char* named;
  };
  const Case cases[] = {
      {"", "--size"},
      {"--frames 3", "--size"},
      {"--size 64x48", "--frames"},
      {"--size 0x48 --frames 1", "--size"},
      {"--size 64x32768 --frames 1", "--size"},
      {"--size 64 --frames 1", "--size"},
      {"--size x48 --frames 1", "--size"},
      {"--size 64x48x2 --frames 1", "--size"},
      {"--size -64x48 --frames 1", "--size"},
      {"--size 64x48 --frames -1", "--frames"},
      {"--size 64x48 --frames 2x", "--frames"},
      {"--size 64x48 --frames", "--frames"},
      {"--size 64x48 --frames 1 --bmp", "--bmp"},
      {"--size 64x48 --frames 1 --png ''", "--png"},
      {"--size 64x48 --frames 1 --colour red", "--colour"},
      {"extra --size 64x48 --frames 1", "extra"},
  };
  for (const Case& c : cases) {
    Result r = runFrames(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    std::string first = r.err.substr(0, r.err.find('\n'));
    EXPECT_NE(first.find(c.named), std::string::npos) << c.args << " -> " << r.err;
    EXPECT_NE(r.err.find("\nusage: hamon-frames --size WxH --frames N"), std::string::npos)
        << c.args << " -> " << r.err;
  }
}

TEST_F(FramesTest, UnwritableFilesNameTheFileAndTheReason) {
  Result png = runFrames("--size 16x8 --frames 1 --png " + dir + "/missing/out.png");
  EXPECT_EQ(png.status, 1);
  EXPECT_NE(png.err.find(dir + "/missing/out.png"), std::string::npos) << png.err;
  EXPECT_NE(png.err.find("No such file or directory"), std::string::npos) << png.err;

  Result bmp = runFrames("--size 16x8 --frames 2 --bmp " + dir + "/missing");
  EXPECT_EQ(bmp.status, 1);
  EXPECT_NE(bmp.err.find(dir + "/missing/frame0001.bmp"), std::string::npos) << bmp.err;
}

TEST_F(FramesTest, BmpFilesHoldTheHeadersAndTheFramesByteForByte) {
  const int width = 13, height = 7, frames = 12;
  ASSERT_EQ(runFrames("--size 13x7 --frames 12 --bmp " + dir).status, 0);
  auto expected = renderFrames(width, height, frames);
  for (int i = 1; i <= frames; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame%04d.bmp", i);
    auto file = readFile(dir + name);
    ASSERT_EQ(file.size(), 14u + 40u + 40u * height) << name;
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(le32(file, 2), file.size());
    EXPECT_EQ(le32(file, 10), 54u);
    EXPECT_EQ(le32(file, 14), 40u);
    EXPECT_EQ(le32(file, 18), static_cast<uint32_t>(width));
    EXPECT_EQ(le32(file, 22), static_cast<uint32_t>(height));
    EXPECT_EQ(le16(file, 26), 1u);
    EXPECT_EQ(le16(file, 28), 24u);
    EXPECT_EQ(le32(file, 30), 0u);
    EXPECT_EQ(le32(file, 34), 0u);
    EXPECT_EQ(le32(file, 38), 1u);
    EXPECT_EQ(le32(file, 42), 1u);
    EXPECT_EQ(le32(file, 46), 0u);
    EXPECT_EQ(le32(file, 50), 0u);
    std::vector<unsigned char> block(file.begin() + 54, file.end());
    EXPECT_EQ(block, expected[i - 1]) << name;
  }
  struct stat st;
  EXPECT_NE(stat((dir + "/frame0013.bmp").c_str(), &st), 0);
}

TEST_F(FramesTest, PngHoldsTheLastFrame) {
  const int width = 50, height = 30, frames = 40;
  const std::string path = dir + "/last.png";
  ASSERT_EQ(runFrames("--size 50x30 --frames 40 --png " + path).status, 0);
  auto expected = renderFrames(width, height, frames).back();

  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
  EXPECT_EQ(image.width, static_cast<png_uint_32>(width));
  EXPECT_EQ(image.height, static_cast<png_uint_32>(height));
  image.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
  const int stride = 152;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int k = 0; k < 3; ++k)
        ASSERT_EQ(rgb[(y * width + x) * 3 + k], expected[(height - 1 - y) * stride + 3 * x + 2 - k])
            << x << "," << y;
  int lit = 0;
  for (unsigned char v : rgb) lit += v != 0;
  EXPECT_GT(lit, 0);
}

}  // namespace
