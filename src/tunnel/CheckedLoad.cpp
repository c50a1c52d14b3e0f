#include "CheckedLoad.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "ElfCheck.h"
#include "TrialLoad.h"

namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// How a file was judged at the start; kTrial waits for its trial load.
enum class Verdict {
  kSkip,      // not there, or judged already under another name
  kPassOver,  // there, but not to be loaded (reason)
  kTrial,     // sound headers: loaded if its trial load goes well
};

}  // namespace

std::string ResolveLibraryName(const std::string& name) {
  void* program = dlopen(nullptr, RTLD_NOW);
  if (program == nullptr) return {};
  Dl_serinfo size{};
  if (dlinfo(program, RTLD_DI_SERINFOSIZE, &size) != 0 || size.dls_size < sizeof(Dl_serinfo)) {
    return {};
  }
  // Dl_serinfo ends in a variable array: the buffer is sized and aligned for it.
  auto buffer = std::make_unique<max_align_t[]>(size.dls_size / sizeof(max_align_t) + 1);
  auto* info = reinterpret_cast<Dl_serinfo*>(buffer.get());
  if (dlinfo(program, RTLD_DI_SERINFOSIZE, info) != 0 ||
      dlinfo(program, RTLD_DI_SERINFO, info) != 0) {
    return {};
  }
  for (unsigned i = 0; i < info->dls_cnt; ++i) {
    const char* directory = info->dls_serpath[i].dls_name;
    if (directory == nullptr || directory[0] == '\0') continue;
    std::string file = std::string(directory) + "/" + name;
    if (access(file.c_str(), F_OK) == 0) return file;
  }
  return {};
}

struct CheckedLibraryLoad::Candidate {
  // Said before the file is judged: a bare name's trial that crashed.
  std::vector<std::pair<std::string, std::string>> notes;
  std::string file;  // as named; "" when there is none
  std::string path;  // the file from the root
  Verdict verdict = Verdict::kSkip;
  std::string reason;
  struct stat checked {};
  std::unique_ptr<PendingTrialLoad> trial;
};

CheckedLibraryLoad::CheckedLibraryLoad(const std::vector<std::string>& candidates) {
  std::set<std::pair<dev_t, ino_t>> seen;
  for (const std::string& name : candidates) {
    auto& candidate = *candidates_.emplace_back(std::make_unique<Candidate>());
    const bool bare = name.find('/') == std::string::npos;
    candidate.file = bare ? ResolveLibraryName(name) : name;
    if (candidate.file.empty() && bare) {
      // Not in the search list's folders: the loader's cache may still know
      // the name. A child finds out which file it names, then that file is
      // judged as any other.
      const TrialLoadResult found = TrialLoad(name, kTrialLoadLimit);
      if (found.outcome == TrialLoadResult::Outcome::kLoaded) {
        candidate.file = found.detail;
      } else if (found.outcome == TrialLoadResult::Outcome::kCrashed ||
                 found.outcome == TrialLoadResult::Outcome::kTimedOut) {
        candidate.notes.emplace_back(name, found.detail + " while loading it in a trial process");
      }
    }
    if (candidate.file.empty()) continue;
    // Non-blocking: a FIFO of that name must not hold start-up.
    FileDescriptor fd(open(candidate.file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
      if (errno == ENOENT || errno == ENOTDIR) continue;
      candidate.verdict = Verdict::kPassOver;
      candidate.reason = std::string("cannot be opened: ") + std::strerror(errno);
      continue;
    }
    if (fstat(fd.get(), &candidate.checked) != 0) {
      candidate.verdict = Verdict::kPassOver;
      candidate.reason = std::string("cannot be examined: ") + std::strerror(errno);
      continue;
    }
    if (!seen.insert({candidate.checked.st_dev, candidate.checked.st_ino}).second) continue;
    if (auto defect = FindElfDefect(fd.get())) {
      candidate.verdict = Verdict::kPassOver;
      candidate.reason = *defect;
      continue;
    }
    candidate.verdict = Verdict::kTrial;
    // Relative names from the working directory as it is now: it may change
    // before Finish.
    std::error_code failed;
    candidate.path = std::filesystem::absolute(candidate.file, failed).string();
    if (failed) candidate.path = candidate.file;
    candidate.trial = std::make_unique<PendingTrialLoad>(candidate.path);
  }
}

CheckedLibraryLoad::~CheckedLibraryLoad() = default;

void* CheckedLibraryLoad::Finish(const PassedOver& passedOver) {
  for (const auto& owned : candidates_) {
    Candidate& candidate = *owned;
    for (const auto& [file, reason] : candidate.notes) passedOver(file, reason);
    if (candidate.verdict == Verdict::kSkip) continue;
    if (candidate.verdict == Verdict::kPassOver) {
      passedOver(candidate.file, candidate.reason);
      continue;
    }
    const TrialLoadResult trial = std::exchange(candidate.trial, nullptr)->Finish(kTrialLoadLimit);
    switch (trial.outcome) {
      case TrialLoadResult::Outcome::kLoaded:
      case TrialLoadResult::Outcome::kNotRun:  // the headers were sound: load as before
        break;
      case TrialLoadResult::Outcome::kRefused:
        passedOver(candidate.file, "the loader refused it: " + trial.detail);
        continue;
      case TrialLoadResult::Outcome::kCrashed:
      case TrialLoadResult::Outcome::kTimedOut:
        passedOver(candidate.file, trial.detail + " while loading it in a trial process");
        continue;
    }
    struct stat now {};
    if (stat(candidate.path.c_str(), &now) != 0 || !SameFile(now, candidate.checked)) {
      passedOver(candidate.file, "it changed while it was being checked");
      continue;
    }
    if (void* module = dlopen(candidate.path.c_str(), RTLD_NOW)) return module;
    const char* error = dlerror();
    passedOver(candidate.file,
               std::string("the loader refused it: ") + (error != nullptr ? error : "?"));
  }
  return nullptr;
}

void* LoadCheckedLibrary(const std::vector<std::string>& candidates, const PassedOver& passedOver) {
  return CheckedLibraryLoad(candidates).Finish(passedOver);
}
