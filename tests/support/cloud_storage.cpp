/*
 * Answers COS bucket requests from an in-memory map of buckets. Handle fills a CloudCall from the
 * request and passes it to Refusal, which checks the authorization; a request that passes may get
 * a scripted answer, and otherwise Model reads or changes the buckets. The call is recorded before
 * its answer is settled, so refused requests are in the record too. An Outcome with a status of
 * 300 or more carries "code\nmessage" in its body until Handle turns it into XML as its last step.
 * AddBucket, Bucket and Model take the mutex; Refusal does without it because it touches no
 * bucket.
 */
#include "support/cloud_storage.h"

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <sstream>

#include "cloud/cos_signer.h"
#include "core/text.h"

namespace skarvel::testing {
namespace {

constexpr std::string_view kCosMark = ".cos.";
constexpr std::string_view kCosSuffix = ".myqcloud.com";

// Cuts at the last colon, so "data-1.cos.r1.myqcloud.com:8443" becomes
// "data-1.cos.r1.myqcloud.com". A request without a Host header gives an empty string, which
// Serves then turns down.
std::string HostOf(const httplib::Request& request) {
  std::string host = request.get_header_value("Host");
  const size_t colon = host.rfind(':');
  return colon == std::string::npos ? host : host.substr(0, colon);
}

// The text goes in through pugixml nodes, so markup characters in a scripted message are escaped
// and the answer stays well-formed.
std::string ErrorXml(const std::string& code, const std::string& message, const std::string& request_id) {
  pugi::xml_document doc;
  pugi::xml_node error = doc.append_child("Error");
  error.append_child("Code").text().set(code.c_str());
  error.append_child("Message").text().set(message.c_str());
  error.append_child("RequestId").text().set(request_id.c_str());
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw);
  return out.str();
}

std::string XmlText(const pugi::xml_document& doc) {
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw);
  return out.str();
}

// The status the storage answers with an error code.
int StatusOf(const std::string& code) {
  static const std::map<std::string, int> statuses = {
      {"AccessDenied", 403},         {"SignatureDoesNotMatch", 403}, {"InvalidAccessKeyId", 403},
      {"NoSuchBucket", 404},         {"BucketAlreadyExists", 409},   {"BucketNotEmpty", 409},
      {"InvalidDigest", 400},        {"MalformedXML", 400},          {"InternalError", 500}};
  // A code that is not in the table, such as one a test makes up in a script, is answered with
  // 400.
  const auto it = statuses.find(code);
  return it == statuses.end() ? 400 : it->second;
}

// The method alone is ambiguous for PUT and GET, so the acl parameter decides between the bucket
// and its access control list. A request that fits no action keeps its method as the action, for
// example "HEAD", and Model then has no branch for it.
std::string ActionOf(const httplib::Request& request) {
  const bool acl = request.has_param("acl");
  if (request.method == "PUT") return acl ? "PutBucketAcl" : "PutBucket";
  if (request.method == "GET") return acl ? "GetBucketAcl" : "GetBucket";
  if (request.method == "POST" && request.has_param("delete")) return "DeleteObjects";
  if (request.method == "DELETE") return "DeleteBucket";
  return request.method;
}

// "q-sign-algorithm=sha1&q-ak=...&..." into its pairs.
std::map<std::string, std::string> AuthorizationPairs(const std::string& text) {
  std::map<std::string, std::string> pairs;
  for (const std::string_view part : SplitText(text, '&')) {
    // Splits at the first '=', so a value may contain '=' itself. A part without '=' is dropped,
    // and the last of a repeated name counts.
    const size_t eq = part.find('=');
    if (eq != std::string_view::npos) pairs[std::string(part.substr(0, eq))] = std::string(part.substr(eq + 1));
  }
  return pairs;
}

// Compares whole items with their case, so "host" is not found in "x-host;date". Callers must pass
// the name in the form the list uses, which is lower case for headers.
bool Listed(const std::string& list, const std::string& name) {
  for (const std::string_view item : SplitText(list, ';')) {
    if (item == name) return true;
  }
  return false;
}

}  // namespace

StorageStandIn& StorageStandIn::On(CloudStandIn& cloud) {
  auto storage = std::make_unique<StorageStandIn>();
  StorageStandIn& ref = *storage;
  cloud.AddProtocol(std::move(storage));
  return ref;
}

