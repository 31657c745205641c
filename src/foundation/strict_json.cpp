#include "foundation/strict_json.hpp"

#include <fmt/format.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <vector>

#include "foundation/utf8.hpp"

namespace morvane::util {

namespace {

// Feeds the parser one character at a time while publishing how far it has
// read, so that faults found by our own checks (repeated keys, types) can be
// given a line and column like the parser's own syntax errors.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* at, const char** cursor) : at_(at), cursor_(cursor) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    *cursor_ = at_;
    return *this;
  }
  CountingIterator operator++(int) {
    auto copy = *this;
    ++*this;
    return copy;
  }
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }
  bool operator!=(const CountingIterator& other) const { return at_ != other.at_; }

 private:
  const char* at_;
  const char** cursor_;
};

struct Position {
  std::size_t line;
  std::size_t column;
};

Position position_at(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  auto head = text.substr(0, offset);
  std::size_t line = 1 + static_cast<std::size_t>(std::count(head.begin(), head.end(), '\n'));
  auto last_newline = head.rfind('\n');
  std::size_t column = last_newline == std::string_view::npos ? offset : offset - last_newline - 1;
  return {line, column};
}

// nlohmann's messages start with "[json.exception.parse_error.101] "; the
// rest ("parse error at line 1, column 4: ...") is what a reader wants.
std::string strip_exception_tag(std::string message) {
  if (!message.empty() && message.front() == '[') {
    auto close = message.find("] ");
    if (close != std::string::npos) message.erase(0, close + 2);
  }
  return message;
}

// The value types nlohmann's SAX parser asks of a handler: those of Json.
struct SaxTypes {
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;
};

// Builds the document like nlohmann's own DOM parser, but refuses repeated
// keys. An object's members are gathered in a list of their own and moved
// into the object when it closes: the object's storage holds const keys,
// which a growing vector cannot move, so filling it member by member would
// copy every earlier member (with everything inside it) at each growth.
//
// It takes nlohmann's SAX events, and through RapidEvents (below) those of
// the streaming read. Texts are copied out of the parser: a copy is sized
// to the text, where the parser's own buffer was grown a character at a time.
//
// With a streamed member (see StreamedMember), each element of that
// container is handed to the sink as soon as it is complete and dropped, so
// the tree never holds more than one of them. Without a cursor nothing
// knows positions, and a fault only ends the read.
class StrictBuilder : public SaxTypes {
 public:
  // A whole tree, faults described with their line and column.
  StrictBuilder(Json& root, const char* begin, const char* const* cursor)
      : root_(root), begin_(begin), cursor_(cursor) {}
  // A tree without the streamed container's elements.
  StrictBuilder(Json& root, const StreamedMember& member, const detail::ElementSink& sink)
      : root_(root), member_(&member), sink_(&sink), container_step_{&root_step_, member.key, 0, false} {}

  bool null() { return add(Json(nullptr)); }
  bool boolean(bool value) { return add(Json(value)); }
  bool number_integer(number_integer_t value) { return add(Json(value)); }
  bool number_unsigned(number_unsigned_t value) { return add(Json(value)); }
  bool number_float(number_float_t value, const string_t&) { return add(Json(value)); }
  bool string(std::string_view value) { return add(Json(value)); }
  bool binary(binary_t& value) { return add(Json(std::move(value))); }

  bool start_object(std::size_t = 0) {
    return open(Json(nlohmann::detail::value_t::object), StreamedMember::Kind::Object);
  }

  bool key(std::string_view key) {
    Frame& frame = stack_.back();
    auto& members = frame.members;
    if (frame.streamed) {
      // Its members leave as they complete, one slot serving them all: a
      // hash of each key is what remains of them, and two alike send the
      // document to the plain reader, which tells a real repeat.
      frame.key_hashes.push_back(std::hash<std::string_view>{}(key));
      if (members.empty()) members.emplace_back();
      members.back().first.assign(key);
      return true;
    }
    // Small objects are searched at once; large ones are checked when they
    // close, by sorting.
    if (members.size() < kLinearLimit &&
        std::any_of(members.begin(), members.end(), [&](const auto& m) { return m.first == key; })) {
      return repeated(key, offset());
    }
    if (members.size() >= kLinearLimit && located()) frame.key_offsets.push_back(offset());
    members.emplace_back(key, nullptr);
    return true;
  }

