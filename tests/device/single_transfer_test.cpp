/*
 * Checks that a single transfer hands MQTT data to its delegate for as long as the transfer
 * exists, and connection states only to a delegate that asks for them. The MQTT channel is
 * replaced by hooks that record topics and return a state the test sets. Data is injected as a
 * notification and delivered through the main queue, so the queue is drained before results are
 * read.
 */
#include "device/device_test_support.h"
#include "lan/lan_message_model.h"
#include "mqtt/messaging/mqtt_message_model.h"
#include "device/single_transfer.h"

namespace vanyx {
namespace {

// Leaves wantsConnectState at its default, so the startConnect made with this delegate needs no
// state callback.
class DataOnlyDelegate : public VanyxSmartTransferDelegate {
 public:
  void didReciveDataWithDevId(VanyxSmartSingleTransfer&, const std::string& devId, const Value& data) override {
    std::lock_guard lock(mutex);
    received.emplace_back(devId, data);
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, Value>> received;
};

class StateDelegate : public DataOnlyDelegate {
 public:
  bool wantsConnectState() const override { return true; }
  void didUpdateConnectState(VanyxSmartSingleTransfer&, uint64_t state) override { states.push_back(state); }
  std::vector<uint64_t> states;
};

TEST(SingleTransferTest, DataArrivesWhileTheTransferExistsAndStateOnlyWhenAsked) {
  auto& channels = vanyxDeviceChannels();
  // The hooks set below hold references to locals of this test; the copy is put back on the last
  // line.
  const auto saved = channels;
  int state = 0;
  std::vector<std::string> topics;
  channels.mqttConnectState = [&state] { return state; };
  channels.mqttSubscribe = [&](const std::string& topic, const Value&, VanyxSuccessHandler, VanyxFailureError) {
    topics.push_back("+" + topic);
  };
  channels.mqttUnsubscribe = [&](const std::string& topic, VanyxSuccessHandler, VanyxFailureError) {
    topics.push_back("-" + topic);
  };

  auto dataOnly = std::make_shared<DataOnlyDelegate>();
  auto withState = std::make_shared<StateDelegate>();
  {
    VanyxSmartSingleTransfer transfer;
    transfer.setDelegate(dataOnly);
    transfer.startConnect();  // the delegate does not take states: no call
    transfer.close();
    transfer.subscribeDeviceWithDevId("d1");
    transfer.unsubscribeDeviceWithDevId("d1");
    VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationMQTTDataChannel,
                                                        Value{{"gwId", "d1"}, {"data", {{"k", 1}}}});
    // Drained before the delegate is swapped, so this message is delivered while dataOnly is still
    // set.
    testbed::drainMainQueue();
    transfer.setDelegate(withState);
    transfer.startConnect();
    state = 2;
    transfer.startConnect();
    EXPECT_TRUE(transfer.isConnected());
  }
  // Posted after the inner scope has destroyed the transfer; neither delegate may receive it.
  VanyxSDKNotification::vanyxsdk_postNotificationName(kNotificationMQTTDataChannel, Value{{"gwId", "d1"}, {"data", 2}});
  testbed::drainMainQueue();
  ASSERT_EQ(dataOnly->received.size(), 1u);
  EXPECT_EQ(dataOnly->received[0], (std::pair<std::string, Value>{"d1", Value{{"k", 1}}}));
  EXPECT_TRUE(withState->received.empty());  // the transfer is gone
  // One report for each startConnect with this delegate: 2 while the channel state was 0, then 1
  // once it was 2.
  EXPECT_EQ(withState->states, (std::vector<uint64_t>{2, 1}));
  // The hooks received m/m/i/ followed by the device id, once for each direction.
  EXPECT_EQ(topics, (std::vector<std::string>{"+m/m/i/d1", "-m/m/i/d1"}));
  channels = saved;
}

}  // namespace
}  // namespace vanyx
