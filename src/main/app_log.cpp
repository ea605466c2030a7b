/*
 * Sets up the application's file log on spdlog. Every logger made by get writes into one shared
 * distributing sink, which starts with no sinks. start, reached through install or join, opens the
 * file, puts it behind that sink and replays the records that log_or_keep held back.
 * make_formatter's pattern uses two custom flags: the level as an upper-case word, and the message
 * with its control characters escaped. uninstall empties the sink and clears the started flag, so
 * records are held back again.
 */
#include "main/app_log.hpp"

#include <spdlog/details/registry.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/dist_sink.h>

#include <fcntl.h>

#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace valdrin::app_log {

namespace {

class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  // critical shares ERROR with err, and every level not listed, trace and off included, prints
  // TRACE.
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view name;
    switch (msg.level) {
      case spdlog::level::critical:
      case spdlog::level::err: name = "ERROR"; break;
      case spdlog::level::warn: name = "WARN"; break;
      case spdlog::level::info: name = "INFO"; break;
      case spdlog::level::debug: name = "DEBUG"; break;
      default: name = "TRACE"; break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

// The message with its control characters escaped, so that a text from outside (a
// URL, a path, an error) can neither end the line early nor forge one of its own. That
// takes the characters that tools reading the file as Unicode take for line ends too:
// NEL (U+0085, among the other C1 controls) and the line and paragraph separators.
class EscapedMessageFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    static constexpr char kHex[] = "0123456789abcdef";
    const std::string_view text(msg.payload.data(), msg.payload.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto u = static_cast<unsigned char>(text[i]);
      if (u == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
          static_cast<unsigned char>(text[i + 1]) >= 0x80) {
        const auto c1 = static_cast<unsigned char>(text[++i]);
        const char escaped[] = {'\\', 'u', '0', '0', kHex[c1 >> 4], kHex[c1 & 0xf]};
        dest.append(escaped, escaped + sizeof escaped);
        continue;
      }
      // U+2028 and U+2029 are E2 80 A8 and E2 80 A9. The third byte picks the escape, and i skips
      // the two bytes after the first.
      if (text.compare(i, 3, "\xE2\x80\xA8") == 0 || text.compare(i, 3, "\xE2\x80\xA9") == 0) {
        dest.append(std::string_view(text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029"));
        i += 2;
        continue;
      }
      // Every other byte at or above space, except DEL, is copied as it is, so other UTF-8
      // sequences pass through unchanged.
      if (u >= 0x20 && u != 0x7f) {
        dest.push_back(text[i]);
        continue;
      }
      // Only bytes below 0x20 and DEL reach here. Tab becomes \t and the others become \xHH in
      // lower case, so byte 1B gives \x1b.
      dest.push_back('\\');
      switch (text[i]) {
        case '\n': dest.push_back('n'); break;
        case '\r': dest.push_back('r'); break;
        case '\t': dest.push_back('t'); break;
        default:
          dest.push_back('x');
          dest.push_back(kHex[u >> 4]);
          dest.push_back(kHex[u & 0xf]);
      }
    }
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<EscapedMessageFlag>(); }
};

// Every logger writes through this one sink; install() adds the file behind it.
std::shared_ptr<spdlog::sinks::dist_sink_mt> fan() {
  // Being a function-local static, this sink is the one that every logger shares, however early it
  // is first asked for.
  static auto sink = std::make_shared<spdlog::sinks::dist_sink_mt>();
  return sink;
}

std::mutex& loggers_mutex() {
  static std::mutex m;
  return m;
}

struct KeptRecord {
  std::string target;
  spdlog::level::level_enum level;
  std::string message;
};

// Whether the file has started, and what log_or_keep held back until then.
struct Kept {
  std::mutex mutex;
  bool started = false;
  std::vector<KeptRecord> records;
};

Kept& kept() {
  static Kept k;
  return k;
}

}  // namespace

std::unique_ptr<spdlog::formatter> make_formatter() {
  // Times are written in UTC and each record ends with \n. '*' and '&' are the custom flags used
  // in the pattern below.
  auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc, "\n");
  f->add_flag<LevelFlag>('*');
  f->add_flag<EscapedMessageFlag>('&');
  f->set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%*] %&");
  return f;
}

std::shared_ptr<spdlog::logger> get(const std::string& target) {
  // One logger is kept per target for the life of the process. The mutex ensures that callers on
  // several threads get one logger per name.
  static std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> loggers;
  std::lock_guard lock(loggers_mutex());
  auto& l = loggers[target];
  if (!l) {
    l = std::make_shared<spdlog::logger>(target, fan());
    // Debug level with a flush after every record at debug or above, so each record reaches the
    // file at once.
    l->set_level(spdlog::level::debug);
    l->flush_on(spdlog::level::debug);
  }
  return l;
}

namespace {

void start(const std::filesystem::path& logs_dir, bool size_rule) {
  std::error_code ec;
  std::filesystem::create_directories(logs_dir, ec);
  if (ec) throw std::runtime_error("cannot create log folder " + logs_dir.string() + ": " + ec.message());
  const auto file = logs_dir / kFileName;
  // A missing file sets ec, and then nothing is removed. Only install applies the size rule, so
  // join never deletes a file that another process writes.
  const auto size = std::filesystem::file_size(file, ec);
  if (size_rule && !ec && size > kMaxSize) {
    std::filesystem::remove(file, ec);
    if (ec) throw std::runtime_error("cannot delete " + file.string() + ": " + ec.message());
  }
  std::shared_ptr<spdlog::sinks::basic_file_sink_mt> sink;
  try {
    // Not inherited by the window's helper processes (spdlog opens with plain fopen).
    spdlog::file_event_handlers handlers;
    handlers.after_open = [](const spdlog::filename_t&, std::FILE* f) { ::fcntl(::fileno(f), F_SETFD, FD_CLOEXEC); };
    // false opens the file for appending instead of truncating it.
    sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(file.string(), false, handlers);
  } catch (const spdlog::spdlog_ex& e) {
    // spdlog's error is rethrown as std::runtime_error, the only exception that callers are told
    // to expect.
    throw std::runtime_error(e.what());
  }
  sink->set_formatter(make_formatter());
  sink->set_level(spdlog::level::debug);
  // set_sinks replaces whatever the distributor held, so a second start drops the earlier file
  // sink.
  fan()->set_sinks({sink});
  // The flag is set and the replay runs under kept's mutex, so log_or_keep cannot slip a record in
  // between them; held records come out in the order they were kept.
  std::lock_guard lock(kept().mutex);
  kept().started = true;
  // The message goes in as an argument to "{}", so braces inside it are not read as format fields.
  for (auto& r : kept().records) get(r.target)->log(r.level, "{}", r.message);
  kept().records.clear();
}

}  // namespace

void install(const std::filesystem::path& logs_dir) { start(logs_dir, true); }

void join(const std::filesystem::path& logs_dir) { start(logs_dir, false); }

// The started test and the write or keep happen under one lock, in step with start's replay.
void log_or_keep(const std::string& target, spdlog::level::level_enum level, std::string message) {
  std::lock_guard lock(kept().mutex);
  if (kept().started) get(target)->log(level, "{}", message);
  else kept().records.push_back({target, level, std::move(message)});
}

// Once started is cleared under the lock, later records are held back instead of reaching an empty
// sink.
void uninstall() {
  std::lock_guard lock(kept().mutex);
  kept().started = false;
  fan()->set_sinks({});
}

}  // namespace valdrin::app_log
