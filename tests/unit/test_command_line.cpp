/*
 * Checks both ways a CommandLine gets its switches, parsed from argv or appended in code, and that
 * lookups by name answer for either. Parsing also joins the arguments after the program name with
 * single spaces into one launch argument, switches and terminator included.
 */
#include <gtest/gtest.h>

#include "CommandLine.h"

namespace {

TEST(CommandLineTest, JoinsArgumentsAndReadsSwitches) {
  const char* argv[] = {"skylume",
                        "1[cef]2[cef]3[cef]4[cef]5[cef]a",
                        "b[cef]",
                        "--use-views",
                        "--URL=http://x/?a=b=c",
                        "-single",
                        "--",
                        "--after"};
  CommandLine line(8, argv);
  EXPECT_EQ(line.LaunchArgument(),
            "1[cef]2[cef]3[cef]4[cef]5[cef]a b[cef] --use-views --URL=http://x/?a=b=c -single -- "
            "--after");
  EXPECT_TRUE(line.HasSwitch("use-views"));
  EXPECT_EQ(line.GetSwitchValue("use-views"), "");
  // The name is found in lower case though given as URL, and the value starts after the first
  // equals sign, so later ones stay in it.
  EXPECT_EQ(line.GetSwitchValue("url"), "http://x/?a=b=c");
  EXPECT_TRUE(line.HasSwitch("single"));
  EXPECT_FALSE(line.HasSwitch("after"));  // past the terminator
  EXPECT_FALSE(line.HasSwitch("1[cef]2[cef]3[cef]4[cef]5[cef]a"));
}

TEST(CommandLineTest, AppendedSwitchesDropTheirPrefix) {
  CommandLine line;
  line.AppendSwitch("--disable-web-security");
  line.AppendSwitchWithValue("enable-gpu", "1");
  ASSERT_EQ(line.Switches().size(), 2u);
  EXPECT_EQ(line.Switches()[0].first, "disable-web-security");
  // A lookup drops the prefix as well, so both spellings find the switch.
  EXPECT_EQ(line.GetSwitchValue("--enable-gpu"), "1");
}

TEST(CommandLineTest, NoArgumentsGiveAnEmptyLaunchArgument) {
  const char* argv[] = {"skylume"};
  CommandLine line(1, argv);
  EXPECT_EQ(line.LaunchArgument(), "");
  EXPECT_TRUE(line.Switches().empty());
}

}  // namespace
