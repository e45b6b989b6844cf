// The "clb-target" plugin: virtual machines behind a listener of an
// application load balancer. A listener is named by its load balancer, its
// protocol (TCP or UDP) and its front port. "add-backtarget" finds the
// listener or creates it and registers each machine with its back-end port;
// "del-backtarget" deregisters those of the machines that the listener has,
// and can remove the listener afterwards. Nothing is rolled back: what a
// failing record registered or deregistered before its failure stays so.
//
// Stateless: the action table is filled once at start-up and only read
// afterwards; every input builds its own clients, each host its own cvm
// client. All waiting (after a listener is created, between registration
// retries, before and during the listener removal) sleeps the request's own
// thread through the cloud layer's one wait seam.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>

#include "cloud/client.h"
#include "core/error.h"
#include "core/error_or.h"
#include "pipeline/pipeline.h"
#include "plugins/common/frame.h"

namespace skarvel {

// The input of both actions.
struct BackTargetInput {
  CallBackParameter CallBack;
  std::string Guid;
  std::string ProviderParams;
  std::string LbId;
  std::string Port;       // the listener's front port
  std::string Protocol;   // "TCP" or "UDP" in any case
  std::string HostIds;    // a list text of instance ids
  std::string HostPorts;  // a list text: one back-end port per host, or one for all
  std::string Location;
  std::string APISecret;
  std::string DeleteListener;  // del-backtarget: "y", "yes" or "true" in any case removes the listener
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&BackTargetInput::CallBack),
                      json::Field("guid", &BackTargetInput::Guid),
                      json::Field("provider_params", &BackTargetInput::ProviderParams),
                      json::Field("lb_id", &BackTargetInput::LbId),
                      json::Field("lb_port", &BackTargetInput::Port),
                      json::Field("protocol", &BackTargetInput::Protocol),
                      json::Field("host_ids", &BackTargetInput::HostIds),
                      json::Field("host_ports", &BackTargetInput::HostPorts),
                      json::Field("location", &BackTargetInput::Location),
                      json::Field("api_secret", &BackTargetInput::APISecret),
                      json::Field("delete_listener", &BackTargetInput::DeleteListener)};
  }
};

struct BackTargetOutput {
  CallBackParameter CallBack;
  Result Res;
  std::string ListenerId;  // add-backtarget only; kept when a later step fails
  std::string Guid;
  static constexpr auto Fields() {
    return std::tuple{json::Embed(&BackTargetOutput::CallBack), json::Embed(&BackTargetOutput::Res),
                      json::Field("listener_id", &BackTargetOutput::ListenerId),
                      json::Field("guid", &BackTargetOutput::Guid)};
  }
};

std::unique_ptr<Plugin> NewClbTargetPlugin();

// A decimal integer above 0 and below 65535; else "port is empty" or
// "port(%s) is invalid".
Error isValidPort(const std::string& port);
// "TCP" or "UDP" in any case; else "protocol is empty" or "protocol(%s) is invalid".
Error isValidProtocol(const std::string& protocol);

// The id of the one listener of the load balancer with the protocol (sent in
// upper case) and front port; empty when none or several match.
ErrorOr<std::string> queryClbListener(const cloud::Client& client, const std::string& lb_id,
                                      const std::string& protocol, std::int64_t port);
// Creates the listener and, once the cloud answers its one id, sleeps 10
// seconds before handing it back.
ErrorOr<std::string> createListener(const cloud::Client& client, const std::string& lb_id, const std::string& protocol,
                                    std::int64_t port);
ErrorOr<std::string> ensureListenerExist(const cloud::Client& client, const std::string& lb_id,
                                         const std::string& protocol, std::int64_t port);

// RegisterTargets / DeregisterTargets of one machine, tried at most 31
// times, 5 seconds apart; the last error when every try failed.
Error ensureAddListenerBackHost(const cloud::Client& client, const std::string& lb_id, const std::string& listener_id,
                                const std::string& instance_id, std::int64_t port);
Error ensureDelListenerBackHost(const cloud::Client& client, const std::string& lb_id, const std::string& listener_id,
                                std::int64_t port, const std::string& instance_id);

// The workers, one input each (exposed for tests).
Error addBackTarget(BackTargetInput& input, BackTargetOutput& output);
Error delBackTarget(BackTargetInput& input, BackTargetOutput& output);

}  // namespace skarvel
