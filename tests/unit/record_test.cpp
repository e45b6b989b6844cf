// The record binder: reading, writing and the log-safe form.
#include "json/record.h"

#include <gtest/gtest.h>

#include "plugins/common/frame.h"

namespace skarvel {
namespace {

struct Inner {
  std::string Name;
  static constexpr auto Fields() { return std::tuple{json::Field("name", &Inner::Name)}; }
};

struct Sample {
  CallBackParameter CallBack;
  Result Res;
  std::string Guid;
  std::string ProviderParams;
  std::string Password;
  std::int64_t Count = 0;
  int Small = 0;
  bool Flag = false;
  std::vector<std::string> Items;
  std::optional<std::string> Maybe;
  std::vector<Inner> Nested;
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&Sample::CallBack),           json::Embed(&Sample::Res),
                      json::Field("guid", &Sample::Guid),          json::Field("provider_params", &Sample::ProviderParams),
                      json::Field("password", &Sample::Password),  json::Field("count", &Sample::Count),
                      json::Field("small", &Sample::Small),        json::Field("flag", &Sample::Flag),
                      json::Field("items", &Sample::Items),        json::Field("maybe", &Sample::Maybe),
                      json::Field("nested", &Sample::Nested)};
  }
};

TEST(RecordRead, KeysMatchExactlyFirstThenWithoutCase) {
  Sample s;
  ASSERT_FALSE(json::Decode(R"({"GUID":"a","callbackparameter":"cb","unknown":[1,{"x":2}],"Count":7})", s));
  EXPECT_EQ(s.Guid, "a");
  EXPECT_EQ(s.CallBack.Parameter, "cb");
  EXPECT_EQ(s.Count, 7);

  // Both spellings present: each key goes to the one field, the last wins.
  Sample t;
  ASSERT_FALSE(json::Decode(R"({"guid":"exact","Guid":"folded"})", t));
  EXPECT_EQ(t.Guid, "folded");
}

TEST(RecordRead, NullLeavesFieldsAsTheyAre) {
  Sample s;
  s.Guid = "kept";
  s.Items = {"x"};
  s.Maybe = "y";
  ASSERT_FALSE(json::Decode(R"({"guid":null,"items":null,"maybe":null,"nested":[null,{"name":"n"}]})", s));
  EXPECT_EQ(s.Guid, "kept");
  EXPECT_TRUE(s.Items.empty());
  EXPECT_FALSE(s.Maybe.has_value());
  ASSERT_EQ(s.Nested.size(), 2u);
  EXPECT_EQ(s.Nested[1].Name, "n");
  Sample n;
  EXPECT_FALSE(json::Decode("null", n));
}

TEST(RecordRead, WrongTypesFailTheWholeRead) {
  const char* bodies[] = {
      R"({"guid":5})",          R"({"count":1.5})",          R"({"count":"5"})",
      R"({"count":1e2})",       R"({"small":3000000000})",   R"({"count":18446744073709551616})",
      R"({"flag":"true"})",     R"({"items":"a"})",          R"({"items":[1]})",
      R"({"nested":[{"name":1}]})", R"([1])",                R"("text")",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    Sample s;
    const Error err = json::Decode(body, s);
    EXPECT_TRUE(err);
    EXPECT_NE(err.text().find("cannot unmarshal"), std::string::npos) << err.text();
  }
}

TEST(RecordRead, SyntaxErrorsNeverQuoteTheText) {
  const char* bodies[] = {"", "   ", R"({"password":"hunter2)", R"({"password":hunter2})", R"({"a":1} trailing)",
                          "{\"a\":1,}"};
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    Sample s;
    const Error err = json::Decode(body, s);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.text().find("hunter"), std::string::npos) << err.text();
    EXPECT_EQ(err.text().find("trailing"), std::string::npos) << err.text();
  }
  Sample s;
  EXPECT_EQ(json::Decode("", s).text(), "unexpected end of JSON input");
}

TEST(RecordRead, InvalidUtf8InStringsReadsAsReplacement) {
  Sample s;
  ASSERT_FALSE(json::Decode("{\"guid\":\"a\xff" "b\"}", s));
  EXPECT_EQ(s.Guid, "a\xEF\xBF\xBD" "b");
}

TEST(RecordWrite, OrderEmbeddingAndOmission) {
  Sample s;
  EXPECT_EQ(json::Encode(s), R"({"errorCode":"","errorMessage":""})");
  s.CallBack.Parameter = "cb";
  s.Res.Code = "0";
  s.Guid = "g";
  s.Count = -3;
  s.Flag = true;
  s.Items = {""};
  s.Maybe = "";
  s.Nested = {{"n"}};
  EXPECT_EQ(json::Encode(s),
            R"({"callbackParameter":"cb","errorCode":"0","errorMessage":"","guid":"g","count":-3,"flag":true,)"
            R"("items":[""],"maybe":"","nested":[{"name":"n"}]})");
}

TEST(RecordWrite, EscapesAndInvalidUtf8) {
  Inner i{"<a & b>\"\\\n\x01\xe2\x80\xa8 \xff \xe4\xbd\xa0"};
  EXPECT_EQ(json::Encode(i), "{\"name\":\"\\u003ca \\u0026 b\\u003e\\\"\\\\\\n\\u0001\\u2028 \\ufffd \xe4\xbd\xa0\"}");
  // A character cut in half at the end of a text.
  Inner cut{"ab\xe4\xbd"};
  EXPECT_EQ(json::Encode(cut), "{\"name\":\"ab\\ufffd\\ufffd\"}");
}

TEST(RecordLogSafe, MasksSecretsWherever) {
  Sample s;
  s.Guid = "g";
  s.Password = "hunter2";
  s.ProviderParams = "Region=ap;SecretID=id; secretkey =abc;Broken";
  const std::string safe = json::LogSafe(s);
  EXPECT_EQ(safe.find("hunter2"), std::string::npos);
  EXPECT_EQ(safe.find("abc"), std::string::npos);
  EXPECT_NE(safe.find("Region=ap;SecretID=id; secretkey =******;Broken"), std::string::npos) << safe;
  // The plain encoding keeps them: it is what the platform receives.
  EXPECT_NE(json::Encode(s).find("hunter2"), std::string::npos);
}

TEST(RecordLogSafe, SecretKeysAreComparedWithoutCase) {
  struct Creds {
    std::string A, B, C, D;
    static constexpr auto Fields() {
      return std::tuple{json::Field("API_Secret", &Creds::A), json::Field("Seed", &Creds::B),
                        json::Field("secret_key", &Creds::C), json::Field("SecretKey", &Creds::D)};
    }
  };
  const std::string safe = json::LogSafe(Creds{"s1", "s2", "s3", "s4"});
  for (const char* secret : {"s1", "s2", "s3", "s4"}) EXPECT_EQ(safe.find(secret), std::string::npos) << safe;
}

}  // namespace
}  // namespace skarvel
