// Build-time tool: compresses every file under a folder with brotli and writes a C++ source that
// holds the compressed bytes with their request paths ("/index.html", "/assets/app.js"), so that
// the program carries its web interface inside itself.
//
//   vexo-embed-assets --root DIR --output FILE.cc --function NAME [--script-sources NAME2]
//
// NAME becomes a function `std::span<const vexo::EmbeddedAsset> vexo::NAME()` returning the table,
// sorted by path. With --script-sources, NAME2 becomes a function
// `std::span<const std::string_view> vexo::NAME2()` returning the SHA-256 source expression
// ("'sha256-" + base64 of the digest of the plain file + "'") of each script: first the module
// script that "/index.html" loads, then the other scripts in the order that script names them
// (its catalog table lists English before Spanish), then any script it does not name, by path. The output is rewritten only when its contents change, so an unchanged interface
// does not relink the program.

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Entry {
  std::string path;
  std::size_t plain_size = 0;
  std::vector<std::uint8_t> compressed;
  std::string plain;  // kept only for the scripts, whose digests and references are needed
};

bool is_script(const std::string& path) { return path.ends_with(".js") || path.ends_with(".mjs"); }

std::string source_expression(const std::string& plain) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), digest);
  unsigned char base64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  EVP_EncodeBlock(base64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<const char*>(base64)) + "'";
}

// Where `text` first names the script at `path`: by its path from the root, or by its file name
// as a relative module path ("./messages-….js") or inside an absolute one.
std::size_t first_mention(const std::string& text, const std::string& path) {
  std::size_t at = text.find(path);
  std::string name = path.substr(path.rfind('/') + 1);
  for (std::string form : {"./" + name, "/" + name}) {
    at = std::min(at, text.find(form));
  }
  return at;
}

// The scripts in the order described at the top of this file.
std::vector<const Entry*> scripts_in_load_order(const std::vector<Entry>& entries,
                                                const std::string& page) {
  std::vector<const Entry*> scripts;
  for (const auto& entry : entries) {
    if (is_script(entry.path)) scripts.push_back(&entry);
  }
  const Entry* main_script = nullptr;
  std::size_t earliest = std::string::npos;
  for (const Entry* script : scripts) {
    std::size_t at = first_mention(page, script->path);
    if (at < earliest) {
      earliest = at;
      main_script = script;
    }
  }
  const std::string main_text = main_script ? main_script->plain : std::string();
  // The page's script first; the others where the page's script first names them, unnamed ones
  // (npos) last, kept in path order by the stable sort.
  auto rank = [&](const Entry* script) {
    return std::pair(script != main_script, first_mention(main_text, script->path));
  };
  std::stable_sort(scripts.begin(), scripts.end(),
                   [&](const Entry* a, const Entry* b) { return rank(a) < rank(b); });
  return scripts;
}

bool read_file(const fs::path& file, std::string& out) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool compress(const std::string& plain, std::vector<std::uint8_t>& out) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  if (size == 0) size = plain.size() + 1024;  // the bound is 0 only for absurd inputs
  out.resize(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             plain.size(), reinterpret_cast<const std::uint8_t*>(plain.data()),
                             &size, out.data())) {
    return false;
  }
  out.resize(size);
  return true;
}

// A C++ string literal of the path, with every byte that is not plain printable ASCII escaped.
std::string cxx_literal(const std::string& text) {
  std::ostringstream out;
  out << '"';
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out << '\\' << c;
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out << c;
    } else {
      static const char digits[] = "01234567";
      out << '\\' << digits[(c >> 6) & 7] << digits[(c >> 3) & 7] << digits[c & 7];
    }
  }
  out << '"';
  return out.str();
}

