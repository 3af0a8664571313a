#!/usr/bin/env python3
"""Writes beacon_mesh_vectors.inc: known answers of the beacon-mesh adverts.

Computed from the frame and package layouts, the published XXTEA algorithm (words packed big-endian),
CRC-8/SMBUS, SHA-256 and AES-128-CFB (Python's `cryptography`), independently of the SDK's code.
Run it from anywhere; it writes next to itself.
"""
import hashlib
import pathlib

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms

try:  # CFB's home from cryptography 43 on
    from cryptography.hazmat.decrepit.ciphers.modes import CFB
except ImportError:
    from cryptography.hazmat.primitives.ciphers.modes import CFB

OUT = pathlib.Path(__file__).resolve().parent / "beacon_mesh_vectors.inc"

MAC = bytes.fromhex("a1b2c3d4e5f6")
PAIR_KEY = bytes.fromhex("8f1e2d3c4b5a69788796a5b4c3d2e1f0")
DEVICE_RAND = bytes.fromhex("0badcafe")
IV = DEVICE_RAND + bytes(12)
NET_KEY = bytes.fromhex("7dd7364cd842ad18c17c2b820c84c3d6")
APP_KEY = bytes.fromhex("63964771734fbd76e3b40519d1d94a48")
IV_INDEX = bytes.fromhex("12345678")
UNICAST = bytes.fromhex("0105")
PUBLISH = bytes.fromhex("c001")
RECOVER_NODE = bytes.fromhex("0042")
NID = bytes.fromhex("5a")
# The control-advert key: the default network key of quick provisioning.
CONTROL_KEY = bytes.fromhex("c25e910f3b77e8146ad308b52c9f46e1")
SERIAL = 0x1234


