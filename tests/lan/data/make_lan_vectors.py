#!/usr/bin/env python3
"""Known-answer vectors of the LAN frames, computed from the standard primitives alone.

AES comes from the `openssl enc` command line (ECB, CTR); AES-GCM is assembled here from CTR and a GHASH
written out in Python; HMAC, MD5, CRC-32 and Base64 come from the standard library. Writes lan_vectors.inc.
Run: python3 make_lan_vectors.py > lan_vectors.inc
"""
import base64
import hashlib
import hmac
import json
import struct
import subprocess
import zlib


def openssl(cipher, key, data, iv=None, pad=True):
    cmd = ["openssl", "enc", "-" + cipher, "-K", key.hex(), "-nosalt"]
    if iv is not None:
        cmd += ["-iv", iv.hex()]
    if not pad:
        cmd.append("-nopad")
    return subprocess.run(cmd, input=data, stdout=subprocess.PIPE, check=True).stdout


def key16(key):
    return (key + bytes(16))[:16]


def ecb(data, key):
    return openssl("aes-128-ecb", key16(key), data)


def ecb_raw(block, key):
    return openssl("aes-128-ecb", key16(key), block, pad=False)


def gf_mult(x, y):
    r = 0xE1 << 120
    z, v = 0, y
    for i in range(127, -1, -1):
        if (x >> i) & 1:
            z ^= v
        v = (v >> 1) ^ r if v & 1 else v >> 1
    return z


def ghash(h, aad, cipher):
    def blocks(b):
        b = b + bytes((-len(b)) % 16)
        return [int.from_bytes(b[i:i + 16], "big") for i in range(0, len(b), 16)]
    y = 0
    hi = int.from_bytes(h, "big")
    for blk in blocks(aad) + blocks(cipher) + [(len(aad) * 8 << 64) | (len(cipher) * 8)]:
        y = gf_mult(y ^ blk, hi)
    return y.to_bytes(16, "big")


def gcm(plain, key, iv, aad):
    assert len(iv) == 12
    k = key16(key)
    h = ecb_raw(bytes(16), k)
    j0 = iv + b"\x00\x00\x00\x01"
    ctr1 = iv + b"\x00\x00\x00\x02"
    cipher = openssl("aes-128-ctr", k, plain, iv=ctr1, pad=False) if plain else b""
    tag = bytes(a ^ b for a, b in zip(ghash(h, aad, cipher), ecb_raw(j0, k)))
    return cipher + tag


def js(obj):
    return json.dumps(obj, separators=(",", ":"), sort_keys=True).encode()


def u32(v):
    return struct.pack(">I", v & 0xFFFFFFFF)


def crc_frame(index, type_, payload, code=None):
    body = (u32(code) if code is not None else b"") + payload
    head = u32(0x55AA) + u32(index) + u32(type_) + u32(len(body) + 8)
    f = head + body
    return f + u32(zlib.crc32(f)) + u32(0xAA55)


def hmac_frame(index, type_, payload, key, code=None):
    body = (u32(code) if code is not None else b"") + payload
    f = u32(0x55AA) + u32(index) + u32(type_) + u32(len(body) + 36) + body
    return f + hmac.new(key, f, hashlib.sha256).digest() + u32(0xAA55)


def gcm_frame(index, type_, plain, key, nonce):
    head = u32(0x6699) + b"\x00\x00" + u32(index) + u32(type_) + u32(len(plain) + 28)
    return head + nonce + gcm(plain, key, nonce, head[4:18]) + u32(0x9966)


def sign31(b64, pv, local_key):
    return hashlib.md5(("data=%s||lpv=%s||%s" % (b64, pv, local_key)).encode()).hexdigest()[8:24]


def header(version, s, o):
    return version.encode()[:3] + bytes(4) + u32(s) + u32(o)


L = b"0123456789abcdef"
RK = bytes.fromhex("00112233445566778899aabbccddeeff")
ZIGBEE = b"zigbee-key-16byt"
BROADCAST = b"broadcast-key-16"
SEND = b"send-key-16bytes"
Q = {"devId": "dev1", "gwId": "dev1", "t": "1700000000", "uid": "u1"}
R = {"devId": "dev1", "dps": {"1": True, "2": 12}}
DP = {"devId": "dev1", "dps": {"1": True}, "o": 7, "s": 5, "t": 1700000000, "uid": ""}
DP_NO_SEQ = {k: v for k, v in DP.items() if k not in ("s", "o")}
REPORT = {"devId": "dev1", "dps": {"1": True}, "t": 1700000001}
DISCOVERY = {"active": 2, "gwId": "dev1", "ip": "127.0.0.2", "productKey": "pk1", "version": "3.3"}

out = {}
out["key_local"] = L
out["key_real"] = RK
out["key_zigbee"] = ZIGBEE
out["key_broadcast"] = BROADCAST
out["key_send"] = SEND
out["json_query"] = js(Q)
out["json_response"] = js(R)
out["json_dp"] = js(DP)
out["json_report"] = js(REPORT)
out["json_discovery"] = js(DISCOVERY)

