#include "foundation/strict_json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <vector>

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
class StrictBuilder : public SaxTypes {
 public:
  StrictBuilder(Json& root, const char* begin, const char* const* cursor)
      : root_(root), begin_(begin), cursor_(cursor) {}

  bool null() { return add(Json(nullptr)); }
  bool boolean(bool value) { return add(Json(value)); }
  bool number_integer(number_integer_t value) { return add(Json(value)); }
  bool number_unsigned(number_unsigned_t value) { return add(Json(value)); }
  bool number_float(number_float_t value, const string_t&) { return add(Json(value)); }
  bool string(string_t& value) { return add(Json(std::move(value))); }
  bool binary(binary_t& value) { return add(Json(std::move(value))); }

  bool start_object(std::size_t) {
    Json* object = place(Json(nlohmann::detail::value_t::object));
    stack_.push_back({object, {}, {}});
    return true;
  }

  bool key(string_t& key) {
    Frame& frame = stack_.back();
    auto& members = frame.members;
    // Small objects are searched at once; large ones (a manifest's or a
    // state's file table) are checked when they close, by sorting.
    if (members.size() < kLinearLimit &&
        std::any_of(members.begin(), members.end(), [&](const auto& m) { return m.first == key; })) {
      return repeated(key, offset());
    }
    if (members.size() >= kLinearLimit) frame.key_offsets.push_back(offset());
    members.emplace_back(std::move(key), nullptr);
    return true;
  }

  bool end_object() {
    Frame& frame = stack_.back();
    if (frame.members.size() > kLinearLimit) {
      if (auto repeat = first_repeat(frame)) {
        // Pairs among the first keys were caught as they came, so the
        // repeat lies beyond them.
        return repeated(frame.members[*repeat].first, frame.key_offsets[*repeat - kLinearLimit]);
      }
    }
    auto& object = frame.value->get_ref<Json::object_t&>();
    object.reserve(frame.members.size());
    for (auto& [key, value] : frame.members) object.emplace_back(std::move(key), std::move(value));
    stack_.pop_back();
    return true;
  }

  bool start_array(std::size_t) {
    Json* array = place(Json(nlohmann::detail::value_t::array));
    stack_.push_back({array, {}, {}});
    return true;
  }

  bool end_array() {
    stack_.pop_back();
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    error_ = strip_exception_tag(error.what());
    return false;
  }

  std::string take_error() { return std::move(error_); }

 private:
  static constexpr std::size_t kLinearLimit = 16;

  struct Frame {
    Json* value;
    // An object's members until it closes; keys here are movable.
    std::vector<std::pair<std::string, Json>> members;
    // Where each key after the first kLinearLimit ended in the text, for
    // error positions; small objects, the vast majority, need none.
    std::vector<std::size_t> key_offsets;
  };

  std::size_t offset() const { return static_cast<std::size_t>(*cursor_ - begin_); }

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
    return true;
  }

  bool repeated(const std::string& key, std::size_t at_offset) {
    auto at = position_at(std::string_view(begin_, at_offset), at_offset);
    error_ = fmt::format("duplicate key \"{}\" at line {}, column {}", key, at.line, at.column);
    return false;
  }

  Json& root_;
  const char* begin_;
  const char* const* cursor_;
  std::vector<Frame> stack_;
  std::string error_;
};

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