  bool end_object() {
    Frame& frame = stack_.back();
    if (frame.streamed) {
      std::sort(frame.key_hashes.begin(), frame.key_hashes.end());
      if (std::adjacent_find(frame.key_hashes.begin(), frame.key_hashes.end()) != frame.key_hashes.end()) {
        return false;
      }
    } else {
      if (frame.members.size() > kLinearLimit) {
        if (auto repeat = first_repeat(frame)) {
          // Pairs among the first keys were caught as they came, so the
          // repeat lies beyond them.
          if (!located()) return false;
          return repeated(frame.members[*repeat].first, frame.key_offsets[*repeat - kLinearLimit]);
        }
      }
      auto& object = frame.value->get_ref<Json::object_t&>();
      object.reserve(frame.members.size());
      for (auto& [key, value] : frame.members) object.emplace_back(std::move(key), std::move(value));
    }
    stack_.pop();
    return completed();
  }

  bool start_array(std::size_t = 0) {
    return open(Json(nlohmann::detail::value_t::array), StreamedMember::Kind::Array);
  }

  bool end_array() {
    stack_.pop();
    return completed();
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    if (located()) error_ = strip_exception_tag(error.what());
    return false;
  }

  std::string take_error() { return std::move(error_); }

 private:
  static constexpr std::size_t kLinearLimit = 16;

  struct Frame {
    Json* value;
    // An object's members until it closes; keys here are movable.
    std::vector<std::pair<std::string, Json>> members = {};
    // Where each key after the first kLinearLimit ended in the text, for
    // error positions; small objects, the vast majority, need none.
    std::vector<std::size_t> key_offsets = {};
    // The streamed container, whose elements go to the sink.
    bool streamed = false;
    std::vector<std::size_t> key_hashes = {};
    std::size_t handed = 0;  // elements handed over so far
  };

  // The open containers, innermost last. A frame is kept when its
  // container closes and taken up by the next one at its depth, its lists
  // keeping the room they had grown: a large document opens a small object
  // for each of its many entries.
  class FrameStack {
   public:
    bool empty() const { return depth_ == 0; }
    std::size_t size() const { return depth_; }
    Frame& front() { return frames_.front(); }
    Frame& back() { return frames_[depth_ - 1]; }
    void push(Json* value, bool streamed) {
      if (depth_ == frames_.size()) frames_.emplace_back(Frame{.value = nullptr});
      Frame& frame = frames_[depth_++];
      frame.value = value;
      frame.members.clear();
      frame.key_offsets.clear();
      frame.streamed = streamed;
      frame.key_hashes.clear();
      frame.handed = 0;
    }
    void pop() { --depth_; }

   private:
    std::vector<Frame> frames_;
    std::size_t depth_ = 0;
  };

  bool located() const { return cursor_ != nullptr; }
  std::size_t offset() const { return located() ? static_cast<std::size_t>(*cursor_ - begin_) : 0; }

