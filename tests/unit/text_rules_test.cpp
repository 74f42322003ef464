// SPDX-License-Identifier: MIT
#include "text_rules.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace velmo {
namespace {

// One line and the text it must give; nullopt when the line must be refused.
struct Case {
  std::string_view line;
  std::optional<std::string_view> text;
};

void ExpectTexts(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE("line [" + std::string(c.line) + "]");
    const std::optional<std::string> got = ReadText(c.line);
    if (c.text) {
      ASSERT_TRUE(got.has_value()) << "refused";
      EXPECT_EQ(*got, *c.text);
    } else {
      EXPECT_FALSE(got.has_value()) << "accepted as [" << got.value_or("") << "]";
    }
  }
}

TEST(ReadTextTest, UnquotedTextLosesTheBlanksAroundIt) {
  ExpectTexts({
      {"", ""},
      {"   ", ""},
      {"Juan", "Juan"},
      {"  Juan  ", "Juan"},
      {"  Juan  Perez  ", "Juan  Perez"},
      {"a\"b\"", "a\"b\""},  // a quote that is not first is ordinary
      {"Juan \"", "Juan \""},
      {" ni\xA4o  ", "ni\xA4o"},  // bytes above 127 are characters like any other
      {"a\t", "a\t"},             // only byte 32 is a blank
      {"\ta", "\ta"},
  });
}

TEST(ReadTextTest, AnUnquotedCommaRefusesTheLine) {
  ExpectTexts({
      {"si, claro", std::nullopt},
      {",", std::nullopt},
      {"  ,", std::nullopt},
      {"claro,", std::nullopt},
      {"a\"b,c\"", std::nullopt},
  });
}

TEST(ReadTextTest, QuotedTextIsTakenExactly) {
  ExpectTexts({
      {"\"si, claro\"", "si, claro"},
      {"  \"  si, claro  \"  ", "  si, claro  "},
      {"\"\"", ""},
      {"\"", ""},
      {"\"si, claro", "si, claro"},  // never closed: the rest of the line
      {"\"si, claro  ", "si, claro  "},
      {"\"a\"\"", std::nullopt},
      {"\"a\" b", std::nullopt},
      {"\"a\",b", std::nullopt},
      {"\"a\"\t", std::nullopt},
  });
}

}  // namespace
}  // namespace velmo
