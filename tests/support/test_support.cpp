// The shared test support where a fault would make other tests pass or fail
// wrongly: log fields, the warning scan, temporary folders, environments.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "GLibWarnings.h"
#include "HexText.h"
#include "JsonLog.h"
#include "Process.h"
#include "TempDir.h"

namespace test_support {
namespace {

// A value of std::nullopt means the field must not be found, which differs from "", a field that
// is present and empty.
struct FieldCase {
  const char* line;
  const char* key;
  std::optional<std::string> value;
};

TEST(JsonFieldTest, ReadsEachKindOfValueAndOnlyWholeKeys) {
  const FieldCase cases[] = {
      {R"({"event":"launched","pid":4242})", "pid", "4242"},
      {R"({"event":"launched","pid":4242})", "event", "launched"},
      {R"({"event":"exit","signal":9,"x":1})", "signal", "9"},
      {R"({"msg":74,"data":"6869"})", "data", "6869"},
      {R"({"a":{"b":1,"c":[1,2]},"d":2})", "a", R"({"b":1,"c":[1,2]})"},
      {R"({"ok":true})", "ok", "true"},
      {R"({"pid":1})", "id", std::nullopt},
      {R"({"xpid":1,"pid":2})", "pid", "2"},
      {R"({"s":""})", "s", ""},
      {R"({"s":"ab)", "s", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(JsonField(c.line, c.key), c.value);
  }
  EXPECT_EQ(JsonNumber(R"({"code":-3})", "code"), -3);
  EXPECT_EQ(JsonNumber(R"({"code":"x"})", "code"), std::nullopt);
  // The literal is split because "\xffA" would be read as one hex escape, and the length 3 is
  // given because the first byte is a NUL that would otherwise end the string.
  EXPECT_EQ(JsonHexField(R"({"data":"00ff41"})", "data"), std::string("\0\xff"
                                                                      "A",
                                                                      3));
  EXPECT_EQ(Unhex("abc"), "");
}

// The lines GLib's own writer makes, not a copy of its format.
std::string Formatted(GLogLevelFlags level, const char* domain, const char* message) {
  GLogField fields[] = {
      {"GLIB_DOMAIN", domain, -1},
      {"MESSAGE", message, -1},
  };
  const gsize count = domain != nullptr ? 2 : 1;
  // Without a domain the array is passed from its second element with a count of 1, so the writer
  // sees no GLIB_DOMAIN field at all rather than one that is null.
  gchar* text =
      g_log_writer_format_fields(level, domain != nullptr ? fields : fields + 1, count, FALSE);
  std::string line = text;
  g_free(text);
  return line;
}

TEST(GLibWarningsTest, FindsWarningsOfTheGivenDomainsOnly) {
  // GLib puts the program name into the lines it formats, so it is fixed here to match the
  // handwritten first line.
  g_set_prgname("skylume");
  // Three of these six lines must be found with the failing domains: the Gtk warning, the critical
  // without a domain and the GLib-GObject one. The first line merely resembles a log line, dbind
  // is not a failing domain, and the Gtk message is below warning level.
  const std::string text = "skylume: an ordinary line (with: parentheses) **\n" +
                           Formatted(G_LOG_LEVEL_WARNING, "Gtk", "gtk warns") + "\n" +
                           Formatted(G_LOG_LEVEL_CRITICAL, nullptr, "webkit asserts") + "\n" +
                           Formatted(G_LOG_LEVEL_WARNING, "dbind", "no bus") + "\n" +
                           Formatted(G_LOG_LEVEL_MESSAGE, "Gtk", "just a message") + "\n" +
                           Formatted(G_LOG_LEVEL_CRITICAL, "GLib-GObject", "bad unref") + "\n";
  const auto found = GLibWarnings(text, FailingLogDomains());
  ASSERT_EQ(found.size(), 3u) << text;
  EXPECT_NE(found[0].find("gtk warns"), std::string::npos);
  EXPECT_NE(found[1].find("webkit asserts"), std::string::npos);
  EXPECT_NE(found[2].find("bad unref"), std::string::npos);
  // The same text with another list finds the dbind line alone, so the filter follows its
  // argument.
  EXPECT_EQ(GLibWarnings(text, {"dbind"}).size(), 1u);
}

TEST(TempDirTest, IsUniqueAndGoesWithEverythingInIt) {
  // Declared outside the block so that the path can still be checked after the destructors have
  // run.
  std::filesystem::path kept;
  {
    TempDir a("skylume-support");
    // Both directories exist at once under the same prefix, so their names can differ only in the
    // part mkdtemp chose.
    TempDir b("skylume-support");
    EXPECT_NE(a.path(), b.path());
    std::filesystem::create_directories(a.path() / "x" / "y");
    std::ofstream(a / "x/y/file") << "data";
    kept = a.path();
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(ProcessTest, ChildGetsTheChangedEnvironmentAndItsExitCode) {
  TempDir dir;
  // Set in the test process first, so that the child would inherit it if the bare name in the
  // changes did not remove it.
  setenv("SKYLUME_SUPPORT_GONE", "1", 1);
  ProcessOptions options;
  options.environment = {"SKYLUME_SUPPORT_SET=yes", "SKYLUME_SUPPORT_GONE"};
  options.stderrPath = dir / "err";
  // The shell's ${NAME-unset} gives "unset" for a missing variable but nothing for an empty one,
  // so the output tells removal from blanking.
  Process child(
      {"/bin/sh", "-c", "echo \"$SKYLUME_SUPPORT_SET:${SKYLUME_SUPPORT_GONE-unset}\" >&2; exit 3"},
      options);
  EXPECT_EQ(child.Wait(10s), 3);
  std::ifstream in(dir / "err");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "yes:unset");
  unsetenv("SKYLUME_SUPPORT_GONE");
}

// What the end-to-end tests use to find what a program left behind.
TEST(ProcessTest, DescendantsReachGrandchildrenAndNotTheGone) {
  // The search starts at the test process, so it has to pass through the shell to reach sleep.
  auto sleeping = [] {
    for (pid_t pid : Descendants(getpid())) {
      if (CommandName(pid) == "sleep") return true;
    }
    return false;
  };
  {
    Process shell({"/bin/sh", "-c", "sleep 30 & wait"});
    // Until the forked child has executed sleep it still carries the shell's command name, so the
    // checks below have to wait for the new one.
    ASSERT_TRUE(WaitUntil(sleeping, 10s));
    const auto children = Descendants(shell.pid());
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(CommandName(children[0]), "sleep");
    kill(children[0], SIGKILL);
    // Killing sleep ends the shell's wait, which without operands returns 0 however the job ended.
    EXPECT_EQ(shell.Wait(10s), 0);
  }
  EXPECT_FALSE(sleeping());
}

}  // namespace
}  // namespace test_support
