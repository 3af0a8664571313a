// The beacon-device subsystem's small helpers: error domain and messages, the frames' CRC-8 and key form,
// the advert-text tests and the main-queue helpers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "beacon/beacon_vectors.h"
#include "beacon/command/beacon_frame_utils.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

using beacontest::beaconVector;

TEST(BeaconFrameUtilsTest, FrameCrcIsTheCatalogueCrc8) {
  const Bytes& digits = beaconVector("check_digits");
  EXPECT_EQ(VanyxBCRC8(digits.data(), static_cast<uint16_t>(digits.size())), 0xF4);
  EXPECT_EQ(vanyxbCRC8(digits), Bytes{0xF4});
  EXPECT_EQ(VanyxBCRC8(digits.data(), 0), 0);
  // The script computed these with the 16-bit-register form; the one CRC function must agree.
  for (const char* name : {"crc8_one", "crc8_frame", "crc8_digits"}) {
    // Each vector ends with its own CRC, so the length passed leaves the last byte out and the
    // result is compared with that byte. An empty vector would break this: size() - 1 would wrap
    // to 65535 in the uint16_t.
    const Bytes& withCrc = beaconVector(name);
    EXPECT_EQ(VanyxBCRC8(withCrc.data(), static_cast<uint16_t>(withCrc.size() - 1)), withCrc.back()) << name;
  }
}

