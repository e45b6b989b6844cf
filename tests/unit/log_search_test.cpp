// The log search over small fixture folders: words and filters, file naming,
// the folder walk, long lines, and the line ranges and path rules of the
// detail view.
#include "plugins/log/log_search.h"

#include <regex.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <limits>
#include <span>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/service_process.h"

namespace skarvel {
namespace {

namespace fs = std::filesystem;
using testing::MakeTempDir;
using testing::WriteFile;

constexpr const char* kBackup = "skarvel-2024-05-01T00-00-00.000.log";

class LogSearchTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = MakeTempDir(); }
  void TearDown() override { fs::remove_all(root_); }

  std::string Logs() const { return (root_ / "logs").string(); }
  void Put(const std::string& name, const std::string& content) const { WriteFile(root_ / "logs" / name, content); }

  // The outputs of a search as "file|line|log", one per hit.
  std::vector<std::string> Hits(const std::string& key_word) const {
    SearchInput input;
    input.KeyWord = key_word;
    input.CallBack.Parameter = "cb";
    auto [found, err] = Search(input, Logs());
    EXPECT_FALSE(err) << err.text();
    std::vector<std::string> hits;
    for (const SearchOutput& out : found.outputs) {
      EXPECT_EQ(out.CallBack.Parameter, "cb");
      EXPECT_EQ(out.Res.Code, "0");
      EXPECT_EQ(out.Res.Message, "");
      hits.push_back(out.FileName + "|" + out.Line + "|" + out.Log);
    }
    return hits;
  }

  fs::path root_;
};

const std::string kCurrent =
    "time=\"t1\" level=info msg=\"start instance ins-1\"\n"
    "time=\"t2\" level=error msg=\"ERROR on instance ins-2\"\n"
    "time=\"t3\" level=error msg=\"error on Instance ins-3\"\n"
    "time=\"t4\" level=info msg=\"payload a:time=b\"\n"
    "no time here: error instance\n";
const std::string kOld = "time=\"b1\" level=error msg=\"old error instance ins-0\"\n";

TEST_F(LogSearchTest, WordsAndFiltersOverTwoFiles) {
  Put("skarvel.log", kCurrent);
  Put(kBackup, kOld);
  const std::string b = std::string(kBackup) + "|1|";
  struct Case {
    std::string key_word;
    std::vector<std::string> hits;
  } cases[] = {
      // The main word ignores case, a filter does not.
      {"error,instance",
       {b + "time=\"b1\" level=error msg=\"old error instance ins-0\"",
        "skarvel.log|2|time=\"t2\" level=error msg=\"ERROR on instance ins-2\""}},
      // A filter sees the file name and the line number too.
      {"INSTANCE,log",
       {b + "time=\"b1\" level=error msg=\"old error instance ins-0\"",
        "skarvel.log|1|time=\"t1\" level=info msg=\"start instance ins-1\"",
        "skarvel.log|2|time=\"t2\" level=error msg=\"ERROR on instance ins-2\"",
        "skarvel.log|3|time=\"t3\" level=error msg=\"error on Instance ins-3\""}},
      {"instance,skarvel.log:3:", {"skarvel.log|3|time=\"t3\" level=error msg=\"error on Instance ins-3\""}},
      {"ins-[12]",
       {"skarvel.log|1|time=\"t1\" level=info msg=\"start instance ins-1\"",
        "skarvel.log|2|time=\"t2\" level=error msg=\"ERROR on instance ins-2\""}},
      // A later ":time=" stays in the log text.
      {"a:time", {"skarvel.log|4|time=\"t4\" level=info msg=\"payload a:time=b\""}},
      // An empty word matches every line; a line without ":time=" gives no output.
      {"", {b + "time=\"b1\" level=error msg=\"old error instance ins-0\"",
            "skarvel.log|1|time=\"t1\" level=info msg=\"start instance ins-1\"",
            "skarvel.log|2|time=\"t2\" level=error msg=\"ERROR on instance ins-2\"",
            "skarvel.log|3|time=\"t3\" level=error msg=\"error on Instance ins-3\"",
            "skarvel.log|4|time=\"t4\" level=info msg=\"payload a:time=b\""}},
      {"error,", {b + "time=\"b1\" level=error msg=\"old error instance ins-0\"",
                  "skarvel.log|2|time=\"t2\" level=error msg=\"ERROR on instance ins-2\"",
                  "skarvel.log|3|time=\"t3\" level=error msg=\"error on Instance ins-3\""}},
      {"^time=.*ins-0\"$", {b + "time=\"b1\" level=error msg=\"old error instance ins-0\""}},
      {"^level", {}},
      {"no such words", {}},
      {"error,instance,ins-9", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key_word);
    EXPECT_EQ(Hits(c.key_word), c.hits);
  }
}

