// FrameWindow: the borderless popup owned by the game's window that holds the
// browser view, and its window procedure for the game's messages.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "GameWindow.h"
#include "ProcessState.h"
#include "WindowLayer.h"

// Loads ProgramCursor from the file (relative to the working directory); a
// file that cannot be read leaves the pointer blank over FrameWindow.
void LoadProgramCursor(const char* path);

// Window class: title, WM_CLASS, icons and cursor of FrameWindow.
void RegisterFrameClass();
// FrameWindow's WM_CLASS class part, once registered.
const std::string& FrameWindowClass();

// Finds the HostWindow, creates FrameWindow over it and shows it.
void CreateFrameWindow();

// From any thread: the popup stops being managed by the window manager and
// is placed by the follower alone (it is mapped again, override-redirect).
void RequestUnmanagedFrame();

// Accelerator table 109: Alt+"?" and Alt+"/" give command 104, for the keys
// FrameWindow takes itself; those for the page's view go to the page.
void LoadFrameAccelerators();

// The window procedure; public so that the accelerators and tests reach it.
int32_t FrameWindowProc(const xwin::IncomingMessage& message);

// Reads a Windows cursor file; the pixbuf's hotspot options are kept.
GdkCursor* LoadCursorFile(GdkDisplay* display, const char* path);
