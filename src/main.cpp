// The service's entry point: fill the plugin registry, read the
// configuration, set up the logger, then serve HTTP until killed.
#include "cloud/client.h"
#include "conf/conf.h"
#include "logging/logger.h"
#include "plugins/registration.h"
#include "server/http_server.h"

int main() {
  using namespace skarvel;
  RegisterAllPlugins();
  const AppConfig config = InitConfig("./conf/app.conf");
  Logger::Instance().Setup(RotatingFileOptions{});
  RaiseOpenFileLimit();
  cloud::InitCloudAccess();
  LogInfo("Start Skarvel Service ... ");
  const Error err = ListenAndServe(config.HttpPort);
  LogFatal("ListenAndServe meet err = %v", err);
}
