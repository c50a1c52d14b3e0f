// Which hardware-acceleration policy the engine's "enable-gpu" switches get
// on this machine. Where a GPU renders, the switch keeps its meaning
// (ALWAYS). Where the only GL is a software one, WebKit re-composites the
// whole view through it every frame, at several times the CPU of drawing
// without it: there the program uses NEVER. WebGL runs under both.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

// Overrides the machine's answer: "always" or "never" (any other value, or
// none, leaves it to the machine). Documented in the README.
inline constexpr const char* kAccelerationVariable = "SKYLUME_ACCELERATION";

enum class MachineGl {
  kHardware,  // a DRM render node, and EGL names no software rasteriser
  kSoftware,  // no render node, or EGL's renderer is a software one
};

// What GL the machine renders with. Without a render node (renderD* in
// driDirectory) it is software at once; with one, EGL is asked for its
// renderer, and a renderer that cannot be read counts as the GPU's.
// renderer, when given, gets the string read ("" when none was).
MachineGl ProbeMachineGl(const std::string& driDirectory = "/dev/dri",
                         std::string* renderer = nullptr);

// True for the renderer strings of Mesa's software rasterisers (llvmpipe,
// softpipe, swrast) and of other software GL implementations.
bool IsSoftwareRenderer(std::string_view renderer);

// The policy for an "enable-gpu" switch's value: "0" turns acceleration
// off; otherwise ALWAYS on hardware GL and NEVER on software GL. override
// (the variable's value, null when unset) decides when it is "always" or
// "never", whatever the switch and the machine. machine is asked only when
// its answer counts.
WebKitHardwareAccelerationPolicy ChooseAccelerationPolicy(std::string_view switchValue,
                                                          const std::function<MachineGl()>& machine,
                                                          const char* override);
