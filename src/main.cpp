// The service's entry point.
#include "core/memory.h"
#include "service.h"

int main(int /*argc*/, char** argv) {
  skarvel::StartWithoutThreadCaches(argv);
  skarvel::ReturnLargeBlocksWhenFreed();
  skarvel::RunService();
}
