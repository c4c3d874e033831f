/*
 * Finds the built-in page files by path with a binary search, so the tables must be sorted by
 * path. resolve tries several spellings of a request path through find. decompress turns a file's
 * Brotli bytes back into its served text. content_type and is_html classify a path by its
 * extension.
 */
#include "platform/shell/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace platform::shell {

namespace {

bool ends_with(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}

const AssetFile* AssetTable::find(std::string_view path) const
{
    // lower_bound finds the first file whose path is not less than the key. The equality check
    // after it turns a near miss into null.
    auto it = std::lower_bound(m_files.begin(), m_files.end(), path,
        [](const AssetFile& file, std::string_view key) { return file.path < key; });
    if (it == m_files.end() || it->path != path)
        return nullptr;
    return &*it;
}

const AssetFile* AssetTable::resolve(std::string_view request_path) const
{
    std::string path(request_path);
    if (path.empty() || path == "/")
        path = "/index.html";
    if (path.front() != '/')
        path.insert(path.begin(), '/');
    if (auto* file = find(path))
        return file;
    if (auto* file = find(path + ".html"))
        return file;
    // Trailing slashes are dropped, so "/docs/" and "/docs" both lead to "/docs/index.html". The
    // size check keeps the leading slash.
    std::string directory = path;
    while (directory.size() > 1 && directory.back() == '/')
        directory.pop_back();
    if (auto* file = find(directory + "/index.html"))
        return file;
    // Every unknown path gets the root page, so resolve returns null only when the table itself
    // lacks "/index.html".
    return find("/index.html");
}

std::span<const std::string_view> AssetTable::page_hashes(std::string_view path) const
{
    auto it = std::lower_bound(m_pages.begin(), m_pages.end(), path,
        [](const PageHashes& page, std::string_view key) { return page.path < key; });
    if (it == m_pages.end() || it->path != path)
        return {};
    return it->hashes;
}

runtime::Result<std::string> decompress(const AssetFile& file)
{
    std::string plain(file.plain_size, '\0');
    std::size_t size = plain.size();
    auto status = BrotliDecoderDecompress(file.compressed.size(),
        reinterpret_cast<const std::uint8_t*>(file.compressed.data()), &size,
        reinterpret_cast<std::uint8_t*>(plain.data()));
    // The buffer is sized from the recorded plain size. A failed decode, or one that yields a
    // different length, becomes an error that names the asset.
    if (status != BROTLI_DECODER_RESULT_SUCCESS || size != file.plain_size)
        return runtime::Failure { runtime::Error("asset " + std::string(file.path) + " cannot be decoded") };
    return plain;
}

std::string_view content_type(std::string_view path)
{
    struct Type {
        std::string_view extension;
        std::string_view mime;
    };
    static constexpr Type types[] = {
        { ".html", "text/html" },
        { ".js", "text/javascript" },
        { ".mjs", "text/javascript" },
        { ".css", "text/css" },
        { ".json", "application/json" },
        { ".png", "image/png" },
        { ".svg", "image/svg+xml" },
        { ".ico", "image/x-icon" },
        { ".woff2", "font/woff2" },
        { ".txt", "text/plain" },
    };
    // The first matching extension wins, and any other path falls through to a generic byte
    // stream.
    for (const auto& type : types) {
        if (ends_with(path, type.extension))
            return type.mime;
    }
    return "application/octet-stream";
}

bool is_html(std::string_view path)
{
    return ends_with(path, ".html");
}

}
