// SPDX-License-Identifier: MIT
// hamon-frames: renders the animation without a window, to files.
//
//   hamon-frames --size WxH --frames N [--bmp DIR] [--png FILE]
//                [--changed-share FROM]
//   hamon-frames --version
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hamon_version.h"
#include "raster_image.h"
#include "ripple_field.h"

namespace {

const long kMaxFrames = 1000000000L;
const char kUsage[] =
    "usage: hamon-frames --size WxH --frames N [--bmp DIR] [--png FILE]\n"
    "                    [--changed-share FROM]\n"
    "       hamon-frames --version\n";

int badArgument(const std::string& message) {
  std::fprintf(stderr, "hamon-frames: %s\n%s", message.c_str(), kUsage);
  return 2;
}

int cannotWrite(const std::string& path, int error) {
  std::fprintf(stderr, "hamon-frames: cannot write %s: %s\n", path.c_str(), std::strerror(error));
  return 1;
}

enum class Number { Ok, NotWhole, OutOfRange };

// A whole decimal number (digits only) in [low, high].
Number parseNumber(const char* text, long low, long high, long* value) {
  if (*text < '0' || *text > '9') return Number::NotWhole;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (*end != '\0') return Number::NotWhole;
  if (errno == ERANGE || v < low || v > high) return Number::OutOfRange;
  *value = v;
  return Number::Ok;
}

bool parseSize(const char* text, long* width, long* height) {
  const char* x = std::strchr(text, 'x');
  if (!x) return false;
  std::string w(text, x);
  return parseNumber(w.c_str(), 1, 32767, width) == Number::Ok &&
         parseNumber(x + 1, 1, 32767, height) == Number::Ok;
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

// A file written whole or not at all. It is written to a temporary file that
// this tool creates exclusively beside the target (never through a link) and
// renamed over the target only once every byte is on disk; on failure only
// that temporary file is removed. A target that exists must be a regular file
// (a link to one is written through, so the link stays); a device, a FIFO, a
// directory or a link to nothing is refused and left alone.
struct OutputFile {
  std::string path, target, temp;
  FILE* file = nullptr;
  int error = 0;  // the first failure's errno
};

mode_t currentUmask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

bool refuse(const std::string& path, const char* reason) {
  std::fprintf(stderr, "hamon-frames: cannot write %s: %s\n", path.c_str(), reason);
  return false;
}
bool refuse(const std::string& path, int error) {
  return refuse(path, std::strerror(error));
}

// Checks the target and creates the temporary file; false after saying why.
bool openOutput(OutputFile& out, const std::string& path) {
  out.path = out.target = path;
  struct stat st;
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists) {
    if (!S_ISREG(st.st_mode)) return refuse(path, "not a regular file");
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return refuse(path, errno);
    out.target = resolved;
    std::free(resolved);
  } else if (errno != ENOENT) {
    return refuse(path, errno);
  } else if (::lstat(path.c_str(), &st) == 0) {
    return refuse(path, "not a regular file");  // a link to nothing
  }
  size_t slash = out.target.rfind('/');
  size_t baseAt = slash == std::string::npos ? 0 : slash + 1;
  std::string name = out.target.substr(0, baseAt) + "." + out.target.substr(baseAt) + ".XXXXXX";
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  // mkostemp opens with O_CREAT | O_EXCL: an existing name, a link too, is never used.
  int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
  if (fd < 0) return refuse(path, errno);
  out.temp = buffer.data();
  // The permissions a new file gets, or those of the file it replaces.
  mode_t mode = exists ? st.st_mode & 07777 : 0666 & ~currentUmask();
  if (::fchmod(fd, mode) != 0 || !(out.file = ::fdopen(fd, "wb"))) {
    int error = errno;
    ::close(fd);
    ::unlink(out.temp.c_str());
    return refuse(path, error);
  }
  return true;
}

// Whether `path` can be written: the checks and the temporary file of a real
// write, the file removed again at once. Said why when it cannot.
bool canWrite(const std::string& path) {
  OutputFile out;
  if (!openOutput(out, path)) return false;
  std::fclose(out.file);
  ::unlink(out.temp.c_str());
  return true;
}

void outputFailed(OutputFile& out, int error) {
  if (!out.error) out.error = error ? error : EIO;
}

bool writeOutput(OutputFile& out, const void* data, size_t bytes) {
  if (!out.error && std::fwrite(data, 1, bytes, out.file) != bytes) outputFailed(out, errno);
  return !out.error;
}

// Puts every byte on disk and renames the temporary file over the target; on
// any failure removes the temporary file and says why. Returns the exit status.
int commitOutput(OutputFile& out) {
  if (!out.error && std::fflush(out.file) != 0) outputFailed(out, errno);
  if (!out.error && ::fsync(::fileno(out.file)) != 0) outputFailed(out, errno);
  if (std::fclose(out.file) != 0) outputFailed(out, errno);
  out.file = nullptr;
  if (!out.error && ::rename(out.temp.c_str(), out.target.c_str()) != 0) outputFailed(out, errno);
  if (out.error) {
    ::unlink(out.temp.c_str());
    return cannotWrite(out.path, out.error);
  }
  return 0;
}

size_t frameBytes(const RasterImage& image) {
  return static_cast<size_t>(image.stride()) * image.height();
}

int writeBmp(const std::string& path, const RasterImage& image) {
  OutputFile out;
  if (!openOutput(out, path)) return 1;
  std::vector<unsigned char> headers = bmpHeaders(image);
  size_t pixelBytes = static_cast<size_t>(image.stride()) * image.height();
  if (writeOutput(out, headers.data(), headers.size()))
    writeOutput(out, image.pixels(), pixelBytes);
  return commitOutput(out);
}

// libpng's errors end the write through its jump buffer, without a word of
// their own: the tool says what failed, once.
void pngError(png_structp png, png_const_charp) {
  outputFailed(*static_cast<OutputFile*>(png_get_io_ptr(png)), EIO);
  png_longjmp(png, 1);
}
void pngWarning(png_structp, png_const_charp) {}
void pngWrite(png_structp png, png_bytep data, size_t bytes) {
  if (!writeOutput(*static_cast<OutputFile*>(png_get_io_ptr(png)), data, bytes))
    png_longjmp(png, 1);
}
void pngFlush(png_structp) {}

int writePng(const std::string& path, const RasterImage& image) {
  OutputFile out;
  if (!openOutput(out, path)) return 1;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<unsigned char> row(3 * static_cast<size_t>(image.width()));
  if (!png || !info) {
    outputFailed(out, ENOMEM);
  } else if (setjmp(png_jmpbuf(png)) == 0) {
    // libpng reports errors by longjmp; nothing here needs unwinding.
    png_set_write_fn(png, &out, pngWrite, pngFlush);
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
  return commitOutput(out);
}

// The pixels that differ between two pixel blocks of `image`'s layout (the
// rows' padding is not looked at).
long differingPixels(const RasterImage& image, const unsigned char* before) {
  long count = 0;
  for (int y = 0; y < image.height(); ++y) {
    const unsigned char* now = image.rowPointer(y);
    const unsigned char* then = before + (now - image.pixels());
    for (int x = 0; x < 3 * image.width(); x += 3)
      count += now[x] != then[x] || now[x + 1] != then[x + 1] || now[x + 2] != then[x + 2];
  }
  return count;
}

std::string frameName(const std::string& dir, long frame) {
  char name[32];
  std::snprintf(name, sizeof name, "frame%04ld.bmp", frame);
  return dir + "/" + name;
}

}  // namespace

int main(int argc, char** argv) {
  long width = 0, height = 0, frames = -1, shareFrom = 0;
  const char* bmpDir = nullptr;
  const char* pngFile = nullptr;
  bool haveSize = false;
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::fputs("hamon-frames " HAMON_VERSION "\n", stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
  }
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option != "--size" && option != "--frames" && option != "--bmp" && option != "--png" &&
        option != "--changed-share")
      return badArgument("unknown argument '" + option + "'");
    if (i + 1 >= argc) return badArgument(option + " needs a value");
    const char* value = argv[++i];
    if (option == "--size") {
      if (!parseSize(value, &width, &height))
        return badArgument("--size '" + std::string(value) +
                           "' is not WxH with W and H from 1 to 32767");
      haveSize = true;
    } else if (option == "--frames") {
      Number parsed = parseNumber(value, 0, kMaxFrames, &frames);
      if (parsed == Number::NotWhole)
        return badArgument("--frames '" + std::string(value) + "' is not a whole number");
      if (parsed == Number::OutOfRange)
        return badArgument("--frames '" + std::string(value) + "' is out of range (0 to " +
                           std::to_string(kMaxFrames) + ")");
    } else if (option == "--changed-share") {
      if (parseNumber(value, 1, kMaxFrames, &shareFrom) != Number::Ok)
        return badArgument("--changed-share '" + std::string(value) +
                           "' is not a frame number from 1 on");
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
  if (shareFrom > frames)
    return badArgument("--changed-share " + std::to_string(shareFrom) + " is after the last frame");

  // A PNG target that cannot be written is refused before the frames are
  // rendered, not after.
  if (pngFile && !canWrite(pngFile)) return 1;

  screenWidth = static_cast<int16_t>(width);
  screenHeight = static_cast<int16_t>(height);
  RippleField::reset();
  if (!frameImage.create(screenWidth, screenHeight, 24)) {
    std::fprintf(stderr, "hamon-frames: cannot allocate a %ldx%ld image\n", width, height);
    return 1;
  }
  // The frame before, for the changed share: before the first, the black image.
  std::vector<unsigned char> before;
  if (shareFrom) before.assign(frameImage.pixels(), frameImage.pixels() + frameBytes(frameImage));
  long changed = 0;
  for (long frame = 1; frame <= frames; ++frame) {
    RippleField::advanceFrame();
    if (shareFrom && frame >= shareFrom - 1) {
      if (frame >= shareFrom) changed += differingPixels(frameImage, before.data());
      std::memcpy(before.data(), frameImage.pixels(), before.size());
    }
    if (bmpDir) {
      int status = writeBmp(frameName(bmpDir, frame), frameImage);
      if (status) return status;
    }
  }
  if (pngFile) {
    int status = writePng(pngFile, frameImage);
    if (status) return status;
  }
  if (shareFrom) {
    const double pixels = static_cast<double>(width) * height * (frames - shareFrom + 1);
    std::printf("%.3f\n", 100.0 * static_cast<double>(changed) / pixels);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
  }
  return 0;
}
