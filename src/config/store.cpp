/*
 * Gives one TOML configuration file load, save and update operations and turns their failures into
 * a ConfigError with display text. The public operations take the mutex of their path first, then
 * call load_locked and save_locked, which rely on the caller holding it. A load checks that the
 * file exists, reads it, checks its UTF-8 and parses it; a save renders the text before writing.
 * The mutexes sit in a process-wide registry, so separate store objects on the same path still
 * exclude each other.
 */
#include "config/store.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "base/fs.hpp"
#include "base/unicode.hpp"
#include "config/template.hpp"
#include "config/toml_config.hpp"

namespace quorvane::config {

// ----- ConfigError

ConfigError ConfigError::io(std::error_code ec) { return ConfigError(Kind::Io, base::fs::io_error_text(ec)); }
ConfigError ConfigError::io_text(std::string text) { return ConfigError(Kind::Io, std::move(text)); }
ConfigError ConfigError::parse(toml::Error error) { return ConfigError(Kind::Parse, std::move(error)); }
ConfigError ConfigError::serialize(std::string message) { return ConfigError(Kind::Serialize, std::move(message)); }

std::string ConfigError::display() const {
  std::string inner;
  // The variant holds either the reader's error or plain text, so the std::get in the other branch
  // can't throw.
  if (const auto* e = std::get_if<toml::Error>(&detail_)) {
    inner = e->display();
  } else {
    inner = std::get<std::string>(detail_);
  }
  switch (kind_) {
    case Kind::Io:
      return "IO error: " + inner;
    case Kind::Parse:
      return "Parse error: " + inner;
    case Kind::Serialize:
      return "Serialize error: " + inner;
  }
  return inner;
}

// ----- ConfigStore

namespace {

// One mutex per configuration path (made absolute and lexically normal), for the life of the process.
std::mutex& path_mutex(const std::filesystem::path& path) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> registry;
  std::error_code ec;
  // A relative path is resolved against the current directory at the time of the call. Normalising
  // then makes `/a/./c.toml` and `/a/c.toml` share one mutex.
  std::filesystem::path key = std::filesystem::absolute(path, ec);
  if (ec) key = path;
  const std::string k = key.lexically_normal().string();
  // The registry lock covers only the lookup. The caller locks the returned mutex after this one
  // is released, so slow file work on one path doesn't hold up another.
  std::lock_guard lock(registry_mutex);
  auto& slot = registry[k];
  // Entries are never erased and the mutex lives behind a pointer, so the returned reference stays
  // valid as the map grows.
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

std::expected<void, ConfigError> create_parent(const std::filesystem::path& path) {
  const std::filesystem::path parent = path.parent_path();
  // A bare file name such as `config.toml` has no parent part, so there is nothing to create.
  if (parent.empty()) return {};
  if (auto s = base::fs::create_dir_all_with_mode(parent, base::fs::kPrivateDirMode); !s) {
    return std::unexpected(ConfigError::io(s.error()));
  }
  return {};
}

}  // namespace

ConfigStore::ConfigStore() : path_(default_path()) {}

ConfigStore ConfigStore::from_path(std::filesystem::path path) { return ConfigStore(std::move(path)); }

std::filesystem::path ConfigStore::default_path() {
  const std::filesystem::path home = base::fs::home_dir().value_or(std::filesystem::path("/tmp"));
  return home / ".quorvane" / "config.toml";
}

std::expected<AppConfig, ConfigError> ConfigStore::load() const {
  std::lock_guard lock(path_mutex(path_));
  return load_locked();
}

std::expected<void, ConfigError> ConfigStore::save(const AppConfig& config) const {
  std::lock_guard lock(path_mutex(path_));
  return save_locked(config);
}

std::expected<bool, ConfigError> ConfigStore::update(const std::function<bool(AppConfig&)>& change) const {
  // The mutex isn't recursive: `change` runs with it held and must not call load, save or update
  // for the same path.
  std::lock_guard lock(path_mutex(path_));
  auto config = load_locked();
  if (!config) return std::unexpected(std::move(config.error()));
  // A refusal drops the edited copy, though load_locked may already have created a missing file
  // from the template.
  if (!change(*config)) return false;
  if (auto s = save_locked(*config); !s) return std::unexpected(std::move(s.error()));
  return true;
}

std::expected<AppConfig, ConfigError> ConfigStore::load_locked() const {
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
    // The file does not exist: no such entry, or a component of its directory is not a directory (any
    // other failure to query it is reported by the read below, so an existing file is never replaced
    // by the template).
    if (auto s = create_parent(path_); !s) return std::unexpected(std::move(s.error()));
    if (auto s = base::fs::write_atomic(path_, CONFIG_TEMPLATE, base::fs::kPrivateFileMode); !s) {
      return std::unexpected(ConfigError::io(s.error()));
    }
    return AppConfig{};
  }
  auto text = base::fs::read_file(path_);
  if (!text) return std::unexpected(ConfigError::io(text.error()));
  // Checked before parsing so that bad bytes come back as an Io error, not as the parser's own
  // Parse error.
  if (!base::unicode::is_valid_utf8(*text)) {
    return std::unexpected(ConfigError::io_text("stream did not contain valid UTF-8"));
  }
  auto config = parse_app_config(*text);
  if (!config) return std::unexpected(ConfigError::parse(std::move(config.error())));
  return std::move(*config);
}

std::expected<void, ConfigError> ConfigStore::save_locked(const AppConfig& config) const {
  if (auto s = create_parent(path_); !s) return s;
  auto text = render_app_config(config);
  if (!text) return std::unexpected(ConfigError::serialize(text.error().message));
  if (auto s = base::fs::write_atomic(path_, *text, base::fs::kPrivateFileMode); !s) {
    return std::unexpected(ConfigError::io(s.error()));
  }
  return {};
}

}  // namespace quorvane::config
