// The receiving half of the access layer: AccessMessageParser turns one decrypted access message (its
// opcode as presented by the upper transport layer, its parameters and its source) into a typed status
// message. Multi-byte numbers that travel least significant byte first are held most significant byte
// first; a SIG model identifier is 2 bytes, a vendor one 4 (company, then model).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/bytes.h"

namespace vanyx {

class StatusMessageProtocol {
 public:
  virtual ~StatusMessageProtocol() = default;
  // YES for every configuration status; the control and vendor message answers NO.
  virtual bool isConfigMessage() const { return true; }
  const Bytes& sourceAddress() const { return sourceAddress_; }
  // The whole opcode (1, 2 or 3 bytes) and the parameters after it; set by the upper transport layer.
  const std::optional<Bytes>& vendorOpCode() const { return vendorOpCode_; }
  void setVendorOpCode(Bytes opcode) { vendorOpCode_ = std::move(opcode); }
  const std::optional<Bytes>& vendorPayload() const { return vendorPayload_; }
  void setVendorPayload(Bytes payload) { vendorPayload_ = std::move(payload); }

 protected:
  explicit StatusMessageProtocol(Bytes sourceAddress) : sourceAddress_(std::move(sourceAddress)) {}

 private:
  Bytes sourceAddress_;
  std::optional<Bytes> vendorOpCode_;
  std::optional<Bytes> vendorPayload_;
};

// Config AppKey Status: status, then the NetKey and AppKey indexes packed in 3 bytes.
class AppKeyStatusMessage : public StatusMessageProtocol {
 public:
  static std::shared_ptr<AppKeyStatusMessage> initWithPayload(const Bytes& payload, const Bytes& sourceAddress);
  uint32_t statusCode = 0;
  Bytes netKeyIndex;
  Bytes appKeyIndex;

 private:
  using StatusMessageProtocol::StatusMessageProtocol;
};

class CompositionElement {
 public:
  explicit CompositionElement(const Bytes& data);
  int32_t sigModelCount = 0;
  int32_t vendorModelCount = 0;
  std::vector<Bytes> sigModels;
  std::vector<Bytes> vendorModels;
  std::vector<Bytes> allModels;
  std::vector<Bytes> allSigAndVendorModels() const { return allModels; }
};

// Config Composition Data Status.
class CompositionStatusMessage : public StatusMessageProtocol {
 public:
  // None for a payload shorter than 11 bytes.
  static std::shared_ptr<CompositionStatusMessage> initWithPayload(const Bytes& payload, const Bytes& sourceAddress);
  Bytes page;
  Bytes companyIdentifier;
  Bytes productIdentifier;
  Bytes productVersion;
  Bytes replayProtectionCount;
  Bytes features;
  std::vector<CompositionElement> elements;

 private:
  using StatusMessageProtocol::StatusMessageProtocol;
};

// Config Model App Status.
class ModelAppStatusMessage : public StatusMessageProtocol {
 public:
  static std::shared_ptr<ModelAppStatusMessage> initWithPayload(const Bytes& payload, const Bytes& sourceAddress);
  uint32_t statusCode = 0;
  Bytes elementAddress;
  Bytes appKeyIndex;
  Bytes modelIdentifier;

 private:
  using StatusMessageProtocol::StatusMessageProtocol;
};

// Config Model Publication Status.
class ModelPublicationStatusMessage : public StatusMessageProtocol {
 public:
  static std::shared_ptr<ModelPublicationStatusMessage> initWithPayload(const Bytes& payload,
                                                                        const Bytes& sourceAddress);
  uint32_t statusCode = 0;
  bool credentialFlag = false;
  Bytes elementAddress;
  Bytes appKeyIndex;
  Bytes modelIdentifier;
  Bytes publishAddress;
  Bytes publishTTL;
  Bytes publishPeriod;
  Bytes publishRetransmitCount;
  Bytes publishRetransmitInterval;

 private:
  using StatusMessageProtocol::StatusMessageProtocol;
};

// Config Model Subscription Status.
class ModelSubscriptionStatusMessage : public StatusMessageProtocol {
 public:
  static std::shared_ptr<ModelSubscriptionStatusMessage> initWithPayload(const Bytes& payload,
                                                                         const Bytes& sourceAddress);
  uint32_t statusCode = 0;
  Bytes elementAddress;
  Bytes subscriptionAddress;
  Bytes modelIdentifier;

 private:
  using StatusMessageProtocol::StatusMessageProtocol;
};

// Config Network Transmit Status: nothing is read from the payload.
class NetworkTransmitStatusMessage : public StatusMessageProtocol {
 public:
  static std::shared_ptr<NetworkTransmitStatusMessage> initWithPayload(const Bytes& payload,
                                                                       const Bytes& sourceAddress);

 private:
  using StatusMessageProtocol::StatusMessageProtocol;
};

// Config Node Identity Status: only the source is kept.
class NodeIdentifyStatusMessage : public StatusMessageProtocol {
 public:
  static std::shared_ptr<NodeIdentifyStatusMessage> initWithPayload(const Bytes& payload, const Bytes& sourceAddress);

 private:
  using StatusMessageProtocol::StatusMessageProtocol;
};

// Config Node Reset Status: only the source is kept.
class NodeResetStatusMessage : public StatusMessageProtocol {
 public:
  static std::shared_ptr<NodeResetStatusMessage> initWithPayload(const Bytes& payload, const Bytes& sourceAddress);

 private:
  using StatusMessageProtocol::StatusMessageProtocol;
};

// Config Vendor Model Subscription List.
class VendorModelSubscriptionListMessage : public StatusMessageProtocol {
 public:
  static std::shared_ptr<VendorModelSubscriptionListMessage> initWithPayload(const Bytes& payload,
                                                                             const Bytes& sourceAddress);
  uint32_t statusCode = 0;
  Bytes elementAddress;   // as on the wire
  Bytes modelIdentifier;  // as on the wire
  std::vector<std::string> subscriptionList;
  Bytes subscriptionAddress;

 private:
  using StatusMessageProtocol::StatusMessageProtocol;
};

// Every other opcode: the opcode and parameters as given to the parser.
class VanyxControlStatusMessage : public StatusMessageProtocol {
 public:
  static std::shared_ptr<VanyxControlStatusMessage> initWithPayload(const Bytes& payload, const Bytes& sourceAddress,
                                                                    const Bytes& opCode);
  bool isConfigMessage() const override { return false; }
  Bytes opCode;
  Bytes payload;

 private:
  using StatusMessageProtocol::StatusMessageProtocol;
};

// An opcode number as the bytes of its lower-case hex digits (at least two): 0x02 gives 02, 0x8003 80 03.
Bytes ConvertStatusCode(uint32_t opcode);

class AccessMessageParser {
 public:
  // The message of the presented opcode (1 byte below 0x80, else 2), or none when its class refuses the
  // payload (a status payload shorter than its fixed fields).
  std::shared_ptr<StatusMessageProtocol> parseData(const Bytes& payload, const Bytes& opcode,
                                                   const Bytes& sourceAddress) const;
};

}  // namespace vanyx
