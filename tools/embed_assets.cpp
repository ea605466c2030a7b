// Build-time generator of the embedded asset table.
//
//   embed_assets <folder> <output.cpp> <qualified::function> [quality]
//     Every regular file below <folder> becomes one brotli stream (22-bit window) under
//     the key "/" + its path; the entries are written in perfect-hash order and the
//     function returns the table.
//   embed_assets --icon <file.rgba> <output.cpp> <qualified::function> <width>
//     A raw RGBA square image, stored as is, returned as an RgbaIcon.
//
// The data goes out as string literals with octal escapes in short pieces: g++ compiles
// those far faster than brace-enclosed byte lists. The output is rewritten only when it
// changes, so that an unchanged front end does not cause a rebuild.
#include "config/asset_hash.hpp"

#include <brotli/encode.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kWindowBits = 22;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The streaming encoder always writes the window it was given into the stream header;
// the one-shot call shortcuts an empty input to a 16-bit header.
std::string compress(const std::string& data, int quality) {
  BrotliEncoderState* enc = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
  if (!enc) throw std::runtime_error("brotli: out of memory");
  BrotliEncoderSetParameter(enc, BROTLI_PARAM_QUALITY, static_cast<std::uint32_t>(quality));
  BrotliEncoderSetParameter(enc, BROTLI_PARAM_LGWIN, kWindowBits);
  std::string out;
  std::size_t avail_in = data.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(data.data());
  std::uint8_t buffer[65536];
  while (true) {
    std::size_t avail_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    if (!BrotliEncoderCompressStream(enc, BROTLI_OPERATION_FINISH, &avail_in, &next_in, &avail_out, &next_out,
                                     nullptr)) {
      BrotliEncoderDestroyInstance(enc);
      throw std::runtime_error("brotli: compression failed");
    }
    out.append(reinterpret_cast<char*>(buffer), sizeof buffer - avail_out);
    if (BrotliEncoderIsFinished(enc)) break;
  }
  BrotliEncoderDestroyInstance(enc);
  return out;
}

void write_literal(std::ostream& out, std::string_view bytes) {
  constexpr std::size_t kLine = 96;
  out << "    \"";
  std::size_t width = 0;
  for (unsigned char c : bytes) {
    if (width >= kLine) {
      out << "\"\n    \"";
      width = 0;
    }
    if (c == '"' || c == '\\') {
      out << '\\' << c;
      width += 2;
    } else if (c >= 0x20 && c < 0x7f) {
      out << c;
      width += 1;
    } else {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\%03o", c);
      out << esc;
      width += 4;
    }
  }
  out << "\"";
}

std::string cpp_string(std::string_view s) {
  std::ostringstream o;
  write_literal(o, s);
  std::string t = o.str();
  return t.substr(t.find('"'));
}

struct QualifiedName {
  std::string ns, name;
};

QualifiedName split_name(const std::string& qualified) {
  const auto pos = qualified.rfind("::");
  if (pos == std::string::npos) throw std::runtime_error("function name needs a namespace: " + qualified);
  return {qualified.substr(0, pos), qualified.substr(pos + 2)};
}

void write_if_changed(const fs::path& path, const std::string& text) {
  std::error_code ec;
  if (fs::exists(path, ec)) {
    try {
      if (read_file(path) == text) return;
    } catch (const std::exception&) {
    }
  }
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

struct File {
  std::string key;
  fs::path path;
  std::string compressed;
  std::size_t size = 0;
};

std::vector<File> collect(const fs::path& root) {
  std::vector<File> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_regular_file()) continue;
    files.push_back({"/" + fs::relative(it->path(), root).generic_string(), it->path(), {}, 0});
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
  return files;
}

void compress_all(std::vector<File>& files, int quality) {
  std::atomic<std::size_t> next{0};
  std::string error;
  std::mutex error_mutex;
  const unsigned workers = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < workers; ++t)
    pool.emplace_back([&] {
      for (std::size_t i; (i = next++) < files.size();) {
        try {
          const std::string data = read_file(files[i].path);
          files[i].size = data.size();
          files[i].compressed = compress(data, quality);
        } catch (const std::exception& e) {
          std::lock_guard lock(error_mutex);
          error = e.what();
        }
      }
    });
  for (auto& t : pool) t.join();
  if (!error.empty()) throw std::runtime_error(error);
}

