// Checks that hold in debug builds only; release builds neither evaluate nor
// report them.
#pragma once

#include <glib.h>

#include <cstdio>
#include <cstdlib>

// The engine's UI thread is the thread that owns the default main context.
inline bool CurrentlyOnUiThread() { return g_main_context_is_owner(g_main_context_default()); }

#ifdef NDEBUG
#define SKYLUME_DCHECK(condition, text) ((void)0)
#else
#define SKYLUME_DCHECK(condition, text)                              \
  do {                                                               \
    if (!(condition)) {                                              \
      std::fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, text); \
      std::abort();                                                  \
    }                                                                \
  } while (0)
#endif

#define CEF_REQUIRE_UI_THREAD() \
  SKYLUME_DCHECK(CurrentlyOnUiThread(), "Check failed: CefCurrentlyOn(TID_UI). ")

// The engine's IO thread, where scheme handlers are made, is the main thread
// here: WebKit asks for them there.
inline bool CurrentlyOnIoThread() { return CurrentlyOnUiThread(); }
#define CEF_REQUIRE_IO_THREAD() \
  SKYLUME_DCHECK(CurrentlyOnIoThread(), "Check failed: CefCurrentlyOn(TID_IO). ")
