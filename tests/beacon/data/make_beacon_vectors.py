#!/usr/bin/env python3
"""Writes beacon_vectors.inc: known answers for the beacon byte layer, computed here from the published
XXTEA algorithm (corrected block TEA, Wheeler and Needham), the CRC catalogue's parameters (CRC-8/SMBUS,
CRC-16/MODBUS) and the frame layouts, never from the SDK's own code. Python standard library only.

Run from this folder: python3 make_beacon_vectors.py > beacon_vectors.inc
"""
import base64
import struct

DELTA = 0x9E3779B9
MASK = 0xFFFFFFFF


def btea(v, n, key):
    """The reference XXTEA over the word list v (changed in place): n > 1 encrypts, n < -1 decrypts."""
    def mx(y, z, s, p, e):
        return ((((z >> 5) ^ (y << 2) & MASK) + ((y >> 3) ^ (z << 4) & MASK)) ^ ((s ^ y) + (key[(p & 3) ^ e] ^ z))) & MASK

    if n > 1:
        rounds = 6 + 52 // n
        s = 0
        z = v[n - 1]
        for _ in range(rounds):
            s = (s + DELTA) & MASK
            e = (s >> 2) & 3
            for p in range(n - 1):
                y = v[p + 1]
                v[p] = (v[p] + mx(y, z, s, p, e)) & MASK
                z = v[p]
            y = v[0]
            p = n - 1
            v[n - 1] = (v[n - 1] + mx(y, z, s, p, e)) & MASK
            z = v[n - 1]
    elif n < -1:
        n = -n
        rounds = 6 + 52 // n
        s = (rounds * DELTA) & MASK
        y = v[0]
        for _ in range(rounds):
            e = (s >> 2) & 3
            for p in range(n - 1, 0, -1):
                z = v[p - 1]
                v[p] = (v[p] - mx(y, z, s, p, e)) & MASK
                y = v[p]
            z = v[n - 1]
            p = 0
            v[0] = (v[0] - mx(y, z, s, p, e)) & MASK
            y = v[0]
            s = (s - DELTA) & MASK


def xxtea_bytes(data, key, encrypt=True, order=">"):
    """The byte form: words packed big-endian (order ">") from data and key; "<" packs them little-endian."""
    count = len(data) // 4
    v = list(struct.unpack(order + "%dI" % count, data))
    k = list(struct.unpack(order + "4I", key))
    btea(v, count if encrypt else -count, k)
    return struct.pack(order + "%dI" % count, *v)


