// What the BlueZ radio reads out of bluetoothd's replies and dictionaries, case by case: the ATT code in an
// error text, the error each reply stands for, and which manufacturer entry and local name a device gives.
#include <gtest/gtest.h>

#include "platform/bluetooth/ble_error.h"
#include "platform/bluetooth/bluez/bluez_errors.h"
#include "platform/bluetooth/bluez/bluez_values.h"

namespace vanyx::bluez {
namespace {

// The code is taken with or without the sentence before it and in either letter case, but only as
// 0x and a value from 1 to 0xFF. 0x00 is no error, 0x100 does not fit the one byte of an ATT code,
// and "80" without its prefix could be either base.
TEST(BluezRepliesTest, TheAttCodeIsReadFromBluetoothdsTextAndNothingElse) {
  struct Case {
    const char* text;
    std::optional<int> code;
  };
  const Case cases[] = {
      {"Operation failed with ATT error: 0x80", 0x80},
      {"Operation failed with ATT error: 0x0e", 0x0E},
      {"operation failed with att error: 0x9F", 0x9F},
      {"0x80", 0x80},
      {"0x9f", 0x9F},
      {"Operation failed with ATT error: 0x00", std::nullopt},
      {"Operation failed with ATT error: 0x100", std::nullopt},
      {"Operation failed with ATT error: 80", std::nullopt},
      {"Operation failed with ATT error:", std::nullopt},
      {"Operation failed", std::nullopt},
      {"0x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(attCodeInText(c.text), c.code);
  }
}

// The text is consulted before the kind of request. "Read not permitted" gives the read error even
// for a write, while the bare "Not permitted" leaves isRead to choose between the read and the
// write error. "Not paired" means missing authentication for both.
TEST(BluezRepliesTest, EachReplyOfAGattRequestStandsForThePlatformsError) {
  struct Case {
    const char* name;
    const char* text;
    bool isRead;
    std::string domain;
    int64_t code;
  };
  // The domains are copied into strings because each row stores its expected domain as one. ATT
  // codes and the platform's own codes are separate number ranges, so a code means something only
  // together with its domain.
  const std::string att(kBleAttErrorDomain);
  const std::string ble(kBleErrorDomain);
  const Case cases[] = {
      {"org.bluez.Error.Failed", "Operation failed with ATT error: 0x80", true, att, 0x80},
      {"org.bluez.Error.Failed", "Not connected", true, ble, kBleErrorNotConnected},
      {"org.bluez.Error.Failed", "Operation failed", true, ble, kBleErrorUnknown},
      {"org.bluez.Error.NotPermitted", "Not paired", true, att, kBleAttInsufficientAuthentication},
      {"org.bluez.Error.NotPermitted", "Not paired", false, att, kBleAttInsufficientAuthentication},
      {"org.bluez.Error.NotPermitted", "Read not permitted", false, att, kBleAttReadNotPermitted},
      {"org.bluez.Error.NotPermitted", "Write not permitted", true, att, kBleAttWriteNotPermitted},
      {"org.bluez.Error.NotPermitted", "Not permitted", true, att, kBleAttReadNotPermitted},
      {"org.bluez.Error.NotPermitted", "Not permitted", false, att, kBleAttWriteNotPermitted},
      {"org.bluez.Error.InvalidArguments", "Invalid Length", false, att, kBleAttInvalidAttributeValueLength},
      {"org.bluez.Error.InvalidArguments", "Invalid offset", true, att, kBleAttInvalidOffset},
      {"org.bluez.Error.InvalidArguments", "Invalid arguments", false, ble, kBleErrorInvalidParameters},
      {"org.bluez.Error.InvalidValueLength", "", false, att, kBleAttInvalidAttributeValueLength},
      {"org.bluez.Error.InvalidOffset", "", true, att, kBleAttInvalidOffset},
      {"org.bluez.Error.NotAuthorized", "Not authorized", true, att, kBleAttInsufficientAuthorization},
      {"org.bluez.Error.NotSupported", "Not supported", true, att, kBleAttRequestNotSupported},
      {"org.bluez.Error.NotConnected", "Not Connected", true, ble, kBleErrorNotConnected},
      {"org.bluez.Error.InProgress", "In Progress", true, ble, kBleErrorUnknown},
      // sd-bus's own time-out, the bus's, and the bus telling that bluetoothd left without answering.
      {"org.freedesktop.DBus.Error.NoReply", "Method call timed out", true, ble, kBleErrorConnectionTimeout},
      {"org.freedesktop.DBus.Error.NoReply", "Message did not receive a reply (timeout by message bus)", false, ble,
       kBleErrorConnectionTimeout},
      {"org.freedesktop.DBus.Error.Timeout", "", true, ble, kBleErrorConnectionTimeout},
      {"org.freedesktop.DBus.Error.TimedOut", "Connection timed out", false, ble, kBleErrorConnectionTimeout},
      {"org.freedesktop.DBus.Error.NoReply", "Message recipient disconnected from message bus without replying", true,
       ble, kBleErrorUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.text);
    // The third argument is true for a request on an attribute and false for a connect, as in the
    // le-connection-abort-by-local check below, where the same Failed name gives
    // kBleErrorConnectionFailed.
    auto error = errorFromDBus(c.name, c.text, true, c.isRead);
    EXPECT_EQ(error.domain, c.domain);
    EXPECT_EQ(error.code, c.code);
  }
  // NoReply stands for both a time-out and a peer that left, and only the text separates them.
  // kBleErrorUnknown is shared with other replies, so the message is compared too: it must be the
  // one serviceGoneError() gives.
  EXPECT_EQ(errorFromDBus("org.freedesktop.DBus.Error.NoReply",
                          "Message recipient disconnected from message bus without replying", true, true)
                .message,
            serviceGoneError().message);
  // A refused connect is a failed connection, whatever bluetoothd's text; "Not connected" is not one of them.
  EXPECT_EQ(errorFromDBus("org.bluez.Error.Failed", "le-connection-abort-by-local", false, false).code,
            kBleErrorConnectionFailed);
  // The last argument is the state asked for, true for on. A refusal counts as success only if it
  // says that this state already holds: "Not notifying" will do for off but not for on. The error
  // name matters as well, so InProgress with a matching text does not count.
  EXPECT_TRUE(notifyStateAlreadyReached("org.bluez.Error.Failed", "Already notifying", true));
  EXPECT_TRUE(notifyStateAlreadyReached("org.bluez.Error.Failed", "Not notifying", false));
  EXPECT_TRUE(notifyStateAlreadyReached("org.bluez.Error.Failed", "No notify session started", false));
  EXPECT_FALSE(notifyStateAlreadyReached("org.bluez.Error.Failed", "No notify session started", true));
  EXPECT_FALSE(notifyStateAlreadyReached("org.bluez.Error.Failed", "Not notifying", true));
  EXPECT_FALSE(notifyStateAlreadyReached("org.bluez.Error.InProgress", "Already notifying", true));
}

// Builds the properties of a device as the radio would get them from the bus. A name or alias of
// nullopt leaves its key out altogether, which is not the same as an empty string.
// ManufacturerData is always there, if need be as an empty dictionary.
PropertyMap deviceWith(std::map<uint16_t, Bytes> manufacturer, std::optional<std::string> name,
                       std::optional<std::string> alias) {
  PropertyMap device;
  device["Address"].kind = DBusValue::Kind::string;
  device["Address"].text = "C0:00:00:00:00:01";
  if (name) {
    device["Name"].kind = DBusValue::Kind::string;
    device["Name"].text = *name;
  }
  if (alias) {
    device["Alias"].kind = DBusValue::Kind::string;
    device["Alias"].text = *alias;
  }
  DBusValue dict;
  dict.kind = DBusValue::Kind::dict;
  // The map is walked by ascending company id, so 0x004C enters the dictionary before 0x07D0
  // whichever way a row lists them.
  for (const auto& [company, bytes] : manufacturer) {
    dbus::DBusValue key;
    key.kind = DBusValue::Kind::unsignedInteger;
    key.unsignedInteger = company;
    DBusValue value;
    value.kind = DBusValue::Kind::bytes;
    value.bytes = bytes;
    dict.entries.push_back({key, value});
  }
  device["ManufacturerData"] = dict;
  return device;
}

TEST(BluezRepliesTest, TheSdksOwnManufacturerEntryIsReportedAndEveryOtherKept) {
  // What goes into the dictionary, the bytes that must be reported as the device's manufacturer
  // data, and how many entries manufacturerEntries() must still return.
  struct Case {
    std::map<uint16_t, Bytes> entries;
    Bytes reported;
    size_t kept;
  };
  // Reported data starts with the company id, low byte first: 0x07D0 with {0x01} becomes D0 07 01.
  // That entry and the byte-swapped 0xD007 win over 0x004C although they come later in the
  // dictionary. With 0x0075 beside it, 0x004C is reported, and an empty payload still yields the
  // two id bytes.
  const Case cases[] = {
      {{{0x07D0, {0x01}}, {0x004C, {0x02, 0x15}}}, {0xD0, 0x07, 0x01}, 2},
      {{{0xD007, {0x03}}, {0x004C, {0x02, 0x15}}}, {0x07, 0xD0, 0x03}, 2},
      {{{0x0075, {0x09}}, {0x004C, {0x02, 0x15}}}, {0x4C, 0x00, 0x02, 0x15}, 2},
      {{{0x004C, {}}}, {0x4C, 0x00}, 1},
  };
  for (const auto& c : cases) {
    auto device = deviceWith(c.entries, "A", "A");
    EXPECT_EQ(manufacturerEntries(device).size(), c.kept);
    EXPECT_EQ(advertisementFromDevice(device).manufacturerData, c.reported);
  }
}

// When a device has no name, BlueZ fills Alias with its address, written with dashes. Such an
// alias, with dashes or colons, must not pass for a name. The rows match the Address that
// deviceWith() sets. An alias that differs from it is used, but only if there is no Name.
TEST(BluezRepliesTest, BluezsFallbackAliasIsNoLocalName) {
  struct Case {
    std::optional<std::string> name;
    std::optional<std::string> alias;
    std::optional<std::string> localName;
  };
  const Case cases[] = {
      {std::nullopt, "C0-00-00-00-00-01", std::nullopt},
      {std::nullopt, "C0:00:00:00:00:01", std::nullopt},
      {std::nullopt, "Kitchen lamp", "Kitchen lamp"},
      {"Lamp", "Kitchen lamp", "Lamp"},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // An optional cannot be streamed into the trace, so a missing alias gets a text of its own.
    SCOPED_TRACE(c.alias.value_or("(no alias)"));
    EXPECT_EQ(advertisementFromDevice(deviceWith({}, c.name, c.alias)).localName, c.localName);
  }
}

}  // namespace
}  // namespace vanyx::bluez