TEST(BeaconFrameUtilsTest, KeysAreSixteenCharactersOrThirtyTwoHexDigits) {
  const std::array<uint8_t, 16> ascii{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
  // Sixteen characters are taken as they stand even when all of them are hex digits: '0' gives the
  // byte 0x30, not half of a byte. The 32-digit form below gives the same array, since its pair 30
  // decodes to '0' and its last pair 66 to 'f'.
  EXPECT_EQ(vanyxbKeyBytes("0123456789abcdef"), ascii);
  EXPECT_EQ(vanyxbKeyBytes("30313233343536373839616263646566"), ascii);
  EXPECT_EQ(vanyxbKeyBytes("30313233343536373839616263646566"), vanyxbKeyBytes("30313233343536373839616263646566"));
  // Lengths 0, 15, 17, 31 and 33 miss both accepted sizes by one or more; the last text has 32
  // characters but ends in a non-hex 'g'. Refusal is nullopt, with no padding or cutting to size.
  for (const char* refused : {"", "0123456789abcde", "0123456789abcdef0", "3031323334353637383961626364656",
                              "303132333435363738396162636465660", "3031323334353637383961626364656g"}) {
    EXPECT_EQ(vanyxbKeyBytes(refused), std::nullopt) << refused;
  }
}

TEST(BeaconFrameUtilsTest, SafeStringMd5AndErrors) {
  EXPECT_EQ(VanyxBSafeString(Value(5)), "");
  EXPECT_EQ(VanyxBSafeString(Value()), "");
  EXPECT_EQ(VanyxBSafeString(Value("text")), "text");
  EXPECT_EQ(VanyxBMD5String(std::string_view("")), std::nullopt);
  EXPECT_EQ(VanyxBMD5String(std::nullopt), std::nullopt);
  // RFC 1321's digest of "abc"; a zero byte ends the text.
  EXPECT_EQ(VanyxBMD5String(std::string_view("abc")), "900150983cd24fb0d6963f7d28e17f72");
  // The explicit length 7 keeps the zero byte inside the view; without it the view itself would
  // end after "abc" and the cut inside the function would go untested.
  EXPECT_EQ(vanyxbMD5String(std::string_view("abc\0def", 7)), "900150983cd24fb0d6963f7d28e17f72");

  const VanyxError plain = vanyxbErrorWithCode(VanyxBeaconErrorInvalidAdvertising, std::nullopt);
  EXPECT_EQ(plain.domain, "VanyxBeaconErrorDomain");
  EXPECT_EQ(plain.code, 15);
  EXPECT_TRUE(plain.userInfo.is_null());
  // A missing argument does not suppress the message: the nullopt group id is printed as "(null)".
  const VanyxError described = vanyxbErrorWithCode(
      VanyxBeaconErrorInvalidRelation, vanyxbFormatMessage(kVanyxBMsgInvalidRelation, {"dev1", std::nullopt}));
  EXPECT_EQ(described.code, 7);
  EXPECT_EQ(described.message, "invalid input parameter:deviceId:dev1  groupId:(null)");
  EXPECT_EQ(described.userInfo["NSLocalizedDescription"], described.message);
  // No message is passed here, so it has to be taken from the NSLocalizedDescription entry of the
  // user info.
  EXPECT_EQ(vanyxbErrorWithCodeUserInfo(149, Value{{"NSLocalizedDescription", "beacon device response timeout"}}).message,
            kVanyxBMsgResponseTimeout);
}

TEST(BeaconFrameUtilsTest, VersionOneAdvertTexts) {
  // Offsets used below: company code at 0 to 3, MAC at 6 to 17, serial number at 18 to 25, and 32
  // filler digits that bring 26 up to 58.
  const std::string advert = "07D0" "06" "a1b2c3d4e5f6" "00000002" + std::string(32, '0');  // 58 characters
  ASSERT_EQ(advert.size(), 58u);
  EXPECT_TRUE(VanyxBIsVanyxCompanyAdversting(advert));
  EXPECT_FALSE(VanyxBIsVanyxCompanyAdversting(advert.substr(0, 56)));
  // The length must be exactly 58: 56 and 60 characters are both refused, although the fields at
  // the front are intact.
  EXPECT_FALSE(VanyxBIsVanyxCompanyAdversting(advert + "00"));
  EXPECT_FALSE(VanyxBIsVanyxCompanyAdversting("D007" + advert.substr(4)));
  EXPECT_EQ(VanyxBGetMacIdInAdversting(advert), "a1b2c3d4e5f6");
  // Seventeen characters stop one short of the MAC's end, which gives nullopt; a serial number cut
  // at 25 characters gives 0 instead, so that caller cannot tell a short text from a zero serial.
  EXPECT_EQ(VanyxBGetMacIdInAdversting(advert.substr(0, 17)), std::nullopt);
  EXPECT_EQ(VanyxBGetSerialNumberInAdversting(advert), 2u);
  EXPECT_EQ(VanyxBGetSerialNumberInAdversting(advert.substr(0, 25)), 0u);
  EXPECT_TRUE(VanyxBIsActivationAdversting(advert));
  // Only the serial number changes, from 2 to 3, which shows that the activation test depends on
  // it.
  std::string third = advert;
  third.replace(18, 8, "00000003");
  EXPECT_FALSE(VanyxBIsActivationAdversting(third));
}

TEST(BeaconFrameUtilsTest, ZeroDelayRunsOnTheCallingThreadAndADelayOnTheManualClock) {
  bool ranInline = false;
  std::thread worker([&] {
    const auto self = std::this_thread::get_id();
    // The block holds the worker's local `self` by reference, so it has to run before the call
    // returns; join() then makes the plain bool readable here.
    VanyxBDispatchAfterAsyncMain([&] { ranInline = std::this_thread::get_id() == self; }, 0);
  });
  worker.join();
  EXPECT_TRUE(ranInline);

  ManualClock clock;
  std::atomic<bool> ranOnMain{false};
  std::atomic<int> runs{0};
  VanyxBDispatchAfterAsyncMain(
      [&] {
        ranOnMain = isMainThread();
        ++runs;
      },
      2.0);
  VanyxBDispatchAfterAsyncMain({}, 1.0);  // an empty block is ignored
  // At 1.9 seconds the two-second block is not yet due, but the empty one would have been after
  // 1.0, so this step would also expose an attempt to call it.
  clock.advanceSeconds(1.9);
  testbed::drainMainQueue();
  EXPECT_EQ(runs, 0);
  clock.advanceSeconds(0.1);
  // Advancing the clock only makes the block due; it runs on the main queue, which the test has to
  // drain itself.
  testbed::drainMainQueue();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(ranOnMain);

  std::atomic<bool> queued{false};
  std::thread other([&] { VanyxBAsyncOnMain([&] { queued = isMainThread(); }); });
  // Joining first guarantees that the block is already queued when the main queue is drained.
  other.join();
  testbed::drainMainQueue();
  EXPECT_TRUE(queued);
}

TEST(BeaconFrameUtilsTest, ReceiverQueueIsOneProcessWideSerialQueue) {
  auto queue = VanyxBReceiverResponseSerialQueue();
  ASSERT_TRUE(queue);
  EXPECT_EQ(queue, VanyxBReceiverResponseSerialQueue());
  EXPECT_EQ(queue->label().rfind("com.zv.beacon.receiver.serialQueue-", 0), 0u);
  EXPECT_EQ(queue->label().size(), std::string("com.zv.beacon.receiver.serialQueue-").size() + 36);
}

}  // namespace
}  // namespace vanyx
