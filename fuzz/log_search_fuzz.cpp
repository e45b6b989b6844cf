// The log plugin's search: the key word (main pattern and filters) is the
// fuzzer's, searched over a small log folder made once.
#include <cstdint>
#include <fstream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "plugins/log/log_search.h"

namespace {

// Creates the folder and its two log files, and returns its path. mkdtemp replaces the X
// characters inside dir itself, so the later paths use the real name.
std::string MakeFolder() {
  std::string dir = skarvel::fuzz::TempRoot() + "/skarvel-fuzz-logs-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) return "/nonexistent";
  std::ofstream(dir + "/skarvel.log")
      << "time=\"2026-01-02 03:04:05\" level=info msg=\"vm create guid=g-1 id=ins-1\" func=skarvel.Create file=a.cpp:1\n"
      << "time=\"2026-01-02 03:04:06\" level=error msg=\"RunInstances meet error=[x] (a|b)*\" func=f file=b.cpp:2\n"
      << "time=\"2026-01-02 03:04:07\" level=info msg=\"\\u00e9t\\u00e9 \\\\ \\\" ok\" func=g file=c.cpp:3\n";
  std::ofstream(dir + "/skarvel-2026-01-01T00-00-00.000.log")
      << "time=\"2026-01-01 00:00:00\" level=info msg=\"older\" func=h file=d.cpp:4\n";
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built on the first input only; later inputs search the same files.
  static const std::string folder = MakeFolder();
  skarvel::fuzz::Setup();
  skarvel::SearchInput input;
  input.KeyWord = std::string(skarvel::fuzz::View(data, size));
  (void)skarvel::Search(input, folder);
  return 0;
}
