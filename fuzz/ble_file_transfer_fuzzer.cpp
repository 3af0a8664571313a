// Feeds device answers to the file transfer's readers and to the standard firmware update's file-information
// reader. Input: a mode byte, then the answer. Mode % 4: 0 the file-information answer (112), read into its
// model and checked against a fixed file for the resume; 1 the offset answer (113); 2 a data or end answer
// (114, 115); 3 the standard file-information answer and the end-answer rule. Any crash or sanitizer report
// is a finding.
#include <cstddef>
#include <cstdint>

#include "ble/extras/firmware/file_transfer_util.h"
#include "ble/extras/firmware/ota_response.h"
#include "ble/extras/firmware/update_ota_service.h"

using namespace vanyx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0] % 4;
  const Bytes answer(data + 1, data + size);
  static const Bytes file(1000, 0x5A);
  switch (mode) {
    case 0:
      if (auto model = VanyxBLEFileResponse::getModelWithResponseData(answer)) {
        (void)VanyxBLEFileTransferUtil::verifyFileInfoMD5(file, *model);
      }
      break;
    case 1: (void)VanyxBLEFileTransferUtil::grantedOffset(answer); break;
    case 2: (void)VanyxBLEFileTransferUtil::answerStatus(answer); break;
    default:
      (void)VanyxBLEOTAResponse::modelWithFileInfoData(answer);
      (void)VanyxBLEUpdateOTAService::endAnswerIsSuccess(answer);
      break;
  }
  return 0;
}
