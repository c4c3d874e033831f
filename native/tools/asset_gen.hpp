#pragma once

// Turns the page's build output into C++ source: every file Brotli-compressed
// under its absolute path, one SHA-256 hash source per script, and the hash
// sources of each HTML page's inline scripts. The output depends only on the
// files' paths and bytes.

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace velto_tools::asset_gen {

// "'sha256-" + Base64(SHA-256(bytes)) + "'".
std::string hash_source(std::string_view bytes);

// The text of every inline <script> of a page (scripts with a src are skipped).
std::vector<std::string> inline_scripts(std::string_view html);

std::string brotli(std::string_view bytes);

// A C++ string literal of arbitrary bytes, in lines of bounded length.
void write_literal(std::ostream& out, std::string_view bytes);

// Replaces `path` with `text` unless it holds that already, so that an
// unchanged output does not rebuild what depends on it. Throws on failure.
void write_if_changed(const std::filesystem::path& path, std::string_view text);

// Regular files under `dir` by "/"-prefixed relative path, in byte order.
std::map<std::string, std::string> read_tree(const std::filesystem::path& dir);

// C++ source defining `qualified_function` ("ns::name") that returns the
// table of `files`.
std::string generate(const std::map<std::string, std::string>& files, std::string_view qualified_function);

}
