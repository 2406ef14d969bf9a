// Where the desk and the demonstration programs read their files from.
// Each program names its files by paths below a root: the working
// directory ("./"), or a root it takes from its own command line. When
// the program is started from elsewhere (an installed program run from a
// user's directory), the same files are looked for beside the executable
// (the build tree keeps them there) and then in the SDK's data directory
// beside the executable's bin/ (the install puts them there).
#ifndef TOOLS_RESOURCES_RESOURCEROOT_H
#define TOOLS_RESOURCES_RESOURCEROOT_H

#include <string>
#include <vector>

namespace tools {

// The directory of the running executable, from /proc/self/exe, with a
// trailing '/'; empty when it cannot be read.
std::string ExecutableDir();

// The root to read the program's files under: `root` itself when one of
// `probes` (paths below a root, in the program's own order) is a file
// there; otherwise the first of `exeDir` and `exeDir` + the data
// directory's path from bin/ that holds one; otherwise `root`, so that a
// missing file fails as it would have. An empty `exeDir` adds no place.
// The roots end in '/' (an empty `root` is the working directory).
std::string ResourceRoot(const std::string &root, const std::vector<std::string> &probes,
                         const std::string &exeDir);
// The same for the running executable.
std::string ResourceRoot(const std::string &root, const std::vector<std::string> &probes);

// The data directory's path relative to the executables' directory in the
// install ("../share/tkl/").
const char *DataDirFromBin();

}  // namespace tools

#endif
