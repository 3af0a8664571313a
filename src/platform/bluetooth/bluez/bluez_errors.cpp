/*
 * Turns the error names and texts of BlueZ and the bus into VanyxError values through a chain of
 * checks in which the first match wins, so the order of the checks is part of the mapping. Names
 * are compared exactly, the texts of BlueZ without regard to case. A GATT request is tried against
 * the ATT errors first and drops through to the general ones when none fits. Nothing here keeps
 * state: each result follows from the arguments alone.
 */
#include "platform/bluetooth/bluez/bluez_errors.h"

#include <cctype>
#include <string_view>

#include "platform/bluetooth/ble_error.h"

namespace vanyx::bluez {
namespace {

constexpr std::string_view kBluezError = "org.bluez.Error.";

// bluetoothd's texts differ in case between its versions ("Invalid Length", "Not Connected").
bool sameText(std::string_view a, std::string_view b) {
  // Different lengths cannot match, and the loop below relies on equal ones to index b.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The cast matters: std::tolower is undefined for a negative char, which a byte above 0x7F is
    // where char is signed.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Tries each start position, ignoring case. The size check comes first, so a part longer than the
// text is simply not found.
bool containsText(std::string_view text, std::string_view part) {
  if (part.size() > text.size()) return false;
  for (size_t i = 0; i + part.size() <= text.size(); ++i) {
    if (sameText(text.substr(i, part.size()), part)) return true;
  }
  return false;
}

// Reads one or two hex digits behind 0x, and nothing else: "0x80" gives 8 * 16 + 0 = 128, while
// "0x", "80" and "0x123" give none.
std::optional<int> hexCode(std::string_view text) {
  if (text.size() < 3 || text.size() > 4 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
  int code = 0;
  for (char c : text.substr(2)) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    code = code * 16 + digit;
  }
  // Zero is no ATT error, so "0x00" counts as no code and the caller falls back to a general
  // error.
  if (code <= 0 || code > 0xFF) return std::nullopt;
  return code;
}

}  // namespace

VanyxError serviceGoneError() {
  return makeBleError(kBleErrorUnknown, "The Bluetooth service (org.bluez) left the bus.");
}

// stopLeftSessionOn in bluez_discovery.cpp recognises a time-out by this domain and code. Another
// error of errorFromDBus with the same code would be taken there for a stop that may still be
// carried out.
VanyxError requestTimedOutError() {
  return makeBleError(kBleErrorConnectionTimeout, "BlueZ did not answer the request in time.");
}

std::optional<int> attCodeInText(const std::string& message) {
  std::string_view text = message;
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // The bare form is tried on the whole text; only then is the last word looked at.
  if (auto code = hexCode(text)) return code;
  // "Operation failed with ATT error: 0x80": the code is the text's last word.
  auto space = text.rfind(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::string_view head = text.substr(0, space);
  // The prefix has ten characters and must stand right before the last space, so a hex number at
  // the end of some other sentence is not taken for an ATT code.
  if (head.size() < 10 || !sameText(head.substr(head.size() - 10), "ATT error:")) return std::nullopt;
  return hexCode(text.substr(space + 1));
}

bool notifyStateAlreadyReached(const std::string& name, const std::string& message, bool on) {
  // The length, 6 being that of "Failed", rules out anything between prefix and suffix.
  if (name.size() != kBluezError.size() + 6 || !name.starts_with(kBluezError) || !name.ends_with("Failed")) return false;
  if (on) return sameText(message, "Already notifying");
  return sameText(message, "Not notifying") || sameText(message, "No notify session started");
}

VanyxError errorFromDBus(const std::string& name, const std::string& message, bool gatt, bool isRead) {
  auto is = [&](std::string_view suffix) {
    // The rest of the name must equal the suffix in full; a longer name that merely begins with it
    // does not match.
    return name.size() == kBluezError.size() + suffix.size() && name.compare(0, kBluezError.size(), kBluezError) == 0 &&
           name.compare(kBluezError.size(), std::string::npos, suffix) == 0;
  };
  auto says = [&](std::string_view text) { return sameText(message, text); };
  // A request of a link BlueZ has not (or no longer) connected, whatever it was.
  if (is("NotConnected") || (is("Failed") && says("Not connected"))) return makeBleError(kBleErrorNotConnected, "The peripheral is not connected.");
  if (gatt) {
    if (is("NotPermitted")) {
      // A peer that wants a bonded link refuses with insufficient authentication (or encryption); bluetoothd
      // says "Not paired" for each of them.
      if (says("Not paired")) return makeBleAttError(kBleAttInsufficientAuthentication, "The peer wants a paired link.");
      if (says("Read not permitted")) return makeBleAttError(kBleAttReadNotPermitted);
      if (says("Write not permitted")) return makeBleAttError(kBleAttWriteNotPermitted);
      // The text named no direction, so the kind of request decides.
      return makeBleAttError(isRead ? kBleAttReadNotPermitted : kBleAttWriteNotPermitted);
    }
    if (is("NotAuthorized")) return makeBleAttError(kBleAttInsufficientAuthorization);
    if (is("InvalidOffset") || (is("InvalidArguments") && says("Invalid offset"))) {
      return makeBleAttError(kBleAttInvalidOffset);
    }
    if (is("InvalidValueLength") || (is("InvalidArguments") && says("Invalid Length"))) {
      return makeBleAttError(kBleAttInvalidAttributeValueLength);
    }
    if (is("NotSupported")) return makeBleAttError(kBleAttRequestNotSupported);
    if (is("Failed")) {
      // Without a code in the text a GATT "Failed" drops through all the checks below and ends as
      // the unknown error that quotes name and text.
      if (auto code = attCodeInText(message)) return makeBleAttError(*code);
    }
  }
  if (is("InProgress")) return makeBleError(kBleErrorUnknown, "BlueZ is busy with a request of this kind.");
  if (is("NotSupported")) return makeBleError(kBleErrorOperationNotSupported, "BlueZ does not support this request.");
  if (is("InvalidArguments") || is("ImproperlyConfigured")) {
    return makeBleError(kBleErrorInvalidParameters, "BlueZ refused the request's parameters.");
  }
  if (is("DoesNotExist") || name == "org.freedesktop.DBus.Error.UnknownObject" ||
      name == "org.freedesktop.DBus.Error.UnknownMethod") {
    return makeBleError(kBleErrorUnknownDevice, "BlueZ does not know the device.");
  }
  // Only link and adapter requests bring NotAuthorized this far; for GATT it was answered above as
  // an ATT error.
  if (name == "org.freedesktop.DBus.Error.AccessDenied" || is("NotAuthorized")) {
    return makeBleError(kBleErrorUnknown, "Bluetooth may not be used: " + message);
  }
  // NoReply stands for two things: the bus (or sd-bus itself) gave up waiting, or bluetoothd left the bus with
  // the request unanswered; only the second says so in its text.
  if (name == "org.freedesktop.DBus.Error.NoReply" && !containsText(message, "disconnected")) {
    return requestTimedOutError();
  }
  if (name == "org.freedesktop.DBus.Error.Timeout" || name == "org.freedesktop.DBus.Error.TimedOut") {
    return requestTimedOutError();
  }
  // NoReply gets here only when its text contains "disconnected"; the check above has taken the
  // others as time-outs, so the two must keep this order.
  if (name == "org.freedesktop.DBus.Error.Disconnected" || name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
      name == "org.freedesktop.DBus.Error.NoReply" || name == "org.freedesktop.DBus.Error.NameHasNoOwner") {
    return serviceGoneError();
  }
  // Limited to link and adapter requests: a GATT request that fails says nothing about the
  // connection having failed.
  if (!gatt && (is("Failed") || is("AlreadyConnected") || is("NotReady") || is("NotAvailable") ||
                name.rfind("org.bluez.Error.BREDR.", 0) == 0)) {
    return makeBleError(kBleErrorConnectionFailed, "The connection failed: " + message);
  }
  return makeBleError(kBleErrorUnknown, name + ": " + message);
}

std::optional<VanyxError> errorFromDisconnectReason(const std::string& reason) {
  if (reason == "org.bluez.Reason.Local" || reason == "org.bluez.Reason.Suspend") return std::nullopt;
  if (reason == "org.bluez.Reason.Timeout") {
    return makeBleError(kBleErrorConnectionTimeout, "The connection timed out.");
  }
  if (reason == "org.bluez.Reason.Authentication") {
    return makeBleError(kBleErrorConnectionFailed, "The link ended on an authentication failure.");
  }
  if (reason == "org.bluez.Reason.Remote") {
    return makeBleError(kBleErrorPeripheralDisconnected, "The peripheral disconnected.");
  }
  // A reason not listed above, an empty one too, still counts as an error, with its text kept in
  // the message.
  return makeBleError(kBleErrorUnknown, "The link ended (" + reason + ").");
}

}  // namespace vanyx::bluez
