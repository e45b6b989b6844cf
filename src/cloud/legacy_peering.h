// The peering client of the legacy VPC API: the legacy vpc client
// (cloud/legacy_client.h), whose DescribeVpcTaskResult it keeps, with the
// five peering actions it lacks, each taking
// its request record and filling its answer record (also, partly, when the
// call fails). Same threading as the legacy vpc client.
#pragma once

#include <string>

#include "cloud/api/vpc_peering_connection.h"
#include "cloud/legacy_client.h"

namespace skarvel::cloud::legacy {

class Client : public VpcClient {
 public:
  using VpcClient::VpcClient;

  Error CreateVpcPeeringConnection(const CreateVpcPeeringConnectionRequest& request,
                                   CreateVpcPeeringConnectionResponse& response) const {
    return Call("CreateVpcPeeringConnection", request, response);
  }
  Error DeletePeeringConnection(const DeleteVpcPeeringConnectionRequest& request,
                                DeleteVpcPeeringConnectionResponse& response) const {
    return Call("DeleteVpcPeeringConnection", request, response);
  }
  Error DescribeVpcPeeringConnections(const DescribeVpcPeeringConnectionRequest& request,
                                      DescribeVpcPeeringConnectionResponse& response) const {
    return Call("DescribeVpcPeeringConnections", request, response);
  }
  Error CreateVpcPeeringConnectionEx(const CreateVpcPeeringConnectionExRequest& request,
                                     CreateVpcPeeringConnectionExResponse& response) const {
    return Call("CreateVpcPeeringConnectionEx", request, response);
  }
  Error DeletePeeringConnectionEx(const DeleteVpcPeeringConnectionExRequest& request,
                                  DeleteVpcPeeringConnectionExResponse& response) const {
    return Call("DeleteVpcPeeringConnectionEx", request, response);
  }
};

// Builds the peering client; it makes no call and cannot fail.
inline Client NewClientWithSecretId(const std::string& secret_id, const std::string& secret_key,
                                    const std::string& region) {
  return Client(secret_id, secret_key, region);
}

}  // namespace skarvel::cloud::legacy
