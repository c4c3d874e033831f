#include "asset_gen.hpp"

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace velto_tools::asset_gen {

namespace {

std::string base64(const unsigned char* data, std::size_t size)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < size; i += 3) {
        unsigned value = data[i] << 16;
        if (i + 1 < size)
            value |= data[i + 1] << 8;
        if (i + 2 < size)
            value |= data[i + 2];
        out += alphabet[(value >> 18) & 63];
        out += alphabet[(value >> 12) & 63];
        out += i + 1 < size ? alphabet[(value >> 6) & 63] : '=';
        out += i + 2 < size ? alphabet[value & 63] : '=';
    }
    return out;
}

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool ends_with(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}

void write_literal(std::ostream& out, std::string_view bytes)
{
    out << '"';
    std::size_t column = 0;
    for (unsigned char c : bytes) {
        if (column >= 120) {
            out << "\"\n    \"";
            column = 0;
        }
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out << static_cast<char>(c);
            ++column;
        } else {
            static constexpr char digits[] = "01234567";
            out << '\\' << digits[(c >> 6) & 7] << digits[(c >> 3) & 7] << digits[c & 7];
            column += 4;
        }
    }
    out << '"';
}

std::string hash_source(std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    return "'sha256-" + base64(digest, size) + "'";
}

std::vector<std::string> inline_scripts(std::string_view html)
{
    std::vector<std::string> scripts;
    auto lowered = lower(html);
    std::size_t from = 0;
    while (true) {
        auto open = lowered.find("<script", from);
        if (open == std::string::npos)
            break;
        auto tag_end = lowered.find('>', open);
        if (tag_end == std::string::npos)
            break;
        auto close = lowered.find("</script", tag_end);
        if (close == std::string::npos)
            close = lowered.size();
        auto tag = std::string_view(lowered).substr(open, tag_end - open);
        bool external = tag.find(" src=") != std::string_view::npos || tag.find("\tsrc=") != std::string_view::npos
            || tag.find("\nsrc=") != std::string_view::npos;
        if (!external)
            scripts.emplace_back(html.substr(tag_end + 1, close - tag_end - 1));
        from = close;
    }
    return scripts;
}

std::string brotli(std::string_view bytes)
{
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
            reinterpret_cast<const std::uint8_t*>(bytes.data()), &size, reinterpret_cast<std::uint8_t*>(out.data())))
        throw std::runtime_error("Brotli compression failed");
    out.resize(size);
    return out;
}

std::map<std::string, std::string> read_tree(const std::filesystem::path& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file())
            continue;
        auto relative = std::filesystem::relative(entry.path(), dir).generic_string();
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        if (!in && !in.eof())
            throw std::runtime_error("cannot read " + entry.path().string());
        files.emplace("/" + relative, bytes.str());
    }
    return files;
}

std::string generate(const std::map<std::string, std::string>& files, std::string_view qualified_function)
{
    auto split = qualified_function.rfind("::");
    auto ns = split == std::string_view::npos ? std::string_view() : qualified_function.substr(0, split);
    auto function = split == std::string_view::npos ? qualified_function : qualified_function.substr(split + 2);

    std::vector<std::string> script_hashes;
    std::map<std::string, std::vector<std::string>> page_hashes;
    for (const auto& [path, bytes] : files) {
        if (ends_with(path, ".js") || ends_with(path, ".mjs"))
            script_hashes.push_back(hash_source(bytes));
        if (ends_with(path, ".html")) {
            auto& hashes = page_hashes[path];
            for (const auto& script : inline_scripts(bytes))
                hashes.push_back(hash_source(script));
        }
    }
    std::sort(script_hashes.begin(), script_hashes.end());

    std::ostringstream out;
    out << "// Generated by asset_gen from the page's build output. Do not edit.\n"
        << "#include \"platform/shell/asset_table.hpp\"\n\n"
        << "#include <string_view>\n\n"
        << "using namespace std::string_view_literals;\n\n";
    if (!ns.empty())
        out << "namespace " << ns << " {\n\n";
    out << "namespace {\n\n";
    std::size_t index = 0;
    for (const auto& [path, bytes] : files) {
        out << "// " << path << "\nconstexpr std::string_view file_" << index++ << " = ";
        write_literal(out, brotli(bytes));
        out << "sv;\n";
    }
    out << "\nconstexpr platform::shell::AssetFile files[] = {\n";
    index = 0;
    for (const auto& [path, bytes] : files) {
        out << "    { ";
        write_literal(out, path);
        out << "sv, file_" << index++ << ", " << bytes.size() << "u },\n";
    }
    if (files.empty())
        out << "    { \"\"sv, \"\"sv, 0u },\n";
    out << "};\n\nconstexpr std::string_view script_hashes[] = {\n";
    for (const auto& hash : script_hashes)
        out << "    \"" << hash << "\"sv,\n";
    if (script_hashes.empty())
        out << "    \"\"sv,\n";
    out << "};\n\n";
    index = 0;
    for (const auto& [path, hashes] : page_hashes) {
        out << "constexpr std::string_view page_" << index++ << "[] = {\n";
        for (const auto& hash : hashes)
            out << "    \"" << hash << "\"sv,\n";
        if (hashes.empty())
            out << "    \"\"sv,\n";
        out << "};\n";
    }
    out << "\nconstexpr platform::shell::PageHashes pages[] = {\n";
    index = 0;
    for (const auto& [path, hashes] : page_hashes) {
        out << "    { ";
        write_literal(out, path);
        out << "sv, { page_" << index++ << ", " << hashes.size() << "u } },\n";
    }
    if (page_hashes.empty())
        out << "    { \"\"sv, {} },\n";
    out << "};\n\n}\n\n"
        << "platform::shell::AssetTable " << function << "()\n{\n"
        << "    return platform::shell::AssetTable({ files, " << files.size() << "u }, { script_hashes, "
        << script_hashes.size() << "u }, { pages, " << page_hashes.size() << "u });\n}\n";
    if (!ns.empty())
        out << "\n}\n";
    return out.str();
}

void write_if_changed(const std::filesystem::path& path, std::string_view text)
{
    std::ifstream existing(path, std::ios::binary);
    std::ostringstream current;
    current << existing.rdbuf();
    if (existing && current.str() == text)
        return;
    auto temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out)
            throw std::runtime_error("cannot write " + temporary.string());
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error)
        throw std::runtime_error("cannot write " + path.string() + ": " + error.message());
}

}
