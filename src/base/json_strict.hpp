// Strict JSON reading and canonical JSON writing.
//
// Two value types are used:
//   - `Json` (nlohmann::json): the system's JSON value. Object keys are kept in ascending byte order,
//     and a key repeated in the text keeps its last value.
//   - `Doc` (nlohmann::ordered_json), produced only by `parse_doc`: object members are kept in document
//     order, repeated keys included, so that typed records read from text can refuse a repeated field.
//
// Typed records are read with `read_record`, which follows the rules of a derived record reader:
//   - an object is read by key in member order: unknown keys are ignored, a declared field that appears
//     twice fails with "duplicate field `x`", the first field whose value fails ends the read with that
//     error, and after the last member the first missing required field (in declaration order) fails
//     with "missing field `x`";
//   - an array is read by position in declaration order; too few elements fail with
//     "invalid length N, expected struct X with K elements", too many with
//     "invalid length N, expected fewer elements in array" (the texts can be changed per record);
//   - any other kind fails with "invalid type: <value found>, expected <record's expectation>".
// The value found is described as "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"x\"", "map" or "sequence".
//
// Nothing here throws: every failure is an `Error` value whose `message` is the display text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quorvane::base::json {

using Json = nlohmann::json;
using Doc = nlohmann::ordered_json;

// A reading error. `message` is the whole display text, e.g. "missing field `method`".
struct Error {
  std::string message;
};

using Status = std::expected<void, Error>;
template <class T>
using Result = std::expected<T, Error>;

// Nesting deeper than this fails to parse ("recursion limit exceeded").
inline constexpr std::size_t kMaxDepth = 128;

// ---- Parsing -------------------------------------------------------------------------------------

// Parses exactly one JSON value; only space, tab, LF and CR may surround it ("trailing characters"
// otherwise). A key repeated in one object keeps its last value. Syntax errors read like
// "EOF while parsing a value at line 1 column 0", "expected value at line 1 column 1",
// "trailing characters at line 1 column 5".
Result<Json> parse(std::string_view text);

// As `parse`, but objects keep their members in document order with repeated keys preserved.
Result<Doc> parse_doc(std::string_view text);

// A `Doc` as the system's value type: keys sorted, a repeated key keeps its last value.
Json to_value(const Doc& doc);

// ---- Writing -------------------------------------------------------------------------------------

// Compact text with no white space outside strings. `Json` objects come out with sorted keys, `Doc`
// objects in their stored order. Invalid UTF-8 inside strings is replaced by U+FFFD; never throws.
std::string dump_compact(const Json& value);
std::string dump_compact(const Doc& value);
// Pretty text: one member/element per line, `indent` spaces per level, ": " after keys, "[]" and "{}"
// for empty containers, no line feed at the end. Never throws.
std::string dump_pretty(const Json& value, int indent = 2);
std::string dump_pretty(const Doc& value, int indent = 2);

// ---- Error texts ---------------------------------------------------------------------------------

// Describes a value found: "null", "boolean `true`", "integer `-5`", "floating point `1.5`",
// "string \"a\\\"b\"", "map", "sequence".
template <class J>
std::string describe(const J& value);

Error missing_field(std::string_view field);                         // "missing field `{}`"
Error duplicate_field(std::string_view field);                       // "duplicate field `{}`"
Error invalid_length(std::size_t found, std::string_view expected);  // "invalid length {}, expected {}"
// "invalid type: {}, expected {}" / "invalid value: {}, expected {}" with `describe(found)`.
template <class J>
Error invalid_type(const J& found, std::string_view expected);
template <class J>
Error invalid_value(const J& found, std::string_view expected);
// Same, with the description of the value found given as text (e.g. "integer `7`").
Error invalid_type_text(std::string_view found, std::string_view expected);
Error invalid_value_text(std::string_view found, std::string_view expected);
// "unknown variant `{}`, expected {}" with `expected_variants(variants)`.
Error unknown_variant(std::string_view found, std::span<const std::string_view> variants);
// "`a` or `b`" for two names, "`a`" for one, "one of `a`, `b`, `c`" for more, "there are no variants"
// for none.
std::string expected_variants(std::span<const std::string_view> variants);

// ---- Scalar readers ------------------------------------------------------------------------------
// Each fails with "invalid type: <found>, expected <text>"; integers out of range fail with
// "invalid value: integer `N`, expected <text>". A number written with a fraction or an exponent is a
// floating-point value and never reads as an integer.

template <class J>
Result<std::string> read_string(const J& v);  // expected "a string"
template <class J>
Result<bool> read_bool(const J& v);  // expected "a boolean"
template <class J>
Result<std::uint32_t> read_u32(const J& v);  // expected "u32"
template <class J>
Result<std::uint64_t> read_u64(const J& v);  // expected "u64"
template <class J>
Result<std::int64_t> read_i64(const J& v);  // expected "i64"
template <class J>
Result<double> read_f64(const J& v);  // expected "f64"; integers are accepted
template <class J>
Result<std::vector<std::string>> read_string_list(const J& v);  // expected "a sequence", then "a string"

// A field-less enumeration value: a string naming a variant, or an object with exactly one member
// whose key names a variant and whose value is null. Returns the variant's index in `variants`.
// Errors: "unknown variant `x`, expected ...", "invalid type: <found>, expected string or map",
// "invalid value: map, expected map with a single key", "invalid type: <found>, expected unit".
template <class J>
Result<std::size_t> read_unit_variant(const J& v, std::span<const std::string_view> variants);

