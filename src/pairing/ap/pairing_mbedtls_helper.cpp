#include "pairing/ap/pairing_mbedtls_helper.h"

#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "lan/socket_write_model.h"
#include "pairing/ap/ap_pairing_settings.h"

namespace vanyx {

namespace {
constexpr const char* kPairingTLSHelperPers = "ssl_server";

std::string describeHelperError(const VanyxError& error) {
  return error.domain + " " + std::to_string(error.code) + " \"" + error.message + "\"";
}
}  // namespace

std::shared_ptr<VanyxPairingMbedTLSHelper> VanyxPairingMbedTLSHelper::create() {
  auto helper = std::shared_ptr<VanyxPairingMbedTLSHelper>(new VanyxPairingMbedTLSHelper());
  helper->mbedtls_->setDelegate(helper);
  return helper;
}

VanyxPairingMbedTLSHelper::VanyxPairingMbedTLSHelper() : mbedtls_(VanyxSmartMbedTLS::create()) {
  mbedtls_->setEnableCertificates(true);
}

void VanyxPairingMbedTLSHelper::useTLSWithHost(const std::string& host, const std::string& lpv) {
  useTLSWithHost(host, lpv, nullptr, nullptr);
}

void VanyxPairingMbedTLSHelper::useTLSWithHost(const std::string& host, const std::string& port,
                                               const std::string& lpv) {
  useTLSWithHost(host, lpv, port, nullptr, nullptr);
}

void VanyxPairingMbedTLSHelper::useTLSWithHost(const std::string& host, const std::string& lpv,
                                               VanyxSuccessHandler success, VanyxFailureError failure) {
  useTLSWithHost(host, lpv, vanyxsdk_apPairingSettings().tlsPort, std::move(success), std::move(failure));
}

void VanyxPairingMbedTLSHelper::useTLSWithHost(const std::string& host, const std::string& lpv,
                                               const std::string& port, VanyxSuccessHandler success,
                                               VanyxFailureError failure) {
  VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "[PC]<VanyxPairingMbedTLSHelper> : start tcp connecting");
  if (running_.exchange(true)) return;
  handshakeFinished_ = false;
  mbedtls_->setLpv(lpv);
  mbedtls_->initTcpClientWithHost(host, port, std::move(success), std::move(failure));
}

void VanyxPairingMbedTLSHelper::addTLSHandshakeCallbackBlock(VanyxSuccessHandler block) {
  if (!block) return;
  std::lock_guard lock(callbackLock_);
  handshakeCallbacks_.push_back(std::move(block));
}

std::vector<VanyxSuccessHandler> VanyxPairingMbedTLSHelper::takeHandshakeCallbacks() {
  std::lock_guard lock(callbackLock_);
  return std::exchange(handshakeCallbacks_, {});
}

void VanyxPairingMbedTLSHelper::sendTLSDataWithType(uint32_t type, const Value& body) {
  sendTLSDataWithType(type, body, nullptr, nullptr);
}

void VanyxPairingMbedTLSHelper::sendTLSDataWithType(uint32_t type, const Value& body, VanyxSuccessHandler success,
                                                    VanyxFailureError failure) {
  const auto frame =
      VanyxSmartSocketWriteModel::buildRequestUDPDataWithType(static_cast<int32_t>(type), body, mbedtls_->lpv());
  sendTLSDataWithTypeEncryptDatas(type, frame, std::move(success), std::move(failure));
}

void VanyxPairingMbedTLSHelper::sendTLSDataWithTypeEncryptDatas(uint32_t type,
                                                                const std::optional<Bytes>& encryptDatas) {
  sendTLSDataWithTypeEncryptDatas(type, encryptDatas, nullptr, nullptr);
}

void VanyxPairingMbedTLSHelper::sendTLSDataWithTypeEncryptDatas(uint32_t type,
                                                                const std::optional<Bytes>& encryptDatas,
                                                    VanyxSuccessHandler success, VanyxFailureError failure) {
  mbedtls_->sendTLSDataWithType(type, encryptDatas, std::move(success), std::move(failure));
}

