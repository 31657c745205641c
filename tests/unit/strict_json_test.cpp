#include <gtest/gtest.h>

#include <string>

#include "foundation/strict_json.hpp"

namespace morvane::util {
namespace {

struct Sample {
  std::string name;
  std::uint64_t size = 0;
  std::optional<std::string> note;
};

Result<Sample> decode_sample(std::string_view text) {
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
    root.as_object().array("files").for_each([&](JsonView item) { total += item.as_object().u64("size"); });
    return total;
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().detail(), "files[1].size: invalid type: string \"x\", expected an unsigned integer at line 1, column 62");
}

TEST(StrictJson, RepeatedKeysAreFoundInLargeObjectsToo) {
  std::string text = "{";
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
  EXPECT_EQ(parsed->dump(), R"({"z":1,"a":{"y":[true,null],"b":"t"}})");
}

}  // namespace
}  // namespace morvane::util
