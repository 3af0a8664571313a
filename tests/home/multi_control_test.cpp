// Multi-control links against the test cloud: the device check refuses unknown and homeless devices before
// any cloud call, saves always send "groupType" 1 with the fields given, a removal saves the link with no
// members, and the switch and candidate calls carry the home only where they should.
#include <gtest/gtest.h>

#include "home/groups/smart_multi_control.h"
#include "home_cloud_fixture.h"
#include "testbed/cloud/world_home_groups.h"

namespace vanyx::hometest {
namespace {

class MultiControlTest : public HomeCloudTest {
 protected:
  // Runs a save and answers the saved model, or the error.
  std::pair<std::shared_ptr<VanyxSmartMultiControlModel>, std::optional<VanyxError>> save(
      const std::function<void(VanyxSmartMultiControl::SaveSuccess, VanyxFailureError)>& start) {
    // Carries both outcomes as one pair: a model with no error, or a null model with the error.
    // Callers must look at the error before they use the model.
    std::promise<std::pair<std::shared_ptr<VanyxSmartMultiControlModel>, std::optional<VanyxError>>> done;
    start([&](const std::shared_ptr<VanyxSmartMultiControlModel>& m) { done.set_value({m, std::nullopt}); },
          [&](const VanyxError& e) { done.set_value({nullptr, e}); });
    // Blocks until one of the handlers has run, which also keeps the promise they refer to alive.
    auto result = done.get_future().get();
    settle();
    return result;
  }
  // Gives a null value when the save carried no "groupExpr", so a comparison with the expected
  // fields fails instead of throwing.
  Value lastGroupExpr() { return lastPost("vanyx.m.linkage.multi.control.save").value("groupExpr", Value()); }

