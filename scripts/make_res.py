#!/usr/bin/python3
"""Regenerates every runtime asset under res/: the menu tiles, mode icons, logo,
controller button and background gear (RGBA PNG), the menu music loop and the
click sound (MP3). Everything is drawn or synthesised here, with fixed seeds and
no timestamps, so a rerun gives the same bytes.
Run: scripts/make_res.sh [--out DIR] [--preview PNG]; --check compares res/ with
a fresh build and fails on any difference.
Needs Debian's python3-cairo, python3-numpy, fonts-dejavu-core and lame.
"""

import argparse
import math
import os
import struct
import subprocess
import sys
import tempfile
import wave
import zlib

import cairo
import numpy as np

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FONT = "DejaVu Sans"
BACKDROP = (51, 51, 51)  # the menu's grey fill; the art is judged against it

# Tile palette: (top, bottom) of each tile's gradient.
GREEN = ((0x2E, 0xCC, 0x8A), (0x12, 0x96, 0x62))
BLUE = ((0x4A, 0x9A, 0xF2), (0x22, 0x62, 0xC8))
SLATE = ((0x6E, 0x7B, 0x8E), (0x45, 0x4F, 0x5F))
CORAL = ((0xF2, 0x6B, 0x5F), (0xC6, 0x3A, 0x3C))


def rgb(c, a=1.0):
    return (c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, a)


# ---------------------------------------------------------------- PNG output