TEST_F(LogSearchTest, OneFileIsNamedByItsOwnName) {
  Put("skarvel.log", kCurrent);
  EXPECT_EQ(Hits("ins-2"), std::vector<std::string>{"skarvel.log|2|time=\"t2\" level=error msg=\"ERROR on instance ins-2\""});
  fs::remove(root_ / "logs/skarvel.log");
  Put(kBackup, kOld);
  EXPECT_EQ(Hits("ins-0"), std::vector<std::string>{std::string(kBackup) + "|1|" + kOld.substr(0, kOld.size() - 1)});
}

TEST_F(LogSearchTest, InvalidExpressionsNameThemselves) {
  Put("skarvel.log", kCurrent);
  for (const std::string& key_word : std::vector<std::string>{"ins-\\(", "error,[z", "error,ins,a\\{1", std::string("err\0or", 6)}) {
    SCOPED_TRACE(key_word);
    SearchInput input;
    input.KeyWord = key_word;
    auto [found, err] = Search(input, Logs());
    ASSERT_TRUE(err);
    EXPECT_TRUE(found.outputs.empty());
    const std::string bad = key_word.substr(key_word.rfind(',') + 1);
    EXPECT_NE(err.text().find(Format("key_word %q is not a valid regular expression", bad)), std::string::npos)
        << err.text();
  }
}

