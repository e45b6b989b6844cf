// The "log" plugin through the real binary. The service logs each request,
// its key words included, before the search runs, so the words searched for
// here are expressions that match the fixture lines but not their own text
// (zeb[r]a matches "zebra", never "zeb[r]a"), and fixtures that must not
// change sit in a backup file, which the service never writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "logging/rotating_file.h"
#include "support/service_process.h"

namespace skarvel::testing {
namespace {

using nlohmann::json;

// A backup name of an hour ago, young enough that the logger keeps it.
std::string BackupName() {
  // Every call reads the clock again, so two calls can return different names. A test that
  // compares file names must take the name once and keep it.
  return RotatingFile(RotatingFileOptions{}).BackupName(std::chrono::system_clock::now() - std::chrono::hours(1));
}

// Forty lines numbered t1 to t40. In the suite's backup they follow two other lines, so tN stands
// on line N + 2, which the detail test counts on.
std::string DetailLines() {
  std::string content;
  for (int i = 1; i <= 40; ++i) content += "time=\"t" + std::to_string(i) + "\" level=info msg=\"detail line\"\n";
  return content;
}

// One service process and one set of log files serve the whole suite. Its current log grows with
// the requests of earlier tests, so a test here must hold whichever tests ran before it.
class LogPluginTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Set before the options, which use the name as a key, and kept for the suite so that the
    // tests expect exactly the name under which the fixture was written.
    backup_ = new std::string(BackupName());
    ServiceProcess::Options options;
    options.files["logs/" + *backup_] =
        "time=\"b1\" level=error msg=\"zebra instance ins-0 failed\"\n"
        "time=\"b2\" level=info msg=\"zebra started\"\n" +
        DetailLines();
    // The two lines differ in the case of "zebra" and "instance" and in the instance number, so
    // that a search can tell them apart.
    options.files["logs/skarvel.log"] =
        "time=\"c1\" level=error msg=\"ZEBRA instance ins-1 failed\"\n"
        "time=\"c2\" level=error msg=\"zebra Instance ins-2 failed\"\n";
    service_ = new ServiceProcess(options);
  }
  static void TearDownTestSuite() {
    delete service_;
    delete backup_;
  }

  // Failures of an action also come with status 200 and show in resultCode, so the status check
  // holds for them too. A body that is not JSON makes json::parse throw, which fails the test.
  // Tests that compare the exact bytes of a reply use service_->Call directly.
  static json Call(const std::string& action, const std::string& body) {
    const HttpReply reply = service_->Call("log", action, body);
    EXPECT_EQ(reply.status, 200);
    return json::parse(reply.body);
  }

  static ServiceProcess* service_;
  static std::string* backup_;
};

ServiceProcess* LogPluginTest::service_ = nullptr;
std::string* LogPluginTest::backup_ = nullptr;

// Flattens each output into "callbackParameter|file_name|line_number|log", so whole result lists
// compare in order with one EXPECT_EQ. A missing callbackParameter leaves the first field empty,
// and missing outputs give an empty list. "results" must be an object: value() throws on null, so
// replies that fail as a whole can't be passed here. line_number must be a string, or get throws.
std::vector<std::string> HitsOf(const json& reply) {
  std::vector<std::string> hits;
  for (const auto& out : reply["results"].value("outputs", json::array())) {
    EXPECT_EQ(out["errorCode"], "0");
    EXPECT_EQ(out["errorMessage"], "");
    // The first search test sends a guid with its input "a"; this checks that it doesn't come back
    // in the outputs.
    EXPECT_FALSE(out.contains("guid"));
    hits.push_back(out.value("callbackParameter", "") + "|" + out["file_name"].get<std::string>() + "|" +
                   out["line_number"].get<std::string>() + "|" + out["log"].get<std::string>());
  }
  return hits;
}

