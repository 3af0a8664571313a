// WorldBle: the test cloud's BLE side.
// - Bind status: "m.vanyx.device.bind.status.get.batch" (version "1.0") answered from a table of devices by
//   uuid or mac: released (no longer bound), still bound (the default), refused with "PERMISSION_DENIED", or
//   left out of the answer. The API can be made to fail, and the answer can carry results that match no request.
// - Pairing (with the homes and pairing worlds): the pairing and reset keys of the devices a test adds (by
//   uuid or mac), registration ("vanyx.m.device.register" 1.0/3.0, which puts the device into the home of the
//   request's "gid"), activation ("vanyx.m.device.active" 2.0/4.1), the corrected keys
//   ("m.vanyx.device.keys.get.create"), meta saves, authorisation properties, DM activation, the environment,
//   the version reports, the extension-property records, plug-and-play activation ("vanyx.m.dm.device.active" 1.0:
//   the post data checked, the device created in the home with its keys and "sign"), the reset keys of QR codes ("m.vanyx.device.reset.key.get"
//   2.0, by short URL) and removal or reset ("vanyx.m.device.reset" 3.0);
//   any of them can answer with an "errorCode" result or fail with a cloud code. Every call is recorded.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/value.h"
#include "testbed/cloud/test_cloud.h"

namespace vanyx::testbed {
class ChipPki;
class WorldHomes;
class WorldPairing;
}  // namespace vanyx::testbed

namespace vanyx::testbed {

class WorldBle {
 public:
  enum class BindState { released, bound, permissionDenied, leftOut };

  // The handlers share the store with this object and stay valid after it is gone.
  explicit WorldBle(TestCloud& cloud);
  // With the pairing APIs: registrations go into `homes` and `pairing` (both must outlive the cloud's calls).
  WorldBle(TestCloud& cloud, WorldHomes& homes, WorldPairing& pairing);

  // One device the cloud can pair: its identity and the keys the device itself holds.
  struct PairingDevice {
    std::string uuid;  // the identifier the key requests use (a mac for mac-identified devices)
    std::string productId = "pidtest1";
    std::string name = "ble device";
    Value key = Value::object();       // the pairing key answer: {"encryptedAuthKey", "random"}
    Value resetKey = Value::object();  // the reset key answer
    std::string devId;                 // what a registration gives
    std::string localKey, secKey, sign, beaconKey;
    uint64_t capability = 1024;  // the record's capability (bit 10: BLE)
    Value extra = Value::object();  // merged into the device record
    // The "resultCode" of its plug-and-play activation ("WIFI_ACTIVE": the device was active already).
    std::string plugPlayResultCode = "BLE_ACTIVE";
  };
  void addPairingDevice(PairingDevice device);
  // A result that replaces an API's answer for every later call (an "errorCode" result, say), or a cloud
  // failure with `code` (by API name, for calls naming the device id or uuid `id`; empty: every call).
  void answerWith(const std::string& apiName, Value result);
  void failWith(const std::string& apiName, const std::string& code, const std::string& id = "");
  void restore(const std::string& apiName);
  // The answer of "m.vanyx.device.reset.key.get" 2.0 for a QR code's short URL: {"resetKey", "random",
  // "bindStatus"} or an "errorCode" result such as "DEVICE_ALREADY_BIND". An unknown short URL fails with
  // "DEVICE_NOT_EXIST" (failWith makes every call fail with a chosen code).
  void setQRResetAnswer(const std::string& shortUrl, Value answer);
  // The answer of "vanyx.m.device.ext.prop.batch.get" 1.1 (a list of records; empty by default).
  void setExtProps(Value records);
  void setAuthProperties(Value answer);
  // The four calls of the chip certificate check, answered from `pki` (certificates and proofs checked for
  // real): the server key, the server's signature of a device random, the device certificate's validation
  // (answered with a fresh cloud random, or "" for a certificate the CA did not issue) and the proof's.
  void installChipCheck(TestCloud& cloud, std::shared_ptr<ChipPki> pki);
  // The calls of an API so far (post data, with "_version" and "_gid" added), in order.
  std::vector<Value> callsOf(const std::string& apiName) const;

  // How the cloud answers a device, by the uuid or mac the SDK asks with.
  void setBindState(const std::string& uuidOrMac, BindState state);
  // Every later batch fails with `code` until restored.
  void failBindStatus(const std::string& code = "SERVICE_BUSY");
  void restoreBindStatus();
  // A result added to every answer (one that matches no request, say).
  void addExtraBindResult(Value result);
  // The request lists of the batches asked so far, in order: each [{"encryptValue", "uuid" | "mac"}, ...].
  std::vector<Value> bindStatusBatches() const;

  struct Store;

 private:
  std::shared_ptr<Store> store_;
};

}  // namespace vanyx::testbed
