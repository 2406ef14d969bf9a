/* XML settings manager of the foundation (quorvex::XML::manager). */
#ifndef QXXML_H
#define QXXML_H

#include "tklexport.h"

#ifdef __cplusplus
#include <string>

namespace quorvex {
namespace XML {

// One XML document tied to one file, with a cursor on one node.
//
// Results of the int operations: 0 success, 1 created (gotoChild), -1
// missing, empty, refused or file error, -2 no document.
//
// Files are never put at risk: saving writes a temporary file beside the
// target and renames it over the target; a file that exists but could not
// be read or parsed completely is never written over, nor is one that
// parsed to no element yet holds more than white space, a byte-order mark,
// the declaration, processing instructions and comments (a text file opened
// by mistake), unless clear() drops its content on purpose; the destructor
// only writes a document that changed since it was read or last saved, and
// release() lets a reader drop the document without writing anything.
// Numbers are read and written the same way whatever the process locale.
class TKL_API manager {
public:
  manager();
  explicit manager(const std::string &path);
  manager(const manager &) = delete;
  manager &operator=(const manager &) = delete;
  virtual ~manager();

  int open(const std::string &path);
  int close();
  int copy(const std::string &path);
  int clear();
  // Unbinds the file: the document stays readable, but nothing is written
  // to the file by close() or the destructor until open() binds a path again.
  int release();
  bool empty();
  void getVersion(int *major, int *minor, int *release, int *revision);
  const char *getVersion(bool longForm = false);

  int gotoRoot();
  int gotoChild(const std::string &name, unsigned long index, bool create);
  int gotoFirstChild();
  int gotoNextSibling();
  int gotoParent();
  int removeChild(const std::string &name, unsigned long index);

  int getName(std::string *name);
  int getValue(std::string *value);
  int getValue(bool *value);
  int getValue(int *value);
  int getValue(double *value);
  int getAttribute(const std::string &name, std::string *value);
  int getAttribute(const std::string &name, bool *value);
  int getAttribute(const std::string &name, int *value);
  int getAttribute(const std::string &name, double *value);

  int setValue(const char *value);
  int setValue(const std::string &value);
  int setValue(bool value);
  int setValue(int value);
  int setValue(double value);
  int setAttribute(const std::string &name, const char *value);
  int setAttribute(const std::string &name, const std::string &value);
  int setAttribute(const std::string &name, bool value);
  int setAttribute(const std::string &name, int value);
  int setAttribute(const std::string &name, double value);
  int setName(const std::string &name);

  // Sets the value of the n-th child element of that name below the cursor
  // (created when missing) and comes back; -1 without moving when the
  // cursor cannot hold elements.
  template <typename T>
  int setValue(const std::string &name, T value, unsigned long n) {
    if (!cursorHoldsElements()) return -1;
    if (gotoChild(name, n, true) < 0) return -1;
    int result = setValue(value);
    gotoParent();
    return result;
  }

private:
  bool cursorHoldsElements() const;

  struct impl;
  impl *p;
};

}  // namespace XML
}  // namespace quorvex
#endif

#endif