  // The member that repeats an earlier key and comes first in the text.
  static std::optional<std::size_t> first_repeat(const Frame& frame) {
    std::vector<std::size_t> order(frame.members.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Stable, so equal keys stay in text order and the later one follows.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return frame.members[a].first < frame.members[b].first; });
    std::optional<std::size_t> first;
    for (std::size_t i = 1; i < order.size(); ++i) {
      if (frame.members[order[i]].first == frame.members[order[i - 1]].first && (!first || order[i] < *first)) {
        first = order[i];
      }
    }
    return first;
  }

  // Where the next value goes: the root, the end of the open array, or the
  // member of the open object whose key came last. A value placed here
  // stays put while it is open: its parent list grows only after it closes.
  Json* place(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Frame& parent = stack_.back();
    if (parent.value->is_array()) {
      auto& items = parent.value->get_ref<Json::array_t&>();
      items.push_back(std::move(value));
      return &items.back();
    }
    Json& slot = parent.members.back().second;
    slot = std::move(value);
    return &slot;
  }

  bool add(Json value) {
    place(std::move(value));
    return completed();
  }

  bool open(Json container, StreamedMember::Kind kind) {
    // The streamed container is the root object's member of that key and kind.
    const bool streamed = member_ != nullptr && stack_.size() == 1 && stack_.front().value->is_object() &&
                          kind == member_->kind && stack_.front().members.back().first == member_->key;
    Json* value = place(std::move(container));
    stack_.push(value, streamed);
    return true;
  }

  // A value just completed: one of the streamed container's goes to the
  // sink and leaves the tree.
  bool completed() {
    if (stack_.empty() || !stack_.back().streamed) return true;
    Frame& container = stack_.back();
    if (container.value->is_array()) {
      auto& items = container.value->get_ref<Json::array_t&>();
      const bool taken = (*sink_)({}, JsonView(items.back(), {&container_step_, {}, container.handed++, true}));
      items.pop_back();
      return taken;
    }
    auto& [key, value] = container.members.back();
    const bool taken = (*sink_)(key, JsonView(value, {&container_step_, key, 0, false}));
    ++container.handed;
    value = nullptr;
    return taken;
  }

  bool repeated(std::string_view key, std::size_t at_offset) {
    if (!located()) return false;
    auto at = position_at(std::string_view(begin_, at_offset), at_offset);
    error_ = fmt::format("duplicate key \"{}\" at line {}, column {}", key, at.line, at.column);
    return false;
  }

  Json& root_;
  const char* begin_ = nullptr;
  const char* const* cursor_ = nullptr;
  const StreamedMember* member_ = nullptr;
  const detail::ElementSink* sink_ = nullptr;
  // The route to the streamed container's elements, as decode_json's views
  // have it.
  detail::PathStep root_step_;
  detail::PathStep container_step_;
  FrameStack stack_;
  std::string error_;
};

// RapidJSON's reader, which the streaming read uses, takes about a third of
// nlohmann's time on large documents, and reads its text a part at a time. It is held to exactly what the strict reader accepts: anything it
// lets through that nlohmann would refuse is refused here, so that a
// document it accepts decodes as nlohmann would decode it.
// - Its events reach StrictBuilder, which refuses repeated keys; a sign
//   makes an integer signed (Int, Int64) as it makes it number_integer.
// - Texts are checked to be UTF-8 once unescaped: it passes bytes through
//   unchecked (without its slower checking mode) and takes an escaped lone
//   low surrogate, both refused by nlohmann.
// - It takes a NUL byte for the end of the text, which nlohmann refuses
//   anywhere: a text read that did not reach its end is refused (TextStream).
// - It refuses some texts nlohmann takes (numbers beyond the range of a
//   double, a byte order mark); those are read by nlohmann after all.
class RapidEvents {
 public:
  explicit RapidEvents(StrictBuilder& builder) : builder_(builder) {}

  bool Null() { return builder_.null(); }
  bool Bool(bool value) { return builder_.boolean(value); }
  bool Int(int value) { return builder_.number_integer(value); }
  bool Int64(std::int64_t value) { return builder_.number_integer(value); }
  bool Uint(unsigned value) { return builder_.number_unsigned(value); }
  bool Uint64(std::uint64_t value) { return builder_.number_unsigned(value); }
  bool Double(double value) { return builder_.number_float(value, {}); }
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return false; }  // only with a flag not used
  bool String(const char* text, rapidjson::SizeType length, bool) {
    const std::string_view value(text, length);
    return is_valid_utf8(value) && builder_.string(value);
  }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    const std::string_view key(text, length);
    return is_valid_utf8(key) && builder_.key(key);
  }
  bool StartObject() { return builder_.start_object(); }
  bool EndObject(rapidjson::SizeType) { return builder_.end_object(); }
  bool StartArray() { return builder_.start_array(); }
  bool EndArray(rapidjson::SizeType) { return builder_.end_array(); }

 private:
  StrictBuilder& builder_;
};

