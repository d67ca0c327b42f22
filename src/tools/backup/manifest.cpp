/*
 * Writes a turn's manifest as JSON text and reads it back. Writing builds a tree in insertion
 * order and dumps it. Reading parses the text to a document, then goes through nested callbacks:
 * the root record calls the sequence reader, which calls the change reader, which maps the op
 * word. An error at either stage leaves as bare message text, with no partial manifest.
 */
#include "tools/backup/manifest.hpp"

#include "base/json_strict.hpp"

#include <nlohmann/json.hpp>

#include <array>

namespace quorvane::tools::backup {

std::string serialize_manifest(const Manifest& manifest) {
  using nlohmann::ordered_json;
  ordered_json changes = ordered_json::array();
  for (const auto& change : manifest.changes) {
    ordered_json entry = ordered_json::object();
    entry["op"] = change.op == ChangeOp::Modify ? "modify" : "create";
    entry["path"] = change.path;
    // Without a copy the key is left out rather than written as null.
    if (change.backup) entry["backup"] = *change.backup;
    changes.push_back(std::move(entry));
  }
  ordered_json root = ordered_json::object();
  root["turn_id"] = manifest.turn_id;
  root["started_at"] = manifest.started_at;
  root["changes"] = std::move(changes);
  // The replace handler turns invalid UTF-8 in a string into U+FFFD, where the default one would
  // throw. The false keeps non-ASCII text unescaped.
  return root.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

std::expected<Manifest, std::string> parse_manifest(std::string_view text) {
  namespace json = base::json;
  using Doc = json::Doc;
  using F = json::Field<Doc>;
  static constexpr std::array<std::string_view, 2> kOps = {"modify", "create"};

  auto doc = json::parse_doc(text);
  if (!doc) return std::unexpected(doc.error().message);

  Manifest manifest;
  auto read_change = [&](const Doc& value) -> json::Status {
    Change change;
    auto read_op = [&](const Doc& op) -> json::Status {
      auto index = json::read_unit_variant(op, std::span<const std::string_view>(kOps));
      if (!index) return std::unexpected(index.error());
      // The index is a position in kOps, so the order there matters: "create" is entry 1 and gives
      // Create.
      change.op = *index == 0 ? ChangeOp::Modify : ChangeOp::Create;
      return {};
    };
    auto status =
        json::read_record<Doc>(value, {.expected = "struct Change"},
                               {F("op", F::Custom(read_op)), F("path", &change.path), F("backup", &change.backup)});
    if (!status) return status;
    manifest.changes.push_back(std::move(change));
    return {};
  };
  auto read_changes = [&](const Doc& value) -> json::Status { return json::read_sequence<Doc>(value, read_change); };
  auto status = json::read_record<Doc>(
      *doc, {.expected = "struct Manifest"},
      {F("turn_id", &manifest.turn_id), F("started_at", &manifest.started_at), F("changes", F::Custom(read_changes))});
  if (!status) return std::unexpected(status.error().message);
  return manifest;
}

}  // namespace quorvane::tools::backup
