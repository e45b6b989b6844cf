// The object storage's q-sign signer against the storage service's published
// worked example of a signed PUT Object, step by step.
#include "cloud/cos_signer.h"

#include <gtest/gtest.h>

namespace skarvel::cloud {
namespace {

// Fixed requests go through the signer and its output is compared as exact text, from the time
// window and the derived key to the canonical request and the final authorization. The window is
// part of the request and not read from a clock, so the signatures can be repeated. Checking the
// intermediate texts first shows which step changed, where a differing signature alone would not.
constexpr std::string_view kSecretId = "AKYIRah5evwswVqWfp9EegxTZOmAqdwp6J4c";
// The expected key and signatures below depend on this value as well as on the signed fields, so
// none of them can change alone.
constexpr std::string_view kSecretKey = "BQVER16l1b9kFNSQOitCOgVbedMXGSyi";

// The headers are in mixed case and unsorted. The expected texts have them in lower case and
// sorted by name, so the caller need not prepare them.
CosSignedPart PublishedPut() {
  return CosSignedPart{
      .method = "PUT",
      .path = "/exampleobject(腾讯云)",
      .params = {},
      .headers = {{"Date", "Thu, 16 May 2019 06:45:51 GMT"},
                  {"Content-Type", "text/plain"},
                  {"Content-Length", "13"},
                  {"Content-MD5", "mQ/fVh815F3k6TAUm8m0eg=="},
                  {"x-cos-acl", "private"},
                  {"x-cos-grant-read", "uin=\"100000000011\""},
                  {"Host", "examplebucket-1250000000.cos.ap-beijing.myqcloud.com"}},
      .start = 1557989151,
      .end = 1557996351,
  };
}

TEST(CosSigner, PublishedPutObjectExample) {
  const CosSignedPart part = PublishedPut();
  EXPECT_EQ(CosKeyTime(part), "1557989151;1557996351");
  // The key is derived from the time window, so another start or end gives another key.
  EXPECT_EQ(CosSignKey(kSecretKey, CosKeyTime(part)), "eba0344084c261bfc8c658e45c1d513bc4cf6147");
  // The method becomes lower case and the path stays unencoded, while header values are
  // percent-encoded: "mQ/f" becomes "mQ%2Ff". With no parameters their line is empty, hence the
  // two line breaks after the path.
  EXPECT_EQ(CosHttpString(part),
            "put\n/exampleobject(腾讯云)\n\n"
            "content-length=13&content-md5=mQ%2FfVh815F3k6TAUm8m0eg%3D%3D&content-type=text%2Fplain&"
            "date=Thu%2C%2016%20May%202019%2006%3A45%3A51%20GMT&"
            "host=examplebucket-1250000000.cos.ap-beijing.myqcloud.com&x-cos-acl=private&"
            "x-cos-grant-read=uin%3D%22100000000011%22\n");
  // Both time fields carry the same window, 7200 seconds long. The empty parameter list is still
  // named.
  EXPECT_EQ(CosAuthorization(kSecretId, kSecretKey, part),
            "q-sign-algorithm=sha1&q-ak=AKYIRah5evwswVqWfp9EegxTZOmAqdwp6J4c&"
            "q-sign-time=1557989151;1557996351&q-key-time=1557989151;1557996351&"
            "q-header-list=content-length;content-md5;content-type;date;host;x-cos-acl;x-cos-grant-read&"
            "q-url-param-list=&q-signature=3b8851a11a569213c17ba8fa7dcf2abec6935172");
}

// The published GET Object example: query parameters are signed, decoded
// values encoded again, and listed sorted in q-url-param-list.
TEST(CosSigner, PublishedGetObjectExampleWithParameters) {
  const CosSignedPart part{
      .method = "GET",
      .path = "/exampleobject(腾讯云)",
      .params = {{"response-content-type", "application/octet-stream"}, {"response-cache-control", "max-age=600"}},
      .headers = {{"Date", "Thu, 16 May 2019 06:55:53 GMT"},
                  {"Host", "examplebucket-1250000000.cos.ap-beijing.myqcloud.com"}},
      .start = 1557989753,
      .end = 1557996953,
  };
  // The second parameter comes first here, since "response-ca" sorts before "response-co".
  EXPECT_EQ(CosCanonicalPairs(part.params),
            "response-cache-control=max-age%3D600&response-content-type=application%2Foctet-stream");
  EXPECT_EQ(CosAuthorization(kSecretId, kSecretKey, part),
            "q-sign-algorithm=sha1&q-ak=AKYIRah5evwswVqWfp9EegxTZOmAqdwp6J4c&"
            "q-sign-time=1557989753;1557996953&q-key-time=1557989753;1557996953&"
            "q-header-list=date;host&q-url-param-list=response-cache-control;response-content-type&"
            "q-signature=01681b8c9d798a678e43b685a9f1bba0f6c0e012");
}

// A parameter without a value keeps its equals sign in the signed pairs but is a bare name in the
// list.
TEST(CosSigner, SubResourceWithoutValueIsSignedWithAnEmptyOne) {
  const CosPairs params = {{"acl", ""}};
  EXPECT_EQ(CosCanonicalPairs(params), "acl=");
  EXPECT_EQ(CosNameList(params), "acl");
  // A space becomes %20 and not a plus sign, and the tilde is left as it is.
  EXPECT_EQ(CosUrlEncode("a b/+~*"), "a%20b%2F%2B~%2A");
}

}  // namespace
}  // namespace skarvel::cloud
