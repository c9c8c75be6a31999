// SPDX-License-Identifier: MIT
// Device contexts, brushes and the copy of a bitmap to a window.
#include <gtest/gtest.h>

#include <vector>

#include "posix_test.h"
#include "windows_api.h"

namespace {

// Bitmaps and brushes are drawn on a black 13 by 7 window of the headless display and the pixels
// read back. bitmap() gives each pixel a colour made from its own source position and info()
// describes the layout, so after SetDIBitsToDevice a flip, a shift or a wrong row length shows as
// a difference from expected(). A pixel that still reads 0 was not painted, which is how clipping
// is seen.
class GdiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    posix_test::reset(800, 600);
    WNDCLASSA c = {};
    c.lpfnWndProc = DefWindowProcA;
    c.lpszClassName = "Gdi.Test";
    ASSERT_NE(RegisterClassA(&c), 0);
    window = CreateWindowExA(0, "Gdi.Test", "", WS_POPUP | WS_VISIBLE, 0, 0, 13, 7, NULL, NULL,
                             NULL, NULL);
    ASSERT_NE(window, (HWND)NULL);
    dc = GetDC(window);
    ASSERT_NE(dc, (HDC)NULL);
  }

  // A 24-bit bitmap whose pixel (x, y), top-down, is 0xRRGGBB = x << 16 | y << 8 | 0x5A.
  std::vector<BYTE> bitmap(int width, int height, bool bottomUp) {
    // Rows are padded to a multiple of 4 bytes: 13 pixels take 312 bits, (312 + 31) / 32 is 10,
    // and times 4 that makes 40.
    int stride = ((width * 24 + 31) / 32) * 4;
    // The padding keeps 0xEE, so a copy that takes it for pixel data gives a wrong colour.
    std::vector<BYTE> bits((size_t)stride * height, 0xEE);
    for (int y = 0; y < height; ++y) {
      BYTE* row = &bits[(size_t)(bottomUp ? height - 1 - y : y) * stride];
      for (int x = 0; x < width; ++x) {
        // The bytes lie blue, green, red: pixel (4, 6) is stored as 5A 06 04 and reads back as
        // 0x04065A.
        row[3 * x] = 0x5A;
        row[3 * x + 1] = (BYTE)y;
        row[3 * x + 2] = (BYTE)x;
      }
    }
    return bits;
  }

  // The constant low byte keeps even pixel (0, 0) from being black, so nonBlackPixels can count
  // copied pixels.
  static uint32_t expected(int x, int y) { return (uint32_t)x << 16 | (uint32_t)y << 8 | 0x5A; }

  // A negative height says that the rows are stored from the top down.
  BITMAPINFO info(int width, int height) {
    BITMAPINFO i = {};
    i.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    i.bmiHeader.biWidth = width;
    i.bmiHeader.biHeight = height;
    i.bmiHeader.biPlanes = 1;
    i.bmiHeader.biBitCount = 24;
    i.bmiHeader.biCompression = BI_RGB;
    return i;
  }

  HWND window;
  HDC dc;
};

TEST_F(GdiTest, DeviceCapabilitiesAreTheScreens) {
  EXPECT_EQ(GetDeviceCaps(GetDC(NULL), HORZRES), 800);
  EXPECT_EQ(GetDeviceCaps(GetDC(NULL), VERTRES), 600);
  EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 800);
  int notADC = 0;
  EXPECT_EQ(GetDeviceCaps((HDC)&notADC, HORZRES), 0) << "not a device context";
  EXPECT_EQ(ReleaseDC(window, dc), 1);
  EXPECT_EQ(ReleaseDC(window, (HDC)&notADC), 0);
}

TEST_F(GdiTest, StretchModeReportsThePreviousMode) {
  // BLACKONWHITE is the mode a fresh device context starts with. A refused call returns 0, which
  // is no valid mode.
  EXPECT_EQ(SetStretchBltMode(dc, COLORONCOLOR), BLACKONWHITE);
  EXPECT_EQ(SetStretchBltMode(dc, COLORONCOLOR), COLORONCOLOR);
  EXPECT_EQ(SetStretchBltMode(dc, 99), 0);
  EXPECT_EQ(SetStretchBltMode(NULL, COLORONCOLOR), 0);
}

TEST_F(GdiTest, FillRectPaintsWithStockBrushesClippedToTheWindow) {
  // Right and bottom are exclusive, so clipping leaves columns 0 to 12 of rows 2 and 3, 26 pixels.
  RECT r = {-5, 2, 100, 4};
  EXPECT_EQ(FillRect(dc, &r, (HBRUSH)GetStockObject(WHITE_BRUSH)), 1);
  EXPECT_EQ(posix_test::pixel(window, 0, 2), 0xFFFFFFu);
  EXPECT_EQ(posix_test::pixel(window, 12, 3), 0xFFFFFFu);
  EXPECT_EQ(posix_test::pixel(window, 0, 4), 0u);
  EXPECT_EQ(posix_test::nonBlackPixels(window), 13 * 2);
  EXPECT_EQ(FillRect(dc, &r, (HBRUSH)&r), 0) << "not a brush";
  EXPECT_EQ(GetStockObject(99), (HGDIOBJ)NULL);
}

