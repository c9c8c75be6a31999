// SPDX-License-Identifier: MIT
// hamon-frames as a user runs it: arguments, errors, and files that hold
// exactly the frames the animation draws.
#include <dirent.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "raster_image.h"
#include "ripple_field.h"
#include "temporary_directory.h"

namespace {

// Runs the hamon-frames program through the shell and checks its exit status, its stderr and the
// files it leaves behind. runFrames starts the program and returns a Result, the small file
// helpers read back what was written, and renderFrames draws the same frames in this process as
// the reference for the byte comparisons. The tests that write files take a fresh directory from
// FramesTest, and paths have to be built from its current value. In the expected statuses, 2
// stands for bad arguments and 1 for output that could not be written.
struct Result {
  int status;
  std::string err;
};

// Runs hamon-frames with the given arguments (shell words) and captures stderr;
// `shellPrefix` runs first in the same shell (limits, then "exec ").
Result runFrames(const std::string& args, const std::string& shellPrefix = "") {
  // The file has to exist only to reserve a unique name; the shell opens it again through "2>".
  // That redirection comes after `args`, so a caller may end its arguments with ">file" to catch
  // standard output as well.
  std::vector<char> pattern = temporaryPattern("hamon-frames-err");
  int fd = mkstemp(pattern.data());
  close(fd);
  const std::string errName = pattern.data();
  std::string command = shellPrefix + HAMON_FRAMES + " " + args + " 2>" + errName;
  int raw = std::system(command.c_str());
  std::ifstream in(errName);
  std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(errName.c_str());
  // -1 marks a run that did not end by exiting, such as one ended by a signal, so it can match
  // none of the expected statuses.
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, err};
}

// A file that cannot be opened gives an empty vector, not an error, so callers check the size or
// the contents.
std::vector<unsigned char> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
}

// The stream is a temporary, destroyed at the end of the statement, so the text is flushed and the
// file closed before the program runs. An existing file is truncated first.
void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const std::string& path) {
  std::vector<unsigned char> b = readFile(path);
  return std::string(b.begin(), b.end());
}

// The names in a directory, sorted, without "." and "..".
std::vector<std::string> listDir(const std::string& dir) {
  // Stays empty when the directory cannot be opened.
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        names.push_back(e->d_name);
    closedir(d);
  }
  // readdir returns names in no particular order; sorting lets the tests compare whole lists with
  // ==.
  std::sort(names.begin(), names.end());
  return names;
}

// Begins a read but never decodes the pixels, so this shows that the file starts as a PNG, not
// that its image data is complete. libpng needs the struct zeroed and the version set before the
// first call, and png_image_free drops the unfinished read.
bool isPng(const std::string& path) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  bool ok = png_image_begin_read_from_file(&image, path.c_str()) != 0;
  png_image_free(&image);
  return ok;
}

// Little-endian, whatever the host's order: the bytes 4E 01 00 00 give 0x4E + 0x100 = 334. The top
// byte is cast first because a value of 128 or more, shifted by 24 as an int, would not fit. The
// index is not checked, so the caller must know that at + 3 is inside the vector.
uint32_t le32(const std::vector<unsigned char>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
unsigned le16(const std::vector<unsigned char>& b, size_t at) {
  return b[at] | b[at + 1] << 8;
}

// The pixel blocks of frames 1..n as the animation draws them in this process.
std::vector<std::vector<unsigned char>> renderFrames(int width, int height, int n) {
  // State shared with the animation code: seed and screen size are set before reset(), so each
  // call starts from the same point and draws the same sequence. The program's files can equal
  // these frames only if it starts from the same seed.
  rippleRandomState = 1;
  screenWidth = static_cast<int16_t>(width);
  screenHeight = static_cast<int16_t>(height);
  RippleField::reset();
  frameImage.create(width, height, 24);
  std::vector<std::vector<unsigned char>> frames;
  for (int i = 0; i < n; ++i) {
    RippleField::advanceFrame();
    // Each frame is copied because the next advanceFrame() draws into the same frameImage. The
    // copy covers whole rows of stride() bytes, padding included.
    frames.emplace_back(frameImage.pixels(),
                        frameImage.pixels() + frameImage.stride() * frameImage.height());
  }
  // Frees the shared image, so a later call can create one of another size.
  frameImage.destroy();
  return frames;
}

// Gives each test a directory of its own and removes it with everything in it. Some tests also
// call TearDown() and SetUp() themselves between cases; `dir` then names a new directory, and
// paths built from the old one are stale.
class FramesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = makeTemporaryDirectory("hamon-frames-test");
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
  std::string dir;
};