// The tag of a tagged enumeration: a string naming a variant (index returned). When `allow_index`,
// a non-negative integer selects the variant by position; one out of range fails with
// "invalid value: integer `N`, expected variant index 0 <= i < K". Any other value fails with
// "invalid type: <found>, expected variant identifier".
template <class J>
Result<std::size_t> read_variant_tag(const J& v, std::span<const std::string_view> variants, bool allow_index);

// ---- An owned JSON value for headers -------------------------------------------------------------

// Holds one `Json` value by pointer so that records declared in headers (which see only
// json_fwd.hpp) can have JSON members. Copies are deep; a default or moved-from box holds null.
class JsonBox {
 public:
  JsonBox() noexcept;
  JsonBox(const Json& v);  // NOLINT: implicit by design
  JsonBox(Json&& v);       // NOLINT: implicit by design
  JsonBox(const JsonBox& other);
  JsonBox(JsonBox&& other) noexcept;
  JsonBox& operator=(const JsonBox& other);
  JsonBox& operator=(JsonBox&& other) noexcept;
  ~JsonBox();

  // The value (null when empty). The non-const form allocates on first use.
  const Json& get() const;
  Json& get();
  const Json& operator*() const { return get(); }
  Json& operator*() { return get(); }
  const Json* operator->() const { return &get(); }
  Json* operator->() { return &get(); }

  friend bool operator==(const JsonBox& a, const JsonBox& b);

 private:
  std::unique_ptr<Json> v_;
};

// ---- Records -------------------------------------------------------------------------------------

// A non-owning reference to a callable, valid while the callable lives (pass lambdas inline).
template <class Sig>
class FnRef;
template <class R, class... A>
class FnRef<R(A...)> {
 public:
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, FnRef> && std::is_invocable_r_v<R, F&, A...>) FnRef(F&& f)
  noexcept  // NOLINT: implicit by design
      : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))), call_([](void* o, A... a) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...);
        }) {}
  R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

 private:
  void* obj_;
  R (*call_)(void*, A...);
};

// What a missing field means.
enum class Absent {
  // Missing in either form is "missing field `x`" (object) / "invalid length" (array).
  Error,
  // Missing key means none; in the array form the element is still required (a plain optional field).
  OptionalKey,
  // Missing key or missing trailing element keeps the target's current (default) value.
  Default,
};

// One declared field: its key and where its value goes. The target pointer selects the reader:
//   std::string / bool / uint32_t / uint64_t / int64_t / double: the scalar readers above;
//   std::optional<...> of those: null (or a missing key) means none;
//   std::vector<std::string>, std::optional<std::vector<std::string>>;
//   Json: any JSON value, null included; std::optional<Json>: null means none;
//   a custom reader `FnRef<Status(const J&)>` for everything else.
// Targets hold their defaults before the read; `Absent::Default` leaves them untouched.
// The default presence is `Absent::OptionalKey` for optional targets, `Absent::Error` otherwise.
template <class J>
struct Field {
  using Custom = FnRef<Status(const J&)>;
  using Target = std::variant<std::string*, bool*, std::uint32_t*, std::uint64_t*, std::int64_t*, double*,
                              std::optional<std::string>*, std::optional<bool>*, std::optional<std::uint32_t>*,
                              std::optional<std::uint64_t>*, std::optional<std::int64_t>*, std::optional<double>*,
                              std::vector<std::string>*, std::optional<std::vector<std::string>>*, Json*,
                              std::optional<Json>*, Custom>;

  template <class T>
  Field(std::string_view n, T* t) : name(n), target(t), absent(default_absent(t)) {}
  template <class T>
  Field(std::string_view n, T* t, Absent a) : name(n), target(t), absent(a) {}
  Field(std::string_view n, Custom c, Absent a = Absent::Error) : name(n), target(c), absent(a) {}

  std::string_view name;
  Target target;
  Absent absent;

 private:
  template <class T>
  static constexpr Absent default_absent(std::optional<T>*) {
    return Absent::OptionalKey;
  }
  template <class T>
  static constexpr Absent default_absent(T*) {
    return Absent::Error;
  }
};

struct RecordOptions {
  // Expectation text for a value of the wrong kind, e.g. "struct Request".
  std::string_view expected;
  // Expectation when an array is too short; empty means "<expected> with K element(s)", K = field count.
  std::string_view too_short = {};
  // Expectation when an array is too long; the count reported is the array's length.
  std::string_view too_long = "fewer elements in array";
  // Leading array elements that precede the fields (a tag read by the caller); not counted anywhere.
  std::size_t skip = 0;
  // Accept the object form / the array form.
  bool allow_object = true;
  bool allow_array = true;
};

// Reads a record (see the file comment); at most 64 fields. On failure the targets may hold
// partial values.
template <class J>
Status read_record(const J& v, const RecordOptions& options, std::initializer_list<Field<J>> fields);
template <class J>
Status read_record(const J& v, const RecordOptions& options, std::span<const Field<J>> fields);

// Reads `v` as a JSON array whose elements go through `element` in order ("a sequence" otherwise).
template <class J>
Status read_sequence(const J& v, FnRef<Status(const J&)> element);

}  // namespace quorvane::base::json
