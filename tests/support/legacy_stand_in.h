// The legacy VPC API in the cloud stand-in: HTTPS GET /v2/index.php on
// vpc.api.qcloud.com with every parameter in the query string. It checks the
// common parameters and the HmacSHA256 signature against the test secret key
// of "SecretId" (answering the legacy error form, {"code":N,...}, when
// wrong), and records every request under the service kLegacyVpc with its
// own parameters in CloudCall::params and all of them in CloudCall::query.
//
// Scripts are those of CloudStandIn, under (kLegacyVpc, action):
//   CloudAnswer::Ok(fields)      {"code":0,"message":"","codeDesc":"Success", ...fields}
//   CloudAnswer::Fail(c, m)      {"Response":{"Error":{"Code":c,"Message":m},"RequestId":...}}
//   CloudAnswer::LegacyFail(n, c, m)  {"code":n,"message":m,"codeDesc":c}
//   Raw, Never and Drop as for the version-3.0 API.
// An action that no test scripted answers the legacy form with "InvalidAction".
//
//   cloud.Queue(kLegacyVpc, "DescribeVpcTaskResult", LegacyTask(2));
//   cloud.Queue(kLegacyVpc, "DescribeVpcTaskResult", LegacyTask(0));
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/cloud_stand_in.h"

namespace skarvel::testing {

inline constexpr const char* kLegacyVpc = "vpc-legacy";
inline constexpr const char* kLegacyVpcHost = "vpc.api.qcloud.com";

// A DescribeVpcTaskResult answer: {"data":{"status":status,"output":output}}.
CloudAnswer LegacyTask(int status, OJson output = OJson::object());

// Queues one task answer per status, in order.
void QueueTaskStatuses(CloudStandIn& cloud, const std::vector<int>& statuses);

// credentials: the known secret ids and their keys.
std::unique_ptr<CloudStandIn::Protocol> NewLegacyVpcProtocol(std::map<std::string, std::string> credentials);

}  // namespace skarvel::testing
