/*
 * Feeds short JSON texts to ParseJson and inspects what comes back: the value tree for good text,
 * a refusal with a message for bad text.
 */
#include <gtest/gtest.h>

#include "tools/Json.h"

namespace {

TEST(Json, ReadsWhatOurToolsWrite) {
  CJsonValue v;
  std::string err;
  ASSERT_TRUE(ParseJson(R"( {"a": [1, -2.5e1, true, null], "b": "x\"\u00e9\n", "c": {}} )", &v,
                        &err))
      << err;
  ASSERT_EQ(v.kind, CJsonValue::EKind::Object);
  const CJsonValue* a = v.Find("a");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->items.size(), 4u);
  EXPECT_EQ(a->items[1].number, -25.0);
  EXPECT_TRUE(a->items[2].b);
  EXPECT_EQ(a->items[3].kind, CJsonValue::EKind::Null);
  EXPECT_EQ(v.Find("b")->text, "x\"\xc3\xa9\n");
  // Here c is present but holds an object, so the fallback 7 is returned just as for a missing
  // key.
  EXPECT_EQ(v.NumberOr("c", 7.0), 7.0);
  EXPECT_EQ(v.NumberOr("none", 7.0), 7.0);
}

TEST(Json, RefusesMalformedText) {
  const char* cases[] = {
      // strtod reads these, JSON has none of them
      "inf", "-inf", "nan", "-nan", "0x10", "[1e999]", "+1",
      // structure
      "", "[1,", "[1 2]", "{\"a\" 1}", "{\"a\": 1,}", "{1: 2}", "\"abc", "\"\\u12", "tru",
      "[1] 2",
  };
  for (const char* text : cases) {
    CJsonValue v;
    std::string err;
    EXPECT_FALSE(ParseJson(text, &v, &err)) << text;
    EXPECT_FALSE(err.empty()) << text;
  }
  // Nesting is bounded instead of recursing without limit.
  CJsonValue v;
  std::string err;
  // With 100000 brackets open, a parser that recursed once per level could exhaust the stack.
  EXPECT_FALSE(ParseJson(std::string(100000, '[') + std::string(100000, ']'), &v, &err));
}

}  // namespace