  // Declared before control and so destroyed after it: the cloud side of the links outlasts the
  // object that calls it.
  testbed::WorldHomeGroups groups{fixture.cloud(), world};
  VanyxSmartMultiControl control;
};

TEST_F(MultiControlTest, TheDeviceCheckRefusesBeforeAnyCloudCall) {
  // This device is in the core cache but in no home, which must give another message than a device
  // nobody knows.
  core.addDeviceModel(device("homeless"));
  // Without this the record might not be in the cache yet, and the check would answer "devId is
  // invalid." instead.
  settle();
  // start takes only a failure handler. The success handlers are null, since no case may succeed.
  struct Case {
    const char* what;
    std::function<void(VanyxFailureError)> start;
    const char* message;
  };
  // The last three cases and the one before them differ in what is wrong: with "light1" the device
  // passes the check, so the refusal has to come from the other argument.
  const std::vector<Case> cases = {
      {"link list, unknown device", [&](auto fail) { control.queryDeviceLinkInfoWithDevId("ghost", "1", nullptr, fail); }, "devId is invalid."},
      {"DP relations, homeless device", [&](auto fail) { control.queryDeviceDpRelationWithDevId("homeless", nullptr, fail); },
       "Device not belong to current home."},
      {"DP names, unknown device", [&](auto fail) { control.getDeviceDpInfoWithDevId("ghost", nullptr, fail); }, "devId is invalid."},
      {"save, unknown device", [&](auto fail) { control.updateMultiControlWithDevId("ghost", Value{{"groupName", "x"}}, nullptr, fail); },
       "devId is invalid."},
      {"save, not a dictionary", [&](auto fail) { control.updateMultiControlWithDevId("light1", Value::array(), nullptr, fail); },
       "Invalid request json."},
      {"update, no link id", [&](auto fail) { control.updateMultiControlWithDevIdModel("light1", VanyxSmartMultiControlModel(), nullptr, fail); },
       "Invalid multiControlId."},
      {"remove, no link id", [&](auto fail) { control.removeMultiControlWithDevId("light1", std::nullopt, nullptr, fail); },
       "Invalid multiControlId."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Nothing waits between the call and the check, so a refusal delivered later through a queue
    // would fail here.
    std::optional<VanyxError> error;
    c.start([&](const VanyxError& e) { error = e; });  // within the call
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "com.vanyx.www");
    // All refusals share this code, so only the message tells the cases apart.
    EXPECT_EQ(error->code, 1501);
    EXPECT_EQ(error->message, c.message);
  }
  // The list may hold calls made while setting up, so only names with "linkage" in them count,
  // such as vanyx.m.linkage.dev.list.
  for (const auto& call : fixture.cloud().calls()) EXPECT_EQ(call.apiName.find("linkage"), std::string::npos) << call.apiName;
}

TEST_F(MultiControlTest, SavesSendGroupTypeOneAndRemovalSendsNoMembers) {
  // Passes "groupType" 2 on purpose: the save has to replace the caller's value with 1, not just
  // fill in a missing one.
  auto first = save([&](auto ok, auto fail) {
    control.updateMultiControlWithDevId("light1", Value{{"groupName", "Stairs"}, {"groupType", 2}}, ok, fail);
  });
  // Plain variables: clang 14 lets no lambda capture a structured binding.
  const auto saved = first.first;
  const auto error = first.second;
  // Must come before saved is used, because the model is null after a failure.
  ASSERT_FALSE(error) << error->message;
  EXPECT_EQ(lastGroupExpr(), (Value{{"groupName", "Stairs"}, {"groupType", 1}}));
  // The home travels in the query as text, hence the to_string.
  EXPECT_EQ(fixture.cloud().callsTo("vanyx.m.linkage.multi.control.save").back().query.at("gid"), std::to_string(kCloudHome));
  ASSERT_FALSE(saved->multiControlId().empty());

  // A model's JSON leaves out what is not set.
  VanyxSmartMultiControlModel model;
  model.setMultiControlId(saved->multiControlId());
  auto member = std::make_shared<VanyxSmartMultiControlDetailModel>();
  member->setDevId("light1");
  member->setDpId("1");
  member->setEnable(true);
  // Only the id and the members are set, so the expected JSON below has no "groupName". An unset
  // name must not be sent as an empty one.
  model.setGroupDetail({member});
  ASSERT_FALSE(save([&](auto ok, auto fail) { control.updateMultiControlWithDevIdModel("light1", model, ok, fail); }).second);
  EXPECT_EQ(lastGroupExpr(), (Value{{"id", saved->multiControlId()},
                                    {"groupType", 1},
                                    {"groupDetail", {{{"devId", "light1"}, {"dpId", "1"}, {"enable", true}}}}}));

  ASSERT_FALSE(save([&](auto ok, auto fail) { control.removeMultiControlWithDevId("light1", saved->multiControlId(), ok, fail); }).second);
  EXPECT_EQ(lastGroupExpr(), (Value{{"id", saved->multiControlId()}, {"groupDetail", Value::array()}, {"groupType", 1}}));
  // The link still exists in the test cloud after the removal, with an empty member list.
  EXPECT_EQ(groups.link(saved->multiControlId())->value("groupDetail", Value()), Value::array());
}

TEST_F(MultiControlTest, SwitchAndCandidateCallsCarryTheHomeOnlyWhereTheyShould) {
  auto first = save([&](auto ok, auto fail) { control.addMultiControlWithDevId("light1", "Hall", std::nullopt, ok, fail); });
  const auto saved = first.first;
  const auto error = first.second;
  ASSERT_FALSE(error);
  std::promise<bool> switched;
  // The false asks for the link to be switched off, while the bool in the handler tells whether
  // the call worked. That is why true is expected here, and why the call is looked up under
  // "disable".
  control.enableMultiControlWithMultiControlId(saved->multiControlId(), false, [&](bool on) { switched.set_value(on); },
                                              [&](const VanyxError&) { switched.set_value(false); });
  EXPECT_TRUE(switched.get_future().get());
  auto calls = fixture.cloud().callsTo("vanyx.m.linkage.multi.control.disable");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].postData, (Value{{"multiControlId", saved->multiControlId()}}));
  // The link id alone names the link, so neither the body nor the query has a home.
  EXPECT_EQ(calls[0].query.count("gid"), 0u);

  groups.addCandidate(0, {{"devId", "light1"}, {"name", "Lamp"}, {"datapoints", {{{"dpId", 20}, {"name", "Switch"}}}}});
  // The number tells the outcomes apart: 1 is the single datapoint of the candidate, 0 an empty
  // list and 99 a failed call.
  std::promise<size_t> listed;
  control.getMultiControlDeviceListWithHomeId(
      0, [&](const auto& list) { listed.set_value(list.empty() ? 0 : list[0]->datapoints().size()); },
      [&](const VanyxError&) { listed.set_value(99); });
  EXPECT_EQ(listed.get_future().get(), 1u);
  auto list = fixture.cloud().callsTo("vanyx.m.linkage.dev.list");
  ASSERT_EQ(list.size(), 1u);
  // Home 0 is sent in the body as given, not dropped as if it were unset, and the query still has
  // no "gid".
  EXPECT_EQ(list[0].postData, (Value{{"gid", 0}, {"sourceType", "multiControlGroup"}}));
  EXPECT_EQ(list[0].query.count("gid"), 0u);
}

}  // namespace
}  // namespace vanyx::hometest