def crc8_smbus(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = ((crc << 1) ^ 0x07) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
    return crc


def crc8_register16(data):
    """The same CRC with a 16-bit register: the byte XORed into the high byte, 0x0700 XORed on a carry."""
    reg = 0
    for byte in data:
        reg ^= byte << 8
        for _ in range(8):
            carry = reg & 0x8000
            reg = (reg << 1) & 0xFFFF
            if carry:
                reg ^= 0x0700
    return reg >> 8


def crc16_modbus(data):
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def key_bytes(key):
    return key.encode() if len(key) == 16 else bytes.fromhex(key)


# --- version 1 frames ----------------------------------------------------------------------------------

V1_KEY = "0123456789abcdef"  # a device's local key: 16 characters, used as their ASCII bytes


def v1_plaintext(cmd, mac, sn, params, tp):
    mac_bytes = bytes.fromhex(mac)
    middle = bytes([crc8_smbus(mac_bytes)]) + (sn & 0xFFFFFF).to_bytes(3, "big") + params
    return bytes([cmd & 0x3F]) + middle + bytes([crc8_smbus(middle), tp])


def v1_command(cmd, mac, sn, params, key, tp):
    plain = v1_plaintext(cmd, mac, sn, params, tp)
    cipher = xxtea_bytes(plain, key_bytes(key))
    uuid = cipher[::-1].hex().upper()
    uuid_text = "-".join([uuid[0:8], uuid[8:12], uuid[12:16], uuid[16:20], uuid[20:32]])
    return plain, cipher, uuid_text, base64.b64encode(bytes.fromhex(mac)).decode()


def v1_response(head, mac, clear_sn, inner_sn, params10, tp, key, bad_crc=False):
    block = inner_sn.to_bytes(4, "big") + params10
    crc = crc8_smbus(block) ^ (0x01 if bad_crc else 0)
    block += bytes([crc, tp])
    return bytes([0x07, 0xD0, head]) + bytes.fromhex(mac) + clear_sn.to_bytes(4, "big") + xxtea_bytes(block, key_bytes(key))


# --- quick-beacon frames --------------------------------------------------------------------------------

QUICK_KEY = "00112233445566778899aabbccddeeff"  # the XXTEA key K
BEACON_KEY = "f0e1d2c3b4a5968778695a4b3c2d1e0f"  # the home's beacon key B (the XOR key)


def quick_header(activation, header_cmd):
    return int(("1" if activation else "") + header_cmd + "0" + "11", 2) & 0xFF


def quick_command(activation, header_cmd, src, dst, sn, sub_cmd, plain, key, beacon_key):
    header = quick_header(activation, header_cmd)
    plain16 = plain + bytes(16 - len(plain))
    check = crc8_smbus(plain16)
    cipher = xxtea_bytes(plain16, key_bytes(key))
    body = bytes.fromhex(src) + bytes.fromhex(dst) + sn.to_bytes(2, "big") + bytes([sub_cmd, check]) + cipher
    crc = crc8_smbus(bytes([header & 0xFC]) + body)
    xored = bytes(a ^ b for a, b in zip(cipher, key_bytes(beacon_key)))
    return bytes([header]) + body[:8] + xored + bytes([crc])


def uuid_list(frame):
    """The thirteen 16-bit UUID texts of a frame: UUID k has the value byte(2k+1) * 256 + byte(2k)."""
    return "".join("%02X%02X" % (frame[2 * k + 1], frame[2 * k]) for k in range(len(frame) // 2))


def pairing_advert(srand, mac, pid, version, flag, encrypted_srand):
    frame = bytes([0x88]) + bytes.fromhex(srand) + bytes.fromhex(mac) + pid.encode() + bytes([version, flag])
    frame += bytes.fromhex(encrypted_srand)
    return frame + bytes([crc8_smbus(frame)])


# --- DP encoding ----------------------------------------------------------------------------------------

def dp_long(dp_id, dp_type, value):
    return bytes([dp_id, dp_type, len(value)]) + value


def dp_short(dp_id, dp_type, value):
    return bytes([dp_id, dp_type * 16 + len(value)]) + value


def block(parts, length):
    data = b"".join(parts)[:length]
    return data + bytes(length - len(data))


def emit(name, data):
    print('BEACON_VECTOR("%s", "%s")' % (name, data.hex()))


def emit_text(name, text):
    print('BEACON_VECTOR("%s", "%s")' % (name, text.encode().hex()))


def main():
    print("// Generated by make_beacon_vectors.py; do not edit.")
    digits = b"123456789"
    emit("check_digits", digits)
    emit("crc8_check", bytes([crc8_smbus(digits)]))
    emit("crc16_digits", crc16_modbus(digits).to_bytes(2, "little"))
    # CRC-8 inputs, each followed by its CRC; the 16-bit-register form must agree on every one.
    for name, data in (("empty", b""), ("one", b"\xff"), ("frame", bytes(range(25))), ("digits", digits)):
        assert crc8_register16(data) == crc8_smbus(data)
        emit("crc8_" + name, data + bytes([crc8_smbus(data)]))

    # XXTEA: key, plaintext, ciphertext (big-endian packing), and the little-endian packing's ciphertext.
    keys = {"k1": bytes(range(16)), "k2": b"0123456789abcdef", "k3": bytes.fromhex("ffffffff00000000deadbeefcafebabe")}
    for kname, key in keys.items():
        emit("xxtea_key_" + kname, key)
    for name, kname, plain in (("16a", "k1", bytes(16)), ("16b", "k2", bytes(range(0x10, 0x20))),
                               ("8", "k3", b"\x01\x02\x03\x04\x05\x06\x07\x08"), ("24", "k1", bytes(range(24))),
                               ("400", "k3", bytes(i & 0xFF for i in range(400)))):
        cipher = xxtea_bytes(plain, keys[kname])
        assert xxtea_bytes(cipher, keys[kname], encrypt=False) == plain
        emit("xxtea_plain_" + name, plain)
        emit("xxtea_cipher_" + name, cipher)
        emit("xxtea_le_cipher_" + name, xxtea_bytes(plain, keys[kname], order="<"))

    # Version 1 commands: (name, command code, MAC, serial, 9 parameter bytes, key, tp).
    commands = (
        ("v1cmd_a", 0x45, "a1b2c3d4e5f6", 0x12345678, bytes(range(1, 10)), V1_KEY, 0x00),
        ("v1cmd_b", 0x06, "0a1b2c3d4e5f", 7, bytes.fromhex("010101010201010000"), V1_KEY, 0x80),
        ("v1cmd_hexkey", 0x06, "0a1b2c3d4e5f", 7, bytes.fromhex("010101010201010000"), V1_KEY.encode().hex(), 0x80),
    )
    for name, cmd, mac, sn, params, key, tp in commands:
        plain, cipher, uuid, local_name = v1_command(cmd, mac, sn, params, key, tp)
        emit(name + "_plain", plain)
        emit(name + "_cipher", cipher)
        emit_text(name + "_uuid", uuid)
        emit_text(name + "_name", local_name)

    # Version 1 answers: (name, head, MAC, clear serial, inner serial, 10 parameter bytes, tp, bad CRC).
    responses = (
        ("v1resp_dp", 0x06, "a1b2c3d4e5f6", 9, 9, bytes.fromhex("05020400000100000000"), 0xFF, False),
        ("v1resp_shared", 0xC5, "a1b2c3d4e5f6", 10, 10, bytes.fromhex("01010101000000000000"), 0x00, False),
        ("v1resp_badcrc", 0x06, "a1b2c3d4e5f6", 9, 9, bytes.fromhex("05020400000100000000"), 0xFF, True),
        ("v1resp_act0", 0x01, "a1b2c3d4e5f6", 0, 0, bytes(10), 0x00, False),
        ("v1resp_act1", 0x01, "a1b2c3d4e5f6", 1, 1, bytes(range(10)), 0x00, False),
        ("v1resp_act2", 0x01, "a1b2c3d4e5f6", 2, 2, bytes(range(10, 20)), 0x00, False),
    )
    for name, head, mac, clear_sn, inner_sn, params, tp, bad in responses:
        emit(name, v1_response(head, mac, clear_sn, inner_sn, params, tp, V1_KEY, bad))

    # Quick commands: (name, activation, header command, src, dst, serial, sub-command, plaintext).
    quicks = (
        ("quick_93", True, "0010", "8000", "0000", 258, 0x00, bytes.fromhex("0a0b0c")),
        ("quick_0b", False, "0001", "8001", "1234", 0x0102, 0x02, bytes.fromhex("011101022400000000fa")),
        ("quick_full", False, "0010", "8001", "c001", 65535, 0x01, bytes(range(0xA0, 0xB0))),
    )
    for name, activation, header_cmd, src, dst, sn, sub_cmd, plain in quicks:
        frame = quick_command(activation, header_cmd, src, dst, sn, sub_cmd, plain, QUICK_KEY, BEACON_KEY)
        emit(name, frame)
        emit_text(name + "_uuids", uuid_list(frame))
        emit(name + "_plain", plain + bytes(16 - len(plain)))
    # A raw-mode frame: the header 0x93 and a 24-byte body, closed by the CRC without the ttl bits.
    body = bytes(range(0x30, 0x48))
    emit("quick_raw_body", body)
    emit("quick_raw", bytes([0x93]) + body + bytes([crc8_smbus(bytes([0x90]) + body)]))

    # Pairing adverts (flag 0 and flag 1).
    emit("pair_ok", pairing_advert("01020304", "a1b2c3d4e5f6", "pid12345", 0x21, 0x00, "0a0b0c0d"))
    emit("pair_flag1", pairing_advert("01020304", "a1b2c3d4e5f6", "pid12345", 0x21, 0x01, "0a0b0c0d"))

    # A pairing response payload: the plaintext, XXTEA-encrypted with the beacon key, then XORed with it.
    plain = bytes(range(0x40, 0x50))
    cipher = xxtea_bytes(plain, key_bytes(BEACON_KEY))
    emit("pair_resp_plain", plain)
    emit("pair_resp_payload", bytes(a ^ b for a, b in zip(cipher, key_bytes(BEACON_KEY))))

    # DP blocks: every type in both forms, as the encoder must write them.
    bool_v = b"\x01"
    value_m2 = (-2 & 0xFFFFFFFF).to_bytes(4, "big")
    emit("dp_v1_bool", block([dp_long(1, 1, bool_v)], 9))
    emit("dp_q_bool", block([dp_short(1, 1, bool_v)], 16))
    emit("dp_v1_value", block([dp_long(2, 2, value_m2)], 9))
    emit("dp_q_value", block([dp_short(2, 2, value_m2)], 16))
    emit("dp_v1_enum", block([dp_long(3, 4, b"\x01")], 9))
    emit("dp_q_enum_missing", block([dp_short(3, 4, b"\xff")], 16))
    emit("dp_v1_bitmap", block([dp_long(4, 5, (300).to_bytes(2, "big"))], 9))
    emit("dp_q_bitmap", block([dp_short(4, 5, (70000).to_bytes(4, "big"))], 16))
    emit("dp_v1_string", block([dp_long(5, 3, bytes.fromhex("a1b2c3"))], 9))
    emit("dp_q_string", block([dp_short(5, 3, bytes.fromhex("a1b2c3d4e5f60718293a4b5c6d7e")[:14])], 16))
    raw = bytes(range(0x10, 0x1A))
    emit("dp_raw_value", raw)
    emit("dp_v1_raw", block([dp_long(6, 0, raw[:6])], 9))
    emit("dp_q_raw", block([dp_short(6, 0, raw)], 16))
    emit("dp_v1_scene", block([dp_long(7, 3, b"\x12")], 9))
    emit("dp_v1_two_bools", block([dp_long(1, 1, bool_v), dp_long(8, 1, b"\x00")], 9))
    emit("dp_v1_three_bools", block([dp_long(1, 1, bool_v), dp_long(8, 1, b"\x00"), dp_long(9, 1, bool_v)], 9))
    emit("dp_q_mixed", block([dp_short(1, 1, bool_v), dp_short(2, 2, value_m2), dp_short(3, 4, b"\x01")], 16))


if __name__ == "__main__":
    main()
