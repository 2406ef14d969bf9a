// XML settings manager: one pugixml document bound to one file, a cursor,
// and typed access to element texts and attributes.
#include "qxxml.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <pugixml.hpp>
#include <string>

#include "foundation/qxxmlNumber.h"

#ifndef TKL_BUILD_REVISION
#define TKL_BUILD_REVISION 0x27fe3033
#endif

namespace quorvex {
namespace XML {

struct manager::impl {
  std::string path;
  pugi::xml_node cursor;
  pugi::xml_document document;
  // The path is bound: close() and the destructor write to it.
  bool bound = false;
  // The bound file exists but could not be read or parsed completely: what
  // the document holds is not all of it, so it is never written over.
  bool partial = false;
  // The document changed since it was read or last saved.
  bool dirty = false;
};

namespace {

bool IsText(const pugi::xml_node &n) {
  return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata;
}

pugi::xml_node FirstText(const pugi::xml_node &n) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (IsText(c)) return c;
  return pugi::xml_node();
}

pugi::xml_node FindChild(const pugi::xml_node &parent, const std::string &name,
                         unsigned long index) {
  unsigned long seen = 0;
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element || name != c.name()) continue;
    if (seen++ == index) return c;
  }
  return pugi::xml_node();
}

struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void *data, size_t size) override {
    out.append(static_cast<const char *>(data), size);
  }
};

bool WriteAll(int fd, const std::string &data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes the text to the path through a temporary file beside it and a
// rename, so that the path holds either the old or the new content, never a
// part. A symbolic link is followed: the file it names is replaced.
int SaveText(const std::string &path, const std::string &text) {
  if (path.empty()) return -1;
  std::string target = path;
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char *real = realpath(path.c_str(), nullptr);
    if (real) {
      target = real;
      free(real);
    }
  }
  struct stat old {};
  const bool existed = stat(target.c_str(), &old) == 0;
  if (existed && !S_ISREG(old.st_mode)) return -1;

  static std::atomic<unsigned> counter{0};
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = target + ".tmp" + std::to_string(getpid()) + "." +
                std::to_string(counter.fetch_add(1));
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return -1;
  }
  if (fd < 0) return -1;
  if (existed) fchmod(fd, old.st_mode & 07777);  // keep the file's permissions
  bool ok = WriteAll(fd, text) && fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok || rename(temporary.c_str(), target.c_str()) != 0) {
    unlink(temporary.c_str());
    return -1;
  }
  return 0;
}

bool SameFile(const std::string &a, const std::string &b) {
  if (a == b) return true;
  struct stat sa {}, sb {};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Reads the whole file. 1 read, 0 no such file, -1 it exists but could not
// be read. Only a regular file is read: opening a pipe would wait for a
// writer, and a device such as /dev/zero never ends. O_NONBLOCK keeps the
// open itself from waiting; it changes nothing for a regular file.
int ReadFile(const std::string &path, std::string *data) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return (errno == ENOENT || errno == ENOTDIR) ? 0 : -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return -1;
    }
    if (n == 0) break;
    data->append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return 1;
}

