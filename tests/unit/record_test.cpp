// The record binder: reading, writing and the log-safe form.
#include "json/record.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>

#include "plugins/common/frame.h"

namespace skarvel {
namespace {

// The string tests decode into this one-field record so that a single value shows the result, and
// Sample keeps a list of them to cover records inside a list.
struct Inner {
  std::string Name;
  static constexpr auto Fields() { return std::tuple{json::Field("name", &Inner::Name)}; }
};

// Holds one field for each kind of value the tests need: embedded records, text, a 64-bit and a
// narrower integer, a flag, a list, an optional and a list of records. The defaults of zero and
// false matter, because the writer leaves such fields out.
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
    // The order of this tuple is the order in which keys are written and listed, so the expected
    // texts below depend on it. Embedded records have no key of their own; their keys appear
    // inline at their place in the tuple.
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
  // The exact spelling comes first here and still loses, so an exact match has no priority over a
  // later key that differs only in case.
  ASSERT_FALSE(json::Decode(R"({"guid":"exact","Guid":"folded"})", t));
  EXPECT_EQ(t.Guid, "folded");
}

TEST(RecordRead, OfSeveralKeysForOneFieldTheLastInTheDocumentWins) {
  struct Case {
    std::string body, guid;
  } cases[] = {
      {R"({"guid":"g1","GUID":"g2","guid":"g3"})", "g3"},
      {R"({"guid":"g1","GUID":"g2"})", "g2"},
      {R"({"GUID":"g2","guid":"g1"})", "g1"},
      {R"({"guid":"g1","guid":"g2"})", "g2"},
      {R"({"Guid":"g1","gUID":"g2","other":"x"})", "g2"},
      {R"({"guid":"g1","guid":null})", "g1"},
  };
  // In the last case the closing null does not count as a value: the text stays "g1" from the key
  // before it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Sample s;
    ASSERT_FALSE(json::Decode(c.body, s));
    EXPECT_EQ(s.Guid, c.guid);
  }
  // A repeated list is replaced, a repeated record is read into again.
  Sample s;
  // The list ends as just "c", not "a", "b", "c": a second key for the same list must clear what
  // the first one stored. The two callback keys differ in case and reach the embedded record in
  // the same way.
  ASSERT_FALSE(json::Decode(R"({"items":["a","b"],"ITEMS":["c"],"callbackParameter":"x","CallbackParameter":"y"})", s));
  EXPECT_EQ(s.Items, std::vector<std::string>{"c"});
  EXPECT_EQ(s.CallBack.Parameter, "y");
}

TEST(RecordRead, UnknownKeysAreSkippedWhateverTheyHold) {
  // Numbers such as 1e400 fit no ordinary numeric type, so skipping must check only how a number
  // is spelled and never convert it. A lone surrogate escape in a skipped string is likewise no
  // error.
  const char* bodies[] = {
      R"({"unknown":1e400,"guid":"g"})",
      R"({"unknown":-1e99999,"guid":"g"})",
      R"({"unknown":123456789012345678901234567890,"guid":"g"})",
      R"({"unknown":{"deeper":[1e400,{"x":"\ud800"}]},"guid":"g"})",
      R"({"Unknown":[],"unknown":{},"guid":"g","more":[[],{}]})",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    Sample s;
    ASSERT_FALSE(json::Decode(body, s));
    EXPECT_EQ(s.Guid, "g");
  }
  // What is skipped is still checked: a fault inside it fails the read, and a
  // syntax fault is the error reported even after a misfit.
  Sample s;
  EXPECT_TRUE(json::Decode(R"({"unknown":[1,],"guid":"g"})", s));
  // The number 5 does not fit a text field, but the broken literal comes later in the document.
  // The reader therefore has to go on to the end before it reports a misfit, or the syntax fault
  // would be hidden.
  EXPECT_EQ(json::Decode(R"({"guid":5,"unknown":tru})", s).text().find("cannot unmarshal"), std::string::npos);
}

