// The replaceable cloud side of the SIG mesh code: the business protocol (mesh creation, address
// allocation, sub-device join and leave, location, beacon pair keys), the group protocol, and
// VanyxSmartSIGMeshConfig, the shared holder of the two implementations in use.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/blocks.h"
#include "foundation/value.h"
#include "mesh/sig/mesh_beacon_pair_key_param_model.h"
#include "mesh/sig_manager/smart_mesh_group_protocols.h"

namespace vanyx {

// Every operation is required; a host implementation answers each one and calls exactly one block.
class VanyxSmartSIGMeshBusinessProtocol {
 public:
  virtual ~VanyxSmartSIGMeshBusinessProtocol() = default;
  // Success receives the cloud's mesh record.
  virtual void createSIGMeshWithAssetId(int64_t assetId, VanyxSuccessID success, VanyxFailureError failure) = 0;
  // Success receives the phone's source address in the mesh (a number).
  virtual void getSIGMeshSourceAddressFromServerByMeshId(const std::string& meshId, VanyxSuccessID success,
                                                         VanyxFailureError failure) = 0;
  // Success receives the cloud's answer dictionary ("devId", "name", optionally "businessResponse").
  virtual void addSIGMeshSubDeviceWithMeshId(const std::string& meshId, const std::string& uuid,
                                             const std::string& devKey, const std::string& nodeId,
                                             const std::string& productId, const std::string& ver,
                                             const std::string& mac, bool isFK, const std::string& companyId,
                                             const std::string& venderId, const std::string& meshCategory,
                                             int64_t gid, const std::string& localId, const Value& extra,
                                             VanyxSuccessID success, VanyxFailureError failure) = 0;
  virtual void updateLocationWithDevId(const std::string& devId, const std::string& meshId, VanyxSuccessID success,
                                       VanyxFailureError failure) = 0;
  // Success receives the list of allocated node addresses.
  virtual void getSIGMeshAddressIdNumber(int64_t number, const std::string& meshId, VanyxSuccessID success,
                                         VanyxFailureError failure) = 0;
  virtual void removeSIGMeshSubDeviceWithMeshId(const std::string& meshId, const std::string& devId,
                                                VanyxSuccessID success, VanyxFailureError failure) = 0;
  virtual void removeSIGMeshSubDeviceWithGatewayId(const std::string& gatewayId, const std::string& devId,
                                                   const std::string& meshId, VanyxSuccessID success,
                                                   VanyxFailureError failure) = 0;
  // Success receives a list of {"mac", "pairKey"} dictionaries.
  virtual void getBeaconMeshPairKeyList(const std::vector<VanyxSmartMeshBeaconPairKeyParamModel>& devices,
                                        VanyxSuccessID success, VanyxFailureError failure) = 0;
};

class VanyxSmartSIGMeshConfig {
 public:
  static VanyxSmartSIGMeshConfig& sharedInstance();

  void configBusinessImpl(std::shared_ptr<VanyxSmartSIGMeshBusinessProtocol> businessImpl,
                          std::shared_ptr<VanyxSmartSIGMeshGroupProcotol> groupImpl);
  std::shared_ptr<VanyxSmartSIGMeshBusinessProtocol> businessImpl() const;
  // The business implementation in use; with none set, the shared mesh object is made first, which
  // installs the default one. None when there is still none.
  std::shared_ptr<VanyxSmartSIGMeshBusinessProtocol> businessImplOrDefault() const;
  // The failure of a cloud call that finds no business implementation.
  static VanyxError noBusinessImplError();
  void setBusinessImpl(std::shared_ptr<VanyxSmartSIGMeshBusinessProtocol> impl);
  std::shared_ptr<VanyxSmartSIGMeshGroupProcotol> groupImpl() const;
  void setGroupImpl(std::shared_ptr<VanyxSmartSIGMeshGroupProcotol> impl);
  void resetForTesting();

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<VanyxSmartSIGMeshBusinessProtocol> businessImpl_;
  std::shared_ptr<VanyxSmartSIGMeshGroupProcotol> groupImpl_;
};

}  // namespace vanyx
