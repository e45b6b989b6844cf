// The mix of requests the load test and the load benchmark send: a cheap
// "vpc" "create" that reuses a VPC (two cloud calls), and a "vm" "create"
// whose machine runs from its first query, so it sleeps once in its poll.
#pragma once

#include <string>

#include "support/cloud_stand_in.h"
#include "support/raw_http.h"

namespace skarvel::testing {

// Scripts the stand-in's answers for both kinds of request.
inline void ScriptRequestMix(CloudStandIn& cloud) {
  cloud.SetDefault("vpc", "DescribeVpcs", CloudAnswer::Ok({{"TotalCount", 1}, {"VpcSet", {{{"VpcId", "vpc-old"}}}}}));
  cloud.SetDefault("vpc", "DescribeRouteTables",
                   CloudAnswer::Ok({{"RouteTableSet", {{{"RouteTableId", "rtb-1"}, {"Main", true}}}}}));
  cloud.SetDefault("cvm", "RunInstances", CloudAnswer::Ok({{"InstanceIdSet", {"ins-1"}}}));
  cloud.SetDefault("cvm", "DescribeInstances",
                   CloudAnswer::Ok({{"TotalCount", 1},
                                    {"InstanceSet",
                                     {{{"InstanceId", "ins-1"}, {"InstanceState", "RUNNING"}, {"CPU", 2}, {"Memory", 4},
                                       {"PrivateIpAddresses", {"10.0.0.5"}}}}}}));
}

inline std::string MixRequest(const std::string& path, const OJson& input) {
  return RawRequest("POST", path, OJson{{"inputs", {input}}}.dump());
}

// The whole HTTP request of the cheap kind.
inline std::string CheapMixRequest() {
  return MixRequest("/qcloud/v1/vpc/create", {{"callbackParameter", "cb"},
                                               {"guid", "g-1"},
                                               {"provider_params", CloudStandIn::ProviderParams()},
                                               {"id", "vpc-old"},
                                               {"name", "net"},
                                               {"cidr_block", "10.0.0.0/16"}});
}

// A "vm" "create" input that buys one machine with the login password given.
inline OJson VmCreateInput(const std::string& password = "Abcdefgh1234") {
  return {{"callbackParameter", "cb"}, {"guid", "g-vm"}, {"seed", "s-vm"},
          {"provider_params", CloudStandIn::ProviderParams() + ";AvailableZone=ap-guangzhou-3"},
          {"vpc_id", "vpc-1"}, {"subnet_id", "subnet-1"}, {"instance_type", "S5.MEDIUM4"},
          {"image_id", "img-1"}, {"system_disk_size", "50"}, {"instance_charge_type", "POSTPAID_BY_HOUR"},
          {"password", password}};
}

// The whole HTTP request of the kind that waits.
inline std::string WaitingMixRequest() { return MixRequest("/qcloud/v1/vm/create", VmCreateInput()); }

}  // namespace skarvel::testing
