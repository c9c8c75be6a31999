// SPDX-License-Identifier: MIT
// The row converters: every converter gives 0x00RRGGBB of each blue, green,
// red triple, for every width through the vector blocks' edges, from rows at
// any byte offset, reading only the row and writing only its pixels. Then the
// scan for a row's coloured chunks and the walk over a mask's runs.
#include "display/row_convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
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

struct Composer {
  const char* name;
  posix_layer::RowComposer compose;
  bool (*available)();
};

void PrintTo(const Composer& c, std::ostream* os) {
  *os << c.name;
}

const Composer kComposers[] = {
    {"scalar", posix_layer::composeRowScalar, always},
#if defined(HAMON_HAVE_SSSE3_ROWS)
    {"ssse3", posix_layer::composeRowSsse3, haveSsse3},
#endif
    {"chosen", posix_layer::rowComposer(), always},
};

class RowComposeTest : public ::testing::TestWithParam<Composer> {};

// A packed part's row: from the first chunk of the range to the last, each
// pixel converted where its chunk is set and black where it is not, the
// unset chunks' own bytes (coloured here) never shown; ranges that start and
// end inside a mask word and cross one, over rows whose last chunk is whole
// or partial, into a row aligned for vectors and one that is not. The row
// ends at its block's end, so a read past it is caught.
TEST_P(RowComposeTest, ConvertsTheSetChunksAndBlackensTheOthers) {
  if (!GetParam().available()) GTEST_SKIP() << GetParam().name << " needs another processor";
  const uint64_t alternate = 0x5555555555555555u;
  struct Mask {
    const char* name;
    uint64_t words[2];
  } masks[] = {
      {"none", {0, 0}},
      {"all", {~uint64_t{0}, ~uint64_t{0}}},
      {"every other", {alternate, alternate}},
      {"first and last of each word", {1 | uint64_t{1} << 63, 1 | uint64_t{1} << 63}},
      {"a run over the words' edge", {~uint64_t{0} << 60, 0x7}},
  };
  for (int width : {16, 40, 203, 1024, 1100, 2048}) {
    const int chunks = (width + 15) / 16;
    std::vector<BYTE> src(3 * (size_t)width);
    for (size_t i = 0; i < src.size(); ++i) src[i] = (BYTE)(i * 37 + 11) | 1;
    const std::pair<int, int> ranges[] = {{0, chunks - 1},
                                          {0, 0},
                                          {chunks - 1, chunks - 1},
                                          {1, std::min(chunks - 1, 70)},
                                          {std::min(chunks - 1, 63), std::min(chunks - 1, 64)}};
    for (const Mask& m : masks) {
      for (auto [first, last] : ranges) {
        for (int misalign : {0, 1}) {
          SCOPED_TRACE(testing::Message()
                       << "width " << width << ", mask " << m.name << ", chunks " << first << ".."
                       << last << (misalign ? ", unaligned" : ""));
          const int pixels = std::min(width, 16 * (last + 1)) - 16 * first;
          // 16-byte aligned, or 4 bytes past it, with a sentinel pixel each side.
          std::vector<uint32_t> block((size_t)pixels + 12, kSentinel);
          uint32_t* aligned = (uint32_t*)(((uintptr_t)block.data() + 4 + 15) & ~(uintptr_t)15);
          uint32_t* dst = aligned + misalign;
          GetParam().compose(src.data(), dst, m.words, first, last, width);
          posix_layer::finishRows();
          ASSERT_EQ(dst[-1], kSentinel) << "written before the row";
          ASSERT_EQ(dst[pixels], kSentinel) << "written past the row";
          for (int x = 0; x < pixels; ++x) {
            const int column = 16 * first + x, chunk = column / 16;
            const bool set = m.words[chunk / 64] >> (chunk % 64) & 1;
            const BYTE* p = &src[3 * (size_t)column];
            const uint32_t expected = set ? (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0] : 0u;
            ASSERT_EQ(dst[x], expected) << "column " << column;
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Composers, RowComposeTest, ::testing::ValuesIn(kComposers),
                         [](const testing::TestParamInfo<Composer>& info) {
                           return std::string(info.param.name);
                         });

// The row scan's mask for a row where exactly the listed bytes are coloured:
// the chunk of each of them, and no other bit in the row's words.
std::vector<uint64_t> expectedChunks(int width, std::initializer_list<int> bytes) {
  std::vector<uint64_t> mask((size_t)posix_layer::chunkWords(width), 0);
  for (int at : bytes) {
    const int chunk = at / 3 / posix_layer::kChunkPixels;
    mask[(size_t)(chunk / 64)] |= uint64_t{1} << (chunk % 64);
  }
  return mask;
}

// The row scan: the chunks of 16 pixels that are not black, for rows all
// black and with coloured bytes at either end, at chunk edges and in the
// middle, at widths around the scan's steps (a chunk, four chunks, a word of
// 64 chunks) and at any byte offset, reading only the row.
TEST(NonBlackChunks, MarksExactlyTheColouredChunks) {
  std::vector<int> widths;
  for (int w = 1; w <= 70; ++w) widths.push_back(w);
  for (int w : {85, 127, 128, 129, 203, 640, 1023, 1024, 1025, 1920, 1921, 3840})
    widths.push_back(w);
  for (int width : widths) {
    const int bytes = 3 * width;
    const size_t words = (size_t)posix_layer::chunkWords(width);
    for (int offset : {0, 1, 7}) {
      SCOPED_TRACE(testing::Message() << "width " << width << ", offset " << offset);
      // The row ends at the block's end, so a read past it is caught; the
      // mask has a word more, filled, to catch a word written too many.
      std::vector<BYTE> block((size_t)(offset + bytes), 0);
      BYTE* row = block.data() + offset;
      std::vector<uint64_t> mask(words + 1, ~uint64_t{0});
      posix_layer::nonBlackChunks(row, width, mask.data());
      EXPECT_EQ(std::vector<uint64_t>(mask.begin(), mask.end() - 1), expectedChunks(width, {}))
          << "all black";
      EXPECT_EQ(mask.back(), ~uint64_t{0}) << "a word past the row's mask";
      // Every byte of a short row; of a long one every 7th, and those around
      // the chunk edges and the row's end.
      std::vector<int> places;
      for (int at = 0; at<bytes; at += bytes> 300 ? 7 : 1) places.push_back(at);
      for (int edge = 48; bytes > 300 && edge < bytes; edge += 48)
        for (int at : {edge - 1, edge}) places.push_back(at);
      for (int at = bytes - 3; at < bytes; ++at) places.push_back(at);
      for (int at : places) {
        row[at] = 0x80;
        posix_layer::nonBlackChunks(row, width, mask.data());
        ASSERT_EQ(std::vector<uint64_t>(mask.begin(), mask.end() - 1), expectedChunks(width, {at}))
            << "byte " << at;
        row[at] = 0;
      }
      // Two coloured bytes, the first near the left end or in the middle.
      for (int left : {0, 2, 47, bytes / 2}) {
        if (left >= bytes) continue;
        row[left] = 1;
        for (int right : {left + 1, left + 48, bytes - 1}) {
          if (right <= left || right >= bytes) continue;
          row[right] = 1;
          posix_layer::nonBlackChunks(row, width, mask.data());
          ASSERT_EQ(std::vector<uint64_t>(mask.begin(), mask.end() - 1),
                    expectedChunks(width, {left, right}))
              << "bytes " << left << " and " << right;
          row[right] = 0;
        }
        row[left] = 0;
      }
      // Every byte coloured: every chunk.
      std::fill(row, row + bytes, 0x01);
      posix_layer::nonBlackChunks(row, width, mask.data());
      std::vector<uint64_t> all = expectedChunks(width, {});
      for (int at = 0; at < bytes; at += 3 * posix_layer::kChunkPixels)
        all[(size_t)(at / 48 / 64)] |= uint64_t{1} << (at / 48 % 64);
      EXPECT_EQ(std::vector<uint64_t>(mask.begin(), mask.end() - 1), all) << "all coloured";
    }
  }
}

// The runs of a chunk mask: every set bit in exactly one run, runs in order,
// at both ends of a word, a whole word, and runs that meet at a word's end.
TEST(ForEachChunkRun, VisitsEverySetBitOnceInRuns) {
  struct Case {
    const char* name;
    std::vector<uint64_t> mask;
    std::vector<std::pair<int, int>> runs;
  };
  const uint64_t all = ~uint64_t{0}, top = uint64_t{1} << 63;
  const Case cases[] = {
      {"none", {0, 0}, {}},
      {"first and last bit", {1 | top}, {{0, 1}, {63, 1}}},
      {"a whole word", {all}, {{0, 64}}},
      {"two whole words", {all, all}, {{0, 64}, {64, 64}}},
      {"across a word's end", {top | top >> 1, 0x7}, {{62, 2}, {64, 3}}},
      {"in the second word only", {0, 0x0F0}, {{68, 4}}},
      {"gaps of one", {0x5}, {{0, 1}, {2, 1}}},
      {"up to bit 63 from the middle", {all << 40}, {{40, 24}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<int, int>> seen;
    posix_layer::forEachChunkRun(c.mask.data(), (int)c.mask.size(),
                                 [&](int first, int count) { seen.emplace_back(first, count); });
    EXPECT_EQ(seen, c.runs);
  }
}

// The runs of a mask inside a range of chunks: cut at the range's ends,
// whether they fall inside a word, on its edges or in the next word.
TEST(ForEachChunkRunIn, VisitsTheRunsInsideTheRangeOnly) {
  struct Case {
    const char* name;
    std::vector<uint64_t> mask;
    int first, last;
    std::vector<std::pair<int, int>> runs;
  };
  const uint64_t all = ~uint64_t{0};
  const Case cases[] = {
      {"a whole word", {all, all}, 0, 63, {{0, 64}}},
      {"cut at both ends", {all}, 3, 9, {{3, 7}}},
      {"the last bit of a word", {all, all}, 63, 63, {{63, 1}}},
      {"the first of the next", {all, all}, 64, 64, {{64, 1}}},
      {"over a word's edge", {all, all}, 60, 66, {{60, 4}, {64, 3}}},
      {"runs outside left out", {0x0F0F, 0}, 5, 10, {{8, 3}}},
      {"nothing set inside", {0xF00F, 0}, 4, 11, {}},
      {"all of the second word", {0, all}, 0, 127, {{64, 64}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<int, int>> seen;
    posix_layer::forEachChunkRunIn(c.mask.data(), c.first, c.last,
                                   [&](int first, int count) { seen.emplace_back(first, count); });
    EXPECT_EQ(seen, c.runs);
  }
}

// A drawing's record of blocks as chunks: a chunk is set exactly when it
// shares a column with a set block, for blocks finer and coarser than a
// chunk, at widths that end inside a block and inside a chunk; bits past the
// row's last block mean nothing.
TEST(RecordChunks, AChunkIsSetWhenItSharesAColumnWithASetBlock) {
  for (int grain : {1, 2, 4, 8, 16, 32, 64}) {
    for (int width : {1, 15, 16, 17, 100, 203, 1024, 1366, 2100, 3840}) {
      const int blocks = (width + grain - 1) / grain;
      if (blocks > 128) continue;  // a record row holds 128 blocks
      SCOPED_TRACE("grain " + std::to_string(grain) + ", width " + std::to_string(width));
      const int words = posix_layer::chunkWords(width);
      const int chunks = (width + posix_layer::kChunkPixels - 1) / posix_layer::kChunkPixels;
      // Single blocks, both ends, runs over a word's end, everything, and
      // every bit past the row's last block.
      std::vector<std::vector<int>> sets = {{0}, {blocks - 1}, {}, {0, blocks - 1}};
      std::vector<int> all, run, wordButOne;
      for (int b = 0; b < blocks; ++b) all.push_back(b);
      // The blocks of the first 63 chunks: one short of a whole mask word.
      for (int b = 0; b < blocks && (b + 1) * grain <= 63 * 16; ++b) wordButOne.push_back(b);
      sets.push_back(wordButOne);
      for (int b = 60; b < 70 && b < blocks; ++b) run.push_back(b);
      sets.push_back(all);
      sets.push_back(run);
      for (int b = 3; b < blocks; b += 7) sets.push_back({b});
      for (const std::vector<int>& set : sets) {
        uint64_t record[2] = {0, 0};
        for (int b = blocks; b < 128; ++b) record[b / 64] |= uint64_t{1} << (b % 64);
        for (int b : set) record[b / 64] |= uint64_t{1} << (b % 64);
        std::vector<uint64_t> mask((size_t)words + 1, 0xA5A5A5A5A5A5A5A5u);
        posix_layer::recordChunks(record, grain, width, mask.data());
        EXPECT_EQ(mask[(size_t)words], 0xA5A5A5A5A5A5A5A5u) << "wrote past the mask";
        for (int c = 0; c < words * 64; ++c) {
          bool expected = false;
          for (int b : set) {
            const int left = b * grain, right = std::min(width, (b + 1) * grain) - 1;
            expected |= c < chunks && left <= 16 * c + 15 && right >= 16 * c;
          }
          ASSERT_EQ((mask[(size_t)c / 64] >> (c % 64) & 1) != 0, expected) << "chunk " << c;
        }
      }
    }
  }
}

// Black written the way the converters store, whatever the alignment:
// exactly `width` zeros, nothing before or after.
TEST(BlackRow, WritesExactlyItsPixels) {
  for (int offset = 0; offset < 4; ++offset)
    for (int width = 0; width <= 40; ++width) {
      std::vector<uint32_t> row(48, kSentinel);
      posix_layer::blackRow(row.data() + 1 + offset, width);
      posix_layer::finishRows();
      for (int x = 0; x < 48; ++x) {
        const bool inside = x >= 1 + offset && x < 1 + offset + width;
        ASSERT_EQ(row[(size_t)x], inside ? 0u : kSentinel)
            << "offset " << offset << ", width " << width << ", pixel " << x;
      }
    }
}

}  // namespace