// Only the first line must name the argument at fault; the usage text has to start on a line of
// its own after it.
TEST(FramesArguments, BadArgumentsNameTheArgumentThenShowUsage) {
  struct Case {
    const char* args;
    const char* named;
  };
  // The cases sit at the edges: 32768 is one more than an int16_t holds, the type of the screen
  // size; a trailing --frames has no value; '' reaches the program as an empty argument; and a
  // changed share from frame 6 lies past the last of 5 frames.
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
      {"--size 64x48 --frames 5 --changed-share", "--changed-share"},
      {"--size 64x48 --frames 5 --changed-share 0", "--changed-share"},
      {"--size 64x48 --frames 5 --changed-share 2.5", "--changed-share"},
      {"--size 64x48 --frames 5 --changed-share 6", "--changed-share"},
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

// "--version" alone prints the project's version; beside the other
// arguments it is an unknown one.
TEST(FramesArguments, VersionStandsAlone) {
  char outName[] = "/tmp/hamon-frames-out-XXXXXX";
  close(mkstemp(outName));
  // The ">" is read by the shell, so standard output goes to outName while runFrames still
  // captures stderr.
  Result r = runFrames(std::string("--version >") + outName);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readText(outName), "hamon-frames " HAMON_PROJECT_VERSION "\n");
  EXPECT_EQ(r.err, "");
  unlink(outName);

  r = runFrames("--version --size 64x48 --frames 1");
  EXPECT_EQ(r.status, 2);
  // 42 is the length of the quoted text, so this compares just the start of the message and leaves
  // the rest open.
  EXPECT_EQ(r.err.compare(0, 42, "hamon-frames: unknown argument '--version'"), 0) << r.err;
  // On Linux every write to /dev/full fails with "no space left", so status 1 shows that the
  // program notices when its output was not written.
  r = runFrames("--version >/dev/full");
  EXPECT_EQ(r.status, 1) << "a version that cannot be written is no success";
}

TEST(FramesArguments, AFrameCountSaysWhetherItIsNotANumberOrOutOfRange) {
  struct Case {
    const char* frames;
    const char* reason;
  };
  // The 23-digit count does not fit in 64 bits, yet must be reported as out of range, not as a
  // malformed number. "+3" is refused although strtol would accept it.
  const Case cases[] = {
      {"1000000001", "is out of range (0 to 1000000000)"},
      {"99999999999999999999999", "is out of range (0 to 1000000000)"},
      {"2x", "is not a whole number"},
      {"-1", "is not a whole number"},
      {"+3", "is not a whole number"},
  };
  for (const Case& c : cases) {
    Result r = runFrames(std::string("--size 8x8 --frames ") + c.frames);
    EXPECT_EQ(r.status, 2) << c.frames;
    std::string first = r.err.substr(0, r.err.find('\n'));
    EXPECT_EQ(first, std::string("hamon-frames: --frames '") + c.frames + "' " + c.reason);
  }
  // The largest count passes: the complaint is about the size that follows.
  Result largest = runFrames("--frames 1000000000 --size 0x8");
  // The invalid size 0x8 also keeps the run short: it stops at the arguments, before any of the
  // billion frames is drawn.
  EXPECT_EQ(largest.status, 2);
  EXPECT_EQ(largest.err.rfind("hamon-frames: --size", 0), 0u) << largest.err;
}

TEST_F(FramesTest, UnwritableFilesNameTheFileAndTheReason) {
  Result png = runFrames("--size 16x8 --frames 1 --png " + dir + "/missing/out.png");
  EXPECT_EQ(png.status, 1);
  EXPECT_NE(png.err.find(dir + "/missing/out.png"), std::string::npos) << png.err;
  EXPECT_NE(png.err.find("No such file or directory"), std::string::npos) << png.err;

  // --bmp takes a folder, so the error has to name the first file that was to be made in it.
  Result bmp = runFrames("--size 16x8 --frames 2 --bmp " + dir + "/missing");
  EXPECT_EQ(bmp.status, 1);
  EXPECT_NE(bmp.err.find(dir + "/missing/frame0001.bmp"), std::string::npos) << bmp.err;
}

