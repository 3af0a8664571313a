// The message records built from the cloud's JSON: attachments gathered by base name, the rotation and the
// inspection report of the extra parameters, and the JSON they are written back as.
#include <gtest/gtest.h>

#include "services/messages/message_attachments.h"
#include "services/messages/message_list_model.h"

namespace vanyx {
namespace {

// Feeds literal JSON and address lists to the record builders, with no cloud or fixture involved,
// and compares what comes out. The attachment test calls the gathering function directly and
// flattens each result to text; the other two go through modelWithJSON and inspect the record, and
// the last also turns the extra parameters back into JSON. The tables hold the edge cases, so a
// new rule for parsing belongs there as a further row.
struct AttachmentCase {
  const char* label;
  const char* attachPics;
  // Expected attachments as "video|picture url thumbUrl", in order of first appearance.
  std::vector<std::string> expected;
};

// Flattening each attachment to one text lets a whole list be compared at once, order included,
// and makes a failure readable.
std::vector<std::string> describe(const std::vector<VanyxSmartMessageAttachModelPtr>& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(std::string(a->isVideo() ? "video " : "picture ") + a->url() + " " + a->thumbUrl());
  return out;
}

TEST(MessageRecordsTest, AttachmentsAreGatheredByBaseName) {
  // Pieces are grouped by the file name up to its first dot, so d.thumb.jpg?x=1 and d.mp4 both
  // belong to "d". A video takes the picture of its group as thumbnail in whichever order the two
  // come; a picture without a video is its own thumbnail. A space or a broken percent escape drops
  // the piece, while a relative name such as g.png is kept.
  const std::vector<AttachmentCase> cases = {
      {"video after its picture, an empty piece skipped",
       "https://cdn.example/m/a.jpg;;https://cdn.example/m/a.mp4;https://cdn.example/m/b.png",
       {"video https://cdn.example/m/a.mp4 https://cdn.example/m/a.jpg",
        "picture https://cdn.example/m/b.png https://cdn.example/m/b.png"}},
      {"video before its picture", "https://cdn.example/m/a.mp4;https://cdn.example/m/a.jpg",
       {"video https://cdn.example/m/a.mp4 https://cdn.example/m/a.jpg"}},
      {"upper-case MP4 is a picture", "https://cdn.example/m/c.MP4",
       {"picture https://cdn.example/m/c.MP4 https://cdn.example/m/c.MP4"}},
      {"base name cut at the first dot", "https://cdn.example/m/d.thumb.jpg?x=1;https://cdn.example/m/d.mp4",
       {"video https://cdn.example/m/d.mp4 https://cdn.example/m/d.thumb.jpg?x=1"}},
      {"a piece that is not an address is dropped", "https://cdn.example/m/e f.jpg;https://cdn.example/m/%zz.jpg;g.png",
       {"picture g.png g.png"}},
      {"nothing", "", {}},
      {"only separators", ";;;", {}},
  };
  for (const auto& c : cases) {
    // Names the failing row, since the comparison below is the same line for each case.
    SCOPED_TRACE(c.label);
    EXPECT_EQ(describe(vanyxMessageAttachments(c.attachPics)), c.expected);
  }
}

TEST(MessageRecordsTest, MessageMapsItsFieldsAndAttachments) {
  auto message = VanyxSmartMessageListModel::modelWithJSON(Value::parse(R"({
      "id": "m1", "msgType": 1, "msgSrcId": "dev1", "msgContent": "door opened", "time": 1700000000,
      "dateTime": "2023-11-14 22:13", "hasNotRead": true, "homeId": 42, "homeName": "Home",
      "isNeedPullEncKey": true, "alarmType": 3, "msgCode": "door", "actionURL": "app://m1",
      "attachPics": "https://cdn.example/m/a.jpg;https://cdn.example/m/a.mp4"})"));
  ASSERT_TRUE(message);
  EXPECT_EQ(message->msgId(), "m1");
  EXPECT_EQ(message->msgType(), 1);
  EXPECT_EQ(message->msgSrcId(), "dev1");
  EXPECT_EQ(message->homeID(), 42);
  EXPECT_TRUE(message->hasNotRead());
  EXPECT_TRUE(message->isNeedPullEncKey());
  EXPECT_EQ(message->alarmType(), 3);
  // The jpg and the mp4 share a base name and merge into one video, although the picture comes
  // first in the text.
  ASSERT_EQ(message->attachPicList().size(), 1u);
  EXPECT_TRUE(message->attachPicList()[0]->isVideo());
  // The JSON has no extendParams, and the record then holds none rather than an empty object.
  EXPECT_FALSE(message->extendParams());

  // A numeric id is accepted and turned into text, and a missing attachPics gives an empty list.
  auto plain = VanyxSmartMessageListModel::modelWithJSON(Value{{"id", 5}});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->msgId(), "5");
  EXPECT_TRUE(plain->attachPicList().empty());
}

TEST(MessageRecordsTest, ExtraParametersRotationAndInspectionReport) {
  struct Case {
    const char* extendParams;
    // The value -1 stands for no usable rotation, which differs from 0, the result for a text that
    // is not an accepted angle.
    int64_t rotate;
    const char* reportId;
    bool isReport;
    Value rotateWrittenBack;  // null: left out
  };
  // Rotation is taken from text only: "270" gives 270, "45" and "abc" fall back to 0, and the
  // number 90 counts as not given, hence -1. A report id may be text or a number, and a null id is
  // the same as none.
  const std::vector<Case> cases = {
      {R"({"rotate": "270"})", 270, "", false, "270"},
      {R"({"rotate": "180"})", 180, "", false, "180"},
      {R"({"rotate": "45"})", 0, "", false, "0"},
      {R"({"rotate": "abc"})", 0, "", false, "0"},
      {R"({"rotate": 90})", -1, "", false, nullptr},
      {R"({})", -1, "", false, nullptr},
      {R"({"inspectionReportId": 123})", -1, "123", true, nullptr},
      {R"({"inspectionReportId": "r-9", "rotate": "90"})", 90, "r-9", true, "90"},
      {R"({"inspectionReportId": null})", -1, "", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extendParams);
    auto message = VanyxSmartMessageListModel::modelWithJSON(Value{{"id", "m"}, {"extendParams", Value::parse(c.extendParams)}});
    // The record is tested before its extra parameters, so a failed parse ends the test here
    // instead of dereferencing null below.
    ASSERT_TRUE(message && message->extendParams());
    const auto& extend = *message->extendParams();
    EXPECT_EQ(extend.rotate(), c.rotate);
    EXPECT_EQ(extend.inspectionReportId(), c.reportId);
    EXPECT_EQ(extend.isInspectionReportMessage(), c.isReport);
    const Value json = extend.modelToJSONObject();
    // A missing key yields null through the default, which matches the rows that expect rotate to
    // be left out. Otherwise it is written as text, so "45" comes back as "0".
    EXPECT_EQ(json.value("rotate", Value()), c.rotateWrittenBack);
    // This flag follows from the report id and is not a stored field, so it must not appear in the
    // JSON.
    EXPECT_FALSE(json.contains("isInspectionReportMessage"));
  }
}

}  // namespace
}  // namespace vanyx