// The plain search: every line through regexec, the main word without regard
// to case, each filter over "number:line" with regard to it.
std::vector<std::string> LineByLine(const std::string& content, const std::string& key_word) {
  std::vector<std::string> words;
  for (std::size_t from = 0;;) {
    const std::size_t comma = key_word.find(',', from);
    words.push_back(key_word.substr(from, comma - from));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  auto matches = [](const std::string& pattern, bool icase, const std::string& text) {
    regex_t re;
    if (::regcomp(&re, pattern.c_str(), REG_NOSUB | (icase ? REG_ICASE : 0)) != 0) {
      ADD_FAILURE() << "regcomp refuses " << pattern;
      return false;
    }
    const bool matched = ::regexec(&re, text.c_str(), 0, nullptr, 0) == 0;
    ::regfree(&re);
    return matched;
  };
  std::vector<std::string> hits;
  std::size_t number = 0;
  for (std::size_t from = 0; from < content.size();) {
    const std::size_t nl = content.find('\n', from);
    const std::string line = content.substr(from, nl - from);
    from = nl == std::string::npos ? content.size() : nl + 1;
    const std::string hit = std::to_string(++number) + ":" + line;
    bool keep = matches(words[0], true, line);
    for (std::size_t i = 1; keep && i < words.size(); ++i) keep = matches(words[i], false, hit);
    const std::size_t at = hit.find(":time=");
    if (keep && at != std::string::npos) hits.push_back("skarvel.log|" + hit.substr(0, at) + "|" + hit.substr(at + 1));
  }
  return hits;
}

// Expressions with and without a text every match must hold, each searched
// and compared with the plain search over the same lines.
TEST_F(LogSearchTest, SameHitsAsTheLineByLineSearch) {
  const std::string content =
      "time=\"t1\" level=info msg=\"Request ins-1 done\"\n"
      "time=\"t2\" level=error msg=\"request failed: ins-22\"\n"
      "time=\"t3\" level=info msg=\"REQUESTED a.b*c [x] $5 ^up\"\n"
      "time=\"t4\" level=info msg=\"abab abAB xyzzy_9 foo bar\"\n"
      "time=\"t5\" level=info msg=\"ins-333 ins-4444 zebra\"\n"
      "time=\"t6\" level=info msg=\"\xC3\xA9t\xC3\xA9 caf\xC3\xA9\"\n"
      "no time: request\n"
      "time=\"t8\" level=info msg=\"tail request\"";
  Put("skarvel.log", content);
  const char* const key_words[] = {
      // the required text found, in another case, in the middle of a class
      "request", "REQUEST", "request,failed", "request,Request", "ins-[0-9]*", "ins-[0-9]\\{3\\}", "ins-[0-9]\\{2\\} ",
      "re*quest", "r[e]quest", "\\(ab\\)\\1", "\\(ab\\)\\1,abAB", "a\\.b\\*c", "\\[x\\]", "\\$5", "\\^up", "xyzzy_9\\>",
      "\\<foo", "\\bbar\\b", "caf\xC3\xA9", "\xC3\xA9t\xC3\xA9", "zebra$", "done\"$",
      // nothing required, or a required text that anchors or alternatives surround
      "", "^time=\"t2\"", "^level", "t[0-9]\"", "req\\|zeb", "\\(fail\\|done\\)", "\\w\\W\\w", ".*", "^$", "x*",
      "[[:upper:]]\\{5\\}", "[[:lower:]]\\{5\\}", ",request", "request,", "\\(a\\)\\1\\|zebra", "ins-1\\|ins-22",
  };
  for (const char* key_word : key_words) {
    SCOPED_TRACE(key_word);
    EXPECT_EQ(Hits(key_word), LineByLine(content, key_word));
  }
}

// An input that would pass the answer limit fails, names the limit and gives
// back the room its hits took; a back-reference search that needs more than
// its budget fails the same way; neither takes anything from the room.
TEST_F(LogSearchTest, AnswerAndStepLimitsFailTheInput) {
  std::string content;
  for (int i = 0; i < 50; ++i) content += "time=\"t\" level=info msg=\"" + std::string(200, 'a') + " x b\"\n";
  Put("skarvel.log", content);
  SearchInput input;
  input.KeyWord = "";
  AnswerRoom room;
  room.left = 5000;
  auto [found, err] = Search(input, Logs(), room);
  ASSERT_TRUE(err);
  EXPECT_TRUE(found.outputs.empty());
  EXPECT_NE(err.text().find("would pass 128 MiB of text, the limit for one request"), std::string::npos) << err.text();
  EXPECT_EQ(room.left, 5000u);

  input.KeyWord = "x b";
  room.left = 50 * 400;
  auto [fits, fits_err] = Search(input, Logs(), room);
  EXPECT_FALSE(fits_err) << fits_err.text();
  EXPECT_EQ(fits.outputs.size(), 50u);
  EXPECT_LT(room.left, 50u * 400 - 50 * 200);

  // The room an answer takes is at least its JSON text, escapes included.
  Put("skarvel.log", "time=\"t\" \x01\"\\ \xC3\xA9 \xFF" + std::string(300, '\x1f') + "\n");
  input.KeyWord = "";
  AnswerRoom escaped;
  auto [hit, hit_err] = Search(input, Logs(), escaped);
  EXPECT_FALSE(hit_err) << hit_err.text();
  EXPECT_GE(kMaxAnswerBytes - escaped.left, json::Encode(hit).size());

  Put("skarvel.log", content);
  input.KeyWord = "\\(a*\\)*\\1b";
  auto [none, budget_err] = Search(input, Logs());
  ASSERT_TRUE(budget_err);
  EXPECT_TRUE(none.outputs.empty());
  EXPECT_NE(budget_err.text().find("needs more than 50000000 matching steps"), std::string::npos) << budget_err.text();
}

// The log one request reads is bounded over all its inputs: an input that
// would read past the rest fails before reading and answers nothing; an input
// that fails to compile reads nothing.
TEST_F(LogSearchTest, ReadRoomOfTheRequestFailsTheInputsPastIt) {
  const std::string content = "time=\"a\" hit one\ntime=\"b\" miss\ntime=\"c\" hit two\n";
  Put("skarvel.log", content);
  std::vector<SearchInput> inputs(4);
  inputs[0].KeyWord = "\\(";
  for (int i = 1; i < 4; ++i) {
    inputs[i].KeyWord = "hit";
    inputs[i].CallBack.Parameter = std::to_string(i);
  }
  AnswerRoom room;
  room.read_left = 2 * content.size() + content.size() / 2;
  const SearchAnswer answer = SearchAll(inputs, Logs(), room);
  ASSERT_TRUE(answer.err);
  EXPECT_NE(answer.err.text().find("key_word \"hit\": the search would read more than 1024 MiB of log, the limit for "
                                   "one request"),
            std::string::npos)
      << answer.err.text();
  SearchOutputs outputs;
  ASSERT_FALSE(json::Decode(answer.json, outputs));
  std::vector<std::string> callbacks;
  for (const SearchOutput& out : outputs.outputs) callbacks.push_back(out.CallBack.Parameter);
  EXPECT_EQ(callbacks, (std::vector<std::string>{"1", "1", "2", "2"}));
  EXPECT_EQ(room.read_left, content.size() / 2);
}

// The answer's buffer is held under the memory budget: with no room there
// within the wait the request fails as busy and answers nothing; room given
// back during the wait lets it go on. Nothing stays held afterwards.
TEST_F(LogSearchTest, AnswerWaitsForTheMemoryBudgetThenIsBusy) {
  std::string content;
  for (int i = 0; i < 1000; ++i) content += "time=\"t\" level=info msg=\"" + std::string(150, 'm') + "\"\n";
  Put("skarvel.log", content);
  MemoryBudget budget(1 << 20);
  const std::uint64_t taken = budget.capacity() - budget.capacity() / 16 - 1000;  // large leases find 1000 bytes
  auto held = budget.Acquire(taken, MemoryBudget::Clock::now());
  ASSERT_TRUE(held.ok());
  std::vector<SearchInput> inputs(2);  // both would answer every line
  AnswerRoom room;
  room.budget = &budget;
  room.budget_wait = std::chrono::milliseconds(50);
  const SearchAnswer busy = SearchAll(inputs, Logs(), room);
  EXPECT_TRUE(busy.busy);
  EXPECT_EQ(busy.json, "");
  EXPECT_NE(busy.err.text().find("the service is busy"), std::string::npos) << busy.err.text();
  EXPECT_EQ(busy.lease.bytes(), 0u);
  EXPECT_EQ(budget.held(), taken);

  room = AnswerRoom{};
  room.budget = &budget;
  room.budget_wait = std::chrono::seconds(20);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    held->Release();
  });
  {
    const SearchAnswer answer = SearchAll(std::span(inputs.data(), 1), Logs(), room);
    release.join();
    EXPECT_FALSE(answer.busy);
    EXPECT_FALSE(answer.err) << answer.err.text();
    SearchOutputs outputs;
    ASSERT_FALSE(json::Decode(answer.json, outputs));
    EXPECT_EQ(outputs.outputs.size(), 1000u);
    EXPECT_GE(answer.lease.bytes(), answer.json.size());
    EXPECT_EQ(budget.held(), answer.lease.bytes());
  }
  EXPECT_EQ(budget.held(), 0u);
}

