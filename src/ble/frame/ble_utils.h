// Conversions the BLE layers build and read their payloads with: hex text (two digits a byte), binary
// digits, the 6-bit alphabet of compact ids, version and MAC text, JSON bytes, and the frame layer's CRC-32
// and MD5 digests. Class methods only, no state.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/blocks.h"
#include "foundation/bytes.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxBLEDeviceInfoProtocol;

class VanyxBLEUtils {
 public:
  // ---- hex and numbers ----
  // Upper-case hex, at least 2 digits (10 gives "0A", 4096 "1000").
  static std::string ToHex(uint32_t number);
  // The value of the leading hex digits (32 bits) as signed decimal text; "0" without a leading hex digit,
  // none for empty text.
  static std::optional<std::string> numberWithHexString(std::string_view hex);
  // Each pair of digits as its decimal value, joined with "." ("0a0b" gives "10.11").
  static std::string hexStrToBCDCode(std::string_view hex);
  // Each dotted part as 2 or more lower-case hex digits, joined and padded in front to 8 ("1.2.3" gives
  // "00010203"); none when longer than 8.
  static std::optional<std::string> versionStringToHexString(std::string_view version);
  // Lower-case hex of the UTF-8 bytes.
  static std::string hexStringFromString(std::string_view text);
  // The bytes of the digit pairs (a last odd digit ignored) as UTF-8 text up to the first zero byte; none for
  // empty input or bytes that are not UTF-8.
  static std::optional<std::string> stringFromHexString(std::string_view hex);
  // Each UTF-16 code unit of the text as lower-case hex of at least 2 digits, joined; none for text that is
  // not UTF-8.
  static std::optional<std::string> zvHexString(std::string_view text);
  // The digit pairs in reverse order ("0A0B0C" gives "0C0B0A"); a last odd digit is dropped.
  static std::string dataTransfromBigOrSmall(std::string_view hex);
  // The text padded with "0" in front (`isFront`) or at the back up to `length`; none when it is longer.
  static std::optional<std::string> addZero(std::string_view text, size_t length, bool isFront);
  static std::optional<std::string> addZeroToFront(std::string_view text, size_t length);
  static std::optional<std::string> addZeroToBack(std::string_view text, size_t length);

  // ---- binary digits ----
  // 4 binary digits for each hex digit (either case); other characters skipped.
  static std::string getBinaryByHex(std::string_view hex);
  // Padded in front to a multiple of 4, then one upper-case hex digit for each 4 digits.
  static std::string getHexByBinary(std::string_view binary);
  // Each "1" counts its power of 2 from the right, anything else 0 (64 bits, signed); 0 for empty text.
  static int64_t getDecimalByBinary(std::string_view binary);
  // Binary digits, most significant first ("0" for 0).
  static std::string convertBinaryFromDecimal(uint64_t number);
  // Binary digits, 6 at a time, to characters of the 6-bit alphabet (0-9, a-z, A-Z for 0-61), stopping at
  // the end groups 111110 and 111111; a last group shorter than 6 digits adds nothing.
  static std::string getCustomPariseByBinary(std::string_view binary);
  // Each character of the 6-bit alphabet as 6 binary digits; other characters add nothing.
  static std::string getHexByCustomParise(std::string_view text);

  // ---- other ----
  // `count` characters from 0-9 and A-T, drawn from the system's secure random source.
  static std::string generateTradeNO(size_t count);
  // True when every character is printable ASCII (32-126), and for empty text.
  static bool containVisiableString(std::string_view text);
  // The MAC text without ":" in upper case.
  static std::string standardMacString2MacString(std::string_view mac);
  static std::optional<Value> objectFromJsonData(const Bytes& json);
  // A dictionary only; every backslash is doubled before parsing when the text holds one.
  static std::optional<Value> dicFromJsonData(const Bytes& json);
  static std::optional<Value> arrayFromJsonData(const Bytes& json);
  // CRC-32 (ISO-HDLC); 0 for no bytes.
  static uint32_t crc32(const Bytes& data);
  // MD5 as 32 lower-case hex digits.
  static std::string md5WithData(const Bytes& data);

  // ---- acknowledged sub-packet sending ----
  // Sends `data` sub-packet by sub-packet as commands of `type` (`packageMaxSize` 0 or less means 20), each
  // answered by the device with a status, without disconnecting on failure. Success and failure run once on
  // the main thread: 300 "mtp error" when the payload cannot be cut, else 1501 "send active info failure,
  // disconnect device" of the general domain.
  static void sendDeviceActiveInfo(const std::shared_ptr<VanyxBLEDeviceInfoProtocol>& device, const Bytes& data,
                                   int64_t packageMaxSize, uint64_t type, VanyxSuccessHandler success,
                                   VanyxFailureError failure);
};

// The bytes of each pair of hex digits, two characters a byte from the start (a non-digit counts 0); a last
// odd digit is ignored.
Bytes vanyxsdk_bleBytesFromHexPairs(std::string_view hex);

// True when `text` is well-formed UTF-8.
bool vanyxsdk_bleIsValidUtf8(std::string_view text);

// A copy of `data` with byte i XORed with key byte i; none when the key is shorter than the data.
std::optional<Bytes> xor_EncodeData(const Bytes& data, const Bytes& key);

// Pieces of 8 hex digits (the last may be shorter), each with its digit pairs reversed.
std::vector<std::string> splitDataInChunksOfFour(std::string_view hex);

}  // namespace vanyx
