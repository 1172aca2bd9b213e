/*
 * Checks quoteGo, which puts bytes in double quotes and escapes what is not printable, and
 * trimSpace, which cuts blanks from both ends of a text. Two tests walk tables of input and
 * expected text; the last checks that trimSpace returns a view into its argument's buffer and not
 * a copy.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace tessivar {
namespace {

// Expected texts are what the reference %q verb prints for the same bytes.
TEST(QuoteGo, EscapesLikeTheReferenceQuote) {
  // The fields are std::string and not const char* because some input holds NUL bytes: the
  // explicit length 4 keeps "\x00\x01\x1f\x7f" whole, where a C string would end at once.
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"0.0.0.0", R"("0.0.0.0")"},
      {"::", R"("::")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"~ !", R"("~ !")"},
      // Printable runes beyond ASCII stay as they are.
      {"caf\u00e9 \u2019 \U0001F600 \ufffd \u00a1",
       "\"caf\u00e9 \u2019 \U0001F600 \ufffd \u00a1\""},
      // Invalid UTF-8: each bad byte on its own.
      {"\xff", R"("\xff")"},
      {"a\xc3", R"("a\xc3")"},
      {"\xc3(", R"("\xc3(")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // beyond U+10FFFF
      {"\xe2\x82"
       "A",
       R"("\xe2\x82A")"},  // truncated
      // Control, format, separator and private-use runes are not printable.
      {"\u0085", R"("\u0085")"},
      {"\u009f", R"("\u009f")"},
      {"a\u00a0b", R"("a\u00a0b")"},
      {"\u00ad", R"("\u00ad")"},
      {"\u2000\u200a", R"("\u2000\u200a")"},
      {"\U0001F468\u200d\U0001F469", "\"\U0001F468\\u200d\U0001F469\""},
      {"\u200e\u200f", R"("\u200e\u200f")"},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"\u202e", R"("\u202e")"},
      {"\u2060\u2066", R"("\u2060\u2066")"},
      {"\u3000", R"("\u3000")"},
      {"\ue000", R"("\ue000")"},
      {"\ufeff", R"("\ufeff")"},
      {"\uffff", R"("\uffff")"},
      {"\U000E0001", R"("\U000e0001")"},
      {"\U000F0000", R"("\U000f0000")"},
      {"\U0010FFFF", R"("\U0010ffff")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoteGo(c.in), c.want) << c.want;
}

TEST(TrimSpace, TrimsAsciiBlanksOnly) {
  struct Case {
    std::string in;
    std::string want;
  };
  // Blanks are space, tab, CR and LF. Vertical tab and form feed stay, so std::isspace would be
  // the wrong test here; a no-break space and a NUL stay too.
  const Case cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"x", "x"},
      {" \t\r\nkey\n", "key"},
      {"  a b  ", "a b"},
      {"\va\v", "\va\v"},
      {"\fa", "\fa"},
      {"\u00a0a\u00a0", "\u00a0a\u00a0"},
      {std::string("\0a", 2), std::string("\0a", 2)},
  };
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.want) << c.in;
}

TEST(TrimSpace, ReturnsASubRangeOfTheSameBuffer) {
  // The view points into buf, so buf must be a named string that outlives it. "\n  " is three
  // bytes, hence the offset 3.
  const std::string buf = "\n  abc \r\n";
  std::string_view got = trimSpace(buf);
  EXPECT_EQ(got.data(), buf.data() + 3);
  EXPECT_EQ(got.size(), 3u);
}

}  // namespace
}  // namespace tessivar
