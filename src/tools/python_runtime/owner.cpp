/*
 * Turns the description of an owner into a ready Python runtime on disk. Materialisation first
 * runs the validators, then derives the paths from the sanitised id, brings the virtual
 * environment and its packages up to date, and last writes the manifest and the links. The
 * manifest is also the only memory between calls: its package list is compared with the owner's to
 * decide whether an install is needed. It must therefore be written after a successful install and
 * not before, or a failed install would look finished on the next call. Errors travel as text in
 * std::expected, and the first one ends the work.
 */
#include "tools/python_runtime/owner.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "base/fs.hpp"
#include "base/json_strict.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "tools/python_runtime/fs_util.hpp"
#include "tools/runtime_detection.hpp"
#include "tools/util/path.hpp"

namespace quorvane::tools::python_runtime {

namespace ofs = std::filesystem;
namespace obfs = ::quorvane::base::fs;
namespace ouni = ::quorvane::base::unicode;
using ojson = nlohmann::json;

namespace {

// Takes the errno value as an argument, so system call failures read like the filesystem errors
// that come as a std::error_code.
std::string owner_errno_text(int err) { return obfs::io_error_text(std::error_code(err, std::system_category())); }

// Decodes valid UTF-8 into code points (invalid input is decoded lossily first).
std::u32string owner_code_points(std::string_view text) {
  // The lossy step guarantees well-formed UTF-8, so the loop can take the sequence length from the
  // lead byte alone and never starts on a continuation byte.
  std::string s = ouni::from_utf8_lossy(text);
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    int len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if (c < 0xE0) {
      cp = c & 0x1F;
      len = 2;
    } else if (c < 0xF0) {
      cp = c & 0x0F;
      len = 3;
    } else {
      cp = c & 0x07;
      len = 4;
    }
    // Each continuation byte adds six bits. For "é" (C3 A9) the lead byte gives 3, and (3 << 6) |
    // 0x29 is 0xE9.
    for (int k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

// Covers the C0 controls, DEL and the C1 controls. It needs code points, not bytes: 0x85 is a
// control as a code point but an ordinary continuation byte inside other characters.
bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

bool has_control(std::string_view text) {
  for (char32_t cp : owner_code_points(text)) {
    if (is_control(cp)) return true;
  }
  return false;
}

// True only if trimming changes nothing and the text is valid UTF-8. Invalid bytes are replaced by
// the lossy decoding, so the comparison with the original text fails for them.
bool equals_trimmed(std::string_view text) {
  std::string s = ouni::from_utf8_lossy(text);
  return ouni::trim(s) == s && s == text;
}

// Returns its own copy, because the decoded string lives only in this function.
std::string trimmed_text(std::string_view text) {
  std::string s = ouni::from_utf8_lossy(text);
  return std::string(ouni::trim(s));
}

// Accepts runs of a-z and 0-9 joined by single dashes. With no slash or dot allowed, an id is
// exactly one directory name below "runtimes". The empty test must come first, since front() and
// back() need at least one character.
bool valid_runtime_id(std::string_view id) {
  if (id.empty() || id.find("--") != std::string_view::npos) return false;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!alnum(id.front()) || !alnum(id.back())) return false;
  return std::all_of(id.begin(), id.end(), [&](char c) { return alnum(c) || c == '-'; });
}

// The value is quoted and escaped, so a newline or control character in a bad field shows up
// visibly in the message instead of breaking it.
std::string invalid_text(std::string_view label, std::string_view value) {
  return "invalid " + std::string(label) + ": " + ouni::quoted_literal(value);
}

// Starts with `root`, component by component.
bool path_starts_with(const ofs::path& p, const ofs::path& root) {
  // Whole components are compared, so /a/bc does not count as lying under /a/b, as it would with a
  // string prefix. The test is purely lexical: links and ".." must be resolved in both paths
  // beforehand.
  auto pi = p.begin();
  for (auto ri = root.begin(); ri != root.end(); ++ri, ++pi) {
    if (pi == p.end() || *pi != *ri) return false;
  }
  return true;
}

// Empty when there is no per-user directory. Path building then falls back to the parent of the
// shared tool environments, and materialisation checks that fallback before it creates anything.
std::optional<ofs::path> python_tools_root() {
  if (auto p = util::quorvane_user_dir("python-tools")) return *p;
  return std::nullopt;
}

}  // namespace

// Works per code point, so a multi-byte character becomes one dash, not several. "Ocr" becomes
// "-cr" and then "cr". The result can still be unusable: "ABC!" ends up empty, and "a___b" gives
// "a--b" because the third dash is left over after the first pair. Callers must pass the result
// through the id check.
std::string sanitize_python_owner_id(std::string_view owner_id) {
  std::string s;
  for (char32_t cp : owner_code_points(owner_id)) {
    bool keep = (cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9');
    s.push_back(keep ? static_cast<char>(cp) : '-');
  }
  std::size_t b = s.find_first_not_of('-');
  // An empty id, or one with nothing to keep, has only dashes here, and the substr below would
  // have no valid start.
  if (b == std::string::npos) return "";
  std::size_t e = s.find_last_not_of('-');
  s = s.substr(b, e - b + 1);
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    // On the last character compare sees a single character, which never equals "--", so the loop
    // cannot step past the end.
    if (s.compare(i, 2, "--") == 0) {
      out.push_back('-');
      i += 2;
    } else {
      out.push_back(s[i++]);
    }
  }
  return out;
}

std::expected<PythonScriptRuntimeEnvironment, std::string> python_script_runtime_environment(
    std::string_view runtime_id) {
  // The id is refused, not repaired, so a caller with a raw owner id has to sanitise it first.
  if (!valid_runtime_id(runtime_id)) return std::unexpected("invalid python runtime id: " + std::string(runtime_id));
  ofs::path root = python_tools_root().value_or(persistent_python_tool_directories().envs.parent_path());
  ofs::path dir = root / "runtimes" / std::string(runtime_id);
  return PythonScriptRuntimeEnvironment{std::string(runtime_id), dir, dir / ".venv", dir / "bin",
                                        dir / "manifest.json"};
}

// Blank text and control characters are refused, but surrounding spaces are tolerated, unlike in
// entry names and requirements.
std::expected<void, std::string> validate_owner_text_field(std::string_view label, std::string_view text) {
  if (trimmed_text(text).empty() || has_control(text)) return std::unexpected(invalid_text(label, text));
  return {};
}

// An entry name becomes a file name in the bin directory, so it has to be a single plain
// component. "." and ".." need their own test because dots are in the permitted set. The byte-wise
// test at the end limits names to ASCII: "é" fails on its first byte.
std::expected<void, std::string> validate_owner_entry_name(std::string_view label, std::string_view name) {
  bool ok = !name.empty() && equals_trimmed(name) && name != "." && name != ".." &&
            name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
            !has_control(name) && std::all_of(name.begin(), name.end(), [](char c) {
              return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                     c == '_' || c == '-';
            });
  if (!ok) return std::unexpected(invalid_text(label, name));
  return {};
}

std::expected<ofs::path, std::string> validate_owner_source_root(const PythonRuntimeOwnerHint& owner) {
  if (auto r = validate_owner_text_field("owner source root", owner.source_root); !r) return std::unexpected(r.error());
  ofs::path root(owner.source_root);
  // Tested before resolving, because canonical would otherwise complete a relative path from the
  // current directory of the process.
  if (!root.is_absolute()) return std::unexpected("owner source root must be absolute: " + owner.source_root);
  std::error_code ec;
  // Canonical needs an existing path and resolves links and "..". Script targets are compared with
  // this resolved form, while the manifest keeps the source root as the owner gave it.
  ofs::path canonical = ofs::canonical(root, ec);
  if (ec) {
    return std::unexpected("failed to resolve owner source root " + owner.source_root + ": " + obfs::io_error_text(ec));
  }
  return canonical;
}

std::expected<ofs::path, std::string> validate_owner_script_target(const PythonRuntimeOwnerHint& owner,
                                                                   const PythonRuntimeOwnerScriptHint& script) {
  if (auto r = validate_owner_text_field("script path", script.path); !r) return std::unexpected(r.error());
  // Joining an absolute path with operator/ discards the left side, so "/abs.py" would replace the
  // source root instead of being looked up under it.
  if (ofs::path(script.path).is_absolute()) return std::unexpected("script path must be relative: " + script.path);
  auto root = validate_owner_source_root(owner);
  if (!root) return std::unexpected(root.error());
  std::error_code ec;
  ofs::path target = ofs::canonical(*root / script.path, ec);
  if (ec) {
    return std::unexpected("failed to resolve script target " + script.path + " under " + owner.source_root + ": " +
                           obfs::io_error_text(ec));
  }
  // Both paths are canonical by now, so a ".." or a link that leads outside is seen at its real
  // location. With root /d/src, "../outside.py" resolves to /d/outside.py and differs at the
  // second name.
  if (!path_starts_with(target, *root)) {
    return std::unexpected("script target escapes owner source root: " + detail::text_of(target));
  }
  return target;
}

// Tools are checked before scripts, each list in order. Empty lists pass, which gives a runtime
// without packages or entry points. The source root and the script targets are looked up on disk,
// so the same description can pass at one time and fail at another.
std::expected<void, std::string> validate_python_runtime_owner(const PythonRuntimeOwnerHint& owner) {
  // The sanitised form is judged, not the raw id: "Ocr" passes as "cr", while "ABC" becomes empty
  // and fails.
  if (!valid_runtime_id(sanitize_python_owner_id(owner.owner_id))) {
    return std::unexpected("invalid python runtime owner id: " + owner.owner_id);
  }
  if (auto r = validate_owner_text_field("owner source", owner.source); !r) return r;
  if (auto r = validate_owner_source_root(owner); !r) return std::unexpected(r.error());
  for (const auto& tool : owner.tools) {
    if (auto r = validate_owner_entry_name("tool executable", tool.executable); !r) return r;
    bool ok = !tool.package.empty() && equals_trimmed(tool.package) && !has_control(tool.package);
    // A package doubles as the module name in the manifest, so no white space is allowed inside
    // it. Script requirements may contain inner spaces, as in "x y >= 1".
    for (char32_t cp : owner_code_points(tool.package)) ok = ok && !ouni::is_white_space(cp);
    if (!ok) return std::unexpected("invalid tool package/module: " + ouni::quoted_literal(tool.package));
  }
  for (const auto& script : owner.scripts) {
    if (auto r = validate_owner_entry_name("script name", script.name); !r) return r;
    if (auto r = validate_owner_script_target(owner, script); !r) return std::unexpected(r.error());
    for (const auto& req : script.requirements) {
      if (trimmed_text(req).empty() || !equals_trimmed(req) || has_control(req)) {
        return std::unexpected("invalid script requirement: " + ouni::quoted_literal(req));
      }
    }
  }
  return {};
}

// Duplicates are found by exact text, so "black" and "black==1" both stay. The order matters
// beyond the install command: the manifest comparison is order-sensitive, so reordering
// requirements leads to another install.
std::vector<std::string> owner_runtime_packages(const PythonRuntimeOwnerHint& owner) {
  std::vector<std::string> out;
  auto add = [&](const std::string& p) {
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
  };
  for (const auto& t : owner.tools) add(t.package);
  for (const auto& s : owner.scripts) {
    for (const auto& r : s.requirements) add(r);
  }
  return out;
}

ojson owner_entry_environment() { return ojson{{"PYTHONIOENCODING", "utf-8"}, {"PYTHONUTF8", "1"}}; }

// Tools come before scripts in the entries, each in the owner's order. nlohmann::json keeps object
// keys sorted, so equal owners give equal text, which lets an unchanged manifest stay untouched.
std::expected<ojson, std::string> owner_manifest_value(const PythonRuntimeOwnerHint& owner) {
  if (auto r = validate_python_runtime_owner(owner); !r) return std::unexpected(r.error());
  ojson entries = ojson::array();
  for (const auto& t : owner.tools) {
    entries.push_back(ojson{{"env", owner_entry_environment()},
                            {"kind", "module"},
                            {"module", t.package},
                            {"name", t.executable},
                            {"requirements", ojson::array({t.package})}});
  }
  for (const auto& s : owner.scripts) {
    // Validation checks the target but does not hand back the path, so it is resolved again here,
    // and a file that has vanished in between is still reported.
    auto target = validate_owner_script_target(owner, s);
    if (!target) return std::unexpected(target.error());
    entries.push_back(ojson{{"env", owner_entry_environment()},
                            {"kind", "script"},
                            {"name", s.name},
                            {"requirements", s.requirements},
                            {"target", detail::text_of(*target)}});
  }
  return ojson{{"entries", std::move(entries)},
               {"install", ojson{{"requirements", owner_runtime_packages(owner)}}},
               {"owner", ojson{{"id", owner.owner_id},
                               {"label", owner.label},
                               {"source", owner.source},
                               {"sourceRoot", owner.source_root}}},
               {"runtime", ojson{{"kind", "python-venv"}, {"python", ".venv/bin/python"}, {"venv", ".venv"}}},
               {"schemaVersion", 1}};
}

namespace {

// A missing, unreadable or malformed manifest all give an empty result, which the comparisons
// treat as no match.
std::optional<ojson> read_manifest(const ofs::path& path) {
  auto bytes = obfs::read_file(path);
  if (!bytes) return std::nullopt;
  auto value = base::json::parse(*bytes);
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace

// Looks only at the schema version and the install list. A changed label or script path therefore
// does not force an install; it only leads to a rewritten manifest.
bool owner_manifest_requirements_match(const ofs::path& manifest_path, const PythonRuntimeOwnerHint& owner) {
  auto m = read_manifest(manifest_path);
  if (!m || !m->is_object()) return false;
  auto version = m->find("schemaVersion");
  if (version == m->end() || !version->is_number_integer() || *version != 1) return false;
  auto install = m->find("install");
  if (install == m->end() || !install->is_object()) return false;
  auto reqs = install->find("requirements");
  if (reqs == install->end() || !reqs->is_array()) return false;
  std::vector<std::string> found;
  for (const auto& r : *reqs) {
    if (r.is_string()) found.push_back(r.get<std::string>());
  }
  // Same strings in the same order, so ["a", "b"] does not match an owner that yields ["b", "a"].
  return found == owner_runtime_packages(owner);
}

// Compares parsed values, so layout and key order in the file do not matter. An owner that fails
// validation yields no manifest and never matches.
bool owner_manifest_contract_match(const PythonScriptRuntimeEnvironment& env, const PythonRuntimeOwnerHint& owner) {
  auto m = read_manifest(env.manifest_path);
  if (!m) return false;
  auto wanted = owner_manifest_value(owner);
  return wanted && *m == *wanted;
}

namespace {

std::expected<void, std::string> link_shim(const ofs::path& shim_path, const std::optional<ofs::path>& bin_dir) {
  if (!bin_dir) return std::unexpected(std::string("failed to locate Quorvane binary directory"));
  ofs::path target = *bin_dir / std::string(kPythonShimName);
  // Checked before the old entry is touched, so a missing shim program leaves the existing link in
  // place.
  if (!detail::exists_followed(target)) {
    return std::unexpected("missing Quorvane Python shim executable: " + detail::text_of(target));
  }
  if (shim_path.has_parent_path()) {
    std::error_code ec;
    ofs::create_directories(shim_path.parent_path(), ec);
    if (ec) return std::unexpected("failed to create parent dir: " + obfs::io_error_text(ec));
  }
  std::error_code ec;
  if (ofs::is_symlink(ofs::symlink_status(shim_path, ec))) {
    // Compares the path stored in the link, not the file it leads to. A link that reaches the
    // program by another spelling is replaced.
    ofs::path current = ofs::read_symlink(shim_path, ec);
    if (!ec && current.compare(target) == 0) return {};
  }
  struct stat st {};
  // lstat also finds a dangling link. stat would report it as missing, and symlink would then fail
  // because the name is taken.
  if (::lstat(shim_path.c_str(), &st) == 0) {
    // A directory is not removed: unlink fails on it and the materialisation reports it.
    if (::unlink(shim_path.c_str()) != 0) {
      return std::unexpected("failed to remove existing shim " + detail::text_of(shim_path) + ": " +
                             owner_errno_text(errno));
    }
  }
  if (::symlink(target.c_str(), shim_path.c_str()) != 0) {
    return std::unexpected("failed to symlink Python shim " + detail::text_of(target) + " to " +
                           detail::text_of(shim_path) + ": " + owner_errno_text(errno));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> write_owner_shim_executable(const ofs::path& shim_path) {
  return link_shim(shim_path, runtime_detection::infer_bin_dir());
}

std::expected<void, std::string> set_owner_shim_executable_permissions(const ofs::path& shim_path) {
  struct stat st {};
  if (::lstat(shim_path.c_str(), &st) != 0) {
    return std::unexpected("failed to stat " + detail::text_of(shim_path) + ": " + owner_errno_text(errno));
  }
  // chmod follows links, so without this return it would change the mode of the shim program that
  // the links share.
  if (S_ISLNK(st.st_mode)) return {};
  if (::stat(shim_path.c_str(), &st) != 0) {
    return std::unexpected("failed to stat " + detail::text_of(shim_path) + ": " + owner_errno_text(errno));
  }
  if (::chmod(shim_path.c_str(), 0755) != 0) {
    return std::unexpected("failed to chmod " + detail::text_of(shim_path) + ": " + owner_errno_text(errno));
  }
  return {};
}

// Can be repeated at will: each step checks what is already there. An early return leaves the
// finished steps in place but the manifest as it was, so the next call takes up the remaining
// work.
std::expected<PythonScriptRuntimeEnvironment, std::string> materialize_python_runtime_owner(
    const PythonRuntimeOwnerHint& owner, const OwnerMaterializeOptions& options) {
  // 1-2.
  if (auto r = validate_python_runtime_owner(owner); !r) return std::unexpected(r.error());
  auto env = python_script_runtime_environment(sanitize_python_owner_id(owner.owner_id));
  if (!env) return std::unexpected(env.error());
  // A directory that cannot be inferred is no error yet. Linking reports it, and only if the owner
  // has at least one entry.
  const std::optional<ofs::path> bin_dir = options.bin_dir ? options.bin_dir : runtime_detection::infer_bin_dir();

  // 3. Without a home directory the shared temp root must be a private directory of ours.
  if (!python_tools_root() && !checked_temp_fallback_root(true)) {
    return std::unexpected("failed to create owner root dir " + detail::text_of(env->runtime_dir) +
                           ": the shared temporary directory is not private to this user");
  }
  const ofs::path cache = persistent_python_tool_directories().uv_cache;
  auto create = [](const ofs::path& dir, const char* what) -> std::expected<void, std::string> {
    std::error_code ec;
    ofs::create_directories(dir, ec);
    if (ec) return std::unexpected(std::string(what) + detail::text_of(dir) + ": " + obfs::io_error_text(ec));
    return {};
  };
  // Creating the bin directory also creates the runtime directory above it, so the next call
  // normally finds that one in place. It has to exist before uv runs, as uv is started in it.
  if (auto r = create(env->bin_dir, "failed to create owner bin dir "); !r) return std::unexpected(r.error());
  if (auto r = create(env->runtime_dir, "failed to create owner root dir "); !r) return std::unexpected(r.error());
  if (auto r = create(cache, "failed to create owner uv cache dir "); !r) return std::unexpected(r.error());

  // 4-5.
  const ofs::path python = python_path_in_venv(env->venv_dir);
  const std::vector<std::string> packages = owner_runtime_packages(owner);
  // The manifest shows what was installed but not that the interpreter is still there, so both are
  // tested. Without packages the interpreter alone is enough.
  bool fast = detail::exists_followed(python) &&
              (packages.empty() || owner_manifest_requirements_match(env->manifest_path, owner));
  if (!fast) {
    // 6.
    auto detected = runtime_detection::DetectedRuntimes::detect(bin_dir);
    if (!detected) return std::unexpected(detected.error());
    const auto& base = detected->base_python();
    if (!base) return std::unexpected(std::string(kNoBasePythonText));
    const auto& uv = detected->preferred_uv();
    if (!uv) return std::unexpected(std::string(kNoUvText));

    // 7.
    if (!detail::exists_followed(python)) {
      auto r = run_process(uv->path,
                           {"venv", detail::text_of(env->venv_dir), "--python", base->path, "--allow-existing",
                            "--seed", "--no-python-downloads"},
                           env->runtime_dir, cache, options.limits);
      if (!r) return std::unexpected(r.error());
    }

    // 8-9.
    if (!packages.empty() && !owner_manifest_requirements_match(env->manifest_path, owner)) {
      std::vector<std::string> args = {"pip", "install", "--python", detail::text_of(python)};
      args.insert(args.end(), packages.begin(), packages.end());
      auto policy = options.indexes.resolve_policy
                        ? options.indexes.resolve_policy(uv->path, args)
                        : resolve_python_package_process_policy(std::nullopt, uv->path, args, options.limits.token);
      struct Attempt {
        std::optional<std::string> source_id;
        std::optional<std::string> index_url;
      };
      std::vector<Attempt> attempts;
      // Without a primary index one attempt is made with neither id nor URL, and its outcome is
      // not recorded. The list is thus never empty, so a failed install always has an error text
      // to return.
      if (!policy || !policy->primary_index_url) {
        attempts.push_back({});
      } else {
        attempts.push_back({policy->primary_source_id.value_or("unknown"), policy->primary_index_url});
      }
      if (policy) {
        for (const auto& c : policy->fallback_candidates) attempts.push_back({c.id, c.index_url});
      }
      std::string last_error;
      bool installed = false;
      for (const auto& a : attempts) {
        EnvPairs extra;
        if (a.index_url) extra.emplace_back("UV_DEFAULT_INDEX", *a.index_url);
        // Only the chosen index, with TLS verification: indexes and insecure hosts from the
        // environment are not passed on.
        auto r = run_uv(uv->path, args, env->runtime_dir, cache, options.limits, extra,
                        {"UV_INDEX", "UV_INDEX_URL", "UV_EXTRA_INDEX_URL", "UV_INSECURE_HOST", "UV_DEFAULT_INDEX"});
        if (a.source_id && a.index_url) {
          std::optional<std::string> cls;
          // A success has no failure class, and a failure whose text is not recognised is recorded
          // without one.
          if (!r) {
            if (auto c = classify_uv_failure(r.error())) cls = std::string(uv_failure_class_name(*c));
          }
          if (options.indexes.record_result) {
            options.indexes.record_result(*a.source_id, *a.index_url, r.has_value(), cls);
          } else {
            record_python_package_command_result(std::nullopt, PythonPackageCommandKind::Install, *a.source_id,
                                                 *a.index_url, r.has_value(), cls);
          }
        }
        if (r) {
          installed = true;
          break;
        }
        last_error = r.error();
        // Cancelling ends the series here; otherwise the remaining indexes would still be tried
        // one after the other.
        if (options.limits.token.is_cancelled()) break;
      }
      if (!installed) return std::unexpected(last_error);
    }

    // 10.
    if (!detail::exists_followed(python)) {
      return std::unexpected("owner Python runtime missing interpreter: " + detail::text_of(python));
    }
  }

  // 11.
  auto manifest = owner_manifest_value(owner);
  if (!manifest) return std::unexpected(manifest.error());
  std::string text = base::json::dump_pretty(*manifest, 2);
  // An unchanged text is not written again, so the file keeps its modification time.
  if (auto w = write_if_changed_with_status(env->manifest_path, text); !w) return std::unexpected(w.error());

  // 12.
  std::vector<std::string> names;
  for (const auto& t : owner.tools) names.push_back(trimmed_text(t.executable));
  for (const auto& s : owner.scripts) names.push_back(trimmed_text(s.name));
  // Runs on every call, so a deleted or replaced shim is restored even if nothing had to be
  // installed.
  for (const auto& name : names) {
    ofs::path shim = env->bin_dir / name;
    if (auto r = link_shim(shim, bin_dir); !r) return std::unexpected(r.error());
    if (auto r = set_owner_shim_executable_permissions(shim); !r) return std::unexpected(r.error());
  }
  return *env;
}

}  // namespace quorvane::tools::python_runtime
