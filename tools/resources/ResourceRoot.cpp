// Where the desk and the demonstration programs read their files from.
#include "tools/resources/ResourceRoot.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tools {

namespace {

bool IsFile(const std::string &path) {
  struct stat st;
  // stat follows symbolic links, so a link to a regular file counts, while a directory does not.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// One probe found is enough; with no probes every place fails and ResourceRoot falls back to
// `root`.
bool Holds(const std::string &root, const std::vector<std::string> &probes) {
  for (const std::string &p : probes)
    if (IsFile(root + p)) return true;
  return false;
}

}  // namespace

const char *DataDirFromBin() { return TKL_DATA_DIR_FROM_BIN; }

std::string ExecutableDir() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  // readlink adds no terminating null and silently cuts a long path, so a full buffer counts as
  // failure.
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof buf)) return std::string();
  const std::string path(buf, static_cast<size_t>(n));
  const size_t k = path.find_last_of('/');
  // Keeps the slash, since callers append names directly: "/opt/bin/tool" gives "/opt/bin/".
  return k == std::string::npos ? std::string() : path.substr(0, k + 1);
}

std::string ResourceRoot(const std::string &root, const std::vector<std::string> &probes,
                         const std::string &exeDir) {
  if (Holds(root, probes)) return root;
  // With an empty `exeDir`, both places would resolve against the working directory instead of the
  // executable's.
  if (!exeDir.empty()) {
    for (const std::string &place : {exeDir, exeDir + DataDirFromBin()})
      if (Holds(place, probes)) return place;
  }
  return root;
}

std::string ResourceRoot(const std::string &root, const std::vector<std::string> &probes) {
  return ResourceRoot(root, probes, ExecutableDir());
}

}  // namespace tools
