// The README's "Calling the service" examples, exactly as written, through the
// real binary against the cloud stand-in: each curl request of the section is
// posted to a freshly started service, and its answer must be the JSON shown
// after it. The cloud is scripted with the ids and request id the README shows
// and knows the README's example credential, so the service's own part of the
// answer is compared in full: keys, their order, and every value.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/cloud_stand_in.h"
#include "support/service_process.h"

namespace skarvel::testing {
namespace {

struct Example {
  std::string host;  // as written in the URL
  std::string path;
  std::string body;
  std::string answer;
};

// The fenced blocks of the README's "Calling the service" section: each sh
// block that runs curl, paired with the json block that follows it.
std::vector<Example> ReadmeExamples() {
  const std::string readme = ReadFile(SKARVEL_SOURCE_DIR "/README.md");
  const std::size_t start = readme.find("\n## Calling the service\n");
  if (start == std::string::npos) return {};
  const std::size_t end = readme.find("\n## ", start + 1);
  const std::string section = readme.substr(start, end == std::string::npos ? std::string::npos : end - start);

  std::vector<Example> examples;
  const std::regex block("```(sh|json)\n([^`]*)```");
  const std::regex curl(R"(curl [^\n]*http://([^/\s]+)(/\S*) [^\n]*-d '([^']*)')");
  for (auto it = std::sregex_iterator(section.begin(), section.end(), block); it != std::sregex_iterator(); ++it) {
    const std::string kind = (*it)[1], text = (*it)[2];
    std::smatch m;
    if (kind == "sh" && std::regex_search(text, m, curl)) {
      examples.push_back({m[1], m[2], m[3], ""});
    } else if (kind == "json" && !examples.empty() && examples.back().answer.empty()) {
      examples.back().answer = text;
    }
  }
  return examples;
}

TEST(ReadmeExample, EveryRequestAnswersAsShown) {
  const std::vector<Example> examples = ReadmeExamples();
  ASSERT_EQ(examples.size(), 2u) << "the section shows a success and a failure";

  // The example runs against ./run.sh serve, which listens on conf/app.conf's port.
  const std::string conf = ReadFile(SKARVEL_SOURCE_DIR "/conf/app.conf");
  std::smatch port;
  ASSERT_TRUE(std::regex_search(conf, port, std::regex(R"(httpport\s*=\s*(\d+))")));
  for (const Example& e : examples) EXPECT_EQ(e.host, "127.0.0.1:" + port[1].str());

  // The cloud knows the README's credential and answers the README's ids.
  const OJson first = OJson::parse(examples[0].body);
  const OJson shown = OJson::parse(examples[0].answer, nullptr, false);
  ASSERT_FALSE(shown.is_discarded()) << examples[0].answer;
  const OJson& output = shown["results"]["outputs"][0];
  std::smatch credential;
  const std::string params = first["inputs"][0]["provider_params"];
  ASSERT_TRUE(std::regex_search(params, credential, std::regex("SecretID=([^;]*);SecretKey=(.*)")));
  CloudStandIn::Options cloud_options;
  cloud_options.credentials = {{credential[1], credential[2]}};
  CloudStandIn cloud(cloud_options);
  const std::string vpc_id = output["id"], route_table_id = output["route_table_id"];
  cloud.SetDefault("vpc", "CreateVpc",
                   CloudAnswer::Ok({{"Vpc", {{"VpcId", vpc_id}}}, {"RequestId", output["request_id"]}}));
  cloud.SetDefault("vpc", "DescribeVpcs", CloudAnswer::Ok({{"TotalCount", 1}, {"VpcSet", {{{"VpcId", vpc_id}}}}}));
  cloud.SetDefault("vpc", "DescribeRouteTables",
                   CloudAnswer::Ok({{"RouteTableSet", {{{"RouteTableId", route_table_id}, {"Main", true}}}}}));

  ServiceProcess::Options options;
  options.env = cloud.Env();
  ServiceProcess service(options);
  for (const Example& e : examples) {
    SCOPED_TRACE(e.path + " " + e.body);
    const HttpReply reply = service.Post(e.path, e.body);
    EXPECT_EQ(reply.status, 200);
    const OJson want = OJson::parse(e.answer, nullptr, false);
    ASSERT_FALSE(want.is_discarded()) << e.answer;
    EXPECT_EQ(OJson::parse(reply.body, nullptr, false), want) << reply.body;
  }
  for (const CloudCall& call : cloud.Calls()) EXPECT_EQ(call.rejected, "") << call.action;
  // What the section says of the log.
  EXPECT_EQ(service.ReadLog().find(credential[2].str()), std::string::npos);
}

}  // namespace
}  // namespace skarvel::testing
