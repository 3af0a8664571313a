/*
 * Runs a GeoClue client over D-Bus and passes its positions to a region monitor. The connection
 * hands the bus to a chain of asynchronous calls, each sent from the reply to the one before: get
 * a client, set its two properties, start it. After that, each update signal triggers a read of
 * the new location's properties. The chain and its fields belong to the bus thread; other threads
 * see only the atomic state. At the end, a process-wide slot holds the source that feeds the
 * shipped monitor, replaced or cleared as the host switches it on or off.
 */
#include "platform/system/geoclue_location_source.h"

#include <systemd/sd-bus.h>

#include <atomic>
#include <cmath>
#include <mutex>

#include "foundation/log.h"
#include "foundation/never_destroyed.h"
#include "platform/dbus/dbus_connection.h"

namespace vanyx {
namespace {

constexpr std::string_view kGeoClueLogModule = "VanyxGeoClue";
constexpr const char* kGeoClueService = "org.freedesktop.GeoClue2";
constexpr const char* kGeoClueManagerPath = "/org/freedesktop/GeoClue2/Manager";
constexpr const char* kGeoClueManagerInterface = "org.freedesktop.GeoClue2.Manager";
constexpr const char* kGeoClueClientInterface = "org.freedesktop.GeoClue2.Client";
constexpr const char* kGeoClueLocationInterface = "org.freedesktop.GeoClue2.Location";
// In microseconds, so ten seconds for each call.
constexpr uint64_t kGeoClueCallTimeoutUs = 10'000'000;

}  // namespace

struct VanyxGeoClueLocationSource::Impl {
  std::shared_ptr<VanyxHostLocationRegionMonitor> monitor;
  VanyxGeoClueOptions options;
  // Leaves `starting` once: to `running` when Start succeeds, or through fail to `denied` or
  // `unavailable`.
  std::atomic<State> state{State::starting};
  std::unique_ptr<dbus::Connection> connection;
  // Bus thread only.
  sd_bus* bus = nullptr;
  std::string client;
  dbus::Match updates;

  // Only a denial reaches the monitor. With an unavailable service the monitor hears nothing and
  // can still be fed by the host.
  void fail(State failed, const std::string& why) {
    state = failed;
    VANYX_LOGW(kGeoClueLogModule, "GeoClue gives no positions: {}", why);
    if (failed == State::denied) monitor->reportAccessDenied();
  }

  // Property values travel as D-Bus variants, so `value` appends its data inside a container of
  // signature `type`, and the first failing step's code is returned. `name` and `type` are kept as
  // bare pointers until the message is built; callers pass string literals.
  void setProperty(const char* name, const char* type, const dbus::Append& value, std::function<void(bool)> done) {
    dbus::call(
        bus, kGeoClueService, client, "org.freedesktop.DBus.Properties", "Set",
        [name, type, value](sd_bus_message* m) {
          int r = sd_bus_message_append(m, "ss", kGeoClueClientInterface, name);
          if (r >= 0) r = sd_bus_message_open_container(m, 'v', type);
          if (r >= 0) r = value(m);
          if (r >= 0) r = sd_bus_message_close_container(m);
          return r;
        },
        [done = std::move(done)](sd_bus_message* reply) { done(!dbus::replyError(reply)); }, kGeoClueCallTimeoutUs);
  }