// A PNG target that can never be written is refused before the first frame:
// the frames that --bmp would write beside it are never written, and the
// refusal is the same one line as after rendering.
TEST_F(FramesTest, AnUnwritablePngTargetIsRefusedBeforeTheFirstFrame) {
  struct Case {
    const char* name;
    std::string target;
    std::string reason;
  };
  const Case cases[] = {
      {"a directory", dir, "not a regular file"},
      {"a device", "/dev/null", "not a regular file"},
      {"a missing folder", dir + "/missing/out.png", "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string frames = dir + "/frames";
    // Emptied for every case, so a frame written in one case cannot be mistaken for one from the
    // next.
    std::system(("rm -rf " + frames + " && mkdir " + frames).c_str());
    Result r = runFrames("--size 16x8 --frames 3 --bmp " + frames + " --png " + c.target);
    EXPECT_EQ(r.status, 1);
    // Comparing the whole of stderr also proves that no usage text or second message follows.
    EXPECT_EQ(r.err, "hamon-frames: cannot write " + c.target + ": " + c.reason + "\n");
    EXPECT_EQ(listDir(frames), std::vector<std::string>{}) << "frames rendered first";
  }
  EXPECT_EQ(listDir(dir), std::vector<std::string>{"frames"}) << "a temporary file left behind";
}

// The changed share is the mean, over frames FROM..N, of the pixels that
// differ from the frame before (frame 1's is the black image), in percent of
// the screen.
TEST_F(FramesTest, TheChangedShareIsTheMeanShareOfPixelsThatDifferFromTheFrameBefore) {
  const int width = 50, height = 30, frames = 40;
  const auto drawn = renderFrames(width, height, frames);
  // 50 pixels of 3 bytes are 150, rounded up to a multiple of 4: each row has 2 bytes of padding,
  // which the pixel loop never reaches.
  const int stride = 152;
  ASSERT_EQ(drawn[0].size(), static_cast<size_t>(stride) * height);
  // 1 brings in the black image before the first frame, 11 starts part way, and 40 leaves a single
  // frame to average.
  for (int from : {1, 11, frames}) {
    SCOPED_TRACE(from);
    long changed = 0;
    for (int frame = from; frame <= frames; ++frame) {
      const std::vector<unsigned char> black(drawn[0].size(), 0);
      // Frames count from 1 but the vector from 0: frame 11 is drawn[10], and the one before it
      // drawn[9].
      const std::vector<unsigned char>& now = drawn[frame - 1];
      const std::vector<unsigned char>& before = frame == 1 ? black : drawn[frame - 2];
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          const size_t at = static_cast<size_t>(y) * stride + 3 * x;
          // A pixel counts once, however many of its three bytes differ.
          changed += std::memcmp(&now[at], &before[at], 3) != 0;
        }
    }
    // With no change at all, a program that always printed 0.000 would pass.
    ASSERT_GT(changed, 0);
    char expected[32];
    // From frame 11 there are 30 frames of 1500 pixels, 45000 in all, so 4500 changed pixels would
    // print as 10.000.
    std::snprintf(expected, sizeof expected, "%.3f\n",
                  100.0 * changed / (static_cast<double>(width) * height * (frames - from + 1)));
    const std::string out = dir + "/share";
    Result r =
        runFrames("--size 50x30 --frames 40 --changed-share " + std::to_string(from) + " >" + out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readText(out), expected);
  }
}

