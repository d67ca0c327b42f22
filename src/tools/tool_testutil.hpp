#pragma once
// Helpers for the tool tests: a temporary directory and result inspection.

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "tools/types.hpp"

namespace quorvane::tools::testing {

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qv-tools-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

    std::filesystem::path write(const std::string& rel, const std::string& data) const {
        std::filesystem::path p = path_ / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << data;
        return p;
    }
    std::string read(const std::string& rel) const {
        std::ifstream in(path_ / rel, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::filesystem::path path_;
};

// The text of a result's single text item.
inline std::string text_of(const ToolResult& r) {
    if (r.content.size() != 1) return "<" + std::to_string(r.content.size()) + " items>";
    if (const auto* t = std::get_if<ToolContent::Text>(&r.content[0].value)) return t->text;
    return "<image>";
}

inline ToolResult run(const Tool& tool, nlohmann::json params) {
    return tool.execute(std::move(params), std::nullopt, nullptr);
}

}  // namespace quorvane::tools::testing
