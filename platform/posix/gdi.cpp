// SPDX-License-Identifier: MIT
// Drawing: device capabilities, stock brushes, FillRect and the copy of a
// device-independent bitmap to a window.
#include <algorithm>

#include "display/display.h"
#include "layer_state.h"
#include "raster_image.h"
#include "windows_api.h"

using namespace posix_layer;

namespace {

struct StockBrush {
  uint32_t rgb;
  bool hollow;
};
StockBrush stockBrushes[] = {{0xFFFFFF, false}, {0xC0C0C0, false}, {0x808080, false},
                             {0x404040, false}, {0x000000, false}, {0, true}};

StockBrush* checkBrush(HBRUSH brush) {
  for (StockBrush& b : stockBrushes)
    if ((StockBrush*)brush == &b) return &b;
  return nullptr;
}

WindowRecord* windowOf(DeviceContext* dc) {
  return dc ? findWindow(dc->window) : nullptr;
}

}  // namespace

int WINAPI GetDeviceCaps(HDC dc, int index) {
  if (!checkDC(dc)) return 0;
  Display& d = display();
  switch (index) {
    case HORZRES:
      return d.screenWidth();
    case VERTRES:
      return d.screenHeight();
    case HORZSIZE:
      return d.screenWidth() * 254 / 960;
    case VERTSIZE:
      return d.screenHeight() * 254 / 960;
    case BITSPIXEL:
      return 32;
    case PLANES:
      return 1;
    case LOGPIXELSX:
    case LOGPIXELSY:
      return 96;
    default:
      return 0;
  }
}

HGDIOBJ WINAPI GetStockObject(int object) {
  if (object < WHITE_BRUSH || object > NULL_BRUSH) return nullptr;
  return &stockBrushes[object];
}

int WINAPI FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  DeviceContext* context = checkDC(dc);
  StockBrush* b = checkBrush(brush);
  if (!context || !rect || !b) return 0;
  WindowRecord* w = windowOf(context);
  if (!w) return 1;  // the screen itself is not ours to paint
  RECT r = {std::max(rect->left, 0), std::max(rect->top, 0), std::min(rect->right, (LONG)w->width),
            std::min(rect->bottom, (LONG)w->height)};
  if (!b->hollow && r.left < r.right && r.top < r.bottom) display().fillRect(w->native, r, b->rgb);
  return 1;
}

int WINAPI SetStretchBltMode(HDC dc, int mode) {
  DeviceContext* context = checkDC(dc);
  if (!context || mode < BLACKONWHITE || mode > HALFTONE) return 0;
  int previous = context->stretchMode;
  context->stretchMode = mode;
  return previous;
}

// Copies rows of a 24-bit BI_RGB bitmap to the window. The source rectangle
// is measured from the bitmap's lower-left corner for bottom-up bitmaps (a
// positive height) and from its top for top-down ones; `bits` holds the scan
// lines startScan .. startScan + lines - 1. Returns the number of rows copied.
int WINAPI SetDIBitsToDevice(HDC dc, int xDest, int yDest, DWORD width, DWORD height, int xSrc,
                             int ySrc, UINT startScan, UINT lines, const VOID* bits,
                             const BITMAPINFO* info, UINT colorUse) {
  DeviceContext* context = checkDC(dc);
  if (!context || !bits || !info || colorUse != DIB_RGB_COLORS) return 0;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biBitCount != 24 || h.biCompression != BI_RGB ||
      h.biWidth <= 0 || h.biHeight == 0 || h.biPlanes != 1)
    return 0;
  WindowRecord* w = windowOf(context);
  if (!w) return 0;
  const long bitmapHeight = h.biHeight < 0 ? -(long)h.biHeight : h.biHeight;
  const bool bottomUp = h.biHeight > 0;
  const ptrdiff_t stride = ((h.biWidth * 24L + 31) / 32) * 4;

  // Columns of the source inside the bitmap.
  long x0 = std::max<long>(xSrc, 0);
  long x1 = std::min<long>((long)xSrc + (long)width, h.biWidth);
  if (x0 >= x1) return 0;
  // Scan lines available: [scanLo, scanHi).
  long scanLo = std::max<long>(startScan, 0);
  long scanHi = std::min<long>((long)startScan + (long)lines, bitmapHeight);
  if (scanLo >= scanHi) return 0;
  // Destination row dy shows scan ySrc + height - 1 - dy (bottom-up) or ySrc + dy (top-down).
  long dyLo, dyHi;
  if (bottomUp) {
    dyLo = (long)ySrc + (long)height - scanHi;
    dyHi = (long)ySrc + (long)height - scanLo;
  } else {
    dyLo = scanLo - ySrc;
    dyHi = scanHi - ySrc;
  }
  dyLo = std::max<long>(dyLo, 0);
  dyHi = std::min<long>(dyHi, (long)height);
  if (dyLo >= dyHi) return 0;
  long firstScan = bottomUp ? (long)ySrc + (long)height - 1 - dyLo : (long)ySrc + dyLo;

  FrameRows rows;
  rows.first = (const BYTE*)bits + (firstScan - (long)startScan) * stride + x0 * 3;
  rows.step = bottomUp ? -stride : stride;
  rows.width = (int)(x1 - x0);
  rows.height = (int)(dyHi - dyLo);
  // The pixel block of an image that notes where it drew, handed over whole
  // as that image's rows: the display reads the note instead of the pixels.
  const RasterImage::ExtentRecord record = RasterImage::extentRecordOf(bits);
  if (record.words && bottomUp && record.width == h.biWidth && record.height == bitmapHeight &&
      record.stride == stride && startScan == 0 && x0 == 0 && rows.width == record.width &&
      firstScan == bitmapHeight - 1 && rows.height == record.height) {
    rows.record = record.words;
    rows.recordWords = record.wordsPerRow;
    rows.recordGrain = record.grain;
  }
  display().present(w->native, xDest + (int)(x0 - xSrc), yDest + (int)dyLo, rows);
  return rows.height;
}
