// VanyxDeviceDpEventConfig: the DP diagnostics configuration the host app gives as the SDK setting
// "dp_buried_config" (JSON text or a dictionary). It switches and tunes the DP event analyser and the DP
// error analysis, and carries switches that the device caches and the MQTT channel read.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/model.h"
#include "foundation/value.h"

namespace vanyx {

// X(Type, name, Setter, Kind); the JSON keys are the field names.
#define VANYX_DP_EVENT_CONFIG_PROPERTIES(X)                                                         \
  X(bool, enable, setEnable, Any) /* master switch of the analyser */                              \
  X(int64_t, timeout, setTimeout, Any) /* seconds a measurement may wait for its report */        \
  X(int64_t, interval, setInterval, Any) /* seconds between two measurement starts of a device */ \
  X(int64_t, sampling, setSampling, Any) /* default sampling rate, percent */                      \
  X(Value, osCategorySampling, setOsCategorySampling, Dictionary) /* "percent" -> [categories] */  \
  X(Value, osCategoryBlack, setOsCategoryBlack, Array) /* categories never measured */            \
  X(Value, dpSame, setDpSame, Array) /* DP codes reported back exactly, every device */          \
  X(Value, dpSameExt, setDpSameExt, Dictionary) /* device category -> DP codes */                 \
  X(bool, sameBool, setSameBool, Any)                                                               \
  X(bool, sameEnum, setSameEnum, Any)                                                               \
  X(bool, checkDps, setCheckDps, Any) /* repeated-publish history */                               \
  X(bool, checkLan, setCheckLan, Any) /* LAN link history */                                        \
  X(bool, checkSignal, setCheckSignal, Any) /* signal queries */                                    \
  X(int64_t, l_a_time, setL_a_time, Any) /* a link shorter than this is short */                    \
  X(int64_t, l_w_time, setL_w_time, Any) /* a reconnect sooner than this is quick */               \
  X(int64_t, l_b_time, setL_b_time, Any) /* an unstable link this recent counts */                  \
  X(int64_t, r_i_time, setR_i_time, Any) /* publishes closer than this are repeats */               \
  X(int64_t, r_b_time, setR_b_time, Any) /* a burst this recent counts */                            \
  X(int64_t, r_cnt, setR_cnt, Any) /* repeats that make a burst */                                    \
  X(int64_t, randomNum, setRandomNum, Any) /* this process's sampling draw, 0-99 */                  \
  X(bool, enable_dp_overwrite, setEnable_dp_overwrite, Any)                                          \
  X(bool, enable_online_overwrite, setEnable_online_overwrite, Any)                                  \
  X(bool, enable_connect_report, setEnable_connect_report, Any)                                      \
  X(bool, disable_qel_net, setDisable_qel_net, Any)                                                  \
  X(bool, enable_mq_puback, setEnable_mq_puback, Any)                                                \
  X(bool, enable_mq_rev, setEnable_mq_rev, Any)                                                      \
  X(bool, mq_bg_auto_rec, setMq_bg_auto_rec, Any)

class VanyxDeviceDpEventConfig : public VanyxModel<VanyxDeviceDpEventConfig> {
 public:
  // Every switch off, every number 0, every collection empty; randomNum drawn from the CSPRNG modulo 100.
  VanyxDeviceDpEventConfig();

  VANYX_DP_EVENT_CONFIG_PROPERTIES(VANYX_DECLARE_PROPERTY)

  static const ModelSchema<VanyxDeviceDpEventConfig>& modelSchema();

  // Whether a device of the OS category is measured in this process: the rate is the lowest percentage of
  // osCategorySampling that lists the category (else `sampling`), and the device is sampled when the rate
  // exceeds randomNum.
  bool samplingForOSCategory(uint64_t osCategory) const;

  // The JSON text of the configuration.
  std::string description() const;
};

}  // namespace vanyx
