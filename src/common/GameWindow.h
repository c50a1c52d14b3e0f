// The conversation with the game's window: its class, and the numbers of
// every window message and code either side sends (docs/window-messages.md).
// The numbers are Win32's, carried unchanged.
#pragma once

#include <cstdint>

// The HostWindow's class (WM_CLASS instance and class).
inline constexpr const char* kHostWindowClass = "ZEPRA_HOST_WINDOW";

// Win32 message numbers (WM_COPYDATA is the window layer's: xwin::kWmCopyData).
inline constexpr uint32_t kWmPaint = 15;         // WM_PAINT
inline constexpr uint32_t kWmCommand = 273;      // WM_COMMAND
inline constexpr uint32_t kWmMouseMove = 512;    // WM_MOUSEMOVE
inline constexpr uint32_t kWmLButtonDown = 513;  // WM_LBUTTONDOWN
inline constexpr uint32_t kWmLButtonUp = 514;    // WM_LBUTTONUP
inline constexpr uint32_t kWmRButtonDown = 516;  // WM_RBUTTONDOWN
inline constexpr uint32_t kWmRButtonUp = 517;    // WM_RBUTTONUP

// Game → FrameWindow.
inline constexpr uint32_t kFrameMoveCopyData = 50001;  // FrameMoveCopy's dwData
inline constexpr uint32_t kExitCommandId = 105;        // ExitCommand's WM_COMMAND id

// Game → FrameWindow, acted on only with the preload switch: show and hide
// the popup (plain, in WM_APP's range), load an address in it (copy-data,
// the address's UTF-8 bytes). Each answers kPreloadDone when it acted; the
// default processing answers 0.
inline constexpr uint32_t kShowFrameMessage = 0x8101;  // WM_APP + 0x101
inline constexpr uint32_t kHideFrameMessage = 0x8102;  // WM_APP + 0x102
inline constexpr uint32_t kNavigateCopyData = 50002;
inline constexpr int32_t kPreloadDone = 1;

// Page → game: ClientNotice and its codes, ClientStringCopy's numbers.
inline constexpr uint32_t kClientNoticeMessage = 0x7F;
inline constexpr uint32_t kNoticeOne = 200;       // PostClientMsg(1)
inline constexpr uint32_t kNoticeZero = 201;      // PostClientMsg(0)
inline constexpr uint32_t kNoticeCallback = 202;  // callback2game()
inline constexpr uint32_t kClientStringWParam = 206;
inline constexpr uint32_t kClientStringData = 400;
