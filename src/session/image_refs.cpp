/*
 * Converts image blocks inside JSON messages between inline base64 and references to files, in
 * place. Dehydration is a plain recursive walk. Hydration first lists the blocks as JSON Pointers,
 * then looks each one up again, resolves its "ref" through the ImageStore and rewrites its source.
 * Loading and checking share that path and differ in one flag.
 */
#include "session/image_refs.hpp"

#include <nlohmann/json.hpp>

#include "base/fs.hpp"
#include "base/hash.hpp"
#include "base/unicode.hpp"

namespace quorvane::session::store {
namespace {

// The match is exact and case-sensitive. The string test comes first because `get_ref` throws on a
// value of another type.
bool is_image_block(const nlohmann::json& v) {
  if (!v.is_object()) return false;
  const auto type = v.find("type");
  return type != v.end() && type->is_string() && type->get_ref<const std::string&>() == "image";
}

// Escapes a member name for use in a JSON Pointer. One pass over the input keeps the "~" of an
// inserted "~1" from being escaped again: "a/b~c" becomes "a~1b~0c".
std::string escape_pointer_token(const std::string& key) {
  std::string out;
  out.reserve(key.size());
  for (char c : key) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

void dehydrate_image_refs(nlohmann::json& value) {
  if (value.is_array()) {
    for (auto& element : value) dehydrate_image_refs(element);
    return;
  }
  if (!value.is_object()) return;
  if (is_image_block(value)) {
    const auto source = value.find("source");
    if (source != value.end() && source->is_object()) {
      const auto ref = source->find("ref");
      // A blank ref such as "  " names no file to read back, so such a block keeps its data.
      if (ref != source->end() && ref->is_string() && !base::unicode::is_blank(ref->get_ref<const std::string&>())) {
        (*source)["type"] = "file_ref";
        source->erase("data");
      }
    }
  }
  // Also descends into image blocks, so blocks nested at greater depth are reached.
  for (auto& [key, member] : value.items()) dehydrate_image_refs(member);
}

// `pointer` is the path of `value` itself, "" for the root. Results are appended; `out` is not
// cleared.
void collect_image_block_pointers(const nlohmann::json& value, const std::string& pointer,
                                  std::vector<std::string>& out) {
  if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      collect_image_block_pointers(value[i], pointer + "/" + std::to_string(i), out);
    }
    return;
  }
  if (!value.is_object()) return;
  if (is_image_block(value)) out.push_back(pointer);
  for (const auto& [key, member] : value.items()) {
    collect_image_block_pointers(member, pointer + "/" + escape_pointer_token(key), out);
  }
}

namespace {

// `read`: the referenced file's bytes become the block's data; otherwise the file is only opened and the
// data left empty.
std::expected<void, SessionError> hydrate_block(const ImageStore& images, nlohmann::json& block, bool read) {
  if (!is_image_block(block)) return {};
  const auto source = block.find("source");
  if (source == block.end() || !source->is_object()) return {};
  const auto type = source->find("type");
  const auto ref = source->find("ref");
  if (type == source->end() || !type->is_string() || type->get_ref<const std::string&>() != "file_ref") return {};
  if (ref == source->end() || !ref->is_string()) return {};
  auto path = images.resolve_ref(ref->get_ref<const std::string&>());
  if (!path) return std::unexpected(SessionError::from(path.error()));
  // The source is changed only after the file was read or opened, so a failure leaves this block
  // as it was. "ref" stays in place, which lets the block be dehydrated again.
  std::string data;
  if (read) {
    auto bytes = base::fs::read_file(*path);
    if (!bytes) return std::unexpected(SessionError::io(bytes.error()));
    data = base::base64_encode(*bytes);
  } else if (auto readable = base::fs::check_file_readable(*path); !readable) {
    return std::unexpected(SessionError::io(readable.error()));
  }
  (*source)["type"] = "base64";
  (*source)["data"] = std::move(data);
  return {};
}

std::expected<void, SessionError> hydrate_blocks(const ImageStore& images, nlohmann::json& message, bool read) {
  std::vector<std::string> pointers;
  collect_image_block_pointers(message, "", pointers);
  for (const auto& p : pointers) {
    nlohmann::json* block = nullptr;
    try {
      const nlohmann::json::json_pointer ptr(p);
      // Hydrating an outer block replaces its "data", and anything nested in there goes with it,
      // so a pointer collected earlier may lead nowhere by now.
      if (!message.contains(ptr)) continue;
      block = &message.at(ptr);
    } catch (const std::exception&) {
      continue;  // a pointer that no longer finds anything is passed over
    }
    // Blocks hydrated before the failing one stay hydrated, so after an error the message may be
    // partly converted.
    if (auto r = hydrate_block(images, *block, read); !r) return r;
  }
  return {};
}

}  // namespace

std::expected<void, SessionError> hydrate_image_block(const ImageStore& images, nlohmann::json& block) {
  return hydrate_block(images, block, true);
}

std::expected<void, SessionError> hydrate_image_refs(const ImageStore& images, nlohmann::json& message) {
  return hydrate_blocks(images, message, true);
}

std::expected<void, SessionError> check_image_refs(const ImageStore& images, nlohmann::json& message) {
  return hydrate_blocks(images, message, false);
}

}  // namespace quorvane::session::store