  void start(sd_bus* connected) {
    // The bus comes in as an argument because this can run on the bus thread before create has
    // stored the connection in Impl.
    bus = connected;
    if (bus == nullptr) {
      fail(State::unavailable, "there is no system bus");
      return;
    }
    dbus::call(bus, kGeoClueService, kGeoClueManagerPath, kGeoClueManagerInterface, "GetClient", {}, [this](sd_bus_message* reply) {
      const char* path = nullptr;
      if (auto error = dbus::replyError(reply)) {
        fail(State::unavailable, error->name);
        return;
      }
      if (sd_bus_message_read(reply, "o", &path) <= 0 || path == nullptr) {
        fail(State::unavailable, "its client cannot be read");
        return;
      }
      // The path read above points into the reply message, so it is copied for the later calls.
      client = path;
      // Only GeoClue's own signals count (the bus resolves the name to its owner).
      updates = dbus::addMatch(bus,
                               "type='signal',sender='" + std::string(kGeoClueService) + "',interface='" + kGeoClueClientInterface +
                                   "',member='LocationUpdated',path='" + client + "'",
                               [this](sd_bus_message* m) { onLocationUpdated(m); });
      // The match above is in place before the client starts, so the first update is not missed.
      // The properties are set one after the other and Start comes last. Their results are
      // ignored: if one is refused, the reply to Start still decides the state.
      setProperty("DesktopId", "s",
                  [id = options.desktopId](sd_bus_message* m) { return sd_bus_message_append(m, "s", id.c_str()); },
                  [this](bool) {
                    setProperty("RequestedAccuracyLevel", "u",
                                [level = options.accuracyLevel](sd_bus_message* m) {
                                  return sd_bus_message_append(m, "u", level);
                                },
                                [this](bool) { startClient(); });
                  });
    }, kGeoClueCallTimeoutUs);
  }

  void startClient() {
    dbus::call(bus, kGeoClueService, client, kGeoClueClientInterface, "Start", {}, [this](sd_bus_message* reply) {
      if (auto error = dbus::replyError(reply)) {
        // Access denied is told apart from other failures because it is the user's decision and
        // has to reach the monitor; a timeout or a missing service only makes the source
        // unavailable.
        const bool denied = dbus::vanyxError(*error).code == dbus::kVanyxDBusErrorAccessDenied;
        // A client that did not start has no updates to follow, so the subscription is dropped.
        updates.reset();
        fail(denied ? State::denied : State::unavailable, error->name + " " + error->message);
        return;
      }
      state = State::running;
      VANYX_LOGI(kGeoClueLogModule, "GeoClue started for {}", options.desktopId);
    }, kGeoClueCallTimeoutUs);
  }

