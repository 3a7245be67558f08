/*
 * Reads whole files, creates folders with exact permissions and replaces files in one step through
 * a temporary neighbour. Failures of the system calls end in one helper that turns path and errno
 * into a StackError.
 */
#include "opcua/pki/pki_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "opcua/encoding/stack_error.h"
#include "opcua/encoding/status_code.h"

namespace opcua::pki {
namespace {

// The error comes as an argument because clean-up calls such as close and unlink may overwrite
// errno before the text is built.
[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int error) {
  throw StackError(status::BadConfigurationError,
                   what + " " + path.string() + ": " + std::strerror(error));
}

}  // namespace

std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("Datei nicht lesbar:", path, errno);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (in.bad()) fail("Datei nicht lesbar:", path, errno);
  return bytes;
}

void makeFolder(const std::filesystem::path& path, mode_t mode) {
  if (std::filesystem::is_directory(path)) return;
  // The recursion ends at an existing folder, at the root, which is its own parent, or at a
  // relative name without a parent.
  if (path.has_parent_path() && path.parent_path() != path) {
    makeFolder(path.parent_path(), 0755);
  }
  // EEXIST is no failure: another process may have made the folder since the check above.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    fail("Ordner nicht anlegbar:", path, errno);
  }
  // mkdir honours the umask; the mode asked for is what the folder must have.
  if (::chmod(path.c_str(), mode) != 0) fail("Rechte nicht setzbar:", path, errno);
}

void writeFileAtomically(const std::filesystem::path& path, const std::string& bytes, mode_t mode) {
  // Beside the target, so that rename stays within one file system.
  const std::filesystem::path temporary = path.string() + ".neu";
  ::unlink(temporary.c_str());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) fail("Datei nicht anlegbar:", temporary, errno);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    // A signal interrupted the call before it wrote anything; the same rest is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      fail("Datei nicht schreibbar:", temporary, error);
    }
    written += static_cast<std::size_t>(n);
  }
  // fchmod undoes what the umask took from the mode, and fsync brings the content to disk before
  // the rename gives it the final name.
  if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    fail("Datei nicht schreibbar:", temporary, error);
  }
  ::close(fd);
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    fail("Datei nicht umbenennbar:", path, error);
  }
}

}  // namespace opcua::pki