// Covers several inputs, comma-separated expressions and the order of hits: by input first, then
// the backup before the current file, with line numbers that start again in each file.
TEST_F(LogPluginTest, SearchWithFiltersOverTheBackupAndTheCurrentFile) {
  const json reply = Call("search", R"({"inputs":[
      {"callbackParameter":"a","guid":"g","key_word":"zeb[r]a,instance","line_number":3},
      {"callbackParameter":"b","key_word":"no[t]hing here"},
      {"callbackParameter":"c","key_word":"ins[-][01],log"}]})");
  EXPECT_EQ(reply["resultCode"], "0");
  EXPECT_EQ(reply["resultMessage"], "success");
  const std::string b = *backup_;
  // Input "a" finds ZEBRA through zeb[r]a, so that match ignores case. Input "b" has no hit and
  // leaves no output at all. For "c", the word "log" occurs in neither hit's text, but it does
  // occur in a file name such as skarvel.log.
  EXPECT_EQ(HitsOf(reply), (std::vector<std::string>{
                               "a|" + b + "|1|time=\"b1\" level=error msg=\"zebra instance ins-0 failed\"",
                               "a|skarvel.log|1|time=\"c1\" level=error msg=\"ZEBRA instance ins-1 failed\"",
                               "c|" + b + "|1|time=\"b1\" level=error msg=\"zebra instance ins-0 failed\"",
                               "c|skarvel.log|1|time=\"c1\" level=error msg=\"ZEBRA instance ins-1 failed\"",
                           }));
}

// The request's own lines are in the file before its action runs, so a
// search finds the line that logged its own input.
TEST_F(LogPluginTest, ASearchFindsItsOwnRequestsLines) {
  // The marker is written without brackets on purpose: here the expression has to match its own
  // text in the logged request.
  const json reply = Call("search", R"({"inputs":[{"key_word":"own-request-marker-5"}]})");
  EXPECT_EQ(reply["resultCode"], "0");
  bool own = false;
  for (const auto& out : reply["results"].value("outputs", json::array())) {
    const std::string line = out.value("log", "");
    own = own || line.find("action do with parameters") != std::string::npos;
  }
  EXPECT_TRUE(own) << reply.dump();
}

// Compares raw bodies, so key order and spacing count too. Without hits "results" is an empty
// object with no "outputs" key, and a request without "inputs" gets the same answer.
TEST_F(LogPluginTest, NoHitsAnswerAnEmptyDocument) {
  const HttpReply reply = service_->Call("log", "search", R"({"inputs":[{"key_word":"no[t]hing here"}]})");
  EXPECT_EQ(reply.body, R"({"resultCode":"0","resultMessage":"success","results":{}})");
  EXPECT_EQ(service_->Call("log", "search", "{}").body, R"({"resultCode":"0","resultMessage":"success","results":{}})");
}

