#include "ble/frame/subpackage_receiver.h"

namespace vanyx {

namespace {

void subpackageReceiverPut(Bytes& out, uint32_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

}  // namespace

VanyxBLESubpackageStep vanyxBLETakeSubpackage(VanyxSecTrsmitrContext& context, Bytes& collected,
                                              std::span<const uint8_t> subpackage, uint32_t maxSubpackageLength,
                                              uint32_t maxFrameLength) {
  VanyxBLESubpackageStep step;
  step.result = sec_trsmitr_recv_pkg_decode(&context, subpackage, maxSubpackageLength, maxFrameLength);
  if (!step.accepted()) {
    sec_trsmitr_init(&context);
    collected.clear();
    return step;
  }
  if (context.subpkg_num == 0) collected.clear();
  collected.insert(collected.end(), context.subpkg, context.subpkg + context.subpkg_len);
  step.subpkgNum = context.subpkg_num;
  step.subpkgLen = context.subpkg_len;
  step.received = static_cast<uint32_t>(collected.size());
  step.total = context.frame_total_len;
  return step;
}

Bytes vanyxBLESubpackageAck(const Bytes& head, const VanyxBLESubpackageStep& step) {
  Bytes ack = head;
  ack.push_back(step.result == VanyxFrameResultDone ? 0x00 : 0x01);
  subpackageReceiverPut(ack, step.subpkgNum, 2);
  subpackageReceiverPut(ack, step.subpkgLen, 2);
  subpackageReceiverPut(ack, step.received, 4);
  subpackageReceiverPut(ack, step.total, 4);
  return ack;
}

}  // namespace vanyx
