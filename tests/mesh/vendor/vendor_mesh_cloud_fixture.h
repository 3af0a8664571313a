// The vendor mesh manager's world with the test cloud: the cloud and the SDK start first, the manager's
// delegate records the pairing results, and time passes only while no cloud call is in flight.
#pragma once

#include <chrono>
#include <thread>

#include "mesh/vendor/vendor_mesh_manager_fixture.h"
#include "platform/http/http_session.h"
#include "testbed/cloud/world_vendor_mesh.h"

namespace vanyx::vendor_mesh_test {

// The manager's pairing results, one line each, in order.
class PairingLog : public VendorMeshManagerLog {
 public:
  void bleMeshManagerDidFailToActiveDevice(VanyxBLEMeshManager&, const VanyxBleMeshDeviceModelPtr& d,
                                           const VanyxError& e) override {
    add(fmt::format("failed {:08x} {}", d ? d->mac() : 0, e.failureReason()));
  }
  void activeWifiDeviceWithName(const std::string& name, uint32_t address, uint32_t mac,
                                const std::optional<VanyxError>& error) override {
    add(fmt::format("wifi device '{}' {} {:08x} {}", name, address, mac, error ? std::to_string(error->code) : "ok"));
  }
  void activeDeviceSuccessWithName(const std::string& name, const std::string& devId,
                                   const std::optional<VanyxError>& error) override {
    add(fmt::format("device '{}' '{}' {}", name, devId, error ? error->failureReason() : "ok"));
  }
  void bleMeshManagerDidActiveSubDevice(VanyxBLEMeshManager&, const VanyxBleMeshDeviceModelPtr& d,
                                        const std::string& devId, const std::optional<VanyxError>&) override {
    add(fmt::format("sub-device {:08x} {}", d ? d->mac() : 0, devId));
  }
  void didFinishToActiveDevList() override { add("finished"); }
};

// The cloud starts before the manager's world is built, so the SDK's requests find it.
struct PairingCloudFirst {
  PairingCloudFirst() { fixture.startSdk(); }
  testbed::SdkFixture fixture;
};

class VendorMeshManagerCloudTest : public PairingCloudFirst, public VendorMeshManagerTest {
 protected:
  VendorMeshManagerCloudTest() {
    // The cloud checks each request's time against its own; the clock runs ahead while no call is in flight.
    clock_.setWallTime(std::chrono::time_point_cast<WallTime::duration>(std::chrono::system_clock::now()));
    fixture.cloud().setTimeWindow(std::chrono::hours(24));
    world.setNodeAddresses(1, 1);
    world.addProduct("keyabcde", "Mesh lamp");
    world.addProductRecord("keyabcde", Value{{"name", "Mesh lamp"}, {"category", "dj"}});
    manager().setDelegate(pairing);
  }
  ~VendorMeshManagerCloudTest() override {
    testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }, std::chrono::seconds(10));
    testbed::drainMainQueue();
  }

  // Time passes only while no cloud call is in flight, so the manual clock never times one out. Only a call
  // in flight is waited for in real time: a step of the clock goes on at once, so that a minute of pairing
  // costs the steps' own work and not a real pause per step, which a loaded machine stretches many times.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
      settle();
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      if (HttpSession::shared()->activeCount() == 0) {
        clock_.advanceSeconds(0.1);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }
  bool logged(const std::string& line) {
    std::lock_guard lock(pairing->mutex_);
    return std::find(pairing->lines.begin(), pairing->lines.end(), line) != pairing->lines.end();
  }
  // The lines of the pairing results (scans, logins and dropped links left out).
  std::vector<std::string> results() {
    std::vector<std::string> out;
    for (auto& line : pairing->take())
      for (const char* kind : {"failed", "wifi", "device", "sub-device", "finished"})
        if (line.rfind(kind, 0) == 0) {
          out.push_back(std::move(line));
          break;
        }
    return out;
  }
  static size_t recordedCount() {
    size_t n = 0;
    mainQueue()->sync([&] { n = manager().unActiveDic().size(); });
    return n;
  }
  static uint32_t newAddress() {
    uint32_t n = 0;
    mainQueue()->sync([&] { n = manager().newAddress(); });
    return n;
  }
  std::shared_ptr<SimulatedVendorMeshNode> freshNode(uint32_t mac, uint16_t type = 0x1001) {
    SimulatedVendorMeshNode::Config config;
    config.type = type;
    return addNode(mac, config);
  }
  void pairingScan(size_t expected) {
    mainQueue()->sync([] {
      const auto& settings = VanyxVendorMeshSettings::sharedInstance();
      manager().startScanWithName(settings.factoryMeshName(), settings.factoryMeshPassword(), true, 0, 0);
    });
    run(0.5);
    ASSERT_EQ(recordedCount(), expected);
  }

  testbed::WorldVendorMesh world{fixture.cloud()};
  std::shared_ptr<PairingLog> pairing = std::make_shared<PairingLog>();
};

}  // namespace vanyx::vendor_mesh_test
