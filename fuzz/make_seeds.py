#!/usr/bin/env python3
"""Writes the seed corpus of every fuzzer (fuzz/*_fuzzer.cpp) into <out>/<fuzzer name>/.

The seeds are the test vectors the suites already hold (LAN frames, MQTT payloads, MQTT packets), each
prefixed with the mode byte of the fuzzer that reads it, plus the plaintexts that the fuzzers' sealing
modes wrap in a frame or file with their fixed keys, so that the parsers behind the decryption are reached
from the first run.
"""
import hashlib
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent


def vectors(path, macro):
    """(name, bytes) of every MACRO("name", "hex") line of a generated vector file."""
    text = (ROOT / path).read_text()
    return [(m.group(1), bytes.fromhex(m.group(2))) for m in re.finditer(macro + r'\("([^"]+)", "([0-9a-f]*)"\)', text)]


def raw_packets(path):
    """The byte lists written as raw({...}) in a test source."""
    out = []
    for m in re.finditer(r"raw\(\{([^}]*)\}\)", (ROOT / path).read_text()):
        data = bytearray()
        for token in (t.strip() for t in m.group(1).split(",")):
            if not token:
                continue
            data.append(ord(token[1]) if token.startswith("'") else int(token, 0))
        out.append(bytes(data))
    return out


def crc8_07(data):
    """CRC-8, polynomial 0x07, initial 0, no reflection (the beacon frames' CRC)."""
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = ((crc << 1) ^ 0x07) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
    return crc


JSON_INNER = [
    b'{"devId":"dev1","dps":{"1":true,"2":25},"t":1700000000}',
    b'{"protocol":4,"t":1700000000,"data":{"devId":"dev1","dps":{"1":false}}}',
    b'{"protocol":5,"t":1700000000,"s":7,"data":{"dps":{"1":true},"cid":"sub-1"}}',
    b'{"protocol":37,"t":1700000000,"data":{"gwId":"dev1","homeId":7}}',
    b'{"devId":"dev1","dps":{"1":true},"s":5,"o":7,"t":1700000000}',
]

SESSION_RECORD = (b'{"uid":"fuzz-uid","sid":"session-1","ecode":"ecode","partnerIdentity":"p1000000",'
                  b'"email":"a@example.org","domain":{"regionCode":"EU","mobileApiUrl":"https://api.example"}}')
SNAPSHOT = (b'{"uid":"fuzz-uid","cacheDate":1700000000,"homeData":{"7":{"gid":7,"name":"Home","role":2}},'
            b'"roomData":{"70":{"id":70,"name":"Hall"}},"homeRoomRelation":{"7":[70]},'
            b'"homeDeviceRelation":{"7":["lamp"]},"deviceData":{"lamp":{"devId":"lamp","localKey":"k",'
            b'"dps":{"1":true}}},"groupData":{}}')
ENVELOPES = [
    b'{"success":true,"t":1700000000000,"result":{"k":"v"}}',
    b'{"success":true,"result":[{"a":"m.wenra.location.get","v":"3.4","success":true,"result":9,"t":1},'
    b'{"a":"x","success":false,"errorCode":"NOT_EXISTS","errorMsg":"gone"}]}',
    b'{"success":false,"errorCode":"USER_SESSION_INVALID","errorMsg":"expired"}',
    b'{"success":false,"errorCode":"TIME_VALIDATE_FAILED","errorMsg":"clock","t":1700000000000}',
    b'<html><body>502 Bad Gateway</body></html>',
]


# Sub-packet streams: a 45-byte frame in three plain sub-packets, the same with a repeat, and a one-packet frame.
SUBPACKET_STREAMS = [
    [b"\x00\x2d\x30" + bytes(range(17)), b"\x01" + bytes(range(17, 36)), b"\x02" + bytes(range(36, 45))],
    [b"\x00\x2d\x30" + bytes(range(17)), b"\x01" + bytes(range(17, 36)), b"\x01" + bytes(range(17, 36)),
     b"\x02" + bytes(range(36, 45))],
    [b"\x00\x02\x70\xab\xcd"],
]


def crc16_modbus(data):
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def command_frame(code, payload):
    """A plain command frame: serial 9, acknowledgement 4, the code, the payload and its CRC."""
    frame = bytes([0, 0, 0, 9, 0, 0, 0, 4]) + code.to_bytes(2, "big") + len(payload).to_bytes(2, "big") + payload
    return frame + crc16_modbus(frame).to_bytes(2, "big")


def plus_payload(lead, function, business):
    """A decrypted Plus payload: `lead` random bytes, serial, function code, length, business data, CRC."""
    body = bytes([0, 1, function, len(business)]) + business
    return bytes([0x5A] * lead) + body + crc16_modbus(body).to_bytes(2, "big")


def dual_mode_answer(command, payload):
    """A Classic dual-mode answer: 55 AA 00, the command, the 16-bit length, the payload, the byte sum."""
    frame = bytes([0x55, 0xAA, 0x00, command, len(payload) >> 8, len(payload) & 0xFF]) + payload
    return frame + bytes([sum(frame) & 0xFF])


COMBO_WIFI_ANSWERS = [
    b"\x00\x03" + b'{"wifi_list":[{"ssid":"home","rssi":-40,"sec":4},{"ssid":"home"},{"ssid":"cafe"}]}',
    b"\x00\x03" + b'{"wifi_list":null}',
    b"\x00\x04" + b'{"stage":2,"status":1,"type":0}',
    b"\x00\x04" + b'\x1f{"stage":0,"status":0,"type":1}\x00',
]


# Nesting far past the JSON depth limit, in the 16 KB of one UDP datagram and in 60 KB: each JSON reader must
# refuse it rather than overflow a stack.
DEEP_JSON = [b"[" * 8000 + b"]" * 8000, b'{"a":' * 6000 + b"1" + b"}" * 6000,
             b'{"data":' + b"[" * 30000 + b"]" * 30000 + b"}"]

# The fuzzers that read JSON; each also gets the deep seeds (a mode byte first where it reads one) and runs
# with inputs above 64 KB (fuzz/<name>.options).
JSON_FUZZERS = {
    "ble_wifi_activator_fuzzer": b"\x04",
    "activator_reports_fuzzer": b"", "ble_advertisement_fuzzer": b"", "ble_stored_advertisement_fuzzer": b"",
    "home_activator_answers_fuzzer": b"", "home_message_fuzzer": b"t\n4\nx\n", "pairing_answers_fuzzer": b"",
    "scene_records_fuzzer": b"", "scene_rules_fuzzer": b"", "services_json_fuzzer": b"", "shared_list_fuzzer": b"",
    "smart_activator_fuzzer": b"", "stored_file_fuzzer": b"\x04", "wifi_backup_answer_fuzzer": b"",
    "cloud_answer_fuzzer": b"", "geofence_fuzzer": b"", "mqtt_payload_fuzzer": b"\x01", "relay_frame_fuzzer": b"\x01",
    "scene_cache_fuzzer": b"\x01", "beacon_gateway_answer_fuzzer": b"\x00", "ble_ext_module_fuzzer": b"\x01",
    "ble_wifi_multi_fuzzer": b"\x01",
}


