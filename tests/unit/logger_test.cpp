// Log lines and the rotating log file.
#include "logging/logger.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "pipeline/pipeline.h"
#include "plugins/registration.h"
#include "service.h"
#include "support/service_process.h"

namespace skarvel {
namespace {

namespace fs = std::filesystem;

TEST(LogLine, QuotingRule) {
  struct Case {
    std::string value, written;
  } cases[] = {
      {"", ""},
      {"info", "info"},
      {"a-b.c_d/e@f^g+h9", "a-b.c_d/e@f^g+h9"},
      {"two words", "\"two words\""},
      {"k=v", "\"k=v\""},
      {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
      {"a\nb\tc\x01", "\"a\\nb\\tc\\x01\""},
      {"file.cpp:12", "\"file.cpp:12\""},
      // C1 controls and the Unicode line and paragraph separators, which
      // readers may take as line ends, are escaped; their neighbours are not.
      {"a\u0085b", "\"a\\u0085b\""},
      {"\u0080\u009f", "\"\\u0080\\u009f\""},
      {"x\u2028y\u2029", "\"x\\u2028y\\u2029\""},
      {"\u00a0\u00e9\u2027\u202f", "\"\u00a0\u00e9\u2027\u202f\""},
      // Stray bytes that look like the start or end of one stay \x escapes.
      {"\x85\xc2", "\"\\x85\\xc2\""},
      {"\xe2\x80", "\"\\xe2\\x80\""},
  };
  for (const auto& c : cases) EXPECT_EQ(LogValue(c.value), c.written) << c.value;
}

TEST(LogLine, KeyOrderAndOneLine) {
  const std::string line = FormatLogLine(LogLevel::kError, "bad\nthing", std::source_location::current());
  EXPECT_EQ(line.rfind("time=\"", 0), 0u) << line;
  const size_t level = line.find(" level=error msg=\"bad\\nthing\" func=");
  ASSERT_NE(level, std::string::npos) << line;
  EXPECT_NE(line.find(" file=\"tests/unit/logger_test.cpp:", level), std::string::npos) << line;
  EXPECT_EQ(line.find('\n'), line.size() - 1);
}

TEST(Logger, DebugLinesAreDropped) {
  ::testing::internal::CaptureStderr();  // where the log goes before it is set up
  LogDebug("debug line %v", 1);
  LogInfo("info line %v", 2);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find("debug line"), std::string::npos) << log;
  EXPECT_NE(log.find("info line 2"), std::string::npos) << log;
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A batch holds its thread's lines until it is flushed or ends; a line
// written outside any batch (another thread's, or a fatal one) first writes
// what is held, so the file keeps the order of the calls. A rotation still
// falls between two lines of one flush.
TEST(Logger, BatchHoldsLinesInOrderAndRotatesBetweenThem) {
  const auto dir = testing::MakeTempDir() / "logs";
  RotatingFileOptions options;
  options.folder = dir.string();
  Logger::Instance().Setup(options);
  const auto log = [&] { return testing::ReadFile(dir / "skarvel.log"); };
  {
    const Logger::Batch batch;
    LogInfo("first");
    LogInfo("second");
    EXPECT_EQ(log().find("first"), std::string::npos);
    Logger::Instance().FlushBatch();
    EXPECT_NE(log().find("second"), std::string::npos);
    LogInfo("third");
    std::thread([] { LogInfo("fourth, outside a batch"); }).join();
    const std::string text = log();
    ASSERT_NE(text.find("third"), std::string::npos) << text;
    EXPECT_LT(text.find("third"), text.find("fourth")) << text;
    LogInfo("fifth");
  }
  EXPECT_NE(log().find("fifth"), std::string::npos);

  const std::string line = FormatLogLine(LogLevel::kInfo, "0123456789", std::source_location::current());
  options.folder = (dir / "small").string();
  options.max_size = 2 * line.size() + 16;  // two such lines fit, three do not
  Logger::Instance().Setup(options);
  {
    const Logger::Batch batch;
    for (int i = 0; i < 3; ++i) LogInfo("0123456789");
  }
  std::vector<std::string> names = Names(dir / "small");
  ASSERT_EQ(names.size(), 2u);
  const auto lines = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n'); };
  EXPECT_EQ(lines(testing::ReadFile(dir / "small" / names[0])), 2);  // the backup: two whole lines
  EXPECT_EQ(lines(testing::ReadFile(dir / "small" / "skarvel.log")), 1);
}

TEST(RotatingFile, RotatesBeforeTheWriteThatWouldOverflowAndKeepsOneBackup) {
  const auto dir = testing::MakeTempDir() / "logs";
  auto now = std::chrono::system_clock::from_time_t(1562552104);  // 2019-07-08T02:15:04Z
  RotatingFileOptions options;
  options.folder = dir.string();
  options.max_size = 10;
  options.now = [&] { return now; };
  RotatingFile file(options);
  ASSERT_TRUE(file.Write("12345"));
  ASSERT_TRUE(file.Write("67890"));  // exactly at the limit
  EXPECT_EQ(Names(dir), std::vector<std::string>{"skarvel.log"});
  ASSERT_TRUE(file.Write("abc"));
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"skarvel-2019-07-08T02-15-04.000.log", "skarvel.log"}));
  EXPECT_EQ(testing::ReadFile(dir / "skarvel-2019-07-08T02-15-04.000.log"), "1234567890");
  EXPECT_EQ(testing::ReadFile(dir / "skarvel.log"), "abc");

