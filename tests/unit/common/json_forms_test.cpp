/*
 * Checks how JSON is written, judged and read. The writing tests pin exact bytes for the compact,
 * spaced and indented forms, and the reading tests cover the depth limit, the places reported for
 * values and errors, and the conversion to whole numbers. Both readers are held to the same
 * kMaxJsonDepth.
 */
#include "common/json_forms.h"

#include <gtest/gtest.h>

namespace campaign_desk {
namespace {

Json sample() {
  Json body;
  body["symbol"] = "BTC-USD";
  body["side"] = "buy";
  body["reduce_only"] = false;
  body["leverage"] = 10;
  body["note"] = "价格 €";
  body["emoji"] = "🚀";
  body["ids"] = Json::array({1, 2});
  return body;
}

TEST(JsonForms, CompactKeepsOrderAndEscapesNonAscii) {
  EXPECT_EQ(dump_compact(sample()),
            R"({"symbol":"BTC-USD","side":"buy","reduce_only":false,"leverage":10,)"
            R"("note":"\u4ef7\u683c \u20ac","emoji":"\ud83d\ude80","ids":[1,2]})");
}

TEST(JsonForms, SpacedPutsOneSpaceAfterColonAndComma) {
  Json message;
  message["method"] = "subscribe";
  message["params"] = Json{{"channels", Json::array({"user.orders", "user.positions"})}};
  message["auth"] = Json{{"token", "t"}};
  message["text"] = "中";
  EXPECT_EQ(dump_spaced(message),
            R"({"method": "subscribe", "params": {"channels": ["user.orders", "user.positions"]}, )"
            R"("auth": {"token": "t"}, "text": "\u4e2d"})");
  // Empty containers get no inner space, at the top level or nested.
  EXPECT_EQ(dump_spaced(Json::object()), "{}");
  EXPECT_EQ(dump_spaced(Json::array()), "[]");
  EXPECT_EQ(dump_spaced(Json{{"a", Json::object()}}), R"({"a": {}})");
}

TEST(JsonForms, IndentedWritesNonAsciiAsIs) {
  Json file;
  file["global_settings"] = Json::object();
  file["accounts"] = Json::array();
  EXPECT_EQ(dump_indented(file), "{\n  \"global_settings\": {},\n  \"accounts\": []\n}");
  Json account;
  account["name"] = "账户一";
  // A whole-valued double keeps its fraction, 9.0 and not 9, so it reads back as a floating-point
  // number.
  account["ratio"] = 9.0;
  account["small"] = 1e-05;
  account["none"] = nullptr;
  EXPECT_EQ(dump_indented(account),
            "{\n  \"name\": \"账户一\",\n  \"ratio\": 9.0,\n  \"small\": 1e-05,\n  \"none\": null\n}");
}

// Text and containers are judged by emptiness alone, so "false", "0", [0] and {"a":0} are all
// true, while numbers are judged by value.
TEST(JsonForms, TruthValues) {
  const std::pair<Json, bool> cases[] = {
      {Json(nullptr), false}, {Json(false), false}, {Json(0), false},    {Json(0.0), false},
      {Json(""), false},      {Json::array(), false}, {Json::object(), false},
      {Json(true), true},     {Json(1), true},      {Json(-0.5), true},  {Json("false"), true},
      {Json("0"), true},      {Json::array({0}), true}, {Json{{"a", 0}}, true},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(is_truthy(value), expected) << value.dump();
}

// Two levels give "[[]]"; the innermost array is empty.
std::string nested_arrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(JsonForms, BoundedParsingRefusesNestingBeyondTheLimitBeforeAnythingRecurses) {
  // The outermost value is at depth 0: kMaxJsonDepth + 1 containers fit.
  const std::size_t deepest = kMaxJsonDepth + 1;
  EXPECT_EQ(parse_json_bounded(nested_arrays(deepest)), Json::parse(nested_arrays(deepest)));
  EXPECT_EQ(parse_json_bounded(R"({"a":{"b":[1,{"c":null}]},"d":"e"})").dump(), R"({"a":{"b":[1,{"c":null}]},"d":"e"})");
  // One container more than fits, so together with the check above this pins the limit exactly.
  EXPECT_THROW(parse_json_bounded(nested_arrays(deepest + 1)), JsonTooDeep);
  // Deep enough to overflow the stack of a recursive copy or dump.
  EXPECT_THROW(parse_json_bounded(R"({"message": )" + nested_arrays(200000) + "}"), JsonTooDeep);
  std::string objects;
  // The loop includes i == deepest and so opens deepest + 1 objects, the same number that is
  // closed below. Objects must count towards the depth just as arrays do.
  for (std::size_t i = 0; i <= deepest; ++i) objects += R"({"k":)";
  objects += "1" + std::string(deepest + 1, '}');
  EXPECT_THROW(parse_json_bounded(objects), JsonTooDeep);
  // Text that is not JSON fails as the reader's own errors.
  EXPECT_THROW(parse_json_bounded("{oops"), Json::parse_error);
  // Valid syntax, but the number is too large for a double. That is not a parse_error, hence the
  // wider base type.
  EXPECT_THROW(parse_json_bounded(R"({"n":1e400})"), Json::exception);
}

TEST(LocatedJson, ReadsAsTheParserDoesAndKeepsEachPlace) {
  // A member's place is the opening quote of its key, and an array element's place is where its
  // value starts. The tab before "c" counts as one column, which gives column 2.
  const std::string text = "{\n  \"a\": [1, {\"b\": \"é\"}],\n\t\"c\": {}\n}";
  const LocatedJson located = LocatedJson::parse(text);
  EXPECT_EQ(located.value, Json::parse(text));
  EXPECT_EQ(located.place_of("a"), "line 2, column 3");
  EXPECT_EQ(located.place_of("a[0]"), "line 2, column 9");
  EXPECT_EQ(located.place_of("a[1]"), "line 2, column 12");
  EXPECT_EQ(located.place_of("a[1].b"), "line 2, column 13");
  EXPECT_EQ(located.place_of("c"), "line 3, column 2");
  // An unknown path gives empty text instead of an error.
  EXPECT_EQ(located.place_of("d"), "");
}

TEST(LocatedJson, FailuresNameThePlaceButNoTextFromTheFile) {
  // The column is that of the last character read: in the first case the value's quote is at 7 and
  // its 24 characters end at 31, where the text stops. "in" names the member being read, and
  // "after" the last finished element.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"{\"k\": \"secret-value-never-shown", "line 1, column 31, in k: syntax error while parsing value - invalid string: missing closing quote"},
      {"{\"k\": \"secret\u0001\"}", "line 1, column 14, in k: syntax error while parsing value - invalid string: control character U+0001 (SOH) must be escaped to \\u0001"},
      {"[1, 2,, 3]", "line 1, column 7, after [1]: syntax error while parsing value - unexpected ','; expected '[', '{', or a literal"},
      {"{\"n\": 1e999}", "line 1, column 7, in n: number out of range"},
      {"{\"k\": secretword}", "line 1, column 7, in k: syntax error while parsing value - invalid literal"},
      {"", "line 1, column 1: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
  };
  for (const auto& c : cases) {
    try {
      LocatedJson::parse(c.text);
      ADD_FAILURE() << c.text;
    } catch (const JsonTextError& error) {
      EXPECT_EQ(std::string(error.what()), c.error);
      EXPECT_EQ(std::string(error.what()).find("secret"), std::string::npos);
    }
  }
  // Nesting is bounded as for text from a peer, and the refusal says where.
  EXPECT_NO_THROW(LocatedJson::parse(nested_arrays(kMaxJsonDepth + 1)));
  // One level past the accepted depth above, the same boundary as for parse_json_bounded.
  EXPECT_THROW(LocatedJson::parse(nested_arrays(kMaxJsonDepth + 2)), JsonTextError);
  EXPECT_THROW(LocatedJson::parse(R"({"a": )" + nested_arrays(200000) + "}"), JsonTextError);
}

// Fractions are cut towards zero, so -7.9 gives -7. The upper edge is 2^63 - 1, and 2^63 gives no
// value instead of wrapping. The lower edge -2^63 is exact as a double and accepted; it is written
// as a subtraction because its positive literal does not fit a signed 64-bit type.
TEST(WholeNumberOf, TakesNumbersWithinSixtyFourSignedBits) {
  const std::pair<Json, std::optional<std::int64_t>> cases[] = {
      {Json(5), 5},
      {Json(-5), -5},
      {Json(7.9), 7},
      {Json(-7.9), -7},
      {Json(9223372036854775807ULL), 9223372036854775807LL},
      {Json(9223372036854775808ULL), std::nullopt},
      {Json(18446744073709551615ULL), std::nullopt},
      {Json(9.3e18), std::nullopt},
      {Json(-9223372036854775808.0), -9223372036854775807LL - 1},
      {Json("5"), std::nullopt},
      {Json(nullptr), std::nullopt},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(whole_number_of(value), expected) << value.dump();
}

}  // namespace
}  // namespace campaign_desk
