/*
 * Searches a catalogue of tools that are not in the visible list and returns the best matches as
 * JSON. `execute` merges the tool's own catalogue with entries passed in the call, splits the
 * query into lower-case tokens and keeps the entries in which every token occurs somewhere. The
 * matches are ranked by where the tokens were found, cut to the limit and written out with their
 * schemas. `deferred_entry_of` and `read_deferred_tool_entry` build the same entry type, one from
 * a live tool and one from JSON.
 */
#include "tools/tool_search.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <unordered_set>

#include "base/json_lenient.hpp"
#include "base/unicode.hpp"
#include "tools/util/jieba.hpp"
#include "tools/util/params.hpp"

namespace quorvane::tools {

namespace bj = base::json;

namespace {

constexpr std::uint64_t kSearchDefaultLimit = 10;
constexpr std::uint64_t kSearchMaxLimit = 100;

// The entry is borrowed from the catalogue or from the list of external entries, so both must stay
// unchanged until the result has been built.
struct Scored {
  const DeferredToolEntry* entry;
  std::uint32_t score;
};

std::uint32_t add_saturating(std::uint32_t a, std::uint32_t b) {
  // Comparing with the maximum minus `b` avoids the overflow that testing `a + b` would cause; a
  // sum that does not fit stays at the maximum.
  return a > std::numeric_limits<std::uint32_t>::max() - b ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

}  // namespace

DeferredToolEntry deferred_entry_of(const Tool& tool) {
  DeferredToolEntry e;
  // Name, description and tags are copied into strings of the entry's own, so they do not depend
  // on the tool's views staying valid.
  e.name = std::string(tool.name());
  e.description = std::string(tool.description());
  for (auto t : tool.tags()) e.tags.emplace_back(t);
  e.input_schema = tool.parameters();
  return e;
}

bj::Result<DeferredToolEntry> read_deferred_tool_entry(const bj::Json& value) {
  DeferredToolEntry e;
  bj::RecordOptions opts{.expected = "struct DeferredToolEntry"};
  // Only `tags` is marked as allowed to be absent. An error from the reader is passed on
  // unchanged.
  auto s = bj::read_record<bj::Json>(
      value, opts,
      {bj::Field<bj::Json>("name", &e.name), bj::Field<bj::Json>("description", &e.description),
       bj::Field<bj::Json>("tags", &e.tags, bj::Absent::Default),
       bj::Field<bj::Json>("input_schema", &e.input_schema)});
  if (!s) return std::unexpected(s.error());
  return e;
}

namespace tool_search {

// Tokens keep the order of their first appearance, and duplicates are judged after lower-casing:
// the pieces "Send", " ", "send", "email" give "send" and "email". A repeated word therefore
// cannot raise a score twice.
std::vector<std::string> tokens(std::string_view query) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (std::string_view piece : util::JiebaSegmenter::shared().cut(query)) {
    std::string_view trimmed = base::unicode::trim(piece);
    if (trimmed.empty()) continue;
    std::string lower = base::unicode::to_lower(trimmed);
    // The set takes a copy of `lower` before the string is moved into the result, so the order of
    // the two steps matters.
    if (seen.insert(lower).second) out.push_back(std::move(lower));
  }
  return out;
}

}  // namespace tool_search

std::string_view ToolSearchTool::name() const { return "tool_search"; }

std::string_view ToolSearchTool::description() const {
  return "Search the catalogue of additional tools that are not currently visible in your tool list. Use this "
         "whenever the user requests an action you have no obvious tool for \u2014 for example sending email, "
         "scheduling a meeting, interacting with a third-party service, or any other capability that does not match "
         "any tool you can see right now. Returns matching tool names together with their descriptions and input "
         "schemas, after which you can call them directly. If nothing matches, the result is empty and you should "
         "fall back to what you already have.";
}

nlohmann::json ToolSearchTool::parameters() const {
  // The bounds and the default in the text repeat `kSearchMaxLimit` and `kSearchDefaultLimit` by
  // hand; change them together.
  return {
      {"type", "object"},
      {"properties",
       {{"query",
         {{"type", "string"},
          {"description",
           "Free-text query describing the capability you need (e.g. \"send email\", \"create calendar event\", "
           "\"shorten url\"). Matched case-insensitively against tool names and descriptions."}}},
        {"limit",
         {{"type", "integer"},
          {"minimum", 1},
          {"maximum", 100},
          {"description", "Maximum number of matches to return. Defaults to 10."}}}}},
      {"required", {"query"}},
  };
}

ToolResult ToolSearchTool::execute(nlohmann::json params, std::optional<base::CancellationToken>,
                                   const UpdateCallback*) const {
  const std::string* raw_query = base::lenient::string(params, "query");
  if (raw_query == nullptr) return ToolResult::error(util::missing_parameter("query"));
  const std::string query(base::unicode::trim(*raw_query));
  if (query.empty()) return ToolResult::error("Parameter `query` must not be empty or whitespace-only");

  std::uint64_t limit = kSearchDefaultLimit;
  // A limit of 0 becomes 1 and 500 becomes 100. When no count can be read, the default of 10
  // stays.
  if (auto n = base::lenient::count(params, "limit")) limit = std::clamp<std::uint64_t>(*n, 1, kSearchMaxLimit);

  // External entries count only when every one of them reads.
  std::vector<DeferredToolEntry> external;
  if (const nlohmann::json* given = base::lenient::member(params, "external_deferred");
      given != nullptr && given->is_array()) {
    for (const auto& item : *given) {
      auto entry = read_deferred_tool_entry(item);
      if (!entry) {
        // Drops the entries already read as well, so one unreadable item leaves only the tool's
        // own catalogue to search.
        external.clear();
        break;
      }
      external.push_back(std::move(*entry));
    }
  }
  // Pointers are taken only now that `external` is complete; while it was still growing, a
  // reallocation would have left them dangling.
  std::vector<const DeferredToolEntry*> entries;
  entries.reserve(catalogue_.size() + external.size());
  std::unordered_set<std::string_view> own_names;
  for (const auto& e : catalogue_) {
    entries.push_back(&e);
    own_names.insert(e.name);
  }
  for (const auto& e : external) {
    // On an equal name the tool's own entry wins. The comparison is case-sensitive and covers only
    // own names, so external entries are not compared with each other.
    if (!own_names.contains(e.name)) entries.push_back(&e);
  }

  nlohmann::json result = nlohmann::json::object();
  result["limit"] = limit;
  result["query"] = query;
  const std::vector<std::string> tokens = tool_search::tokens(query);
  std::vector<Scored> scored;
  // Without this check an empty token list would let every entry through with a score of 0, as no
  // token could be missing.
  if (!tokens.empty()) {
    for (const DeferredToolEntry* e : entries) {
      const std::string name = base::unicode::to_lower(e->name);
      const std::string description = base::unicode::to_lower(e->description);
      std::vector<std::string> tags;
      tags.reserve(e->tags.size());
      for (const auto& t : e->tags) tags.push_back(base::unicode::to_lower(t));
      std::uint32_t score = 0;
      bool all_found = true;
      for (const auto& token : tokens) {
        bool found = false;
        // Each token adds 3 for the name, 2 for the description and 1 for the tags, however many
        // tags match. For "send" and "email", an entry named "send_email", described as "Send an
        // email" and tagged "mail", scores 5 + 5 = 10; the tag adds nothing because it contains
        // neither token.
        if (name.find(token) != std::string::npos) score = add_saturating(score, 3), found = true;
        if (description.find(token) != std::string::npos) score = add_saturating(score, 2), found = true;
        if (std::any_of(tags.begin(), tags.end(),
                        [&](const std::string& t) { return t.find(token) != std::string::npos; })) {
          score = add_saturating(score, 1), found = true;
        }
        // One token found nowhere rules the entry out, whatever the others have scored.
        if (!found) {
          all_found = false;
          break;
        }
      }
      if (all_found) scored.push_back({e, score});
    }
    // Highest score first, then name in byte order. Entries equal in both keep the order in which
    // they were collected, so the output is repeatable.
    std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
      if (a.score != b.score) return a.score > b.score;
      return a.entry->name < b.entry->name;
    });
    // Has to follow the sort, so that the lowest-ranked matches are the ones cut.
    if (scored.size() > limit) scored.resize(static_cast<std::size_t>(limit));
  }
  nlohmann::json matches = nlohmann::json::array();
  for (const auto& s : scored) {
    nlohmann::json m = nlohmann::json::object();
    m["description"] = s.entry->description;
    m["input_schema"] = s.entry->input_schema;
    m["name"] = s.entry->name;
    m["score"] = s.score;
    m["tags"] = s.entry->tags;
    matches.push_back(std::move(m));
  }
  // Counts the matches returned, after the cut: 25 hits with a limit of 10 give 10. It must be
  // read before `matches` is moved away.
  result["total"] = matches.size();
  result["matches"] = std::move(matches);
  return ToolResult::text(bj::dump_compact(result));
}

}  // namespace quorvane::tools