TEST_F(GdiTest, BottomUpBitmapLandsTopDownWithPaddedRows) {
  std::vector<BYTE> bits = bitmap(13, 7, true);  // rows of 40 bytes, not 39
  BITMAPINFO i = info(13, 7);
  EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 13, 7, 0, 0, 0, 7, bits.data(), &i, DIB_RGB_COLORS), 7);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 13; ++x) ASSERT_EQ(posix_test::pixel(window, x, y), expected(x, y));
  ASSERT_EQ(posix_test::frames().size(), 1u);
  EXPECT_EQ(posix_test::frames()[0].window, window);
  EXPECT_EQ(posix_test::frames()[0].width, 13);
}

TEST_F(GdiTest, TopDownBitmap) {
  std::vector<BYTE> bits = bitmap(13, 7, false);
  BITMAPINFO i = info(13, -7);
  EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 13, 7, 0, 0, 0, 7, bits.data(), &i, DIB_RGB_COLORS), 7);
  // Taken for bottom-up, the data would put source row 0 here and give 0x04005A.
  EXPECT_EQ(posix_test::pixel(window, 4, 6), expected(4, 6));
}

// Bottom-up, only scans 2..4 (counted from the bottom) given: rows 2..4 from the top.
TEST_F(GdiTest, BottomUpPartialScans) {
  std::vector<BYTE> full = bitmap(13, 7, true);
  int stride = 40;
  BITMAPINFO j = info(13, 7);
  // The data pointer names the first scan given, not scan 0, so it moves along with the start
  // scan: 2 rows of 40 bytes, byte 80. Scan 2 from the bottom is row 6 - 2 = 4 from the top.
  EXPECT_EQ(
      SetDIBitsToDevice(dc, 0, 0, 13, 7, 0, 0, 2, 3, full.data() + 2 * stride, &j, DIB_RGB_COLORS),
      3);
  for (int y = 0; y < 7; ++y)
    EXPECT_EQ(posix_test::pixel(window, 5, y), (y >= 2 && y <= 4) ? expected(5, y) : 0u) << y;
}

TEST_F(GdiTest, DestinationOffsetAndSourceRectangle) {
  std::vector<BYTE> bits = bitmap(13, 7, true);
  BITMAPINFO i = info(13, 7);
  // Source columns 2..5 and, from the bottom, rows 1..3 (top-down rows 3..5).
  EXPECT_EQ(SetDIBitsToDevice(dc, 6, 1, 4, 3, 2, 1, 0, 7, bits.data(), &i, DIB_RGB_COLORS), 3);
  EXPECT_EQ(posix_test::pixel(window, 6, 1), expected(2, 3));
  // Three columns and two rows into the copy, so source (2 + 3, 3 + 2).
  EXPECT_EQ(posix_test::pixel(window, 9, 3), expected(5, 5));
  EXPECT_EQ(posix_test::nonBlackPixels(window), 12);
}

TEST_F(GdiTest, RefusedBitmaps) {
  std::vector<BYTE> bits = bitmap(13, 7, true);
  BITMAPINFO i = info(13, 7);
  EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 13, 7, 0, 0, 0, 7, NULL, &i, DIB_RGB_COLORS), 0);
  EXPECT_EQ(SetDIBitsToDevice(NULL, 0, 0, 13, 7, 0, 0, 0, 7, bits.data(), &i, DIB_RGB_COLORS), 0);
  EXPECT_EQ(
      SetDIBitsToDevice(GetDC(NULL), 0, 0, 13, 7, 0, 0, 0, 7, bits.data(), &i, DIB_RGB_COLORS), 0);
  BITMAPINFO wrongDepth = info(13, 7);
  // At 32 bits a row would take 52 bytes and the bitmap 364, but the buffer holds 280, so the
  // depth has to be refused before the bits are read.
  wrongDepth.bmiHeader.biBitCount = 32;
  EXPECT_EQ(
      SetDIBitsToDevice(dc, 0, 0, 13, 7, 0, 0, 0, 7, bits.data(), &wrongDepth, DIB_RGB_COLORS), 0);
  EXPECT_TRUE(posix_test::frames().empty());
}

TEST_F(GdiTest, LargerBitmapIsClippedToTheWindow) {
  std::vector<BYTE> bits = bitmap(40, 30, true);
  BITMAPINFO i = info(40, 30);
  SetDIBitsToDevice(dc, 0, 0, 40, 30, 0, 0, 0, 30, bits.data(), &i, DIB_RGB_COLORS);
  EXPECT_EQ(posix_test::pixel(window, 12, 6), expected(12, 6));
  EXPECT_EQ(posix_test::pixel(window, 13, 0), 0xFFFFFFFFu) << "outside the window";
}

// Placed up and to the left of the window: the columns and rows before its
// corner are cut off, and nothing lands in the strip the bitmap does not reach.
TEST_F(GdiTest, BitmapPastTheTopLeftCornerIsClipped) {
  std::vector<BYTE> bits = bitmap(13, 7, true);
  BITMAPINFO i = info(13, 7);
  SetDIBitsToDevice(dc, -3, -2, 13, 7, 0, 0, 0, 7, bits.data(), &i, DIB_RGB_COLORS);
  // Bitmap pixel (3, 2) lands on the window's corner and the last one, (12, 6), on (9, 4), which
  // leaves 10 columns and 5 rows painted.
  EXPECT_EQ(posix_test::pixel(window, 0, 0), expected(3, 2));
  EXPECT_EQ(posix_test::pixel(window, 9, 4), expected(12, 6));
  for (int y = 0; y < 7; ++y) EXPECT_EQ(posix_test::pixel(window, 10, y), 0u) << y;
  EXPECT_EQ(posix_test::pixel(window, 0, 5), 0u);
  EXPECT_EQ(posix_test::nonBlackPixels(window), 10 * 5);
}

}  // namespace
