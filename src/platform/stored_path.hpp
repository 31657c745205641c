#pragma once
// A path kept as its text in the system's own form, for structures that
// hold one per game file: a std::filesystem::path also holds each of its
// parts as a path of its own, several times the text, which a plan of
// hundreds of thousands of files pays for in memory. The path is made
// again whenever it is used, which costs less than the memory it saves.

#include <concepts>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <utility>

namespace morvane::platform {

class StoredPath {
 public:
  StoredPath() = default;
  // Implicit both ways: it stands wherever a path is kept, and is used as
  // one.
  StoredPath(const std::filesystem::path& path) : text_(path.native()) {}  // NOLINT(google-explicit-constructor)
  /// From anything a path is made of, as a path would be.
  template <class Source>
    requires std::constructible_from<std::filesystem::path, const Source&> &&
             (!std::same_as<Source, std::filesystem::path>)
  StoredPath(const Source& source) : StoredPath(std::filesystem::path(source)) {}  // NOLINT(google-explicit-constructor)
  operator std::filesystem::path() const { return path(); }                 // NOLINT(google-explicit-constructor)

  std::filesystem::path path() const { return std::filesystem::path(text_); }
  std::filesystem::path parent_path() const { return path().parent_path(); }
  bool empty() const noexcept { return text_.empty(); }

  /// The text of `folder / *this`, joined as texts: building the path
  /// splits it into its parts, which a caller adding a suffix would pay
  /// for twice.
  std::filesystem::path::string_type joined_text(const std::filesystem::path& folder) const {
    if (!joins_as_text()) return (folder / path()).native();
    std::filesystem::path::string_type text = folder.native();
    if (!text.empty() && !is_separator(text.back())) text += std::filesystem::path::preferred_separator;
    text += text_;
    return text;
  }

  friend std::filesystem::path operator/(const std::filesystem::path& folder, const StoredPath& relative) {
    return std::filesystem::path(relative.joined_text(folder));
  }
  friend bool operator==(const StoredPath&, const StoredPath&) = default;
  friend bool operator==(const StoredPath& stored, const std::filesystem::path& path) { return stored.path() == path; }
  friend auto operator<=>(const StoredPath&, const StoredPath&) = default;

 private:
  friend struct std::hash<StoredPath>;

  static bool is_separator(std::filesystem::path::value_type c) {
    return c == '/' || c == std::filesystem::path::preferred_separator;
  }
  /// A plain relative text, which `/` joins by putting a separator between:
  /// not empty, no root and (where the system has them) no drive.
  bool joins_as_text() const {
    if (text_.empty() || is_separator(text_.front())) return false;
    if constexpr (std::filesystem::path::preferred_separator != '/') {
      if (text_.find(':') != std::filesystem::path::string_type::npos) return false;
    }
    return true;
  }

  std::filesystem::path::string_type text_;
};

}  // namespace morvane::platform

/// Stored paths in hash tables: a set of the folders of many files.
template <>
struct std::hash<morvane::platform::StoredPath> {
  std::size_t operator()(const morvane::platform::StoredPath& path) const noexcept {
    return std::hash<std::filesystem::path::string_type>{}(path.text_);
  }
};
