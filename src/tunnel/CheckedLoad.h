// dlopen for a library that may be damaged: each candidate file is checked
// (ElfCheck) and tried in a child process (TrialLoad) before this process
// loads it. A damaged candidate is passed over as a missing one is, with one
// line on stderr.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// How long a trial load may take before the candidate counts as damaged.
inline constexpr std::chrono::milliseconds kTrialLoadLimit{3000};

// Where the loader's search finds a bare name (no '/') for this program:
// the first directory of its search list (LD_LIBRARY_PATH, RUNPATH, the
// system directories) that holds an entry of that name; "" when none does.
std::string ResolveLibraryName(const std::string& name);

// The handle of the first candidate that exists, passes the checks and loads
// (RTLD_NOW), or null. A name with a '/' is a path (relative ones from the
// working directory); a bare name goes through ResolveLibraryName, and where
// that finds nothing, through a trial load that tells which file the
// loader's cache gives for it. Each file
// is judged once, whichever names lead to it. passedOver gets each file that
// is there but not loaded, with the reason.
using PassedOver = std::function<void(const std::string& file, const std::string& reason)>;
void* LoadCheckedLibrary(const std::vector<std::string>& candidates, const PassedOver& passedOver);

// LoadCheckedLibrary in two steps, so that the trial loads run beside the
// caller's own start-up: the constructor finds the candidates' files, checks
// their headers and starts a trial load for each (it forks: construct it
// while the process has one thread); Finish, from any thread and once, waits
// for the trials in the candidates' order and loads the first sound file.
// What Finish reports and returns is what LoadCheckedLibrary would have.
class CheckedLibraryLoad {
 public:
  explicit CheckedLibraryLoad(const std::vector<std::string>& candidates);
  ~CheckedLibraryLoad();  // trials not waited for are ended
  CheckedLibraryLoad(const CheckedLibraryLoad&) = delete;
  CheckedLibraryLoad& operator=(const CheckedLibraryLoad&) = delete;

  void* Finish(const PassedOver& passedOver);

 private:
  struct Candidate;
  std::vector<std::unique_ptr<Candidate>> candidates_;
};
