#include "platform/platform.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "base/utf8.h"
#include "platform/file_descriptor.h"

namespace vexo::platform {
namespace {

constexpr std::uint8_t blob_version = 1;
constexpr std::size_t key_size = 32;
constexpr std::size_t nonce_size = 12;
constexpr std::size_t tag_size = 16;

std::string errno_text(std::string_view what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

struct CipherContextDeleter {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

// An XDG base folder: the variable when it holds an absolute path, else `under_home` in the home
// folder. The XDG rules say an empty or relative value is ignored; taking it would put the
// program's files wherever it happened to be started. No usable home folder: nothing.
std::optional<std::filesystem::path> xdg_base_folder(const char* variable, const char* under_home) {
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
    return std::filesystem::path(value);
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::filesystem::path(home) / under_home;
  }
  return std::nullopt;
}

// The key lives in the config folder, not the data folder, so that copying or backing up the
// data folder alone never carries the means to open station-node.bin.
std::optional<std::filesystem::path> key_path() {
  auto config = config_folder();
  if (!config) return std::nullopt;
  return *config / "morvantide-ro" / "data-protection.key";
}

Expected<std::array<std::uint8_t, key_size>> read_key(const std::filesystem::path& path) {
  // O_NONBLOCK, and the type checked on what was opened: a FIFO or a device in the key's place
  // would otherwise hold the start until something writes to it.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return failure(errno_text("cannot open the data protection key", errno));
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return failure(errno_text("cannot read the data protection key", errno));
  if (!S_ISREG(status.st_mode)) return failure("the data protection key is not a regular file");
  std::array<std::uint8_t, key_size + 1> buffer{};
  std::size_t total = 0;
  while (total < buffer.size()) {
    ssize_t count = ::read(fd.get(), buffer.data() + total, buffer.size() - total);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return failure(errno_text("cannot read the data protection key", errno));
    if (count == 0) break;
    total += static_cast<std::size_t>(count);
  }
  // A key of the wrong size is never replaced: doing so would make every existing blob unreadable.
  if (total != key_size) return failure("the data protection key file is damaged");
  std::array<std::uint8_t, key_size> key{};
  std::memcpy(key.data(), buffer.data(), key_size);
  OPENSSL_cleanse(buffer.data(), buffer.size());
  return key;
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t total = 0;
  while (total < bytes.size()) {
    ssize_t count = ::write(fd, bytes.data() + total, bytes.size() - total);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    total += static_cast<std::size_t>(count);
  }
  return true;
}

// Creates the key on first use. The new key is written complete to a private temporary file and
// then linked into place, which fails when another process got there first; then that process's
// key is the one everybody uses.
Expected<std::array<std::uint8_t, key_size>> create_key(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return failure("cannot create the data protection key folder: " + error.message());
  ::chmod(path.parent_path().c_str(), 0700);

  std::array<std::uint8_t, key_size> key{};
  if (!random_bytes(key)) return failure("the system random source failed");

  std::string temporary = path.string() + ".XXXXXX";
  int raw_fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // mkostemp creates the file 0600
  if (raw_fd < 0) return failure(errno_text("cannot create the data protection key", errno));
  FileDescriptor fd(raw_fd);
  bool written = ::fchmod(fd.get(), 0600) == 0 && write_all(fd.get(), key) && ::fsync(fd.get()) == 0;
  if (!written) {
    int saved = errno;
    ::unlink(temporary.c_str());
    return failure(errno_text("cannot write the data protection key", saved));
  }
  int linked = ::link(temporary.c_str(), path.c_str());
  int link_error = errno;
  ::unlink(temporary.c_str());
  if (linked == 0) return key;
  OPENSSL_cleanse(key.data(), key.size());
  if (link_error == EEXIST) return read_key(path);
  return failure(errno_text("cannot store the data protection key", link_error));
}

enum class MissingKey { create, fail };

// The key is made only when something is protected: opening a blob never writes anything, so a
// start that merely reads station-node.bin leaves the disk as it found it.
Expected<std::array<std::uint8_t, key_size>> user_key(MissingKey missing) {
  auto path = key_path();
  if (!path) return failure("no config folder for the data protection key (HOME is not set)");
  struct stat info {};
  if (::lstat(path->c_str(), &info) == 0) return read_key(*path);
  if (errno != ENOENT) return failure(errno_text("cannot reach the data protection key", errno));
  if (missing == MissingKey::fail) {
    return failure("there is no data protection key, so the data was protected under another key");
  }
  return create_key(*path);
}

}  // namespace

std::optional<std::filesystem::path> executable_folder() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || path.empty()) return std::nullopt;
  return path.parent_path();
}