TEST_F(LogSearchTest, FolderWalk) {
  const std::string line = "time=\"x\" needle\n";
  Put("b.log", line);
  Put("a.log", line);
  Put(".hidden.log", line);
  Put("notes.txt", line);
  Put("old.log/x.txt", line);
  Put("old.log/.z", line);
  Put("old.log/sub/y.log", line);
  Put("plain/c.log", line);
  WriteFile(root_ / "outside.log", line);
  fs::create_symlink(root_ / "outside.log", root_ / "logs/link.log");
  fs::create_directory_symlink(root_ / "logs/old.log", root_ / "logs/linked.log");
  ASSERT_EQ(::mkfifo((root_ / "logs/fifo.log").c_str(), 0600), 0);  // reading it would block
  EXPECT_EQ(Hits("needle"), (std::vector<std::string>{
                                "a.log|1|time=\"x\" needle", "b.log|1|time=\"x\" needle",
                                "old.log/.z|1|time=\"x\" needle", "old.log/sub/y.log|1|time=\"x\" needle",
                                "old.log/x.txt|1|time=\"x\" needle"}));
}

TEST_F(LogSearchTest, NoFolderOrNoFilesGiveNoHits) {
  EXPECT_TRUE(Hits("").empty());
  Put("notes.txt", "time=\"x\" needle\n");
  EXPECT_TRUE(Hits("").empty());
}

