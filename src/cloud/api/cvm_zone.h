// The cvm API's zone list (service cvm, 2017-03-12), which translates a zone's
// name into the numeric zone id that other services ask for. Only the answer
// fields read are declared. Plain data; thread-safe as values.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "json/record.h"

namespace skarvel::cloud::cvm {

// DescribeZones takes no parameters.
struct DescribeZonesRequest {
  static constexpr auto Fields() { return std::tuple{}; }
};

struct ZoneInfo {
  std::string Zone;       // the name, "ap-guangzhou-3"
  std::string ZoneId;     // the numeric id as a decimal text, "100003"
  std::string ZoneState;  // "AVAILABLE" or "UNAVAILABLE"
  static constexpr auto Fields() {
    return std::tuple{json::Field("Zone", &ZoneInfo::Zone), json::Field("ZoneId", &ZoneInfo::ZoneId),
                      json::Field("ZoneState", &ZoneInfo::ZoneState)};
  }
};

struct DescribeZonesResponse {
  std::uint64_t TotalCount = 0;
  std::vector<ZoneInfo> ZoneSet{};
  std::string RequestId;
  static constexpr auto Fields() {
    return std::tuple{json::Field("TotalCount", &DescribeZonesResponse::TotalCount),
                      json::Field("ZoneSet", &DescribeZonesResponse::ZoneSet),
                      json::Field("RequestId", &DescribeZonesResponse::RequestId)};
  }
};

}  // namespace skarvel::cloud::cvm
