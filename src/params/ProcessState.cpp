#include "ProcessState.h"

std::atomic<xwin::WindowId> FrameWindowHandle{0};
std::atomic<xwin::WindowId> HostWindowHandle{0};
FrameGeometryRecord FrameGeometry;
std::atomic<bool> FollowerRunning{true};

namespace {
GtkWidget* frameWidget = nullptr;
}  // namespace

GtkWidget* FrameWindowWidget() { return frameWidget; }
void SetFrameWindowWidget(GtkWidget* widget) { frameWidget = widget; }
