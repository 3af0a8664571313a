// CountingProxyNode: the proxy node a received mesh PDU arrives through, for code that feeds the stack PDUs
// directly (no link behind it): it writes nothing and counts the status messages the stack parsed.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "foundation/bytes.h"
#include "mesh/sig/sig_mesh_proxy_state.h"

namespace vanyx::testbed {

class CountingProxyNode : public ProvisionedMeshNodeProtocol {
 public:
  explicit CountingProxyNode(size_t maximumWrite = 185) : maximumWrite_(maximumWrite) {}

  bool writeData(const Bytes&) override { return true; }
  size_t maximumWriteValueLength() const override { return maximumWrite_; }
  std::string nodeId() const override { return "0005"; }
  void setNodeId(std::string) override {}
  void nodeShouldDisconnect() override {}
  void receivedConfigStautsMessage(const std::shared_ptr<StatusMessageProtocol>&) override { ++parsed; }
  void receivedControlStautsMessage(const std::shared_ptr<StatusMessageProtocol>&) override { ++parsed; }

  size_t parsed = 0;  // status messages handed up so far

 private:
  size_t maximumWrite_;
};

}  // namespace vanyx::testbed
