#include "mqtt/channel/mqtt_concurrent_transport.h"

#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "mqtt/channel/mqtt_config_model.h"
#include "mqtt/channel/mqtt_event_util.h"
#include "mqtt/channel/mqtt_tcp_ssl_transport.h"
#include "mqtt/codec/core_mq_model.h"

namespace vanyx {

namespace {
}

std::shared_ptr<VanyxMQTTConcurrentTransport> VanyxMQTTConcurrentTransport::initWithConfig(
    std::shared_ptr<const VanyxSmartMQTTConfigModel> config, std::shared_ptr<DispatchQueue> queue,
    TlsTrustPolicy trust, bool useQuic, std::weak_ptr<VanyxMQTTEventUtil> recorder) {
  std::shared_ptr<VanyxMQTTConcurrentTransport> transport(
      new VanyxMQTTConcurrentTransport(std::move(config), std::move(queue), std::move(trust), useQuic,
                                       std::move(recorder)));
  transport->tcpTransport_->setDelegate(std::weak_ptr<MqttTransportDelegate>(transport));
  return transport;
}

VanyxMQTTConcurrentTransport::VanyxMQTTConcurrentTransport(std::shared_ptr<const VanyxSmartMQTTConfigModel> config,
                                                           std::shared_ptr<DispatchQueue> queue, TlsTrustPolicy trust,
                                                           bool useQuic, std::weak_ptr<VanyxMQTTEventUtil> recorder)
    : config_(std::move(config)), queue_(std::move(queue)), useQuic_(useQuic), recorder_(std::move(recorder)) {
  std::string host = config_->mbIp && !config_->mbIp->empty() ? *config_->mbIp : config_->mbHost;
  uint16_t port = static_cast<uint16_t>(config_->port);
  tcpTransport_ = std::make_shared<VanyxMQTTTCPSSLTransport>(std::move(host), port, queue_, std::move(trust));
}

std::shared_ptr<MqttTransport> VanyxMQTTConcurrentTransport::transport() const {
  std::lock_guard lock(mutex_);
  return transport_.lock();
}

void VanyxMQTTConcurrentTransport::open() {
  VANYX_LOGD(kVanyxMQTTChannelLogModule, "[VanyxMQTTConcurrentTransport] open");
  setState(MqttTransportOpening);
  tcpTransport_->open();
}

void VanyxMQTTConcurrentTransport::close() {
  if (queue_->isCurrent()) return closeNow();
  auto self = std::static_pointer_cast<VanyxMQTTConcurrentTransport>(shared_from_this());
  queue_->sync([self] { self->closeNow(); });
}

// The inner close tells nobody, so this transport stays closing and keeps its deciding transport; the
// session completes its own close.
void VanyxMQTTConcurrentTransport::closeNow() {
  VANYX_LOGD(kVanyxMQTTChannelLogModule, "[VanyxMQTTConcurrentTransport] close");
  setState(MqttTransportClosing);
  tcpTransport_->close();
}

bool VanyxMQTTConcurrentTransport::send(const Bytes& frames) {
  auto deciding = transport();
  return deciding ? deciding->send(frames) : false;
}

std::string VanyxMQTTConcurrentTransport::host() const {
  auto deciding = transport();
  return deciding ? deciding->host() : std::string();
}

uint16_t VanyxMQTTConcurrentTransport::port() const {
  auto deciding = transport();
  return deciding ? deciding->port() : 0;
}

void VanyxMQTTConcurrentTransport::mqttTransportDidOpen(MqttTransport& inner) {
  VANYX_LOGD(kVanyxMQTTChannelLogModule, "[VanyxMQTTConcurrentTransport] mqttTransportDidOpen: {}", inner.host());
  {
    std::lock_guard lock(mutex_);
    if (transport_.lock() == nullptr) {
      transport_ = inner.weak_from_this();
    } else if (transport_.lock().get() != &inner) {
      // Lost the race.
      if (auto recorder = recorder_.lock()) recorder->connectFinishedEvent();
      inner.close();
      return;
    }
  }
  setState(MqttTransportOpen);
  if (auto d = delegate()) d->mqttTransportDidOpen(*this);
}

void VanyxMQTTConcurrentTransport::mqttTransportDidFail(MqttTransport& inner, const VanyxError& error) {
  VANYX_LOGD(kVanyxMQTTChannelLogModule, "[VanyxMQTTConcurrentTransport] mqttTransport: {} didFailWithError: {} {}", inner.host(),
             error.code, error.message);
  {
    std::lock_guard lock(mutex_);
    auto deciding = transport_.lock();
    if (!deciding) {
      transport_ = inner.weak_from_this();
    } else if (deciding.get() != &inner) {
      return;  // a transport that lost the race
    }
  }
  setState(MqttTransportClosing);
  if (auto d = delegate()) d->mqttTransportDidFail(*this, error);
}

void VanyxMQTTConcurrentTransport::mqttTransportDidClose(MqttTransport& inner) {
  VANYX_LOGD(kVanyxMQTTChannelLogModule, "[VanyxMQTTConcurrentTransport] mqttTransportDidClose: {}", inner.host());
  {
    std::lock_guard lock(mutex_);
    if (transport_.lock().get() != &inner) return;
    transport_.reset();
  }
  setState(MqttTransportClosed);
  if (auto d = delegate()) d->mqttTransportDidClose(*this);
}

void VanyxMQTTConcurrentTransport::mqttTransportDidReceive(MqttTransport&, const Bytes& data) {
  if (auto d = delegate()) d->mqttTransportDidReceive(*this, data);
}

}  // namespace vanyx