def crc8(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = ((crc << 1) ^ 0x07) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
    return crc


def with_crc(data):
    return data + bytes([crc8(data)])


def cfb(data, key=PAIR_KEY, iv=IV, encrypt=True):
    cipher = Cipher(algorithms.AES(key), CFB(iv))
    op = cipher.encryptor() if encrypt else cipher.decryptor()
    return op.update(data) + op.finalize()


def xxtea_encrypt(data, key):
    n = len(data) // 4
    v = [int.from_bytes(data[4 * i:4 * i + 4], "big") for i in range(n)]
    k = [int.from_bytes(key[4 * i:4 * i + 4], "big") for i in range(4)]
    delta, mask = 0x9E3779B9, 0xFFFFFFFF
    rounds = 6 + 52 // n
    total, z = 0, v[n - 1]
    for _ in range(rounds):
        total = (total + delta) & mask
        e = (total >> 2) & 3
        for p in range(n):
            y = v[(p + 1) % n]
            mx = ((((z >> 5) ^ (y << 2) & mask) + ((y >> 3) ^ (z << 4) & mask)) & mask) ^ \
                 (((total ^ y) + (k[(p & 3) ^ e] ^ z)) & mask)
            v[p] = (v[p] + mx) & mask
            z = v[p]
    return b"".join(w.to_bytes(4, "big") for w in v)


def uuid_texts(frame):
    """The 13 UUID texts of a 26-byte frame: byte 2k+1 then byte 2k."""
    return ",".join(frame[2 * k + 1:2 * k + 2].hex() + frame[2 * k:2 * k + 1].hex() for k in range(13))


def control(kind, duration=0):
    sn = SERIAL.to_bytes(2, "big")
    filler = bytes([1, 2, 3, 4, 5, 6, 7, 8, 9, 0x11])
    if kind == "reset":
        plain = bytes([1, 2, 3, 4, 5, 6]) + MAC + MAC[5:] + sn + b"\x02"
        command = 0x02
    else:
        first = {"off": 0, "on": 1, "toggle": 2, "flash": 3}[kind]
        second = (3 if duration < 0 else min(duration, 255)) if kind == "flash" else 2
        plain = bytes([first, second]) + filler + MAC[5:] + sn + b"\x01"
        command = 0x01
    message = MAC + sn + bytes([command]) + xxtea_encrypt(plain, CONTROL_KEY)
    return plain, message + bytes([sum(message) & 0xFF])


def main():
    vectors = []

    def add(name, data):
        vectors.append((name, data))

    for name, value in (("mac", MAC), ("pair_key", PAIR_KEY), ("device_rand", DEVICE_RAND), ("net_key", NET_KEY),
                        ("app_key", APP_KEY), ("iv_index", IV_INDEX), ("unicast", UNICAST), ("publish", PUBLISH),
                        ("recover_node", RECOVER_NODE), ("nid", NID), ("control_key", CONTROL_KEY)):
        add("in_" + name, value)

    # AES-128-CFB under the device IV over a length that is no multiple of the block.
    cfb_plain = bytes(range(0x30, 0x30 + 21))
    add("cfb_plain", cfb_plain)
    add("cfb_cipher", cfb(cfb_plain))

    # Pairing packages: the 44-byte form, its two sub-packages; the 43-byte form and its extra package.
    plain44 = with_crc(NET_KEY + APP_KEY + b"\x00" + IV_INDEX + UNICAST + PUBLISH + b"\x00\x00")
    cipher44 = cfb(plain44)
    add("plain44", plain44)
    add("cipher44", cipher44)
    add("package1", b"\x48" + MAC[3:] + cipher44[:22])
    add("package2", b"\x50" + MAC[3:] + cipher44[22:])
    plain44_nopub = with_crc(NET_KEY + APP_KEY + b"\x00" + IV_INDEX + UNICAST + b"\x00\x00" + b"\x00\x00")
    add("plain44_nopub", plain44_nopub)
    add("cipher44_nopub", cfb(plain44_nopub))
    plain43 = with_crc(b"\x00" + NET_KEY + APP_KEY + b"\x00" + IV_INDEX + UNICAST + PUBLISH)
    cipher43 = cfb(plain43)
    add("plain43", plain43)
    add("cipher43", cipher43)
    add("extra50", b"\x68" + MAC + cipher43)

    # Recovery: old node address, NID, 14 zero bytes, CRC-8; 0x01 and the 18 encrypted bytes; its package.
    plain18 = with_crc(RECOVER_NODE + NID + bytes(14))
    origin19 = b"\x01" + cfb(plain18)
    add("recovery_plain", plain18)
    add("recovery_origin", origin19)
    add("recovery_package", b"\x60" + MAC + origin19)

    # The unbind advert and its key check.
    key_check = hashlib.sha256((NET_KEY.hex() + APP_KEY.hex()).encode()).digest()[:3]
    add("key_check", key_check)
    add("key_check_upper", hashlib.sha256((NET_KEY.hex().upper() + APP_KEY.hex().upper()).encode()).digest()[:3])
    unbind_plain = with_crc(UNICAST + key_check + bytes(12))
    unbind = b"\x60" + MAC + b"\x00" + cfb(unbind_plain)
    add("unbind_plain", unbind_plain)
    add("unbind_message", unbind)
    add("unbind_uuids", uuid_texts(unbind).encode())

    # Device frames of each type.
    frame1 = with_crc(b"\x40" + MAC + b"bmpid001" + DEVICE_RAND + bytes.fromhex("11223344") + b"\x03\x00")
    add("frame_type1", frame1)
    add("frame_type1_uuids", uuid_texts(frame1).encode())
    answer_plain = bytes.fromhex("0110") + bytes.fromhex("0001") + b"10" + UNICAST + bytes.fromhex("abcdef") + bytes(7)
    add("answer_plain", answer_plain)
    frame2 = with_crc(b"\x58" + MAC + cfb(answer_plain))
    add("frame_type2", frame2)
    body = bytes(range(0xA0, 0xA0 + 17))
    add("frame_type3", with_crc(b"\x60" + MAC + b"\x01" + body))
    add("frame_type4", with_crc(b"\x60" + MAC + b"\x02" + body))
    add("frame_c0", with_crc(b"\xc0" + frame1[1:25]))

    # Control adverts of every command, serial 0x1234.
    for name, kind, duration in (("off", "off", 0), ("on", "on", 0), ("toggle", "toggle", 0), ("flash40", "flash", 40),
                                 ("flash_neg", "flash", -1), ("flash0", "flash", 0), ("flash300", "flash", 300),
                                 ("reset", "reset", 0)):
        plain, message = control(kind, duration)
        add("ctl_plain_" + name, plain)
        add("ctl_msg_" + name, message)
        add("ctl_uuids_" + name, uuid_texts(message).encode())

    lines = ["// Generated by make_beacon_mesh_vectors.py; do not edit."]
    lines += [f'BEACON_MESH_VECTOR("{name}", "{data.hex()}")' for name, data in vectors]
    OUT.write_text("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
