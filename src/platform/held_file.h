#pragma once
// Files that the Assistant writes for another program and keeps from changing while that
// program reads them.
//
// Locks here are flock(2) locks: advisory, so they keep out programs that lock the file too (the
// Assistant's own runs among them), and a held file is read back and checked by its user anyway.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/status.h"

namespace vexo::platform {

// Writes `text` into `path` in place, creating the file or replacing its contents. Fails when
// another program holds a lock on the file (it is in use) or on any file system error.
Status write_file_in_place(const std::filesystem::path& path, std::string_view text);

// A file opened for reading under a shared lock: others may read and share-lock it, nobody that
// honours locks can take it for writing. Closing (or destroying) it releases the lock.
class HeldFile {
 public:
  HeldFile() = default;
  HeldFile(HeldFile&& other) noexcept;
  HeldFile& operator=(HeldFile&& other) noexcept;
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile();

  // Opens `path` for reading and takes the shared lock without waiting.
  static Expected<HeldFile> open(const std::filesystem::path& path);

  // The whole content, read through the held descriptor from its start.
  Expected<std::string> read_all() const;
  const std::filesystem::path& path() const { return path_; }
  bool is_open() const { return fd_ >= 0; }
  void close();

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace vexo::platform