// A text as RapidJSON's reader takes it: a part at a time, with a NUL after
// each part so that the next character can be looked at without a test.
class TextStream {
 public:
  using Ch = char;

  explicit TextStream(const ReadPart& read_part) : read_part_(read_part), buffer_(kPartSize + 1) {
    at_ = end_ = buffer_.data();
    next_part();
  }

  Ch Peek() const { return *at_; }
  Ch Take() {
    const Ch c = *at_;
    if (at_ != end_ && ++at_ == end_) next_part();
    return c;
  }
  std::size_t Tell() const { return read_before_ + static_cast<std::size_t>(at_ - buffer_.data()); }

  // White space between tokens, skipped a part at a time: much of a
  // pretty-printed document.
  void skip_white_space() {
    for (;;) {
      while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
      if (at_ != end_ || !more_) return;
      next_part();
    }
  }

  // Whether every byte of the text was read, without a failure: the reader
  // also stops at a NUL byte inside it.
  bool read_whole() const { return !failed_ && !more_ && at_ == end_; }

  // The reader writes only into a stream it parses in place.
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  std::size_t PutEnd(Ch*) { return 0; }

 private:
  static constexpr std::size_t kPartSize = 256 * 1024;

  void next_part() {
    read_before_ += static_cast<std::size_t>(end_ - buffer_.data());
    const auto read = more_ ? read_part_(std::span<char>(buffer_.data(), kPartSize)) : std::optional<std::size_t>(0);
    if (!read) failed_ = true;
    const std::size_t size = std::min(read.value_or(0), kPartSize);
    more_ = size > 0;
    at_ = buffer_.data();
    end_ = at_ + size;
    buffer_[size] = '\0';
  }

  const ReadPart& read_part_;
  std::vector<char> buffer_;
  const char* at_ = nullptr;
  const char* end_ = nullptr;
  std::size_t read_before_ = 0;
  bool more_ = true;
  bool failed_ = false;
};

// Found by the reader's unqualified call, in place of its own character by
// character loop.
void SkipWhitespace(TextStream& stream) { stream.skip_white_space(); }

// Replays the parse to find where the value at `route` is (or, for a
// missing member, where its object ends). Only runs when decoding failed.
class RouteLocator : public SaxTypes {
 public:
  RouteLocator(const std::vector<detail::RouteStep>& route, bool at_end, const char* begin,
               const char* const* cursor)
      : route_(route), at_end_(at_end), begin_(begin), cursor_(cursor) {}

  bool null() { return scalar(); }
  bool boolean(bool) { return scalar(); }
  // The lexer knows a number has ended only once it has read the character
  // after it, so the cursor stands one past the number.
  bool number_integer(number_integer_t) { return scalar(1); }
  bool number_unsigned(number_unsigned_t) { return scalar(1); }
  bool number_float(number_float_t, const string_t&) { return scalar(1); }
  bool string(string_t&) { return scalar(); }
  bool binary(binary_t&) { return scalar(); }

