// The object storage's XML answers as the storage client reads them: its
// error answer, the bucket listing and the access control list, and the
// bucket grant rewrite that reads the list (its user listing answered by a
// fixed CAM answer). The first byte picks the request and whether the answer
// is a success or an error status; the rest is the answer's body.
#include <cstdint>
#include <string>

#include "cloud/cos_client.h"
#include "fuzz/fuzz_support.h"
#include "plugins/bucket/bucket.h"

namespace {

constexpr const char* kUsers =
    R"({"Response":{"Data":[{"Uin":100000000002,"Name":"a","Uid":2},{"Uin":100000000003,"Name":"b","Uid":3}],)"
    R"("RequestId":"r-1"}})";
constexpr long kStatuses[] = {200, 403, 404};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  skarvel::fuzz::ScriptedTransport& cloud = skarvel::fuzz::Setup();
  if (size == 0) return 0;
  if (cloud.fixed.empty()) cloud.fixed.emplace_back("https://cam.", kUsers);
  cloud.status = kStatuses[(data[0] / 7) % 3];
  cloud.body = std::string(skarvel::fuzz::View(data + 1, size - 1));
  namespace c = skarvel::cloud;
  const c::CosClient client(c::CosAddress{.host = "b-1250000000.cos.ap-guangzhou.myqcloud.com"}, "AKIDfuzz", "fuzzkey",
                            &cloud);
  switch (data[0] % 7) {
    case 0:
      (void)client.PutBucket("private");
      break;
    case 1:
      (void)client.GetBucket(1000);
      break;
    case 2:
      (void)client.DeleteObjects({"a.txt", "b/c.txt"});
      break;
    case 3:
      (void)client.DeleteBucket();
      break;
    case 4:
      (void)client.GetBucketAcl();
      break;
    case 5:
      (void)client.PutBucketAcl(c::CosGrantHeaders{.read = R"(id="qcs::cam::uin/1:uin/2")"});
      break;
    default:
      (void)skarvel::SetBucketAcl("ap-guangzhou", "AKIDfuzz", "fuzzkey",
                                  "https://b-1250000000.cos.ap-guangzhou.myqcloud.com", "100000000003", "read");
      break;
  }
  return 0;
}
