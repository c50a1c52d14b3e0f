/*
 * Decides whether WebKit gets hardware acceleration. ChooseAccelerationPolicy weighs the override
 * first, then the switch value, and calls the machine callback only if neither settles it.
 * ProbeMachineGl gives such a machine answer: it looks for a render node and, only when one
 * exists, creates a short-lived EGL context to read the renderer's name, which IsSoftwareRenderer
 * matches against known software rasterizers. Nothing is kept between calls, so each probe repeats
 * the work.
 */
#include "Acceleration.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

bool HasRenderNode(const std::string& driDirectory) {
  std::error_code error;
  // With the error_code form, a directory that cannot be opened gives an empty range instead of an
  // exception, and so counts as having no render node.
  for (const auto& entry : std::filesystem::directory_iterator(driDirectory, error)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

bool HasExtension(const char* extensions, std::string_view name) {
  if (extensions == nullptr) return false;
  std::string_view list(extensions);
  // Accepts whole space-separated names only and searches on after a partial hit: EGL_KHR_image is
  // passed over inside EGL_KHR_image_base but found if it also stands alone later.
  for (size_t at = list.find(name); at != std::string_view::npos; at = list.find(name, at + 1)) {
    const bool starts = at == 0 || list[at - 1] == ' ';
    const bool ends = at + name.size() == list.size() || list[at + name.size()] == ' ';
    if (starts && ends) return true;
  }
  return false;
}

// GL_RENDERER of an OpenGL ES context on EGL's display without a window
// system (Mesa's surfaceless platform where there is one, as WebKit's web
// process uses), or "" when no context can be made current.
std::string ReadEglRenderer() {
  const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  EGLDisplay display = EGL_NO_DISPLAY;
  if (HasExtension(clientExtensions, "EGL_MESA_platform_surfaceless")) {
    display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  }
  // Reached without the surfaceless extension, and also when that platform gave no display.
  if (display == EGL_NO_DISPLAY) display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (display == EGL_NO_DISPLAY || eglInitialize(display, nullptr, nullptr) == EGL_FALSE) {
    return "";
  }
  std::string renderer;
  const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                     EGL_OPENGL_ES2_BIT, EGL_NONE};
  const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  const EGLint surfaceAttributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint configs = 0;
  if (eglBindAPI(EGL_OPENGL_ES_API) == EGL_TRUE &&
      eglChooseConfig(display, configAttributes, &config, 1, &configs) == EGL_TRUE && configs > 0) {
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    if (context != EGL_NO_CONTEXT) {
      // A 1 by 1 buffer where the display cannot go without a surface.
      EGLSurface surface = EGL_NO_SURFACE;
      if (!HasExtension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context")) {
        surface = eglCreatePbufferSurface(display, config, surfaceAttributes);
      }
      if (eglMakeCurrent(display, surface, surface, context) == EGL_TRUE) {
        // The string belongs to GL, so it is copied while the context is still current.
        if (const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) {
          renderer = text;
        }
        // Unbound first, since EGL puts off destroying a surface or context that is still current.
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      }
      if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
      eglDestroyContext(display, context);
    }
  }
  eglTerminate(display);
  // Also resets this thread's eglBindAPI choice.
  eglReleaseThread();
  return renderer;
}

}  // namespace

// Matches by substring in lower case, so "Gallium on LLVMpipe" gives true; an empty name contains
// none of them and gives false.
bool IsSoftwareRenderer(std::string_view renderer) {
  std::string lower(renderer);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::array<std::string_view, 6> kSoftware = {
      "llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader", "lavapipe"};
  return std::any_of(kSoftware.begin(), kSoftware.end(),
                     [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

// Without a render node the answer is kSoftware, EGL is not touched and renderer stays empty. With
// one, a name that could not be read is also "", but the answer is kHardware.
MachineGl ProbeMachineGl(const std::string& driDirectory, std::string* renderer) {
  if (renderer != nullptr) renderer->clear();
  if (!HasRenderNode(driDirectory)) return MachineGl::kSoftware;
  std::string read = ReadEglRenderer();
  if (renderer != nullptr) *renderer = read;
  return IsSoftwareRenderer(read) ? MachineGl::kSoftware : MachineGl::kHardware;
}

WebKitHardwareAccelerationPolicy ChooseAccelerationPolicy(std::string_view switchValue,
                                                          const std::function<MachineGl()>& machine,
                                                          const char* override) {
  if (override != nullptr && std::strcmp(override, "always") == 0) {
    return WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
  }
  if (override != nullptr && std::strcmp(override, "never") == 0) {
    return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
  }
  // For "0" the || skips machine(), and with it the cost of a probe; other values leave the choice
  // to its answer.
  if (switchValue == "0" || machine() == MachineGl::kSoftware) {
    return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
  }
  return WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
}
