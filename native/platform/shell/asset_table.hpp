#pragma once

// The page's files, compiled into the program Brotli-compressed and found by
// absolute path. The data itself is generated at build time (native/tools);
// the table only refers to it.

#include "platform/runtime/result.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace platform::shell {

struct AssetFile {
    std::string_view path;
    std::string_view compressed;
    std::size_t plain_size { 0 };
};

struct PageHashes {
    std::string_view path;
    std::span<const std::string_view> hashes;
};

class AssetTable {
public:
    AssetTable() = default;
    // `files` and `pages` sorted by path; `script_hashes` sorted by text.
    AssetTable(std::span<const AssetFile> files, std::span<const std::string_view> script_hashes,
        std::span<const PageHashes> pages)
        : m_files(files)
        , m_script_hashes(script_hashes)
        , m_pages(pages)
    {
    }

    std::span<const AssetFile> files() const { return m_files; }
    std::span<const std::string_view> script_hashes() const { return m_script_hashes; }
    std::span<const PageHashes> pages() const { return m_pages; }

    const AssetFile* find(std::string_view path) const;
    // The file a request path is answered with: the path itself, then with
    // ".html", then with "/index.html"; the page for anything else.
    const AssetFile* resolve(std::string_view request_path) const;
    // Hash sources of the inline scripts of one HTML page.
    std::span<const std::string_view> page_hashes(std::string_view path) const;

private:
    std::span<const AssetFile> m_files;
    std::span<const std::string_view> m_script_hashes;
    std::span<const PageHashes> m_pages;
};

// The file's bytes as served, decoded into a fresh buffer.
runtime::Result<std::string> decompress(const AssetFile&);

std::string_view content_type(std::string_view path);
bool is_html(std::string_view path);

}
