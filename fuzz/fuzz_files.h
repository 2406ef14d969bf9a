// File plumbing of the fuzzers that feed their input through a file: a
// scratch directory (memory-backed when the machine has one, since each run
// writes a file) removed at exit, and whole-file writes and reads.
#ifndef TKL_FUZZ_FILES_H
#define TKL_FUZZ_FILES_H

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

class FuzzScratch {
 public:
  // `prefix` names the directory; `file` is the one file the runs write.
  FuzzScratch(const std::string &prefix, const std::string &file) {
    std::string shm = "/dev/shm/" + prefix + ".XXXXXX";
    std::string tmp = "/tmp/" + prefix + ".XXXXXX";
    const char *made = mkdtemp(&shm[0]);
    if (!made) made = mkdtemp(&tmp[0]);
    Dir = made ? made : ".";
    Path = Dir + "/" + file;
  }
  ~FuzzScratch() {
    unlink(Path.c_str());
    if (Dir != ".") rmdir(Dir.c_str());
  }
  FuzzScratch(const FuzzScratch &) = delete;
  FuzzScratch &operator=(const FuzzScratch &) = delete;

  // Replaces the file with the bytes; false when it cannot be opened.
  // A short write aborts: the run would test something else.
  bool Write(const uint8_t *data, size_t size) const {
    int fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    if (size && ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    ::close(fd);
    return true;
  }

  // The file's bytes as they are now (empty when it cannot be read).
  std::string Read() const {
    std::string out;
    int fd = ::open(Path.c_str(), O_RDONLY);
    if (fd < 0) return out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
  }

  std::string Dir;
  std::string Path;
};

#endif
