// The records of user feedback: a message of a feedback dialog, a conversation of the overview list, and the
// subjects feedback can be about, grouped by type. Built from the cloud's JSON; type and time values are the
// cloud's and passed through.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/model.h"
#include "foundation/value.h"

namespace vanyx {

// uniqueId from "id".
#define VANYX_FEEDBACK_MODEL_PROPERTIES(X) \
  X(uint64_t, type, setType, Any)          \
  X(double, ctime, setCtime, Any)          \
  X(uint64_t, uniqueId, setUniqueId, Any)  \
  X(std::string, content, setContent, Any)

class VanyxSmartFeedbackModel : public VanyxModel<VanyxSmartFeedbackModel> {
 public:
  VANYX_FEEDBACK_MODEL_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartFeedbackModel>& modelSchema();
};

#define VANYX_FEEDBACK_TALK_LIST_MODEL_PROPERTIES(X) \
  X(std::string, dateTime, setDateTime, Any)         \
  X(std::string, hdId, setHdId, Any)                 \
  X(uint64_t, hdType, setHdType, Any)                \
  X(std::string, title, setTitle, Any)               \
  X(std::string, content, setContent, Any)

class VanyxSmartFeedbackTalkListModel : public VanyxModel<VanyxSmartFeedbackTalkListModel> {
 public:
  VANYX_FEEDBACK_TALK_LIST_MODEL_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartFeedbackTalkListModel>& modelSchema();
};

#define VANYX_FEEDBACK_ITEM_MODEL_PROPERTIES(X) \
  X(std::string, hdId, setHdId, Any)            \
  X(uint64_t, hdType, setHdType, Any)           \
  X(std::string, title, setTitle, Any)

class VanyxSmartFeedbackItemModel : public VanyxModel<VanyxSmartFeedbackItemModel> {
 public:
  VANYX_FEEDBACK_ITEM_MODEL_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartFeedbackItemModel>& modelSchema();
};

#define VANYX_FEEDBACK_TYPE_LIST_MODEL_PROPERTIES(X)                            \
  X(std::string, type, setType, Any)                                            \
  X(std::vector<std::shared_ptr<VanyxSmartFeedbackItemModel>>, list, setList, Any)

class VanyxSmartFeedbackTypeListModel : public VanyxModel<VanyxSmartFeedbackTypeListModel> {
 public:
  VANYX_FEEDBACK_TYPE_LIST_MODEL_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxSmartFeedbackTypeListModel>& modelSchema();
};

using VanyxSmartFeedbackList = std::vector<std::shared_ptr<VanyxSmartFeedbackModel>>;
using VanyxSmartFeedbackTalkList = std::vector<std::shared_ptr<VanyxSmartFeedbackTalkListModel>>;
using VanyxSmartFeedbackTypeList = std::vector<std::shared_ptr<VanyxSmartFeedbackTypeListModel>>;

// The dictionaries of `list` as records, in order (an empty list when it is not an array).
VanyxSmartFeedbackList vanyxFeedbackListFromJSON(const Value& list);
VanyxSmartFeedbackTalkList vanyxFeedbackTalkListFromJSON(const Value& list);
VanyxSmartFeedbackTypeList vanyxFeedbackTypeListFromJSON(const Value& list);

}  // namespace vanyx
