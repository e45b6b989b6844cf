// Fills every plugin's action table and the plugin registry, in the fixed
// order of start-up. Called once from the entry point, before anything else.
#pragma once

namespace skarvel {

void RegisterAllPlugins();

}  // namespace skarvel
