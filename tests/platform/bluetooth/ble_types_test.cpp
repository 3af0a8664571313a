// The UUID forms and the advertisement dictionary every BLE subsystem passes around.
#include <gtest/gtest.h>

#include "foundation/hex.h"
#include "platform/bluetooth/ble_advertisement_data.h"
#include "platform/bluetooth/ble_radio.h"
#include "platform/bluetooth/ble_uuid.h"
#include "platform/bluetooth/virtual_air.h"

namespace vanyx {
namespace {

// Checks the value types without a scan or a connection: how UUID text and bytes parse, print and
// compare, how advertisement data goes to its dictionary form and back, also from damaged input,
// and the exact bytes of a beacon payload. The last test is about process-wide state instead, the
// installed radio, and puts the default back before it ends.
TEST(BleUuidTest, TextFormsParseAndPrintAsThePlatformWritesThem) {
  struct Case {
    const char* text;
    size_t width;
    const char* printed;
  };
  // The length of the text decides the width, and the width is kept: 4 digits give 2 bytes, 8 give
  // 4, and the full form stays at 16 even where a short form exists. Lower case is accepted, upper
  // case printed.
  const Case cases[] = {
      {"fd50", 2, "FD50"},
      {"FD50", 2, "FD50"},
      {"0000fd50", 4, "0000FD50"},
      {"0000180a-0000-1000-8000-00805f9b34fb", 16, "0000180A-0000-1000-8000-00805F9B34FB"},
      {"6E400001-B5A3-F393-E0A9-E50E24DCCA9E", 16, "6E400001-B5A3-F393-E0A9-E50E24DCCA9E"},
  };
  for (const auto& c : cases) {
    auto uuid = BleUuid::fromString(c.text);
    ASSERT_TRUE(uuid) << c.text;
    EXPECT_EQ(uuid->byteWidth(), c.width) << c.text;
    EXPECT_EQ(uuid->uuidString(), c.printed);
    // Compares two optionals; the left one being empty would fail here, since uuid is known to
    // hold a value.
    EXPECT_EQ(BleUuid::fromBytes(uuid->data()), uuid);
  }
  // In turn: empty, one digit short, one too many, a character that is not hex, a digit where the
  // first hyphen belongs, a full form one digit short, and an underscore for the last hyphen.
  for (const char* bad : {"", "fd5", "fd500", "xd50", "0000180a00000-1000-8000-00805f9b34fb",
                          "0000180a-0000-1000-8000-00805f9b34f", "0000180a-0000-1000-8000_00805f9b34fb"}) {
    EXPECT_FALSE(BleUuid::fromString(bad)) << bad;
  }
  // Three bytes match none of the widths 2, 4 and 16.
  EXPECT_FALSE(BleUuid::fromBytes(Bytes{1, 2, 3}));
}

TEST(BleUuidTest, ShortFormsEqualTheirBaseUuidForm) {
  auto shortForm = BleUuid::from16(0x180A);
  auto longForm = *BleUuid::fromString("0000180A-0000-1000-8000-00805F9B34FB");
  auto wideForm = BleUuid::from32(0x0000180A);
  EXPECT_EQ(shortForm, longForm);
  EXPECT_EQ(shortForm, wideForm);
  // Equal UUIDs can print differently, so code that matches UUIDs must compare the objects and not
  // their texts.
  EXPECT_NE(shortForm.uuidString(), longForm.uuidString());
  EXPECT_EQ(longForm.shortValue16(), 0x180A);
  // Only a UUID built on the Bluetooth base has a 16-bit value; this one is not.
  EXPECT_FALSE(BleUuid::fromString("6E400001-B5A3-F393-E0A9-E50E24DCCA9E")->shortValue16());
  EXPECT_FALSE(BleUuid::from16(0x180A) == BleUuid::from16(0x180F));
}

TEST(BleAdvertisementDataTest, DictionaryFormRoundTripsEveryField) {
  BleAdvertisementData advert;
  advert.localName = "VX-01";
  advert.manufacturerData = Bytes{0xD0, 0x07, 0x00, 0xFF};
  advert.serviceUuids = {BleUuid::from16(0xFD50), BleUuid::from16(0xA201)};
  advert.setServiceData(BleUuid::from16(0xFD50), Bytes{0x01, 0x02});
  // Empty service data is not the same as none: the entry must appear in the dictionary with an
  // empty text.
  advert.setServiceData(BleUuid::from16(0xA201), Bytes{});
  advert.overflowServiceUuids = {*BleUuid::fromString("6E400001-B5A3-F393-E0A9-E50E24DCCA9E")};
  advert.solicitedServiceUuids = {BleUuid::from32(0x12345678)};
  advert.txPowerLevel = -8;
  advert.isConnectable = false;

  Value dictionary = advert.toDictionary();
  EXPECT_EQ(dictionary["kCBAdvDataLocalName"], "VX-01");
  EXPECT_EQ(dictionary["kCBAdvDataManufacturerData"], "d00700ff");
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(dictionary["kCBAdvDataServiceUUIDs"], (Value{"FD50", "A201"}));
  EXPECT_EQ(dictionary["kCBAdvDataServiceData"], (Value{{"FD50", "0102"}, {"A201", ""}}));
  EXPECT_EQ(dictionary["kCBAdvDataOverflowServiceUUIDs"], Value{"6E400001-B5A3-F393-E0A9-E50E24DCCA9E"});
  EXPECT_EQ(dictionary["kCBAdvDataSolicitedServiceUUIDs"], Value{"12345678"});
  EXPECT_EQ(dictionary["kCBAdvDataTxPowerLevel"], -8);
  EXPECT_EQ(dictionary["kCBAdvDataIsConnectable"], false);

  auto back = BleAdvertisementData::fromDictionary(dictionary);
  // Service data keeps one entry per UUID; the dictionary form orders them by UUID text.
  ASSERT_TRUE(back.serviceDataFor(BleUuid::from16(0xFD50)));
  EXPECT_EQ(*back.serviceDataFor(BleUuid::from16(0xFD50)), (Bytes{0x01, 0x02}));
  // The advert holds FD50 before A201, the dictionary gives A201 first, and the list compares by
  // order. Taking over the original list lets the next line compare the other fields.
  back.serviceData = advert.serviceData;
  EXPECT_EQ(back, advert);
  EXPECT_EQ(BleAdvertisementData::fromDictionary(BleAdvertisementData{}.toDictionary()), BleAdvertisementData{});
  // This UUID stands only in the overflow list, so that list counts as advertised too.
  EXPECT_TRUE(back.advertisesService(BleUuid::fromString("6E400001-B5A3-F393-E0A9-E50E24DCCA9E").value()));
}

TEST(BleAdvertisementDataTest, DamagedDictionariesGiveWhatCanStillBeRead) {
  // Each entry is damaged in its own way: a wrong type, a list with bad members, a number out of
  // range. One bad field must not cost the others.
  Value damaged = {
      {"kCBAdvDataLocalName", 7},
      {"kCBAdvDataServiceUUIDs", {"FD50", "nonsense", 3}},
      {"kCBAdvDataServiceData", {{"zz", "01"}, {"A201", 5}, {"FD50", "0a"}}},
      {"kCBAdvDataTxPowerLevel", 1000},
      {"kCBAdvDataIsConnectable", "yes"},
  };
  auto advert = BleAdvertisementData::fromDictionary(damaged);
  EXPECT_FALSE(advert.localName);
  EXPECT_EQ(advert.serviceUuids, std::vector<BleUuid>{BleUuid::from16(0xFD50)});
  // "zz" is no UUID and the 5 under A201 is no hex text, so FD50 alone remains. The assertion also
  // guards the index below.
  ASSERT_EQ(advert.serviceData.size(), 1u);
  EXPECT_EQ(advert.serviceData[0].second, Bytes{0x0A});
  EXPECT_FALSE(advert.txPowerLevel);
  EXPECT_FALSE(advert.isConnectable);
  EXPECT_EQ(BleAdvertisementData::fromDictionary(Value("not a dictionary")), BleAdvertisementData{});
}

TEST(BleAdvertisementDataTest, IBeaconManufacturerDataFollowsTheStandardLayout) {
  BleBeaconPayload beacon;
  beacon.proximityUuid = *BleBeaconPayload::parseProximityUuid("fda50693-a4e2-4fb1-afcf-c6eb07647825");
  beacon.major = 1;
  beacon.minor = 0x0203;
  beacon.measuredPower = -59;
  // Company identifier 4c00 (low byte first), type 02, length 15 hex, which is 21 = 16 + 2 + 2 +
  // 1, then the UUID, major 0001 and minor 0203 (high byte first), and c5, which is -59 as a
  // signed byte.
  EXPECT_EQ(vanyxsdk_hexString(bleBeaconManufacturerData(beacon)),
            "4c000215fda50693a4e24fb1afcfc6eb0764782500010203c5");
  // A beacon needs all 16 bytes, so the short form is refused here although BleUuid accepts it.
  EXPECT_FALSE(BleBeaconPayload::parseProximityUuid("FD50"));
}

TEST(BleRadioTest, TheInstalledRadioIsTheProcessAirUnlessAnotherIsInstalled) {
  auto processAir = installedBleRadio();
  ASSERT_TRUE(std::dynamic_pointer_cast<VirtualAir>(processAir));
  EXPECT_EQ(installedBleRadio(), processAir);
  auto own = VirtualAir::create();
  installBleRadio(own);
  EXPECT_EQ(installedBleRadio(), own);
  // Null removes the installed radio and brings back the same air object as before, which also
  // leaves the process as later tests expect it.
  installBleRadio(nullptr);
  EXPECT_EQ(installedBleRadio(), processAir);
}

}  // namespace
}  // namespace vanyx
