// The "log" plugin: lets the platform look into the service's own log folder.
// "search" finds the lines that match a word (a POSIX basic regular
// expression, without regard to case) and pass every filter (the same, with
// regard to case); "searchdetail" returns a numbered range of lines of one
// file around a hit. The folder is read by the service itself, never through
// a shell or another program, and no path outside it is ever opened.
//
// The files are those the logger writes (skarvel.log and its backups) and are
// read as they stand at that moment while the logger may be appending to
// them. Nothing is kept between requests; all functions are thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/error.h"
#include "core/memory_budget.h"
#include "json/record.h"
#include "plugins/common/frame.h"
#include "pipeline/pipeline.h"

namespace skarvel {

// The folder searched, under the working directory.
inline constexpr std::string_view kLogFolder = "logs";

struct SearchInput {
  CallBackParameter CallBack;
  std::string Guid;     // not used
  std::string KeyWord;  // the main word, then the filters, joined by ","
  std::int64_t LineNumber = 0;  // not used
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&SearchInput::CallBack), json::Field("guid", &SearchInput::Guid),
                      json::Field("key_word", &SearchInput::KeyWord),
                      json::Field("line_number", &SearchInput::LineNumber)};
  }
};
using SearchInputs = Inputs<SearchInput>;

// One hit: the file holding the line, the line's number and the line from
// its "time=" on.
struct SearchOutput {
  CallBackParameter CallBack;
  Result Res;
  std::string FileName;
  std::string Line;
  std::string Log;
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&SearchOutput::CallBack), json::Embed(&SearchOutput::Res),
                      json::Field("file_name", &SearchOutput::FileName),
                      json::Field("line_number", &SearchOutput::Line),
                      json::Field("log", &SearchOutput::Log)};
  }
};
using SearchOutputs = Outputs<SearchOutput>;

struct SearchDetailInput {
  CallBackParameter CallBack;
  std::string FileName;    // below the log folder
  std::string LineNumber;  // the first line wanted, a decimal number as text
  std::int64_t RelateLineCount = 0;  // how many lines after it; 0 means 10
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&SearchDetailInput::CallBack), json::Field("file_name", &SearchDetailInput::FileName),
                      json::Field("line_number", &SearchDetailInput::LineNumber),
                      json::Field("relate_line_count", &SearchDetailInput::RelateLineCount)};
  }
};

struct SearchDetailOutput {
  CallBackParameter CallBack;
  Result Res;
  std::string FileName;
  std::string LineNumber;
  std::string Logs;  // the numbered lines
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&SearchDetailOutput::CallBack), json::Embed(&SearchDetailOutput::Res),
                      json::Field("file_name", &SearchDetailOutput::FileName),
                      json::Field("line_number", &SearchDetailOutput::LineNumber),
                      json::Field("logs", &SearchDetailOutput::Logs)};
  }
};

// What one request may cost over all its inputs: the answer text it gathers
// (counted as its JSON is written) and the bytes of log it reads. An input
// whose hits would pass the answer room fails, and the room its hits took
// goes back to the inputs after it; an input that would read past the rest
// of the read room fails before it reads anything.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{128} << 20;
inline constexpr std::uint64_t kMaxReadBytes = std::uint64_t{1} << 30;
// How long a request waits for the memory budget to give its answer room;
// then it is answered as busy.
inline constexpr std::chrono::milliseconds kBudgetWait{10000};
struct AnswerRoom {
  std::size_t left = kMaxAnswerBytes;
  std::uint64_t read_left = kMaxReadBytes;
  MemoryBudget* budget = &MemoryBudget::Process();
  std::chrono::milliseconds budget_wait = kBudgetWait;
  bool busy = false;  // set when the budget gave no room within the wait
};

// The answer of "search" to its inputs: the JSON text of their SearchOutputs
// (each input's hits in turn, written straight from the lines read), and the
// error of the last input that failed. When the budget gives the answer no
// room within the wait, the request fails as a whole: busy, no text.
struct SearchAnswer {
  std::string json;
  Error err;
  bool busy = false;
  MemoryBudget::Lease lease;  // the room the text holds
};
SearchAnswer SearchAll(std::span<const SearchInput> inputs, const std::string& folder, AnswerRoom& room);

// The hits of one input in the files of folder, in file and line order (the
// records SearchAll writes, read back). An
// invalid regular expression, one over the limits of an expression, a search
// over its matching budget and an answer over the room left are errors; a
// folder or file that cannot be read gives no hits.
std::pair<SearchOutputs, Error> Search(const SearchInput& input, const std::string& folder, AnswerRoom& room);
std::pair<SearchOutputs, Error> Search(const SearchInput& input, const std::string& folder = std::string(kLogFolder));

// The lines LineNumber to LineNumber + RelateLineCount of one file of folder,
// each as its number right-aligned in six places, a tab and the line. A
// missing file, or a name that would leave the folder, gives an empty text; a
// range that starts before line 1 gives a one-line message in place of lines.
// Lines whose output would pass the answer room, or a read past the read
// room, fail and take nothing from the room.
// The text's buffer is held by lease (when given) under the memory budget,
// which may leave it busy: then room.busy is set. A text not answered (an
// error, a read that fails) leaves the lease as it was.
std::pair<std::string, Error> SearchDetail(const SearchDetailInput& input, const std::string& folder,
                                           AnswerRoom& room, MemoryBudget::Lease* lease);
std::string SearchDetail(const SearchDetailInput& input, const std::string& folder = std::string(kLogFolder));

class LogSearchAction final : public Action {
 public:
  ActionResult ReadParam(const Body* body) const override;
  ActionResult Do(const Document& document) const override;
  ActionShape Shape() const override { return ShapeOf<SearchInputs, SearchOutputs>(); }
};

// "searchdetail": one output per input, as the action frame makes them, the
// inputs sharing the request's room.
class LogSearchDetailAction final : public Action {
 public:
  ActionResult ReadParam(const Body* body) const override;
  ActionResult Do(const Document& document) const override;
  ActionShape Shape() const override {
    return ShapeOf<Inputs<SearchDetailInput>, Outputs<SearchDetailOutput>>();
  }
};

// The worker of "searchdetail" for one input.
Error searchDetail(const SearchDetailInput& input, SearchDetailOutput& output, AnswerRoom& room,
                   MemoryBudget::Lease* lease);

std::unique_ptr<Plugin> NewLogPlugin();

}  // namespace skarvel
