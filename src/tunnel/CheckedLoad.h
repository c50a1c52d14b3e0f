// dlopen for a library that may be damaged: each candidate file is checked
// (ElfCheck) and tried in a child process (TrialLoad) before this process
// loads it. A damaged candidate is passed over as a missing one is, with one
// line on stderr.
#pragma once

#include <chrono>
#include <functional>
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
