// The records of the message centre: one message (VanyxSmartMessageListModel) with its attachments and extra
// parameters, and one decryption key of encrypted message content (VanyxSmartMessageDecryptModel). Built from
// the cloud's JSON; the system keeps no copy of them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/model.h"
#include "foundation/value.h"

namespace vanyx {

// One attachment: a picture (url and thumbUrl the same address) or a video (url) with its thumbnail picture.
#define VANYX_MESSAGE_ATTACH_MODEL_PROPERTIES(X) \
  X(bool, isVideo, setIsVideo, Any)              \
  X(std::string, url, setUrl, Any)               \
  X(std::string, thumbUrl, setThumbUrl, Any)

class VanyxSmartMessageAttachModel : public VanyxModel<VanyxSmartMessageAttachModel> {
 public:
  VANYX_MESSAGE_ATTACH_MODEL_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartMessageAttachModel>& modelSchema();
};

using VanyxSmartMessageAttachModelPtr = std::shared_ptr<VanyxSmartMessageAttachModel>;

// The marketing record of a message; it carries no fields of its own.
class VanyxSmartMessageMarketing : public VanyxModel<VanyxSmartMessageMarketing> {
 public:
  static const ModelSchema<VanyxSmartMessageMarketing>& modelSchema();
};

// Extra parameters. rotate: the attached image's rotation in degrees (90, 180 or 270; 0 for any other text;
// -1 when the cloud did not give it as text), written back as its decimal text unless -1.
// inspectionReportId: the inspection report's id as text; isInspectionReportMessage is derived from its
// presence and never read from or written to the cloud's JSON.
#define VANYX_MESSAGE_EXTEND_PROPERTIES(X)                                                \
  X(int64_t, rotate, setRotate, Any)                                                      \
  X(std::shared_ptr<VanyxSmartMessageMarketing>, marketing, setMarketing, Any)            \
  X(std::string, inspectionReportId, setInspectionReportId, Any)                          \
  X(bool, isInspectionReportMessage, setIsInspectionReportMessage, Any)

class VanyxSmartMessageListModelExtend : public VanyxModel<VanyxSmartMessageListModelExtend> {
 public:
  VANYX_MESSAGE_EXTEND_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartMessageListModelExtend>& modelSchema();
};

// One message. msgId from "id", homeID from "homeId"; attachPicList is built from "attachPics" (addresses
// joined by ";"), a video and the picture of the same base name making one attachment.
#define VANYX_MESSAGE_LIST_MODEL_PROPERTIES(X)                                                  \
  X(int64_t, contentHeight, setContentHeight, Any)                                              \
  X(std::string, msgId, setMsgId, Any)                                                          \
  X(std::string, msgTypeContent, setMsgTypeContent, Any)                                        \
  X(std::string, msgContent, setMsgContent, Any)                                                \
  X(std::string, dateTime, setDateTime, Any)                                                    \
  X(int64_t, time, setTime, Any)                                                                \
  X(std::string, icon, setIcon, Any)                                                            \
  X(std::vector<VanyxSmartMessageAttachModelPtr>, attachPicList, setAttachPicList, Any)         \
  X(bool, hasNotRead, setHasNotRead, Any)                                                       \
  X(std::string, msgSrcId, setMsgSrcId, Any)                                                    \
  X(int64_t, alarmType, setAlarmType, Any)                                                      \
  X(int64_t, msgType, setMsgType, Any)                                                          \
  X(std::string, msgCode, setMsgCode, Any)                                                      \
  X(int64_t, homeID, setHomeID, Any)                                                            \
  X(std::string, homeName, setHomeName, Any)                                                    \
  X(bool, isNeedPullEncKey, setIsNeedPullEncKey, Any)                                           \
  X(std::shared_ptr<VanyxSmartMessageListModelExtend>, extendParams, setExtendParams, Any)      \
  X(std::string, actionURL, setActionURL, Any)                                                  \
  X(std::string, attachPics, setAttachPics, Any)

class VanyxSmartMessageListModel : public VanyxModel<VanyxSmartMessageListModel> {
 public:
  VANYX_MESSAGE_LIST_MODEL_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartMessageListModel>& modelSchema();
};

using VanyxSmartMessageListModelPtr = std::shared_ptr<VanyxSmartMessageListModel>;
using VanyxSmartMessageList = std::vector<VanyxSmartMessageListModelPtr>;

// A decryption key of one business. businessKey is a secret: hand it to the app, never log it.
#define VANYX_MESSAGE_DECRYPT_MODEL_PROPERTIES(X)  \
  X(std::string, businessNo, setBusinessNo, Any)   \
  X(std::string, businessKey, setBusinessKey, Any)

class VanyxSmartMessageDecryptModel : public VanyxModel<VanyxSmartMessageDecryptModel> {
 public:
  VANYX_MESSAGE_DECRYPT_MODEL_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartMessageDecryptModel>& modelSchema();
};

using VanyxSmartMessageDecryptModelPtr = std::shared_ptr<VanyxSmartMessageDecryptModel>;

// The dictionaries of `list` as message records, in order; none when `list` is not an array (a list answer
// without "datas" gives the app no list rather than an empty one).
std::optional<VanyxSmartMessageList> vanyxMessageListFromJSON(const Value& list);

}  // namespace vanyx
