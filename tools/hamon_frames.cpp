// hamon-frames: renders the animation without a window, to files.
//
//   hamon-frames --size WxH --frames N [--bmp DIR] [--png FILE]
#include <png.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "raster_image.h"
#include "ripple_field.h"

namespace {

const char kUsage[] = "usage: hamon-frames --size WxH --frames N [--bmp DIR] [--png FILE]\n";

int badArgument(const std::string& message) {
  std::fprintf(stderr, "hamon-frames: %s\n%s", message.c_str(), kUsage);
  return 2;
}

int cannotWrite(const std::string& path, int error) {
  std::fprintf(stderr, "hamon-frames: cannot write %s: %s\n", path.c_str(), std::strerror(error));
  return 1;
}

// A whole decimal number in [low, high], nothing else.
bool parseNumber(const char* text, long low, long high, long* value) {
  if (*text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (errno || *end != '\0' || v < low || v > high) return false;
  *value = v;
  return true;
}

bool parseSize(const char* text, long* width, long* height) {
  const char* x = std::strchr(text, 'x');
  if (!x) return false;
  std::string w(text, x);
  return parseNumber(w.c_str(), 1, 32767, width) && parseNumber(x + 1, 1, 32767, height);
}

void put16(std::vector<unsigned char>& out, unsigned v) {
  out.push_back(v & 0xFF);
  out.push_back((v >> 8) & 0xFF);
}
void put32(std::vector<unsigned char>& out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back((v >> (8 * k)) & 0xFF);
}

// The 14-byte file header and the 40-byte header the saver hands to the display.
std::vector<unsigned char> bmpHeaders(const RasterImage& image) {
  uint32_t pixelBytes = static_cast<uint32_t>(image.stride()) * image.height();
  std::vector<unsigned char> out;
  out.push_back('B');
  out.push_back('M');
  put32(out, 14 + 40 + pixelBytes);
  put32(out, 0);
  put32(out, 14 + 40);
  put32(out, 40);
  put32(out, static_cast<uint32_t>(screenWidth));
  put32(out, static_cast<uint32_t>(screenHeight));
  put16(out, 1);
  put16(out, 24);
  put32(out, 0);  // BI_RGB
  put32(out, 0);  // image size
  put32(out, 1);  // pixels per metre
  put32(out, 1);
  put32(out, 0);
  put32(out, 0);
  return out;
}

// Closes a written file; on any failure removes it, so no partial file is
// left behind, and reports the system's reason.
int finishFile(FILE* file, const std::string& path, bool ok) {
  int error = errno;
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    std::remove(path.c_str());
    return cannotWrite(path, error ? error : EIO);
  }
  return 0;
}

int writeBmp(const std::string& path, const RasterImage& image) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return cannotWrite(path, errno);
  std::vector<unsigned char> headers = bmpHeaders(image);
  size_t pixelBytes = static_cast<size_t>(image.stride()) * image.height();
  bool ok = std::fwrite(headers.data(), 1, headers.size(), file) == headers.size() &&
            std::fwrite(image.pixels(), 1, pixelBytes, file) == pixelBytes;
  return finishFile(file, path, ok);
}

int writePng(const std::string& path, const RasterImage& image) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return cannotWrite(path, errno);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<unsigned char> row(3 * static_cast<size_t>(image.width()));
  bool ok = png && info;
  // libpng reports errors by longjmp; nothing here needs unwinding.
  if (ok && setjmp(png_jmpbuf(png))) ok = false;
  if (ok) {
    png_init_io(png, file);
    png_set_IHDR(png, info, image.width(), image.height(), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height(); ++y) {
      const unsigned char* src = image.rowPointer(y);
      for (int x = 0; x < image.width(); ++x) {
        row[3 * x] = src[3 * x + 2];
        row[3 * x + 1] = src[3 * x + 1];
        row[3 * x + 2] = src[3 * x];
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  return finishFile(file, path, ok);
}

std::string frameName(const std::string& dir, long frame) {
  char name[32];
  std::snprintf(name, sizeof name, "frame%04ld.bmp", frame);
  return dir + "/" + name;
}

}  // namespace

int main(int argc, char** argv) {
  long width = 0, height = 0, frames = -1;
  const char* bmpDir = nullptr;
  const char* pngFile = nullptr;
  bool haveSize = false;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option != "--size" && option != "--frames" && option != "--bmp" && option != "--png")
      return badArgument("unknown argument '" + option + "'");
    if (i + 1 >= argc) return badArgument(option + " needs a value");
    const char* value = argv[++i];
    if (option == "--size") {
      if (!parseSize(value, &width, &height))
        return badArgument("--size '" + std::string(value) +
                           "' is not WxH with W and H from 1 to 32767");
      haveSize = true;
    } else if (option == "--frames") {
      if (!parseNumber(value, 0, 1000000000L, &frames))
        return badArgument("--frames '" + std::string(value) + "' is not a whole number");
    } else if (option == "--bmp") {
      if (!*value) return badArgument("--bmp needs a directory");
      bmpDir = value;
    } else {
      if (!*value) return badArgument("--png needs a file name");
      pngFile = value;
    }
  }
  if (!haveSize) return badArgument("--size is missing");
  if (frames < 0) return badArgument("--frames is missing");

  screenWidth = static_cast<int16_t>(width);
  screenHeight = static_cast<int16_t>(height);
  RippleField::reset();
  if (!frameImage.create(screenWidth, screenHeight, 24)) {
    std::fprintf(stderr, "hamon-frames: cannot allocate a %ldx%ld image\n", width, height);
    return 1;
  }
  for (long frame = 1; frame <= frames; ++frame) {
    RippleField::advanceFrame();
    if (bmpDir) {
      int status = writeBmp(frameName(bmpDir, frame), frameImage);
      if (status) return status;
    }
  }
  if (pngFile) return writePng(pngFile, frameImage);
  return 0;
}
