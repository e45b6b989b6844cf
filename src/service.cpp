#include "service.h"

#include "cloud/client.h"
#include "conf/conf.h"
#include "logging/logger.h"
#include "plugins/registration.h"
#include "server/http_server.h"

namespace skarvel {

void RunService() {
  // A duplicate plugin name ends the process here, before the configuration
  // is read.
  RegisterAllPlugins();
  const AppConfig config = InitConfig("./conf/app.conf");
  Logger::Instance().Setup(RotatingFileOptions{});
  RaiseOpenFileLimit();
  cloud::InitCloudAccess();
  LogInfo("Start Skarvel Service ... ");
  const Error err = ListenAndServe(config.HttpPort);
  LogFatal("ListenAndServe meet err = %v", err);
}

}  // namespace skarvel
