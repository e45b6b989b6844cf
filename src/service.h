// The service's start-up in its fixed order: fill the plugin registry and
// every action table, read the configuration, set up the logger, then serve
// HTTP until the process is killed. Returns only by ending the process.
#pragma once

namespace skarvel {

[[noreturn]] void RunService();

}  // namespace skarvel