def seeds():
    codec = vectors("tests/ble/frame/data/ble_codec_vectors.inc", "BLE_CODEC_VECTOR")
    mq = vectors("tests/mqtt/codec/data/mq_vectors.inc", "MQ_VECTOR")
    lan = vectors("tests/lan/data/lan_vectors.inc", "LAN_VECTOR")
    lan_json = [data for name, data in lan if name.startswith("json_")]
    lan_frames = [data for name, data in lan if not name.startswith(("json_", "key_"))]
    beacon = dict(vectors("tests/beacon/data/beacon_vectors.inc", "BEACON_VECTOR"))
    v1_answers = [data for name, data in beacon.items() if name.startswith("v1resp_")]
    quick_frames = [beacon[n] for n in ("quick_93", "quick_0b", "quick_full", "quick_raw", "pair_ok", "pair_flag1")]
    # The pairing advert as devices send it, ttl bits set (its CRC leaves them out).
    pair_body = beacon["pair_ok"][1:25]
    quick_frames.append(bytes([0x8B]) + pair_body + bytes([crc8_07(bytes([0x88]) + pair_body)]))
    dp_blocks = [data for name, data in beacon.items() if name.startswith("dp_") and name != "dp_raw_value"]
    mesh = dict(vectors("tests/mesh/beacon/data/beacon_mesh_vectors.inc", "BEACON_MESH_VECTOR"))
    mesh_frames = [mesh[n] for n in ("frame_type1", "frame_type2", "frame_type3", "frame_type4", "frame_c0")]
    out = {
        # Mode byte: even reads the bytes as received, odd seals the plaintext as version 2.0 ... 2.3.
        "mqtt_payload_fuzzer": [b"\x00" + data for _, data in mq]
        + [bytes([1 + 2 * v]) + inner for v in range(4) for inner in JSON_INNER + lan_json],
        # Mode byte: even reads the bytes as received, odd frames type + return code + payload as 3.3 or 3.5.
        "lan_frame_fuzzer": [b"\x00" + data for data in lan_frames]
        + [bytes([m, t]) + b"\x00\x00\x00\x00" + inner for m in (1, 3) for t in (8, 10, 16) for inner in lan_json],
        # First byte: the chunk size of the split reads.
        "mqtt_decoder_fuzzer": [b"\x3f" + packet for packet in raw_packets("tests/platform/mqtt/mqtt_packet_test.cpp")],
        # Mode byte: 1 session file, 2 session plaintext, 4 snapshot plaintext (0 and 3 start from scratch),
        # 5 a sealed BLE store item, 6 BLE store plaintexts (a double, a document), 7 an offline DP document,
        # 8 a pending DP document, 9 a record of the offline DP cache's journal.
        "stored_file_fuzzer": [b"\x00BM", b"\x01VSES\x02", b"\x02" + SESSION_RECORD, b"\x03VSLD\x01", b"\x04" + SNAPSHOT,
                               b"\x05VSLD\x01", b"\x061.5", b'\x06"2.25"', b'\x06{"records":[{"dpsTime":"1","dps":{"1":true}}]}',
                               b'\x07{"dev1":[{"dpsTime":"1700000000","dps":{"1":true},"seq":1},{"dpsTime":"1700000001","dps":{"2":5}}],"#seq":2}',
                               b'\x08{"0011223344556677:dev1:1":{"devId":"dev1","type":0,"batchDps":[{"dpsTime":"1700000000000","dps":{"1":true}}]},'
                               b'"8899aabbccddeeff:dev2:3":{"devId":"dev2","type":1,"batchDps":[{"dpsTime":"1700000000000","dps":{"2":5}}]}}',
                               b'\x09[{"op":"add","type":0,"devId":"dev1","entries":[{"dpsTime":"2","dps":{"2":5},"seq":2},{"dpsTime":"4","dps":{"2":6},"seq":4}]},'
                               b'{"op":"forget","batchId":"run:dev1:1"}]',
                               b'\x09[{"op":"drop","type":0,"devId":"dev1","seqs":[1,3]},{"op":"erase","type":1,"devId":"dev2"},'
                               b'{"op":"keep","batchId":"run:dev2:2","batch":{"devId":"dev2","type":1,"batchDps":[{"dpsTime":"5","dps":{"1":true}}]}}]'],
        # Mode byte: 0 the bind-status result list, 1 a key answer, 2 a registration or activation answer,
        # 3 a key correction answer.
        "ble_cloud_answer_fuzzer": [b"\x00" + answer for answer in (
            b'[{"uuid":"u1","success":true,"deviceBind":false}]',
            b'[{"mac":"AABBCC000001","success":false,"failReason":"PERMISSION_DENIED"},{"uuid":"u2","success":true,"deviceBind":true}]',
            b'[7,null,{"uuid":5}]', b'{"uuid":"u1"}', b'[')]
        + [b"\x01" + answer for answer in (
            b'{"encryptedAuthKey":"00112233445566778899aabbccddeeff","random":"0a0b0c0d"}',
            b'{"errorCode":"DEVICE_ALREADY_BIND","errorMsg":"bound"}', b'{"encryptedAuthKey":5}')]
        + [b"\x02" + answer for answer in (
            b'{"devId":"vdev1","localKey":"LocalKey0123abcd","secKey":"SecretKey0123456","sign":"a1b2","uuid":"u1","beaconKey":"b0b1"}',
            b'{"devId":12345,"blecore_oldLoaclKey":"old"}', b'{"errorCode":"NOT_EXISTS"}', b'[{"devId":"x"}]')]
        + [b"\x03" + answer for answer in (
            b'{"localKey":"lk","secKey":"sk","sign":"5151"}', b'{"localKey":"","sign":7}', b'null')]
        + [b"\x04" + answer for answer in (
            b'{"resetKey":"0f1e2d3c4b5a69788796a5b4c3d2e1f0","random":"a0a1a2a3","bindStatus":1}',
            b'{"resetKey":"k","random":"r","bindStatus":"0"}', b'{"errorCode":"GUEST_NOT_SUPPORT_STRONG_BIND"}',
            b'{"errorCode":7,"bindStatus":[1]}', b'[]')]
        + [b"\x05" + answer for answer in (
            b'[{"devId":"vdev1","bluetoothCapability":"200"}]', b'[{"devId":"v","bluetoothCapability":"zz"},7,null]',
            b'{"devId":"x"}')]
        + [b"\x06" + answer for answer in (b'"4|2"', b'"1|2|3"', b'"|"', b'9', b'{"a":1}')]
        + [b"\x07" + answer for answer in (
            b'"{\\"enable\\":1,\\"version\\":\\"1.0\\"}"', b'"{\\"enable\\":false}"', b'"not json"', b'{"enable":1}')],
        # Command byte (21 + value modulo 3), then the device's answer payload.
        "ble_chip_cert_fuzzer": [bytes([0]) + b"\x00" + bytes(range(16)), bytes([1]) + b"\x00\x00\x30\x82\x01\x0a",
                                 bytes([1]) + b"\x00\x01", bytes([2]) + b"\x00" + bytes(range(70)), bytes([0x80]) + b"\x01",
                                 bytes([2]), bytes([0]) + b"a1b2c3d4e5f6"],
        "cloud_answer_fuzzer": ENVELOPES,
        # Mode byte: 0 a stored scene cache file, 1 an archive sealed with the fixed key first.
        "scene_cache_fuzzer": [p.read_bytes() for p in sorted((ROOT / "fuzz/corpus/scene_cache_fuzzer").iterdir())],
        # Mode byte: even reads a received frame, odd seals the body; its seeds are checked in.
        "relay_frame_fuzzer": [],
        # Mode byte (Security, Classic, Plus) and type byte, then a frame built under the fuzzer's keys.
        "ble_codec_decode_fuzzer": [b"\x00\x00" + data for name, data in codec if name.startswith("sec_")]
        + [b"\x01\x02" + data for name, data in codec if name.startswith("classic_")]
        + [b"\x01\x64\x85" + data for name, data in codec if name == "classic_expand_cipher"]
        + [b"\x02\x04" + data for name, data in codec if name.startswith("plus_from_device")],
        # Mode byte: bit 0 seals frame type + payload under the session key, bit 1 keys the session; raw
        # frames are the Security codec's vectors.
        "ble_secret_notify_fuzzer": [b"\x00" + data for name, data in codec if name.startswith("sec_")]
        + [bytes([mode]) + body for mode in (1, 3) for body in (
            b"\x00\x03\x01\x01\x01\x01", b"\x80\x01\x01\x01\x00\x01\x01", b"\x80\x1d\x00\x01",
            b"\x80\x19\x00\x14\x01\x02\x03", b"\x00\x27\x00", b"\x00\x00" + bytes(95))],
        # Plain command frames (serial, acknowledgement, code, length, payload, CRC-16/MODBUS high byte first).
        "ble_type_command_fuzzer": [command_frame(code, payload) for code, payload in (
            (0x0003, b"\x01\x01\x01\x01"), (0x8003, b"\x01\x65\x53\xf1\x00\x01\x01\x01\x01"),
            (0x8006, b"\x00\x00\x00\x00\x00\x00\x06\x01\x01\x01\x01"), (0x0022, b""), (0x8011, b"\x00"))],
        # Device-id flag byte, then the DP part of an advertisement as hex text.
        "ble_dp_control_fuzzer": [b"\x00" + b"4109" + b"1f" + b"00000001" + b"01010101",
                                  b"\x00" + b"4109" + b"20" + b"00000002" + b"0102" + b"deadbeef",
                                  b"\x01" + b"4109" + b"a" * 20 + b"40" + b"00000005" + b"0a0b" + b"11223344"],
        # Frame type byte, mode byte (bit 0: frame the function code and business data with a valid CRC).
        "ble_plus_notify_fuzzer": [bytes([t, 1]) + body for t in (0x05, 0x0D) for body in (
            b"\x03\x01\x01\x01\x01", b"\x0a\x85\x01\x00\x00\x00\x01\x01\x01\x01\x01", b"\x01\x00", b"\x00" + bytes(11))]
        + [bytes([0x05, 0]) + plus_payload(0, 3, b"\x01\x01\x01\x01"),
           bytes([0x0D, 0]) + plus_payload(16, 0x0A, b"\x85\x01\x00\x00\x00\x01")],
        # Mode byte (0 whole transport data, 1 a received packet with its head bytes), then the answers a
        # dual-mode device gives to the list scan (3) and the state query (4).
        # Mode byte: 0 alarm clock reply, 1 common command reply, 2 token request reply, 3 token report.
        "ble_voice_frames_fuzzer": [b"\x00" + bytes(20), b"\x00" + bytes(19) + b"\x01", b"\x00\x01" + bytes(19),
                                    b"\x01\x00\x00\x00", b"\x01\x00\x01\x01", b"\x01\x01\x00\x00",
                                    b"\x02\x00\x00" + bytes(range(16)), b"\x02\x00\x01", b"\x02",
                                    b"\x03\x00\x00\x05token", b"\x03\x00\x00\x04ab\x00c", b"\x03\x01\x00\x01x",
                                    b"\x03\x00\xff\xff"],
        "ble_wifi_activator_fuzzer": [
            b"\x00" + b'[{"ssid":"HomeNet","rssi":-40,"sec":"wpa2"},{"ssid":5},"x"]',
            b"\x00" + b'{"wifi_list":[{"ssid":"A","rssi":"-7"}]}',
            b"\x01" + b'{"stage":2,"status":7,"type":0}', b"\x01" + b'{"stage":"3","status":null}',
            b"\x02" + b"log text \xc3\xa9", b"\x02" + b"bad \xc3\x28 \xed\xa0\x80",
            b"\x03" + b"\x08", b"\x03" + b"\xff\xff\xff\xff\xff",
            b"\x04" + b'{"successDevices":[{"id":"d1","isOnline":true,"uuid":"u"}],'
                       b'"errorDevices":[{"id":"d2","errorCode":"X","errorMsg":"m"}]}',
            b"\x04" + b'{"successDevices":"no","errorDevices":[1,null]}'],
        "ble_combo_wifi_transport_fuzzer": [bytes([mode]) + head + body for mode, head in ((0, b""), (1, b"\x00\x00"))
                                            for body in COMBO_WIFI_ANSWERS],
        # Mode byte: 0 a key-exchange answer (tag, then a P-256 point), 1 Wi-Fi transport data (head, type, body).
        "ble_local_activation_fuzzer": [b"\x00\x03\x04" + bytes(range(1, 65)), b"\x00\x03", b"\x00",
                                        b"\x01\x00\x00\x00\x07\x00", b"\x01\x00\x00\x00\x08\x01",
                                        b"\x01\x00\x00\x00\x09" + b'[{"id":"1","type":"obj","property":{"type":"bool"}}]',
                                        b"\x01\x00\x00\x00\x09{oops"],
        # Mode byte (bit 0: the Wi-Fi answer, bit 1: fix the checksum), then a 55 AA answer frame.
        "ble_classic_dual_mode_answer_fuzzer": [bytes([mode]) + dual_mode_answer(command, payload)
                                                for mode, command, payload in (
                                                    (0, 0xE0, bytes(range(16))), (1, 0xE1, bytes(16)),
                                                    (3, 0xE1, b"\x00"), (2, 0xE0, b""))],
        # Layer byte, then length-prefixed notifications: the sub-packets of a frame, and a 55 AA frame.
        # Mode byte: 0 a version 1 answer as received, 1 an answer's plaintext sealed under the fixed key,
        # 2 the three activation packets in a row.
        "beacon_frame_fuzzer": [b"\x00" + data for data in v1_answers]
        + [b"\x01" + bytes.fromhex("0000000905020400000100000000ff"), b"\x01" + bytes.fromhex("0000000901010101")]
        + [b"\x02" + beacon["v1resp_act0"] + beacon["v1resp_act1"] + beacon["v1resp_act2"],
           b"\x02" + beacon["v1resp_act1"] + beacon["v1resp_badcrc"] + beacon["v1resp_act1"]],
        # Records of kind byte (0 manufacturer data, 1 16-bit UUIDs, 2 128-bit UUIDs, 3 both), length, bytes.
        # Steps of the version 1 window's play (see the fuzzer): the first three bytes the device's serial.
        "beacon_v1_window_fuzzer": [
            bytes.fromhex("000064" "000001" "000102" "0103" "030006" "000203"),
            bytes.fromhex("001000" "000001" "020080" "000001" "000002" "000003"),
            bytes.fromhex("000200" "000001" + "".join("04%02x%02x%02x%02x" % (c, s, p, h)
                                                   for c, s, p, h in ((3, 1, 2, 6), (3, 7, 0, 4), (7, 40, 9, 6), (8, 3, 1, 9)))
                          + "000001" "000002"),
            bytes.fromhex("000064" "000001" "000002" "000003" "06" "000001" "0105" "07" "000001" "000002" "000003"),
            bytes.fromhex("fffff0" "000001" "000002" "020003" "000001" "000002" "0300ff" "000001"),
            bytes.fromhex("000064" "000001" "05" "06" + "11" * 16 + "02" "000001"),
        ],
        "beacon_receiver_fuzzer": [b"\x00" + bytes([len(data)]) + data for data in v1_answers]
        + [b"".join(b"\x00" + bytes([len(beacon[n])]) + beacon[n] for n in ("v1resp_act0", "v1resp_act1", "v1resp_act2"))]
        + [b"\x00" + bytes([len(beacon["v1resp_dp"])]) + beacon["v1resp_dp"] * 1 + b"\x00\x1d" + beacon["v1resp_dp"]]
        + [b"\x01" + bytes([len(frame)]) + frame for frame in quick_frames],
        # Mode byte: even a body (length byte, bytes) and a UUID list (two bytes a UUID, low byte first) read as a
        # device frame; odd key and IV lengths (nibbles), key, IV and a device answer to decrypt.
        # Records of a kind byte (even a scanned UUID list, odd a relay notification), a length and the bytes.
        "beacon_mesh_relay_fuzzer": [b"\x00\x1a" + mesh["frame_type2"], b"\x00\x1a" + mesh["frame_type2"] * 2,
                                     b"\x01\x31" + bytes(21) + mesh["frame_type2"] + bytes(2),
                                     b"\x00\x1a" + mesh["frame_type4"] + b"\x01\x31" + bytes(21) + mesh["frame_type4"] + bytes(2),
                                     b"\x01\x30" + bytes(48), b"\x00\x1a" + mesh["frame_type1"]],
        "beacon_mesh_frame_fuzzer": [b"\x00" + bytes([len(mesh["answer_plain"])]) + mesh["answer_plain"] + frame
                                     for frame in mesh_frames]
        + [b"\x00\x00" + frame for frame in mesh_frames]
        + [b"\x01\xee" + mesh["in_pair_key"] + mesh["in_device_rand"] + bytes(12) + mesh["frame_type2"][7:25],
           b"\x01\xee" + mesh["in_pair_key"] + mesh["in_device_rand"] + bytes(12) + mesh["cipher44"],
           b"\x01\x0e" + mesh["in_device_rand"] + bytes(12) + mesh["cfb_cipher"]],
        # Byte 0: the answering gateway (even: the one asked), then the protocol-203 answer as JSON.
        "beacon_gateway_answer_fuzzer": [
            b"\x00" + b'{"action":0,"gid":"002c","cids":["n1"],"rets":[0]}',
            b"\x00" + b'{"action":0,"gid":"2c","cids":["n1"],"rets":[1]}',
            b"\x00" + b'{"action":1,"gid":"000a","cids":["n2","n3"],"rets":[2]}',
            b"\x00" + b'{"action":"0","gid":44,"cids":["n1"],"rets":[]}',
            b"\x00" + b'{"action":0,"gid":"zz","cids":[],"rets":["x"]}',
            b"\x01" + b'{"action":0,"gid":"002c","cids":["n1"],"rets":[0]}'],
        # Mode byte: 0 a cloud answer (pre-activation, activation, device record), 1 a pairing answer to decrypt.
        "beacon_pairing_answers_fuzzer": [
            b"\x00" + b'{"devId":"q1","beaconKey":"00112233445566778899aabbccddeeff","beaconNodeId":"0107","localKey":"QkLocalKey000001"}',
            b"\x00" + b'{"devId":"d1","beaconKey":"0123456789abcdef0123456789abcdef"}',
            b"\x00" + b'{"devId":"d1","meta":{"beaconData":"{\\"pv\\":\\"01\\",\\"flag\\":\\"00\\"}"}}',
            b"\x00" + b'{"errorCode":"APP_PRODUCT_MISMATCH","errorMsg":"no"}',
            b"\x01" + bytes(range(16)), b"\x01" + bytes(3)],
        # Mode byte: 0 a UUID list (two bytes a UUID, low byte first) as heard, 1 a command sealed under the fixed keys.
        "beacon_quick_frame_fuzzer": [b"\x00" + frame for frame in quick_frames]
        + [b"\x01\x00\x01\x02\x0a\x0b\x0c", b"\x06\xff\xff" + bytes(range(16)), b"\x02\x00\x07\x01\x11\x01"],
        # Mode byte: 0 version 1 report parameters, 1 quick-beacon report text, 2 "beaconData" text, 3 DPs as JSON.
        "beacon_dp_fuzzer": [b"\x00" + bytes.fromhex(p) for p in ("05020400000100000000", "03040101000000000000",
                                                                 "06000300010200000000", "0207ff01020304050607")]
        + [b"\x01" + block[:16].hex().encode() for block in dp_blocks]
        + [b"\x02" + t for t in (b'{"pv":"01","flag":"10","beaconVer":"2","beaconNodeId":"0102"}',
                                  b'{"pv":1,"flag":80,"beaconVer":2}', b"[1,2]", b"{oops")]
        + [b"\x03" + t for t in (b'{"1":true,"2":-2,"3":"high"}', b'{"4":300,"5":"a1b2c3","7":"1234"}',
                                  b'{"6":"EBESExQVFhcYGQ==","1":null}', b'"not a dictionary"')],
        "ble_packet_layer_fuzzer": [bytes([layer]) + b"".join(bytes([len(p)]) + p for p in packets)
                                    for layer in (0, 1, 2) for packets in SUBPACKET_STREAMS]
        + [b"\x03\x09\x55\xaa\x00\x06\x00\x02\x11\x22\x33"],
    }
    # Relay bodies of every kind as another phone sends them, without a session, with an unordered one (the
    # version before ordered sessions) and with an ordered one.
    relay = []
    for session in ('', ',"session":"5e55100000000001"', ',"session":"1767000000001-5e551000"'):
        for body in (
                '{"protocol":1000,"type":"clear_and_add","from":"iOS_peer","target":"all","seq":2,"v":1,'
                '"data":[{"devId":"d1","dps":{"1":true},"online":true}],"ext":{"need_rsp":true}%s}',
                '{"protocol":1000,"type":"add","from":"iOS_peer","target":"all","seq":3,"v":1,'
                '"data":[{"devId":"d2","dps":"{\\"2\\":5}","online":false}]%s}',
                '{"protocol":1001,"type":"report_dps","from":"iOS_peer","target":"all","seq":4,"v":1,'
                '"data":[{"devId":"d1","dps":"{\\"1\\":true,\\"dpsTime\\":\\"1700000000\\"}"}]%s}',
                '{"protocol":1003,"type":"heartbeat","from":"iOS_peer","target":"all","seq":5,"v":1%s}',
                '{"protocol":1100,"type":"response","from":"iOS_peer","target":"iOS_me","seq":6,"v":1,'
                '"ext":{"from":"iOS_me","seq":2,"result":0}%s}',
                '{"protocol":1101,"type":"re_sync","from":"iOS_peer","target":"iOS_me","seq":7,"v":1,'
                '"data":[{"devId":"d1","dps":{"1":false},"online":true}]%s}',
                '{"protocol":1102,"type":"send_dps","from":"iOS_peer","target":"iOS_me","seq":8,"v":1,'
                '"data":[{"devId":"fuzz-dev","dps":"{\\"1\\":false}"}]%s}',
                '{"protocol":1000,"type":"clear","from":"iOS_peer","target":"all","seq":9,"v":1%s}'):
            relay.append((body % session).encode())
    out["relay_receive_fuzzer"] = relay
    JSON_FUZZERS["relay_receive_fuzzer"] = b""
    # Generation byte, two type bytes, then the packet: Security DP reports plain and acknowledged, the node
    # report, transparent data, link state, Wi-Fi transport; Classic and Plus reports, timed reports, answers.
    out["ble_package_dispatch_fuzzer"] = [
        b"\x00\x00\x03\x01\x01\x01\x01",
        b"\x00\x80\x01\x01\x01\x01\x01",
        b"\x00\x80\x04\x00\x01\x02\x03\x01\x01\x01\x01",
        b"\x00\x80\x06\x00\x01\x65\x53\xf1\x00\x00\x01\x01\x01\x01",
        b"\x00\x80\x08\x00\x00\x01\x02\x06abcdef\x00\x01\x01\x01\x01\x01",
        b"\x00\x80\x19\x00\x01\x00\x04abcd",
        b"\x00\x80\x1c\x00\x02hi",
        b"\x00\x80\x1d\x00\x01",
        b"\x00\x80\x1e\x00\x00\x00\x03" + b'{"wifi_list":[{"ssid":"a","rssi":-40}]}',
        b"\x00\x80\x1e\x00\x00\x00\x04" + b'{"stage":0,"status":0}',
        b"\x01\x03\x03" + b"01010101\x00",
        b"\x01\x0a\x64" + b"\x85" + b"6553f10001010101\x00",
        b"\x01\x02\x02" + b"00\x00",
        b"\x02\x03\x03\x01\x01\x01\x01",
        b"\x02\x0a\x64\x85\x65\x53\xf1\x00\x01\x01\x01\x01",
        b"\x02\x01\x01\x00",
    ]
    # Mode byte (0 Security, 1 Classic, 2 Plus with a 2-byte config type; 3 weather request; 4 voice frame).
    out["ble_dispatcher_fuzzer"] = [
        b"\x00\x1f\x44\x01\x02\x01\x01\x01\x00\x01\x01",          # 8004 with head 01 02 01
        b"\x00\x1f\x46\x00\x00\x00\x2a\x00\x01\x02\x01\x01\x00\x01\x01",  # 8006, 7-byte head
        b"\x00\x80\x08\x00\x00\x00\x00\x00\x01\x02\xaa\xbb\x01\x02\x01\x01\x00\x01\x01",
        b"\x00\x00\x30\x00\x00\x04\x03\x00\x00\x00\x2a",          # device stop, dialog 42
        b"\x00\x00\x31\x00\x11\x22\x01\x02\x00\x02\xaa\xbb",      # audio without acknowledgement
        b"\x00\x00\x90\x00\x00\x01\x02\x03\x01\x00\x00\x00\x2a\x01\x00\xf4",
        b"\x00\x80\x1f\x00\x01\x00\x0d" + b'{"dps":{"1":true},"type":"sync","BLE_CHAN_INFO":{"FLAG":1}}',
        b"\x00\x80\x1f\x00\x01\x00\x09{}\x00",
        b"\x00\x80\x1f\x00\x01\x00\x05\xee\xeelog",
        b"\x00\x80\x30" + bytes([1] + [0xdc, 0x23, 0x4d, 1, 2, 3] + [7, 0xab, 0xcd]) * 2 + b"\x00\x00\x00\x00\x00",
        b"\x00\x00\x1e\x02",
        b"\x00\x00\x20\x01\xfe" + bytes(10) + b"\x00\x03\x04\x01\x02",
        b"\x00\x00\x22\x05",
        b"\x00\x00\x01\x02",
        b"\x00\x00\x0c\x00\x05",
        b"\x01\x00\x64\x84",
        b"\x01\x00\x02" + b"00\x00",
        b"\x02\x00\xff\xaa\x55\xff\x01",
        b"\x02\x00\x64\x85\x01\x02\x03\x04\x01\x01\x01\x01",
        b"\x03\x03tmp\x05humid",
        b"\x03\x00\x02\x02uv\x09x",
        b"\x04\x00\x00\x01\x02\x03\x01\x00\x00\x00\x2a\x01\x00\xf4",
        b"\x04\x00\x00\x04token",
    ]
    # The cloud records' keys, read from their headers and key tables: each record gets answers where every
    # key holds text, a number, a list of dictionaries or a dictionary.
    model_files = ["src/home/api/home_member_models", "src/home/api/weather_models", "src/home/cache/home_model",
                   "src/home/groups/multi_control_models", "src/scene/model/city_model",
                   "src/scene/model/scene_catalogue_models", "src/services/feedback/feedback_models",
                   "src/services/messages/push_setting_models"]
    keys = set()
    for stem in model_files:
        for suffix in (".h", ".cpp"):
            path = ROOT / (stem + suffix)
            if path.exists():
                text = path.read_text()
                keys.update(re.findall(r'"([A-Za-z_][A-Za-z0-9_.]{1,40})"', text))
                keys.update(re.findall(r"X\([^,]+,\s*([a-z][A-Za-z0-9_]*),", text))
    keys = sorted(k for k in keys if "/" not in k and not k.endswith((".h", ".cpp")))
    import json as _json
    answers = [
        {k: "1" for k in keys},
        {k: i for i, k in enumerate(keys)},
        {k: [{"id": 1, "name": "n", k: "v"}] for k in keys},
        {k: {"id": 2, "list": [1, 2], k: True} for k in keys},
    ]
    out["cloud_models_fuzzer"] = [bytes([m]) + _json.dumps(a, separators=(",", ":")).encode()
                                  for m in range(25) for a in answers]
    JSON_FUZZERS["cloud_models_fuzzer"] = b"\x00"
    # Type nibble (bit 4: seal as the Classic codec's hex text), frame number, then the frame: DP reports,
    # a query answer, a pair and a command answer, a time-stamped report behind its mark, a plain frame.
    out["ble_classic_notify_fuzzer"] = [
        b"\x13\x01\x01\x01\x01\x01", b"\x14\x02\x01\x01\x01\x01", b"\x11\x03\x00", b"\x12\x04\x00",
        b"\x0a\x05\x85" + bytes(16), b"\x0a\x06\x01\x02", b"\x00\x07" + bytes(11),
    ]
    # RSSI, manufacturer data, service UUIDs, service data: an unprovisioned device (1827, and the quick
    # service 7FDD), a short device UUID, a proxy with network identity (k3 of the sample network key) and
    # with a node identity for 0005, the maker's BLE device, a non-negative RSSI.
    def mesh_adv(rssi, manufacturer, uuids, service_uuid=None, service_data=b""):
        out_ = bytes([rssi & 0xFF, len(manufacturer)]) + manufacturer + bytes([len(uuids)])
        for u in uuids:
            out_ += u.to_bytes(2, "little")
        if service_uuid is not None:
            out_ += service_uuid.to_bytes(2, "little") + service_data
        return out_
    device_uuid = bytes.fromhex("112233445566") + bytes.fromhex("0105") + b"abcd1234" + b"\x00\x00"
    out["mesh_scanner_adv_fuzzer"] = [
        mesh_adv(-50, b"", [0x1827], 0x1827, device_uuid),
        mesh_adv(-50, b"\xd0\x07\x01\x01", [0x7FDD], 0x1827, bytes.fromhex("dc2300000001") + b"\x40\x00" + b"abcd1234"),
        mesh_adv(-50, b"", [0x1827], 0x1827, device_uuid[:11]),
        mesh_adv(-50, b"", [0x1828], 0x1828, bytes.fromhex("00") + bytes(8)),
        mesh_adv(-50, b"", [0x1828], 0x1828, bytes.fromhex("01") + bytes(16)),
        mesh_adv(-50, bytes.fromhex("d0070403") + bytes(20), [], None),
        mesh_adv(5, b"", [0x1827], 0x1827, device_uuid),
    ]
    # State, then length-prefixed notifications, from the Mesh Profile's provisioning sample data: its
    # Capabilities PDU, the device's public key whole, in 43/83/83/C3 segments and as first and last, the
    # device confirmation, the device random, Complete and Failed.
    def notes(*items):
        return b"".join(bytes([len(i)]) + i for i in items)
    key = bytes.fromhex("f465e43ff23d3f1b9dc7dfc04da8758184dbc966204796eccf0d6cf5e16500cc"
                        "0201d048bcbbd899eeefc424164e33c201c2b010ca6b4d43a8a155cad8ecb279")
    out["mesh_provisioning_pdu_fuzzer"] = [
        b"\x00" + notes(bytes.fromhex("03010100010000000000000000")),
        b"\x01" + notes(b"\x03\x03" + key),
        b"\x01" + notes(b"\x43\x03" + key[:18], b"\x83" + key[18:37], b"\x83" + key[37:56], b"\xc3" + key[56:]),
        b"\x01" + notes(b"\x43\x03" + key[:30], b"\xc3" + key[30:]),
        b"\x02" + notes(bytes.fromhex("0305eeba521c196b52cc2e37aa40329f554e")),
        b"\x03" + notes(bytes.fromhex("030655a2a2bca04cd32ff6f346bd0a0c1a3a")),
        b"\x04" + notes(b"\x03\x0a", b"\x03\x08"),
        b"\x04" + notes(b"\x03\x09\x02"),
    ]
    # Flags, frame type, sender address length and address, then a device's body: announcements of each
    # configuration way (the AP+ one from its own address and from another), error reports, inactive
    # broadcasts and the AP+ session's reports.
    host = b"192.168.176.123"
    lan_bodies = [
        b'{"ip":"192.168.176.123","uuid":"u1","productKey":"pk1","lpv":"3.5","apConfigType":1,"sl":2,"version":"2.0"}',
        b'{"ip":"192.168.176.9","uuid":"u2","apConfigType":"3","version":"1.0"}',
        b'{"ip":"10.0.0.1.5","uuid":7,"apConfigType":-4}',
        b'{"type":"ap","errc":3}', b'{"type":"ap","errc":"42"}', b'{"type":"mqtt","errc":1}',
        b'{"active":0}', b'{"active":"0"}', b'{"active":0.0}',
        b'{"reqType":"wifi_list_rpt","data":{"wifi_list":[{"ssid":"a","rssi":-40}]}}',
        b'{"reqType":"netcfg_stat_rpt","data":{"stage":2,"status":0}}',
        b'{"reqType":"query_dev_rpt","data":{"ip":"192.168.176.123","uuid":"u1"}}',
        b'{"reqType":"wifi_list_rpt","data":{"wifi_list":[{"ssid":"a\\\\b"}]}}',
        b'{"reqType":"wifi_list_rpt","data":{"wifi_list":[{"ssid":"a\\q"}]}}',
    ]
    out["ap_pairing_lan_input_fuzzer"] = [bytes([f, t, len(host)]) + host + b for f in (0, 3, 4) for t in (17, 30)
                                          for b in lan_bodies]
    # Vendor mesh: manufacturer data of 33 bytes (a node, a gateway node, non-ASCII product id) and of 32
    # and 34; notifications (plain, sealed-looking, short), auth-key chunk runs and login replies.
    vmesh_node = bytes.fromhex("11223344") + bytes(8) + bytes.fromhex("1001") + b"\x00" + bytes.fromhex("0500") + \
        b"keyabcde" + b"12" + bytes.fromhex("070000000000")
    out["vmesh_advertisement_fuzzer"] = [vmesh_node, vmesh_node[:27] + bytes.fromhex("0c0000000000"),
                                         vmesh_node[:17] + b"\xffkeyabcd" + vmesh_node[25:], vmesh_node[:32],
                                         vmesh_node + b"\x00"]

    def vmesh_chunk(index, payload, good=True):
        body = bytes([index, len(payload)]) + payload
        frame = bytes(7) + b"\xdf" + bytes(2) + body + bytes([(sum(body) + (0 if good else 1)) & 0xFF])
        return frame + bytes(20 - len(frame))
    record = bytes([15, 5]) + b"abcde" + bytes([8]) + b"uuid0001"
    chunks = vmesh_chunk(0, record[:5]) + vmesh_chunk(1, record[5:12]) + vmesh_chunk(255, record[12:])
    address = bytes(7) + b"\xe1" + bytes(2) + b"\x05" + bytes(9)
    out["vmesh_notification_fuzzer"] = [
        b"\x00\x80" + bytes(7) + b"\xdf" + bytes(12),
        b"\x00\x00" + bytes.fromhex("000101000107") + bytes.fromhex("e94a") + bytes(12),
        b"\x00\x00" + bytes(19),
        b"\x01\x05" + chunks, b"\x01\x05" + address, b"\x01\x05" + vmesh_chunk(255, record[:7], False),
        b"\x02" + b"\x0d" + bytes.fromhex("a1b2c3d4e5f60718") + bytes.fromhex("e032850909aea578"),
        b"\x02" + b"\x0e" + bytes(16), b"\x02" + b"\x0d" + bytes(range(1, 9)) * 2,
    ]
    # Vendor mesh reports (mode 0: a frame from node 05; mode 1: Base64 raw cloud reports of 15 and 14 bytes):
    # light DB in colour, white and scene mode, light EB colour and scene, electrician DB and EB timer and
    # countdown, actuator EB entries, sensor DB, an online-state report and group answers.
    def vmesh_report(opcode, product, params):
        frame = bytearray(20)
        frame[3], frame[7], frame[9] = 0x05, opcode, product
        p = bytes.fromhex(params)[:10]
        frame[10:10 + len(p)] = p
        return b"\x00" + bytes(frame)
    import base64
    raw15 = bytes.fromhex("0500db1001aabbccddeeff00112233")
    out["vmesh_firmware_revision_fuzzer"] = [b"", b"1.3.0", b"2.0", b"1.", b"\xc3\xa9ab", b"\xffab", b"1.2.0\x00\x00",
                                              b"\xe2\x82\xac\xe2\x82\xac\xe2\x82", bytes(range(16)) + b"tail"]
    out["vmesh_gateway_poll_fuzzer"] = [
        b"\x00" + b'{"successDevices":[{"id":"gw-1","isOnline":true,"devId":"gw-1"},{"id":"sub-1","isOnline":true,"meshId":"gw-1"}],"errorDevices":[]}',
        b"\x00" + b'{"successDevices":[{"id":"handled-1","isOnline":true},{"id":"","isOnline":false}],"errorDevices":[{"id":"b-1","errorCode":"DEVICE_ALREADY_BIND","errorMsg":"bound","name":"Plug","iconUrl":"i","uuid":"u"}]}',
        b"\x00" + b'{"successDevices":{"id":"x"},"errorDevices":[{"id":5,"errorCode":7},{"id":"handled-1"}]}',
        b"\x00" + b'{"successDevices":[{"id":"gw-2","isOnline":"1","meshId":9}],"errorDevices":null}', b"\x00" + b"[]",
        b"\x01" + b'{"token":"Ab3dE6g8","secret":"9kLm"}', b"\x01" + b'{"token":12,"secret":["x"]}',
        b"\x01" + b'{"token":"","secret":"abcd","region":"EU"}', b"\x01" + b'"token"']
    out["vmesh_group_report_fuzzer"] = [
        b"\x00" + b'{"gid":"8001","action":false,"rets":[0]}', b"\x00" + b'{"gid":"8001","action":true,"rets":[0,1]}',
        b"\x01" + b'{"gid":"8001","action":false,"rets":[0],"cids":["05"]}', b"\x01" + b'{"gid":"8001","rets":[0],"cids":5}',
        b"\x00" + b'{"gid":"8002","rets":[0]}', b"\x00" + b'{"gid":"8001","rets":[]}', b"\x00" + b'{"gid":8001,"rets":"0"}',
        b"\x00" + b'{"gid":"32769","action":"1","rets":[3]}', b"\x00" + b'[1,2]']
    out["vmesh_reports_fuzzer"] = [
        vmesh_report(0xDB, 1, "ff001000005000e0"), vmesh_report(0xDB, 1, "00000000ff000018"),
        vmesh_report(0xDB, 1, "0000000000640001"), vmesh_report(0xEB, 1, "0501020304050600"),
        vmesh_report(0xEB, 1, "11aabbccddeeff001122"), vmesh_report(0xDB, 2, "010001000100"),
        vmesh_report(0xEB, 2, "02010203040501c0"), vmesh_report(0xEB, 2, "02101112131027ff"),
        vmesh_report(0xEB, 2, "0192c000000000000000"),
        vmesh_report(0xEB, 16, "7b010101007d0202012c"), vmesh_report(0xDB, 4, "0102030405060708"),
        vmesh_report(0xDC, 1, "0501400006010000"), vmesh_report(0xD4, 2, "0000ff05"),
        vmesh_report(0xE1, 2, "0000050001800000"), vmesh_report(0xDB, 1, "ff00")[:15],
        b"\x01" + base64.b64encode(raw15), b"\x01" + base64.b64encode(raw15[:14]), b"\x01" + b"not*base64",
    ]
    JSON_FUZZERS["ap_pairing_lan_input_fuzzer"] = b"\x00\x1e\x00"
    # The secure mesh firmware update: mode 0 frames as the node sends them (under the fuzzer's fixed keys,
    # which are the vectors' own), mode 1 bodies sealed by the fuzzer (answers of each command type), mode 2
    # sub-packet streams (longest sub-packet, then length-prefixed sub-packets).
    ota = dict(vectors("tests/mesh/sig_manager/ota/data/mesh_ota_vectors.inc", "MESH_OTA_VECTOR"))

    def ota_body(code, data):
        head = (1).to_bytes(4, "big") + bytes(4) + code.to_bytes(2, "big") + len(data).to_bytes(2, "big") + data
        crc = 0xFFFF
        for byte in head:
            crc ^= byte
            for _ in range(8):
                crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
        return head + crc.to_bytes(2, "big")

    answers = [(0, bytes(46)), (12, bytes.fromhex("000000000000000080")), (12, b"\x00\x00\x01"),
               (13, bytes.fromhex("00000000012c b46f0a8f".replace(" ", "")) + b"\x00"), (14, bytes.fromhex("0000000064")),
               (15, b"\x00\x00"), (16, b"\x00\x00"), (16, b"\x00\x01"), (0x13, b"\x01"), (7, b"")]
    frames = [ota[n] for n in ("frame_dev_info", "frame_offset", "frame_two_bytes", "frame_file_info", "frame_packet")]
    out["mesh_secure_ota_frame_fuzzer"] = [b"\x00" + f for f in frames] + [b"\x01" + ota_body(c, d) for c, d in answers] + [
        b"\x02\x14" + bytes([len(p)]) + p for p in (b"\x00\x1e\x20" + bytes(17), b"\x01" + bytes(13))]
    out["mesh_firmware_version_fuzzer"] = [b"", bytes.fromhex("56313233"), bytes.fromhex("5631323334"),
                                           bytes.fromhex("5631313135350102000344"), bytes.fromhex("563132333435ab")]
    # A node's linkage answers: hash lists of two entries, an empty one, one short of its length, plain results.
    out["mesh_linkage_answer_fuzzer"] = [bytes.fromhex(h) for h in (
        "a40b00000101a1b2000200c3d4", "a40100", "a40b00000101a1b2000200c3", "a40d00000101a1b2000200c3d4ee0f",
        "a10100", "a30105", "a00100", "a2")]
    # Mode byte 0/1: a compressed light scene or music colour; 2/3: a light scene or music colour string.
    out["mesh_scene_data_fuzzer"] = [b"\x00" + bytes.fromhex(h) for h in ("e00d8f00e8e8", "140b04f46400", "e00d", "e00d8f00e8e89fffffff")] \
        + [b"\x01" + bytes.fromhex(h) for h in ("cf68e8e8", "4fff1002")] \
        + [b"\x02" + t for t in (b"0e0d0d00000003e803e800000000", b"010a0b0100000000000001f40064",
                                  b"0e0d0d00000003e803e8000000000123456789ab")] \
        + [b"\x03" + t for t in (b"1016803e803e800000000", b"e01ff03100302")]
    # Devices' quick-provisioning answers as the steps see them (source, opcode, parameters): a current
    # address, address acknowledgements with and without a category, key confirmations, group results, and
    # one short message of each.
    out["mesh_quick_message_fuzzer"] = [bytes.fromhex(h) for h in (
        "7a01c1d007a1b2c3d4e5f60000", "7a01c1d007a1b2c3d4e5f600",
        "0102c3d007020001001122334455667731300084", "0102c3d007020000001122334455667731300084",
        "0102c3d00702000000112233445566773130", "0102c3d007020002001122334455667731",
        "0003c6d007", "0003c6d0070100", "0003c6d0070102", "0003c6d0",
        "0004cdd007860100", "0004cdd00786010a", "0004cdd0078601")]
    # The publishing codec's documented records: bool, value, string, enum, bitmap, raw and the refusals.
    def publish(dp_id, ptype, value, extra=None, stype="obj", code="dp", override=None):
        prop = {"type": ptype}
        prop.update(extra or {})
        doc = {"schema": {"id": dp_id, "code": code, "type": stype, "property": prop}, "value": value}
        if override:
            doc["override"] = override
        return _json.dumps(doc, separators=(",", ":")).encode()
    out["sigmesh_publish_codec_fuzzer"] = [
        publish(5, "bool", True), publish(3, "value", 300), publish(7, "string", "ab"),
        publish(4, "enum", "high", {"range": ["low", "high"]}), publish(9, "bitmap", 256, {"maxlen": 16}),
        publish(10, "bool", "AQI=", stype="raw"), publish(11, "bool", True, code="read_timeID"),
        publish(0, "bool", True), publish(9, "bitmap", 256, {"maxlen": 8}), publish(1, "float", 1),
        publish(12, "bool", "CQ==", override="raw"), b"000003e803e8", b"000000000000"]
    # Vendor status payloads from the documented examples: DP reports (01, 05), the decoder's stops, the
    # time and daylight requests, status answers and a fitting message.
    out["sigmesh_vendor_status_fuzzer"] = [bytes.fromhex(h) for h in (
        "01050101", "0503020000012c0703026162", "010302ffffffec", "01040402050100", "0107030561 62".replace(" ", ""),
        "0105010106060100", "0109050201000a0003abcdef", "011e000100", "020100", "030100", "02010000",
        "8000000314", "8000000114", "80000000", "900901", "420000")]
    # Entry byte, then the message: vendor answers (success, a failure code, linkage), relay states, other
    # opcodes; the group answer and proxy state statuses; fitting messages; time and daylight requests.
    out["sigmesh_node_events_fuzzer"] = [bytes.fromhex(h) for h in (
        "00d1d007000001", "00d1d007000012", "00d1d007a00300", "00d1d007a1", "00c2d007abcd",
        "0180280104", "0180280004", "0180280105", "028202c005", "028202c0", "02070001", "020700",
        "03900a01a1b2c3d4e5f6051234", "03900a01a1b2", "04020107", "04020102", "04030101", "04030100",
        "f07ff8860100", "f07ff8860101", "f00108860100", "f07ff88601", "50d1d007000001", "50d1d007000012")]
    def sub_record(uuid, status, pid, short, fw=b"", enc=b""):
        return (bytes([len(uuid)]) + uuid + bytes([status, 0, len(pid)]) + pid + short + bytes([len(fw)]) + fw
                + bytes([1, len(enc)]) + enc)
    sub_report = (b"\x01\x02\x0a\x0b\x03" + sub_record(b"acc-one", 1, b"pidA", b"\x00\x00", enc=b"\xaa\xbb")
                  + sub_record(b"acc-two", 1, b"pidB", b"\x1a\x2b", fw=bytes(range(1, 8)))
                  + sub_record(b"acc-three", 0, b"pidC", b"\x00\x07"))
    out["ble_sub_device_report_fuzzer"] = [b"\x00" + sub_report, b"\x00" + sub_report[:-5], b"\x00\x01\x00\x00",
                                           b"\x01\x01\x02\x1a\x2b", b"\x01\x00\x10" + b"sixteen-uuid-abc",
                                           b"\x02" + bytes(20), b"\x02" + bytes(19) + b"\x01",
                                           b"\x03\x00\x00\x02" + b"followeruuid0001followeruuid000",
                                           b"\x03\x0a\x00\x01" + b"followeruuid0001"]
    out["ble_ext_module_fuzzer"] = [b"\x00\x01\x02\x02\x02\x00\x01\x01\x07\x00\x01\x01",
                                    b"\x00\x01\x01\x01\x01\x00\x05{\"i\":1}", b"\x00\x01\x02\x03\x02\x00\x01",
                                    b"\x00\x01\x02\x02\x02\x00\x01\x01\x05\x00\x09\x01",
                                    b"\x01" + b'{"devId":"d","secKey":"s","localKey":"l","env":"e","region":"r"}',
                                    b"\x01[]"]
    # Mode 5: dual-mode classic Bluetooth replies (whole, name cut short, cut inside the address).
    out["ble_dispatcher_fuzzer"] += [b"\x05" + bytes.fromhex(h) for h in (
        "0066554433221101000203414243", "006655443322110001010441", "006655")]
    # Beacon DP adverts: FD50 data (frame control, identity, DP control, counter, DP list, MIC).
    out["ble_beacon_advert_dp_fuzzer"] = [bytes.fromhex(h) for h in (
        "4980" + "0008" + b"pidtest1".hex() + "00" + "00000007" + "0111010222006400",
        "4980" + "0008" + b"pidtest1".hex() + "20" + "00000008" + "022200650a0b0c0d",
        "4880" + "60" + "00000001" + "054102" + "00000000",
        "0080" + "00" + "00000001" + "0011")]
    # History channel: mode byte (0 device frames, 1 header body, 2 header packet then records), then data.
    history_header = bytes.fromhex("aabbccdd") + (11).to_bytes(4, "little") + bytes.fromhex("0106010002020201") + bytes.fromhex("020101")
    out["ble_history_channel_fuzzer"] = [
        b"\x00" + bytes.fromhex("0501000200") + b"\xff" + bytes.fromhex("0455aa5aa50000") + b"\xff" + bytes.fromhex("04") + history_header
        + b"\xff" + bytes.fromhex("050000000f00000000") + b"\xff" + bytes.fromhex("070000000f00000000") + b"\xff" + bytes.fromhex("0a5a56"),
        b"\x01" + bytes.fromhex("0003706964010600010202020102010103036162630502010000"),
        b"\x02" + history_header + b"\xfe" + bytes.fromhex("00010102020301"),
    ]
    out["sigmesh_group_scene_answers_fuzzer"] = [bytes.fromhex(h) for h in (
        "02000001", "02000012", "00000001", "00a00300", "00a10301", "00a4", "0200",
        "00a40b00" "010201" "0a0b" "010300" "0c0d", "00a40100")] + [
        b"\x01" + text.encode() for text in (
            '{"reqType":"mesh_dev_config","msgId":7,"ret":0}', '{"reqType":"mesh_dev_config","msgId":7,"ret":1}',
            '{"reqType":"mesh_dev_config","msgId":"7","ret":"0"}', '{"reqType":"other","msgId":7}', '[1,2]', '{')] + [
        # Group lists: two groups, none (status only), a failing status, an odd trailing byte.
        b"\x03" + bytes.fromhex(h) for h in (
            "00" "1000" "d0070400" "10c0" "30c0", "00", "05" "1000" "d0070400", "00" "1000" "d0070400" "10c0" "30")]
    # Stored-record frames as the simulated device sends them: a summary, a block answer, a package, a sync
    # request, data sets (a short and a long-header record behind zero bytes; zeros only), and a block of two
    # 5-byte packages sent out of order.
    big_set = bytes.fromhex("000000" "01000d" "00000007" "0101000101" "0101000100"
                            "02000c" "010203040506" "0004" "00000009")
    big_package = "0103" "0000" "{k}" "0005" "{data}" "0000"
    out["ble_big_data_fuzzer"] = [
        b"\x00" + bytes.fromhex("0103000100000080deadbeef0040"),
        b"\x01" + bytes.fromhex("0103000001000a00051234"),
        b"\x02" + bytes.fromhex("010300010002000301020300" "00"),
        b"\x03" + bytes.fromhex("01010301"),
        b"\x04" + big_set,
        b"\x04" + bytes(15) + b"\x01",
        b"\x05" + bytes.fromhex("0103000000000a00051234")
        + b"\x0f" + bytes.fromhex(big_package.format(k="0001", data="0607080900"))
        + b"\x0f" + bytes.fromhex(big_package.format(k="0000", data="0102030405"))]
    # Batch authorisation answers, pending-device answers and pre-activation answers, behind their mode byte.
    out["ble_wifi_multi_fuzzer"] = [
        b"\x00" + b'{"dc234e000001":{"uuid":"bwuuid1","cfg":"opaque"},"dc234e000002":{"uuid":"u2","errorCode":"NO"}}',
        b"\x00" + b'{"dc234e000001":"text","other":[1]}',
        b"\x01" + b'{"successDevices":[{"id":"d1","uuid":"u1","isOnline":true,"mac":"AA:BB:CC:00:11:22",'
                 + b'"meta":{"wifiEnable":false}}],"errorDevices":[{"id":"d2","errorCode":"DEVICE_ALREADY_BIND",'
                 + b'"errorMsg":"bound"}]}',
        b"\x01" + b'{"successDevices":[{"id":7}],"errorDevices":[{"errorCode":12}]}',
        b"\x02" + b'{"devId":"d1","localKey":"k","secKey":"s","sign":"g","schemaId":"x"}',
        b"\x02" + b'{"errorCode":"DEVICE_REFUSED","errorMsg":"no"}',
    ]
    # Log bytes: empty, a length cut short, a length beyond the limit, a frame that is no sealed file, two
    # such frames whose framing holds, and a sealed file's header behind its length (the fuzzer seals the
    # input's halves in front of it as well, and a damaged entry between them, whose sealed bytes or length
    # the first two bytes change: each byte of the length and the last sealed byte, by one bit and by many);
    # then sealed-file headers behind lengths among other bytes, where the reader looks for the next entry.
    out["sealed_log_fuzzer"] = [
        b"", b"\x00\x00", b"\xff\xff\xff\xff\x01", b"\x00\x00\x00\x03abc", b"\x00\x00\x00\x03abc\x00\x00\x00\x02de",
        b"\x00\x00\x00\x21VSLD\x01" + bytes(28), b"{\"set\":{\"a\":17},\"drop\":[\"b\"]}",
    ] + [bytes([pick, change]) + b"{\"set\":{\"a\":17}}" for pick in range(5) for change in (0x01, 0x80, 0xff)] + [
        b"\x01\x7f" + b"junk" + b"\x00\x00\x00\x21VSLD\x01" + bytes(28) + b"VSLD\x01" + b"\x00\x00\x00\x05VSLD\x01",
        b"\x03\x01" + (b"\x00\x00\x00\x40VSLD\x01" + bytes(11)) * 8,
    ]
    for name, prefix in JSON_FUZZERS.items():
        out.setdefault(name, [])
        out[name] += [prefix + deep for deep in DEEP_JSON]
    return out


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_seeds.py <corpus directory>")
    base = pathlib.Path(sys.argv[1])
    known = {p.stem for p in (ROOT / "fuzz").glob("*_fuzzer.cpp")}
    corpora = seeds()
    # A fuzzer whose seeds are checked in (fuzz/corpus/<name> or the name without "_fuzzer") needs none here:
    # scripts/fuzz.sh reads that folder as well.
    checked_in = {n for n in known if (ROOT / "fuzz/corpus" / n).is_dir() or (ROOT / "fuzz/corpus" / n.removesuffix("_fuzzer")).is_dir()}
    missing = known - corpora.keys() - checked_in
    if missing:
        sys.exit("no seeds for " + ", ".join(sorted(missing)))
    for name, items in corpora.items():
        folder = base / name
        folder.mkdir(parents=True, exist_ok=True)
        for item in items:
            (folder / hashlib.sha1(item).hexdigest()).write_bytes(item)
        print(f"{name}: {len(items)} seeds")


if __name__ == "__main__":
    main()
