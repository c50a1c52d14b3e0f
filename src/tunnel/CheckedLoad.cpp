#include "CheckedLoad.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <utility>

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

struct Verdict {
  enum class Kind {
    kLoad,      // sound: load it
    kSkip,      // not there, or judged already under another name
    kPassOver,  // there, but not to be loaded (reason)
  };
  Kind kind;
  std::string reason;
};

Verdict PassOver(std::string reason) { return {Verdict::Kind::kPassOver, std::move(reason)}; }

Verdict Judge(const std::string& file, std::set<std::pair<dev_t, ino_t>>& seen) {
  // Non-blocking: a FIFO of that name must not hold start-up.
  FileDescriptor fd(open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {Verdict::Kind::kSkip, {}};
    return PassOver(std::string("cannot be opened: ") + std::strerror(errno));
  }
  struct stat checked {};
  if (fstat(fd.get(), &checked) != 0) {
    return PassOver(std::string("cannot be examined: ") + std::strerror(errno));
  }
  if (!seen.insert({checked.st_dev, checked.st_ino}).second) return {Verdict::Kind::kSkip, {}};
  if (auto defect = FindElfDefect(fd.get())) return PassOver(*defect);
  const TrialLoadResult trial = TrialLoad(file, kTrialLoadLimit);
  switch (trial.outcome) {
    case TrialLoadResult::Outcome::kLoaded:
    case TrialLoadResult::Outcome::kNotRun:  // the headers were sound: load as before
      break;
    case TrialLoadResult::Outcome::kRefused:
      return PassOver("the loader refused it: " + trial.detail);
    case TrialLoadResult::Outcome::kCrashed:
    case TrialLoadResult::Outcome::kTimedOut:
      return PassOver(trial.detail + " while loading it in a trial process");
  }
  struct stat now {};
  if (stat(file.c_str(), &now) != 0 || !SameFile(now, checked)) {
    return PassOver("it changed while it was being checked");
  }
  return {Verdict::Kind::kLoad, {}};
}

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

void* LoadCheckedLibrary(const std::vector<std::string>& candidates, const PassedOver& passedOver) {
  std::set<std::pair<dev_t, ino_t>> seen;
  for (const std::string& candidate : candidates) {
    std::string file =
        candidate.find('/') == std::string::npos ? ResolveLibraryName(candidate) : candidate;
    if (file.empty() && candidate.find('/') == std::string::npos) {
      // Not in the search list's folders: the loader's cache may still know
      // the name. A child finds out which file it names, then that file is
      // judged as any other.
      const TrialLoadResult found = TrialLoad(candidate, kTrialLoadLimit);
      if (found.outcome == TrialLoadResult::Outcome::kLoaded) {
        file = found.detail;
      } else if (found.outcome == TrialLoadResult::Outcome::kCrashed ||
                 found.outcome == TrialLoadResult::Outcome::kTimedOut) {
        passedOver(candidate, found.detail + " while loading it in a trial process");
      }
    }
    if (file.empty()) continue;
    const Verdict verdict = Judge(file, seen);
    if (verdict.kind == Verdict::Kind::kPassOver) passedOver(file, verdict.reason);
    if (verdict.kind != Verdict::Kind::kLoad) continue;
    if (void* module = dlopen(file.c_str(), RTLD_NOW)) return module;
    const char* error = dlerror();
    passedOver(file, std::string("the loader refused it: ") + (error != nullptr ? error : "?"));
  }
  return nullptr;
}
