/*
 * Holds the strict JSON reader to exact results on two routes. The first tests decode a whole text
 * through a JsonView and compare the full fault message, with its route, line and column. The main
 * streaming test gives each text to both readers and requires the same value or the same message,
 * then runs the first read alone over parts of several sizes. ListingDecoder serves both routes:
 * element() takes one item, and finish() can also walk the list itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/strict_json.hpp"

namespace morvane::util {
namespace {

struct Sample {
  std::string name;
  std::uint64_t size = 0;
  std::optional<std::string> note;
};

Result<Sample> decode_sample(std::string_view text) {
  // The braces evaluate their items from left to right, so name is decoded before size and size
  // before note, whatever order the text has. That order decides which of several faults is met
  // first.
  return decode_json(text, [](JsonView root) {
    auto object = root.as_object();
    return Sample{object.string("name"), object.u64("size"), object.optional_string("note")};
  });
}

TEST(StrictJson, AcceptsLenientButHarmlessDocuments) {
  auto sample = decode_sample("{\"unknown\": [1, {\"x\": 2}], \"name\": \"a\", \"size\": 18446744073709551615,"
                              " \"note\": null}  \n\t");
  ASSERT_TRUE(sample.has_value()) << sample.error().detail();
  EXPECT_EQ(sample->name, "a");
  EXPECT_EQ(sample->size, 18446744073709551615u);
  EXPECT_FALSE(sample->note.has_value()) << "null counts as absent";
}

TEST(StrictJson, RejectsFaultsNamingLineAndColumn) {
  const struct {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {"{\"name\": \"a\",\n \"size\": 1,\n \"name\": \"b\"}", "duplicate key \"name\" at line 3, column 7"},
      {"{\"name\": \"a\", \"size\": 1} x",
       "parse error at line 1, column 26: syntax error while parsing value - invalid literal; last read: '1} x'; "
       "expected end of input"},
      {"{\"name\": \"a\", \"size\": 1}{}", "parse error at line 1, column 25: syntax error while parsing value - "
                                          "unexpected '{'; expected end of input"},
      {"{\"name\": 5, \"size\": 1}", "name: invalid type: integer `5`, expected a string at line 1, column 10"},
      {"{\"name\": \"a\",\n \"size\": -1}", "size: invalid value: integer `-1`, expected an unsigned integer at line 2, column 11"},
      {"{\"name\": \"a\", \"size\": 1.5}", "size: invalid type: floating point `1.5`, expected an unsigned integer at line 1, column 25"},
      {"{\"name\": \"a\", \"size\": 1e3}", "size: invalid type: floating point `1000`, expected an unsigned integer at line 1, column 25"},
      {"{\"name\": \"a\", \"size\": 18446744073709551616}",
       "size: invalid type: floating point `1.8446744073709552e+19`, expected an unsigned integer at line 1, column 42"},
      {"{\"name\": \"a\",\n \"note\": 1, \"size\": 1}", "note: invalid type: integer `1`, expected a string at line 2, column 10"},
      {"{\"name\": \"a\"\n}", "missing member `size` at line 2, column 1"},
      {"[]", "invalid type: array, expected an object at line 1, column 1"},
      {"", "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected "
           "'[', '{', or a literal"},
  };
  for (const auto& c : cases) {
    auto sample = decode_sample(c.text);
    ASSERT_FALSE(sample.has_value()) << c.text;
    EXPECT_EQ(sample.error().kind(), LauncherError::Kind::Other) << c.text;
    EXPECT_EQ(sample.error().detail(), c.message) << c.text;
  }
}

TEST(StrictJson, NamesTheRouteToNestedFaults) {
  auto result = decode_json(R"({"files": [{"path": "a", "size": 1}, {"path": "b", "size": "x"}]})", [](JsonView root) {
    std::uint64_t total = 0;
    // The route in the message follows these steps: member files, index 1 counted from 0, member
    // size. Column 62 is the closing quote of "x", which fills columns 60 to 62.
    root.as_object().array("files").for_each([&](JsonView item) { total += item.as_object().u64("size"); });
    return total;
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().detail(), "files[1].size: invalid type: string \"x\", expected an unsigned integer at line 1, column 62");
}

TEST(StrictJson, RepeatedKeysAreFoundInLargeObjectsToo) {
  std::string text = "{";
  // Each member ends with a comma, so the text is well formed once the last k500 is added, and the
  // repeated key is its only fault.
  for (int i = 0; i < 1000; ++i) text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ",";
  text += "\"k500\": 0}";
  auto parsed = parse_json_strict(text);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_TRUE(parsed.error().detail().starts_with("duplicate key \"k500\" at line 1, column "))
      << parsed.error().detail();

  // The same key in different objects is not a repetition.
  EXPECT_TRUE(parse_json_strict(R"({"a": {"x": 1}, "b": {"x": 2}, "x": [{"x": 3}, {"x": 4}]})").has_value());
}

TEST(StrictJson, KeepsMemberOrder) {
  auto parsed = parse_json_strict(R"({"z": 1, "a": {"y": [true, null], "b": "t"}})");
  ASSERT_TRUE(parsed.has_value());
  // z stands before a, so a reader that sorted its members would dump them the other way round.
  EXPECT_EQ(parsed->dump(), R"({"z":1,"a":{"y":[true,null],"b":"t"}})");
}

/// A document with a streamed list: its name, then the numbers of its items.
struct Listing {
  std::string name;
  std::vector<std::uint64_t> numbers;
  friend bool operator==(const Listing&, const Listing&) = default;
};

// Collects the n of each item and joins them with the name at the end. One object serves one
// document, since finish() moves the numbers out, so callers pass a lambda that makes a new
// decoder.
class ListingDecoder {
 public:
  void element(std::string_view, const JsonView& item) { numbers_.push_back(item.as_object().u64("n")); }
  Listing finish(const JsonView& root) {
    auto object = root.as_object();
    // The name is read before the list is walked, so a wrong name is reported ahead of a wrong
    // item even when items comes first in the text.
    Listing listing{.name = object.string("name"), .numbers = {}};
    // Items already given to element() stay ahead of those found here, because numbers_ is taken
    // only after this walk.
    object.array("items").for_each([&](JsonView item) { element({}, item); });
    listing.numbers = std::move(numbers_);
    return listing;
  }

 private:
  std::vector<std::uint64_t> numbers_;
};

// Means a member of the root object: the items inside extra, in the first streaming case, is not
// the list.
constexpr StreamedMember kItems{"items", StreamedMember::Kind::Array};

/// The first read over `text` in parts of `part_size` bytes.
std::optional<Listing> first_read(std::string_view text, std::size_t part_size) {
  // Each call consumes the front of text, which is this function's own view. With part_size 5 and
  // a large enough buffer, 12 bytes come as 5, 5, 2 and then 0 for the end; std::nullopt would
  // mean a failed read.
  const ReadPart parts = [&](std::span<char> buffer) -> std::optional<std::size_t> {
    const std::size_t size = text.copy(buffer.data(), std::min(part_size, buffer.size()));
    text.remove_prefix(size);
    return size;
  };
  return try_decode_json_parts(parts, kItems, [] { return ListingDecoder(); });
}

TEST(StrictJsonStreaming, DecodesEveryDocumentAsThePlainReaderDoes) {
  using namespace std::string_literals;
  const struct {
    // An owning string, because one text is joined at run time and others hold a zero byte, at
    // which a plain character pointer would end.
    std::string text;
    bool first_read_takes_it;  // false: the plain reader's second read decides
  } cases[] = {
      {R"({"name": "a", "items": [{"n": 1}, {"n": 2, "x": [true, null]}], "extra": {"items": 5}})", true},
      {"{\"items\": [],\n \"name\": \"\\u00e9\\ud83d\\ude00\"}  \n", true},
      {R"({"name": "a", "items": [{"n": 18446744073709551615}]})", true},
      {R"({"name": "a", "items": [], "deep": )" + std::string(10000, '[') + std::string(10000, ']') + "}", true},
      // Faults, which the plain reader describes.
      {R"({"name": "a"})", false},
      {R"({"name": "a", "items": null})", false},
      {R"({"name": "a", "items": {"n": 1}})", false},
      {R"({"name": "a", "items": [], "items": []})", false},
      {R"({"name": "a", "items": [{"n": 1, "n": 2}]})", false},
      {R"({"name": "a", "items": [{"n": 1}, {"n": "x"}, {"n": -1}]})", false},
      {R"({"items": [{"n": "x"}], "name": 5})", false},  // the name is decoded first
      {R"({"items": [{"n": "x"}], "name": })", false},   // the text is read before decoding
      {R"({"name": "a", "items": [{"n": -0}]})", false},
      {R"({"name": "a", "items": [{"n": 1.0}]})", false},
      {R"({"name": "a", "items": [{"n": 18446744073709551616}]})", false},
      {R"({"name": "a", "items": []} x)", false},
      {R"({"name": "a", "items": [],})", false},
      {R"({"name": "a", "items": [1,]})", false},
      {R"({"name": 'a', "items": []})", false},
      {R"({"name": "a", "items": []} // note)", false},
      {"{\"name\": \"a\", \"items\": []}\0x"s, false},
      {"{\"name\": \"a\0\", \"items\": []}"s, false},
      {"{\"name\": \"a\tb\", \"items\": []}", false},
      {R"({"name": "\udc00", "items": []})", false},
      {R"({"name": "\ud800", "items": []})", false},
      {"{\"name\": \"\xff\", \"items\": []}", false},
      {"{\"name\": \"\xc0\xaf\", \"items\": []}", false},
      {"{\"name\": \"\xed\xa0\x80\", \"items\": []}", false},
      {"", false},
      {" \n", false},
      // Texts that only the plain reader takes.
      {R"({"name": "a", "items": [], "far": 1e400})", false},
      {"\xEF\xBB\xBF{\"name\": \"a\", \"items\": []}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text.substr(0, 80)));
    const auto plain = decode_json(c.text, [](JsonView root) { return ListingDecoder().finish(root); });
    const auto streamed = decode_json_streaming(c.text, kItems, [] { return ListingDecoder(); });
    ASSERT_EQ(streamed.has_value(), plain.has_value()) << (plain ? "" : plain.error().detail());
    if (plain) {
      EXPECT_EQ(*streamed, *plain);
    } else {
      EXPECT_EQ(streamed.error().detail(), plain.error().detail());
    }
    // Parts of 1 byte split every longer token, escape and multi-byte character, and parts of 5
    // cut at other places. 2^20 bytes exceeds every text here, so only the reader's buffer limits
    // that part. The outcome must not depend on the cuts.
    for (std::size_t part_size : {std::size_t{1}, std::size_t{5}, std::size_t{1} << 20}) {
      const auto first = first_read(c.text, part_size);
      ASSERT_EQ(first.has_value(), c.first_read_takes_it) << "parts of " << part_size;
      if (first) {
        EXPECT_EQ(*first, *plain);
      }
    }
  }
}

TEST(StrictJsonStreaming, RepeatedKeysOfAStreamedObjectAreFoundAndPlaced) {
  struct Keys {
    std::vector<std::string> keys;
    void element(std::string_view key, const JsonView&) { keys.emplace_back(key); }
    std::vector<std::string> finish(const JsonView& root) {
      root.as_object().object("files").for_each_member(
          [&](std::string_view key, JsonView value) { element(key, value); });
      return keys;
    }
  };
  constexpr StreamedMember kFiles{"files", StreamedMember::Kind::Object};
  std::string text = "{\"files\": {";
  for (int i = 0; i < 100; ++i) text += "\"k" + std::to_string(i) + "\": 0,\n";
  auto keys = decode_json_streaming(text + "\"last\": 0}}", kFiles, [] { return Keys(); });
  ASSERT_TRUE(keys.has_value()) << keys.error().detail();
  EXPECT_EQ(keys->size(), 101u);
  EXPECT_EQ(keys->back(), "last");
  auto refused = decode_json_streaming(text + "\"k42\": 0}}", kFiles, [] { return Keys(); });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().detail(), "duplicate key \"k42\" at line 101, column 5");
}

TEST(StrictJsonStreaming, APartThatCannotBeReadEndsTheFirstRead) {
  // The text is valid, so only the failed read can explain a refusal.
  const std::string text = R"({"name": "a", "items": [{"n": 1}, {"n": 2}]})";
  std::size_t offset = 0;
  const ReadPart failing = [&](std::span<char> buffer) -> std::optional<std::size_t> {
    // Two parts of 10 bytes bring offset to 20, inside the key items, and the third call then
    // reports failure rather than 0, which would mean the end.
    if (offset >= 20) return std::nullopt;
    const std::size_t size = text.copy(buffer.data(), std::min<std::size_t>(10, buffer.size()), offset);
    offset += size;
    return size;
  };
  EXPECT_FALSE(try_decode_json_parts(failing, kItems, [] { return ListingDecoder(); }).has_value());
}

}  // namespace
}  // namespace morvane::util