TEST_F(LogPluginTest, InvalidExpressionFailsOnlyItsInput) {
  // After JSON unescaping the second expression is ins-\( and opens a group that is never closed.
  // The valid zeb[r]a before it doesn't save the input.
  const json reply = Call("search", R"({"inputs":[{"key_word":"zeb[r]a,ins-\\("},{"callbackParameter":"x","key_word":"ins[-]2"}]})");
  EXPECT_EQ(reply["resultCode"], "1");
  // The message quotes the expression with its backslash doubled, so the parsed text holds ins-\\(
  // and the C++ literal needs four backslashes.
  EXPECT_NE(reply["resultMessage"].get<std::string>().find("key_word \"ins-\\\\(\" is not a valid regular expression"),
            std::string::npos)
      << reply["resultMessage"];
  // The overall code is 1, yet input "x" keeps its hit. The failed input adds no output, so the
  // list has exactly one entry.
  EXPECT_EQ(HitsOf(reply), std::vector<std::string>{
                               "x|skarvel.log|2|time=\"c2\" level=error msg=\"zebra Instance ins-2 failed\""});
}

TEST_F(LogPluginTest, SearchDetailOfAHitAndItsRanges) {
  // The hit a search reports leads to the same line in the detail view.
  const json hit = Call("search", R"({"inputs":[{"key_word":"zeb[r]a started"}]})")["results"]["outputs"][0];
  const json reply = Call("searchdetail", json{{"inputs",
                                                {{{"callbackParameter", "cb"},
                                                  {"file_name", hit["file_name"]},
                                                  {"line_number", hit["line_number"]},
                                                  {"relate_line_count", 1}},
                                                 {{"file_name", *backup_}, {"line_number", "20"}},
                                                 {{"file_name", "../conf/app.conf"}, {"line_number", "1"}},
                                                 {{"file_name", "/etc/hostname"}, {"line_number", "1"}},
                                                 {{"file_name", "missing.log"}, {"line_number", "1"}}}}}
                                              .dump());
  EXPECT_EQ(reply["resultCode"], "0");
  const json& outs = reply["results"]["outputs"];
  ASSERT_EQ(outs.size(), 5u);
  EXPECT_EQ(outs[0]["callbackParameter"], "cb");
  EXPECT_EQ(outs[0]["file_name"], *backup_);
  EXPECT_EQ(outs[0]["line_number"], "2");
  EXPECT_EQ(outs[0]["logs"],
            "     2\ttime=\"b2\" level=info msg=\"zebra started\"\n"
            "     3\ttime=\"t1\" level=info msg=\"detail line\"\n");
  std::string eleven;
  for (int i = 20; i <= 30; ++i) {
    eleven += "    " + std::to_string(i) + "\ttime=\"t" + std::to_string(i - 2) + "\" level=info msg=\"detail line\"\n";
  }
  EXPECT_EQ(outs[1]["logs"], eleven);
  // A path leading out of the log directory, an absolute path and a missing file get the same
  // answer: errorCode 0 and no "logs" key. The caller can't tell them apart.
  for (int i = 2; i < 5; ++i) {
    SCOPED_TRACE(outs[i]["file_name"]);
    EXPECT_EQ(outs[i]["errorCode"], "0");
    EXPECT_FALSE(outs[i].contains("logs"));
  }
}

TEST_F(LogPluginTest, SearchDetailInputChecks) {
  const HttpReply reply = service_->Call(
      "log", "searchdetail",
      R"({"inputs":[{"callbackParameter":"a","line_number":"1"},)"
      R"({"callbackParameter":"b","file_name":"x.log"},)"
      R"({"callbackParameter":"c","file_name":"skarvel.log","line_number":"1","relate_line_count":-1}]})");
  EXPECT_EQ(reply.body,
            R"({"resultCode":"1","resultMessage":"LogSearchDetailAction input LineNumber can not be empty","results":{"outputs":[)"
            R"({"callbackParameter":"a","errorCode":"1","errorMessage":"LogSearchDetailAction input finename can not be empty"},)"
            R"({"callbackParameter":"b","errorCode":"1","errorMessage":"LogSearchDetailAction input LineNumber can not be empty"},)"
            R"({"callbackParameter":"c","errorCode":"0","errorMessage":"","file_name":"skarvel.log","line_number":"1",)"
            R"("logs":"     1\ttime=\"c1\" level=error msg=\"ZEBRA instance ins-1 failed\"\n"}]}})");
}

TEST_F(LogPluginTest, WrongJsonTypeOfLineNumberFailsTheRequest) {
  // The two actions want opposite types: searchdetail takes line_number as a string, search as a
  // number. Each body sends the other's type. Such a mismatch fails the whole request, so
  // "results" is null instead of holding outputs per input.
  for (const auto& [action, body] : {std::pair{"searchdetail", R"({"inputs":[{"file_name":"skarvel.log","line_number":1}]})"},
                                     std::pair{"search", R"({"inputs":[{"key_word":"x","line_number":"1"}]})"}}) {
    SCOPED_TRACE(action);
    const json reply = Call(action, body);
    EXPECT_EQ(reply["resultCode"], "1");
    EXPECT_TRUE(reply["results"].is_null());
    // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
    // message is left open.
    EXPECT_EQ(reply["resultMessage"].get<std::string>().rfind("unmarshal http request (", 0), 0u);
  }
}

TEST_F(LogPluginTest, UnknownAction) {
  EXPECT_EQ(service_->Call("log", "grep", "{}").body,
            R"({"resultCode":"1","resultMessage":"Log plugin,action = grep not found","results":null})");
}

// With only the current file, the outputs name it and count its own lines.
TEST(LogPluginOneFileTest, OutputsNameTheCurrentFile) {
  ServiceProcess::Options options;
  options.files["logs/skarvel.log"] = "time=\"c1\" msg=\"first\"\ntime=\"c2\" msg=\"gir[a]ffe here\"\ntime=\"c3\" msg=\"giraffe\"\n";
  ServiceProcess service(options);
  const json reply = json::parse(service.Call("log", "search", R"({"inputs":[{"key_word":"gir[a]ffe\"$"}]})").body);
  EXPECT_EQ(HitsOf(reply), std::vector<std::string>{"|skarvel.log|3|time=\"c3\" msg=\"giraffe\""});
}