void VanyxPairingMbedTLSHelper::close() {
  VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "[PC]<VanyxPairingMbedTLSHelper> : close");
  if (!running_.exchange(false)) return;
  handshakeFinished_ = false;
  takeHandshakeCallbacks();
  mbedtls_->closeAllTcpClient();
}

void VanyxPairingMbedTLSHelper::mbedTLSDidBeginning(VanyxSmartMbedTLS& tls) {
  VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "[PC]<VanyxPairingMbedTLSHelper> : start TLS configure");
  running_ = true;
  if (auto d = delegate()) d->mbedTLSDidBeginning(tls);
}

void VanyxPairingMbedTLSHelper::mbedTLSDidEnding(VanyxSmartMbedTLS& tls) {
  VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "[PC]<VanyxPairingMbedTLSHelper> : did ending");
  running_ = false;
  handshakeFinished_ = false;
  // The attempt is over: callbacks still waiting never saw its handshake and must not run at the next one.
  takeHandshakeCallbacks();
  if (auto d = delegate()) d->mbedTLSDidEnding(tls);
}

void VanyxPairingMbedTLSHelper::mbedTLSDidConnected(VanyxSmartMbedTLS& tls) {
  VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "[PC]<VanyxPairingMbedTLSHelper> : tcp did connected");
  running_ = true;
  const VanyxSmartMbedTLSSettings settings = tls.settings();
  tls.startHandshakeWithPers(kPairingTLSHelperPers, pskKey.value_or(settings.defaultPsk),
                             uuid.value_or(settings.defaultPskIdentity));
  if (auto d = delegate()) d->mbedTLSDidConnected(tls);
}

void VanyxPairingMbedTLSHelper::mbedTLSDidCloseWithError(VanyxSmartMbedTLS& tls, const VanyxError& error) {
  VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "[PC]<VanyxPairingMbedTLSHelper> : did close, err: {}",
             describeHelperError(error));
  running_ = false;
  handshakeFinished_ = false;
  takeHandshakeCallbacks();
  tls.closeAllTcpClient();  // reports mbedTLSDidEnding before the close itself is forwarded
  if (auto d = delegate()) d->mbedTLSDidCloseWithError(tls, error);
}

void VanyxPairingMbedTLSHelper::mbedTLSDidHandshake(VanyxSmartMbedTLS& tls) {
  VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "[PC]<VanyxPairingMbedTLSHelper> : finish handshake");
  running_ = true;
  handshakeFinished_ = true;
  tls.startReceiveData();
  if (auto d = delegate()) d->mbedTLSDidHandshake(tls);
  for (const auto& callback : takeHandshakeCallbacks()) callback();
}

void VanyxPairingMbedTLSHelper::mbedTLSDidWrite(VanyxSmartMbedTLS& tls) {
  VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "[PC]<VanyxPairingMbedTLSHelper> : finish send data by tls");
  if (auto d = delegate()) d->mbedTLSDidWrite(tls);
  tls.startReceiveData();
}

void VanyxPairingMbedTLSHelper::mbedTLSDidWriteFailedWithData(VanyxSmartMbedTLS& tls, const Bytes& data) {
  VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "[PC]<VanyxPairingMbedTLSHelper> : did Write Failed by tls");
  if (auto d = delegate()) d->mbedTLSDidWriteFailedWithData(tls, data);
}

void VanyxPairingMbedTLSHelper::mbedTLSDidReceiveData(VanyxSmartMbedTLS& tls, const Bytes& data) {
  tls.startReceiveData();
  if (auto d = delegate()) d->mbedTLSDidReceiveData(tls, data);
}

void VanyxPairingMbedTLSHelper::mbedTLSDidReceiveFailedWithError(VanyxSmartMbedTLS& tls, const VanyxError& error) {
  VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "[PC]<VanyxPairingMbedTLSHelper> : did receive failed, err: {}",
             describeHelperError(error));
  if (auto d = delegate()) d->mbedTLSDidReceiveFailedWithError(tls, error);
}

}  // namespace vanyx
