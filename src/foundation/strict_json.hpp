#pragma once
// The strict JSON reader used for every document the back end reads.
//
// Documents are read leniently where that is harmless (unknown members are
// ignored, a JSON null counts as an absent optional member, white space may
// follow the document) and strictly where a lenient reader would hide a
// fault: a repeated member, a wrongly typed member, a negative or
// fractional number where an unsigned integer is required, and anything
// but white space after the document all make it invalid. Every fault is
// described with the line and column where it was found.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/error.hpp"
#include "foundation/json.hpp"

namespace morvane::util {

/// Parses one complete JSON document; repeated keys and trailing text are
/// errors. The error is other, its text naming line and column.
Result<Json> parse_json_strict(std::string_view text);

namespace detail {

/// One step of the route from the document's root to a value. Views chain
/// these on the stack, so a view must not outlive the view it came from.
struct PathStep {
  const PathStep* parent = nullptr;
  std::string_view key;
  std::size_t index = 0;
  bool is_index = false;
};

/// One step of a route kept beyond the views' lifetime.
struct RouteStep {
  std::string key;
  std::optional<std::size_t> index;
};

/// Thrown by the views below and caught by decode_json(), never beyond it.
struct DecodeFault {
  std::vector<RouteStep> route;  // from the root down to the faulty value
  bool at_end;                   // a missing member: point at the object's end
  std::string message;
};

}  // namespace detail

class JsonObjectView;
class JsonArrayView;

/// A value inside a document being decoded by decode_json().
class JsonView {
 public:
  JsonView(const Json& value, detail::PathStep step) : value_(&value), step_(step) {}

  const Json& json() const { return *value_; }
  bool is_null() const { return value_->is_null(); }

  std::string as_string() const;
  /// as_string(), but moves the text out of the document and leaves an
  /// empty string behind: for readers that take each value once, which
  /// saves a copy per value on large documents. Only on views handed out
  /// by decode_json(), which owns the document it parsed.
  std::string take_string() const;
  std::uint64_t as_u64() const;
  bool as_bool() const;
  JsonObjectView as_object() const;
  JsonArrayView as_array() const;

  /// Fails the decoding with a message about this value.
  [[noreturn]] void fail(std::string message) const;

 protected:
  const Json* value_;
  detail::PathStep step_;
};

class JsonObjectView : public JsonView {
 public:
  using JsonView::JsonView;

  /// The member's value; absent when missing or null.
  std::optional<JsonView> member(std::string_view key) const;
  /// The member's value; fails the decoding when missing or null.
  JsonView required(std::string_view key) const;

  std::string string(std::string_view key) const { return required(key).as_string(); }
  /// string(key), moving the text out of the document (see take_string()).
  std::string take_string(std::string_view key) const { return required(key).take_string(); }
  std::optional<std::string> optional_string(std::string_view key) const;
  std::uint64_t u64(std::string_view key) const { return required(key).as_u64(); }
  std::optional<std::uint64_t> optional_u64(std::string_view key) const;
  bool boolean(std::string_view key) const { return required(key).as_bool(); }
  std::optional<bool> optional_boolean(std::string_view key) const;
  JsonObjectView object(std::string_view key) const;
  std::optional<JsonObjectView> optional_object(std::string_view key) const;
  JsonArrayView array(std::string_view key) const;
  std::optional<JsonArrayView> optional_array(std::string_view key) const;

  /// Read leniently, for members that only some readers act on: the text,
  /// or absent when the member is missing, null or not a string; the
  /// number, or absent unless it is a positive integer. Never a fault.
  std::optional<std::string> lenient_string(std::string_view key) const;
  std::optional<std::uint64_t> lenient_positive_u64(std::string_view key) const;

  /// Calls visit(key, JsonView) for every member in document order.
  template <class Visit>
  void for_each_member(Visit&& visit) const {
    for (const auto& [key, value] : value_->get_ref<const Json::object_t&>()) {
      visit(std::string_view(key), JsonView(value, {&step_, key, 0, false}));
    }
  }
};

class JsonArrayView : public JsonView {
 public:
  using JsonView::JsonView;

  std::size_t size() const { return value_->size(); }
  JsonView at(std::size_t index) const { return JsonView((*value_)[index], {&step_, {}, index, true}); }

