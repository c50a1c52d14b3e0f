/*
 * Looks up strings, icon images and accelerators by numeric id in data built into the program. An
 * unknown id yields an empty view or span. What is returned refers to static storage, so callers
 * may keep it and free nothing.
 */
#include "Resources.h"

#include <array>

// The size is a separate symbol because an array declared without bounds has no sizeof.
#define DECLARE_IMAGE(name)    \
  extern const uint8_t name[]; \
  extern const size_t name##_size;
DECLARE_IMAGE(icon107_16_png)
DECLARE_IMAGE(icon107_32_png)
DECLARE_IMAGE(icon107_48_png)
DECLARE_IMAGE(icon108_16_png)
DECLARE_IMAGE(icon108_32_png)
DECLARE_IMAGE(icon108_48_png)
#undef DECLARE_IMAGE

namespace resources {
namespace {

#define IMAGE(size, name) \
  IconImage { size, std::span<const uint8_t>(name, name##_size) }

const std::array<IconImage, 3>& Large() {
  // Built at the first call: the image sizes are defined elsewhere and are no constant expressions
  // here, unlike the accelerator table's values.
  static const std::array<IconImage, 3> images = {
      IMAGE(16, icon107_16_png), IMAGE(32, icon107_32_png), IMAGE(48, icon107_48_png)};
  return images;
}

const std::array<IconImage, 3>& Small() {
  static const std::array<IconImage, 3> images = {
      IMAGE(16, icon108_16_png), IMAGE(32, icon108_32_png), IMAGE(48, icon108_48_png)};
  return images;
}
#undef IMAGE

// Both characters lead to one command; on a US keyboard they share a key.
constexpr std::array<Accelerator, 2> kAccelerators = {Accelerator{true, '?', kCommandAbout},
                                                      Accelerator{true, '/', kCommandAbout}};

}  // namespace

std::string_view LoadStringResource(int id) {
  switch (id) {
    case kStringAppTitle:
      return "skylume";
    case kStringWindowClass:
      return "SKYLUME";
    default:
      return {};
  }
}

std::span<const IconImage> LoadIconResource(int id) {
  if (id == kIconLarge) return Large();
  if (id == kIconSmall) return Small();
  return {};
}

std::span<const Accelerator> LoadAcceleratorTable(int id) {
  if (id == kAcceleratorTable) return kAccelerators;
  return {};
}

}  // namespace resources