int embed_folder(const fs::path& root, const fs::path& output, const std::string& function, int quality) {
  if (!fs::is_directory(root)) throw std::runtime_error("not a folder: " + root.string());
  auto files = collect(root);
  compress_all(files, quality);
  std::vector<std::string> keys;
  for (const auto& f : files) keys.push_back(f.key);
  const auto hash = valdrin::build_perfect_hash(keys);
  const auto [ns, name] = split_name(function);

  std::ostringstream out;
  std::size_t packed = 0, plain = 0;
  out << "// Generated by embed_assets from " << root.generic_string() << ": do not edit.\n"
      << "#include \"config/asset_table.hpp\"\n\n#include <cstdint>\n\nnamespace {\n\n";
  for (std::size_t slot = 0; slot < hash.order.size(); ++slot) {
    const auto& f = files[hash.order[slot]];
    out << "// " << f.key << "\nconstexpr char kData" << slot << "[] =\n";
    write_literal(out, f.compressed);
    out << ";\n";
    packed += f.compressed.size();
    plain += f.size;
  }
  out << "\n";
  if (!files.empty()) {
    out << "constexpr valdrin::AssetEntry kEntries[] = {\n";
    for (std::size_t slot = 0; slot < hash.order.size(); ++slot) {
      const auto& f = files[hash.order[slot]];
      out << "    {" << cpp_string(f.key) << ", {kData" << slot << ", sizeof kData" << slot << " - 1}, " << f.size
          << "u},\n";
    }
    out << "};\n\nconstexpr std::uint32_t kSeeds[] = {";
    for (std::size_t i = 0; i < hash.seeds.size(); ++i) out << (i ? ", " : "") << hash.seeds[i] << "u";
    out << "};\n\n";
  }
  out << "}  // namespace\n\nnamespace " << ns << " {\n\n"
      << "// " << files.size() << " files, " << packed << " bytes compressed, " << plain << " bytes decoded.\n"
      << "valdrin::AssetTable " << name << "();\n"
      << "valdrin::AssetTable " << name << "() { return " << (files.empty() ? "{}" : "{kEntries, kSeeds}")
      << "; }\n\n}  // namespace " << ns << "\n";
  write_if_changed(output, out.str());
  return 0;
}

int embed_icon(const fs::path& input, const fs::path& output, const std::string& function, int width) {
  const std::string data = read_file(input);
  if (width <= 0 || data.size() != static_cast<std::size_t>(width) * width * 4)
    throw std::runtime_error(input.string() + " is not a " + std::to_string(width) + "x" + std::to_string(width) +
                             " RGBA image");
  const auto [ns, name] = split_name(function);
  std::ostringstream out;
  out << "// Generated by embed_assets from " << input.generic_string() << ": do not edit.\n"
      << "#include \"config/app_context.hpp\"\n\nnamespace {\n\nconstexpr char kRgba[] =\n";
  write_literal(out, data);
  out << ";\n\n}  // namespace\n\nnamespace " << ns << " {\n\n"
      << "valdrin::RgbaIcon " << name << "();\n"
      << "valdrin::RgbaIcon " << name << "() {\n"
      << "  return {" << width << ", " << width
      << ", {reinterpret_cast<const std::uint8_t*>(kRgba), sizeof kRgba - 1}};\n}\n\n}  // namespace " << ns
      << "\n";
  write_if_changed(output, out.str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 5 && args[0] == "--icon") return embed_icon(args[1], args[2], args[3], std::stoi(args[4]));
    if (args.size() == 3 || args.size() == 4) {
      const int quality = args.size() == 4 ? std::stoi(args[3]) : 11;
      return embed_folder(args[0], args[1], args[2], quality);
    }
    std::cerr << "usage: embed_assets <folder> <output.cpp> <ns::function> [quality]\n"
                 "       embed_assets --icon <file.rgba> <output.cpp> <ns::function> <width>\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "embed_assets: " << e.what() << "\n";
    return 1;
  }
}