TEST_F(FramesTest, BmpFilesHoldTheHeadersAndTheFramesByteForByte) {
  const int width = 13, height = 7, frames = 12;
  ASSERT_EQ(runFrames("--size 13x7 --frames 12 --bmp " + dir).status, 0);
  auto expected = renderFrames(width, height, frames);
  for (int i = 1; i <= frames; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame%04d.bmp", i);
    auto file = readFile(dir + name);
    // A row of 13 pixels is 39 bytes, padded to 40, so a file is 54 + 40 * 7 = 334 bytes. The
    // check must be fatal: the header reads below do not test their offsets.
    ASSERT_EQ(file.size(), 14u + 40u + 40u * height) << name;
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(le32(file, 2), file.size());
    EXPECT_EQ(le32(file, 10), 54u);
    EXPECT_EQ(le32(file, 14), 40u);
    EXPECT_EQ(le32(file, 18), static_cast<uint32_t>(width));
    // A positive height means that rows are stored bottom first, the order frameImage keeps, so
    // the block can be compared without reordering.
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
  // Frame 12 is the last one asked for; a thirteenth file would mean one frame too many.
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
  // Set before PNG_IMAGE_SIZE, which computes the buffer size from the format, and before the read
  // is finished, which converts the pixels to it.
  image.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
  const int stride = 152;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int k = 0; k < 3; ++k)
        ASSERT_EQ(rgb[(y * width + x) * 3 + k], expected[(height - 1 - y) * stride + 3 * x + 2 - k])
            << x << "," << y;
  // Guards against two all-black images agreeing with each other.
  int lit = 0;
  for (unsigned char v : rgb) lit += v != 0;
  EXPECT_GT(lit, 0);
}

// What a node is before a run, to see that the run left it as it was.
struct NodeState {
  bool exists;
  dev_t dev;
  // Together with the device this identifies the node, so a file replaced by another of the same
  // name and mode is noticed.
  ino_t ino;
  mode_t mode;
  std::string link;
};

NodeState nodeState(const std::string& path) {
  struct stat st;
  NodeState s = {};
  // lstat describes a link itself; stat would follow it and miss a link that had been replaced by
  // a file.
  s.exists = lstat(path.c_str(), &st) == 0;
  if (!s.exists) return s;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.mode = st.st_mode;
  if (S_ISLNK(st.st_mode)) {
    char target[256] = {};
    // readlink adds no terminating zero, so its returned length sets the string. Targets longer
    // than 255 bytes are cut.
    ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n > 0) s.link.assign(target, n);
  }
  return s;
}

// Contents are not compared. Two missing nodes count as the same, since nodeState leaves their
// other fields zero.
bool sameNode(const NodeState& a, const NodeState& b) {
  return a.exists == b.exists && a.dev == b.dev && a.ino == b.ino && a.mode == b.mode &&
         a.link == b.link;
}

// A target that is not a regular file is refused with one line and left
// exactly as it was: neither removed nor replaced nor written, and no
// temporary file is left beside it.
TEST_F(FramesTest, TargetsThatAreNotRegularFilesAreRefusedAndLeftAlone) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas can capture nothing and get the path and directory
    // as arguments.
    bool (*make)(const std::string& path, const std::string& dir);
  };
  const Case cases[] = {
      {"a FIFO",
       [](const std::string& p, const std::string&) { return mkfifo(p.c_str(), 0600) == 0; }},
      {"a directory",
       [](const std::string& p, const std::string&) { return mkdir(p.c_str(), 0700) == 0; }},
      {"a link to a character device",
       [](const std::string& p, const std::string&) {
         return symlink("/dev/null", p.c_str()) == 0;
       }},
      {"a link to a directory",
       [](const std::string& p, const std::string& dir) {
         // The relative target "sub" is resolved from the link's own folder, which is `dir`.
         return mkdir((dir + "/sub").c_str(), 0700) == 0 && symlink("sub", p.c_str()) == 0;
       }},
      {"a link to nothing",
       [](const std::string& p, const std::string&) { return symlink("nowhere", p.c_str()) == 0; }},
      {"a link to standard output",
       [](const std::string& p, const std::string&) {
         // /proc/self means whichever process opens it, so the link leads to the program's own
         // standard output, not the test's.
         return symlink("/proc/self/fd/1", p.c_str()) == 0;
       }},
      // A copy of /dev/full's node where the system allows one (as root).
      {"a character device",
       [](const std::string& p, const std::string&) {
         return mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 7)) == 0;
       }},
  };
  for (const Case& c : cases) {
    for (bool png : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (png ? ", --png" : ", --bmp"));
      TearDown();
      SetUp();
      // Built only after SetUp(), which has just changed `dir`. The --bmp target is the first
      // frame's file, the first one the program would have to write.
      std::string target = png ? dir + "/out.png" : dir + "/frame0001.bmp";
      if (!c.make(target, dir)) {
        // Creating a device node needs privileges, so EPERM skips that case; any other failure to
        // prepare a target fails the test.
        ASSERT_EQ(errno, EPERM) << "only a device node may be beyond this user";
        continue;
      }
      NodeState before = nodeState(target);
      // Taken after the target is made, so the list includes "sub" where a case creates it.
      std::vector<std::string> names = listDir(dir);
      // Opening a FIFO for writing would wait for a reader: not for ever.
      Result r = runFrames("--size 64x48 --frames 3 " + (png ? "--png " + target : "--bmp " + dir),
                           "exec timeout 20 ");
      // If the program hung on the target, timeout would end it and exit with 124, which fails
      // here.
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "hamon-frames: cannot write " + target + ": not a regular file\n");
      EXPECT_TRUE(sameNode(nodeState(target), before));
      EXPECT_EQ(listDir(dir), names);
    }
  }
}