// Reserves the full size first, because the results run to several megabytes and would otherwise
// be copied again and again while growing.
std::string Repeat(const std::string& piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Key words that crashed the service, ran its matcher away or exhausted its
// memory: each fails its own input with a clean message (or answers), the
// input beside it still answers, and the service goes on serving. A line of
// 100 000 characters stands for a long value that the service once logged.
TEST(LogPluginHostileTest, HostileKeyWordsFailOnlyTheirInput) {
  const std::string backup = BackupName();
  ServiceProcess::Options options;
  options.files["logs/" + backup] = "time=\"l1\" level=info msg=\"" + std::string(100000, 'a') +
                                          " b c\"\n"
                                          "time=\"l2\" level=info msg=\"zebra ins-0\"\n";
  ServiceProcess service(options);
  // The lengths in the reasons are in bytes and cover the whole key word, commas included: 15000 *
  // 2 + 1 + 15000 * 2 = 60001, and the two-byte character repeated 1048576 times gives 2097152.
  // The nested repetition would stand for 1000 * 1000 copies of "a". The last case has a
  // back-reference in its second branch, but the first branch matches, so it answers.
  struct Case {
    std::string key_word;
    std::string reason;  // empty: the input answers
  } cases[] = {
      {Repeat("\\(", 15000) + "a" + Repeat("\\)", 15000), "is not a valid regular expression: it is 60001 bytes long"},
      {Repeat("\\(", 100) + "a" + Repeat("\\)", 100), "is not a valid regular expression: its groups are nested more than"},
      {Repeat("a*", 15000), "is not a valid regular expression: it is 30000 bytes long"},
      {std::string(1 << 20, 'x'), "is not a valid regular expression: it is 1048576 bytes long"},
      {Repeat("\xC3\xA9", 1 << 20), "is not a valid regular expression: it is 2097152 bytes long"},
      {"zebra" + std::string(100000, ','), "is not a valid regular expression: it is 100005 bytes long"},  // 100 000 filters
      {"\\(a\\{1000\\}\\)\\{1000\\}", "is not a valid regular expression: its repetitions make it longer than"},
      {"\\(a*\\)*\\1b", "needs more than 50000000 matching steps"},
      {"\\(.*\\)\\1\\1c", "needs more than 50000000 matching steps"},
      {"\\(zeb\\)ra ins-0\\|\\(x\\)\\2\\2", ""},
  };
  // All cases run against the same process, so each one also shows that the service survived those
  // before it.
  for (const auto& c : cases) {
    // Key words reach 2 MiB; the cut keeps the trace readable.
    SCOPED_TRACE(c.key_word.substr(0, 40));
    const auto began = std::chrono::steady_clock::now();
    const json body{{"inputs", {{{"callbackParameter", "hostile"}, {"key_word", c.key_word}},
                                {{"callbackParameter", "plain"}, {"key_word", "zeb[r]a,ins"}}}}};
    const HttpReply reply = service.Call("log", "search", body.dump());
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(60));
    ASSERT_EQ(reply.status, 200);
    const json answer = json::parse(reply.body);
    const std::string message = answer["resultMessage"];
    // The message names the key word, so this bound also proves that a huge one isn't repeated in
    // full.
    EXPECT_LT(message.size(), 4096u);
    const std::vector<std::string> hits = HitsOf(answer);
    const std::string line = "|" + backup + "|2|time=\"l2\" level=info msg=\"zebra ins-0\"";
    // Looks for single hits instead of comparing the whole list, because key words logged by
    // earlier rounds, such as the one starting with plain "zebra", may add hits from the current
    // log.
    auto has = [&](const std::string& hit) { return std::find(hits.begin(), hits.end(), hit) != hits.end(); };
    EXPECT_TRUE(has("plain" + line));
    if (c.reason.empty()) {
      EXPECT_EQ(answer["resultCode"], "0") << message;
      EXPECT_TRUE(has("hostile" + line));
    } else {
      EXPECT_EQ(answer["resultCode"], "1");
      EXPECT_EQ(message.rfind("key_word \"", 0), 0u) << message;
      EXPECT_NE(message.find(c.reason), std::string::npos) << message;
      // A failed input must leave no partial hits behind.
      EXPECT_EQ(std::count_if(hits.begin(), hits.end(), [](const std::string& h) { return h.starts_with("hostile|"); }), 0);
    }
  }
  const json after = json::parse(service.Call("log", "search", R"({"inputs":[{"key_word":"zeb[r]a"}]})").body);
  EXPECT_EQ(after["resultCode"], "0");
  const std::vector<std::string> hits = HitsOf(after);
  EXPECT_NE(std::find(hits.begin(), hits.end(), "|" + backup + "|2|time=\"l2\" level=info msg=\"zebra ins-0\""), hits.end());
}