def surface_to_rgba(surf):
    """Cairo keeps premultiplied BGRA; PNG wants straight RGBA."""
    surf.flush()
    h, w, stride = surf.get_height(), surf.get_width(), surf.get_stride()
    buf = np.frombuffer(surf.get_data(), np.uint8).reshape(h, stride // 4, 4)[:, :w]
    b, g, r, a = (buf[..., i].astype(np.uint32) for i in range(4))
    out = np.zeros((h, w, 4), np.uint8)
    nz = a > 0
    for i, c in enumerate((r, g, b)):
        ch = np.zeros_like(c)
        ch[nz] = np.minimum(255, (c[nz] * 255 + a[nz] // 2) // a[nz])
        out[..., i] = ch
    out[..., 3] = a
    return out


def png_bytes(pixels):
    """Minimal PNG writer: no ancillary chunks, per-row filter picked by the
    usual minimum-sum heuristic, so the output depends on the pixels alone."""
    h, w, ch = pixels.shape
    bpp = ch
    raw = pixels.reshape(h, w * ch).astype(np.int16)
    up = np.vstack([np.zeros((1, w * ch), np.int16), raw[:-1]])
    left = np.hstack([np.zeros((h, bpp), np.int16), raw[:, :-bpp]])
    upleft = np.hstack([np.zeros((h, bpp), np.int16), up[:, :-bpp]])
    p = left + up - upleft
    pa, pb, pc = np.abs(p - left), np.abs(p - up), np.abs(p - upleft)
    paeth = np.where((pa <= pb) & (pa <= pc), left, np.where(pb <= pc, up, upleft))
    cands = [raw, raw - left, raw - up, raw - (left + up) // 2, raw - paeth]
    cands = [(c & 0xFF).astype(np.uint8) for c in cands]
    cost = np.stack([np.abs(c.astype(np.int8).astype(np.int32)).sum(axis=1) for c in cands])
    pick = np.argmin(cost, axis=0)
    rows = bytearray()
    for y in range(h):
        rows.append(int(pick[y]))
        rows += cands[pick[y]][y].tobytes()

    def chunk(tag, data):
        return (struct.pack(">I", len(data)) + tag + data
                + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF))

    ctype = {3: 2, 4: 6}[ch]
    ihdr = struct.pack(">IIBBBBB", w, h, 8, ctype, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
            + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


# ---------------------------------------------------------- drawing helpers

def new_surface(w, h=None):
    s = cairo.ImageSurface(cairo.FORMAT_ARGB32, w, w if h is None else h)
    return s, cairo.Context(s)


def font(ctx, size, bold=True):
    ctx.select_font_face(FONT, cairo.FONT_SLANT_NORMAL,
                         cairo.FONT_WEIGHT_BOLD if bold else cairo.FONT_WEIGHT_NORMAL)
    ctx.set_font_size(size)
    opts = cairo.FontOptions()
    # Hinting would make glyph outlines depend on the local font configuration.
    opts.set_hint_style(cairo.HINT_STYLE_NONE)
    opts.set_hint_metrics(cairo.HINT_METRICS_OFF)
    opts.set_antialias(cairo.ANTIALIAS_GRAY)
    ctx.set_font_options(opts)


def text_centered(ctx, text, cx, baseline, size, tracking=0.0, bold=True):
    font(ctx, size, bold)
    advances = [ctx.text_extents(c).x_advance for c in text]
    total = sum(advances) + tracking * (len(text) - 1)
    ink = ctx.text_extents(text)
    x = cx - total / 2.0 - ink.x_bearing / 2.0
    for c, adv in zip(text, advances):
        ctx.move_to(x, baseline)
        ctx.text_path(c)
        x += adv + tracking
    ctx.fill()


def rounded_rect(ctx, x, y, w, h, r):
    ctx.new_sub_path()
    ctx.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    ctx.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    ctx.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    ctx.arc(x + r, y + r, r, math.pi, 1.5 * math.pi)
    ctx.close_path()


def box_blur_alpha(alpha, radius, passes=3):
    """Three box passes approximate a gaussian well enough for soft shadows."""
    a = alpha.astype(np.float64)
    for _ in range(passes):
        for axis in (0, 1):
            pad = [(0, 0), (0, 0)]
            pad[axis] = (radius + 1, radius)
            c = np.cumsum(np.pad(a, pad), axis=axis)
            n = a.shape[axis]
            hi = np.take(c, np.arange(2 * radius + 1, 2 * radius + 1 + n), axis=axis)
            lo = np.take(c, np.arange(0, n), axis=axis)
            a = (hi - lo) / (2 * radius + 1)
    return a


def alpha_of(surf):
    surf.flush()
    h, w, stride = surf.get_height(), surf.get_width(), surf.get_stride()
    buf = np.frombuffer(surf.get_data(), np.uint8).reshape(h, stride // 4, 4)[:, :w]
    return buf[..., 3].astype(np.float64) / 255.0


def shadow_surface(src, radius, opacity, dx=0, dy=0):
    """Black, blurred copy of src's coverage, offset by (dx, dy)."""
    a = box_blur_alpha(alpha_of(src), radius) * opacity
    a = np.roll(np.roll(a, dy, axis=0), dx, axis=1)
    h, w = a.shape
    s = cairo.ImageSurface(cairo.FORMAT_ARGB32, w, h)
    stride = s.get_stride()
    arr = np.zeros((h, stride // 4, 4), np.uint8)
    arr[:, :w, 3] = np.clip(np.round(a * 255), 0, 255).astype(np.uint8)
    s.get_data()[:] = arr.tobytes()
    s.mark_dirty()
    return s


def paint_surface(ctx, src, x=0, y=0, alpha=1.0):
    ctx.save()
    ctx.set_source_surface(src, x, y)
    ctx.paint_with_alpha(alpha)
    ctx.restore()


def glyph_layer(size, draw):
    """A white glyph on its own layer; draw() may punch holes with CLEAR."""
    s, c = new_surface(size)
    c.set_source_rgba(1, 1, 1, 1)
    draw(c)
    return s


# ------------------------------------------------------------------ glyphs
# Every glyph is laid out in a unit box centred on (0, 0) spanning about
# [-1, 1]; callers scale it to the space they have.

def punch(ctx):
    ctx.set_operator(cairo.OPERATOR_CLEAR)


def fill_white(ctx):
    ctx.set_operator(cairo.OPERATOR_OVER)
    ctx.set_source_rgba(1, 1, 1, 1)


def play_triangle(ctx, cx, cy, r, corner):
    """Equilateral play triangle pointing right, circumradius r, rounded tips."""
    pts = [(cx + r * math.cos(a), cy + r * math.sin(a))
           for a in (0.0, 2 * math.pi / 3, 4 * math.pi / 3)]
    ctx.new_sub_path()
    n = len(pts)
    for i in range(n):
        p0, p1, p2 = pts[i - 1], pts[i], pts[(i + 1) % n]
        # Shorten both edges at each tip and join them with an arc.
        v1 = (p0[0] - p1[0], p0[1] - p1[1])
        v2 = (p2[0] - p1[0], p2[1] - p1[1])
        l1, l2 = math.hypot(*v1), math.hypot(*v2)
        u1, u2 = (v1[0] / l1, v1[1] / l1), (v2[0] / l2, v2[1] / l2)
        half = math.acos(max(-1.0, min(1.0, u1[0] * u2[0] + u1[1] * u2[1]))) / 2
        d = corner / math.tan(half)
        a = (p1[0] + u1[0] * d, p1[1] + u1[1] * d)
        b = (p1[0] + u2[0] * d, p1[1] + u2[1] * d)
        bis = (u1[0] + u2[0], u1[1] + u2[1])
        bl = math.hypot(*bis)
        cdist = corner / math.sin(half)
        cc = (p1[0] + bis[0] / bl * cdist, p1[1] + bis[1] / bl * cdist)
        a0 = math.atan2(a[1] - cc[1], a[0] - cc[0])
        a1 = math.atan2(b[1] - cc[1], b[0] - cc[0])
        if i == 0:
            ctx.move_to(*a)
        else:
            ctx.line_to(*a)
        ctx.arc(cc[0], cc[1], corner, a0, a1)
    ctx.close_path()


def gamepad_body(ctx, cx, cy, s):
    """Controller outline: a wide body with two grips; s is half its width."""
    w = s
    top = cy - 0.42 * s
    ctx.new_sub_path()
    ctx.move_to(cx - 0.55 * w, top)
    ctx.curve_to(cx - 0.2 * w, top - 0.04 * s, cx + 0.2 * w, top - 0.04 * s, cx + 0.55 * w, top)
    # right shoulder down to the right grip
    ctx.curve_to(cx + 0.84 * w, top, cx + 0.95 * w, cy - 0.15 * s, cx + 0.99 * w, cy + 0.18 * s)
    ctx.curve_to(cx + 1.04 * w, cy + 0.52 * s, cx + 0.92 * w, cy + 0.66 * s, cx + 0.78 * w, cy + 0.66 * s)
    ctx.curve_to(cx + 0.62 * w, cy + 0.66 * s, cx + 0.54 * w, cy + 0.48 * s, cx + 0.44 * w, cy + 0.34 * s)
    # the notch between the grips
    ctx.curve_to(cx + 0.36 * w, cy + 0.24 * s, cx + 0.26 * w, cy + 0.22 * s, cx, cy + 0.22 * s)
    ctx.curve_to(cx - 0.26 * w, cy + 0.22 * s, cx - 0.36 * w, cy + 0.24 * s, cx - 0.44 * w, cy + 0.34 * s)
    ctx.curve_to(cx - 0.54 * w, cy + 0.48 * s, cx - 0.62 * w, cy + 0.66 * s, cx - 0.78 * w, cy + 0.66 * s)
    ctx.curve_to(cx - 0.92 * w, cy + 0.66 * s, cx - 1.04 * w, cy + 0.52 * s, cx - 0.99 * w, cy + 0.18 * s)
    ctx.curve_to(cx - 0.95 * w, cy - 0.15 * s, cx - 0.84 * w, top, cx - 0.55 * w, top)
    ctx.close_path()


def dpad(ctx, cx, cy, arm, thick):
    r = thick * 0.22
    rounded_rect(ctx, cx - arm, cy - thick / 2, 2 * arm, thick, r)
    rounded_rect(ctx, cx - thick / 2, cy - arm, thick, 2 * arm, r)


def draw_gamepad(ctx, cx, cy, s):
    """White controller with its controls punched out."""
    fill_white(ctx)
    gamepad_body(ctx, cx, cy, s)
    ctx.fill()
    punch(ctx)
    dpad(ctx, cx - 0.52 * s, cy - 0.06 * s, 0.2 * s, 0.11 * s)
    ctx.fill()
    bx, by, d, br = cx + 0.52 * s, cy - 0.06 * s, 0.135 * s, 0.062 * s
    for ox, oy in ((0, -d), (d, 0), (0, d), (-d, 0)):
        ctx.arc(bx + ox, by + oy, br, 0, 2 * math.pi)
        ctx.fill()
    fill_white(ctx)


def draw_play_glyph(ctx, cx, cy, s):
    """The play mark: a bold rounded triangle that sits on a controller."""
    draw_gamepad(ctx, cx, cy + 0.3 * s, 0.78 * s)
    # A ring of background around the triangle keeps it readable where it
    # overlaps the controller's top edge.
    tx, ty, tr = cx + 0.06 * s, cy - 0.28 * s, 0.5 * s
    punch(ctx)
    ctx.set_line_width(0.16 * s)
    ctx.set_line_join(cairo.LINE_JOIN_ROUND)
    play_triangle(ctx, tx, ty, tr, 0.11 * s)
    ctx.stroke_preserve()
    ctx.fill()
    fill_white(ctx)
    play_triangle(ctx, tx, ty, tr, 0.11 * s)
    ctx.fill()


def eye_outline(ctx, cx, cy, w, h):
    """Almond shape through (cx±w, cy) bulging h above and below."""
    ctx.new_sub_path()
    ctx.move_to(cx - w, cy)
    ctx.curve_to(cx - 0.55 * w, cy - 1.33 * h, cx + 0.55 * w, cy - 1.33 * h, cx + w, cy)
    ctx.curve_to(cx + 0.55 * w, cy + 1.33 * h, cx - 0.55 * w, cy + 1.33 * h, cx - w, cy)
    ctx.close_path()


def draw_eye_glyph(ctx, cx, cy, s):
    fill_white(ctx)
    eye_outline(ctx, cx, cy, 1.0 * s, 0.62 * s)
    ctx.fill()
    punch(ctx)
    eye_outline(ctx, cx, cy, 0.8 * s, 0.47 * s)
    ctx.fill()
    fill_white(ctx)
    ctx.arc(cx, cy, 0.36 * s, 0, 2 * math.pi)
    ctx.fill()
    punch(ctx)
    ctx.arc(cx, cy, 0.15 * s, 0, 2 * math.pi)
    ctx.fill()
    fill_white(ctx)
    ctx.arc(cx + 0.13 * s, cy - 0.13 * s, 0.07 * s, 0, 2 * math.pi)
    ctx.fill()


def draw_dots_glyph(ctx, cx, cy, s):
    fill_white(ctx)
    for k in (-1, 0, 1):
        ctx.arc(cx + k * 0.62 * s, cy, 0.2 * s, 0, 2 * math.pi)
        ctx.fill()


def draw_power_glyph(ctx, cx, cy, s):
    fill_white(ctx)
    lw = 0.2 * s
    ctx.set_line_width(lw)
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    r = 0.78 * s
    gap = math.radians(38)
    ctx.arc(cx, cy + 0.06 * s, r, -math.pi / 2 + gap, 1.5 * math.pi - gap)
    ctx.stroke()
    ctx.move_to(cx, cy - 0.92 * s)
    ctx.line_to(cx, cy - 0.02 * s)
    ctx.stroke()


# ------------------------------------------------------------------ images

TILE = 512


def make_tile(colors, glyph, label):
    """A menu tile: rounded gradient square, soft shadow, glyph and label."""
    size = TILE
    m = 30                      # room for the shadow inside the square
    side = size - 2 * m
    radius = 78
    base, bc = new_surface(size)
    rounded_rect(bc, m, m, side, side, radius)
    bc.set_source_rgba(0, 0, 0, 1)
    bc.fill()

    out, c = new_surface(size)
    paint_surface(c, shadow_surface(base, 9, 0.45, 0, 9))

    top, bottom = colors
    g = cairo.LinearGradient(0, m, 0, m + side)
    g.add_color_stop_rgba(0, *rgb(top))
    g.add_color_stop_rgba(1, *rgb(bottom))
    rounded_rect(c, m, m, side, side, radius)
    c.set_source(g)
    c.fill()

    # Light from above: a faint sheen on the upper half and a crisp rim.
    c.save()
    rounded_rect(c, m, m, side, side, radius)
    c.clip()
    sheen = cairo.LinearGradient(0, m, 0, m + side * 0.55)
    sheen.add_color_stop_rgba(0, 1, 1, 1, 0.16)
    sheen.add_color_stop_rgba(1, 1, 1, 1, 0.0)
    c.rectangle(0, 0, size, size)
    c.set_source(sheen)
    c.fill()
    c.restore()
    rounded_rect(c, m + 1.5, m + 1.5, side - 3, side - 3, radius - 1.5)
    rim = cairo.LinearGradient(0, m, 0, m + side)
    rim.add_color_stop_rgba(0, 1, 1, 1, 0.35)
    rim.add_color_stop_rgba(0.5, 1, 1, 1, 0.06)
    rim.add_color_stop_rgba(1, 0, 0, 0, 0.10)
    c.set_source(rim)
    c.set_line_width(3)
    c.stroke()

    gy = size * 0.44 if label else size * 0.5
    layer = glyph_layer(size, lambda g_: glyph(g_, size / 2, gy, 118))
    paint_surface(c, shadow_surface(layer, 5, 0.28, 0, 5))
    paint_surface(c, layer)

    if label:
        lay, lc = new_surface(size)
        lc.set_source_rgba(1, 1, 1, 0.96)
        text_centered(lc, label, size / 2, size - m - 58, 46, tracking=7)
        paint_surface(c, shadow_surface(lay, 3, 0.25, 0, 3))
        paint_surface(c, lay)
    return out


def make_badge(size, colors, glyph, glyph_scale):
    """Round overlay icon: it must stay legible over any video picture."""
    out, c = new_surface(size)
    cx = cy = size / 2
    r = size * 0.43
    base, bc = new_surface(size)
    bc.arc(cx, cy, r, 0, 2 * math.pi)
    bc.set_source_rgba(0, 0, 0, 1)
    bc.fill()
    paint_surface(c, shadow_surface(base, max(2, size // 40), 0.5, 0, max(1, size // 60)))
    top, bottom = colors
    g = cairo.LinearGradient(0, cy - r, 0, cy + r)
    g.add_color_stop_rgba(0, *rgb(top))
    g.add_color_stop_rgba(1, *rgb(bottom))
    c.arc(cx, cy, r, 0, 2 * math.pi)
    c.set_source(g)
    c.fill()
    c.arc(cx, cy, r - size * 0.012, 0, 2 * math.pi)
    c.set_source_rgba(1, 1, 1, 0.85)
    c.set_line_width(size * 0.024)
    c.stroke()
    layer = glyph_layer(size, lambda g_: glyph(g_, cx, cy, glyph_scale * size))
    paint_surface(c, layer)
    return out


def make_controller_button(size):
    """Round button with a controller on it; it reads as 'back' in view mode."""
    out, c = new_surface(size)
    cx = cy = size / 2
    r = size * 0.44
    base, bc = new_surface(size)
    bc.arc(cx, cy, r, 0, 2 * math.pi)
    bc.set_source_rgba(0, 0, 0, 1)
    bc.fill()
    paint_surface(c, shadow_surface(base, 3, 0.5, 0, 2))
    g = cairo.LinearGradient(0, cy - r, 0, cy + r)
    g.add_color_stop_rgba(0, 0.26, 0.27, 0.30, 0.95)
    g.add_color_stop_rgba(1, 0.13, 0.14, 0.16, 0.95)
    c.arc(cx, cy, r, 0, 2 * math.pi)
    c.set_source(g)
    c.fill()
    c.arc(cx, cy, r - size * 0.02, 0, 2 * math.pi)
    c.set_source_rgba(*rgb(GREEN[0], 0.95))
    c.set_line_width(size * 0.04)
    c.stroke()
    layer = glyph_layer(size, lambda g_: draw_gamepad(g_, cx, cy + size * 0.035, size * 0.3))
    paint_surface(c, layer)
    return out


def vane(ctx, R):
    """One curved blade from the hub to a tip at (R, 0), bellied to one side."""
    ctx.new_sub_path()
    ctx.move_to(0, 0)
    ctx.curve_to(R * 0.12, -R * 0.62, R * 0.78, -R * 0.74, R, 0)
    ctx.curve_to(R * 0.72, -R * 0.22, R * 0.3, -R * 0.1, 0, 0)
    ctx.close_path()


def make_logo(size=512):
    out, c = new_surface(size)
    cx, cy = size / 2, size * 0.4
    R = size * 0.3
    colors = [(0x2E, 0xCC, 0x8A), (0x4A, 0x9A, 0xF2), (0x9B, 0x6C, 0xF0), (0xF2, 0x6B, 0x5F)]

    emblem, ec = new_surface(size)
    for k, col in enumerate(colors):
        ec.save()
        ec.translate(cx, cy)
        ec.rotate(-math.pi / 2 + k * math.pi / 2)
        vane(ec, R)
        g = cairo.LinearGradient(0, 0, R, -R * 0.4)
        g.add_color_stop_rgba(0, *rgb(tuple(min(255, int(v * 1.15)) for v in col), 0.92))
        g.add_color_stop_rgba(1, *rgb(tuple(int(v * 0.8) for v in col), 0.92))
        ec.set_source(g)
        ec.fill()
        ec.restore()
    ec.arc(cx, cy, R * 0.13, 0, 2 * math.pi)
    ec.set_source_rgba(1, 1, 1, 1)
    ec.fill()
    paint_surface(c, shadow_surface(emblem, 6, 0.4, 0, 6))
    paint_surface(c, emblem)

    word, wc = new_surface(size)
    wc.set_source_rgba(1, 1, 1, 1)
    text_centered(wc, "Lumivane", size / 2, size * 0.9, 80, tracking=1.5)
    paint_surface(c, shadow_surface(word, 4, 0.35, 0, 4))
    paint_surface(c, word)
    return out


def make_gear(size=1024, teeth=18):
    """White cog, symmetric about its centre, because the menu spins it there."""
    out, c = new_surface(size)
    cx = cy = size / 2
    r_tip = size * 0.49
    r_root = size * 0.425
    pitch = 2 * math.pi / teeth
    tip_half = pitch * 0.19
    root_half = pitch * 0.29
    c.new_sub_path()
    for k in range(teeth):
        a = k * pitch
        pts = [(r_root, a - root_half), (r_tip, a - tip_half),
               (r_tip, a + tip_half), (r_root, a + root_half)]
        for i, (r, ang) in enumerate(pts):
            x, y = cx + r * math.cos(ang), cy + r * math.sin(ang)
            if k == 0 and i == 0:
                c.move_to(x, y)
            elif i == 2:
                c.arc(cx, cy, r_tip, a - tip_half, a + tip_half)
            else:
                c.line_to(x, y)
        c.arc(cx, cy, r_root, a + root_half, a + pitch - root_half)
    c.close_path()
    c.set_source_rgba(1, 1, 1, 1)
    c.fill()

    punch(c)
    # Rim groove, lightening holes and the bore.
    c.set_line_width(size * 0.012)
    c.arc(cx, cy, size * 0.385, 0, 2 * math.pi)
    c.stroke()
    holes = 6
    for k in range(holes):
        a = k * 2 * math.pi / holes + math.pi / holes
        c.arc(cx + size * 0.235 * math.cos(a), cy + size * 0.235 * math.sin(a),
              size * 0.085, 0, 2 * math.pi)
        c.fill()
    c.arc(cx, cy, size * 0.075, 0, 2 * math.pi)
    c.fill()
    c.set_line_width(size * 0.01)
    c.arc(cx, cy, size * 0.125, 0, 2 * math.pi)
    c.stroke()
    return out


IMAGES = [
    ("menu1.png", lambda: make_tile(GREEN, draw_play_glyph, "PLAY")),
    ("menu2.png", lambda: make_tile(BLUE, draw_eye_glyph, "VIEW")),
    ("menu3.png", lambda: make_tile(SLATE, draw_dots_glyph, None)),
    ("menu4.png", lambda: make_tile(CORAL, draw_power_glyph, "EXIT")),
    ("play.png", lambda: make_badge(256, GREEN, draw_play_glyph, 0.3)),
    ("view.png", lambda: make_badge(256, BLUE, draw_eye_glyph, 0.3)),
    ("lumivane.png", make_logo),
    ("xbox.png", lambda: make_controller_button(128)),
    ("main-gear-white.png", make_gear),
]


# ------------------------------------------------------------------- sound

RATE = 44100
FRAME = 1152            # samples per MPEG-1 Layer III frame
# lame puts 576 samples of silence before the input, and a decoder that knows
# nothing about gapless playback adds 529 more: the program's decoder does not
# trim either, so the first decoded frames start this late.
CODEC_DELAY = 576 + 529
LOOP_FRAMES = 512       # music period: 512 frames = 13.37 s, 16 beats
BITRATE = 128


def midi_hz(n):
    return 440.0 * 2.0 ** ((n - 69) / 12.0)


def raised_cos(n):
    return 0.5 - 0.5 * np.cos(np.linspace(0, np.pi, n))


def circular_add(buf, start, sig):
    """Add sig into buf at start, wrapping past the end: the loop's own tail
    then sounds over its beginning, as it will when the buffer repeats."""
    n = len(buf)
    idx = (start + np.arange(len(sig))) % n
    np.add.at(buf, idx, sig)


def pad_voice(freq, length, rng):
    t = np.arange(length) / RATE
    out = np.zeros((length, 2))
    for ch, cents in ((0, -5.0), (1, 4.0)):
        # Two slightly detuned partial stacks per side give a slow chorus.
        for det in (cents, -cents * 0.6):
            f = freq * 2 ** (det / 1200.0)
            ph = rng.uniform(0, 2 * np.pi, 4)
            out[:, ch] += (np.sin(2 * np.pi * f * t + ph[0])
                           + 0.35 * np.sin(4 * np.pi * f * t + ph[1])
                           + 0.12 * np.sin(6 * np.pi * f * t + ph[2])
                           + 0.05 * np.sin(8 * np.pi * f * t + ph[3]))
    return out * 0.25


def bell(freq, length):
    """Soft mallet: a few inharmonic partials, each decaying at its own rate."""
    t = np.arange(length) / RATE
    partials = ((1.0, 1.0, 1.6), (2.0, 0.28, 0.9), (3.01, 0.08, 0.5), (4.16, 0.04, 0.3))
    sig = sum(a * np.exp(-t / d) * np.sin(2 * np.pi * freq * r * t) for r, a, d in partials)
    att = min(length, int(0.004 * RATE))
    sig[:att] *= raised_cos(att)
    return sig


def lowpass(sig, cutoff):
    """Zero-phase one-pole-shaped low pass done in the frequency domain."""
    bins = np.fft.rfft(sig, axis=0)
    f = np.fft.rfftfreq(sig.shape[0], 1.0 / RATE)
    h = 1.0 / np.sqrt(1.0 + (f / cutoff) ** 2)
    return np.fft.irfft(bins * (h[:, None] if sig.ndim == 2 else h), n=sig.shape[0], axis=0)


def compose_music():
    n = LOOP_FRAMES * FRAME
    beat = n // 16
    bar = 4 * beat
    rng = np.random.default_rng(20240611)
    # Dmaj9 - Bm9 - Gmaj9 - A6sus2: four bars, one chord each.
    chords = [
        (38, [50, 57, 61, 64, 66]),
        (35, [50, 54, 57, 61, 66]),
        (31, [50, 54, 57, 59, 62]),
        (33, [52, 57, 59, 64, 66]),
    ]
    arps = [
        [74, 81, 78, 85, 81, 78, 76, 81],
        [74, 78, 81, 85, 83, 78, 74, 78],
        [74, 79, 78, 83, 81, 78, 74, None],
        [76, 81, 83, 88, 85, 81, 76, None],
    ]
    pads = np.zeros((n, 2))
    bass = np.zeros((n, 2))
    arp = np.zeros((n, 2))
    ring = int(1.2 * RATE)
    for i, (root, notes) in enumerate(chords):
        start = i * bar
        length = bar + ring
        env = np.ones(length)
        a = int(0.9 * RATE)
        env[:a] = raised_cos(a)
        env[bar:] = raised_cos(ring)[::-1]
        chord = sum(pad_voice(midi_hz(m), length, rng) for m in notes)
        circular_add(pads, start, chord * env[:, None])
        t = np.arange(length) / RATE
        b = (np.sin(2 * np.pi * midi_hz(root) * t) + 0.3 * np.sin(4 * np.pi * midi_hz(root) * t))
        benv = env * np.exp(-t / 3.5)
        circular_add(bass, start, np.stack([b * benv, b * benv], axis=1))
        for k, m in enumerate(arps[i]):
            if m is None:
                continue
            note = bell(midi_hz(m), int(2.2 * RATE))
            vel = 0.85 if k % 2 == 0 else 0.6
            pan = 0.5 + 0.3 * math.sin(k * 0.9 + i)
            circular_add(arp, start + k * (beat // 2),
                         np.stack([note * vel * (1 - pan), note * vel * pan], axis=1))

    pads = lowpass(pads, 2200.0)
    # Dotted-eighth echoes, alternating sides; np.roll keeps them inside the loop.
    echo = np.zeros_like(arp)
    d = beat * 3 // 4
    for k in range(1, 5):
        tap = np.roll(arp, k * d, axis=0) * (0.42 ** k)
        if k % 2:
            tap = tap[:, ::-1]
        echo += tap
    arp = lowpass(arp + echo, 5000.0)

    dry = 0.55 * pads + 0.55 * bass + 0.5 * arp
    # Reverb by circular convolution with a decaying noise tail: the tail of
    # the last bar lands on the first, so the room sounds the same at the seam.
    tail = int(2.8 * RATE)
    t = np.arange(tail) / RATE
    ir = rng.standard_normal((tail, 2)) * np.exp(-t / 0.45)[:, None]
    ir = lowpass(ir, 3500.0)
    ir /= np.sqrt((ir ** 2).sum(axis=0))
    irf = np.zeros((n, 2))
    irf[:tail] = ir
    wet = np.fft.irfft(np.fft.rfft(dry, axis=0) * np.fft.rfft(irf, axis=0), n=n, axis=0)
    mix = dry + 0.9 * wet

    # The codec delay is decoded as silence at the head of the buffer, which
    # the player repeats as a whole. Fading into and out of that gap turns
    # what would be a click into a short breath on the chord change.
    gain = np.ones(n)
    fade_in = int(0.10 * RATE)
    fade_out = int(0.30 * RATE)
    gain[:CODEC_DELAY] = 0.0
    gain[CODEC_DELAY:CODEC_DELAY + fade_in] = raised_cos(fade_in)
    gain[n - fade_out:] = raised_cos(fade_out)[::-1]
    mix *= gain[:, None]
    mix *= 0.7 / np.max(np.abs(mix))
    return mix


def compose_click():
    n = int(0.075 * RATE)
    t = np.arange(n) / RATE
    # A quick downward chirp with a touch of its octave: short, soft, clear.
    f = 1900.0 * np.exp(-t / 0.05) + 1100.0
    phase = 2 * np.pi * np.cumsum(f) / RATE
    sig = np.sin(phase) + 0.25 * np.sin(2 * phase)
    env = np.exp(-t / 0.016)
    att = int(0.0015 * RATE)
    env[:att] *= raised_cos(att)
    rel = int(0.01 * RATE)
    env[-rel:] *= raised_cos(rel)[::-1]
    sig *= env
    sig *= 0.6 / np.max(np.abs(sig))
    return np.stack([sig, sig], axis=1)


def write_wav(path, stereo):
    pcm = np.clip(np.round(stereo * 32767.0), -32768, 32767).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(pcm.tobytes())


def mp3_frames(data):
    """Offsets and lengths of the MPEG-1 Layer III frames in data."""
    rates = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]
    pos, frames = 0, []
    while pos + 4 <= len(data):
        h = int.from_bytes(data[pos:pos + 4], "big")
        if (h >> 21) & 0x7FF != 0x7FF or (h >> 19) & 3 != 3 or (h >> 17) & 3 != 1:
            raise ValueError("unexpected bytes at %d" % pos)
        size = 144000 * rates[(h >> 12) & 15] // 44100 + ((h >> 9) & 1)
        frames.append((pos, size))
        pos += size
    return frames


def id3v1(title):
    # The program's decoder never offers a file's last 128 bytes (the usual
    # place of this tag); without it the final frame would be dropped.
    t = title.encode("ascii")[:30].ljust(30, b"\0")
    return b"TAG" + t + b"\0" * 30 + b"\0" * 30 + b"\0" * 4 + b"\0" * 30 + b"\xff"


def encode_mp3(samples, path, title, keep_frames=None):
    with tempfile.TemporaryDirectory() as tmp:
        wav, mp3 = os.path.join(tmp, "in.wav"), os.path.join(tmp, "out.mp3")
        write_wav(wav, samples)
        # -t: no Xing/LAME info frame, so the first frame is already sound.
        subprocess.run(["lame", "--quiet", "-t", "--noreplaygain", "--cbr", "-b", str(BITRATE),
                        "-q", "2", "-m", "j", "--resample", "44.1", wav, mp3], check=True)
        data = open(mp3, "rb").read()
    frames = mp3_frames(data)
    if keep_frames is not None:
        # lame flushes extra frames of silence at the end; for the loop they
        # would widen the gap at the seam. Cutting whole frames is safe: the
        # bit reservoir only ever refers back.
        assert len(frames) >= keep_frames
        off, size = frames[keep_frames - 1]
        data = data[:off + size]
    with open(path, "wb") as f:
        f.write(data + id3v1(title))


def make_sounds(out):
    music = compose_music()
    # The decoded buffer is codec silence followed by the input, so the input
    # starts where the silence ends and the buffer is exactly one period long.
    encode_mp3(music[CODEC_DELAY:], os.path.join(out, "Magic-music-loop.mp3"),
               "Lumivane menu loop", keep_frames=LOOP_FRAMES)
    encode_mp3(compose_click(), os.path.join(out, "Bleep-sound.mp3"), "Lumivane click")


# ----------------------------------------------------------------- preview

def preview(images, path):
    """Contact sheet over the menu's grey: each image at its size on a
    1920x1080 menu, plus the tiles at full size."""
    W, H = 1500, 980
    s, c = new_surface(W, H)
    c.set_source_rgb(*(v / 255.0 for v in BACKDROP))
    c.paint()

    def put(img, x, y, side, alpha=1.0):
        c.save()
        c.translate(x, y)
        c.scale(side / img.get_width(), side / img.get_height())
        c.set_source_surface(img, 0, 0)
        c.get_source().set_filter(cairo.FILTER_GOOD)
        c.paint_with_alpha(alpha)
        c.restore()

    put(images["main-gear-white.png"], -200, -200, 1296 * 0.75, 0.27)
    put(images["lumivane.png"], 640, 40, 216)
    for i in range(4):
        put(images["menu%d.png" % (i + 1)], 200 + i * (44 + 235), 300, 235, 0.81)
    put(images["menu1.png"], 200, 300, 235, 0.2)  # hover brightening
    put(images["play.png"], 15, 600, 108)
    put(images["view.png"], 140, 600, 108)
    put(images["xbox.png"], 270, 600, 54)
    put(images["xbox.png"], 340, 600, 54, 0.4)
    for i in range(4):
        put(images["menu%d.png" % (i + 1)], 10 + i * 300, 730, 250)
    put(images["lumivane.png"], 1210, 700, 280)
    put(images["main-gear-white.png"], 1250, 380, 240)
    with open(path, "wb") as f:
        f.write(png_bytes(surface_to_rgba(s)[..., :3].copy()))


def generate(out, preview_path=None, images=True, sounds=True):
    os.makedirs(out, exist_ok=True)
    made = {}
    if images:
        for name, make in IMAGES:
            made[name] = make()
            with open(os.path.join(out, name), "wb") as f:
                f.write(png_bytes(surface_to_rgba(made[name])))
    if preview_path:
        preview(made, preview_path)
    if sounds:
        make_sounds(out)


def check(res):
    """Regenerate into a scratch folder and compare with the committed files."""
    with tempfile.TemporaryDirectory() as tmp:
        generate(tmp)
        bad = []
        for name in sorted(os.listdir(tmp)):
            mine = os.path.join(res, name)
            if not os.path.exists(mine) or open(mine, "rb").read() != open(os.path.join(tmp, name), "rb").read():
                bad.append(name)
    for name in bad:
        print("differs from a fresh build: " + name, file=sys.stderr)
    return not bad


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", default=os.path.join(REPO, "res"))
    ap.add_argument("--preview", help="also write a contact sheet PNG here")
    ap.add_argument("--images-only", action="store_true")
    ap.add_argument("--check", action="store_true",
                    help="only verify that the files in --out match a fresh build")
    args = ap.parse_args()
    if args.check:
        sys.exit(0 if check(args.out) else 1)
    generate(args.out, args.preview, sounds=not args.images_only)


if __name__ == "__main__":
    main()
