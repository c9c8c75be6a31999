// SPDX-License-Identifier: MIT
// RasterImage: a 24-bit bottom-up device-independent bitmap in memory, with
// clipped pixel, span, rectangle, disc and ring primitives.
//
// Coordinates are top-down (row 0 is the top of the screen); storage is
// bottom-up (row y starts at (height - y - 1) * stride). Pixels are stored
// blue, green, red; colour arguments are given red, green, blue, each 0..255.
#ifndef HAMON_IMAGE_RASTER_IMAGE_H
#define HAMON_IMAGE_RASTER_IMAGE_H

#include <cstdint>

class RasterImage {
 public:
  RasterImage() = default;
  ~RasterImage();
  RasterImage(const RasterImage&) = delete;
  RasterImage& operator=(const RasterImage&) = delete;

  // Gives the image black storage of width x height at one of the depths
  // 1, 3, 4, 8, 16, 24, 48. Returns 1 on success. An unknown depth returns 0
  // and leaves the image as it was; any other failure leaves it empty.
  int create(int width, int height, int depth);
  // Releases the storage; safe on an empty image and more than once.
  void destroy();

  int height() const { return height_; }
  int width() const { return width_; }
  int stride() const { return stride_; }
  int depth() const { return depth_; }
  // Read-only views of the pixels: they change only through the primitives
  // below. Start of the pixel block (the bottom row), or null when empty.
  const unsigned char* pixels() const { return pixels_; }
  // First byte of top-down row y, or null when y is outside the image.
  const unsigned char* rowPointer(int y) const;
  // Each row keeps its extent: the columns that may hold a non-black pixel,
  // in blocks of extentGrain() columns (a power of two, so that a row has at
  // most 128 blocks; 1 on an image up to 128 pixels wide). Empty after
  // create; a colour drawn adds the blocks it touches, black drawn over a
  // whole block removes it, and a black fill writes only inside the extent,
  // so the frame clear costs what the last frame drew.
  int extentGrain() const { return 1 << grainShift_; }
  // Whether column x of row y lies in the row's extent (false outside the image).
  bool inExtent(int x, int y) const;

  // The extents as a display reads them, given only the pixel block it was
  // handed: `words` holds wordsPerRow 64-bit words for each top-down row y
  // from words + y * wordsPerRow, bit k of a row's words set when its block
  // k, columns k * grain to (k + 1) * grain - 1, may hold a colour (a pixel
  // outside every set block is black); width, height and stride are the
  // image's, for the display to check that the block it was handed is read
  // as this image. The record belongs to the live image whose pixel block
  // starts at `pixels`; for any other address (a buffer of no image, a block
  // of an image since destroyed) words is null. It stays valid until that
  // image's next primitive, create or destroy.
  struct ExtentRecord {
    const uint64_t* words;
    int wordsPerRow;
    int grain;
    int width, height, stride;
  };
  static ExtentRecord extentRecordOf(const void* pixels);

  // Returns 1 if the pixel was written (depth 24, inside the image).
  int setPixel(int x, int y, int r, int g, int b);
  // Overwrite / saturating add over columns min(x1,x2)..max(x1,x2) of row y,
  // clipped to the image.
  void fillSpan(int x1, int x2, int y, int r, int g, int b);
  void addSpan(int x1, int x2, int y, int r, int g, int b);
  // fillSpan(x1, x2, row) for every row between y1 and y2, clipped.
  void fillRect(int x1, int y1, int x2, int y2, int r, int g, int b);

  // The disc and ring primitives take any int centre and radius and cost at
  // most the image's rows (plus a few thousand steps), whatever the radius.
  //
  // Solid disc of radius n (overwrites); a radius of 0 or less is the centre
  // pixel.
  void fillDisc(int cx, int cy, int n, int r, int g, int b);
  // Writes the disc's left/right column (inclusive, unclipped) for every row
  // of it that lies inside the image; a radius of 0 or less writes the
  // centre's row, cx. Returns 0 when either array is null. A column beyond
  // the int range is stored as the nearest int, INT_MIN on the left and
  // INT_MAX on the right: the stored run is the row's run within the int
  // range, and clipping it to any image's columns gives what the exact
  // columns would.
  int traceDiscExtents(int cx, int cy, int n, int* left, int* right) const;
  // Adds the colour, saturating, to the band between the circles of radius
  // min(r1, r2) and max(r1, r2), both included; equal radii fill a disc. An
  // inner radius of 0 is the centre (its row's runs both take it); a
  // negative one leaves no hole.
  void addRing(int cx, int cy, int r1, int r2, int r, int g, int b);

  // One ring of a frame: the band of addRing(cx, cy, inner, outer, red,
  // green, blue), for inner < outer.
  struct Ring {
    int cx, cy, inner, outer, red, green, blue;
  };
  // A frame of rings in one pass over the rows: the image is left as a
  // black fillRect over all of it and then addRing for each ring would leave
  // it, pixels and extents alike. The rows are taken in bands from the top;
  // a band's last extents are cleared and every ring crossing it adds its
  // runs there, so each line is fetched once a frame. The saturating adds
  // give min(255, sum) in any order. A ring whose inner radius is not below
  // its outer one draws nothing. Rings of outer radius up to 255 read their
  // half-widths from tables built on the first call; wider ones, and any
  // beyond the first 64 of the others, are added by addRing after the pass.
  // Allocates nothing.
  void clearAndAddRings(const Ring* rings, int count);

  // The ring primitive's span tables, one entry per row.
  int* outerLeft() const { return outerLeft_; }
  int* outerRight() const { return outerRight_; }
  int* innerLeft() const { return innerLeft_; }
  int* innerRight() const { return innerRight_; }

 private:
  static constexpr int kExtentWords = 2;  // a row's words of extent bits
  bool drawable() const { return depth_ == 24 && pixels_ != nullptr; }
  unsigned char* row(int y) const;
  // Columns lo..hi (clipped) of row y now hold a colour; of rows top..bottom, black.
  void widen(int y, int lo, int hi);
  void blacken(int top, int bottom, int lo, int hi);
  // traceDiscExtents' stores for a radius n > 0.
  void traceRows(int cx, int cy, int n, int* left, int* right) const;

  unsigned char* pixels_ = nullptr;
  int depth_ = 0;
  int stride_ = 0;
  int width_ = 0;
  int height_ = 0;
  int* outerLeft_ = nullptr;
  int* outerRight_ = nullptr;
  int* innerLeft_ = nullptr;
  int* innerRight_ = nullptr;
  // kExtentWords words a row; bit k of a row's words is block k.
  uint64_t* extents_ = nullptr;
  int grainShift_ = 0;
  // The images with storage, for extentRecordOf: a list through nextLive_.
  static RasterImage* liveImages_;
  RasterImage* nextLive_ = nullptr;
};

// The program's one image: constructed empty before the entry runs, given
// storage by the saver window and stripped of it when the window goes.
extern RasterImage frameImage;

#endif