void StorageStandIn::AddBucket(const std::string& name, const std::vector<std::string>& objects,
                               std::vector<StorageGrant> grants) {
  std::lock_guard lock(mu_);
  StorageBucket& bucket = buckets_[name];
  // Calling this again for the same name adds to the objects but replaces the grants: {"a"} and
  // then {"b"} leaves both keys, with only the second call's grants.
  bucket.objects.insert(objects.begin(), objects.end());
  bucket.grants = std::move(grants);
}

// Returns a copy made under the lock, so a test can inspect it while requests go on changing the
// model.
std::optional<StorageBucket> StorageStandIn::Bucket(const std::string& name) const {
  std::lock_guard lock(mu_);
  const auto it = buckets_.find(name);
  if (it == buckets_.end()) return std::nullopt;
  return it->second;
}

bool StorageStandIn::Serves(const httplib::Request& request) const {
  const std::string host = HostOf(request);
  // Handle relies on the mark being present, since it cuts the host there without checking. The
  // size test also keeps the subtraction below it from wrapping around on a short host.
  return host.find(kCosMark) != std::string::npos && host.size() > kCosSuffix.size() &&
         host.compare(host.size() - kCosSuffix.size(), kCosSuffix.size(), kCosSuffix) == 0;
}

// Runs the checks in order and answers with the first that fails; nullopt means the request is
// accepted. The secret id is written to the call early, so the record names it even when a later
// check refuses the request.
std::optional<StorageStandIn::Outcome> StorageStandIn::Refusal(const CloudStandIn& cloud,
                                                               const httplib::Request& request,
                                                               CloudCall& call) const {
  const auto refuse = [](const std::string& code, const std::string& message) {
    return Outcome{StatusOf(code), code + "\n" + message};
  };
  const std::string authorization = request.get_header_value("Authorization");
  if (authorization.empty()) return refuse("AccessDenied", "Access Denied.");
  // Not const because the lookups below use operator[], which yields an empty string for a missing
  // pair. An absent field therefore fails its comparison like a wrong one.
  auto pairs = AuthorizationPairs(authorization);
  call.secret_id = pairs["q-ak"];
  if (pairs["q-sign-algorithm"] != "sha1") return refuse("AccessDenied", "The q-sign-algorithm is not sha1.");
  const std::optional<std::string> key = cloud.SecretKeyOf(call.secret_id);
  if (!key) return refuse("InvalidAccessKeyId", "The Access Key Id you provided does not exist in our records.");

  const std::vector<std::string_view> times = SplitText(pairs["q-key-time"], ';');
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::int64_t start = 0, end = 0;
  // The size is tested first because the later operands index times[0] and times[1]. The two time
  // fields must be equal because the signed part below has room for only one start and end.
  if (times.size() != 2 || pairs["q-sign-time"] != pairs["q-key-time"] ||
      std::from_chars(times[0].data(), times[0].data() + times[0].size(), start).ec != std::errc() ||
      std::from_chars(times[1].data(), times[1].data() + times[1].size(), end).ec != std::errc()) {
    return refuse("AccessDenied", "The q-key-time is malformed.");
  }
  // Both ends are inclusive: "1000;1600" is accepted from second 1000 up to and including second
  // 1600.
  if (now < start || now > end) return refuse("AccessDenied", "Request has expired");

  // What the service must sign: the Host, every x-cos- header, Content-MD5
  // and every query parameter.
  const std::string header_list = pairs["q-header-list"];
  const std::string param_list = pairs["q-url-param-list"];
  std::vector<std::string> must = {"host"};
  for (const auto& [name, value] : request.headers) {
    const std::string lower = ToLowerAscii(name);
    if (lower.rfind("x-cos-", 0) == 0 || lower == "content-md5") must.push_back(lower);
  }
  // The header list comes from the client, and a signature over too short a list would still match
  // its own list. This loop and the next one are what catch something left unsigned.
  for (const std::string& name : must) {
    if (!Listed(header_list, name)) return refuse("SignatureDoesNotMatch", "The header " + name + " is not signed.");
  }
  for (const auto& [name, value] : request.params) {
    // Names are lowered and then URL-encoded before the lookup, because that is the form they have
    // in the signed list.
    if (!Listed(param_list, cloud::CosUrlEncode(ToLowerAscii(name)))) {
      return refuse("SignatureDoesNotMatch", "The parameter " + name + " is not signed.");
    }
  }

  // Rebuilds the signed part from the request as it arrived, with headers and parameters in the
  // order of the client's lists. A listed name that the request does not carry goes in with an
  // empty value.
  cloud::CosSignedPart part{.method = request.method, .path = request.path, .start = start, .end = end};
  for (const std::string_view name : SplitText(header_list, ';')) {
    if (name.empty()) continue;
    const std::string header(name);
    part.headers.emplace_back(header, header == "host" ? request.get_header_value("Host")
                                                       : request.get_header_value(header.c_str()));
  }
  for (const std::string_view name : SplitText(param_list, ';')) {
    if (name.empty()) continue;
    const std::string param(name);
    part.params.emplace_back(param, request.get_param_value(param.c_str()));
  }
  if (pairs["q-signature"] != cloud::CosSignature(*key, part)) {
    return refuse("SignatureDoesNotMatch", "The request signature we calculated does not match the signature you provided.");
  }
  // The signed part has no body, so this digest is what ties the body to the signature. It can be
  // compared here because the header was required to be signed above; a request without the header
  // skips the check.
  if (request.has_header("Content-MD5") &&
      request.get_header_value("Content-MD5") != cloud::Md5Base64(request.body)) {
    return refuse("InvalidDigest", "The Content-MD5 you specified is not valid.");
  }
  return std::nullopt;
}