  bool start_object(std::size_t) { return open(false); }
  bool start_array(std::size_t) { return open(true); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& key) {
    frames_.back().key = key;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  std::optional<std::size_t> offset() const { return offset_; }

 private:
  struct Frame {
    bool is_array;
    std::string key;
    std::size_t index = 0;
  };

  bool here() const {
    if (frames_.size() != route_.size()) return false;
    for (std::size_t i = 0; i < route_.size(); ++i) {
      const auto& step = route_[i];
      const auto& frame = frames_[i];
      if (step.index ? (!frame.is_array || frame.index != *step.index) : (frame.is_array || frame.key != step.key)) {
        return false;
      }
    }
    return true;
  }

  bool found(std::size_t lookahead = 0) {
    offset_ = static_cast<std::size_t>(*cursor_ - begin_) - lookahead;
    return false;  // stop the replay
  }

  void advance() {
    if (!frames_.empty() && frames_.back().is_array) ++frames_.back().index;
  }

  bool scalar(std::size_t lookahead = 0) {
    if (!at_end_ && here()) return found(lookahead);
    advance();
    return true;
  }

  bool open(bool is_array) {
    if (!at_end_ && here()) return found();
    frames_.push_back({is_array, {}, 0});
    return true;
  }

  bool close() {
    frames_.pop_back();
    if (at_end_ && here()) return found();
    advance();
    return true;
  }

  const std::vector<detail::RouteStep>& route_;
  bool at_end_;
  const char* begin_;
  const char* const* cursor_;
  std::vector<Frame> frames_;
  std::optional<std::size_t> offset_;
};

std::string describe_route(const std::vector<detail::RouteStep>& route) {
  std::string text;
  for (const auto& step : route) {
    if (step.index) {
      text += fmt::format("[{}]", *step.index);
    } else {
      if (!text.empty()) text += '.';
      text += step.key;
    }
  }
  return text;
}

std::string describe_value(const Json& value) {
  switch (value.type()) {
    case nlohmann::detail::value_t::null: return "null";
    case nlohmann::detail::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::detail::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case nlohmann::detail::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case nlohmann::detail::value_t::number_float: return fmt::format("floating point `{}`", value.get<double>());
    case nlohmann::detail::value_t::string: return "string " + to_text(value);
    case nlohmann::detail::value_t::array: return "array";
    case nlohmann::detail::value_t::object: return "object";
    default: return "value";
  }
}

std::vector<detail::RouteStep> route_of(const detail::PathStep* step) {
  std::vector<detail::RouteStep> route;
  for (; step != nullptr && (step->parent != nullptr || step->is_index || !step->key.empty()); step = step->parent) {
    route.push_back(step->is_index ? detail::RouteStep{{}, step->index} : detail::RouteStep{std::string(step->key), {}});
  }
  std::reverse(route.begin(), route.end());
  return route;
}

}  // namespace

Result<Json> parse_json_strict(std::string_view text) {
  Json root;
  const char* cursor = text.data();
  StrictBuilder builder(root, text.data(), &cursor);
  CountingIterator first(text.data(), &cursor);
  CountingIterator last(text.data() + text.size(), &cursor);
  if (!Json::sax_parse(first, last, &builder, nlohmann::detail::input_format_t::json, /*strict=*/true)) {
    return std::unexpected(LauncherError::other(builder.take_error()));
  }
  return root;
}

namespace detail {

bool read_streaming(const ReadPart& read_part, const StreamedMember& member, const ElementSink& sink, Json& root) {
  StrictBuilder builder(root, member, sink);
  RapidEvents events(builder);
  TextStream stream(read_part);
  rapidjson::Reader reader;
  // Iterative: a deeply nested text must not exhaust the stack.
  const bool read = !reader.Parse<rapidjson::kParseIterativeFlag>(stream, events).IsError();
  return read && stream.read_whole();
}

bool read_streaming(std::string_view text, const StreamedMember& member, const ElementSink& sink, Json& root) {
  // Copied a part at a time: the stream puts a NUL after its text, which
  // cannot be written after a text that is only viewed.
  return read_streaming(
      [rest = text](std::span<char> buffer) mutable -> std::optional<std::size_t> {
        const std::size_t size = rest.copy(buffer.data(), buffer.size());
        rest.remove_prefix(size);
        return size;
      },
      member, sink, root);
}

std::string describe_fault(std::string_view text, const DecodeFault& fault) {
  const char* cursor = text.data();
  RouteLocator locator(fault.route, fault.at_end, text.data(), &cursor);
  CountingIterator first(text.data(), &cursor);
  CountingIterator last(text.data() + text.size(), &cursor);
  Json::sax_parse(first, last, &locator, nlohmann::detail::input_format_t::json, true);
  std::string where = describe_route(fault.route);
  std::string message = where.empty() ? fault.message : where + ": " + fault.message;
  if (auto offset = locator.offset()) {
    auto at = position_at(text, *offset);
    message += fmt::format(" at line {}, column {}", at.line, at.column);
  }
  return message;
}

}  // namespace detail