TEST(RecordRead, EscapesAndSurrogates) {
  struct Case {
    std::string body, name;
  } cases[] = {
      {R"({"name":"a\"\\\/\b\f\n\r\t"})", "a\"\\/\b\f\n\r\t"},
      {R"({"name":"\u00e9\u4f60"})", "\xC3\xA9\xE4\xBD\xA0"},
      {R"({"name":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},
      {R"({"name":"\ud800x"})", "\xEF\xBF\xBDx"},
      {R"({"name":"\ud800\u0041"})", "\xEF\xBF\xBD" "A"},
      // Unpaired surrogates, low or high, each read as one U+FFFD.
      {R"({"name":"\udc00"})", "\xEF\xBF\xBD"},
      {R"({"name":"\ud800"})", "\xEF\xBF\xBD"},
      {R"({"name":"\udfff\ud800"})", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"({"name":"\udc00\ud83d\ude00"})", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {R"({"name":"\u0000"})", std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Inner i;
    ASSERT_FALSE(json::Decode(c.body, i));
    EXPECT_EQ(i.Name, c.name);
  }
  for (const char* bad : {R"({"name":"\x"})", R"({"name":"\u12"})", "{\"name\":\"a\nb\"}"}) {
    SCOPED_TRACE(bad);
    Inner i;
    EXPECT_TRUE(json::Decode(bad, i));
  }
}

// {"a":[[...]],"guid":"g"} nested `depth` levels in all.
std::string NestedDocument(size_t depth) {
  // The outer object is itself one level, so only depth - 1 lists are opened: 10000 gives 9999
  // brackets inside the braces. The depth must be at least 1, as the unsigned subtraction would
  // wrap at 0.
  return R"({"a":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + R"(,"guid":"g"})";
}