  template <class Visit>
  void for_each(Visit&& visit) const {
    std::size_t index = 0;
    for (const auto& item : *value_) visit(JsonView(item, {&step_, {}, index++, true}));
  }
};

/// A member of a document's root object that decode_json_streaming reads
/// one element at a time: a file list of hundreds of thousands of entries,
/// whose tree would take several times the memory of what is decoded from
/// it.
struct StreamedMember {
  enum class Kind : std::uint8_t { Array, Object };
  std::string_view key;
  /// Only a container of this kind is streamed; a value of another kind
  /// stays in the tree, for the decoder's own check to refuse.
  Kind kind;
};

/// Reads the next part of a text into `buffer`: how many bytes it read (0
/// at the end of the text), or nothing when the text cannot be read.
using ReadPart = std::function<std::optional<std::size_t>(std::span<char> buffer)>;

namespace detail {

std::string describe_fault(std::string_view text, const DecodeFault& fault);

/// Takes each element of the streamed container once it has been read
/// whole (with its key in an object, an empty key in an array), before it
/// is dropped; false ends the read.
using ElementSink = std::function<bool(std::string_view key, const JsonView& element)>;

/// Reads a document as parse_json_strict does, into `root`, except that the
/// elements of `member`'s container go to `sink` and leave it empty. True
/// when the whole text was read without a fault and the sink took every
/// element; faults are not described (decode_json does that).
bool read_streaming(std::string_view text, const StreamedMember& member, const ElementSink& sink, Json& root);
/// The same over a text read in parts; a part that cannot be read is a fault.
bool read_streaming(const ReadPart& read_part, const StreamedMember& member, const ElementSink& sink, Json& root);

template <class Decoder>
using Decoded = decltype(std::declval<Decoder&>().finish(std::declval<const JsonView&>()));

/// decode_json_streaming's first read: the decoded value, or nothing on
/// any fault.
template <class Source, class Decoder>
std::optional<Decoded<Decoder>> first_read(const Source& source, const StreamedMember& member, Decoder& decoder) {
  Json root;
  const bool read = read_streaming(
      source, member,
      [&decoder](std::string_view key, const JsonView& element) {
        try {
          decoder.element(key, element);
          return true;
        } catch (const DecodeFault&) {
          return false;
        }
      },
      root);
  if (!read) return std::nullopt;
  try {
    return decoder.finish(JsonView(root, {}));
  } catch (const DecodeFault&) {
    return std::nullopt;
  }
}

}  // namespace detail

/// Parses `text` strictly and hands the root to `read`, which extracts a
/// typed value through the views. Any fault, syntactic or of type, comes
/// back as one other error whose text names what is wrong, where in the
/// document (member route) and at which line and column.
template <class Read>
auto decode_json(std::string_view text, Read&& read) -> Result<std::invoke_result_t<Read, JsonView>> {
  auto document = parse_json_strict(text);
  if (!document) return std::unexpected(std::move(document.error()));
  try {
    return std::forward<Read>(read)(JsonView(*document, {}));
  } catch (const detail::DecodeFault& fault) {
    return std::unexpected(LauncherError::other(detail::describe_fault(text, fault)));
  }
}

/// decode_json for a document whose root object holds one container too
/// large to hold as a tree (see StreamedMember). `make()` makes a decoder,
/// an object with two functions:
///   void element(std::string_view key, const JsonView& value): decodes one
///     element of the container (its key in an object, empty in an array);
///   T finish(const JsonView& root): decodes the document, reading the
///     container where a plain decoder reads its elements and calling
///     element() for each one it finds there.
/// The document is read once with each element handed to element() as soon
/// as it has been read and then dropped, so finish() finds the container
/// empty. A document found wanting in any way on that read is decoded again
/// by decode_json, with a new decoder: a fault comes back exactly as
/// decode_json describes it (the same first fault, at the same place), at
/// the cost of the document's tree.
template <class Make>
auto decode_json_streaming(std::string_view text, const StreamedMember& member, Make&& make)
    -> Result<detail::Decoded<std::invoke_result_t<Make&>>> {
  {
    auto decoder = make();
    if (auto decoded = detail::first_read(text, member, decoder)) return std::move(*decoded);
  }
  auto decoder = make();
  return decode_json(text, [&decoder](JsonView root) { return decoder.finish(root); });
}

/// decode_json_streaming's first read over a text read in parts, so that
/// the text is never held whole: the decoded value, or nothing when the
/// document is not accepted as it is or a part cannot be read. The caller
/// then reads the whole text and decodes it with decode_json_streaming to
/// learn why.
template <class Make>
auto try_decode_json_parts(const ReadPart& read_part, const StreamedMember& member, Make&& make)
    -> std::optional<detail::Decoded<std::invoke_result_t<Make&>>> {
  auto decoder = make();
  return detail::first_read(read_part, member, decoder);
}

}  // namespace morvane::util
