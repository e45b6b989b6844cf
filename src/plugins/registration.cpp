/*
 * Builds each plugin through its factory function and hands it to the registry under the text name
 * passed beside it. The factories take no arguments, so no plugin is given another one here, and
 * the sequence of calls alone sets the registration order.
 */
#include "plugins/registration.h"

#include "plugins/bs_security_group/bs_security_group.h"
#include "plugins/bucket/bucket.h"
#include "plugins/cbs/cbs.h"
#include "plugins/clb/clb.h"
#include "plugins/clb_target/clb_target.h"
#include "plugins/eip/eip.h"
#include "plugins/elastic_nic/elastic_nic.h"
#include "plugins/log/log_search.h"
#include "plugins/mariadb/mariadb.h"
#include "plugins/nat_gateway/nat_gateway.h"
#include "plugins/peering_connection/peering_connection.h"
#include "pipeline/pipeline.h"
#include "plugins/mysql/mysql.h"
#include "plugins/redis/redis.h"
#include "plugins/route_policy/route_policy.h"
#include "plugins/route_table/route_table.h"
#include "plugins/security_group/security_group.h"
#include "plugins/security_policy/security_policy.h"
#include "plugins/storage/storage.h"
#include "plugins/subnet/subnet.h"
#include "plugins/user/user.h"
#include "plugins/vm/vm.h"
#include "plugins/vpc/vpc.h"

namespace skarvel {

// A new plugin needs its header included above, one call here, and its name added to the order
// list below. Each factory's result is a temporary passed straight on, so this function keeps no
// plugin itself.
void RegisterAllPlugins() {
  // Plugins are registered here, each at its place in the fixed order:
  // vm, storage, security-group, security-policy, subnet, nat-gateway, vpc,
  // peering-connection, route-table, mysql, redis, log, elastic-nic, eip,
  // mariadb, route-policy, clb, cbs, clb-target, bucket, user, and last the
  // business plugin bs-security-group.
  RegisterPlugin("vm", NewVmPlugin());
  RegisterPlugin("storage", NewStoragePlugin());
  RegisterPlugin("security-group", NewSecurityGroupPlugin());
  RegisterPlugin("security-policy", NewSecurityPolicyPlugin());
  RegisterPlugin("subnet", NewSubnetPlugin());
  RegisterPlugin("nat-gateway", NewNatGatewayPlugin());
  RegisterPlugin("vpc", NewVpcPlugin());
  RegisterPlugin("peering-connection", NewPeeringConnectionPlugin());
  RegisterPlugin("route-table", NewRouteTablePlugin());
  RegisterPlugin("mysql", NewMysqlPlugin());
  // The name is a plain string that nothing here ties to the factory, so a mismatched pair would
  // still compile.
  RegisterPlugin("redis", NewRedisPlugin());
  RegisterPlugin("log", NewLogPlugin());
  RegisterPlugin("elastic-nic", NewElasticNicPlugin());
  RegisterPlugin("eip", NewEIPPlugin());
  RegisterPlugin("mariadb", NewMariadbPlugin());
  // The factory fills the table with "create" and "terminate" before it returns, so the plugin is
  // registered with both actions in place.
  RegisterPlugin("route-policy", NewRoutePolicyPlugin());
  RegisterPlugin("clb", NewClbPlugin());
  RegisterPlugin("cbs", NewCbsPlugin());
  RegisterPlugin("clb-target", NewClbTargetPlugin());
  RegisterPlugin("bucket", NewBucketPlugin());
  RegisterPlugin("user", NewUserPlugin());
  // Registered under its own name, apart from "security-group" above, with a separate factory.
  RegisterPlugin("bs-security-group", NewBussinessSecurityGroupPlugin());
}

}  // namespace skarvel
