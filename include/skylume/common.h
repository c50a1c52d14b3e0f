/* What both kit libraries share: the version, the export macros, the
 * status codes, the error report and the size rule of the structs a game
 * passes in.
 *
 * ABI rules (from 1.0 on, for the life of major version 1):
 *   - The library's file name carries the major version (.so.1); a minor
 *     version only adds: functions, status codes, struct fields at the end.
 *     A game built against 1.x runs with any library 1.y, y >= x, and with
 *     an older one as long as it uses nothing newer (the library says so).
 *   - Every struct a game passes in starts with uint32_t size. Fill it with
 *     SKYLUME_INIT(&s) (zeroes the struct, sets size) and then set fields.
 *     A library reads what it knows: fields a newer library added and an
 *     older game's size leaves out take their zero defaults; fields a newer
 *     game set that this library does not know make the call fail with
 *     SKYLUME_E_UNSUPPORTED instead of being ignored.
 *   - Structs the library fills (SkylumeError, SkylumeExit,
 *     SkylumeFrameExtents) and those handed to callbacks (SkylumeMessage,
 *     SkylumeChanlinkFrame) keep their layout; new data comes in new calls.
 *   - Every call that can fail returns a SkylumeStatus and, when given a
 *     SkylumeError, fills in the status and a sentence saying why.
 */
#ifndef SKYLUME_COMMON_H
#define SKYLUME_COMMON_H

#include <skylume/version.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

/* The version as one number, for comparisons: (major << 16) | (minor << 8)
 * | patch. */
#define SKYLUME_VERSION_NUMBER(major, minor, patch) \
  (((uint32_t)(major) << 16) | ((uint32_t)(minor) << 8) | (uint32_t)(patch))
#define SKYLUME_HOST_VERSION                                                     \
  SKYLUME_VERSION_NUMBER(SKYLUME_HOST_VERSION_MAJOR, SKYLUME_HOST_VERSION_MINOR, \
                         SKYLUME_HOST_VERSION_PATCH)
#define SKYLUME_HOST_VERSION_ATLEAST(major, minor, patch) \
  (SKYLUME_HOST_VERSION >= SKYLUME_VERSION_NUMBER(major, minor, patch))

/* Exports. Define SKYLUME_STATIC when linking the kit statically. */
#if defined(_WIN32) || defined(__CYGWIN__)
#define SKYLUME_EXPORT_ __declspec(dllexport)
#define SKYLUME_IMPORT_ __declspec(dllimport)
#elif defined(__GNUC__) || defined(__clang__)
#define SKYLUME_EXPORT_ __attribute__((visibility("default")))
#define SKYLUME_IMPORT_
#else
#define SKYLUME_EXPORT_
#define SKYLUME_IMPORT_
#endif

typedef enum SkylumeStatus {
  SKYLUME_OK = 0,
  SKYLUME_E_INVALID = -1,      /* a null or out-of-range argument, or a struct's size */
  SKYLUME_E_DISPLAY = -2,      /* the X display cannot be opened */
  SKYLUME_E_WINDOW = -3,       /* no host window, or it does not exist (any more) */
  SKYLUME_E_LAUNCH = -4,       /* the launch argument breaks one of the program's rules */
  SKYLUME_E_START = -5,        /* the program could not be started */
  SKYLUME_E_NO_POPUP = -6,     /* skylume's popup is not on the display */
  SKYLUME_E_GONE = -7,         /* the popup vanished before it answered */
  SKYLUME_E_TOO_LARGE = -8,    /* a payload or frame over its limit */
  SKYLUME_E_BUSY = -9,         /* called from inside a callback, or the program runs already */
  SKYLUME_E_NOT_RUNNING = -10, /* no program started (or it was reaped) */
  SKYLUME_E_DIRECTORY = -11,   /* the tunnel's folder is unsafe or cannot be made */
  SKYLUME_E_IN_USE = -12,      /* another server listens at the tunnel's address */
  SKYLUME_E_LISTEN = -13,      /* the transport refused to listen */
  SKYLUME_E_SEND = -14,        /* the frame could not be queued for the program */
  SKYLUME_E_UNSUPPORTED = -15  /* a field or value newer than this library */
} SkylumeStatus;

/* Filled by the call it is handed to: status is the call's result, message
 * a sentence (empty on success). The kit prints nothing and throws
 * nothing. */
typedef struct SkylumeError {
  SkylumeStatus status;
  char message[256];
} SkylumeError;

/* Zeroes *pointer and sets its size: do this first with every struct that
 * starts with uint32_t size. */
#define SKYLUME_INIT(pointer) \
  (memset((pointer), 0, sizeof *(pointer)), (void)((pointer)->size = (uint32_t)sizeof *(pointer)))

#endif /* SKYLUME_COMMON_H */
