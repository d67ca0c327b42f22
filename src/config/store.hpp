// The handle on one configuration file: load (creating the file from the built-in template when it is
// missing) and save (rewriting the whole file from the configuration alone).
//
// The store caches nothing: every load reads the file again. Saves replace the file atomically (temp
// file in the same directory, fsync, rename; a symlinked file is replaced at its target and keeps its
// mode; a new file is created 0600, new directories 0700). Loads, saves and `update` sequences on one
// path are serialised within the process, so concurrent load-change-save sequences don't lose updates
// when they go through `update`. Configuration values are never logged.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <variant>

#include "config/toml/reader.hpp"
#include "config/types.hpp"

namespace quorvane::config {

class ConfigError {
 public:
  enum class Kind { Io, Parse, Serialize };

  static ConfigError io(std::error_code ec);
  // An input/output failure described by a fixed text (e.g. a file that is not UTF-8 text).
  static ConfigError io_text(std::string text);
  static ConfigError parse(toml::Error error);
  static ConfigError serialize(std::string message);

  Kind kind() const { return kind_; }
  // "IO error: {}", "Parse error: {}" or "Serialize error: {}" with the inner error's display text.
  std::string display() const;
  // The reader's error of a Parse error, else nullptr.
  const toml::Error* parse_error() const { return std::get_if<toml::Error>(&detail_); }

 private:
  ConfigError(Kind kind, std::variant<std::string, toml::Error> detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::variant<std::string, toml::Error> detail_;
};

class ConfigStore {
 public:
  // The default location: <home>/.quorvane/config.toml, the home directory being $HOME when set and
  // non-empty, else the account database's entry, else "/tmp".
  ConfigStore();
  // An explicit path, used verbatim (no "~" expansion, no normalisation; relative to the current
  // directory).
  static ConfigStore from_path(std::filesystem::path path);

  // <home>/.quorvane/config.toml as above.
  static std::filesystem::path default_path();

  const std::filesystem::path& path() const { return path_; }

  // Reads and parses the file. When the file does not exist, creates its parent directories and the
  // file from CONFIG_TEMPLATE and returns the default configuration without parsing the template.
  std::expected<AppConfig, ConfigError> load() const;

  // Renders `config` and replaces the file with the text. A render failure leaves the file untouched.
  std::expected<void, ConfigError> save(const AppConfig& config) const;

  // Load, change, save as one step under the path's lock. `change` returns whether to save; the result
  // says whether a save happened.
  std::expected<bool, ConfigError> update(const std::function<bool(AppConfig&)>& change) const;

 private:
  explicit ConfigStore(std::filesystem::path path) : path_(std::move(path)) {}
  std::expected<AppConfig, ConfigError> load_locked() const;
  std::expected<void, ConfigError> save_locked(const AppConfig& config) const;

  std::filesystem::path path_;
};

}  // namespace quorvane::config
