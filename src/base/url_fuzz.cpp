// Fuzz target: the URL parser. Whatever parses serialises to a URL that parses again to the same
// serialisation (with and without a base URL: the input's first line is the base when it parses);
// a host that parses serialises to a host that parses to itself; form decoding never fails.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/url.hpp"

namespace {

namespace url = quorvane::base::url;

void check_stable(const std::optional<url::Url>& parsed) {
  if (!parsed) return;
  const std::string href = parsed->href();
  auto again = url::parse(href);
  if (!again || again->href() != href) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_stable(url::parse(input));

  const std::size_t nl = input.find('\n');
  if (nl != std::string_view::npos) {
    if (auto base = url::parse(input.substr(0, nl))) check_stable(url::parse(input.substr(nl + 1), &*base));
  }

  if (auto host = url::parse_host(input)) {
    const std::string text = host->serialize();
    auto again = url::parse_host(text);
    if (!again || again->serialize() != text) __builtin_trap();
  }
  (void)url::parse_form_urlencoded(input);
  return 0;
}