  void onLocationUpdated(sd_bus_message* m) {
    const char* old = nullptr;
    const char* fresh = nullptr;
    // The signal carries the old and the new location's object paths. A new path of "/" stands for
    // no location, so there is nothing to read.
    if (sd_bus_message_read(m, "oo", &old, &fresh) <= 0 || fresh == nullptr || std::string(fresh) == "/") return;
    dbus::getAllProperties(
        bus, kGeoClueService, fresh, kGeoClueLocationInterface,
        [this](const dbus::PropertyMap& properties, const std::optional<dbus::ErrorReply>& error) {
          // A location that cannot be read is skipped; the next update brings another path.
          if (error) return;
          // Gives nothing when the property is absent, so a location lacking either coordinate is
          // not passed on as a zero.
          auto number = [&](const char* name) -> std::optional<double> {
            auto it = properties.find(name);
            return it == properties.end() ? std::nullopt : it->second.asDouble();
          };
          auto latitude = number("Latitude");
          auto longitude = number("Longitude");
          // The monitor ignores a position out of range itself.
          if (latitude && longitude) monitor->updatePosition(*latitude, *longitude);
        },
        kGeoClueCallTimeoutUs);
  }
};

std::shared_ptr<VanyxGeoClueLocationSource> VanyxGeoClueLocationSource::create(
    std::shared_ptr<VanyxHostLocationRegionMonitor> monitor, VanyxGeoClueOptions options) {
  auto impl = std::make_shared<Impl>();
  impl->monitor = std::move(monitor);
  impl->options = std::move(options);
  // A bare pointer, because Impl owns the connection and a shared one in its handler would make a
  // cycle that keeps both alive.
  Impl* raw = impl.get();
  impl->connection = std::make_unique<dbus::Connection>(impl->options.busAddress, [raw](sd_bus* bus) { raw->start(bus); });
  return std::shared_ptr<VanyxGeoClueLocationSource>(new VanyxGeoClueLocationSource(std::move(impl)));
}

// The bus callbacks hold bare pointers to Impl, so the connection has to be stopped before impl_
// is released. The match is dropped inside the stop handler because it belongs to the bus thread.
// Before GetClient has answered, `client` is empty and there is nothing to stop.
VanyxGeoClueLocationSource::~VanyxGeoClueLocationSource() {
  impl_->connection->stop([impl = impl_.get()](sd_bus* bus) {
    impl->updates.reset();
    if (bus != nullptr && !impl->client.empty()) {
      // Sent as the connection closes (it is flushed): GeoClue stops looking for the position.
      dbus::call(bus, kGeoClueService, impl->client, kGeoClueClientInterface, "Stop", {}, [](sd_bus_message*) {}, kGeoClueCallTimeoutUs);
    }
  });
}

VanyxGeoClueLocationSource::State VanyxGeoClueLocationSource::state() const { return impl_->state.load(); }

void VanyxGeoClueLocationSource::flush() {
  impl_->connection->await(
      [](sd_bus* bus, std::function<void()> done) {
        // Without a bus no request can be outstanding, so the wait ends at once.
        if (bus == nullptr) {
          done();
          return;
        }
        // GeoClue answers in order: once the ping is back, the reads of the locations it announced before it
        // are answered too, as they were asked first.
        dbus::call(bus, kGeoClueService, kGeoClueManagerPath, "org.freedesktop.DBus.Peer", "Ping", {},
                   [bus, done](sd_bus_message*) {
                     // The second ping is sent only from the first one's reply. By then the
                     // signals that came before that reply have been handled and their reads sent,
                     // so this ping queues behind them; a single ping could return with those
                     // reads still open.
                     dbus::call(bus, kGeoClueService, kGeoClueManagerPath, "org.freedesktop.DBus.Peer", "Ping", {},
                                [done](sd_bus_message*) { done(); });
                   });
      },
      std::chrono::seconds(10));
}

namespace {

struct ShippedSource {
  std::mutex mutex;
  std::shared_ptr<VanyxGeoClueLocationSource> source;
};

ShippedSource& shippedSource() {
  // Not destroyed at exit, so the slot stays usable for code that runs late in the process.
  static NeverDestroyed<ShippedSource> slot;
  return *slot;
}

bool geoClueOnBus(const std::string& address) {
  // A short-lived connection of its own, used just for this question. It asks the bus daemon
  // whether the name has an owner now; a missing bus, an error or a timeout all count as no.
  dbus::Connection probe(address, nullptr);
  // Shared with the reply handler, which may still run after the wait has given up. The call's
  // limit of one second is shorter than the two-second wait, so normally the answer or its timeout
  // arrives in time.
  auto owned = std::make_shared<std::atomic<bool>>(false);
  probe.await(
      [owned](sd_bus* bus, std::function<void()> done) {
        if (bus == nullptr) {
          done();
          return;
        }
        dbus::call(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            [](sd_bus_message* m) { return sd_bus_message_append(m, "s", kGeoClueService); },
            [owned, done](sd_bus_message* reply) {
              // sd-bus writes a boolean ("b") into an int, so a bool variable would be too small
              // here.
              int has = 0;
              if (!dbus::replyError(reply) && sd_bus_message_read(reply, "b", &has) > 0) *owned = has != 0;
              done();
            },
            1'000'000);
      },
      std::chrono::seconds(2));
  return *owned;
}

}  // namespace

// Each call replaces the current source. Enabling while GeoClue is absent leaves the slot empty,
// just as disabling does. The probe and the creation happen before the lock is taken, so a slow
// bus does not hold up vanyxsdk_geoClueLocationSource.
void vanyxsdk_setGeoClueEnabled(bool enabled, VanyxGeoClueOptions options) {
  std::shared_ptr<VanyxGeoClueLocationSource> old;
  std::shared_ptr<VanyxGeoClueLocationSource> fresh;
  if (enabled && geoClueOnBus(options.busAddress)) {
    fresh = VanyxGeoClueLocationSource::create(VanyxHostLocationRegionMonitor::shipped(), std::move(options));
  }
  auto& slot = shippedSource();
  std::lock_guard lock(slot.mutex);
  // `old` is declared before the lock and so destroyed after it is released; ending a source stops
  // its connection, which should not happen under the mutex.
  old = std::exchange(slot.source, std::move(fresh));
}

std::shared_ptr<VanyxGeoClueLocationSource> vanyxsdk_geoClueLocationSource() {
  auto& slot = shippedSource();
  std::lock_guard lock(slot.mutex);
  // The caller shares ownership, so a source switched off meanwhile keeps running until the caller
  // lets go of it.
  return slot.source;
}

}  // namespace vanyx
