#pragma once
// A file descriptor owned by one scope: closed when it goes out of it, never copied.

#include <unistd.h>

namespace vexo::platform {

class FileDescriptor {
 public:
  // -1 (the default) owns nothing.
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace vexo::platform
