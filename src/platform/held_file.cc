/*
 * Writes a file in place under an exclusive flock and keeps a file open for reading under a shared
 * flock, so the two exclude each other without waiting. A write fails while any HeldFile holds the
 * path, and HeldFile::open fails while a write is under way. HeldFile owns one descriptor: moving
 * hands it over, and close or destruction releases it together with its lock.
 */
#include "platform/held_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace vexo::platform {
namespace {

std::string errno_text(std::string_view what, const std::filesystem::path& path, int error) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}

}  // namespace

Status write_file_in_place(const std::filesystem::path& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return failure(errno_text("cannot open", path, errno));
  // Closes the descriptor on every failure after the open, which also drops any lock already
  // taken.
  auto close_with = [fd](Status result) {
    ::close(fd);
    return result;
  };
  // Truncating first would spoil a file that another program is reading.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return close_with(failure(path.string() + " is in use by another program"));
    return close_with(failure(errno_text("cannot lock", path, errno)));
  }
  if (::ftruncate(fd, 0) != 0) return close_with(failure(errno_text("cannot truncate", path, errno)));
  std::size_t written = 0;
  while (written < text.size()) {
    ssize_t count = ::write(fd, text.data() + written, text.size() - written);
    if (count < 0 && errno == EINTR) continue;
    // A zero-byte write is taken as failure too, so the loop cannot spin without progress.
    if (count <= 0) return close_with(failure(errno_text("cannot write", path, errno)));
    written += static_cast<std::size_t>(count);
  }
  // Success is reported only after fsync and close both succeed; closing releases the exclusive
  // lock.
  if (::fsync(fd) != 0) return close_with(failure(errno_text("cannot flush", path, errno)));
  if (::close(fd) != 0) return failure(errno_text("cannot close", path, errno));
  return {};
}

// The moved-from object is left with -1, so its destructor closes nothing.
HeldFile::HeldFile(HeldFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
  if (this != &other) {
    // Releases this object's own descriptor and lock before taking over the other's.
    close();
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

HeldFile::~HeldFile() { close(); }

void HeldFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Expected<HeldFile> HeldFile::open(const std::filesystem::path& path) {
  HeldFile held;
  held.path_ = path;
  held.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (held.fd_ < 0) return failure(errno_text("cannot open", path, errno));
  // On any failure below, returning destroys `held`, which closes the descriptor it opened.
  if (::flock(held.fd_, LOCK_SH | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return failure(path.string() + " is in use by another program");
    return failure(errno_text("cannot lock", path, errno));
  }
  return held;
}

Expected<std::string> HeldFile::read_all() const {
  if (fd_ < 0) return failure("the file is not open");
  std::string content;
  char buffer[8192];
  off_t offset = 0;
  for (;;) {
    // pread reads at an explicit offset and leaves the descriptor's position alone, so every call
    // reads from the start.
    ssize_t count = ::pread(fd_, buffer, sizeof buffer, offset);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return failure(errno_text("cannot read", path_, errno));
    if (count == 0) return content;
    content.append(buffer, static_cast<std::size_t>(count));
    offset += count;
  }
}

}  // namespace vexo::platform
