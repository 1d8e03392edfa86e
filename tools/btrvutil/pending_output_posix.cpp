/*
 * Writes under a temporary name in the target's own folder and renames that file over the target.
 * Sharing a folder matters because rename cannot move a file to another file system.
 */
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "pending_output.h"

namespace btrvutil {

std::unique_ptr<PendingOutput> PendingOutput::Create(const std::string& path,
                                                     std::string* error) {
  const std::size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name =
      slash == std::string::npos ? path : path.substr(slash + 1);
  // For "out/a.txt" this gives "out/.a.txt.partial-XXXXXX". mkstemp overwrites the X's in place,
  // so the string afterwards holds the name of the file it created.
  std::string temporary = folder + "." + name + ".partial-XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    *error = path + ": cannot create a file beside it: " + std::strerror(errno);
    return nullptr;
  }
  // mkstemp makes the file private (0600); the output gets the mode any new
  // file would.
  const mode_t mask = umask(0);
  // The mask can be read only by setting it, so the old one goes back at once. With a mask of 022
  // the file gets mode 0644.
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  std::FILE* stream = fdopen(fd, "wb");
  if (stream == nullptr) {
    *error = path + ": " + std::strerror(errno);
    // No PendingOutput exists yet to clean up, so both the descriptor and the file are released
    // here.
    close(fd);
    unlink(temporary.c_str());
    return nullptr;
  }
  return std::unique_ptr<PendingOutput>(
      new PendingOutput(path, std::move(temporary), stream));
}

void PendingOutput::RemoveTemporary(const std::string& temporary) {
  unlink(temporary.c_str());
}

bool PendingOutput::MoveIntoPlace(const std::string& temporary,
                                  const std::string& path, std::string* error) {
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    *error = path + ": cannot replace it: " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace btrvutil
