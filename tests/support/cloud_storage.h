// The object storage in the cloud stand-in: a Protocol that serves bucket
// hosts ("<bucket>-<appid>.cos.<region>.myqcloud.com") with the six bucket
// requests the service makes, over a small model of buckets, their objects
// and their access control lists.
//
// Every request is checked as the storage checks it: the q-sign
// Authorization (algorithm, a known secret id, a key time around now, the
// signature over the listed headers and parameters), and the stand-in also
// insists that the Host, every x-cos- header, Content-MD5 and every query
// parameter are signed. Refusals and failures are the storage's XML error
// answers. Calls are recorded in the stand-in's record as service "cos" with
// the actions PutBucket, GetBucket, DeleteObjects, DeleteBucket,
// GetBucketAcl and PutBucketAcl; a call scripted for ("cos", action) is
// answered by the script instead of the model (CloudAnswer::Fail gives the
// storage's XML error with the code's status).
//
//   CloudStandIn cloud;
//   StorageStandIn& storage = StorageStandIn::On(cloud);
//   storage.AddBucket("data-1250000000", {"a.txt"});
//
// Thread-safe: its own mutex guards the model.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/cloud_stand_in.h"

namespace skarvel::testing {

struct StorageGrant {
  std::string permission;  // "READ", "WRITE", "FULL_CONTROL"
  std::string grantee_id;  // empty: a grant without a grantee
};

struct StorageBucket {
  std::string canned_acl;          // x-cos-acl of its PUT Bucket
  std::set<std::string> objects;   // keys, listed in this order
  std::string owner_id = "qcs::cam::uin/100000000001:uin/100000000001";
  std::vector<StorageGrant> grants;  // answered by GET Bucket acl
  std::map<std::string, std::string> grant_headers;  // of the last PUT Bucket acl
};

class StorageStandIn final : public CloudStandIn::Protocol {
 public:
  // Adds the storage to cloud, which owns it.
  static StorageStandIn& On(CloudStandIn& cloud);

  // name: the bucket part of the host, "<bucket>-<appid>".
  void AddBucket(const std::string& name, const std::vector<std::string>& objects = {},
                 std::vector<StorageGrant> grants = {});
  std::optional<StorageBucket> Bucket(const std::string& name) const;

  bool Serves(const httplib::Request& request) const override;
  void Handle(CloudStandIn& cloud, const httplib::Request& request, httplib::Response& response) override;

 private:
  struct Outcome {
    int status = 200;
    std::string body;  // XML
  };
  std::optional<Outcome> Refusal(const CloudStandIn& cloud, const httplib::Request& request, CloudCall& call) const;
  Outcome Model(const std::string& bucket, const std::string& action, const httplib::Request& request);

  mutable std::mutex mu_;
  std::map<std::string, StorageBucket> buckets_;
};

}  // namespace skarvel::testing
