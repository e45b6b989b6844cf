// The "clb" plugin: application load balancers of the clb service. Create
// makes a public ("external_lb") or VPC-internal ("internal_lb") load
// balancer, or reuses the one named by id, waits until the cloud reports it
// ready and answers its id and first virtual IP; terminate deletes it (one
// already gone counts as deleted). Also the client builder and the lookup
// that the back-end plugin ("clb-target") builds on.
//
// Stateless: the action table is filled once at start-up and only read
// afterwards; every input builds its own client. The wait sleeps the
// request's own thread through the cloud layer's one wait seam.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "cloud/client.h"
#include "core/error.h"
#include "core/error_or.h"
#include "pipeline/pipeline.h"
#include "plugins/common/frame.h"

namespace skarvel {

struct CreateClbInput {
  CallBackParameter CallBack;
  std::string Guid;
  std::string ProviderParams;
  std::string Name;
  std::string Type;  // "external_lb" or "internal_lb", exact case
  std::string VpcId;
  std::string SubnetId;  // internal_lb only
  std::string Id;        // an existing load balancer to reuse
  std::string Location;
  std::string APISecret;
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&CreateClbInput::CallBack),
                      json::Field("guid", &CreateClbInput::Guid),
                      json::Field("provider_params", &CreateClbInput::ProviderParams),
                      json::Field("name", &CreateClbInput::Name),
                      json::Field("type", &CreateClbInput::Type),
                      json::Field("vpc_id", &CreateClbInput::VpcId),
                      json::Field("subnet_id", &CreateClbInput::SubnetId),
                      json::Field("id", &CreateClbInput::Id),
                      json::Field("location", &CreateClbInput::Location),
                      json::Field("api_secret", &CreateClbInput::APISecret)};
  }
};

struct CreateClbOutput {
  CallBackParameter CallBack;
  Result Res;
  std::string Guid;
  std::string Id;
  std::string Vip;
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&CreateClbOutput::CallBack), json::Embed(&CreateClbOutput::Res),
                      json::Field("guid", &CreateClbOutput::Guid), json::Field("id", &CreateClbOutput::Id),
                      json::Field("vip", &CreateClbOutput::Vip)};
  }
};

struct TerminateClbInput {
  CallBackParameter CallBack;
  std::string Guid;
  std::string ProviderParams;
  std::string Id;
  std::string Location;
  std::string APISecret;
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&TerminateClbInput::CallBack),
                      json::Field("guid", &TerminateClbInput::Guid),
                      json::Field("provider_params", &TerminateClbInput::ProviderParams),
                      json::Field("id", &TerminateClbInput::Id),
                      json::Field("location", &TerminateClbInput::Location),
                      json::Field("api_secret", &TerminateClbInput::APISecret)};
  }
};

struct TerminateClbOutput {
  CallBackParameter CallBack;
  Result Res;
  std::string Guid;
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&TerminateClbOutput::CallBack), json::Embed(&TerminateClbOutput::Res),
                      json::Field("guid", &TerminateClbOutput::Guid)};
  }
};

// The summary of one load balancer.
struct ClbDetail {
  std::string Id;            // the id asked for
  std::string Vip;           // its first virtual IP, empty when it has none
  std::uint64_t Status = 0;  // 1: ready
  std::string Name;
};

std::unique_ptr<Plugin> NewClbPlugin();

// A client of the clb API for the region and credential. Makes no call and
// does not fail.
cloud::Client createClbClient(const std::string& region, const std::string& secret_id, const std::string& secret_key);

// One DescribeLoadBalancers for the id. An empty answer means absent (no
// error); a cloud error is passed on unchanged and not logged.
ErrorOr<std::optional<ClbDetail>> queryClbDetailById(const cloud::Client& client, const std::string& id);

// Queries at once, then every 10 seconds, until the load balancer reports
// Status 1: at most 30 queries, a sleep after each that is not ready, then
// "wait lb(%s) ready timeout". A query error ends the wait with it, an absent
// load balancer with "lb(%s) not found".
ErrorOr<ClbDetail> waitClbReady(const cloud::Client& client, const std::string& id);

// "external_lb" gives "OPEN", "internal_lb" gives "INTERNAL"; anything else empty.
std::string getLoadBalanceType(const std::string& type);

// The workers, one input each (exposed for tests).
Error createClb(CreateClbInput& input, CreateClbOutput& output);
Error terminateClb(TerminateClbInput& input, TerminateClbOutput& output);

}  // namespace skarvel
