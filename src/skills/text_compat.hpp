// TEMPORARY: stand-ins until the base text helpers are merged.
#pragma once
#include <string>
#include <string_view>
namespace quorvane::skills::detail {
std::string_view trim_ws(std::string_view s);
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
std::string home_dir();
}
