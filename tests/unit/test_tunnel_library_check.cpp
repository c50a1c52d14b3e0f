// The checks before the tunnel library is loaded: its headers against the
// file, a trial load in a child process, and the choice among candidates.
// The damaged files are made here from a sound library built with the tests.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "CheckedLoad.h"
#include "ElfCheck.h"
#include "LibraryFixture.h"
#include "TrialLoad.h"
#include "test_tunnel_support.h"

namespace {

namespace fs = std::filesystem;
using tunnel_test::TempDir;
using Outcome = TrialLoadResult::Outcome;
using library_fixture::Library;

// The stream is a temporary, so the file is flushed and closed when the statement ends, before the
// caller opens it again to check or load it.
void WriteAll(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Hands on the answer of FindElfDefect: nullopt for a sound library, otherwise the reason. A file
// that cannot be opened gives a text in which none of the expected reasons occurs, so it fails the
// test instead of passing as a caught defect.
std::optional<std::string> DefectOf(const fs::path& path) {
  // Opening a FIFO for reading blocks until a writer comes unless O_NONBLOCK is given; the test
  // with fifo.so would hang here without it.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "cannot open the fixture";
  auto defect = FindElfDefect(fd);
  close(fd);
  return defect;
}

TEST(ElfCheckTest, SoundLibrariesPass) {
  // The library whose constructor crashes passes as well: the check reads the file and runs none
  // of its code, so that crash is left for the trial load to find.
  for (const char* path : {SKYLUME_NOCLOSE_CHANLINK, SKYLUME_CHANLINK, SKYLUME_LOAD_CRASHES}) {
    EXPECT_EQ(DefectOf(path), std::nullopt) << path;
  }
}

TEST(ElfCheckTest, TruncatedLibrariesAreCaught) {
  const Library library(SKYLUME_CHANLINK);
  struct Case {
    std::string label;
    size_t length;
    const char* reason;
  };
  std::vector<Case> cases = {
      {"empty", 0, "not an ELF file"},
      {"inside the ELF header", sizeof(ElfW(Ehdr)) / 2, "shorter than an ELF header"},
      {"inside the program headers", library.SegmentOffset(1) + 3, "program headers end past"},
  };
  for (size_t index : library.Loads()) {
    const ElfW(Phdr)& segment = library.segments[index];
    // The two cuts below need at least two bytes: with one they would be the same cut, and with
    // none the second would land before the segment starts.
    if (segment.p_filesz < 2) continue;
    cases.push_back({"half of load segment " + std::to_string(index),
                     segment.p_offset + segment.p_filesz / 2, "ends past the end of the file"});
    // For a segment at offset 0x1000 with 0x200 bytes in the file the cuts are at 0x1100 and
    // 0x11FF. The second keeps all but one byte, which shows an end compared one too far.
    cases.push_back({"the last byte of load segment " + std::to_string(index),
                     segment.p_offset + segment.p_filesz - 1, "ends past the end of the file"});
  }
  const TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_LT(c.length, library.bytes.size());
    const fs::path file = fs::path(dir.path()) / "truncated.so";
    WriteAll(file, library.bytes.substr(0, c.length));
    const auto defect = DefectOf(file);
    ASSERT_TRUE(defect.has_value());
    // The reason is checked too, so that a file refused by some other check than the one meant
    // does not count.
    EXPECT_NE(defect->find(c.reason), std::string::npos) << *defect;
  }
}

TEST(ElfCheckTest, DamagedHeadersAreCaught) {
  const Library library(SKYLUME_NOCLOSE_CHANLINK);
  const std::vector<size_t> loads = library.Loads();
  ASSERT_GE(loads.size(), 2u);
  const size_t firstLoad = library.SegmentOffset(loads[0]);
  const size_t secondLoad = library.SegmentOffset(loads[1]);
  const size_t dynamic = library.SegmentOffset(library.Find(PT_DYNAMIC));
  // The two dynamic segment cases write at an offset worked out from this index, so it must name a
  // real program header.
  ASSERT_LT(library.Find(PT_DYNAMIC), library.segments.size());
  const ElfW(Phdr) first = library.segments[loads[0]];
  struct Case {
    const char* label;
    std::string bytes;
    const char* reason;
  };
  // Apart from the text in the last row, these are copies of the sound library with one header
  // field changed. The two byte order constants are 1 and 2, so 3 minus the present value gives
  // the other one. The + 5 picks the sixth byte of an eight-byte field: in a little-endian file a
  // change there moves the value by at least 2^40, far past the end of the file. Alignment 3 is
  // the smallest value that is neither zero nor a power of two.
  const Case cases[] = {
      {"magic", library.Flipped(0), "not an ELF file"},
      {"class", library.Flipped(EI_CLASS), "-bit ELF file"},
      {"byte order",
       library.With<uint8_t>(EI_DATA, ELFDATA2MSB + ELFDATA2LSB - library.header.e_ident[EI_DATA]),
       "byte order"},
      {"version", library.Flipped(EI_VERSION), "ELF version"},
      {"type", library.With<uint16_t>(offsetof(ElfW(Ehdr), e_type), ET_EXEC),
       "not a shared library"},
      {"machine", library.Flipped(offsetof(ElfW(Ehdr), e_machine)), "another machine"},
      {"program header size", library.Flipped(offsetof(ElfW(Ehdr), e_phentsize)), "malformed"},
      {"no program headers", library.With<uint16_t>(offsetof(ElfW(Ehdr), e_phnum), 0),
       "no program headers"},
      {"program headers far away", library.Flipped(offsetof(ElfW(Ehdr), e_phoff) + 5),
       "program headers end past"},
      {"segment offset", library.Flipped(firstLoad + offsetof(ElfW(Phdr), p_offset) + 5),
       "ends past the end"},
      {"segment file size", library.Flipped(firstLoad + offsetof(ElfW(Phdr), p_filesz) + 5),
       "ends past the end"},
      {"more file than memory",
       library.With<ElfW(Xword)>(firstLoad + offsetof(ElfW(Phdr), p_memsz), first.p_filesz - 1),
       "more file than memory"},
      {"alignment", library.With<ElfW(Xword)>(firstLoad + offsetof(ElfW(Phdr), p_align), 3),
       "power of two"},
      {"out of order", library.With<ElfW(Addr)>(secondLoad + offsetof(ElfW(Phdr), p_vaddr), 0),
       "precedes"},
      {"no dynamic segment",
       library.With<uint32_t>(dynamic + offsetof(ElfW(Phdr), p_type), PT_NULL),
       "no dynamic segment"},
      {"dynamic segment elsewhere",
       library.With<ElfW(Addr)>(dynamic + offsetof(ElfW(Phdr), p_vaddr),
                                library.segments.back().p_vaddr + (ElfW(Addr){1} << 40)),
       "outside what is loaded"},
      {"text", "#!/bin/sh\necho this is not a library\n", "not an ELF file"},
  };
  const TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path file = fs::path(dir.path()) / "damaged.so";
    WriteAll(file, c.bytes);
    const auto defect = DefectOf(file);
    ASSERT_TRUE(defect.has_value());
    EXPECT_NE(defect->find(c.reason), std::string::npos) << *defect;
  }
}

