// The access message parser: its opcode table, each status layout, and truncated status payloads.
#include <gtest/gtest.h>

#include <functional>

#include "mesh/mesh_test_support.h"
#include "mesh/sig/access_message_parser.h"
#include "mesh/sig/access_message_pdu.h"
#include "mesh/sig/sig_mesh_model_status_utils.h"

namespace vanyx::mesh_test {
namespace {

// Feeds hand-written hex payloads to a freshly built parser per call and checks the concrete
// message class that comes back and its decoded fields. The opcode selects the class, the payload
// fills it, and the source address is carried through to the message. Multi-byte fields arrive low
// byte first and are mostly expected high byte first, so the expected values look swapped against
// the input. A payload too short for its class's fixed fields must give a null message, not a
// partly filled one. The last test covers how a buffer is cut into ranges.
const Bytes kSrc = H("0005");

// Takes the opcode first, while parseData takes the payload first; both are Bytes there, so a swap
// would still compile. The result is null both when nothing was parsed and when the message is of
// another class, so a null alone does not tell which happened.
template <typename T>
std::shared_ptr<T> parse(const char* opcode, const char* payload) {
  return std::dynamic_pointer_cast<T>(AccessMessageParser().parseData(H(payload), H(opcode), kSrc));
}

TEST(AccessMessageParserTest, OpcodeTable) {
  struct Case {
    const char* opcode;
    std::function<bool(const std::shared_ptr<StatusMessageProtocol>&)> is;
  };
  // The argument is a typed null pointer used only to deduce T; it is never dereferenced.
  auto of = [](auto* type) {
    using T = std::remove_pointer_t<decltype(type)>;
    return [](const std::shared_ptr<StatusMessageProtocol>& m) { return std::dynamic_pointer_cast<T>(m) != nullptr; };
  };
  const std::vector<Case> cases = {
      {"02", of((CompositionStatusMessage*)nullptr)},       {"8003", of((AppKeyStatusMessage*)nullptr)},
      {"803e", of((ModelAppStatusMessage*)nullptr)},        {"802c", of((VendorModelSubscriptionListMessage*)nullptr)},
      {"8019", of((ModelPublicationStatusMessage*)nullptr)}, {"801f", of((ModelSubscriptionStatusMessage*)nullptr)},
      {"804a", of((NodeResetStatusMessage*)nullptr)},       {"8025", of((NetworkTransmitStatusMessage*)nullptr)},
      {"8048", of((NodeIdentifyStatusMessage*)nullptr)},    {"8204", of((VanyxControlStatusMessage*)nullptr)},
      {"cdd0", of((VanyxControlStatusMessage*)nullptr)},    {"80", of((VanyxControlStatusMessage*)nullptr)},
  };
  // 16 bytes exceed the longest minimum in the table (12, for 8019), so a null result here points
  // to the opcode mapping and not to the length.
  const Bytes longPayload(16, 0);
  for (const auto& c : cases) {
    const auto m = AccessMessageParser().parseData(longPayload, H(c.opcode), kSrc);
    ASSERT_TRUE(m) << c.opcode;
    EXPECT_TRUE(c.is(m)) << c.opcode;
    // Of the classes in the table, only the control status may report that it is not a config
    // message.
    EXPECT_EQ(m->isConfigMessage(), std::dynamic_pointer_cast<VanyxControlStatusMessage>(m) == nullptr) << c.opcode;
    EXPECT_EQ(m->sourceAddress(), kSrc);
  }
  const auto control = parse<VanyxControlStatusMessage>("cdd0", "07010203");
  EXPECT_EQ(control->opCode, H("cdd0"));
  EXPECT_EQ(control->payload, H("07010203"));
  EXPECT_EQ(ConvertStatusCode(0x02), H("02"));
  EXPECT_EQ(ConvertStatusCode(0x8003), H("8003"));
}

TEST(AccessMessageParserTest, StatusLayouts) {
  auto appKey = parse<AppKeyStatusMessage>("8003", "00 563412");
  EXPECT_EQ(appKey->statusCode, 0u);
  // Two 12-bit indexes share the bytes 56 34 12: the net key index is 56 plus the low half of 34
  // (0456), the app key index is the high half of 34 plus 12 (0123).
  EXPECT_EQ(appKey->netKeyIndex, H("0456"));
  EXPECT_EQ(appKey->appKeyIndex, H("0123"));
  EXPECT_EQ(parse<AppKeyStatusMessage>("8003", "06 000000")->statusCode, 6u);
  // 0x12 is above the highest known status, 0x11, and reads as 0, so a statusCode of 0 does not
  // prove that the node sent 0.
  EXPECT_EQ(parse<AppKeyStatusMessage>("8003", "12 000000")->statusCode, 0u);

  auto modelApp = parse<ModelAppStatusMessage>("803e", "00 0201 0100 0010");
  EXPECT_EQ(modelApp->elementAddress, H("0102"));
  EXPECT_EQ(modelApp->appKeyIndex, H("0001"));
  EXPECT_EQ(modelApp->modelIdentifier, H("1000"));
  // Four bytes left for the model mean a vendor model: company and model are swapped separately,
  // so d007 0400 becomes 07d0 then 0004.
  EXPECT_EQ(parse<ModelAppStatusMessage>("803e", "05 0201 0000 d007 0400")->modelIdentifier, H("07d00004"));
  EXPECT_EQ(parse<ModelAppStatusMessage>("803e", "05 0201 0000 d007 0400")->statusCode, 5u);

  auto publication = parse<ModelPublicationStatusMessage>("8019", "00 0201 01c0 0310 07 29 42 0010");
  EXPECT_EQ(publication->elementAddress, H("0102"));
  EXPECT_EQ(publication->publishAddress, H("c001"));
  EXPECT_EQ(publication->appKeyIndex, H("0003"));
  // The key field 0310 is 0x1003: the low 12 bits are the index 0003 and bit 12 is the credential
  // flag.
  EXPECT_TRUE(publication->credentialFlag);
  EXPECT_EQ(publication->publishTTL, H("07"));
  EXPECT_EQ(publication->publishPeriod, H("29"));
  // One byte, 0x42 (binary 01000 010), holds both retransmit fields: the low three bits give count
  // 2, the high five give interval 8.
  EXPECT_EQ(publication->publishRetransmitCount, H("02"));
  EXPECT_EQ(publication->publishRetransmitInterval, H("08"));
  EXPECT_EQ(publication->modelIdentifier, H("1000"));
  EXPECT_EQ(parse<ModelPublicationStatusMessage>("8019", "00 0201 01c0 0300 07 29 42 d007 0400")->modelIdentifier,
            H("07d00004"));

  auto subscription = parse<ModelSubscriptionStatusMessage>("801f", "00 0201 01c0 0010");
  EXPECT_EQ(subscription->subscriptionAddress, H("c001"));
  EXPECT_EQ(subscription->modelIdentifier, H("1000"));
  EXPECT_EQ(parse<ModelSubscriptionStatusMessage>("801f", "00 0201 01c0 d007 0400")->modelIdentifier, H("07d00004"));

  auto list = parse<VendorModelSubscriptionListMessage>("802c", "00 0500 d0070400 01c0 02c0");
  EXPECT_EQ(list->statusCode, 0u);
  // Unlike the other layouts, this class keeps the element address and model identifier in wire
  // order; only the subscription addresses are swapped.
  EXPECT_EQ(list->elementAddress, H("0500"));
  EXPECT_EQ(list->modelIdentifier, H("d0070400"));
  EXPECT_EQ(list->subscriptionList, (std::vector<std::string>{"c001", "c002"}));
  // The odd trailing byte 03 is half an address and is dropped without losing the two whole ones.
  EXPECT_EQ(parse<VendorModelSubscriptionListMessage>("802c", "00 0500 d0070400 01c0 02c0 03")->subscriptionList,
            (std::vector<std::string>{"c001", "c002"}));
  EXPECT_TRUE(parse<VendorModelSubscriptionListMessage>("802c", "13")->subscriptionList.empty());

  EXPECT_EQ(VanyxSmartSIGMeshModelStatusUtils::statusCodeWithReceiveData(0x11), 0x11u);
  EXPECT_EQ(VanyxSmartSIGMeshModelStatusUtils::statusCodeWithReceiveData(0x12), 0u);
}

TEST(AccessMessageParserTest, CompositionData) {
  // Page 0, company 07D0, product 0001, version 0002, CRPL 000a, features 0003; an element with SIG models
  // 1000 and 1300 and vendor model 07D0/0004, an element with no models, and a truncated element.
  const auto composition = parse<CompositionStatusMessage>(
      "02", "00 d007 0100 0200 0a00 0300  0000 02 01 0010 0013 d007 0400  0100 00 00  0200 01 00 00");
  ASSERT_TRUE(composition);
  EXPECT_EQ(composition->companyIdentifier, H("07d0"));
  EXPECT_EQ(composition->productIdentifier, H("0001"));
  EXPECT_EQ(composition->productVersion, H("0002"));
  EXPECT_EQ(composition->replayProtectionCount, H("000a"));
  EXPECT_EQ(composition->features, H("0003"));
  // Only the first element is kept: the one without models is left out, and the last announces one
  // SIG model but carries a single byte of its two.
  ASSERT_EQ(composition->elements.size(), 1u);
  EXPECT_EQ(composition->elements[0].allSigAndVendorModels(), (std::vector<Bytes>{H("1000"), H("1300"), H("07d00004")}));
  EXPECT_EQ(composition->elements[0].sigModelCount, 2);
  EXPECT_EQ(composition->elements[0].vendorModelCount, 1);
  // Ten bytes, one short of the page number plus five 2-byte fields.
  EXPECT_FALSE(parse<CompositionStatusMessage>("02", "00 d007 0100 0200 0a00 03"));
}

TEST(AccessMessageParserTest, TruncatedStatusPayloadsYieldNoMessage) {
  // Each length is the sum of the fixed fields with a 2-byte SIG model where there is one, such as
  // 1+2+2+2 = 7 for 803e. A layout change must update its entry here.
  const std::pair<const char*, size_t> shortest[] = {
      {"8003", 4}, {"803e", 7}, {"801f", 7}, {"8019", 12}, {"02", 11}};
  for (const auto& [opcode, length] : shortest) {
    for (size_t n = 0; n < length; ++n)
      EXPECT_FALSE(AccessMessageParser().parseData(Bytes(n, 0x01), H(opcode), kSrc)) << opcode << " of " << n;
    EXPECT_TRUE(AccessMessageParser().parseData(Bytes(length, 0x01), H(opcode), kSrc)) << opcode;
  }
  // A vendor model identifier needs its 4 bytes.
  EXPECT_FALSE(AccessMessageParser().parseData(Bytes(8, 0x01), H("801f"), kSrc));
  // After the 10 bytes ahead of the model, 13 leaves 3: too many for a SIG model, too few for a
  // vendor one.
  EXPECT_FALSE(AccessMessageParser().parseData(Bytes(13, 0x01), H("8019"), kSrc));
  // The classes without fixed fields take any payload.
  for (const char* opcode : {"804a", "8025", "8048", "802c", "8204"})
    EXPECT_TRUE(AccessMessageParser().parseData(Bytes{}, H(opcode), kSrc)) << opcode;
}

TEST(VanyxSafeRangeTest, Pieces) {
  // Each pair is a start and an exclusive end, so {24, 25} is a single byte.
  auto ranges = [](size_t n, int32_t size) {
    std::vector<std::pair<int32_t, int32_t>> out;
    for (const auto& r : VanyxSafeRange::calculateDataRanges(Bytes(n, 0), size)) out.emplace_back(r.from(), r.to());
    return out;
  };
  using R = std::vector<std::pair<int32_t, int32_t>>;
  EXPECT_EQ(ranges(25, 12), (R{{0, 12}, {12, 24}, {24, 25}}));
  EXPECT_EQ(ranges(12, 12), (R{{0, 12}}));
  // An exact multiple must not add an empty range at the end.
  EXPECT_EQ(ranges(38, 19), (R{{0, 19}, {19, 38}}));
  EXPECT_EQ(ranges(0, 12), R{});
  // A piece size of zero yields no ranges, even though there is data to cut.
  EXPECT_EQ(ranges(5, 0), R{});
}

}  // namespace
}  // namespace vanyx::mesh_test
