// Readers of the store's own JSON files: strict about repeated and missing keys, lenient about unknown ones.
#include <nlohmann/json.hpp>

#include <cstring>
#include <optional>
#include <unordered_set>
#include <utility>

#include "base/json_strict.hpp"
#include "session/prompt_history.hpp"
#include "session/tombstone.hpp"
#include "session/types.hpp"

#ifdef QV_HAVE_SIMDJSON
#include <simdjson.h>
#endif

namespace quorvane::session {
namespace {

#ifdef QV_HAVE_SIMDJSON

// The bulk reader of the store's own lines. It reads the lines this store writes (well-formed objects
// without repeated keys) and leaves everything else to the strict reader, which gives the exact value or
// error text: a line that does not parse, a repeated key, an array record, a field of the wrong type, and
// the texts whose reading differs between the two parsers ("-0", escaped surrogates, deep nesting).
class FastLineReader {
 public:
  std::optional<StoredSessionRecord> read(std::string_view line) {
    // The parser keeps buffers as large as the longest line it read; after a very long line they are let
    // go, so an idle thread of the pool does not hold them.
    struct Trim {
      simdjson::dom::parser& parser;
      ~Trim() {
        if (parser.capacity() > kKeptCapacity) parser = simdjson::dom::parser();
      }
    } trim{parser_};
    unknown_keys_.clear();
    if (line.empty() || line.front() != '{' || needs_strict_reader(line)) return std::nullopt;
    simdjson::dom::element root;
    if (parser_.parse(line.data(), line.size(), true).get(root) != simdjson::SUCCESS) return std::nullopt;
    simdjson::dom::object object;
    if (root.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
    StoredSessionRecord record;
    bool has_ts = false;
    bool has_message = false;
    bool has_id = false;
    for (auto field : object) {
      if (field.key == "record_id") {
        if (std::exchange(has_id, true)) return std::nullopt;
        if (field.value.is_null()) continue;
        std::string_view id;
        if (field.value.get_string().get(id) != simdjson::SUCCESS) return std::nullopt;
        record.record_id = std::string(id);
      } else if (field.key == "ts") {
        if (std::exchange(has_ts, true)) return std::nullopt;
        std::string_view ts;
        if (field.value.get_string().get(ts) != simdjson::SUCCESS) return std::nullopt;
        record.ts = std::string(ts);
      } else if (field.key == "message") {
        if (std::exchange(has_message, true)) return std::nullopt;
        if (!to_generic(field.value, record.message.get(), 1)) return std::nullopt;
      } else if (!unknown_keys_.insert(std::string(field.key)).second) {
        return std::nullopt;  // a repeated unknown key: the strict reader decides
      }
    }
    if (!has_ts || !has_message) return std::nullopt;
    return record;
  }

 private:
  static bool needs_strict_reader(std::string_view line) {
    // A number written "-0" (simdjson reads the integer 0, the strict reader the float -0.0): a "-0" that
    // follows ':', ',' or '[' (white space between allowed), which is where a number starts; the "-0" of a
    // record id or of other text falls there only inside a string, where it merely costs the strict read.
    for (auto at = line.find("-0"); at != std::string_view::npos; at = line.find("-0", at + 2)) {
      std::size_t before = at;
      while (before > 0 && (line[before - 1] == ' ' || line[before - 1] == '\t' || line[before - 1] == '\n' ||
                            line[before - 1] == '\r')) {
        --before;
      }
      if (before > 0 && (line[before - 1] == ':' || line[before - 1] == ',' || line[before - 1] == '[')) return true;
    }
    for (auto at = line.find("\\u"); at != std::string_view::npos; at = line.find("\\u", at + 2)) {
      if (at + 2 < line.size() && (line[at + 2] == 'd' || line[at + 2] == 'D')) return true;
    }
    return false;
  }

  // The generic value as the strict reader builds it (non-negative integers unsigned); false where the
  // strict reader must decide.
  static bool to_generic(simdjson::dom::element e, nlohmann::json& out, std::size_t depth) {
    using simdjson::dom::element_type;
    switch (e.type()) {
      case element_type::OBJECT: {
        if (depth >= kDepthLimit) return false;
        out = nlohmann::json::object();
        auto& members = out.get_ref<nlohmann::json::object_t&>();
        for (auto field : simdjson::dom::object(e)) {
          auto [it, inserted] = members.emplace(std::string(field.key), nullptr);
          if (!inserted || !to_generic(field.value, it->second, depth + 1)) return false;
        }
        return true;
      }
      case element_type::ARRAY: {
        if (depth >= kDepthLimit) return false;
        out = nlohmann::json::array();
        auto& items = out.get_ref<nlohmann::json::array_t&>();
        for (auto item : simdjson::dom::array(e)) {
          items.emplace_back();
          if (!to_generic(item, items.back(), depth + 1)) return false;
        }
        return true;
      }
      case element_type::STRING: out = std::string(std::string_view(e)); return true;
      case element_type::INT64: {
        const std::int64_t v = std::int64_t(e);
        if (v >= 0) {
          out = static_cast<std::uint64_t>(v);
        } else {
          out = v;
        }
        return true;
      }
      case element_type::UINT64: out = std::uint64_t(e); return true;
      case element_type::DOUBLE: out = double(e); return true;
      case element_type::BOOL: out = bool(e); return true;
      case element_type::NULL_VALUE: out = nullptr; return true;
    }
    return false;
  }

  // Well below the strict reader's own nesting limit.
  static constexpr std::size_t kDepthLimit = 100;
  static constexpr std::size_t kKeptCapacity = 1 << 20;

  simdjson::dom::parser parser_;
  std::unordered_set<std::string> unknown_keys_;
};

#endif

namespace bj = base::json;
using Doc = bj::Doc;

constexpr std::string_view kStates[] = {"pending", "primary_deleted", "secondary_pending", "cleanup_failed", "purged"};
constexpr std::string_view kDirections[] = {"older", "newer"};

template <class T>
std::expected<T, std::string> fail(bj::Error e) {
  return std::unexpected(std::move(e.message));
}

}  // namespace

namespace store {

std::expected<StoredSessionRecord, std::string> decode_record_line(std::string_view line) {
#ifdef QV_HAVE_SIMDJSON
  thread_local FastLineReader fast;
  if (auto record = fast.read(line)) return std::move(*record);
#endif
  auto doc = bj::parse_doc(line);
  if (!doc) return fail<StoredSessionRecord>(std::move(doc.error()));
  StoredSessionRecord record;
  auto status = bj::read_record<Doc>(*doc, {.expected = "struct StoredSessionRecord"},
                                     {{"record_id", &record.record_id}, {"ts", &record.ts},
                                      {"message", &record.message.get()}});
  if (!status) return fail<StoredSessionRecord>(std::move(status.error()));
  return record;
}

std::expected<SessionRecordHeader, std::string> decode_record_header(std::string_view line) {
  auto doc = bj::parse_doc(line);
  if (!doc) return fail<SessionRecordHeader>(std::move(doc.error()));
  SessionRecordHeader header;
  auto status = bj::read_record<Doc>(*doc, {.expected = "struct SessionRecordHeader"}, {{"ts", &header.ts}});
  if (!status) return fail<SessionRecordHeader>(std::move(status.error()));
  return header;
}

std::expected<CompactionData, std::string> decode_compaction(std::string_view text) {
  auto doc = bj::parse_doc(text);
  if (!doc) return fail<CompactionData>(std::move(doc.error()));
  CompactionData data;
  auto status = bj::read_record<Doc>(
      *doc, {.expected = "struct CompactionData"},
      {{"summary", &data.summary},
       {"covered_message_count", &data.covered_message_count},
       {"updated_at", &data.updated_at, bj::Absent::Default}});
  if (!status) return fail<CompactionData>(std::move(status.error()));
  return data;
}

}  // namespace store

std::expected<SessionDeleteTombstone, std::string> decode_tombstone(std::string_view text) {
  auto doc = bj::parse_doc(text);
  if (!doc) return fail<SessionDeleteTombstone>(std::move(doc.error()));
  SessionDeleteTombstone t;
  auto read_state = [&](const Doc& v) -> bj::Status {
    auto index = bj::read_unit_variant(v, std::span<const std::string_view>(kStates));
    if (!index) return std::unexpected(std::move(index.error()));
    t.state = static_cast<SessionDeleteState>(*index);
    return {};
  };
  auto read_patch = [&](const Doc& v) -> bj::Status {
    if (v.is_null()) {
      t.channel_patch.reset();
      return {};
    }
    ChannelPatchSummary patch;
    auto s = bj::read_record<Doc>(v, {.expected = "struct ChannelPatchSummary"},
                                  {{"channel", &patch.channel}, {"channel_ref", &patch.channel_ref}});
    if (!s) return s;
    t.channel_patch = std::move(patch);
    return {};
  };
  auto status = bj::read_record<Doc>(*doc, {.expected = "struct SessionDeleteTombstone"},
                                     {{"schema_version", &t.schema_version},
                                      {"tombstone_id", &t.tombstone_id},
                                      {"session_ids", &t.session_ids},
                                      {"linked_session_id", &t.linked_session_id},
                                      {"state", bj::Field<Doc>::Custom(read_state)},
                                      {"requested_at", &t.requested_at},
                                      {"retry_count", &t.retry_count},
                                      {"last_error", &t.last_error},
                                      {"next_retry_at", &t.next_retry_at},
                                      {"abandon_scratch", &t.abandon_scratch, bj::Absent::Default},
                                      {"scratch_root", &t.scratch_root},
                                      {"channel_patch", bj::Field<Doc>::Custom(read_patch), bj::Absent::OptionalKey},
                                      {"purged_at", &t.purged_at}});
  if (!status) return fail<SessionDeleteTombstone>(std::move(status.error()));
  return t;
}

PromptHistorySessionMeta decode_prompt_history_meta(std::string_view text) {
  auto doc = bj::parse_doc(text);
  if (!doc) return {};
  PromptHistorySessionMeta meta;
  auto read_messages = [&](const Doc& v) -> bj::Status {
    if (!v.is_object()) return std::unexpected(bj::invalid_type(v, "a map"));
    for (auto it = v.begin(); it != v.end(); ++it) {
      PromptHistoryMessageSupplement supplement;
      auto s = bj::read_record<Doc>(it.value(), {.expected = "struct PromptHistoryMessageSupplement"},
                                    {{"displayText", &supplement.display_text}});
      if (!s) return s;
      meta.messages.insert_or_assign(it.key(), std::move(supplement));
    }
    return {};
  };
  auto status = bj::read_record<Doc>(*doc, {.expected = "struct PromptHistorySessionMeta"},
                                     {{"messages", bj::Field<Doc>::Custom(read_messages), bj::Absent::Default}});
  if (!status) return {};
  return meta;
}

std::expected<PromptHistoryDirection, std::string> parse_prompt_history_direction(const nlohmann::json& value) {
  auto index = bj::read_unit_variant(value, std::span<const std::string_view>(kDirections));
  if (!index) return std::unexpected(std::move(index.error().message));
  return *index == 0 ? PromptHistoryDirection::Older : PromptHistoryDirection::Newer;
}

std::expected<PromptHistoryCursor, std::string> parse_prompt_history_cursor(const nlohmann::json& value) {
  PromptHistoryCursor cursor;
  auto status = bj::read_record<nlohmann::json>(value, {.expected = "struct PromptHistoryCursor"},
                                                {{"session_id", &cursor.session_id}, {"offset", &cursor.offset}});
  if (!status) return std::unexpected(std::move(status.error().message));
  return cursor;
}

}  // namespace quorvane::session
