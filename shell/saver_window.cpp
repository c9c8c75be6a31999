// SPDX-License-Identifier: MIT
#include "saver_window.h"

#include <cstdlib>

#include "monitor_covers.h"
#include "password_gate.h"
#include "raster_image.h"
#include "ripple_field.h"
#include "saver_mode.h"

// Creates the saver's window and runs it from its messages. createSaverWindow fixes screenWidth
// and screenHeight first, because CreateWindowExA calls saverWindowProc with WM_CREATE before it
// returns, and the frame buffer is sized from them there. Each timer tick then advances the ripple
// field and presents it. In Saver mode input only posts WM_CLOSE; the password check runs there,
// and an allowed close goes through WM_DESTROY, which ends the message loop.
HWND saverWindow;
POINT savedCursor;
uint16_t mouseMoveCount;
HINSTANCE moduleInstance;

namespace {

const int16_t windowX = 0;
const int16_t windowY = 0;
const UINT frameTimer = 0;
// On Windows, SetTimer raises intervals below 10 ms to that minimum and pending WM_TIMER messages
// merge, so the animation advances per message handled, not per 5 ms elapsed.
const UINT frameInterval = 5;  // milliseconds
// The standard application icon's number; the module holds no icon under it.
const uint16_t applicationIconId = 32512;

bool farFromSavedCursor(LONG savedAxis, uint16_t messageAxis) {
  // savedCursor is in screen coordinates and the message in client ones. They compare directly
  // because the frameless popup sits at 0, 0.
  int16_t distance = static_cast<int16_t>(std::abs(savedAxis - static_cast<LONG>(messageAxis)));
  return distance > moveTolerance;
}

void requestClose() {
  // Posted, not sent, so the input handler returns before the password check can open its modal
  // loop.
  PostMessageA(saverWindow, WM_CLOSE, 0, 0);
}

}  // namespace

int createSaverWindow(bool isPreview) {
  WNDCLASSA windowClass;
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = saverWindowProc;
  windowClass.cbClsExtra = 0;
  windowClass.cbWndExtra = 0;
  windowClass.hInstance = moduleInstance;
  windowClass.hIcon = LoadIconA(moduleInstance, MAKEINTRESOURCEA(applicationIconId));
  windowClass.hCursor = LoadCursorA(NULL, IDC_ARROW);
  windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  windowClass.lpszMenuName = NULL;
  windowClass.lpszClassName = saverClassName;
  if (!RegisterClassA(&windowClass)) return windowNotCreated;

  DWORD style;
  DWORD extendedStyle;
  if (isPreview) {
    // With no usable parent the size stays 0 by 0, and creating a WS_CHILD window then fails,
    // which the caller sees as windowNotCreated.
    RECT parentRect = {0, 0, 0, 0};
    GetWindowRect(parentWindow, &parentRect);
    screenWidth = static_cast<int16_t>(parentRect.right - parentRect.left);
    screenHeight = static_cast<int16_t>(parentRect.bottom - parentRect.top);
    style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
    extendedStyle = 0;
  } else {
    HDC screen = GetDC(NULL);
    screenWidth = static_cast<int16_t>(GetDeviceCaps(screen, HORZRES));
    screenHeight = static_cast<int16_t>(GetDeviceCaps(screen, VERTRES));
    ReleaseDC(NULL, screen);
    style = WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
    extendedStyle = WS_EX_TOPMOST;
  }

  // In Saver mode parentWindow becomes the popup's owner.
  saverWindow =
      CreateWindowExA(extendedStyle, saverClassName, saverWindowTitle, style, windowX, windowY,
                      screenWidth, screenHeight, parentWindow, NULL, moduleInstance, NULL);
  return saverWindow == NULL ? windowNotCreated : windowCreated;
}