# Requests, checksum form.
out["req_crc_query_33"] = crc_frame(1, 10, ecb(js(Q), L))
out["req_crc_dp_33"] = crc_frame(2, 7, header("3.3", 5, 7) + ecb(js(DP_NO_SEQ), L))
b64 = base64.b64encode(ecb(js(DP), L)).decode()
out["req_crc_dp_31"] = crc_frame(3, 7, ("3.1" + sign31(b64, "3.1", L.decode()) + b64).encode())
out["req_crc_dp_30"] = crc_frame(4, 7, ecb(js(DP), L).hex().encode())
out["req_crc_nobody_33"] = crc_frame(5, 9, b"")
out["req_crc_plain_32"] = crc_frame(6, 10, js(Q))
out["req_crc_bind_33"] = crc_frame(7, 12, ecb(js({"token": "abc"}), ZIGBEE))
# Requests, HMAC form and 3.5.
out["req_hmac_query_34"] = hmac_frame(8, 10, ecb(js(Q), RK), RK)
out["req_gcm_query_35"] = gcm_frame(9, 10, js(Q), RK, b"0123456789AB")
out["req_gcm_nobody_35"] = gcm_frame(10, 9, b"\x00", RK, b"0123456789AB")

# Responses.
out["rsp_crc_query_33"] = crc_frame(1, 10, ecb(js(R), L), code=0)
out["rsp_crc_report_33"] = crc_frame(0, 8, header("3.3", 9, 3) + ecb(js(REPORT), L), code=0)
b64r = base64.b64encode(ecb(js(REPORT), L)).decode()
out["rsp_crc_report_31"] = crc_frame(0, 8, ("3.1" + sign31(b64r, "3.1", L.decode()) + b64r).encode(), code=0)
out["rsp_crc_error_33"] = crc_frame(2, 10, ecb(b"device busy", L), code=1)
out["rsp_crc_error_30"] = crc_frame(3, 10, b"bad cmd", code=2)
out["rsp_hmac_query_34"] = hmac_frame(8, 10, ecb(js(R), RK), RK, code=0)
out["rsp_gcm_query_35"] = gcm_frame(9, 10, u32(0) + js(R), RK, b"ABCDEFGHIJKL")
out["rsp_gcm_error_35"] = gcm_frame(10, 10, u32(1) + b"oops", RK, b"ABCDEFGHIJKL")
out["rsp_gcm_report_35"] = gcm_frame(0, 8, u32(0) + header("3.5", 9, 3) + js({"data": {"dps": {"1": True}}, "protocol": 4, "t": 1}), RK, b"ABCDEFGHIJKL")
out["udp_crc_discovery_19"] = crc_frame(0, 19, ecb(js(DISCOVERY), BROADCAST), code=0)
out["udp_crc_discovery_0"] = crc_frame(0, 0, js(DISCOVERY), code=0)
out["udp_gcm_discovery_35"] = gcm_frame(0, 35, u32(0) + js(DISCOVERY), BROADCAST, b"nonce-12byte")

# 3.1 signature.
out["sign31_input_b64"] = b"c2lnbmF0dXJlIHRlc3Q="
out["sign31_expected"] = sign31("c2lnbmF0dXJlIHRlc3Q=", "3.1", L.decode()).encode()

# Key agreement, both versions, for fixed randoms A and B.
A = bytes.fromhex("a1a2a3a4a5a6a7a8a9aaabacadaeafb0")
B = bytes.fromhex("b1b2b3b4b5b6b7b8b9babbbcbdbebfc0")
out["ka_random_a"] = A
out["ka_random_b"] = B
out["ka_start_payload"] = ecb(A, L)
# 3.4: nonce N = A
proof34 = hmac.new(L, A, hashlib.sha256).digest()
out["ka34_device_answer"] = ecb(B + proof34, L)
out["ka34_finish_payload"] = ecb(hmac.new(L, B, hashlib.sha256).digest(), L)
out["ka34_real_key"] = ecb(bytes(a ^ b for a, b in zip(A, B)), L)[:16]
# 3.5: nonce N = first 16 bytes of AES-ECB(A, L)
N = ecb(A, L)[:16]
out["ka35_device_answer_plain"] = B + hmac.new(L, N, hashlib.sha256).digest()
out["ka35_finish_payload"] = hmac.new(L, B, hashlib.sha256).digest()
out["ka35_real_key"] = gcm(bytes(a ^ b for a, b in zip(N, B)), L, N[:12], b"")[:16]

# UTF-8 repair: input -> output.
utf8 = [
    ("41 42", "41 42"),
    ("c3 41", "ef bf bd"),
    ("41 e2 82", "41"),
    ("ed a0 80", "ef bf bd"),
    ("f8 88 80 80 80", "ef bf bd"),
    ("41 ff 42", "41 ef bf bd 42"),
    ("c0 af", "ef bf bd"),
    ("e2 82 ac", "e2 82 ac"),
    ("f0 9f 98 80", "f0 9f 98 80"),
    ("f4 90 80 80", "ef bf bd"),
    ("80 41", "ef bf bd 41"),
    ("fe fc 80 80 80 80 80", "ef bf bd ef bf bd"),
]

print("// Generated by make_lan_vectors.py from the standard primitives; do not edit by hand.")
for name, value in out.items():
    print('LAN_VECTOR("%s", "%s")' % (name, value.hex()))
for i, (src, dst) in enumerate(utf8):
    print('LAN_UTF8_CASE("%s", "%s")' % (src.replace(" ", ""), dst.replace(" ", "")))
