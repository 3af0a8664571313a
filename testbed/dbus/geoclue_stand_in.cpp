/*
 * Starts a python3-dbusmock process on a private system bus and steers it through the mock's own
 * D-Bus methods. The constructor brings up the service and then a client connection; the other
 * methods send one call each over that connection and release its reply. Without a bus address
 * neither is made, so a test checks running() before it sends positions, denies an id or lists
 * clients.
 */
#include "testbed/dbus/geoclue_stand_in.h"

namespace vanyx::testbed {
namespace {

constexpr const char* kGeoClueStandInName = "org.freedesktop.GeoClue2";
constexpr const char* kGeoClueStandInManager = "/org/freedesktop/GeoClue2/Manager";
constexpr const char* kGeoClueStandInMock = "org.freedesktop.DBus.Mock";

}  // namespace

GeoClueStandIn::GeoClueStandIn() {
  if (bus_.address().empty()) return;
  service_ = std::make_unique<ServiceProcess>(
      bus_.address(),
      std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--system", "--template",
                               std::string(VANYX_TESTBED_DIR) + "/dbus/templates/geoclue2.py"},
      kGeoClueStandInName);
  client_ = std::make_unique<BusClient>(bus_.address());
}

// The client lets go of the bus before the service on it is stopped. `bus_` is declared first and
// so destroyed last, after both of its users.
GeoClueStandIn::~GeoClueStandIn() {
  client_.reset();
  if (service_) service_->stop();
}

void GeoClueStandIn::sendPosition(double latitude, double longitude, double accuracy) {
  if (auto* reply = client_->call(kGeoClueStandInName, kGeoClueStandInManager, kGeoClueStandInMock, "SetPosition", "ddd", latitude, longitude, accuracy)) {
    sd_bus_message_unref(reply);
  }
}

void GeoClueStandIn::deny(const std::string& desktopId) {
  if (auto* reply = client_->call(kGeoClueStandInName, kGeoClueStandInManager, kGeoClueStandInMock, "Deny", "s", desktopId.c_str())) sd_bus_message_unref(reply);
}

// Answers an empty list when the call fails as well as when there are no clients.
std::vector<std::string> GeoClueStandIn::clients() {
  std::vector<std::string> answer;
  sd_bus_message* reply = client_->call(kGeoClueStandInName, kGeoClueStandInManager, kGeoClueStandInMock, "Clients", "");
  if (reply == nullptr) return answer;
  if (sd_bus_message_enter_container(reply, 'a', "(sus)") > 0) {
    const char* id = nullptr;
    uint32_t level = 0;
    const char* started = nullptr;
    // Each read takes one struct; it gives 0 at the end of the array and a negative number on a
    // type mismatch, and both end the loop. The two strings point into `reply`, so they are copied
    // into the answer before the unref below. A struct ("app", 4, "started") becomes
    // "app/4/started".
    while (sd_bus_message_read(reply, "(sus)", &id, &level, &started) > 0) {
      answer.push_back(std::string(id) + "/" + std::to_string(level) + "/" + started);
    }
  }
  sd_bus_message_unref(reply);
  return answer;
}

}  // namespace vanyx::testbed