  now += std::chrono::milliseconds(1500);
  ASSERT_TRUE(file.Write("defghijk"));
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"skarvel-2019-07-08T02-15-05.500.log", "skarvel.log"}));
  EXPECT_EQ(testing::ReadFile(dir / "skarvel.log"), "defghijk");

  EXPECT_FALSE(file.Write("this entry is too long"));
}

// Backups are removed only after a rotation: a start-up (the first write)
// continues the file and leaves every backup, recent or old.
TEST(RotatingFile, ExistingFileIsContinuedAndBackupsKeptUntilARotation) {
  const auto dir = testing::MakeTempDir() / "logs";
  testing::WriteFile(dir / "skarvel.log", "1234");
  testing::WriteFile(dir / "skarvel-2019-07-07T10-00-00.000.log", "recent");
  testing::WriteFile(dir / "skarvel-2019-07-08T01-00-00.000.log", "newer");
  testing::WriteFile(dir / "skarvel-2019-06-01T00-00-00.000.log", "old");
  testing::WriteFile(dir / "other.log", "not a backup");
  RotatingFileOptions options;
  options.folder = dir.string();
  options.max_size = 10;
  options.now = [] { return std::chrono::system_clock::from_time_t(1562552104); };  // 2019-07-08T02:15:04Z
  RotatingFile file(options);
  ASSERT_TRUE(file.Write("56"));
  EXPECT_EQ(testing::ReadFile(dir / "skarvel.log"), "123456");
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"other.log", "skarvel-2019-06-01T00-00-00.000.log",
                                                  "skarvel-2019-07-07T10-00-00.000.log",
                                                  "skarvel-2019-07-08T01-00-00.000.log", "skarvel.log"}));

  ASSERT_TRUE(file.Write("78901"));  // rotates: the new backup is the one kept
  EXPECT_EQ(Names(dir),
            (std::vector<std::string>{"other.log", "skarvel-2019-07-08T02-15-04.000.log", "skarvel.log"}));
  EXPECT_EQ(testing::ReadFile(dir / "skarvel-2019-07-08T02-15-04.000.log"), "123456");
}

// A log file that is already too full rotates at the first write, and only
// then are backups pruned.
TEST(RotatingFile, FullFileAtStartUpRotatesAndPrunes) {
  const auto dir = testing::MakeTempDir() / "logs";
  testing::WriteFile(dir / "skarvel.log", "123456789");
  testing::WriteFile(dir / "skarvel-2019-07-08T01-00-00.000.log", "recent");
  RotatingFileOptions options;
  options.folder = dir.string();
  options.max_size = 10;
  options.now = [] { return std::chrono::system_clock::from_time_t(1562552104); };
  RotatingFile file(options);
  ASSERT_TRUE(file.Write("ab"));
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"skarvel-2019-07-08T02-15-04.000.log", "skarvel.log"}));
  EXPECT_EQ(testing::ReadFile(dir / "skarvel.log"), "ab");
}

TEST(RegistryDeathTest, DuplicateNameExitsWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        PluginRegistry registry;
        registry.RegisterPlugin("vm", nullptr);
        registry.RegisterPlugin("vm", nullptr);
      },
      ::testing::ExitedWithCode(1), "level=fatal msg=\"cloud provider \\\\\"vm\\\\\" was registered twice\"");
}

TEST(StartupDeathTest, DuplicateRegistrationStopsBeforeTheConfigurationIsRead) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Standard output joins standard error, so a configuration message (there
  // is no conf/app.conf in the empty folder) would show in what is matched:
  // the one fatal line must be all the process wrote.
  const auto empty = testing::MakeTempDir();
  EXPECT_EXIT(
      {
        if (::chdir(empty.c_str()) != 0) std::abort();
        std::fflush(stdout);
        ::dup2(2, 1);
        RegisterAllPlugins();
        RunService();
      },
      ::testing::ExitedWithCode(1),
      // Real newline characters: a bracket expression reads no escapes.
      "^time=[^\n]* level=fatal msg=\"cloud provider \\\\\"[a-z-]+\\\\\" was registered twice\"[^\n]*\n$");
}

}  // namespace
}  // namespace skarvel
