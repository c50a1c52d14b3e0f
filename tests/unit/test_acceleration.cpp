// Which hardware-acceleration policy the engine's "enable-gpu" switches get,
// by the GL the machine renders with and the environment's override.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Acceleration.h"

namespace {

struct RendererCase {
  const char* renderer;
  bool software;
};

class RendererTest : public testing::TestWithParam<RendererCase> {};

// The AMD row shows that "LLVM" in the text is not enough to mean software, and the ANGLE row that
// the telling word may sit deep inside it. An empty renderer does not count as software here,
// although a probe that finds no render node reports kSoftware along with an empty renderer.
TEST_P(RendererTest, SoftwareRasterisersAreToldApartFromGpus) {
  EXPECT_EQ(IsSoftwareRenderer(GetParam().renderer), GetParam().software) << GetParam().renderer;
}

INSTANTIATE_TEST_SUITE_P(
    Renderers, RendererTest,
    testing::Values(RendererCase{"llvmpipe (LLVM 15.0.6, 256 bits)", true},
                    RendererCase{"softpipe", true}, RendererCase{"Software Rasterizer", true},
                    RendererCase{"Mesa X11 swrast", true},
                    RendererCase{"ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device), "
                                 "SwiftShader driver)",
                                 true},
                    // A GPU whose driver is built with LLVM is still a GPU.
                    RendererCase{"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)",
                                 false},
                    RendererCase{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
                    RendererCase{"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
                    RendererCase{"virgl", false}, RendererCase{"", false}));

// The label becomes the test's name, so it may hold only letters, digits and underscores.
// machineAsked tells whether the choice has to consult the machine's GL at all.
struct PolicyCase {
  const char* label;
  const char* switchValue;
  MachineGl machine;
  const char* override;
  WebKitHardwareAccelerationPolicy policy;
  bool machineAsked;
};

class PolicyTest : public testing::TestWithParam<PolicyCase> {};

TEST_P(PolicyTest, TheSwitchTheMachineAndTheOverrideGiveThePolicy) {
  const PolicyCase& c = GetParam();
  int asked = 0;
  // The machine's GL is handed over as a callable, and the count shows that it is called at most
  // once, and not at all when the switch or the override has already settled the policy.
  auto machine = [&] {
    ++asked;
    return c.machine;
  };
  EXPECT_EQ(ChooseAccelerationPolicy(c.switchValue, machine, c.override), c.policy);
  EXPECT_EQ(asked, c.machineAsked ? 1 : 0);
}

constexpr auto kAlways = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
constexpr auto kNever = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
constexpr auto kHardware = MachineGl::kHardware;
constexpr auto kSoftware = MachineGl::kSoftware;

// A known override word beats both the switch and the machine: "always" gives kAlways even with
// the switch at "0". An unknown word or an empty one counts as no override, so "yes" with switch
// "1" on software GL asks the machine and ends at kNever.
INSTANTIATE_TEST_SUITE_P(
    Policies, PolicyTest,
    testing::Values(PolicyCase{"gpu", "1", kHardware, nullptr, kAlways, true},
                    PolicyCase{"software_gl", "1", kSoftware, nullptr, kNever, true},
                    PolicyCase{"switch_off", "0", kHardware, nullptr, kNever, false},
                    PolicyCase{"override_always", "1", kSoftware, "always", kAlways, false},
                    PolicyCase{"override_always_switch_off", "0", kSoftware, "always", kAlways,
                               false},
                    PolicyCase{"override_never", "1", kHardware, "never", kNever, false},
                    PolicyCase{"override_unknown_word", "1", kSoftware, "yes", kNever, true},
                    PolicyCase{"override_empty", "1", kHardware, "", kAlways, true}),
    [](const auto& param) { return std::string(param.param.label); });

// Gives each test a stand-alone directory in the role of the one holding the graphics device
// nodes; the pid in its name keeps test processes running side by side apart.
class ProbeTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("skylume-dri-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(ProbeTest, WithoutARenderNodeTheGlIsSoftwareAndEglIsNotAsked) {
  std::ofstream(dir_ / "card0").put('\0');  // a display node alone renders nothing
  // The preset text shows that the probe clears the output even when it reads no renderer.
  std::string renderer = "unread";
  EXPECT_EQ(ProbeMachineGl(dir_.string(), &renderer), MachineGl::kSoftware);
  EXPECT_EQ(renderer, "");
  // A directory that does not exist gives the same answer as one without a render node, and the
  // renderer output may be left out.
  EXPECT_EQ(ProbeMachineGl((dir_ / "missing").string()), MachineGl::kSoftware);
}

TEST_F(ProbeTest, WithARenderNodeEglsRendererDecides) {
  // An ordinary file with a render node's name is enough to take the probe past its directory
  // check and on to EGL.
  std::ofstream(dir_ / "renderD128").put('\0');
  // Mesa's software rasteriser, whatever GPU this machine has.
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  std::string renderer;
  const MachineGl machine = ProbeMachineGl(dir_.string(), &renderer);
  // Removed before the skip and the checks below, so that no way out of this test leaves the
  // variable set for later ones.
  unsetenv("LIBGL_ALWAYS_SOFTWARE");
  // An empty renderer means there was no context to read it from, so the machine cannot be judged
  // and the test is skipped rather than failed.
  if (renderer.empty()) GTEST_SKIP() << "no EGL context could be made here";
  EXPECT_TRUE(IsSoftwareRenderer(renderer)) << renderer;
  EXPECT_EQ(machine, MachineGl::kSoftware) << renderer;
}

}  // namespace
