/*
 * Fixes the exact JSON text that is written, the input that is refused, and the rules for reading
 * fields out of an object. Written values are compared as one-line text through a small helper,
 * which also serves to check what the parser understood. Reading takes two steps: text is parsed
 * into a value, then single fields are copied into variables that already hold their defaults. An
 * absent, null or refused field leaves the default in place, so callers can tell refusal only from
 * the returned status.
 */
#include "protocol/wire_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessivar::protocol {
namespace {

// Uses EXPECT because ASSERT cannot return from a function with a result. A failed render is
// reported and yields an empty string, so the caller's comparison still runs without reading a
// missing value.
std::string compact(const JSON& v) {
  auto r = renderJSON(v);
  EXPECT_TRUE(r.ok()) << r.error().message;
  return r.ok() ? *r : std::string();
}

TEST(WireJson, WritesCompactRecordsInInsertionOrder) {
  JSON v;
  v["ok"] = true;
  v["version"] = "0.3";
  EXPECT_EQ(compact(v), R"({"ok":true,"version":"0.3"})");
  JSON w;
  // Set first, so it must be written first; a container that sorts its keys would put "alpha"
  // ahead.
  w["zeta"] = nullptr;
  w["alpha"] = JSON::array({1, JSON::object({{"b", false}}), "x"});
  w["empty"] = JSON::object();
  w["none"] = JSON::array();
  EXPECT_EQ(compact(w), R"({"zeta":null,"alpha":[1,{"b":false},"x"],"empty":{},"none":[]})");
}

TEST(WireJson, EscapesStringsLikeTheReferenceEncoder) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
      {"back\\slash", R"("back\\slash")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"/", R"("/")"},
      {"\u2028 \u2029", R"("\u2028 \u2029")"},
      // Valid runes beyond ASCII pass unchanged, C1 controls and U+FFFD included.
      {"caf\u00e9 \u0085 \ufffd \U0001F600", "\"caf\u00e9 \u0085 \ufffd \U0001F600\""},
      // Each byte of invalid UTF-8 becomes U+FFFD.
      {"a\xff"
       "b",
       R"("a\ufffdb")"},
      {"\xc3(", R"("\ufffd(")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quoteJSONString(c.in), c.want) << c.want;
    // The same row through the full renderer, so that the two ways of writing a string cannot
    // drift apart.
    EXPECT_EQ(compact(JSON(c.in)), c.want) << c.want;
  }
  // Keys follow the same rules.
  EXPECT_EQ(compact(JSON::object({{"<k>", 1}})), R"({"\u003ck\u003e":1})");
}

TEST(WireJson, WritesNumbersLikeTheReferenceEncoder) {
  struct Case {
    JSON v;
    const char* want;
  };
  // Doubles are written out plainly from 1e-6 up to, but not including, 1e21, and with an exponent
  // outside that range: 1e20 has all its zeros, 1e21 becomes 1e+21, 9.99e-7 keeps its exponent.
  // Exponents are not padded to two digits, whole doubles lose their ".0", and negative zero keeps
  // its sign. The two integer limits must not pass through a double, which would lose their last
  // digits.
  const Case cases[] = {
      {JSON(12.0), "12"},
      {JSON(0.5), "0.5"},
      {JSON(-0.0), "-0"},
      {JSON(0.1), "0.1"},
      {JSON(3.14159), "3.14159"},
      {JSON(123456789.0), "123456789"},
      {JSON(1e20), "100000000000000000000"},
      {JSON(1e21), "1e+21"},
      {JSON(-1.5e300), "-1.5e+300"},
      {JSON(1e-6), "0.000001"},
      {JSON(1.234e-6), "0.000001234"},
      {JSON(9.99e-7), "9.99e-7"},
      {JSON(1e-7), "1e-7"},
      {JSON(1.23e-7), "1.23e-7"},
      {JSON(2.5e-100), "2.5e-100"},
      {JSON(5e-324), "5e-324"},
      {JSON(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {JSON(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {JSON(0), "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(compact(c.v), c.want) << c.want;
}

TEST(WireJson, RefusesNonFiniteNumbers) {
  struct Case {
    double v;
    const char* message;
  };
  const Case cases[] = {
      {std::nan(""), "json: unsupported value: NaN"},
      {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
      {-std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf"},
  };
  for (const auto& c : cases) {
    // The number sits inside an array inside an object, so the refusal has to travel out through
    // both levels.
    auto r = renderJSON(JSON::object({{"x", JSON::array({c.v})}}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_FALSE(renderJSONIndent(JSON(c.v)).ok());
  }
}

TEST(WireJson, WritesIndentedText) {
  JSON v;
  v["a"] = JSON::array({1, JSON::object({{"b", nullptr}})});
  v["c"] = JSON::object();
  v["d"] = JSON::array();
  v["e"] = "x<y";
  auto r = renderJSONIndent(v);
  ASSERT_TRUE(r.ok());
  // Two blanks per level are the default. Empty containers stay on one line, and strings are
  // escaped as in the compact form.
  EXPECT_EQ(*r,
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    {\n"
            "      \"b\": null\n"
            "    }\n"
            "  ],\n"
            "  \"c\": {},\n"
            "  \"d\": [],\n"
            "  \"e\": \"x\\u003cy\"\n"
            "}");
  // The second argument is the text repeated once per level, here a tab.
  auto tabs = renderJSONIndent(JSON::array({JSON::array({1})}), "\t");
  ASSERT_TRUE(tabs.ok());
  EXPECT_EQ(*tabs, "[\n\t[\n\t\t1\n\t]\n]");
  // An empty indent still breaks lines, with no indentation.
  auto flat = renderJSONIndent(JSON::object({{"a", JSON::array({1, 2})}}), "");
  ASSERT_TRUE(flat.ok());
  EXPECT_EQ(*flat, "{\n\"a\": [\n1,\n2\n]\n}");
  EXPECT_EQ(*renderJSONIndent(JSON::object()), "{}");
  EXPECT_EQ(*renderJSONIndent(JSON::array()), "[]");
  EXPECT_EQ(*renderJSONIndent(JSON(5)), "5");
}

TEST(WireJson, ParseJsonWantsExactlyOneValue) {
  auto ok = parseJSON(" \n{\"b\":1,\"a\":[true,null]}\r\n\t");
  ASSERT_TRUE(ok.ok()) << ok.error().message;
  EXPECT_EQ(compact(*ok), R"({"b":1,"a":[true,null]})");  // order kept
  // Among these are habits that lenient parsers allow: a comma before the closing bracket, single
  // quotes, a leading zero and NaN. A second value after the first is refused as well.
  for (const char* bad : {"", "   ", "{", "{\"a\":1} x", "{} {}", "[1,]", "{'a':1}", "01", "NaN",
                          "{\"a\":1,}", "tru", "\"unterminated", "[1]]"}) {
    EXPECT_FALSE(parseJSON(bad).ok()) << bad;
  }
  // A NUL byte is no end of the text.
  using namespace std::string_literals;
  // The s suffix keeps the full length of each literal. As a plain C string, "{}\0{}" would end at
  // the NUL and pass as a good "{}".
  for (const std::string& bad : {"{}\0"s, "{}\0{}"s, " 7\0"s, "\0"s, "\"a\0b\""s, "[1\0]"s}) {
    auto r = parseJSON(bad);
    EXPECT_FALSE(r.ok()) << bad.size() << " bytes: " << compact(r.ok() ? *r : JSON());
  }
  EXPECT_EQ(parseJSON("{}\0"s).error().message, "json: invalid character '\\x00'");
}

TEST(WireJson, ParseFirstJsonValueIgnoresWhatFollows) {
  struct Case {
    const char* text;
    const char* value;
  };
  const Case cases[] = {
      {"{\"a\":1} trailing", R"({"a":1})"},
      {"{\"a\":1}{", R"({"a":1})"},
      {"[1,2]\n[3]", "[1,2]"},
      {" 7 8", "7"},
      {"{\"a\":1}", R"({"a":1})"},
  };
  // Parsing ends with the first complete value, so even the lone brace in the second case does no
  // harm.
  for (const auto& c : cases) {
    auto r = parseFirstJSONValue(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message;
    EXPECT_EQ(compact(*r), c.value) << c.text;
  }
  // Only white space may come before the value: "x{}" is refused, not searched for its first
  // brace. Text that ends before the value is complete fails too.
  for (const char* bad : {"", " ", "{\"a\":", "x{}"}) {
    EXPECT_FALSE(parseFirstJSONValue(bad).ok()) << bad;
  }
  // A NUL byte after the first value is ignored with the rest; before its end it is an error.
  using namespace std::string_literals;
  EXPECT_EQ(compact(parseFirstJSONValue("{}\0x"s).value()), "{}");
  for (const std::string& bad : {"\0{}"s, "[1\0]"s, "{\"a\0\":1}"s}) {
    EXPECT_FALSE(parseFirstJSONValue(bad).ok()) << bad.size() << " bytes";
  }
}

TEST(WireJson, NumbersBeyondTheReaderAreValidTextThatNoFieldAccepts) {
  // 1e400 is correct JSON, yet the largest double is about 1.8e308. The last case reaches such a
  // size with plain digits instead of an exponent. The document as a whole must parse, so that one
  // such number does not cost the reader its other fields.
  for (const char* text :
       {R"({"a":1e400,"b":2})", R"({"a":-1e400,"b":2})", R"({"a":[1E+999,{"c":1e309}],"b":2})",
        "{\"a\":1"
        "00000000000000000000000000000000000000000000000000000000000000"
        "0000000000000000000000000000000000000000000000000000000000000000000000"
        "0000000000000000000000000000000000000000000000000000000000000000000000"
        "0000000000000000000000000000000000000000000000000000000000000000000000"
        "000000000000000000000000000000000000000000000000000000000000000000000"
        ",\"b\":2}"}) {
    auto doc = parseJSON(text);
    ASSERT_TRUE(doc.ok()) << text << ": " << doc.error().message;
    // The other fields read as usual.
    int64_t b = 0;
    EXPECT_TRUE(readField(*doc, "b", b).ok());
    EXPECT_EQ(b, 2);
    // No reader takes the number, whatever it expects.
    int64_t i64 = 7;
    int i = 7;
    double d = 7;
    std::string str = "kept";
    bool flag = true;
    std::vector<int> ints{7};
    EXPECT_FALSE(readField(*doc, "a", i64).ok()) << text;
    EXPECT_FALSE(readField(*doc, "a", i).ok()) << text;
    EXPECT_FALSE(readField(*doc, "a", d).ok()) << text;
    // Refused for a string too: however the digits are kept inside, they must not pass for a JSON
    // string.
    EXPECT_FALSE(readField(*doc, "a", str).ok()) << text;
    EXPECT_FALSE(readField(*doc, "a", flag).ok()) << text;
    EXPECT_FALSE(readField(*doc, "a", ints).ok()) << text;
    EXPECT_EQ(i64, 7);
    EXPECT_EQ(d, 7);
    EXPECT_EQ(str, "kept");
    // Written back, the number keeps its text.
    EXPECT_EQ(compact(*doc), text);
  }
  auto first = parseFirstJSONValue("[1e400] trailing");
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_EQ(compact(*first), "[1e400]");
  // A type check by is_number() therefore already turns such a value away.
  EXPECT_FALSE(parseJSON("1e400").value().is_number());
  // Still not JSON.
  for (const char* bad : {"[1e400", "[1e400x]", "[1e]", "[-]", "[1e400,]", "{\"a\":1e400 1}"}) {
    EXPECT_FALSE(parseJSON(bad).ok()) << bad;
  }
}

// Wraps a single 1 in the given number of containers: nested(2, false) is [[1]] and nested(2,
// true) is {"a":{"a":1}}.
std::string nested(int depth, bool objects) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += objects ? "{\"a\":" : "[";
  s += "1";
  for (int i = 0; i < depth; ++i) s += objects ? "}" : "]";
  return s;
}

TEST(WireJson, RefusesNestingBeyondTenThousandLevels) {
  for (bool objects : {false, true}) {
    // The limit is inclusive: 10000 levels pass and 10001 fail, for arrays and objects alike.
    EXPECT_TRUE(parseJSON(nested(10000, objects)).ok()) << objects;
    auto deep = parseJSON(nested(10001, objects));
    ASSERT_FALSE(deep.ok()) << objects;
    EXPECT_EQ(deep.error().message, "json: nesting too deep");
    EXPECT_FALSE(parseFirstJSONValue(nested(10001, objects)).ok()) << objects;
  }
  // Depth counts open containers, not all containers seen.
  std::string wide = "[";
  // Makes 20001 inner arrays with at most two containers open at once. A counter that is not
  // lowered at each closing bracket would refuse this text.
  for (int i = 0; i < 20000; ++i) wide += "[],";
  wide += "[]]";
  EXPECT_TRUE(parseJSON(wide).ok());
}

TEST(WireJson, FindFieldPrefersTheExactKeyThenTheFirstFoldedOne) {
  // "nAmE" has no exact match, so the first key in document order that differs only by case wins,
  // which is "NAME". "Name" and "name" do match exactly and must skip over it.
  auto obj = *parseJSON(R"({"NAME":"upper","Name":"title","name":"lower"})");
  std::string s;
  ASSERT_TRUE(readField(obj, "Name", s).ok());
  EXPECT_EQ(s, "title");
  ASSERT_TRUE(readField(obj, "name", s).ok());
  EXPECT_EQ(s, "lower");
  ASSERT_TRUE(readField(obj, "nAmE", s).ok());
  EXPECT_EQ(s, "upper");
  // "PORTS" comes first and begins like the wanted key, but its length differs, so it is passed
  // over.
  auto port = *parseJSON(R"({"PORTS":[1],"Port":5})");
  int p = 0;
  ASSERT_TRUE(readField(port, "port", p).ok());
  EXPECT_EQ(p, 5);
  // Folding is ASCII only and lengths must match.
  auto other = *parseJSON(R"({"porte":1,"na\u00efve":2})");
  // A value that is not in the document, so taking "porte" for "port" would show.
  p = -1;
  ASSERT_TRUE(readField(other, "port", p).ok());
  EXPECT_EQ(p, -1);
  // The capital and the small i with diaeresis are different bytes outside ASCII and do not fold;
  // the next line uses the same letter and folds only the ASCII ones.
  EXPECT_EQ(findField(other, "NA\u00cfVE"), nullptr);
  EXPECT_NE(findField(other, "NA\u00efVE"), nullptr);
  // A value that is no object has no fields, so the result is null and the key is not used as an
  // index.
  EXPECT_EQ(findField(JSON::array({1}), "0"), nullptr);
}

TEST(WireJson, AbsentAndNullFieldsLeaveTheTargetAlone) {
  auto obj = *parseJSON(R"({"s":null,"b":null,"i":null,"v":null,"d":null})");
  std::string s = "keep";
  bool b = true;
  int64_t i64 = 42;
  int i = 7;
  std::vector<int> v = {1};
  std::vector<std::string> vs = {"x"};
  double d = 2.5;
  const JSON empty = JSON::object();
  // Runs the same reads twice, over fields that are null and over an object that lacks them, since
  // both must behave alike.
  for (const JSON* o : std::initializer_list<const JSON*>{&obj, &empty}) {
    EXPECT_TRUE(readField(*o, "s", s).ok());
    EXPECT_TRUE(readField(*o, "b", b).ok());
    EXPECT_TRUE(readField(*o, "i", i64).ok());
    EXPECT_TRUE(readField(*o, "i", i).ok());
    EXPECT_TRUE(readField(*o, "v", v).ok());
    EXPECT_TRUE(readField(*o, "v", vs).ok());
    EXPECT_TRUE(readField(*o, "d", d).ok());
  }
  EXPECT_EQ(s, "keep");
  EXPECT_TRUE(b);
  EXPECT_EQ(i64, 42);
  EXPECT_EQ(i, 7);
  EXPECT_EQ(v, std::vector<int>{1});
  EXPECT_EQ(vs, std::vector<std::string>{"x"});
  EXPECT_EQ(d, 2.5);
}

TEST(WireJson, ReadsValuesOfTheRightType) {
  auto obj = *parseJSON(
      R"({"s":"x","b":false,"i":-9223372036854775808,"n":70000,"v":[3,-4],"vs":[],"d":3,"f":0.25})");
  std::string s;
  bool b = true;
  int64_t i64 = 0;
  int n = 0;
  std::vector<int> v;
  // Not empty at the start, so that reading [] has to replace the old content; appending would
  // leave "old" behind.
  std::vector<std::string> vs = {"old"};
  double d = 0, f = 0;
  ASSERT_TRUE(readField(obj, "s", s).ok());
  ASSERT_TRUE(readField(obj, "b", b).ok());
  ASSERT_TRUE(readField(obj, "i", i64).ok());
  ASSERT_TRUE(readField(obj, "n", n).ok());
  ASSERT_TRUE(readField(obj, "v", v).ok());
  ASSERT_TRUE(readField(obj, "vs", vs).ok());
  // An integer is accepted for a double, although a double is refused for an integer.
  ASSERT_TRUE(readField(obj, "d", d).ok());
  ASSERT_TRUE(readField(obj, "f", f).ok());
  EXPECT_EQ(s, "x");
  EXPECT_FALSE(b);
  EXPECT_EQ(i64, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(n, 70000);
  EXPECT_EQ(v, (std::vector<int>{3, -4}));
  EXPECT_TRUE(vs.empty());
  EXPECT_EQ(d, 3.0);
  EXPECT_EQ(f, 0.25);
  // Beyond the range of int the value saturates; every caller bounds it further.
  auto big = *parseJSON(R"({"n":4294967296,"m":-4294967296,"v":[4294967296]})");
  ASSERT_TRUE(readField(big, "n", n).ok());
  // 4294967296 is 2 to the power 32, so plain narrowing would keep only zero bits and give 0.
  EXPECT_EQ(n, std::numeric_limits<int>::max());
  ASSERT_TRUE(readField(big, "m", n).ok());
  EXPECT_EQ(n, std::numeric_limits<int>::min());
  ASSERT_TRUE(readField(big, "v", v).ok());
  // Array elements saturate one by one, in the same way.
  EXPECT_EQ(v, std::vector<int>{std::numeric_limits<int>::max()});
}

TEST(WireJson, RefusesWrongTypesAndLeavesTheTargetAlone) {
  auto obj = *parseJSON(R"({
    "num": 1, "str": "1", "bool": true, "frac": 1.5, "exp": 1e3, "arr": [1], "obj": {},
    "mixed": [1, "2"], "strs": ["a", 1], "huge": 9223372036854775808, "whole": 2.0
  })");
  std::string s = "keep";
  for (const char* k : {"num", "bool", "arr", "obj"}) {
    EXPECT_FALSE(readField(obj, k, s).ok()) << k;
  }
  EXPECT_EQ(s, "keep");
  bool b = true;
  for (const char* k : {"num", "str", "arr"}) EXPECT_FALSE(readField(obj, k, b).ok()) << k;
  EXPECT_TRUE(b);
  int64_t i64 = 9;
  int i = 9;
  // What counts is how the number is written: 1e3 and 2.0 are whole in value but refused as
  // integers. "huge" is one more than the largest int64_t and is refused rather than saturated.
  for (const char* k : {"str", "bool", "frac", "exp", "whole", "arr", "obj", "huge"}) {
    EXPECT_FALSE(readField(obj, k, i64).ok()) << k;
    if (std::string(k) != "huge") {
      EXPECT_FALSE(readField(obj, k, i).ok()) << k;
    }
  }
  EXPECT_EQ(i64, 9);
  EXPECT_EQ(i, 9);
  std::vector<int> v = {7};
  // "mixed" fails only at its second element and v must still hold 7, so the target may be
  // replaced only after the whole array has been read.
  for (const char* k : {"num", "mixed", "obj", "str"}) EXPECT_FALSE(readField(obj, k, v).ok()) << k;
  EXPECT_EQ(v, std::vector<int>{7});
  std::vector<std::string> vs = {"z"};
  for (const char* k : {"strs", "arr", "str"}) EXPECT_FALSE(readField(obj, k, vs).ok()) << k;
  EXPECT_EQ(vs, std::vector<std::string>{"z"});
  double d = 4;
  for (const char* k : {"str", "bool", "arr"}) EXPECT_FALSE(readField(obj, k, d).ok()) << k;
  EXPECT_EQ(d, 4);
  auto st = readField(obj, "num", s);
  // The message names the kind of value found, the field and the wanted type.
  EXPECT_EQ(st.error().message, "json: cannot unmarshal number into field num of type string");
}

TEST(WireJson, JsonToIntChecksTheRange) {
  // Both ends of the range belong to it.
  EXPECT_EQ(*jsonToInt(JSON(65535), 0, 65535), 65535);
  EXPECT_EQ(*jsonToInt(JSON(0), 0, 65535), 0);
  EXPECT_EQ(*jsonToInt(JSON(-5), -10, 10), -5);
  EXPECT_FALSE(jsonToInt(JSON(65536), 0, 65535).ok());
  EXPECT_FALSE(jsonToInt(JSON(-1), 0, 65535).ok());
  // Cast to a signed type this would become -1, so large unsigned values need a check of their own
  // before any conversion.
  EXPECT_FALSE(jsonToInt(JSON(std::numeric_limits<uint64_t>::max()), 0, INT64_MAX).ok());
  EXPECT_FALSE(jsonToInt(JSON(uint64_t{5}), 6, 10).ok());
  EXPECT_EQ(*jsonToInt(JSON(uint64_t{5}), 0, 10), 5);
  // A double is refused even when it is whole and in range.
  EXPECT_FALSE(jsonToInt(JSON(5.0), 0, 10).ok());
  EXPECT_FALSE(jsonToInt(JSON("5"), 0, 10).ok());
}

TEST(WireJson, ExpectObjectAcceptsObjectsAndNull) {
  EXPECT_TRUE(expectObject(JSON::object()).ok());
  // Null passes where an object is expected, much as a null field passes in readField; an empty
  // array does not.
  EXPECT_TRUE(expectObject(JSON(nullptr)).ok());
  EXPECT_FALSE(expectObject(JSON::array()).ok());
  EXPECT_FALSE(expectObject(JSON("x")).ok());
  EXPECT_FALSE(expectObject(JSON(1)).ok());
}

}  // namespace
}  // namespace tessivar::protocol
