// Scratch files for tests of code that reads and writes configuration
// files: a temporary directory, whole-file reads and writes, and a
// comma-decimal locale to run a thread under.
#ifndef TESTS_SUPPORT_TEMPFILES_H
#define TESTS_SUPPORT_TEMPFILES_H

#include <locale.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <dirent.h>

#include <cstring>
#include <vector>

// Leak checking is on under AddressSanitizer (gcc says so with a macro,
// clang through __has_feature).
#if defined(__SANITIZE_ADDRESS__)
#define TKL_TEST_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TKL_TEST_LSAN 1
#endif
#endif
#ifdef TKL_TEST_LSAN
#include <sanitizer/lsan_interface.h>
#endif

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/tkl_test.XXXXXX";
    const char *made = mkdtemp(tmpl);
    dir = made ? made : "/tmp";
  }
  ~TempDir() {
    if (dir != "/tmp") std::system(("rm -rf '" + dir + "'").c_str());
  }
  std::string Path(const std::string &name) const { return dir + "/" + name; }
  // Names of the files in the directory.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
      while (dirent *e = readdir(d))
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
      closedir(d);
    }
    return names;
  }
  std::string dir;
};

inline std::string ReadBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteBytes(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// A locale whose decimal separator is a comma: an installed one, or one
// built into a temporary directory; null when neither can be had.
inline locale_t CommaLocale() {
  static locale_t loc = [] {
    const char *names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE"};
    for (const char *n : names)
      if (locale_t l = newlocale(LC_ALL_MASK, n, static_cast<locale_t>(nullptr))) return l;
    static TempDir built;
    const std::string cmd = "localedef -i de_DE -f UTF-8 '" + built.Path("de_DE.UTF-8") + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0 && !Exists(built.Path("de_DE.UTF-8"))) return static_cast<locale_t>(nullptr);
    setenv("LOCPATH", built.dir.c_str(), 1);
#ifdef TKL_TEST_LSAN
    __lsan_disable();  // the C library keeps the search path it builds here
#endif
    locale_t l = newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(nullptr));
#ifdef TKL_TEST_LSAN
    __lsan_enable();
#endif
    unsetenv("LOCPATH");
    return l;
  }();
  return loc;
}

// Runs the calling thread under a locale for the lifetime of the object.
class ThreadLocale {
 public:
  explicit ThreadLocale(locale_t l) : previous_(uselocale(l)) {}
  ~ThreadLocale() { uselocale(previous_); }

 private:
  locale_t previous_;
};

#endif