// Whether a file that parsed to no element holds nothing a document could
// lose: only white space, a UTF-8 byte-order mark, the XML declaration,
// processing instructions and comments. Anything else (words, binary bytes,
// a document type, text in another encoding) is the user's data and must
// survive untouched.
bool HoldsNoContent(const std::string &data) {
  size_t i = 0;
  const size_t n = data.size();
  if (data.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
  while (i < n) {
    const char c = data[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    size_t end;
    if (data.compare(i, 2, "<?") == 0) {
      end = data.find("?>", i + 2);
      if (end == std::string::npos) return false;
      i = end + 2;
    } else if (data.compare(i, 4, "<!--") == 0) {
      end = data.find("-->", i + 4);
      if (end == std::string::npos) return false;
      i = end + 3;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

manager::manager() : p(new impl) {}

manager::manager(const std::string &path) : p(new impl) { open(path); }

manager::~manager() {
  if (p->bound && p->dirty && !p->partial) close();
  delete p;
}

int manager::open(const std::string &path) {
  p->path = path;
  p->bound = true;
  p->partial = false;
  p->dirty = false;
  p->document.reset();
  std::string data;
  int r = ReadFile(path, &data);
  if (r < 0) {
    p->partial = true;
  } else if (r > 0) {
    pugi::xml_parse_result result = p->document.load_buffer(
        data.data(), data.size(), pugi::parse_default, pugi::encoding_auto);
    // A file without any element loses nothing when written only when it
    // held no content at all (empty, or only a declaration and comments);
    // any other parse error means the document holds only the part before
    // the error, or none of what the file holds.
    if (result.status == pugi::status_no_document_element)
      p->partial = !HoldsNoContent(data);
    else if (result.status != pugi::status_ok)
      p->partial = true;
  }
  p->cursor = p->document;
  return 0;
}

int manager::close() {
  if (!p->bound || p->partial) return -1;
  StringWriter w;
  p->document.save(w, "\t", pugi::format_indent, pugi::encoding_auto);
  int r = SaveText(p->path, w.out);
  if (r == 0) p->dirty = false;
  return r;
}

int manager::copy(const std::string &path) {
  if (p->partial && SameFile(path, p->path)) return -1;
  StringWriter w;
  p->document.save(w, "\t", pugi::format_indent, pugi::encoding_auto);
  return SaveText(path, w.out);
}

int manager::clear() {
  p->document.reset();
  p->cursor = p->document;
  // The caller replaces the content on purpose: what the file held no
  // longer matters.
  p->partial = false;
  p->dirty = true;
  return 0;
}

int manager::release() {
  p->bound = false;
  return 0;
}

bool manager::empty() { return false; }

void manager::getVersion(int *major, int *minor, int *release, int *revision) {
  if (major) *major = 3;
  if (minor) *minor = 1;
  if (release) *release = 0;
  if (revision) *revision = TKL_BUILD_REVISION;
}

const char *manager::getVersion(bool) { return "3.1.0-pre+g27fe3033-dirty"; }

bool manager::cursorHoldsElements() const {
  const pugi::xml_node_type t = p->cursor.type();
  return t == pugi::node_element || t == pugi::node_document;
}

// ------------------------------------------------------------ navigation

int manager::gotoRoot() {
  p->cursor = p->document;
  return 0;
}

int manager::gotoChild(const std::string &name, unsigned long index, bool create) {
  pugi::xml_node found = p->cursor ? FindChild(p->cursor, name, index) : pugi::xml_node();
  if (found) {
    p->cursor = found;
    return 0;
  }
  if (!create) return -1;
  if (!cursorHoldsElements()) {
    p->cursor = pugi::xml_node();
    return 1;
  }
  pugi::xml_node added = p->cursor.append_child(name.c_str());
  if (added) p->dirty = true;
  p->cursor = added;  // no node when it could not be added
  return 1;
}

int manager::gotoFirstChild() {
  pugi::xml_node c = p->cursor.first_child();
  if (!c) return -1;
  p->cursor = c;
  return 0;
}

int manager::gotoNextSibling() {
  pugi::xml_node s = p->cursor.next_sibling();
  if (!s) return -1;
  p->cursor = s;
  return 0;
}

int manager::gotoParent() {
  p->cursor = p->cursor.parent();
  return 0;
}

int manager::removeChild(const std::string &name, unsigned long index) {
  pugi::xml_node target = p->cursor ? FindChild(p->cursor, name, index) : pugi::xml_node();
  if (!target || !p->cursor.remove_child(target)) return -1;
  p->dirty = true;
  return 0;
}

// ------------------------------------------------------------ reading

int manager::getName(std::string *name) {
  if (!name) return -1;
  *name = p->cursor.name();
  return 0;
}

int manager::getValue(std::string *value) {
  if (!value) return -1;
  *value = p->cursor ? FirstText(p->cursor).value() : "";
  return value->empty() ? -1 : 0;
}

namespace {
bool ToBool(const std::string &text) { return text == "1" || text == "true"; }
}  // namespace

int manager::getValue(bool *value) {
  if (!value) return -1;
  std::string text;
  int r = getValue(&text);
  if (r == 0) *value = ToBool(text);
  return r;
}

int manager::getValue(int *value) {
  if (!value) return -1;
  std::string text;
  int r = getValue(&text);
  if (r == 0) *value = ParseInt(text.c_str());
  return r;
}

int manager::getValue(double *value) {
  if (!value) return -1;
  std::string text;
  int r = getValue(&text);
  if (r == 0) *value = ParseDouble(text.c_str());
  return r;
}

int manager::getAttribute(const std::string &name, std::string *value) {
  if (!value) return -1;
  *value = p->cursor.attribute(name.c_str()).value();
  return value->empty() ? -1 : 0;
}

int manager::getAttribute(const std::string &name, bool *value) {
  if (!value) return -1;
  std::string text;
  int r = getAttribute(name, &text);
  if (r == 0) *value = ToBool(text);
  return r;
}

int manager::getAttribute(const std::string &name, int *value) {
  if (!value) return -1;
  std::string text;
  int r = getAttribute(name, &text);
  if (r == 0) *value = ParseInt(text.c_str());
  return r;
}

int manager::getAttribute(const std::string &name, double *value) {
  if (!value) return -1;
  std::string text;
  int r = getAttribute(name, &text);
  if (r == 0) *value = ParseDouble(text.c_str());
  return r;
}

// ------------------------------------------------------------ writing

int manager::setValue(const char *value) {
  if (!value || !cursorHoldsElements()) return -1;
  pugi::xml_node text = FirstText(p->cursor);
  if (text && std::strcmp(text.value(), value) == 0) return 0;
  if (!text) text = p->cursor.append_child(pugi::node_pcdata);
  if (!text || !text.set_value(value)) return -1;
  p->dirty = true;
  return 0;
}

int manager::setValue(const std::string &value) { return setValue(value.c_str()); }
int manager::setValue(bool value) { return setValue(value ? "true" : "false"); }
int manager::setValue(int value) { return setValue(std::to_string(value).c_str()); }
int manager::setValue(double value) { return setValue(FormatDouble(value).c_str()); }

int manager::setAttribute(const std::string &name, const char *value) {
  if (!value) return -1;
  if (p->cursor.type() != pugi::node_element) return 0;
  pugi::xml_attribute a = p->cursor.attribute(name.c_str());
  if (a && std::strcmp(a.value(), value) == 0) return 0;
  if (!a) a = p->cursor.append_attribute(name.c_str());
  if (a && a.set_value(value)) p->dirty = true;
  return 0;
}

int manager::setAttribute(const std::string &name, const std::string &value) {
  return setAttribute(name, value.c_str());
}
int manager::setAttribute(const std::string &name, bool value) {
  return setAttribute(name, value ? "true" : "false");
}
int manager::setAttribute(const std::string &name, int value) {
  return setAttribute(name, std::to_string(value).c_str());
}
int manager::setAttribute(const std::string &name, double value) {
  return setAttribute(name, FormatDouble(value).c_str());
}

int manager::setName(const std::string &name) {
  switch (p->cursor.type()) {
    case pugi::node_pcdata:
    case pugi::node_cdata:
    case pugi::node_comment:
    case pugi::node_pi:
    case pugi::node_doctype:
      if (p->cursor.set_value(name.c_str())) p->dirty = true;
      break;
    default:
      break;
  }
  return 0;
}

}  // namespace XML
}  // namespace quorvex