std::optional<std::filesystem::path> data_folder() {
  auto data = xdg_base_folder("XDG_DATA_HOME", ".local/share");
  if (!data) return std::nullopt;
  return *data / "Morvantide Ro";
}

std::optional<std::filesystem::path> config_folder() { return xdg_base_folder("XDG_CONFIG_HOME", ".config"); }

std::optional<std::string> computer_name() {
  std::string name;
  if (const char* variable = std::getenv("COMPUTERNAME"); variable != nullptr) {
    name = variable;
  } else {
    std::array<char, 256> host{};
    if (::gethostname(host.data(), host.size() - 1) != 0) return std::nullopt;
    name = host.data();
  }
  if (!is_valid_utf8(name)) return std::nullopt;
  return name;
}

std::uint64_t milliseconds_since_boot() {
  timespec now{};
  if (::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return 0;
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

bool random_bytes(std::span<std::uint8_t> out) {
  std::size_t total = 0;
  while (total < out.size()) {
    ssize_t count = ::getrandom(out.data() + total, out.size() - total, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    total += static_cast<std::size_t>(count);
  }
  return true;
}

Expected<std::vector<std::uint8_t>> protect_data(std::span<const std::uint8_t> plain) {
  auto key = user_key(MissingKey::create);
  if (!key) return failure(key.error());
  std::vector<std::uint8_t> blob(1 + nonce_size + plain.size() + tag_size);
  blob[0] = blob_version;
  std::span<std::uint8_t> nonce(blob.data() + 1, nonce_size);
  if (!random_bytes(nonce)) return failure("the system random source failed");

  CipherContext context(EVP_CIPHER_CTX_new());
  int length = 0;
  std::uint8_t* cipher_text = blob.data() + 1 + nonce_size;
  // The version byte is authenticated too, so a blob cannot be relabelled.
  bool sealed = context &&
                EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, nonce_size, nullptr) == 1 &&
                EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key->data(), nonce.data()) == 1 &&
                EVP_EncryptUpdate(context.get(), nullptr, &length, blob.data(), 1) == 1 &&
                (plain.empty() || EVP_EncryptUpdate(context.get(), cipher_text, &length, plain.data(),
                                                    static_cast<int>(plain.size())) == 1) &&
                EVP_EncryptFinal_ex(context.get(), cipher_text + plain.size(), &length) == 1 &&
                EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, tag_size,
                                    cipher_text + plain.size()) == 1;
  OPENSSL_cleanse(key->data(), key->size());
  if (!sealed) return failure("data protection failed");
  return blob;
}

Expected<std::vector<std::uint8_t>> unprotect_data(std::span<const std::uint8_t> blob) {
  if (blob.size() < 1 + nonce_size + tag_size || blob[0] != blob_version) {
    return failure("the protected data is damaged");
  }
  auto key = user_key(MissingKey::fail);
  if (!key) return failure(key.error());
  std::size_t cipher_size = blob.size() - 1 - nonce_size - tag_size;
  const std::uint8_t* nonce = blob.data() + 1;
  const std::uint8_t* cipher_text = nonce + nonce_size;
  std::array<std::uint8_t, tag_size> tag{};
  std::memcpy(tag.data(), cipher_text + cipher_size, tag_size);
  std::vector<std::uint8_t> plain(cipher_size);

  CipherContext context(EVP_CIPHER_CTX_new());
  int length = 0;
  std::uint8_t end_byte = 0;
  bool opened = context &&
                EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, nonce_size, nullptr) == 1 &&
                EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key->data(), nonce) == 1 &&
                EVP_DecryptUpdate(context.get(), nullptr, &length, blob.data(), 1) == 1 &&
                (cipher_size == 0 || EVP_DecryptUpdate(context.get(), plain.data(), &length, cipher_text,
                                                       static_cast<int>(cipher_size)) == 1) &&
                EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, tag_size, tag.data()) == 1 &&
                EVP_DecryptFinal_ex(context.get(), &end_byte, &length) == 1;
  OPENSSL_cleanse(key->data(), key->size());
  if (!opened) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return failure("the protected data does not open for this user (damaged or made under another key)");
  }
  return plain;
}

}  // namespace vexo::platform