std::string generate(const std::vector<Entry>& entries, const std::string& function,
                     const std::string& sources_function, const std::string& page) {
  std::ostringstream out;
  out << "// Generated by vexo-embed-assets; do not edit.\n"
      << "#include \"shell/assets.h\"\n\n"
      << "namespace vexo {\nnamespace {\n\n";
  for (std::size_t index = 0; index < entries.size(); ++index) {
    const auto& bytes = entries[index].compressed;
    out << "// " << entries[index].path << "\n";
    out << "const unsigned char data_" << index << "[] = {";
    for (std::size_t at = 0; at < bytes.size(); ++at) {
      if (at % 20 == 0) out << "\n ";
      out << ' ' << static_cast<unsigned>(bytes[at]) << ',';
    }
    // An empty array is not valid C++; an empty file still compresses to at least one byte.
    out << "\n};\n\n";
  }
  out << "const EmbeddedAsset table[] = {\n";
  for (std::size_t index = 0; index < entries.size(); ++index) {
    out << "    {" << cxx_literal(entries[index].path) << ", {data_" << index << ", sizeof data_"
        << index << "}, " << entries[index].plain_size << "},\n";
  }
  if (entries.empty()) out << "    {\"\", {}, 0},\n";
  out << "};\n\n}  // namespace\n\n"
      << "std::span<const EmbeddedAsset> " << function << "() {\n"
      << "  return std::span<const EmbeddedAsset>(table, " << entries.size() << ");\n"
      << "}\n";
  if (!sources_function.empty()) {
    auto scripts = scripts_in_load_order(entries, page);
    out << "\nstd::span<const std::string_view> " << sources_function << "() {\n"
        << "  static constexpr std::string_view sources[] = {\n";
    for (const Entry* script : scripts) {
      out << "      " << cxx_literal(source_expression(script->plain)) << ",  // " << script->path << "\n";
    }
    if (scripts.empty()) out << "      \"\",\n";
    out << "  };\n"
        << "  return std::span<const std::string_view>(sources, " << scripts.size() << ");\n"
        << "}\n";
  }
  out << "\n}  // namespace vexo\n";
  return out.str();
}

int usage() {
  std::cerr << "usage: vexo-embed-assets --root DIR --output FILE.cc --function NAME"
               " [--script-sources NAME]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string root_text, output_text, function, sources_function;
  for (int index = 1; index + 1 < argc; index += 2) {
    std::string option = argv[index];
    if (option == "--root") root_text = argv[index + 1];
    else if (option == "--output") output_text = argv[index + 1];
    else if (option == "--function") function = argv[index + 1];
    else if (option == "--script-sources") sources_function = argv[index + 1];
    else return usage();
  }
  if (root_text.empty() || output_text.empty() || function.empty() || argc % 2 == 0) return usage();

  const fs::path root(root_text);
  std::error_code error;
  if (!fs::is_directory(root, error)) {
    std::cerr << "vexo-embed-assets: " << root_text << " is not a folder\n";
    return 1;
  }

  std::vector<Entry> entries;
  std::string page;
  for (fs::recursive_directory_iterator walk(root, error), end; !error && walk != end;
       walk.increment(error)) {
    if (!walk->is_regular_file(error)) continue;
    Entry entry;
    entry.path = "/" + walk->path().lexically_relative(root).generic_string();
    std::string plain;
    if (!read_file(walk->path(), plain)) {
      std::cerr << "vexo-embed-assets: cannot read " << walk->path() << "\n";
      return 1;
    }
    entry.plain_size = plain.size();
    if (!compress(plain, entry.compressed)) {
      std::cerr << "vexo-embed-assets: cannot compress " << walk->path() << "\n";
      return 1;
    }
    if (entry.path == "/index.html") page = plain;
    if (is_script(entry.path)) entry.plain = std::move(plain);
    entries.push_back(std::move(entry));
  }
  if (error) {
    std::cerr << "vexo-embed-assets: cannot list " << root_text << ": " << error.message() << "\n";
    return 1;
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.path < b.path; });

  const std::string text = generate(entries, function, sources_function, page);
  std::string old_text;
  if (read_file(output_text, old_text) && old_text == text) return 0;
  const std::string temporary = output_text + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      std::cerr << "vexo-embed-assets: cannot write " << temporary << "\n";
      return 1;
    }
  }
  fs::rename(temporary, output_text, error);
  if (error) {
    std::cerr << "vexo-embed-assets: cannot write " << output_text << ": " << error.message() << "\n";
    return 1;
  }
  return 0;
}
