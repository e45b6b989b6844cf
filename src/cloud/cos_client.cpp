/*
 * Builds and checks bucket addresses, and turns each bucket operation into one signed HTTPS
 * request. The client's operations fill a Call with a method, query parameters, headers and
 * perhaps an XML body, and hand it to Send. Send signs and sends it, and turns a transport failure
 * or a non-2xx status into a CosError text. Operations that read something then parse the XML body
 * that Send passed back. The only state is the address, the credential and the transport pointer,
 * none of which a call changes.
 */
#include "cloud/cos_client.h"

#include <pugixml.hpp>

#include <cctype>
#include <chrono>
#include <sstream>
#include <utility>

#include "cloud/cos_signer.h"
#include "core/format.h"

namespace skarvel::cloud {
namespace {

// A signature is valid over this window around the moment it is made: a
// little before, for a storage clock that runs behind, and long enough for
// the transport's time-out.
constexpr std::int64_t kKeyTimeBeforeSeconds = 60;
constexpr std::int64_t kKeyTimeAfterSeconds = 600;

constexpr std::string_view kHostCharacters = "letters, digits, \"-\" and \".\"";

// Empty text fails, so a missing part cannot leave an empty label or name. The cast matters:
// isalnum is undefined for a negative char, which a byte above 127 may be.
bool IsHostText(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.')) return false;
  }
  return true;
}

Error CosError(std::string_view code, std::string_view message, long status, std::string_view request_id) {
  return Errorf("[CosError] Code=%s, Message=%s, StatusCode=%d, RequestId=%s", code, message, status, request_id);
}

// substr clamps to the text's length, so a text shorter than the prefix compares unequal instead
// of reading past its end.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The query of the URL: a parameter without a value ("acl") stands alone.
std::string QueryOf(const CosPairs& params) {
  std::string query;
  for (const auto& [key, value] : params) {
    // The first pair gets "?" and later ones "&", so no parameters give an empty string. For
    // example, max-keys=5 gives "?max-keys=5", and "acl" with an empty value gives "?acl".
    query += query.empty() ? "?" : "&";
    query += CosUrlEncode(key);
    if (!value.empty()) query += "=" + CosUrlEncode(value);
  }
  return query;
}

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Bucket "data", app id "123" and region "r1" give the host "data-123.cos.r1.myqcloud.com". The
// first part that fails the check is the one named in the error.
ErrorOr<CosAddress> CosBucketAddress(std::string_view bucket, std::string_view app_id, std::string_view region) {
  const std::pair<std::string_view, std::string_view> parts[] = {
      {"bucket name", bucket}, {"app id", app_id}, {"region", region}};
  for (const auto& [what, text] : parts) {
    if (!IsHostText(text)) return Errorf("the %s %q is not valid: it may hold only %s", what, text, kHostCharacters);
  }
  return CosAddress{"https", Format("%s-%s.cos.%s.%s", bucket, app_id, region, kCosDomain)};
}

ErrorOr<CosAddress> ParseCosBucketUrl(std::string_view url) {
  const auto invalid = [url] {
    return Errorf("the bucket_url %q is not valid: it must be https://<bucket>-<appid>.cos.<region>.%s "
                  "(port 443 and a trailing \"/\" allowed)",
                  url, kCosDomain);
  };
  constexpr std::string_view kScheme = "https://";
  if (!StartsWith(url, kScheme)) return invalid();
  std::string_view host = url.substr(kScheme.size());
  // The slash must go before the port is looked for, since it stands after it: "host:443/" becomes
  // "host:443", then "host". Only one slash is dropped; a second one makes the suffix test below
  // fail.
  if (!host.empty() && host.back() == '/') host.remove_suffix(1);
  if (host.size() >= 4 && host.substr(host.size() - 4) == ":443") host.remove_suffix(4);

  // Read from the right: ".<domain>", the region's label, ".cos", and what
  // is left is "<bucket>-<appid>".
  const std::string suffix = "." + std::string(kCosDomain);
  // Requiring more than the suffix leaves at least one character in front of it and keeps the
  // subtraction from wrapping around.
  if (host.size() <= suffix.size() || host.substr(host.size() - suffix.size()) != suffix) return invalid();
  std::string_view rest = host.substr(0, host.size() - suffix.size());
  // The last dot bounds the region, so a region is always a single label here, while dots further
  // left stay with the bucket name.
  const size_t region_dot = rest.rfind('.');
  if (region_dot == std::string_view::npos) return invalid();
  const std::string_view region = rest.substr(region_dot + 1);
  rest = rest.substr(0, region_dot);
  constexpr std::string_view kCosLabel = ".cos";
  if (!IsHostText(region) || rest.size() <= kCosLabel.size() ||
      rest.substr(rest.size() - kCosLabel.size()) != kCosLabel) {
    return invalid();
  }
  rest.remove_suffix(kCosLabel.size());
  // The last dash splits the name, because a bucket name may hold dashes itself: "my-data-123"
  // gives bucket "my-data" and app id "123".
  const size_t dash = rest.rfind('-');
  if (dash == std::string_view::npos) return invalid();
  // The check below calls IsHostText first, which refuses an empty bucket before front() and
  // back() are used; both are undefined on an empty view.
  const std::string_view bucket = rest.substr(0, dash);
  const std::string_view app_id = rest.substr(dash + 1);
  if (app_id.empty() || app_id.find_first_not_of("0123456789") != std::string_view::npos) return invalid();
  // A bucket name may hold dots, but no label of the host may be empty.
  if (!IsHostText(bucket) || bucket.front() == '.' || bucket.back() == '.' ||
      bucket.find("..") != std::string_view::npos) {
    return invalid();
  }
  return CosAddress{"https", std::string(host)};
}

// One request as an operation describes it. The method and content type are views, so their text
// must outlive the Send call; the operations here pass literals. Parameters are held decoded, and
// Send encodes them for the URL.
struct CosClient::Call {
  std::string_view method{};
  CosPairs params{};
  CosPairs headers{};  // x-cos- headers, all signed
  std::string body{};
  std::string_view content_type{};  // of a body
};

CosClient::CosClient(CosAddress address, std::string secret_id, std::string secret_key, Transport* transport)
    : address_(std::move(address)),
      secret_id_(std::move(secret_id)),
      secret_key_(std::move(secret_key)),
      transport_(transport) {}

// Writes answer_body only on a 2xx status; on every failure the caller's string is left as it was.
Error CosClient::Send(const Call& call, std::string& answer_body) const {
  const std::string base = address_.Url() + "/";
  // This one list is both signed and sent, so a header added to it cannot be signed with one value
  // and sent with another. Content-Type is added to the request later and stays outside the
  // signature.
  CosPairs signed_headers = {{"Host", address_.host}};
  for (const auto& header : call.headers) signed_headers.push_back(header);
  const std::string content_md5 = call.body.empty() ? std::string() : Md5Base64(call.body);
  if (!content_md5.empty()) signed_headers.emplace_back("Content-MD5", content_md5);

  // The clock is read once, so both ends of the window rest on the same moment: at 1000 the
  // signature covers 940 to 1600.
  const std::int64_t now = Now();
  const CosSignedPart part{.method = call.method,
                           .path = "/",
                           .params = call.params,
                           .headers = signed_headers,
                           .start = now - kKeyTimeBeforeSeconds,
                           .end = now + kKeyTimeAfterSeconds};
  HttpsRequest request;
  request.method = std::string(call.method);
  request.url = base + QueryOf(call.params);
  for (const auto& [name, value] : signed_headers) request.headers.push_back(name + ": " + value);
  // "Name:" keeps the transport from adding a form Content-Type of its own.
  request.headers.push_back(call.content_type.empty() ? std::string("Content-Type:")
                                                      : "Content-Type: " + std::string(call.content_type));
  request.headers.push_back("Authorization: " + CosAuthorization(secret_id_, secret_key_, part));
  request.body = call.body;

  // Error texts name the method and the bare address, without the query or any header.
  const std::string what = Format("%s %s", call.method, base);
  // Header values can come from callers, such as an ACL text, and a line break in one would start
  // another header line. The request is refused before it is sent, with status 0 because there was
  // no HTTP answer.
  if (const auto name = HeaderWithLineBreak(request.headers)) {
    return CosError("InvalidParameter", Format("%s: the header %s holds a line break", what, *name), 0, "");
  }
  HttpsAnswer answer;
  Transport& transport = transport_ ? *transport_ : DefaultTransport();
  if (Error err = transport.Send(request, answer)) return CosError("NetworkError", err.text(), 0, "");
  if (answer.status >= 200 && answer.status < 300) {
    answer_body = std::move(answer.body);
    return {};
  }
  // A body that does not parse gives a null node. pugixml answers lookups on a null node with null
  // nodes and empty strings, so a bad body, another root element and a missing Code all reach the
  // empty-code case below.
  pugi::xml_document doc;
  const pugi::xml_node error = doc.load_buffer(answer.body.data(), answer.body.size()) ? doc.child("Error")
                                                                                          : pugi::xml_node();
  const std::string code = error.child("Code").child_value();
  if (code.empty()) {
    return CosError("HttpStatusCodeError", Format("%s: HTTP status %d", what, answer.status), answer.status, "");
  }
  return CosError(code, error.child("Message").child_value(), answer.status, error.child("RequestId").child_value());
}

Error CosClient::PutBucket(std::string_view canned_acl) const {
  std::string ignored;
  return Send(Call{.method = "PUT", .headers = {{"x-cos-acl", std::string(canned_acl)}}}, ignored);
}

ErrorOr<std::vector<std::string>> CosClient::GetBucket(int max_keys) const {
  std::string body;
  if (Error err = Send(Call{.method = "GET", .params = {{"max-keys", std::to_string(max_keys)}}}, body)) return err;
  pugi::xml_document doc;
  const pugi::xml_node result =
      doc.load_buffer(body.data(), body.size()) ? doc.child("ListBucketResult") : pugi::xml_node();
  // An answer with this root but no Contents is an empty listing and gives an empty vector, not an
  // error. The 200 is a fixed value: Send passes any 2xx status on without saying which it was.
  if (!result) return CosError("ParseXmlError", "GET Bucket: the answer holds no ListBucketResult", 200, "");
  std::vector<std::string> keys;
  for (const pugi::xml_node contents : result.children("Contents")) keys.emplace_back(contents.child("Key").child_value());
  return keys;
}

// The keys travel in an XML body, and since that is never empty, Send adds a Content-MD5 header
// for it.
Error CosClient::DeleteObjects(const std::vector<std::string>& keys) const {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("Delete");
  root.append_child("Quiet").text().set("false");
  for (const std::string& key : keys) root.append_child("Object").append_child("Key").text().set(key.c_str());
  std::ostringstream xml;
  // Raw format writes no indentation or line breaks, and pugixml escapes the text. The key "a&b"
  // gives <Delete><Quiet>false</Quiet><Object><Key>a&amp;b</Key></Object></Delete>.
  doc.save(xml, "", pugi::format_raw | pugi::format_no_declaration);
  std::string ignored;
  return Send(Call{.method = "POST", .params = {{"delete", ""}}, .body = xml.str(), .content_type = "application/xml"},
              ignored);
}

Error CosClient::DeleteBucket() const {
  std::string ignored;
  return Send(Call{.method = "DELETE"}, ignored);
}

ErrorOr<CosAcl> CosClient::GetBucketAcl() const {
  std::string body;
  if (Error err = Send(Call{.method = "GET", .params = {{"acl", ""}}}, body)) return err;
  pugi::xml_document doc;
  const pugi::xml_node policy =
      doc.load_buffer(body.data(), body.size()) ? doc.child("AccessControlPolicy") : pugi::xml_node();
  if (!policy) return CosError("ParseXmlError", "GET Bucket acl: the answer holds no AccessControlPolicy", 200, "");
  CosAcl acl;
  // Each step of such a chain may be missing: the null node carries through and the result is an
  // empty string, not a crash.
  acl.owner_id = policy.child("Owner").child("ID").child_value();
  for (const pugi::xml_node grant : policy.child("AccessControlList").children("Grant")) {
    const pugi::xml_node grantee = grant.child("Grantee");
    // pugixml does not resolve namespaces, so the attribute is found by its literal name, prefix
    // included.
    acl.grants.push_back(CosGrant{.permission = grant.child("Permission").child_value(),
                                  .grantee_id = grantee.child("ID").child_value(),
                                  .grantee_type = grantee.attribute("xsi:type").value()});
  }
  return acl;
}

Error CosClient::PutBucketAcl(const CosGrantHeaders& grants) const {
  Call call{.method = "PUT", .params = {{"acl", ""}}};
  // The table points into grants rather than copying it, which holds because grants outlives this
  // call. Values left empty add no header; with all three empty the request still goes out,
  // without grants.
  const std::pair<std::string_view, const std::string*> headers[] = {{"x-cos-grant-read", &grants.read},
                                                                     {"x-cos-grant-write", &grants.write},
                                                                     {"x-cos-grant-full-control", &grants.full_control}};
  for (const auto& [name, value] : headers) {
    if (!value->empty()) call.headers.emplace_back(std::string(name), *value);
  }
  std::string ignored;
  return Send(call, ignored);
}

}  // namespace skarvel::cloud