TEST(ElfCheckTest, WhatIsNoRegularFileIsCaughtWithoutBlocking) {
  const TempDir dir;
  const fs::path directory = fs::path(dir.path()) / "libchanlink.so";
  fs::create_directory(directory);
  const fs::path fifo = fs::path(dir.path()) / "fifo.so";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // DefectOf can open both, so the refusal must come from the kind of file and not from a failed
  // open. The whole text is compared here, not a part of it.
  for (const fs::path& path : {directory, fifo}) {
    EXPECT_EQ(DefectOf(path), std::optional<std::string>("not a regular file")) << path;
  }
}

// A copy of a sound library whose first relative relocation writes far
// outside it: the headers are sound, the loader faults.
std::string WithWildRelocation(const Library& library) {
  const ElfW(Phdr)& dynamic = library.segments[library.Find(PT_DYNAMIC)];
  ElfW(Addr) table = 0;
  ElfW(Xword) size = 0;
  // The bound asks for room for a whole entry: with entries of 16 bytes and a segment of 40, those
  // at 0 and 16 are read and the rest is left. DT_NULL does not end the walk; zero entries after
  // it match neither tag.
  for (size_t at = dynamic.p_offset; at + sizeof(ElfW(Dyn)) <= dynamic.p_offset + dynamic.p_filesz;
       at += sizeof(ElfW(Dyn))) {
    ElfW(Dyn) entry;
    std::memcpy(&entry, library.bytes.data() + at, sizeof entry);
    // DT_RELA holds a virtual address, not a file offset; the return below may use it as an offset
    // only because of the range check in between.
    if (entry.d_tag == DT_RELA) table = entry.d_un.d_ptr;
    if (entry.d_tag == DT_RELASZ) size = entry.d_un.d_val;
  }
  // In these libraries the read-only tables sit in the first load segment,
  // where addresses and file offsets agree.
  if (table == 0 || size < sizeof(ElfW(Rela)) ||
      table + size > library.segments[library.Loads()[0]].p_filesz) {
    return {};
  }
  // The loader adds the library's load address to r_offset and writes at the sum, so 2^46 moves
  // the target 64 TiB past the library's start.
  return library.With<ElfW(Addr)>(table + offsetof(ElfW(Rela), r_offset), ElfW(Addr){1} << 46);
}

