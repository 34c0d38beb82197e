#include "state/stored_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>

#include "state/fingerprint.h"
#include "state/records.h"
#include "state/shared.h"
#include "platform/file_descriptor.h"
#include "platform/platform.h"

namespace vexo {
namespace {

std::string errno_text(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// The whole file, or nothing when it is missing, unreadable or not a regular file. A FIFO, a
// device or a folder in a stored file's place reads as missing: opening a FIFO for reading waits
// for a writer, and reading a device may never end, so the start would hang with no window. The
// open does not wait (O_NONBLOCK), and the type is checked on what was opened, not on the name.
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  platform::FileDescriptor descriptor(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (descriptor.get() < 0) return std::nullopt;
  struct stat status {};
  if (::fstat(descriptor.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  std::string contents;
  std::array<char, 8192> buffer{};
  for (;;) {
    ssize_t count = ::read(descriptor.get(), buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::nullopt;
    if (count == 0) return contents;
    contents.append(buffer.data(), static_cast<std::size_t>(count));
  }
}

// Writes every byte to `descriptor`, retrying short writes.
bool write_all(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Members of a record object, or nothing when the text is not one object or a member named in
// `known` occurs twice.
std::optional<json::Object> read_record_object(std::string_view text,
                                               std::initializer_list<std::string_view> known) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  json::Object members = std::move(parsed->as_object());
  for (std::string_view key : known) {
    int count = 0;
    for (const auto& member : members) count += member.first == key;
    if (count > 1) return std::nullopt;
  }
  return members;
}

const json::Value* member(const json::Object& members, std::string_view key) {
  for (const auto& entry : members) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

// A string member: absent or of another type gives nothing.
std::optional<std::string> required_text(const json::Object& members, std::string_view key) {
  const json::Value* value = member(members, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->as_string();
}

// A member that may be absent or null; false when it is there with another type.
template <typename T, typename Read>
bool nullable(const json::Object& members, std::string_view key, std::optional<T>& out,
              Read read) {
  const json::Value* value = member(members, key);
  if (!value || value->is_null()) return true;
  return read(*value, out);
}

bool read_text(const json::Value& value, std::optional<std::string>& out) {
  if (!value.is_string()) return false;
  out = value.as_string();
  return true;
}

bool read_unsigned(const json::Value& value, std::optional<std::uint64_t>& out) {
  if (!value.is_unsigned()) return false;
  out = value.as_unsigned();
  return true;
}

std::mutex settings_mutex;

}  // namespace

Status write_whole_file(const std::filesystem::path& folder, std::string_view name,
                        std::string_view bytes) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return failure("could not create the folder: " + error.message());

  std::filesystem::path target = folder / name;
  std::filesystem::path temporary = folder / (std::string(name) + ".tmp");
  int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (descriptor < 0) return failure(errno_text("could not open " + temporary.filename().string()));
  // The data reaches the disk before the rename, so a power cut leaves the old file or the new
  // one, never an empty or torn one.
  bool written = write_all(descriptor, bytes) && ::fsync(descriptor) == 0;
  std::string write_error = written ? "" : errno_text("could not write " + temporary.filename().string());
  if (::close(descriptor) != 0 && written) {
    written = false;
    write_error = errno_text("could not write " + temporary.filename().string());
  }
  if (!written) return failure(write_error);

  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    return failure(errno_text("could not replace " + target.filename().string()));
  }
  int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    ::fsync(directory);
    ::close(directory);
  }
  return {};
}

namespace {

// The settings in `text`, or nothing when it is not a settings file at all (which is not the same
// as an empty one: it holds something the program could not read).
std::optional<Settings> read_settings(std::string_view text) {
  auto members = read_record_object(text, {"setup_task_id", "port", "autostart"});
  if (!members) return std::nullopt;
  Settings settings;
  for (auto& [key, value] : *members) {
    if (key == "setup_task_id") {
      if (value.is_string()) {
        settings.setup_task_id = value.as_string();
      } else if (!value.is_null()) {
        return std::nullopt;
      }
    } else if (key == "port") {
      if (value.is_unsigned() && value.as_unsigned() >= 1 && value.as_unsigned() <= 65535) {
        settings.port = static_cast<std::uint16_t>(value.as_unsigned());
      }
    } else if (key == "autostart") {
      if (value.is_bool()) settings.autostart = value.as_bool();
    } else {
      settings.other.insert_or_assign(key, std::move(value));
    }
  }
  return settings;
}

// Moves `from` to `to` unless `to` exists.
bool rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without RENAME_NOREPLACE.
  std::error_code error;
  if (std::filesystem::exists(to, error) || error) {
    errno = EEXIST;
    return false;
  }
  return ::rename(from.c_str(), to.c_str()) == 0;
}

// A settings.json that holds something the program cannot read is a person's file all the same
// (edited by hand, or damaged): before a save replaces it, it is moved aside to
// "settings.json.unreadable" (or "-2", "-3", … when such a file is there already) and the move is
// reported once. When it cannot be moved, the save does not happen, so nothing is lost.
Status keep_unreadable_settings(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / settings_file_name;
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return {};
  auto text = read_whole_file(file);
  if (text) {
    if (read_settings(*text)) return {};
    // Nothing there to lose.
    if (text->find_first_not_of(" \t\r\n") == std::string::npos) return {};
  }
  const std::string base = file.filename().string() + ".unreadable";
  for (int number = 1; number <= 100; ++number) {
    std::filesystem::path kept = folder / (number == 1 ? base : base + "-" + std::to_string(number));
    if (rename_without_replacing(file, kept)) {
      std::cerr << "could not read " << file.string() << "; it is kept as " << kept.string()
                << ", and a new " << settings_file_name << " is written in its place" << std::endl;
      return {};
    }
    if (errno != EEXIST) {
      return failure(errno_text("could not keep the unreadable " + std::string(settings_file_name)));
    }
  }
  return failure("could not keep the unreadable " + std::string(settings_file_name) +
                 ": too many unreadable copies are kept already");
}

}  // namespace

Settings parse_settings(std::string_view text) { return read_settings(text).value_or(Settings{}); }

std::string serialize_settings(const Settings& settings) {
  json::Object members;
  if (settings.setup_task_id) members.emplace_back("setup_task_id", *settings.setup_task_id);
  if (settings.port) members.emplace_back("port", static_cast<std::uint64_t>(*settings.port));
  if (settings.autostart) members.emplace_back("autostart", *settings.autostart);
  for (const auto& [key, value] : settings.other) members.emplace_back(key, value);
  return json::write_pretty(json::Value(std::move(members)));
}

Settings load_settings(const std::filesystem::path& folder) {
  auto text = read_whole_file(folder / settings_file_name);
  if (!text) return {};
  return parse_settings(*text);
}

Status save_settings(const std::filesystem::path& folder, const Settings& settings) {
  if (auto kept = keep_unreadable_settings(folder); !kept) return kept;
  return write_whole_file(folder, settings_file_name, serialize_settings(settings));
}

Status update_settings(const std::filesystem::path& folder,
                       const std::function<void(Settings&)>& change) {
  std::lock_guard lock(settings_mutex);
  Settings settings = load_settings(folder);
  change(settings);
  return save_settings(folder, settings);
}

std::optional<TrustPin> parse_trust_pin(std::string_view text) {
  auto members =
      read_record_object(text, {"fingerprint", "ca_pem", "instance_id", "pinned_at"});
  if (!members) return std::nullopt;
  auto fingerprint = required_text(*members, "fingerprint");
  auto ca_pem = required_text(*members, "ca_pem");
  auto instance_id = required_text(*members, "instance_id");
  const json::Value* pinned_at = member(*members, "pinned_at");
  if (!fingerprint || !ca_pem || !instance_id || !pinned_at || !pinned_at->is_unsigned()) {
    return std::nullopt;
  }
  return TrustPin{*fingerprint, *ca_pem, *instance_id, pinned_at->as_unsigned()};
}

std::string serialize_trust_pin(const TrustPin& pin) {
  return json::write_pretty(json::Object{
      {"fingerprint", pin.fingerprint},
      {"ca_pem", pin.ca_pem},
      {"instance_id", pin.instance_id},
      {"pinned_at", pin.pinned_at},
  });
}

std::optional<TrustPin> load_trust_pin(const std::filesystem::path& folder) {
  auto text = read_whole_file(folder / trust_file_name);
  if (!text) return std::nullopt;
  return parse_trust_pin(*text);
}

void save_trust_pin(const std::filesystem::path& folder, const TrustPin& pin) {
  auto written = write_whole_file(folder, trust_file_name, serialize_trust_pin(pin));
  if (!written) {
    std::cerr << "could not save the CA pin to " << folder.string() << ": " << written.error()
              << std::endl;
  }
}

std::optional<StationNode> parse_station_node(std::string_view text) {
  auto members = read_record_object(
      text, {"node_id", "private_key", "token", "person_id", "paired_at"});
  if (!members) return std::nullopt;
  auto node_id = required_text(*members, "node_id");
  auto private_key = required_text(*members, "private_key");
  if (!node_id || !private_key) return std::nullopt;
  StationNode node{*node_id, *private_key, {}, {}, {}};
  if (!nullable(*members, "token", node.token, read_text) ||
      !nullable(*members, "person_id", node.person_id, read_text) ||
      !nullable(*members, "paired_at", node.paired_at, read_unsigned)) {
    return std::nullopt;
  }
  return node;
}

std::string serialize_station_node(const StationNode& node) {
  auto text = [](const std::optional<std::string>& value) {
    return value ? json::Value(*value) : json::Value();
  };
  return json::write_compact(json::Object{
      {"node_id", node.node_id},
      {"private_key", node.private_key},
      {"token", text(node.token)},
      {"person_id", text(node.person_id)},
      {"paired_at", node.paired_at ? json::Value(*node.paired_at) : json::Value()},
  });
}

std::optional<StationNode> load_station_node(const std::filesystem::path& folder) {
  auto blob = read_whole_file(folder / station_file_name);
  if (!blob) return std::nullopt;
  auto plain = platform::unprotect_data(std::span(
      reinterpret_cast<const std::uint8_t*>(blob->data()), blob->size()));
  if (!plain) return std::nullopt;
  std::string text(plain->begin(), plain->end());
  auto node = parse_station_node(text);
  OPENSSL_cleanse(text.data(), text.size());
  OPENSSL_cleanse(plain->data(), plain->size());
  return node;
}

void save_station_node(App& app, const StationNode& node) {
  // The lock is held across the small file write on purpose: two saves never interleave, and
  // Shared.station always matches the last file written.
  auto shared = lock_shared(app);
  store_station_node(*shared, node);
}

void store_station_node(Shared& shared, const StationNode& node) {
  if (shared.data_dir) {
    const auto& folder = *shared.data_dir;
    std::string text = serialize_station_node(node);
    auto blob = platform::protect_data(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    OPENSSL_cleanse(text.data(), text.size());
    Status written = blob ? write_whole_file(folder, station_file_name,
                                             std::string_view(reinterpret_cast<const char*>(blob->data()), blob->size()))
                          : Status(failure(blob.error()));
    if (!written) {
      std::cerr << "could not save the station node to " << folder.string() << ": "
                << written.error() << std::endl;
    }
  }
  shared.station = node;
}

void lose_session(Shared& shared, StationNode node) {
  node.token.reset();
  node.person_id.reset();
  node.paired_at.reset();
  store_station_node(shared, node);
  shared.session.phase = SessionPhase::needs_invite;
  shared.session.person_id.reset();
  shared.session.role.reset();
  shared.session.node_id = node.node_id;
}

std::string new_ulid() {
  static constexpr char alphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  std::array<std::uint8_t, 10> random{};
  if (!platform::random_bytes(random)) {
    std::cerr << "the system's random source failed" << std::endl;
    std::abort();
  }
  // 128 bits: 48 bits of milliseconds, then 80 random bits.
  unsigned __int128 value = now_unix_ms() & 0xFFFFFFFFFFFFull;
  for (std::uint8_t byte : random) value = (value << 8) | byte;
  std::string text(26, '0');
  for (int i = 25; i >= 0; --i) {
    text[static_cast<std::size_t>(i)] = alphabet[static_cast<unsigned>(value & 31)];
    value >>= 5;
  }
  return text;
}

StationNode new_node_identity() {
  std::array<std::uint8_t, 32> seed{};
  if (!platform::random_bytes(seed)) {
    std::cerr << "the system's random source failed" << std::endl;
    std::abort();
  }
  StationNode node;
  node.node_id = new_ulid();
  node.private_key =
      base64_encode(std::string_view(reinterpret_cast<const char*>(seed.data()), seed.size()));
  OPENSSL_cleanse(seed.data(), seed.size());
  return node;
}

}  // namespace vexo
