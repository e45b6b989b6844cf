// The cloud's answers as the clients read them: the version-3.0 API (into
// answer records of several shapes) and the legacy VPC API, the bytes of the
// answer being the fuzzer's.
#include <cstdint>

#include "cloud/api/cvm_instance.h"
#include "cloud/api/vpc_nat_gateway.h"
#include "cloud/api/vpc_vpc.h"
#include "cloud/client.h"
#include "cloud/legacy_client.h"
#include "fuzz/fuzz_support.h"

// Makes one client call per input: the first byte selects the call and the answer type, and the
// bytes after it become the body the transport returns. The call's result is discarded, so an
// input fails only by crashing the process.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  skarvel::fuzz::ScriptedTransport& cloud = skarvel::fuzz::Setup();
  // The selector byte must exist: with size 0, size - 1 below would wrap to a huge length.
  if (size == 0) return 0;
  cloud.body = std::string(skarvel::fuzz::View(data + 1, size - 1));
  namespace c = skarvel::cloud;
  const c::Client client(c::kCvm, "ap-guangzhou", "AKIDfuzz", "fuzzkey", &cloud);
  switch (data[0] % 5) {
    case 0: {
      c::cvm::DescribeInstancesResponse answer;
      (void)client.Call("DescribeInstances", c::cvm::DescribeInstancesRequest{}, answer);
      break;
    }
    case 1: {
      // The request record need not match the action, because the scripted transport looks only at
      // the URL; the answer type is what varies the reading.
      c::cvm::RunInstancesResponse answer;
      (void)client.Call("RunInstances", c::cvm::DescribeInstancesRequest{}, answer);
      break;
    }
    case 2: {
      c::vpc::DescribeVpcsResponse answer;
      (void)client.Call("DescribeVpcs", c::vpc::DescribeVpcsRequest{}, answer);
      break;
    }
    case 3: {
      const c::legacy::VpcClient legacy("AKIDfuzz", "fuzzkey", "gz", &cloud);
      c::legacy::DescribeNatGatewayResponse answer;
      (void)legacy.Call("DescribeNatGateway", c::legacy::DescribeNatGatewayRequest{.NatId = "nat-1"}, answer);
      break;
    }
    default: {
      const c::legacy::VpcClient legacy("AKIDfuzz", "fuzzkey", "gz", &cloud);
      // Takes the answer as a generic JSON value instead of a declared record.
      skarvel::json::Json body;
      (void)legacy.Send("DescribeVpcTaskResult", {{"taskId", "1"}}, body);
      break;
    }
  }
  return 0;
}
