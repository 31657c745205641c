#include "engine/install/installed_state_writer.hpp"

#include <fmt/format.h>

#include <charconv>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "foundation/utf8.hpp"

namespace morvane::updater {

namespace {

// Writing. A state holds one member per game file, so the text is assembled
// directly into one buffer rather than through a JSON tree; the layout is
// exactly that of a two-space pretty-printer (empty containers as {} and []).

class StateWriter {
 public:
  explicit StateWriter(std::size_t expected_size) { out_.reserve(expected_size); }

  std::string take() { return std::move(out_); }
  std::size_t size() const noexcept { return out_.size(); }
  /// Hands what was written so far to `write` and starts afresh.
  std::expected<void, std::error_code> hand_over(const StatePartWriter& write) {
    auto written = write(out_);
    out_.clear();
    return written;
  }

  void open_object() { out_ += '{'; }
  void open_array() { out_ += '['; }
  /// Closes a container opened at `depth`; an empty one stays on one line.
  void close(char bracket, int depth, bool empty = false) {
    if (!empty) line(depth);
    out_ += bracket;
  }

  /// Starts a member: the separator after the previous one, the line break
  /// and indentation, the key and ": ".
  void key(std::string_view name, int depth, bool first) {
    if (!first) out_ += ',';
    line(depth);
    string(name);
    out_ += ": ";
  }

  /// A whole member whose value is text, or a number.
  void member(std::string_view name, int depth, bool first, std::string_view text) {
    key(name, depth, first);
    string(text);
  }
  void member(std::string_view name, int depth, bool first, std::uint64_t value) {
    key(name, depth, first);
    number(value);
  }

  void item(int depth, bool first) {
    if (!first) out_ += ',';
    line(depth);
  }

  void string(std::string_view text) {
    out_ += '"';
    std::size_t pending = 0;  // start of the run not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      out_.append(text, pending, i - pending);
      pending = i + 1;
      switch (c) {
        case '"':
          out_ += "\\\"";
          break;
        case '\\':
          out_ += "\\\\";
          break;
        case '\b':
          out_ += "\\b";
          break;
        case '\f':
          out_ += "\\f";
          break;
        case '\n':
          out_ += "\\n";
          break;
        case '\r':
          out_ += "\\r";
          break;
        case '\t':
          out_ += "\\t";
          break;
        default:
          fmt::format_to(std::back_inserter(out_), "\\u{:04x}", c);
          break;
      }
    }
    out_.append(text, pending, text.size() - pending);
    out_ += '"';
  }

  void number(std::uint64_t value) {
    char digits[std::numeric_limits<std::uint64_t>::digits10 + 1];
    auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    out_.append(digits, end);
  }

  void null() { out_ += "null"; }

 private:
  void line(int depth) {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth) * 2, ' ');
  }

  std::string out_;
};

void write_launch(StateWriter& w, const LaunchSpec& launch, int depth) {
  w.open_object();
  w.member("executable", depth + 1, true, launch.executable);
  w.member("workingDirectory", depth + 1, false, launch.working_directory);
  w.key("arguments", depth + 1, false);
  w.open_array();
  bool first = true;
  for (const auto& argument : launch.arguments) {
    w.item(depth + 2, first);
    w.string(argument);
    first = false;
  }
  w.close(']', depth + 1, launch.arguments.empty());
  w.close('}', depth);
}

/// Names the first text of the state that is not valid UTF-8, if any: JSON
/// text must be, and a state that could not be read back is worse than none.
std::optional<std::string> find_invalid_text(const InstalledState& state, std::span<const FileRecordText> files) {
  auto bad = [](std::string_view text) { return !util::is_valid_utf8(text); };
  if (bad(state.manifest_id)) return "manifestId";
  if (bad(state.game_version)) return "gameVersion";
  if (bad(state.channel)) return "channel";
  if (state.launch) {
    if (bad(state.launch->executable)) return "launch executable";
    if (bad(state.launch->working_directory)) return "launch workingDirectory";
    for (const auto& argument : state.launch->arguments) {
      if (bad(argument)) return "a launch argument";
    }
  }
  for (const auto& [channel, sequence] : state.release_sequences) {
    if (bad(channel)) return "a release channel";
  }
  for (const FileRecordText& file : files) {
    if (bad(file.path)) return "a file path";
    if (bad(file.sha256)) return "the sha256 of a file";
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> serialize_state(const InstalledState& state) {
  std::vector<FileRecordText> files;
  files.reserve(state.files.size());
  for (const auto& [path, record] : state.files) {
    files.push_back({.path = path, .size = record.size, .sha256 = record.sha256, .mtime = record.mtime});
  }
  return serialize_state(state, files);
}

Result<std::string> serialize_state(const InstalledState& state, std::span<const FileRecordText> files) {
  // Each record takes about 96 bytes of layout and numbers beyond its path
  // and digest; one allocation for the whole text.
  std::size_t expected = 512;
  for (const FileRecordText& file : files) expected += file.path.size() + file.sha256.size() + 96;
  if (auto checked = check_state_texts(state, files); !checked) return std::unexpected(std::move(checked.error()));
  std::string text;
  text.reserve(expected);
  (void)write_state(state, files, [&text](std::string_view part) -> std::expected<void, std::error_code> {
    text += part;
    return {};
  });
  return text;
}

Result<void> check_state_texts(const InstalledState& state, std::span<const FileRecordText> files) {
  if (auto field = find_invalid_text(state, files)) {
    return std::unexpected(
        LauncherError::other(fmt::format("cannot write the installed state: {} is not valid UTF-8", *field)));
  }
  return {};
}

std::expected<void, std::error_code> write_state(const InstalledState& state, std::span<const FileRecordText> files,
                                                 const StatePartWriter& write) {
  constexpr std::size_t kPartSize = 1 << 20;
  StateWriter w(kPartSize + 4096);
  w.open_object();
  w.member("stateVersion", 1, true, state.state_version);
  w.member("manifestId", 1, false, state.manifest_id);
  w.member("gameVersion", 1, false, state.game_version);
  w.member("channel", 1, false, state.channel);
  w.member("installedAt", 1, false, state.installed_at);
  if (!state.release_sequences.empty()) {
    w.key("releaseSequences", 1, false);
    w.open_object();
    bool first_channel = true;
    for (const auto& [channel, sequence] : state.release_sequences) {
      w.member(channel, 2, first_channel, sequence);
      first_channel = false;
    }
    w.close('}', 1);
  }
  w.key("launch", 1, false);
  if (state.launch)
    write_launch(w, *state.launch, 1);
  else
    w.null();
  w.key("files", 1, false);
  w.open_object();
  bool first = true;
  for (const FileRecordText& file : files) {
    w.key(file.path, 2, first);
    first = false;
    w.open_object();
    w.member("size", 3, true, file.size);
    w.member("sha256", 3, false, file.sha256);
    w.key("mtime", 3, false);
    if (file.mtime)
      w.number(*file.mtime);
    else
      w.null();
    w.close('}', 2);
    if (w.size() >= kPartSize) {
      if (auto handed = w.hand_over(write); !handed) return handed;
    }
  }
  w.close('}', 1, files.empty());
  w.close('}', 0);
  return w.hand_over(write);
}

}  // namespace morvane::updater