void JsonView::fail(std::string message) const {
  throw detail::DecodeFault{route_of(&step_), false, std::move(message)};
}

std::string JsonView::as_string() const {
  if (!value_->is_string()) fail("invalid type: " + describe_value(*value_) + ", expected a string");
  return value_->get_ref<const Json::string_t&>();
}

std::string JsonView::take_string() const {
  if (!value_->is_string()) fail("invalid type: " + describe_value(*value_) + ", expected a string");
  // The document belongs to decode_json() and is not const there; views
  // only carry it as const to keep ordinary reads from changing it.
  return std::move(const_cast<Json*>(value_)->get_ref<Json::string_t&>());
}

std::uint64_t JsonView::as_u64() const {
  if (value_->is_number_unsigned()) return value_->get<std::uint64_t>();
  if (value_->is_number_integer()) {
    fail("invalid value: " + describe_value(*value_) + ", expected an unsigned integer");
  }
  fail("invalid type: " + describe_value(*value_) + ", expected an unsigned integer");
}

bool JsonView::as_bool() const {
  if (!value_->is_boolean()) fail("invalid type: " + describe_value(*value_) + ", expected a boolean");
  return value_->get<bool>();
}

JsonObjectView JsonView::as_object() const {
  if (!value_->is_object()) fail("invalid type: " + describe_value(*value_) + ", expected an object");
  return JsonObjectView(*value_, step_);
}

JsonArrayView JsonView::as_array() const {
  if (!value_->is_array()) fail("invalid type: " + describe_value(*value_) + ", expected an array");
  return JsonArrayView(*value_, step_);
}

std::optional<JsonView> JsonObjectView::member(std::string_view key) const {
  const auto& members = value_->get_ref<const Json::object_t&>();
  for (const auto& [name, value] : members) {
    if (name == key) {
      if (value.is_null()) return std::nullopt;
      return JsonView(value, {&step_, name, 0, false});
    }
  }
  return std::nullopt;
}

JsonView JsonObjectView::required(std::string_view key) const {
  if (auto value = member(key)) return *value;
  throw detail::DecodeFault{route_of(&step_), true, fmt::format("missing member `{}`", key)};
}

std::optional<std::string> JsonObjectView::optional_string(std::string_view key) const {
  if (auto value = member(key)) return value->as_string();
  return std::nullopt;
}

std::optional<std::uint64_t> JsonObjectView::optional_u64(std::string_view key) const {
  if (auto value = member(key)) return value->as_u64();
  return std::nullopt;
}

std::optional<std::string> JsonObjectView::lenient_string(std::string_view key) const {
  auto found = member(key);
  if (!found || !found->json().is_string()) return std::nullopt;
  return found->as_string();
}

std::optional<std::uint64_t> JsonObjectView::lenient_positive_u64(std::string_view key) const {
  auto found = member(key);
  if (!found || !found->json().is_number_unsigned()) return std::nullopt;
  const auto value = found->as_u64();
  return value > 0 ? std::optional(value) : std::nullopt;
}

std::optional<bool> JsonObjectView::optional_boolean(std::string_view key) const {
  if (auto value = member(key)) return value->as_bool();
  return std::nullopt;
}

JsonObjectView JsonObjectView::object(std::string_view key) const { return required(key).as_object(); }

std::optional<JsonObjectView> JsonObjectView::optional_object(std::string_view key) const {
  if (auto value = member(key)) return value->as_object();
  return std::nullopt;
}

JsonArrayView JsonObjectView::array(std::string_view key) const { return required(key).as_array(); }

std::optional<JsonArrayView> JsonObjectView::optional_array(std::string_view key) const {
  if (auto value = member(key)) return value->as_array();
  return std::nullopt;
}

}  // namespace morvane::util