// Many inputs with an empty key word, each answering every line of an 8 MB
// log: the first ones answer in full until the next would pass the limit of
// the request's answer; from there each fails naming the limit and answers
// nothing, and the answer stays within the limit.
TEST(LogPluginHostileTest, AnswerLimitWithManyEmptyKeyWords) {
  // A line is 25 + 2000 + 2 = 2027 bytes, so 4000 of them make about 8.1 MB. 128 MiB has room for
  // 16 such answers by text alone, which is why the test expects at least 10 and fewer than 20
  // full ones.
  const std::string line = "time=\"t\" level=info msg=\"" + std::string(2000, 'x') + "\"\n";
  constexpr std::size_t kLines = 4000;
  ServiceProcess::Options options;
  options.files["logs/" + BackupName()] = Repeat(line, kLines);
  ServiceProcess service(options);
  constexpr int kInputs = 100;  // 800 MB read, within the request's limit
  json inputs = json::array();
  for (int i = 0; i < kInputs; ++i) inputs.push_back({{"callbackParameter", "in" + std::to_string(i) + "."}, {"key_word", ""}});
  const HttpReply reply = service.Call("log", "search", json{{"inputs", inputs}}.dump());
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body.rfind(R"({"resultCode":"1","resultMessage":"key_word \"\": the answer would pass 128 MiB of text, the limit for one request)", 0), 0u)
      << reply.body.substr(0, 300);
  EXPECT_LT(reply.body.size(), std::size_t{130} << 20);
  // Every input answers all its lines or nothing, the first ones in full.
  std::vector<std::size_t> counts(kInputs);
  // The reply can pass 100 MB, so it is scanned as text instead of being built into a JSON tree.
  // Quotes inside logged lines are escaped in the reply, so they can't form this key.
  const std::string key = "\"callbackParameter\":\"in";
  for (std::size_t at = reply.body.find(key); at != std::string::npos; at = reply.body.find(key, at + key.size())) {
    // atoi reads the digits after "in" and stops at the dot that ends each callbackParameter.
    const int i = std::atoi(reply.body.c_str() + at + key.size());
    ASSERT_TRUE(i >= 0 && i < kInputs);
    ++counts[static_cast<std::size_t>(i)];
  }
  int full = 0;
  for (int i = 0; i < kInputs; ++i) {
    const std::size_t count = counts[static_cast<std::size_t>(i)];
    if (count == 0) continue;
    // At least, not exactly: an empty key word also matches the lines of the service's own current
    // log.
    EXPECT_GE(count, kLines) << i;
    // full counts the inputs answered so far. It equals i only while no earlier input was skipped,
    // so the answered inputs must form an unbroken run from 0.
    EXPECT_EQ(full, i) << "input " << i << " answers after an input that failed";
    ++full;
  }
  EXPECT_GE(full, 10);
  EXPECT_LT(full, 20);
  const json after = json::parse(service.Call("log", "search", R"({"inputs":[{"key_word":"no[t]hing"}]})").body);
  EXPECT_EQ(after["resultCode"], "0");
}