// A line far longer than a read block, lines across block boundaries, and a
// last line without a line break.
TEST_F(LogSearchTest, LinesAcrossReadBlocks) {
  std::string content = "time=\"x\" " + std::string(3 << 20, 'a') + "\n";
  std::vector<std::string> want;
  for (int i = 2; i <= 60000; ++i) {
    const std::string line = "time=\"" + std::to_string(i) + "\" " + (i % 1000 == 0 ? "needle" : "hay") + " pad pad pad";
    content += line + "\n";
    if (i % 1000 == 0) want.push_back("skarvel.log|" + std::to_string(i) + "|" + line);
  }
  content += "time=\"last\" needle";
  want.push_back("skarvel.log|60001|time=\"last\" needle");
  Put("skarvel.log", content);
  EXPECT_EQ(Hits("needle"), want);
}

// Hit texts are taken in pieces of 4096 bytes; a piece that holds ":time="
// counts as a hit of its own, and a character cut in two still encodes as
// valid JSON.
TEST_F(LogSearchTest, LongHitTextsComeInPieces) {
  // Hit text "1:" + line; the two bytes of "é" sit at offsets 4095 and 4096.
  std::string line = "time=\"x\" " + std::string(4095 - 2 - 9, 'a') + "é" + std::string(100, 'b') + ":time=tail";
  Put("skarvel.log", line + "\n");
  SearchInput input;
  input.KeyWord = "tail";
  auto [found, err] = Search(input, Logs());
  ASSERT_FALSE(err);
  ASSERT_EQ(found.outputs.size(), 2u);
  EXPECT_EQ(found.outputs[0].Line, "1");
  // The first piece ends in the first byte of "é", which the answer gives as
  // U+FFFD.
  EXPECT_EQ(found.outputs[0].Log, line.substr(0, 4093) + "\xEF\xBF\xBD");
  EXPECT_EQ(found.outputs[1].FileName, "skarvel.log");
  EXPECT_EQ(found.outputs[1].Log, "time=tail");
  AnswerRoom room;
  const SearchAnswer answer = SearchAll(std::span(&input, 1), Logs(), room);
  const auto parsed = nlohmann::json::parse(answer.json);  // throws on invalid JSON
  EXPECT_EQ(parsed["outputs"][0]["log"].get<std::string>().substr(4093), "\xEF\xBF\xBD");
}

