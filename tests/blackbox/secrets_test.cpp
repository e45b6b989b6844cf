// Secret keys through the real binary: however the provider parameters are
// written, the secret key reaches neither the answer nor any log line (the
// log plugin serves the log to any caller).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/cloud_blackbox.h"
#include "support/json_forms.h"
#include "support/request_mix.h"

namespace skarvel::testing {
namespace {

class SecretsBlackBoxTest : public CloudBlackBoxTest {};

TEST_F(SecretsBlackBoxTest, SecretKeysReachNeitherTheAnswerNorTheLog) {
  struct Case {
    std::string name, plugin, action;
    OJson fields;
    std::string error;  // the output's errorMessage; empty: not checked
  } cases[] = {
      {"malformed part, the error names it masked", "vm", "start",
       {{"provider_params", "Region=r;SecretID=A,SecretKey=TOPSECRET1"}},
       "GetMapFromProviderParams meet illegal format param=SecretID=A,SecretKey=******"},
      {"other separators and case", "vm", "stop",
       {{"provider_params", "Region=r;SecretID=A&secretkey=TOPSECRET2"}},
       "GetMapFromProviderParams meet illegal format param=SecretID=A&secretkey=******"},
      {"malformed part, the parse error ignored and the document logged", "vpc", "create",
       {{"provider_params", "Region=r;SecretID=A SECRETKEY TOPSECRET3"}, {"name", "n"}, {"cidr_block", "10.0.0.0/16"}},
       ""},
      {"SecretKey written into location", "vpc", "create",
       {{"location", "Region=ap-guangzhou;SecretKey=TOPSECRET4"},
        {"api_secret", "SecretID=a"},
        {"name", "n"},
        {"cidr_block", "10.0.0.0/16"}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OJson input = {{"callbackParameter", "cb"}, {"guid", "guid-1"}, {"id", "res-1"}};
    input.update(c.fields);
    const HttpReply reply = service_->Call(c.plugin, c.action, OJson{{"inputs", {input}}}.dump());
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.find("TOPSECRET"), std::string::npos) << reply.body;
    const OJson answer = OJson::parse(reply.body, nullptr, false);
    if (!c.error.empty()) {
      ASSERT_TRUE(answer.is_object()) << reply.body;
      EXPECT_EQ(answer["resultMessage"], c.error);
      EXPECT_EQ(answer["results"]["outputs"][0]["errorMessage"], c.error);
    }
  }
  // location and api_secret were joined and used: the cloud was asked, in
  // that region.
  const auto calls = cloud_.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().region, "ap-guangzhou");

  const std::string log = service_->ReadLog();
  EXPECT_NE(log.find("action do with parameters"), std::string::npos);
  EXPECT_NE(log.find("illegal format param"), std::string::npos);
  EXPECT_NE(log.find("all vpcs = "), std::string::npos);
  EXPECT_EQ(log.find("TOPSECRET"), std::string::npos) << log;
}

// The cloud quotes the login password back in several JSON forms: the
// answer shows each masked, and a caller searching the log afterwards, as
// any caller may, finds no trace of it in any of them.
TEST_F(SecretsBlackBoxTest, PasswordsQuotedBackByTheCloudInAnyJsonFormReachNeitherAnswerNorLog) {
  const std::string password = "Zq9Lk/\xC3\xA9\t\x7F" "end";
  cloud_.Queue("cvm", "RunInstances", CloudAnswer::By([](const CloudCall& call) {
                 const std::string sent = call.params["LoginSettings"].value("Password", "");
                 const auto hex_past_ascii = [](JsonForm upper) {
                   return [upper](char32_t c, size_t i) { return c >= 0x7F ? upper : PlainJsonForm(c, i); };
                 };
                 const std::string every = JsonSpelling(sent, [](char32_t, size_t) { return JsonForm::kHexLower; });
                 return CloudAnswer::Fail(
                     "InvalidParameterValue",
                     "as read " + sent + "; lower " + JsonSpelling(sent, hex_past_ascii(JsonForm::kHexLower)) +
                         "; upper " + JsonSpelling(sent, hex_past_ascii(JsonForm::kHexUpper)) + "; slash " +
                         JsonSpelling(sent, [](char32_t c, size_t i) {
                           return c == '/' ? JsonForm::kShort : PlainJsonForm(c, i);
                         }) +
                         "; every " + every + "; every twice " + JsonSpelling(every, PlainJsonForm) + "; body " +
                         call.body + "; body twice " + OJson(call.body).dump());
               }));
  const OJson out = RunOne("vm", "create", VmCreateInput(password));
  ASSERT_EQ(cloud_.CallsOf("cvm", "RunInstances").size(), 1u);
  EXPECT_EQ(out["errorCode"], "1");
  const std::string error = out.value("errorMessage", "");
  EXPECT_NE(error.find("Message=as read ******; lower ******; upper ******; slash ******; every ******; every twice "
                       "******; body {"),
            std::string::npos)
      << error;

  // The stem in clear (in every form that keeps letters as they are) and
  // fully \u-escaped, at any depth of escaping; and the masked message
  // itself, which shows the search reads the lines the error went to.
  const OJson found = Run("log", "search",
                          {{{"callbackParameter", "clear"}, {"key_word", "Zq[9]Lk"}},
                           {{"callbackParameter", "escaped"}, {"key_word", R"(u005[aA][\]*u0071)"}},
                           {{"callbackParameter", "masked"}, {"key_word", "as rea[d] [*]\\{6\\}; lower [*]\\{6\\}"}}});
  ASSERT_TRUE(found.is_object()) << found;
  std::vector<std::string> hits;
  if (found["results"].is_object()) {
    for (const auto& hit : found["results"].value("outputs", OJson::array())) hits.push_back(hit["callbackParameter"]);
  }
  EXPECT_GT(std::count(hits.begin(), hits.end(), "masked"), 0) << found.dump().substr(0, 600);
  EXPECT_EQ(std::count(hits.begin(), hits.end(), "clear"), 0) << found.dump().substr(0, 600);
  EXPECT_EQ(std::count(hits.begin(), hits.end(), "escaped"), 0) << found.dump().substr(0, 600);
  const std::string log = service_->ReadLog();
  for (const char* trace : {"Zq9Lk", "u005a", "u005A"}) EXPECT_EQ(log.find(trace), std::string::npos) << trace;
}

}  // namespace
}  // namespace skarvel::testing