// Many detail inputs each asking for a whole 8 MB log: they share the answer
// room of the request as search inputs do, so the first ones answer their
// lines, the rest fail naming the limit, and the answer stays within it.
TEST(LogPluginHostileTest, SearchDetailInputsShareTheAnswerLimit) {
  const std::string line = "time=\"t\" level=info msg=\"" + std::string(2000, 'x') + "\"\n";
  constexpr std::size_t kLines = 4000;
  const std::string backup = BackupName();
  ServiceProcess::Options options;
  options.files["logs/" + backup] = Repeat(line, kLines);
  ServiceProcess service(options);
  constexpr int kInputs = 40;
  json inputs = json::array();
  for (int i = 0; i < kInputs; ++i) {
    inputs.push_back({{"callbackParameter", std::to_string(i)},
                      {"file_name", backup},
                      {"line_number", "1"},
                      {"relate_line_count", std::numeric_limits<std::int64_t>::max()}});
  }
  const HttpReply reply = service.Call("log", "searchdetail", json{{"inputs", inputs}}.dump());
  ASSERT_EQ(reply.status, 200);
  EXPECT_LT(reply.body.size(), std::size_t{130} << 20);
  // The answer is read as text: each output from its callbackParameter to
  // the next one's.
  const std::string limit =
      "file_name \"" + backup + "\": the answer would pass 128 MiB of text, the limit for one request; narrow the line range";
  // json(limit).dump() adds the quotes and escapes those around the file name, giving the message
  // as it stands in the raw reply.
  EXPECT_EQ(reply.body.rfind(R"({"resultCode":"1","resultMessage":)" + json(limit).dump(), 0), 0u)
      << reply.body.substr(0, 300);
  const std::string key = R"({"callbackParameter":")";
  std::vector<std::size_t> starts;
  for (std::size_t at = reply.body.find(key); at != std::string::npos; at = reply.body.find(key, at + key.size())) {
    starts.push_back(at);
  }
  // Unlike search, searchdetail returns one output for each input, failed ones included, so the
  // pieces can be matched to inputs by position.
  ASSERT_EQ(starts.size(), static_cast<std::size_t>(kInputs));
  // An end mark, so that the last output has a next start to be cut at.
  starts.push_back(reply.body.size());
  int full = 0;
  for (int i = 0; i < kInputs; ++i) {
    const std::string_view out =
        std::string_view(reply.body).substr(starts[static_cast<std::size_t>(i)], starts[i + 1u] - starts[i + 0u]);
    // The closing quote keeps input 1 from being taken for input 10.
    EXPECT_TRUE(out.starts_with(key + std::to_string(i) + "\"")) << out.substr(0, 100);
    if (out.find(R"("errorCode":"0")") != std::string_view::npos) {
      EXPECT_EQ(full, i) << "input " << i << " answers after an input that failed";
      std::size_t lines = 0;
      for (std::size_t at = out.find("\\n"); at != std::string_view::npos; at = out.find("\\n", at + 2)) ++lines;
      EXPECT_EQ(lines, kLines);
      ++full;
    } else {
      EXPECT_NE(out.find(json(limit).dump()), std::string_view::npos) << out.substr(0, 300);
      // A failed input must not carry a part of its lines.
      EXPECT_EQ(out.find(R"("logs")"), std::string_view::npos);
    }
  }
  EXPECT_GE(full, 10);
  EXPECT_LT(full, 20);
}

// With a budget too small for an answer the search is answered as busy at
// once, with no results, while a search whose answer fits is answered.
TEST(LogPluginHostileTest, AnswerPastTheMemoryBudgetIsBusy) {
  const std::string line = "time=\"t\" level=info msg=\"zebra " + std::string(1000, 'x') + "\"\n";
  ServiceProcess::Options options;
  options.env["SKARVEL_MEMORY_BUDGET"] = std::to_string(1 << 20);
  // Each zebra line is 1033 bytes, so all 2000 come to about 2 MB, twice the budget of 1048576
  // bytes set above. The single okapi line fits easily.
  options.files["logs/" + BackupName()] = Repeat(line, 2000) + "time=\"t\" level=info msg=\"rare okapi\"\n";
  ServiceProcess service(options);
  const HttpReply busy = service.Call("log", "search", R"({"inputs":[{"key_word":"zeb[r]a"}]})");
  ASSERT_EQ(busy.status, 200);
  const json answer = json::parse(busy.body);
  EXPECT_EQ(answer["resultCode"], "1");
  EXPECT_NE(answer["resultMessage"].get<std::string>().find("the service is busy"), std::string::npos) << busy.body;
  // Running out of budget fails the request as a whole, unlike the limit on the answer's text,
  // which keeps the outputs of inputs that fitted.
  EXPECT_TRUE(answer["results"].is_null());
  const json fits = json::parse(service.Call("log", "search", R"({"inputs":[{"key_word":"oka[p]i"}]})").body);
  EXPECT_EQ(fits["resultCode"], "0");
  // Exactly one hit: the brackets in oka[p]i keep the logged request from matching itself.
  EXPECT_EQ(fits["results"]["outputs"].size(), 1u);
}

}  // namespace
}  // namespace skarvel::testing