LRESULT CALLBACK saverWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  bool saver = saverMode == Saver;
  switch (message) {
    case WM_CREATE:
      // Set here as well because CreateWindowExA has not yet returned its handle.
      saverWindow = window;
      RippleField::reset();
      frameImage.create(screenWidth, screenHeight, 24);
      SetTimer(window, frameTimer, frameInterval, NULL);
      if (saver) {
        GetCursorPos(&savedCursor);
        ShowCursor(FALSE);
      }
      break;

    case WM_TIMER: {
      HDC dc = GetDC(saverWindow);
      RippleField::advanceFrame();
      present(dc);
      ReleaseDC(saverWindow, dc);
      break;
    }

    case WM_SIZE: {
      // The window it draws into changed size (a daemon's window follows the
      // screen): start over at the new size, as a fresh start would. The size
      // the window was created with changes nothing.
      int16_t width = static_cast<int16_t>(LOWORD(lParam));
      int16_t height = static_cast<int16_t>(HIWORD(lParam));
      // A minimized window reports 0 by 0, which must not become the frame size.
      if (wParam == SIZE_MINIMIZED || (width == screenWidth && height == screenHeight)) break;
      screenWidth = width;
      screenHeight = height;
      RippleField::reset();
      // The buffer must be remade together with the new size: present describes it to GDI by
      // screenWidth and screenHeight, so a 320 by 240 buffer read as 640 by 480 would run past its
      // end.
      frameImage.destroy();
      frameImage.create(screenWidth, screenHeight, 24);
      break;
    }

    case WM_ERASEBKGND: {
      RECT client;
      GetClientRect(window, &client);
      HDC dc = GetDC(window);
      FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
      ReleaseDC(window, dc);
      break;
    }

    case WM_MOUSEMOVE:
      if (!saver) break;
      ++mouseMoveCount;
      // Moves 1 to 6 are ignored, so the seventh is the first that can close. From a saved
      // position of 100, 100, a move to 104, 104 closes, but 104, 103 does not.
      if (mouseMoveCount > ignoredMoves && farFromSavedCursor(savedCursor.x, LOWORD(lParam)) &&
          farFromSavedCursor(savedCursor.y, HIWORD(lParam))) {
        requestClose();
        return 0;
      }
      break;

    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
      if (!saver) break;
      requestClose();
      return 0;

    case WM_CLOSE:
      // A preview closes without asking for a password. A WM_CLOSE that arrives while a check is
      // open is refused at once and also takes the path below.
      if (!saver || verifyBeforeClose(saverWindow) == closeAllowed) {
        DestroyWindow(window);
        return 0;
      }
      // Refused: back to the start position, and the move count starts over.
      SetCursorPos(savedCursor.x, savedCursor.y);
      mouseMoveCount = 0;
      // Must not fall through to DefWindowProcA, which would destroy the window despite the
      // refusal.
      return 0;

    case WM_SYSCOMMAND:
      // Keeps system commands, such as closing from the window menu or starting another screen
      // saver, from reaching DefWindowProcA, in a preview too.
      return 0;

    case WM_DISPLAYCHANGE:
      // Monitors came or went: each other one keeps or gets a cover, or loses it.
      if (saver) coverOtherMonitors();
      break;

    case WM_DESTROY:
      KillTimer(window, frameTimer);
      ShowCursor(TRUE);
      frameImage.destroy();
      // Makes GetMessageA in WinMain return 0, with 0 as the exit code.
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

void present(HDC dc) {
  SetStretchBltMode(dc, COLORONCOLOR);
  BITMAPINFO info = {};
  BITMAPINFOHEADER& header = info.bmiHeader;
  header.biSize = sizeof(BITMAPINFOHEADER);
  header.biWidth = screenWidth;
  header.biHeight = screenHeight;  // positive: bottom-up rows
  header.biPlanes = 1;
  header.biBitCount = 24;
  header.biCompression = BI_RGB;
  header.biSizeImage = 0;
  header.biXPelsPerMeter = 1;
  header.biYPelsPerMeter = 1;
  header.biClrUsed = 0;
  header.biClrImportant = 0;
  // Bottom-up data starts in memory with the picture's lowest row, so a height of 480 passes row
  // 479. GDI expects 24-bit rows padded to four bytes: a width of 5 takes 16 bytes, not 15.
  SetDIBitsToDevice(dc, 0, 0, screenWidth, screenHeight, 0, 0, 0, screenHeight,
                    frameImage.rowPointer(screenHeight - 1), &info, DIB_RGB_COLORS);
}