TEST(TrialLoadTest, TheChildTellsHowLoadingWent) {
  const Library sound(SKYLUME_NOCLOSE_CHANLINK);
  const std::string wild = WithWildRelocation(sound);
  ASSERT_FALSE(wild.empty()) << "the fixture library has no relocation table";
  const ElfW(Phdr)& lastLoad = sound.segments[sound.Loads().back()];
  const TempDir dir;
  const fs::path wildFile = fs::path(dir.path()) / "wild.so";
  WriteAll(wildFile, wild);
  const fs::path truncatedFile = fs::path(dir.path()) / "truncated.so";
  // The headers and the earlier segments stay whole, so the loader accepts the file and maps the
  // last segment at its full size; touching a page that lies wholly past the end of the file then
  // raises SIGBUS.
  WriteAll(truncatedFile, sound.bytes.substr(0, lastLoad.p_offset + lastLoad.p_filesz / 2));
  const fs::path textFile = fs::path(dir.path()) / "text.so";
  // The 100 filler bytes make the file longer than a 64-byte ELF header, so the loader gets as far
  // as judging the header's content and not just its length.
  WriteAll(textFile, std::string(100, '#') + "\nnot a library\n");
  struct Case {
    const char* label;
    std::string path;
    Outcome outcome;
    const char* detail;
  };
  const Case cases[] = {
      {"sound", SKYLUME_NOCLOSE_CHANLINK, Outcome::kLoaded, SKYLUME_NOCLOSE_CHANLINK},
      {"text", textFile, Outcome::kRefused, "invalid ELF header"},
      {"missing", (fs::path(dir.path()) / "absent.so").string(), Outcome::kRefused, "No such file"},
      // What the header check keeps from this process: the loader's SIGBUS.
      {"truncated", truncatedFile, Outcome::kCrashed, "the loader"},
      {"wild relocation", wildFile, Outcome::kCrashed, "the loader"},
      {"constructor crashes", SKYLUME_LOAD_CRASHES, Outcome::kCrashed, "the loader"},
      {"constructor hangs", SKYLUME_LOAD_HANGS, Outcome::kTimedOut, "did not finish within 300 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A crash under a sanitizer takes a while to report; only the hang
    // needs the short limit.
    const auto limit = std::chrono::milliseconds(c.outcome == Outcome::kTimedOut ? 300 : 10000);
    const TrialLoadResult result = TrialLoad(c.path, limit);
    EXPECT_EQ(result.outcome, c.outcome) << result.detail;
    EXPECT_NE(result.detail.find(c.detail), std::string::npos) << result.detail;
  }
  // A loaded library's detail is the file the loader took, also for a bare
  // name, which the loader finds by its own search (here RUNPATH $ORIGIN).
  // AddressSanitizer's dlopen is called from its runtime, whose search has
  // no $ORIGIN of ours: there the bare name is the program's fallback's job.
#if !defined(__SANITIZE_ADDRESS__)
  const TrialLoadResult bare = TrialLoad("libchanlink.so", std::chrono::milliseconds(3000));
  ASSERT_EQ(bare.outcome, Outcome::kLoaded) << bare.detail;
  EXPECT_TRUE(fs::equivalent(bare.detail,
                             fs::read_symlink("/proc/self/exe").parent_path() / "libchanlink.so"))
      << bare.detail;
#endif
}

// The process the fixture's constructor named, once the file is there; 0
// if it never is.
pid_t StartedBy(const fs::path& file) {
  for (int i = 0; i < 1000 && !fs::exists(file); ++i) usleep(10 * 1000);
  pid_t started = 0;
  std::ifstream(file) >> started;
  return started;
}

// Whether started ended. Orphans come to this process as a subreaper, so a
// killed one is there to collect; a live one is killed here, not left.
bool Ended(pid_t started) {
  for (int i = 0; i < 1000; ++i) {
    siginfo_t info{};
    // With WNOHANG, waitid also returns 0 while the child still runs, and leaves si_pid at 0; that
    // is why the pid is compared as well. It fails while the process is not yet a child of this
    // one, and the loop then tries again. Success collects the process.
    if (waitid(P_PID, static_cast<id_t>(started), &info, WEXITED | WNOHANG) == 0 &&
        info.si_pid == started) {
      return true;
    }
    usleep(10 * 1000);
  }
  kill(started, SIGKILL);
  waitpid(started, nullptr, 0);
  return false;
}

// A library whose constructor starts a process: that process ends with the
// trial, whether the trial was judged or dropped before that.
TEST(TrialLoadTest, WhatTheLibraryStartsEndsWithTheTrial) {
  const TempDir dir;
  const fs::path named = fs::path(dir.path()) / "started";
  // Set before a trial starts, because the trial's child process inherits the environment as it is
  // at that moment, and the fixture's constructor takes the file name from it.
  setenv("SKYLUME_FIXTURE_PID_FILE", named.c_str(), 1);
  // Without this an orphan would go to init or another reaper, and Ended could not wait for it.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  struct Case {
    const char* label;
    std::function<void()> trial;
  };
  const Case cases[] = {
      {"judged",
       [] {
         const TrialLoadResult result = TrialLoad(SKYLUME_LOAD_FORKS, std::chrono::seconds(10));
         EXPECT_EQ(result.outcome, Outcome::kLoaded) << result.detail;
       }},
      {"dropped",
       [&] {
         // The wait below makes sure the constructor has started its process before pending is
         // destroyed at the end of the lambda. Dropped earlier, the trial might end with nothing
         // started.
         const PendingTrialLoad pending(SKYLUME_LOAD_FORKS);
         StartedBy(named);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Otherwise StartedBy would return at once with the pid of the case before.
    fs::remove(named);
    c.trial();
    const pid_t started = StartedBy(named);
    // This also keeps 0 from Ended, whose kill would then signal this process's own group.
    ASSERT_GT(started, 0) << "the fixture started nothing";
    EXPECT_TRUE(Ended(started));
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  unsetenv("SKYLUME_FIXTURE_PID_FILE");
}

TEST(CheckedLoadTest, DamagedCandidatesArePassedOverOnceEach) {
  const Library sound(SKYLUME_NOCLOSE_CHANLINK);
  const ElfW(Phdr)& lastLoad = sound.segments[sound.Loads().back()];
  const TempDir dir;
  const fs::path root(dir.path());
  WriteAll(root / "truncated.so", sound.bytes.substr(0, lastLoad.p_offset + 1));
  fs::create_symlink(root / "truncated.so", root / "also-truncated.so");
  WriteAll(root / "sound.so", sound.bytes);
  WriteAll(root / "text.so", "not a library\n");
  fs::create_directory(root / "directory.so");
  ASSERT_EQ(mkfifo((root / "fifo.so").c_str(), 0600), 0);
  const std::string absent = (root / "absent.so").string();
  struct Case {
    const char* label;
    std::vector<std::string> candidates;
    bool loads;
    std::vector<std::string> passedOver;  // file names
  };
  // An absent candidate is skipped without a report, a damaged one is reported and the search goes
  // on, and a file reached under a second name is not reported twice: truncated.so and its
  // symbolic link give one entry, under the first name.
  const Case cases[] = {
      {"missing", {absent}, false, {}},
      {"a damaged one before a sound one",
       {(root / "truncated.so").string(), absent, (root / "sound.so").string()},
       true,
       {"truncated.so"}},
      {"one damaged file under two names",
       {(root / "truncated.so").string(), (root / "also-truncated.so").string()},
       false,
       {"truncated.so"}},
      {"no library at all",
       {(root / "text.so").string(), (root / "directory.so").string(), (root / "fifo.so").string()},
       false,
       {"text.so", "directory.so", "fifo.so"}},
      {"constructor crashes",
       {SKYLUME_LOAD_CRASHES},
       false,
       {fs::path(SKYLUME_LOAD_CRASHES).filename()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> passed;
    std::vector<std::string> reasons;
    void* module =
        LoadCheckedLibrary(c.candidates, [&](const std::string& file, const std::string& reason) {
          passed.push_back(fs::path(file).filename());
          reasons.push_back(reason);
        });
    EXPECT_EQ(module != nullptr, c.loads);
    EXPECT_EQ(passed, c.passedOver);
    for (const std::string& reason : reasons) EXPECT_FALSE(reason.empty());
    if (module != nullptr) {
      // The sound library is the one that lacks Close, so this shows that choosing a candidate
      // asks for loading and not for a complete set of functions.
      EXPECT_NE(dlsym(module, "Send"), nullptr);
      dlclose(module);
    }
  }
}

TEST(CheckedLoadTest, BareNamesAreFoundWhereTheLoaderLooks) {
  // The test program is linked with RUNPATH $ORIGIN and the stand-in sits
  // next to it, as it does beside the program.
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const std::string found = ResolveLibraryName("libchanlink.so");
  ASSERT_FALSE(found.empty());
  EXPECT_TRUE(fs::equivalent(found, self.parent_path() / "libchanlink.so")) << found;
  EXPECT_EQ(ResolveLibraryName("libskylume-absent-tunnel.so"), "");
}

}  // namespace