// A write that fails part way (here the file size limit, as a full disk
// would) leaves the target as it was and no temporary file, and says so once:
// no word of libpng's own.
TEST_F(FramesTest, AFailedWriteKeepsTheOldFileAndRemovesOnlyItsOwnTemporaryFile) {
  // Past the limit the kernel sends SIGXFSZ, which would kill the program. Ignoring it, a setting
  // that survives exec, makes the write fail with EFBIG instead. The limit of one block also
  // covers the captured stderr, whose single line fits.
  const std::string limit = "trap '' XFSZ; ulimit -f 1; exec ";
  for (bool png : {true, false}) {
    SCOPED_TRACE(png ? "--png" : "--bmp");
    TearDown();
    SetUp();
    std::string target = png ? dir + "/out.png" : dir + "/frame0001.bmp";
    writeFile(target, "the user's own file");
    // A 320x240 BMP takes 54 + 960 * 240 = 230454 bytes, far over the limit, so the very first
    // frame's file fails.
    Result r = runFrames("--size 320x240 --frames 20 " + (png ? "--png " + target : "--bmp " + dir),
                         limit);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "hamon-frames: cannot write " + target + ": " + std::strerror(EFBIG) + "\n");
    EXPECT_EQ(readText(target), "the user's own file");
    EXPECT_EQ(listDir(dir), std::vector<std::string>{png ? "out.png" : "frame0001.bmp"});
  }
}

TEST_F(FramesTest, ALinkToARegularFileIsWrittenThroughAndStaysALink) {
  const std::string file = dir + "/real.png", link = dir + "/link.png";
  writeFile(file, "old");
  // 0640 differs from the 0644 a new file gets under the common umask 022, so permissions that
  // were not carried over would show.
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  ASSERT_EQ(symlink("real.png", link.c_str()), 0);
  ASSERT_EQ(runFrames("--size 32x24 --frames 5 --png " + link).status, 0);
  NodeState linkState = nodeState(link);
  EXPECT_TRUE(S_ISLNK(linkState.mode));
  EXPECT_EQ(linkState.link, "real.png");
  EXPECT_TRUE(isPng(file));
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "the replaced file's permissions are kept";
  // Both names and nothing else: the link was not replaced, and no temporary file stayed beside
  // it.
  EXPECT_EQ(listDir(dir), (std::vector<std::string>{"link.png", "real.png"}));
}

TEST_F(FramesTest, ANewFileGetsTheUsualPermissionsAndReplacesAnOldOneWhole) {
  const std::string path = dir + "/out.png";
  // Under umask 027 an ordinary new file gets 0666 without those bits, 0640. A file left with
  // mkstemp's 0600 would fail the check below.
  ASSERT_EQ(runFrames("--size 32x24 --frames 5 --png " + path, "umask 027; exec ").status, 0);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_TRUE(isPng(path));
  // Much longer than the new image, whose raw pixels are only 32 * 24 * 3 = 2304 bytes, so writing
  // over the start without truncating would leave a tail that the size check finds.
  writeFile(path, std::string(100000, 'x'));
  ASSERT_EQ(runFrames("--size 32x24 --frames 5 --png " + path).status, 0);
  EXPECT_TRUE(isPng(path));
  EXPECT_LT(readFile(path).size(), 100000u) << "nothing of the old, longer file is left";
  EXPECT_EQ(listDir(dir), std::vector<std::string>{"out.png"});
}

}  // namespace