// The depth limit has to apply while the text is being read, before any closing bracket is seen:
// the cut-off case expects the nesting error, not the one for input that ends early.
TEST(RecordRead, NestingIsBoundedAndNeverExhaustsTheStack) {
  const std::string too_deep = "JSON document nested deeper than 10000 levels";
  struct Case {
    std::string name, body, error;  // error empty: reads, with guid "g"
  } cases[] = {
      {"10,000 levels", NestedDocument(10000), ""},
      {"10,001 levels", NestedDocument(10001), too_deep},
      {"100,000 levels under an unknown key", NestedDocument(100000), too_deep},
      {"100,000 levels under a list field", R"({"items":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
       too_deep},
      {"100,000 levels, cut off", std::string(100000, '['), too_deep},
      {"100,000 objects", std::string(100000 / 2, ' ') + [] {
         std::string s;
         // Each round opens one more object as the value of "a"; the innermost value is 1, and as
         // many braces close them all.
         for (int i = 0; i < 100000; ++i) s += R"({"a":)";
         return s + "1" + std::string(100000, '}');
       }(),
       too_deep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sample s;
    const Error err = json::Decode(c.body, s);
    EXPECT_EQ(err.text(), c.error);
    // The guid stands after the nested lists, so finding it shows that the reader came back to the
    // top level properly after the deepest accepted document.
    if (c.error.empty()) {
      EXPECT_EQ(s.Guid, "g");
    }
    // Parse keeps a whole document without binding it to fields, so it must enforce the same limit
    // with the same text.
    json::Json doc;
    EXPECT_EQ(json::Parse(c.body, doc).text(), c.error);
  }
}

TEST(RecordRead, ObjectsOfManyKeysReadInLinearTime) {
  constexpr int kKeys = 200000;
  std::string pairs;
  // Every pair ends in a comma, so the list is valid only when another key follows it; both bodies
  // below add one.
  for (int i = 0; i < kKeys; ++i) pairs += "\"key" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  const std::string body = "{" + pairs + R"("GUID":"folded","guid":"last"})";

  // Sample knows none of the generated keys and skips them, while this record stores each one in a
  // map. Together they time both the lookup of unknown keys and the filling of a table.
  struct WithTable {
    std::string Guid;
    std::map<std::string, std::int64_t> All;
    static constexpr auto Fields() {
      return std::tuple{json::Field("guid", &WithTable::Guid), json::Field("all", &WithTable::All)};
    }
  };
  const auto start = std::chrono::steady_clock::now();
  Sample s;
  ASSERT_FALSE(json::Decode(body, s));
  WithTable t;
  // The final "key0" repeats the first generated key, so the map still holds 200000 entries and
  // the value -1 replaces 0.
  ASSERT_FALSE(json::Decode(R"({"all":{)" + pairs + R"("key0":-1}})", t));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(s.Guid, "last");
  ASSERT_EQ(t.All.size(), static_cast<size_t>(kKeys));
  EXPECT_EQ(t.All["key199999"], 199999);
  EXPECT_EQ(t.All["key0"], -1);
  // A read quadratic in the number of keys takes minutes here.
  EXPECT_LT(elapsed, std::chrono::seconds(20));
}

TEST(RecordRead, ParseGivesTheCompactForm) {
  json::Json doc;
  ASSERT_FALSE(json::Parse(" {\"a\" : [1, -2.5e3, true, null, \"<&>\"],\n \"b\":{}} ", doc));
  EXPECT_EQ(doc.text, R"({"a":[1,-2.5e3,true,null,"\u003c\u0026\u003e"],"b":{}})");
  Sample s;
  // The same document object is used again, so Parse must replace its earlier text rather than add
  // to it. Binding from it then matches "GUID" without case, just as a direct read does.
  ASSERT_FALSE(json::Parse(R"({"GUID":"g","count":3})", doc));
  ASSERT_FALSE(json::Bind(doc, s));
  EXPECT_EQ(s.Guid, "g");
  EXPECT_EQ(s.Count, 3);
}

TEST(RecordRead, NullLeavesFieldsAsTheyAre) {
  Sample s;
  s.Guid = "kept";
  s.Items = {"x"};
  s.Maybe = "y";
  // Null keeps a text as it was but empties a list and clears an optional. Inside a list a null
  // still makes an element, left at its defaults, which is why two nested records result.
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
  // All of these are well-formed JSON whose values do not fit. 3000000000 is above the 32-bit
  // maximum of 2147483647, and 18446744073709551616 is 2 to the power 64, one past even an
  // unsigned 64-bit integer. 1e2 equals 100 but is refused because an integer field takes no
  // exponent or fraction.
  const char* bodies[] = {
      R"({"guid":5})",          R"({"count":1.5})",          R"({"count":"5"})",
      R"({"count":1e2})",       R"({"small":3000000000})",   R"({"count":18446744073709551616})",
      R"({"flag":"true"})",     R"({"items":"a"})",          R"({"items":[1]})",
      R"({"nested":[{"name":1}]})", R"([1])",                R"("text")",
      R"({"count":1e400})",     R"({"count":-5e-400})",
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
  // The secret appears once in a string that is cut off and once as a bare word, so neither fault
  // may copy the text around it into the error. The same holds for text after the end of the
  // document.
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

// A number may start with 0 only when 0 is its whole integer part, whether
// a field reads it, the reader skips it or a document keeps it as text.
TEST(RecordRead, NumbersWithALeadingZeroFailTheRead) {
  for (const char* body : {R"({"count":012})", R"({"count":-01})", R"({"count":00})", R"({"count":01.5})",
                           R"({"unknown":012})", R"({"unknown":[-01]})"}) {
    SCOPED_TRACE(body);
    Sample s;
    EXPECT_TRUE(json::Decode(body, s));
    json::Json doc;
    EXPECT_TRUE(json::Parse(body, doc));
  }
  // These stay valid: a zero alone, signed, or followed by a fraction or exponent, and 10, where
  // the zero is not the leading digit.
  for (const char* body : {R"({"count":0})", R"({"count":-0})", R"({"unknown":[0.5,-0e1,10]})"}) {
    SCOPED_TRACE(body);
    Sample s;
    EXPECT_FALSE(json::Decode(body, s));
    EXPECT_EQ(s.Count, 0);
  }
}

TEST(RecordRead, InvalidUtf8InStringsReadsAsReplacement) {
  Sample s;
  // The literal is split after \xff so that the "b" is not taken as another hex digit. The byte
  // 0xff can never occur in UTF-8 and becomes one U+FFFD, with the letters on both sides kept.
  ASSERT_FALSE(json::Decode("{\"guid\":\"a\xff" "b\"}", s));
  EXPECT_EQ(s.Guid, "a\xEF\xBF\xBD" "b");
}

TEST(RecordWrite, OrderEmbeddingAndOmission) {
  Sample s;
  // Empty texts, zeros, false, empty lists and unset optionals are left out, yet the two error
  // keys are written even when empty.
  EXPECT_EQ(json::Encode(s), R"({"errorCode":"","errorMessage":""})");
  s.CallBack.Parameter = "cb";
  s.Res.Code = "0";
  s.Guid = "g";
  s.Count = -3;
  s.Flag = true;
  s.Items = {""};
  // An optional is written once it holds a value, even an empty text, whereas a plain empty text
  // is left out. The list above is likewise written because it has one element, though that
  // element is empty.
  s.Maybe = "";
  s.Nested = {{"n"}};
  EXPECT_EQ(json::Encode(s),
            R"({"callbackParameter":"cb","errorCode":"0","errorMessage":"","guid":"g","count":-3,"flag":true,)"
            R"("items":[""],"maybe":"","nested":[{"name":"n"}]})");
}

// The callers' reference is written from KeysOf: it must name exactly the
// keys that the binder writes (and so reads), in their order, embedded
// records inline, with the kind of value each takes.
TEST(RecordKeys, AreTheKeysTheWriterWritesWithTheirKinds) {
  Sample s;
  // Each field that the writer would omit at its default needs a value here, or its key would be
  // absent from the written side of the comparison. The embedded result can stay empty, since its
  // keys are written anyway.
  s.CallBack.Parameter = "cb";
  s.Guid = s.ProviderParams = s.Password = "x";
  s.Count = s.Small = 1;
  s.Flag = true;
  s.Items = {"i"};
  s.Maybe = "m";
  s.Nested = {{"n"}};
  // The ordered variant keeps keys as they stand in the text; the plain json type sorts them, and
  // the comparison of order would mean nothing.
  const auto written = nlohmann::ordered_json::parse(json::Encode(s));
  const std::vector<json::KeyInfo> keys = json::KeysOf<Sample>();
  std::vector<std::string> names, kinds;
  for (const json::KeyInfo& k : keys) {
    names.push_back(k.key);
    kinds.push_back(k.kind);
  }
  std::vector<std::string> written_names;
  for (const auto& item : written.items()) written_names.push_back(item.key());
  EXPECT_EQ(names, written_names);
  EXPECT_EQ(kinds, (std::vector<std::string>{"text", "text", "text", "text", "text", "text", "integer", "integer",
                                             "true/false", "[text]", "text", "[object]"}));
  ASSERT_EQ(keys.back().members.size(), 1u);
  EXPECT_EQ(keys.back().members[0].key, "name");
  // The record mark of Inner must be the same whether it is reached from Sample directly or one
  // level deeper through Inputs, so that a reader of the keys can recognise one type in two
  // places. A plain text key has no mark.
  EXPECT_EQ(keys.back().record, json::KeysOf<Inputs<Sample>>()[0].members.back().record);
  EXPECT_EQ(keys[0].record, nullptr);
}

TEST(RecordWrite, EscapesAndInvalidUtf8) {
  Inner i{"<a & b>\"\\\n\x01\xe2\x80\xa8 \xff \xe4\xbd\xa0"};
  EXPECT_EQ(json::Encode(i), "{\"name\":\"\\u003ca \\u0026 b\\u003e\\\"\\\\\\n\\u0001\\u2028 \\ufffd \xe4\xbd\xa0\"}");
  // A character cut in half at the end of a text.
  Inner cut{"ab\xe4\xbd"};
  EXPECT_EQ(json::Encode(cut), "{\"name\":\"ab\\ufffd\\ufffd\"}");
}

// Plain text is copied in runs many bytes at a time: a byte that needs an
// escape (or a character of several bytes) is found at every place in and
// across those runs, and the text around it stays as it was.
TEST(RecordWrite, EscapesAreFoundAtEveryPlaceOfARun) {
  const std::string plain = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ";
  // The table also holds texts that must come through unchanged, such as 0x7f, a two-byte letter
  // and a space, so escaping too much fails as well as escaping too little.
  struct Case {
    std::string text, written;
  } cases[] = {
      {"\"", "\\\""},         {"\\", "\\\\"},     {"<", "\\u003c"},   {">", "\\u003e"},
      {"&", "\\u0026"},       {"\n", "\\n"},      {"\x1f", "\\u001f"}, {"\x7f", "\x7f"},
      {"\xc3\xa9", "\xc3\xa9"}, {"\xe2\x80\xa9", "\\u2029"}, {"\xff", "\\ufffd"}, {" ", " "},
  };
  for (const Case& c : cases) {
    // The bound includes the length itself, so with 46 plain characters each text is tried at 47
    // places, from before the first to after the last.
    for (std::size_t at = 0; at <= plain.size(); ++at) {
      SCOPED_TRACE(c.written + " at " + std::to_string(at));
      std::string out;
      json::AppendQuoted(out, plain.substr(0, at) + c.text + plain.substr(at));
      EXPECT_EQ(out, "\"" + plain.substr(0, at) + c.written + plain.substr(at) + "\"");
    }
  }
}

TEST(RecordLogSafe, MasksSecretsWherever) {
  Sample s;
  s.Guid = "g";
  s.Password = "hunter2";
  // The key " secretkey " is still recognised with its spaces and lower case, and only its value
  // is masked. SecretID stays readable, and a part without an equals sign is left as it is.
  s.ProviderParams = "Region=ap;SecretID=id; secretkey =abc;Broken";
  const std::string safe = json::LogSafe(s);
  EXPECT_EQ(safe.find("hunter2"), std::string::npos);
  EXPECT_EQ(safe.find("abc"), std::string::npos);
  EXPECT_NE(safe.find("Region=ap;SecretID=id; secretkey =******;Broken"), std::string::npos) << safe;
  // The plain encoding keeps them: it is what the platform receives.
  EXPECT_NE(json::Encode(s).find("hunter2"), std::string::npos);
}

// The texts that the log-safe form masks, gathered for masking a text from
// outside: nested records, lists and maps included, empty ones left out.
TEST(RecordLogSafe, SecretTextsAreWhatItMasks) {
  // A secret key name covers whatever the field holds: an optional text or each text of a list. In
  // a map the name of each entry decides, so "api_secret" gives its value and "n" does not.
  struct Login {
    std::optional<std::string> Password;
    std::vector<std::string> Seed;
    std::map<std::string, std::string> Extra;
    static constexpr auto Fields() {
      return std::tuple{json::Field("Password", &Login::Password), json::Field("seed", &Login::Seed),
                        json::Field("extra", &Login::Extra)};
    }
  };
  struct Request {
    std::string Name, SecretKey;
    std::vector<Login> Logins;
    static constexpr auto Fields() {
      return std::tuple{json::Field("Name", &Request::Name), json::Field("SecretKey", &Request::SecretKey),
                        json::Field("Logins", &Request::Logins)};
    }
  };
  const Request r{.Name = "clear",
                  .SecretKey = "",
                  .Logins = {Login{.Password = "p1", .Seed = {"s1", ""}, .Extra = {{"api_secret", "a1"}, {"n", "c"}}},
                             Login{}}};
  // The order follows the fields and then the elements. The empty SecretKey, the empty seed and
  // the whole second login add nothing.
  EXPECT_EQ(json::SecretTexts(r), (std::vector<std::string>{"p1", "s1", "a1"}));
}

TEST(RecordLogSafe, ProviderParamsWhereverTheyStand) {
  struct Peering {
    std::string Location, APISecret, PeerProviderParams, ProviderParams, Note;
    std::optional<std::string> PeerLocation;
    std::map<std::string, std::string> Tags;
    static constexpr auto Fields() {
      return std::tuple{json::Field("location", &Peering::Location),
                        json::Field("api_secret", &Peering::APISecret),
                        json::Field("peer_provider_params", &Peering::PeerProviderParams),
                        json::Field("provider_params", &Peering::ProviderParams),
                        json::Field("note", &Peering::Note),
                        json::Field("peer_location", &Peering::PeerLocation),
                        json::Field("tags", &Peering::Tags)};
    }
  };
  // Location and provider parameter fields are masked only from the secret part on, while a field
  // that is itself a secret is masked whole. A comma before SecretKey does not hide it, and with a
  // colon instead of an equals sign the colon is masked too. The note keeps its text because its
  // key is neither kind.
  Peering p{"Region=r;SecretKey=TOPSECRET1",
            "SecretID=a;SecretKey=TOPSECRET2",
            "Region=r;SecretID=A,SecretKey=TOPSECRET3",
            "Region=r;SECRETKEY:TOPSECRET4",
            "SecretKey=visible in a note",
            std::nullopt,
            {{"password", "TOPSECRET5"}, {"Provider_Params", "SecretKey=TOPSECRET6"}, {"owner", "me"}}};
  const std::string safe = json::LogSafe(p);
  for (const char* secret : {"TOPSECRET1", "TOPSECRET2", "TOPSECRET3", "TOPSECRET4", "TOPSECRET5", "TOPSECRET6"}) {
    EXPECT_EQ(safe.find(secret), std::string::npos) << secret << " in " << safe;
  }
  // The map entries come out in byte order, capitals before small letters, so "Provider_Params"
  // precedes "owner". The unset peer location is absent.
  EXPECT_EQ(safe, R"({"location":"Region=r;SecretKey=******","api_secret":"******",)"
                  R"("peer_provider_params":"Region=r;SecretID=A,SecretKey=******",)"
                  R"("provider_params":"Region=r;SECRETKEY******","note":"SecretKey=visible in a note",)"
                  R"("tags":{"Provider_Params":"SecretKey=******","owner":"me","password":"******"}})");
}

TEST(RecordLogSafe, SecretKeysAreComparedWithoutCase) {
  struct Creds {
    // The members have neutral names on purpose of the check: masking must go by the key given in
    // Fields, not by the C++ name.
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
