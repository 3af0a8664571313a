/*
 * Serves one fixed cloud device as JSON text that mixes strings, numbers, flags, nested objects
 * and JSON stored inside JSON strings. Its parts agree with each other: each key of `dps` is an
 * `id` in the schema, the enum and number values there lie in their declared ranges, and
 * `communicationNode` repeats `devId`. Whoever edits one of these must edit the parts tied to it.
 */
#include "testbed/cloud_records/sample_device_json.h"

namespace vanyx::testbed {

// The string is built on the first call and then shared: later calls return the same object, and
// the reference stays valid until static objects are destroyed at program exit. It is const, so a
// test that needs another value, say `isOnline` false, changes a copy.
const std::string& sampleCloudDeviceJson() {
  // The raw literal keeps each backslash, so the escapes are for the JSON parser, not for C++.
  // `schema` and `schemaExt` are strings that need a second parse: the first turns
  // `[{\"id\":22,\"inputType\":\"slider\"}]` into `[{"id":22,"inputType":"slider"}]`, which is
  // then JSON itself. `dpMaxTime` equals the newest entry of `dpsTime`, 1712900000123, and
  // `dpsTime` has no entry for 24, 26 and 41. `pv` is text at the top level but a number in
  // `communicationModes`.
  static const std::string text = R"json({
  "devId": "vx2c0f7e1a9b3d4c5e6f",
  "name": "Living room light",
  "iconUrl": "https://images.example.test/smart/icon/light_colour.png",
  "productId": "kx8sd0l2vqa9bz3m",
  "productVer": "1.0.4",
  "uuid": "8d1c3f0a6e2b4a77",
  "mac": "a4:c1:38:0e:5f:21",
  "localKey": "c3e1b0f9a8d7e6f5",
  "secKey": "0f1e2d3c4b5a6978",
  "ip": "203.0.113.24",
  "timezoneId": "Europe/Berlin",
  "lat": "52.5200",
  "lon": "13.4050",
  "isOnline": true,
  "isShare": false,
  "homeId": 41720561,
  "roomId": 5307712,
  "displayOrder": 2,
  "homeDisplayOrder": 7,
  "activeTime": 1712831204,
  "category": "dj",
  "categoryCode": "wf_dj",
  "capability": 1,
  "attribute": 4096,
  "baseAttribute": 0,
  "protocolAttribute": 0,
  "bizAttribute": 128,
  "devAttribute": 3,
  "supportGroup": true,
  "supportSGroup": false,
  "runtimeEnv": "prod",
  "i18nTime": 1706512345678,
  "gatewayVerCAD": "1.0.3",
  "verSw": "1.1.7",
  "bv": "5.8",
  "pv": "2.2",
  "dps": {"20": true, "21": "colour", "22": 640, "23": 420, "24": "00f003e803e8", "26": 0, "41": "000e0d0000000000000000c80000"},
  "dpsTime": {"20": 1712900000123, "21": 1712900000123, "22": 1712899990456, "23": 1712899990456},
  "dpName": {"20": "Power"},
  "dpMaxTime": 1712900000123,
  "schemaInfo": {
    "schema": "[{\"mode\":\"rw\",\"code\":\"switch_led\",\"name\":\"Switch\",\"property\":{\"type\":\"bool\"},\"iconname\":\"icon-dp_power2\",\"id\":20,\"type\":\"obj\",\"desc\":\"\"},{\"mode\":\"rw\",\"code\":\"work_mode\",\"name\":\"Mode\",\"property\":{\"range\":[\"white\",\"colour\",\"scene\",\"music\"],\"type\":\"enum\"},\"iconname\":\"icon-dp_list\",\"id\":21,\"type\":\"obj\",\"desc\":\"\"},{\"mode\":\"rw\",\"code\":\"bright_value\",\"name\":\"Brightness\",\"property\":{\"min\":10,\"max\":1000,\"scale\":0,\"step\":1,\"type\":\"value\"},\"iconname\":\"icon-dp_sun\",\"id\":22,\"type\":\"obj\",\"desc\":\"\"},{\"mode\":\"rw\",\"code\":\"temp_value\",\"name\":\"Colour temperature\",\"property\":{\"min\":0,\"max\":1000,\"scale\":0,\"step\":1,\"type\":\"value\"},\"iconname\":\"icon-dp_light\",\"id\":23,\"type\":\"obj\",\"desc\":\"\"},{\"mode\":\"rw\",\"code\":\"colour_data\",\"name\":\"Colour\",\"property\":{\"type\":\"string\",\"maxlen\":255},\"iconname\":\"icon-dp_light\",\"id\":24,\"type\":\"obj\",\"desc\":\"\"},{\"mode\":\"rw\",\"code\":\"countdown\",\"name\":\"Countdown\",\"property\":{\"unit\":\"s\",\"min\":0,\"max\":86400,\"scale\":0,\"step\":1,\"type\":\"value\"},\"iconname\":\"icon-dp_time2\",\"id\":26,\"type\":\"obj\",\"desc\":\"\"},{\"mode\":\"rw\",\"code\":\"rhythm_mode\",\"name\":\"Rhythm\",\"type\":\"raw\",\"id\":41,\"iconname\":\"icon-dp_mode\",\"desc\":\"\"}]",
    "schemaExt": "[{\"id\":22,\"inputType\":\"slider\"}]"
  },
  "uiInfo": {
    "ui": "000001abcd_0.0.42",
    "phase": "release",
    "type": "RN",
    "name": "Colour light",
    "rnFind": true,
    "bizClientId": "d1bz8u",
    "content": "",
    "fileSize": "482113",
    "fileMd5": "9e107d9d372bb6826bd81d3542a419d6",
    "rnBizPack": 1,
    "uiComponentList": [{"code": "timer", "version": "1.2.0", "sort": 1, "content": "", "fileSize": "20480", "fileMd5": "e4d909c290d0fb1ca068ffaddf22cbd0"}]
  },
  "uiConfig": {"theme": "dark"},
  "panelConfig": {"bic": [{"code": "timer", "selected": true}, {"code": "jump_url", "selected": false}]},
  "shortcut": {"quickOpDps": [20], "displayDps": [22, 23], "faultDps": [], "displayMsgs": {}, "switchDps": [20]},
  "moduleMap": {
    "wifi": {"upgradeStatus": 0, "bv": "5.8", "pv": "2.2", "verSw": "1.1.7", "isOnline": true, "cadv": "1.0.3", "cdv": "1.0.0", "type": 9},
    "mcu": {"upgradeStatus": 0, "verSw": "1.0.2", "isOnline": true, "type": 9}
  },
  "communication": {
    "communicationNode": "vx2c0f7e1a9b3d4c5e6f",
    "communicationModes": [{"type": 0, "pv": 3.4}, {"type": 1, "pv": 2.2}],
    "dataModel": 0,
    "mqttTopicAttr": 1,
    "connectStatus": 0
  },
  "cloudOnline": true,
  "meta": {"meshCategoryExt": "", "ext_module_in": 0, "wifiEnable": true},
  "otaInfo": {"supportAuto": true, "otaUpgradeModes": [0, 1]},
  "skills": {"wifiControl": 1},
  "errorCode": 0,
  "virtual": false
})json";
  return text;
}

}  // namespace vanyx::testbed