// The answer is written as text straight from the lines; it must read as the
// record writer would write the same records: keys in order, empty ones left
// out, every escape of the service's JSON. Heads that hold ":time=" in a file
// name or give no line number take the other ways through a hit text.
TEST_F(LogSearchTest, AnswerTextIsTheRecordWritersText) {
  const std::string q = "time=\"q\" say \"hi\" \\ tab\there <b>&amp; \x01\x1f\x7f";
  const std::string u = "time=\"u\" caf\xC3\xA9 \xE2\x80\xA8 \xFF\xFE end";
  Put("skarvel.log", q + "\n" + u + "\n:time=no line number\n");
  std::vector<SearchInput> inputs(3);
  inputs[0].KeyWord = "";
  inputs[0].CallBack.Parameter = "cb \"1\" <&>";
  inputs[1].KeyWord = "inside";
  inputs[2].KeyWord = "\\(";  // fails, answers nothing
  const std::string cb = inputs[0].CallBack.Parameter;
  struct Hit {
    std::string callback, file, line, log;
  };
  struct Round {
    std::string second_file;  // none: one file, whose hit texts carry no name
    std::vector<Hit> want;
  } rounds[] = {
      {"", {{cb, "skarvel.log", "1", q}, {cb, "skarvel.log", "2", u}, {cb, "3", "", "time=no line number"}}},
      {"x:time=y.log",
       {{cb, "skarvel.log", "1", q},
        {cb, "skarvel.log", "2", u},
        {cb, "skarvel.log", "3", "time=no line number"},
        {cb, "skarvel.log", "x", "time=y.log:1:time=\"z\" inside"},
        {"", "skarvel.log", "x", "time=y.log:1:time=\"z\" inside"}}},
  };
  for (const Round& round : rounds) {
    SCOPED_TRACE(round.second_file);
    if (!round.second_file.empty()) Put(round.second_file, "time=\"z\" inside\n");
    SearchOutputs want;
    for (const Hit& hit : round.want) {
      SearchOutput& out = want.outputs.emplace_back();
      out.CallBack.Parameter = hit.callback;
      out.Res.Code = "0";
      out.FileName = hit.file;
      out.Line = hit.line;
      out.Log = hit.log;
    }
    AnswerRoom room;
    const SearchAnswer answer = SearchAll(inputs, Logs(), room);
    EXPECT_TRUE(answer.err);
    EXPECT_EQ(answer.json, json::Encode(want));
    EXPECT_EQ(kMaxAnswerBytes - room.left, answer.json.size());
  }
  AnswerRoom room;
  EXPECT_EQ(SearchAll({}, Logs(), room).json, "{}");
}

std::string Numbered(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) {
    char head[32];
    std::snprintf(head, sizeof head, "%6d\t", i);
    text += head + std::string("line ") + std::to_string(i) + (i == 35 ? "" : "\n");
  }
  return text;
}

class SearchDetailTest : public LogSearchTest {
 protected:
  void SetUp() override {
    LogSearchTest::SetUp();
    std::string content;
    for (int i = 1; i <= 35; ++i) content += "line " + std::to_string(i) + (i == 35 ? "" : "\n");
    Put("skarvel.log", content);
    Put("old.log/x.txt", "line 1\n");
  }
  std::string Detail(const std::string& file, const std::string& line, std::int64_t count = 0) const {
    SearchDetailInput input;
    input.FileName = file;
    input.LineNumber = line;
    input.RelateLineCount = count;
    return SearchDetail(input, Logs());
  }
};

TEST_F(SearchDetailTest, Ranges) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::string line;
    std::int64_t count;
    std::string want;
  } cases[] = {
      {"20", 0, Numbered(20, 30)},
      {"1", 2, Numbered(1, 3)},
      {"+3", 1, Numbered(3, 4)},
      {"30", 0, Numbered(30, 35)},  // the last line keeps no line break
      {"35", 5, Numbered(35, 35)},
      {"36", 0, ""},
      {"7", -3, Numbered(7, 7)},
      {"2", kMax, Numbered(2, 35)},                  // n + count saturates
      {"99999999999999999999", 5, ""},               // out of range: past any end
      {std::to_string(kMax), kMax, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line + " +" + std::to_string(c.count));
    EXPECT_EQ(Detail("skarvel.log", c.line, c.count), c.want);
  }
}

