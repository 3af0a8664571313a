// MeshNodeWriter: what the mesh layers need of the node connection their PDUs travel through (the proxy
// node, or the node of a quick-provisioning link): one write of proxy PDU bytes, the longest single write,
// and the node's own address as learnt from its proxy configuration messages.
#pragma once

#include <cstddef>
#include <string>

#include "foundation/bytes.h"

namespace vanyx {

class MeshNodeWriter {
 public:
  virtual ~MeshNodeWriter() = default;
  // Takes one piece (a proxy PDU header byte and its bytes) for writing without response, behind the pieces
  // taken before: a piece the link has no room for yet waits for it, in order. False when the piece can not
  // be taken (the link is down): the pieces after it must not go either, as the node can not put a PDU with
  // a gap together. A piece taken is lost only with its link, which the node's owner hears as a disconnect.
  [[nodiscard]] virtual bool writeData(const Bytes& data) = 0;
  // The longest write without response the link takes.
  virtual size_t maximumWriteValueLength() const = 0;
  // The node's address as 4 lower-case hex digits; empty until learnt.
  virtual std::string nodeId() const = 0;
  virtual void setNodeId(std::string nodeId) = 0;
};

}  // namespace vanyx
