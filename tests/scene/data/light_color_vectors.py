#!/usr/bin/env python3
"""Writes light_color_vectors.inc: expected colour texts of light features, computed here from the written
formulas (not from the SDK's code), for the scene feature tests.

  python3 light_color_vectors.py > light_color_vectors.inc

Single precision steps are emulated by rounding each result to a 32-bit float."""
import math
import random
import struct


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def trunc(x):
    return int(math.trunc(x))


def nearest(x):
    # halves away from zero
    return int(math.floor(abs(x) + 0.5)) * (1 if x >= 0 else -1)


def hexfield(value, digits):
    value = 0 if value < 0 else value % (16 ** 9)
    return format(value, "x").rjust(digits, "0")


def hsv_to_rgb(h, s, v):
    h = min(max(h, 0.0), 1.0)
    s = min(max(s, 0.0), 1.0)
    v = min(max(v, 0.0), 1.0)
    sector = h * 6.0
    if sector >= 6.0:
        sector = 0.0
    i = int(sector)
    f = sector - i
    p, q, t = v * (1 - s), v * (1 - s * f), v * (1 - s * (1 - f))
    return [(v, t, p), (q, v, p), (p, v, t), (p, q, v), (t, p, v), (v, p, q)][i]


def rgb_to_hsv(r, g, b):
    mx, mn = max(r, g, b), min(r, g, b)
    d = mx - mn
    h = 0.0
    if d > 0:
        if mx == r:
            h = (g - b) / d
            if h < 0:
                h += 6
        elif mx == g:
            h = (b - r) / d + 2
        else:
            h = (r - g) / d + 4
        h /= 6
    return h, (d / mx if mx > 0 else 0.0), mx


def temperature_rgb(temp):
    temp = min(max(temp, 0), 1000)
    kelvin = f32(f32(f32(f32(float(temp)) * 6500.0) / 1000.0) + 2500.0)
    t100 = kelvin / 100.0
    clamp = lambda x: min(max(trunc(x), 0), 255)
    if t100 < 66:
        red = 255
        x = math.trunc(t100 - 2)
        green = -155.25485562709179 - 0.44596950469579133 * x + 104.49216199393888 * math.log(x)
    else:
        x = math.trunc(t100 - 55)
        red = clamp(351.97690566805693 + 0.114206453784165 * x - 40.25366309332127 * math.log(x))
        x = math.trunc(t100 - 50)
        green = 325.4494125711974 + 0.07943456536662342 * x - 28.0852963507957 * math.log(x)
    green = clamp(green)
    if t100 >= 66:
        blue = 255
    elif t100 <= 20:
        blue = 0
    else:
        x = math.trunc(t100 - 10)
        blue = clamp(-254.76935184120902 + 0.8274096064007395 * x + 115.67994401066147 * math.log(x))
    return red, green, blue


def permille(selected, lo, hi):
    if hi == lo:
        return 0
    return trunc(1000.0 * (float(selected) - lo) / (hi - lo))


def white_rgb(temp_dp, bright_dp):
    t = permille(*temp_dp) if temp_dp else 307
    b = permille(*bright_dp) if bright_dp else 0
    lifted = trunc(f32(f32(f32(f32(float(b)) / 1000.0) * 800.0) + 200.0))
    r, g, bl = temperature_rgb(t)
    h, s, _ = rgb_to_hsv(f32(r / 255.0), f32(g / 255.0), f32(bl / 255.0))
    rgb = hsv_to_rgb(h, s, lifted / 1000.0)
    return "".join(hexfield(trunc(255 * c), 2) for c in rgb)


def fourteen_digits(h, s, v, bright_range):
    r, g, b = hsv_to_rgb(h, s, v)
    H = nearest(360 * h)
    lo, hi = bright_range
    low, high = trunc((hi - lo) / 100 + lo), trunc(hi)
    vv = trunc(v * (high - low) + low)
    parts = [trunc(255 * r), trunc(255 * g), trunc(255 * b), H // 256, H % 256, trunc(255 * s), vv]
    return "".join(hexfield(p, 2) for p in parts)


def main():
    rng = random.Random(20261217)
    print("// Written by light_color_vectors.py; do not edit.")
    print("// {hue, saturation, value, brightness min, brightness max, expected lightColor}")
    print("inline const FourteenDigitVector kFourteenDigitVectors[] = {")
    for _ in range(40):
        h, s, v = (round(rng.random(), 3) for _ in range(3))
        lo = rng.choice([0, 10, 25])
        hi = rng.choice([255, 1000])
        print(f'    {{{h!r}, {s!r}, {v!r}, {lo}, {hi}, "{fourteen_digits(h, s, v, (lo, hi))}"}},')
    print("};")
    print("// {temperature selected, min, max, brightness selected, min, max, expected rgbColor}")
    print("inline const WhiteLightVector kWhiteLightVectors[] = {")
    for _ in range(40):
        tmin, tmax = rng.choice([(0, 1000), (0, 255), (25, 255)])
        bmin, bmax = rng.choice([(10, 1000), (25, 255), (0, 100)])
        ts, bs = rng.randint(tmin, tmax), rng.randint(bmin, bmax)
        print(f'    {{{ts}, {tmin}, {tmax}, {bs}, {bmin}, {bmax}, "{white_rgb((ts, tmin, tmax), (bs, bmin, bmax))}"}},')
    print("};")


if __name__ == "__main__":
    main()
