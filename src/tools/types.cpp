/*
 * Builds tool results and converts them to and from JSON. Writing goes through the to_json
 * overloads; reading starts in read_result, which hands each content item to read_content to pick
 * the variant by its tag and then to read_content_variant to fill its fields. The readers are
 * templates, so the document form and the plain JSON form follow the same rules, and the first
 * error ends the read and is returned as it stands.
 */
#include "tools/types.hpp"

#include <array>

namespace quorvane::tools {

namespace bj = base::json;

ToolResult ToolResult::text(std::string text) {
  ToolResult r;
  r.content.push_back(ToolContent{ToolContent::Text{std::move(text)}});
  return r;
}

ToolResult ToolResult::error(std::string text) {
  ToolResult r = ToolResult::text(std::move(text));
  r.is_error = true;
  return r;
}

nlohmann::json to_json(const ToolContent& content) {
  nlohmann::json j = nlohmann::json::object();
  if (const auto* t = std::get_if<ToolContent::Text>(&content.value)) {
    j["text"] = t->text;
    j["type"] = "text";
  } else {
    // Text and Image are the two alternatives of the variant, so this std::get holds once Text is
    // ruled out; a third alternative would need its own branch.
    const auto& img = std::get<ToolContent::Image>(content.value);
    j["data"] = img.data;
    j["media_type"] = img.media_type;
    j["type"] = "image";
  }
  return j;
}

nlohmann::json to_json(const ToolResult& result) {
  nlohmann::json items = nlohmann::json::array();
  for (const auto& c : result.content) items.push_back(to_json(c));
  nlohmann::json j = nlohmann::json::object();
  j["content"] = std::move(items);
  j["is_error"] = result.is_error;
  return j;
}

// Whatever is not ExplicitHumanDeny becomes "policy_deny", so a new enumerator needs a case here.
std::string_view to_string(BlockSource source) {
  return source == BlockSource::ExplicitHumanDeny ? "explicit_human_deny" : "policy_deny";
}

// nlohmann::json finds this overload by argument-dependent lookup, so a BlockSource is written as
// its string, not as a number.
void to_json(nlohmann::json& j, BlockSource source) { j = std::string(to_string(source)); }

namespace {

// The order is significant: read_content_variant takes the position as the variant, with 0 for
// text.
constexpr std::array<std::string_view, 2> kContentVariants = {"text", "image"};

// `skip` is the number of leading array elements already used: 0 for an object, 1 for an array
// whose first element is the tag. In ["text", "a"] the field "text" is therefore read from element
// 1.
template <class J>
bj::Result<ToolContent> read_content_variant(std::size_t variant, const J& v, std::size_t skip) {
  if (variant == 0) {
    ToolContent::Text t;
    bj::RecordOptions opts{.expected = "struct variant ToolContent::Text", .skip = skip};
    if (auto s = bj::read_record<J>(v, opts, {bj::Field<J>("text", &t.text)}); !s) return std::unexpected(s.error());
    return ToolContent{std::move(t)};
  }
  ToolContent::Image img;
  bj::RecordOptions opts{.expected = "struct variant ToolContent::Image", .skip = skip};
  if (auto s =
          bj::read_record<J>(v, opts, {bj::Field<J>("data", &img.data), bj::Field<J>("media_type", &img.media_type)});
      !s) {
    return std::unexpected(s.error());
  }
  return ToolContent{std::move(img)};
}

// An internally tagged item: the "type" member names the variant, the other members are its fields.
template <class J>
bj::Result<ToolContent> read_content(const J& v) {
  if (v.is_object()) {
    const J* tag = nullptr;
    // Goes through all members instead of looking the key up, because a document can hold "type"
    // twice and the second one must be an error.
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (it.key() != "type") continue;
      if (tag != nullptr) return std::unexpected(bj::duplicate_field("type"));
      tag = &it.value();
    }
    if (tag == nullptr) return std::unexpected(bj::missing_field("type"));
    auto variant = bj::read_variant_tag(*tag, kContentVariants, false);
    if (!variant) return std::unexpected(variant.error());
    return read_content_variant(*variant, v, 0);
  }
  if (v.is_array()) {
    // Must come before front(), which is undefined on an empty array.
    if (v.empty()) return std::unexpected(bj::invalid_length(0, "internally tagged enum ToolContent"));
    auto variant = bj::read_variant_tag(v.front(), kContentVariants, false);
    if (!variant) return std::unexpected(variant.error());
    return read_content_variant(*variant, v, 1);
  }
  return std::unexpected(bj::invalid_type(v, "internally tagged enum ToolContent"));
}

template <class J>
bj::Result<ToolResult> read_result(const J& v) {
  ToolResult r;
  auto read_items = [&r](const J& items) -> bj::Status {
    return bj::read_sequence<J>(items, [&r](const J& item) -> bj::Status {
      auto c = read_content(item);
      if (!c) return std::unexpected(c.error());
      r.content.push_back(std::move(*c));
      return {};
    });
  };
  bj::RecordOptions opts{.expected = "struct ToolResult"};
  // The field order is also the element order of the array form [content, is_error].
  // Absent::Default covers a missing is_error; an explicit null is still a type error.
  auto s = bj::read_record<J>(v, opts,
                              {bj::Field<J>("content", typename bj::Field<J>::Custom(read_items)),
                               bj::Field<J>("is_error", &r.is_error, bj::Absent::Default)});
  if (!s) return std::unexpected(s.error());
  return r;
}

}  // namespace

bj::Result<ToolResult> read_tool_result(const bj::Doc& value) { return read_result(value); }
bj::Result<ToolResult> read_tool_result(const bj::Json& value) { return read_result(value); }

}  // namespace quorvane::tools
