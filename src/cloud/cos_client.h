// The client of the cloud's object storage, one per bucket address, made
// cheaply from the address and a credential. Requests go through the
// process's one transport (QCLOUD_CONNECT_TO, QCLOUD_CA_FILE, 60-second
// time-out; redirects are never followed: a 3xx answer is a failure), each
// signed with the q-sign scheme (cos_signer.h) over the Host header, every
// x-cos- header, Content-MD5 and every query parameter.
//
// Bodies are XML (pugixml). A failed request gives an error whose text is
// "[CosError] Code=%s, Message=%s, StatusCode=%d, RequestId=%s" (the
// storage's own error answer) or, when no such answer came, the same form
// with a client-side code (NetworkError, HttpStatusCodeError,
// ParseXmlError). No error text carries the secret key or the signature,
// and nothing here logs.
//
// The address is a bucket's host name under the storage's domain, so every
// part that makes it is checked: only ASCII letters, digits, "-" and "." pass.
//
// A client is used by one thread at a time; the transport is shared.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cloud/transport.h"
#include "core/error.h"
#include "core/error_or.h"

namespace skarvel::cloud {

// The storage's domain below "<bucket>-<appid>.cos.<region>.".
inline constexpr std::string_view kCosDomain = "myqcloud.com";

// Where a bucket is: the scheme and the host (with a port when given).
struct CosAddress {
  std::string scheme = "https";
  std::string host;
  std::string Url() const { return scheme + "://" + host; }
};

// "https://<bucket>-<appid>.cos.<region>.myqcloud.com", each part checked.
ErrorOr<CosAddress> CosBucketAddress(std::string_view bucket, std::string_view app_id, std::string_view region);

// A given bucket address, in the one form CosBucketAddress makes:
// "https://<bucket>-<appid>.cos.<region>.myqcloud.com", optionally with the
// port ":443" (dropped) and a trailing "/". Any other host, port or scheme is
// refused: the requests are signed with the account's credential, and the
// transport speaks https only. Private-cloud gateways are reached through
// QCLOUD_CONNECT_TO, which keeps these host names.
ErrorOr<CosAddress> ParseCosBucketUrl(std::string_view url);

// One grant of a bucket's access control list.
struct CosGrant {
  std::string permission;    // "READ", "WRITE", "FULL_CONTROL", ...
  std::string grantee_id;    // "qcs::cam::uin/<owner>:uin/<sub-user>"; empty without a grantee
  std::string grantee_type;  // "CanonicalUser", "RootAccount", ...
};

struct CosAcl {
  std::string owner_id;  // empty when the answer names no owner
  std::vector<CosGrant> grants;
};

// The grant headers of PUT Bucket acl; an empty one is not sent.
struct CosGrantHeaders {
  std::string read, write, full_control;
};

class CosClient {
 public:
  // transport: nullptr for the process's transport.
  CosClient(CosAddress address, std::string secret_id, std::string secret_key, Transport* transport = nullptr);

  // PUT Bucket with x-cos-acl.
  Error PutBucket(std::string_view canned_acl) const;
  // GET Bucket: the keys of one listing page of at most max_keys objects.
  ErrorOr<std::vector<std::string>> GetBucket(int max_keys) const;
  // DELETE Multiple Objects, not quiet. Keys the storage could not delete are
  // in its answer, not in the error: the bucket's own delete then says why.
  Error DeleteObjects(const std::vector<std::string>& keys) const;
  // DELETE Bucket.
  Error DeleteBucket() const;
  ErrorOr<CosAcl> GetBucketAcl() const;
  Error PutBucketAcl(const CosGrantHeaders& grants) const;

  const CosAddress& address() const { return address_; }

 private:
  struct Call;
  Error Send(const Call& call, std::string& answer_body) const;

  CosAddress address_;
  std::string secret_id_;
  std::string secret_key_;
  Transport* transport_;
};

}  // namespace skarvel::cloud