StorageStandIn::Outcome StorageStandIn::Model(const std::string& name, const std::string& action,
                                              const httplib::Request& request) {
  const auto fail = [](const std::string& code, const std::string& message) {
    return Outcome{StatusOf(code), code + "\n" + message};
  };
  // Held for the whole action, so the existence check and the change that follows it are one step
  // for concurrent requests.
  std::lock_guard lock(mu_);
  const auto it = buckets_.find(name);
  // Handled before the lookup is tested for a missing bucket, because this action needs the name
  // to be free. The default Outcome it returns is a 200 with no body.
  if (action == "PutBucket") {
    if (it != buckets_.end()) return fail("BucketAlreadyExists", "The requested bucket name is not available.");
    buckets_[name].canned_acl = request.get_header_value("x-cos-acl");
    return {};
  }
  if (it == buckets_.end()) return fail("NoSuchBucket", "The specified bucket does not exist.");
  StorageBucket& bucket = it->second;
  pugi::xml_document doc;
  if (action == "GetBucket") {
    const std::string max_keys = request.get_param_value("max-keys");
    const size_t limit = max_keys.empty() ? 1000 : std::stoul(max_keys);
    pugi::xml_node result = doc.append_child("ListBucketResult");
    result.append_child("Name").text().set(name.c_str());
    size_t n = 0;
    for (const std::string& key : bucket.objects) {
      // The counter is compared before it grows. With max-keys 2 and three objects, two are
      // listed, the third pass stops, and IsTruncated is "true" because 3 > 2; with exactly two
      // objects it is "false".
      if (n++ == limit) break;
      pugi::xml_node contents = result.append_child("Contents");
      contents.append_child("Key").text().set(key.c_str());
      contents.append_child("Size").text().set("1");
    }
    result.append_child("IsTruncated").text().set(bucket.objects.size() > limit ? "true" : "false");
    return {200, XmlText(doc)};
  }
  if (action == "DeleteObjects") {
    pugi::xml_document body;
    // A body that does not parse and one whose root is not Delete both end in a null node, so one
    // test below covers them.
    const pugi::xml_node del = body.load_buffer(request.body.data(), request.body.size()) ? body.child("Delete")
                                                                                           : pugi::xml_node();
    if (!del) return fail("MalformedXML", "The XML you provided was not well-formed.");
    pugi::xml_node result = doc.append_child("DeleteResult");
    for (const pugi::xml_node object : del.children("Object")) {
      const std::string key = object.child("Key").child_value();
      // Erasing an unknown key does nothing, and the key is still reported as Deleted, so
      // repeating a delete succeeds.
      bucket.objects.erase(key);
      result.append_child("Deleted").append_child("Key").text().set(key.c_str());
    }
    return {200, XmlText(doc)};
  }
  if (action == "DeleteBucket") {
    if (!bucket.objects.empty()) return fail("BucketNotEmpty", "The bucket you tried to delete is not empty.");
    // This ends the life of the object behind the bucket reference, so nothing may use bucket
    // after it.
    buckets_.erase(it);
    return {204, ""};
  }
  if (action == "GetBucketAcl") {
    pugi::xml_node policy = doc.append_child("AccessControlPolicy");
    policy.append_child("Owner").append_child("ID").text().set(bucket.owner_id.c_str());
    pugi::xml_node list = policy.append_child("AccessControlList");
    for (const StorageGrant& grant : bucket.grants) {
      pugi::xml_node node = list.append_child("Grant");
      if (!grant.grantee_id.empty()) {
        pugi::xml_node grantee = node.append_child("Grantee");
        grantee.append_attribute("xmlns:xsi") = "http://www.w3.org/2001/XMLSchema-instance";
        grantee.append_attribute("xsi:type") = "CanonicalUser";
        grantee.append_child("ID").text().set(grant.grantee_id.c_str());
      }
      node.append_child("Permission").text().set(grant.permission.c_str());
    }
    return {200, XmlText(doc)};
  }
  if (action == "PutBucketAcl") {
    // Cleared first so that headers of an earlier request do not linger. The grants stay as they
    // are, so GetBucketAcl goes on answering what AddBucket set.
    bucket.grant_headers.clear();
    for (const char* header : {"x-cos-grant-read", "x-cos-grant-write", "x-cos-grant-full-control"}) {
      if (request.has_header(header)) bucket.grant_headers[header] = request.get_header_value(header);
    }
    return {};
  }
  return fail("MethodNotAllowed", "The specified method is not allowed against this resource.");
}

