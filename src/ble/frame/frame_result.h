// Result codes of the sub-packet transmitters and the KLV list functions (plain unsigned integers on the
// BLE frame path, shared by both families).
#pragma once

#include <cstdint>

namespace vanyx {

enum VanyxFrameResult : uint32_t {
  // The frame is complete (transmitter), or the conversion succeeded (KLV).
  VanyxFrameResultDone = 0,
  // A missing context, buffer or output, a sub-packet longer than allowed or shorter than its own header.
  VanyxFrameResultInvalidArgument = 1,
  // A number or length beyond what the format or the caller allows (transmitter); malformed KLV bytes, or an
  // entry too long for its length field (KLV).
  VanyxFrameResultLengthError = 2,
  // More sub-packets follow (encoder), or the frame is not yet complete (decoder).
  VanyxFrameResultContinue = 3,
  // A sub-packet out of order (decoder).
  VanyxFrameResultOutOfOrder = 4,
  // Memory could not be had (KLV).
  VanyxFrameResultOutOfMemory = 5,
};

}  // namespace vanyx