// The inputs of one request share its answer and read room: a range whose
// lines would pass what is left fails naming the limit and takes nothing, so
// a smaller range after it still fits.
TEST_F(SearchDetailTest, RoomOfTheRequestIsSharedByItsInputs) {
  auto input = [](const std::string& line, std::int64_t count) {
    SearchDetailInput in;
    in.FileName = "skarvel.log";
    in.LineNumber = line;
    in.RelateLineCount = count;
    return in;
  };
  MemoryBudget budget(64 << 20);
  MemoryBudget::Lease lease = budget.Empty();
  AnswerRoom room;
  room.left = 400;
  auto [some, some_err] = SearchDetail(input("1", 2), Logs(), room, &lease);
  EXPECT_FALSE(some_err);
  EXPECT_EQ(some, Numbered(1, 3));
  const std::size_t after_first = room.left;
  const std::uint64_t held_after_first = lease.bytes();
  EXPECT_LT(after_first, 400u - some.size());

  auto [none, none_err] = SearchDetail(input("1", 30), Logs(), room, &lease);
  ASSERT_TRUE(none_err);
  EXPECT_EQ(none_err.text(), "file_name \"skarvel.log\": the answer would pass 128 MiB of text, the limit for one "
                             "request; narrow the line range");
  EXPECT_EQ(none, "");
  EXPECT_EQ(room.left, after_first);
  EXPECT_EQ(lease.bytes(), held_after_first);  // the dropped text holds no room

  auto [two, two_err] = SearchDetail(input("34", 1), Logs(), room, &lease);
  EXPECT_FALSE(two_err);
  EXPECT_EQ(two, Numbered(34, 35));
  // The texts are held under the budget.
  EXPECT_GE(lease.bytes(), some.size() + two.size());
  EXPECT_EQ(budget.held(), lease.bytes());
  lease.Release();

  // A budget without room within the wait leaves the request busy.
  auto full = budget.Acquire(budget.capacity() - budget.capacity() / 16 - 1000, MemoryBudget::Clock::now());
  ASSERT_TRUE(full.ok());
  AnswerRoom tight;
  tight.budget = &budget;
  tight.budget_wait = std::chrono::milliseconds(20);
  auto [busy, busy_err] = SearchDetail(input("1", 2), Logs(), tight, &lease);
  EXPECT_TRUE(tight.busy);
  EXPECT_NE(busy_err.text().find("the service is busy"), std::string::npos) << busy_err.text();
  EXPECT_EQ(busy, "");
  EXPECT_EQ(lease.bytes(), 0u);

  AnswerRoom reads;
  reads.read_left = 20;
  auto [cut, cut_err] = SearchDetail(input("1", 0), Logs(), reads, nullptr);
  ASSERT_TRUE(cut_err);
  EXPECT_NE(cut_err.text().find("the detail would read more than 1024 MiB of log, the limit for one request"),
            std::string::npos)
      << cut_err.text();
  EXPECT_EQ(cut, "");
  EXPECT_EQ(reads.read_left, 20u);
}

TEST_F(SearchDetailTest, RangesBeforeLineOneGiveOneLineMessage) {
  for (const std::string& line : std::vector<std::string>{"0", "-5", "abc", " 20", "20x", "-99999999999999999999"}) {
    SCOPED_TRACE(line);
    const std::string text = Detail("skarvel.log", line);
    EXPECT_NE(text.find("is invalid"), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), text.size() - 1);
  }
}

TEST_F(SearchDetailTest, NamesThatLeaveTheFolderAreMissingFiles) {
  WriteFile(root_ / "secret.log", "line 1\n");
  fs::create_symlink(root_ / "secret.log", root_ / "logs/link.log");
  fs::create_directory_symlink(root_, root_ / "logs/up.log");
  ASSERT_EQ(::mkfifo((root_ / "logs/fifo.log").c_str(), 0600), 0);
  struct Case {
    std::string file;
    std::string want;
  } cases[] = {
      {"old.log/x.txt", Numbered(1, 1)},  // as a search names it
      {"./skarvel.log", Numbered(1, 2)},
      {"old.log//x.txt", Numbered(1, 1)},
      {(root_ / "logs/skarvel.log").string(), ""},
      {"../secret.log", ""},
      {"old.log/../skarvel.log", ""},
      {"..", ""},
      {std::string("skarvel.log\0x", 13), ""},
      {"link.log", ""},
      {"up.log/secret.log", ""},
      {"fifo.log", ""},
      {"old.log", ""},
      {"missing.log", ""},
      {".", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(Detail(c.file, "1", 1), c.want);
  }
}

}  // namespace
}  // namespace skarvel