void StorageStandIn::Handle(CloudStandIn& cloud, const httplib::Request& request, httplib::Response& response) {
  CloudCall call;
  call.protocol = "cos";
  call.host = HostOf(request);
  call.service = "cos";
  call.action = ActionOf(request);
  // For "data-1.cos.r1.myqcloud.com" the bucket is "data-1", the rest is "r1.myqcloud.com", and
  // the region is the part up to its first dot, "r1".
  const size_t mark = call.host.find(kCosMark);
  const std::string bucket = call.host.substr(0, mark);
  const std::string after = call.host.substr(mark + kCosMark.size());
  call.region = after.substr(0, after.find('.'));
  call.body = request.body;
  call.params = nullptr;
  for (const auto& [name, value] : request.headers) {
    const std::string lower = ToLowerAscii(name);
    if (lower.rfind("x-cos-", 0) == 0) call.headers[lower] = value;
  }
  call.remote_port = request.remote_port;
  call.received = std::chrono::steady_clock::now();

  std::optional<Outcome> outcome = Refusal(cloud, request, call);
  std::optional<CloudAnswer> scripted;
  // A refused request never asks for a scripted answer, so a script cannot hide a bad signature
  // from a test.
  if (outcome) {
    call.rejected = outcome->body.substr(0, outcome->body.find('\n'));
  } else {
    scripted = cloud.NextAnswer("cos", call.action);
  }
  // Recorded before any answer is written, so a test that has its reply already finds the call in
  // the record.
  cloud.Record(call);

  if (scripted) {
    if (scripted->kind == CloudAnswer::Kind::kError || scripted->kind == CloudAnswer::Kind::kLegacyError) {
      outcome = Outcome{StatusOf(scripted->code), scripted->code + "\n" + scripted->message};
    } else if (scripted->kind == CloudAnswer::Kind::kResponse) {
      // A scripted success becomes an empty 200, and the model is neither asked nor changed.
      outcome = Outcome{};
    } else if (cloud.AnswerShared(*scripted, request, response)) {
      return;  // never, drop, raw
    }
  }
  if (!outcome) outcome = Model(bucket, call.action, request);
  response.status = outcome->status;
  if (outcome->status >= 300) {
    // An error outcome is "code\nmessage"; its answer is the storage's XML.
    const size_t nl = outcome->body.find('\n');
    response.set_content(ErrorXml(outcome->body.substr(0, nl), outcome->body.substr(nl + 1), cloud.NewRequestId()),
                         "application/xml");
  } else if (!outcome->body.empty()) {
    response.set_content(outcome->body, "application/xml");
  }
}

}  // namespace skarvel::testing
