// The row converters: every converter gives 0x00RRGGBB of each blue, green,
// red triple, for every width through the vector blocks' edges, from rows at
// any byte offset, reading only the row and writing only its pixels.
#include "row_convert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct Converter {
  const char* name;
  posix_layer::RowConverter convert;
  bool (*available)();
};

void PrintTo(const Converter& c, std::ostream* os) {
  *os << c.name;
}

bool always() {
  return true;
}

#if defined(HAMON_HAVE_SSSE3_ROWS)
bool haveSsse3() {
  return __builtin_cpu_supports("ssse3");
}
#endif

const Converter kConverters[] = {
    {"scalar", posix_layer::convertRowScalar, always},
#if defined(HAMON_HAVE_SSSE3_ROWS)
    {"ssse3", posix_layer::convertRowSsse3, haveSsse3},
#endif
    {"chosen", posix_layer::rowConverter(), always},
};

class RowConvertTest : public ::testing::TestWithParam<Converter> {};

const uint32_t kSentinel = 0xDEADBEEF;
const int kRows = 3;

TEST_P(RowConvertTest, ConvertsEachPixelOfRowsAtAnyOffset) {
  if (!GetParam().available()) GTEST_SKIP() << GetParam().name << " needs another processor";
  for (int width = 0; width <= 40; ++width) {
    // Row padding of 0 keeps rows packed; odd paddings put rows at every
    // byte offset.
    for (int pad : {0, 1, 2, 3, 5, 7}) {
      SCOPED_TRACE(testing::Message() << "width " << width << ", stride " << 3 * width + pad);
      size_t stride = (size_t)(3 * width + pad);
      // The last row ends at the block's end, so a read past it is caught.
      std::vector<BYTE> src(stride * (kRows - 1) + 3 * (size_t)width);
      for (size_t i = 0; i < src.size(); ++i) src[i] = (BYTE)(i * 37 + 11);
      for (int r = 0; r < kRows; ++r) {
        const BYTE* row = src.data() + stride * r;
        std::vector<uint32_t> dst((size_t)width + 2, kSentinel);
        GetParam().convert(row, dst.data() + 1, width);
        EXPECT_EQ(dst.front(), kSentinel);
        EXPECT_EQ(dst.back(), kSentinel) << "written past the row";
        for (int x = 0; x < width; ++x) {
          const BYTE* p = row + 3 * x;
          uint32_t expected = (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
          ASSERT_EQ(dst[(size_t)x + 1], expected) << "row " << r << ", pixel " << x;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Converters, RowConvertTest, ::testing::ValuesIn(kConverters),
                         [](const testing::TestParamInfo<Converter>& info) {
                           return std::string(info.param.name);
                         });

// The row scan: the first and last pixel that is not black, for rows all
// black, coloured at either end or in the middle, of every width around the
// scan's 16- and 64-byte steps, at any byte offset, reading only the row.
TEST(NonBlackExtent, FindsTheFirstAndLastColouredPixel) {
  std::vector<int> widths;
  for (int w = 1; w <= 70; ++w) widths.push_back(w);
  for (int w : {85, 86, 107, 640, 1920, 1921}) widths.push_back(w);
  for (int width : widths) {
    const int bytes = 3 * width;
    for (int offset : {0, 1, 7}) {
      SCOPED_TRACE(testing::Message() << "width " << width << ", offset " << offset);
      // The row ends at the block's end, so a read past it is caught.
      std::vector<BYTE> block((size_t)(offset + bytes), 0);
      BYTE* row = block.data() + offset;
      int first = -7, last = -7;
      EXPECT_FALSE(posix_layer::nonBlackExtent(row, width, &first, &last)) << "all black";
      EXPECT_EQ(first, -7);
      EXPECT_EQ(last, -7);
      // Every byte of a short row; every 7th byte and the last pixel's of a long one.
      std::vector<int> places;
      for (int at = 0; at<bytes; at += bytes> 300 ? 7 : 1) places.push_back(at);
      for (int at = bytes - 3; at < bytes; ++at)
        if (at > places.back()) places.push_back(at);
      // One coloured byte anywhere: blue, green or red of any pixel.
      for (int at : places) {
        row[at] = 0x80;
        ASSERT_TRUE(posix_layer::nonBlackExtent(row, width, &first, &last)) << "byte " << at;
        ASSERT_EQ(first, at / 3) << "byte " << at;
        ASSERT_EQ(last, at / 3) << "byte " << at;
        row[at] = 0;
      }
      // Two coloured bytes: one near the left end or in the middle, one after it.
      for (int left : {0, 2, 5, bytes / 2}) {
        if (left >= bytes) continue;
        row[left] = 1;
        for (int right : places) {
          if (right <= left) continue;
          row[right] = 1;
          ASSERT_TRUE(posix_layer::nonBlackExtent(row, width, &first, &last));
          ASSERT_EQ(first, left / 3) << "bytes " << left << " and " << right;
          ASSERT_EQ(last, right / 3) << "bytes " << left << " and " << right;
          row[right] = 0;
        }
        row[left] = 0;
      }
    }
  }
}

}  // namespace
