// The configuration reader.
#include "conf/conf.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/service_process.h"

namespace skarvel {
namespace {

using testing::MakeTempDir;
using testing::WriteFile;

// Checks the configuration reader from single lines up to the published application settings.
// lineParse is run on one line at a time, NewConfig on a whole file read back through the getters,
// and InitConfig on a missing, an incomplete and a good file. Problems in a file's content are
// reported on standard output, so two tests capture it around the call and compare the text.
TEST(LineParse, Table) {
  struct Case {
    std::string line;
    std::map<std::string, std::string> want;
  } cases[] = {
      {"httpport = 8081", {{"httpport", "8081"}}},
      {"  httpport=80=81  ", {{"httpport", "80"}}},
      {"debug", {{"debug", ""}}},
      {"p=9", {{"p", "9"}}},
      {"  # httpport=1", {}},
      {"; httpport=1", {}},
      {"   ", {}},
      {"=5", {}},
      {"Key = two words ", {{"Key", "two words"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::map<std::string, std::string> items;
    int line_no = 0;
    lineParse(line_no, c.line, items);
    EXPECT_EQ(items, c.want);
    // The counter goes up for comments and blank lines too, which keeps reported line numbers true
    // to the file.
    EXPECT_EQ(line_no, 1);
  }
}

TEST(ConfigFile, LastValueWinsAndEmptyKeysAreReportedByLine) {
  const auto dir = MakeTempDir();
  // The file has seven lines: "=oops" is the fourth, counting the comment and the blank one, and
  // "last=1" has no newline after it.
  WriteFile(dir / "app.conf", "# comment\n\nhttpport = 1\r\n=oops\nhttpport=2\n" + std::string(5000, 'x') + "\nlast=1");
  std::unique_ptr<Config> config;
  ::testing::internal::CaptureStdout();
  ASSERT_FALSE(NewConfig((dir / "app.conf").string(), config));
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The bad line is reported but does not stop the reading; later keys are still found.
  EXPECT_EQ(out, "invalid config, line:4");
  std::string port;
  EXPECT_FALSE(config->GetString("httpport", port));
  EXPECT_EQ(port, "2");
  // A line longer than the buffer arrives as pieces of 4096 bytes.
  EXPECT_EQ(config->GetIStringDefault(std::string(4096, 'x'), "missing"), "");
  // The rest of the long line: 5000 - 4096 = 904. Each piece is stored as a key with an empty
  // value, hence "" and not "missing".
  EXPECT_EQ(config->GetIStringDefault(std::string(904, 'x'), "missing"), "");
  EXPECT_EQ(config->GetIntDefault("last", 0), 1);
  EXPECT_EQ(config->GetIntDefault("httpport", 0), 2);
  EXPECT_EQ(config->GetIntDefault("nothing", 9), 9);
  std::int64_t n = 0;
  EXPECT_EQ(config->GetInt("nothing", n).text(), "key [nothing] not found");
}

TEST(InitConfig, MessagesOnStandardOutput) {
  const auto dir = MakeTempDir();
  ::testing::internal::CaptureStdout();
  const AppConfig missing = InitConfig((dir / "none.conf").string());
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(missing.HttpPort, "");
  // Only the fixed parts of the messages are compared, as a prefix here and by search below.
  EXPECT_EQ(out.rfind("parse conf error:", 0), 0u) << out;
  EXPECT_NE(out.find("\nread config file err: "), std::string::npos) << out;

  WriteFile(dir / "a.conf", "other=1\n");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(InitConfig((dir / "a.conf").string()).HttpPort, "");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "get HttpPort err: key [httpport] not found\n");

  WriteFile(dir / "b.conf", "httpport = 8081\n");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(InitConfig((dir / "b.conf").string()).HttpPort, "8081");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // InitConfig publishes the settings as well as returning them.
  EXPECT_EQ(AppConfigManager().Config.load()->HttpPort, "8081");
}

}  // namespace
}  // namespace skarvel
