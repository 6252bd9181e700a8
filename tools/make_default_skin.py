#!/usr/bin/python3
"""Draws the default skin, the second ("Amber") skin, the splash picture and
the toolbar glyphs with pycairo (Debian: python3-cairo).

The images are committed; run this only to change them:
    /usr/bin/python3 tools/make_default_skin.py
It writes into resources/ next to this tools/ folder.
"""
import math
import os
import random

import cairo

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
RES = os.path.join(ROOT, "resources")
FONT = "PT Sans"

# Palette of the dark radio-dial theme.
NAVY_TOP = (0.09, 0.12, 0.20)
NAVY_BOTTOM = (0.02, 0.03, 0.06)
AMBER = (1.0, 0.70, 0.28)
AMBER_DEEP = (0.85, 0.42, 0.08)
CYAN = (0.37, 0.83, 1.0)
RED = (1.0, 0.29, 0.25)
GLASS = (0.55, 0.70, 0.95)


def surface(w, h):
    s = cairo.ImageSurface(cairo.FORMAT_ARGB32, w, h)
    return s, cairo.Context(s)


def save(s, folder, name):
    os.makedirs(folder, exist_ok=True)
    s.write_to_png(os.path.join(folder, name))


def rounded(cr, x, y, w, h, r):
    r = min(r, w / 2, h / 2)
    cr.new_sub_path()
    cr.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    cr.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    cr.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    cr.arc(x + r, y + r, r, math.pi, 3 * math.pi / 2)
    cr.close_path()


def vgrad(y0, y1, stops):
    g = cairo.LinearGradient(0, y0, 0, y1)
    for off, col in stops:
        if len(col) == 3:
            g.add_color_stop_rgb(off, *col)
        else:
            g.add_color_stop_rgba(off, *col)
    return g


def radial(cx, cy, r, col, a0, a1=0.0):
    g = cairo.RadialGradient(cx, cy, 0, cx, cy, r)
    g.add_color_stop_rgba(0, col[0], col[1], col[2], a0)
    g.add_color_stop_rgba(1, col[0], col[1], col[2], a1)
    return g


def text(cr, s, x, y, size, col, bold=True, align="left", alpha=1.0):
    cr.select_font_face(FONT, cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_BOLD if bold else cairo.FONT_WEIGHT_NORMAL)
    cr.set_font_size(size)
    ext = cr.text_extents(s)
    if align == "center":
        x -= ext.x_advance / 2
    elif align == "right":
        x -= ext.x_advance
    cr.move_to(x, y)
    cr.set_source_rgba(col[0], col[1], col[2], alpha)
    cr.show_text(s)


def noise(cr, w, h, count, alpha, seed):
    rnd = random.Random(seed)
    for _ in range(count):
        x, y = rnd.random() * w, rnd.random() * h
        a = rnd.random() * alpha
        cr.set_source_rgba(1, 1, 1, a)
        cr.rectangle(x, y, 1, 1)
        cr.fill()


def star(cr, cx, cy, r_out, r_in, points=5):
    for i in range(points * 2):
        ang = -math.pi / 2 + i * math.pi / points
        r = r_out if i % 2 == 0 else r_in
        x, y = cx + math.cos(ang) * r, cy + math.sin(ang) * r
        if i == 0:
            cr.move_to(x, y)
        else:
            cr.line_to(x, y)
    cr.close_path()


# ---------------------------------------------------------------- backgrounds

def main_background(theme):
    s, cr = surface(320, 480)
    cr.set_source(vgrad(0, 480, [(0, theme["bg_top"]), (1, theme["bg_bottom"])]))
    cr.paint()
    cr.set_source(radial(160, 120, 260, theme["glow"], 0.22))
    cr.paint()
    # Faint horizontal scan lines, like the grille of an old set.
    for y in range(0, 480, 4):
        cr.set_source_rgba(1, 1, 1, 0.018)
        cr.rectangle(0, y, 320, 1)
        cr.fill()
    noise(cr, 320, 480, 900, 0.05, 7)
    return s


def dial_back(theme):
    s, cr = surface(320, 331)
    cr.set_source(vgrad(0, 331, [(0, theme["dial_top"]), (0.75, theme["dial_mid"]), (1, theme["dial_bottom"])]))
    cr.paint()
    # The warm backlight behind the scale.
    cr.set_source(radial(160, 300, 220, theme["accent"], 0.35))
    cr.rectangle(0, 200, 320, 131)
    cr.fill()
    # Speaker grille dots in the upper part.
    for row in range(0, 24):
        for col in range(0, 40):
            x = 6 + col * 8 + (4 if row % 2 else 0)
            y = 8 + row * 8
            cr.arc(x, y, 1.3, 0, 2 * math.pi)
            cr.set_source_rgba(0, 0, 0, 0.35)
            cr.fill()
            cr.arc(x - 0.4, y - 0.4, 0.6, 0, 2 * math.pi)
            cr.set_source_rgba(1, 1, 1, 0.05)
            cr.fill()
    # Soft vignette.
    g = cairo.RadialGradient(160, 165, 120, 160, 165, 260)
    g.add_color_stop_rgba(0, 0, 0, 0, 0)
    g.add_color_stop_rgba(1, 0, 0, 0, 0.55)
    cr.set_source(g)
    cr.paint()
    return s


def dial_front(theme):
    """The frequency scale over the needle: ticks, numbers and glass."""
    s, cr = surface(320, 331)
    top = 272
    # The glass strip with its bezel.
    rounded(cr, 4, top, 312, 54, 8)
    cr.set_source(vgrad(top, top + 54, [(0, (0.0, 0.0, 0.0, 0.15)), (1, (0.0, 0.0, 0.0, 0.35))]))
    cr.fill_preserve()
    cr.set_line_width(2)
    cr.set_source(vgrad(top, top + 54, [(0, (1, 1, 1, 0.45)), (1, (1, 1, 1, 0.08))]))
    cr.stroke()
    # Ticks: a long one every 2 MHz, short ones between.
    x0, x1 = 18, 302
    freqs = range(88, 109)
    for i, f in enumerate(freqs):
        x = x0 + (x1 - x0) * i / (len(freqs) - 1)
        long_tick = f % 2 == 0
        cr.set_source_rgba(*theme["scale"], 0.95 if long_tick else 0.6)
        cr.set_line_width(1.5 if long_tick else 1)
        cr.move_to(int(x) + 0.5, top + 30)
        cr.line_to(int(x) + 0.5, top + (44 if long_tick else 38))
        cr.stroke()
        if f % 4 == 0:
            text(cr, str(f), x, top + 22, 12, theme["scale"], bold=True, align="center")
    text(cr, "MHz", 304, top + 50, 9, theme["scale"], bold=False, align="right", alpha=0.8)
    text(cr, "FM", 16, top + 50, 9, theme["scale"], bold=True, alpha=0.8)
    # Glass reflection.
    rounded(cr, 6, top + 2, 308, 22, 7)
    cr.set_source(vgrad(top, top + 24, [(0, (1, 1, 1, 0.20)), (1, (1, 1, 1, 0.0))]))
    cr.fill()
    return s


def dial_needle(theme):
    s, cr = surface(20, 331)
    top = 276
    cr.set_source(radial(10, 300, 14, theme["needle"], 0.45))
    cr.rectangle(0, top - 6, 20, 331 - top + 6)
    cr.fill()
    cr.set_source_rgba(*theme["needle"], 1)
    cr.rectangle(9, top, 2, 50)
    cr.fill()
    cr.move_to(4, top - 4)
    cr.line_to(16, top - 4)
    cr.line_to(10, top + 4)
    cr.close_path()
    cr.fill()
    return s


def control_bar(theme):
    s, cr = surface(320, 85)
    cr.set_source(vgrad(0, 85, [(0, theme["bar_top"]), (1, theme["bar_bottom"])]))
    cr.paint()
    # Brushed metal streaks.
    rnd = random.Random(3)
    for _ in range(160):
        y = rnd.random() * 85
        cr.set_source_rgba(1, 1, 1, rnd.random() * 0.03)
        cr.rectangle(0, y, 320, 0.6)
        cr.fill()
    cr.set_source_rgba(1, 1, 1, 0.25)
    cr.rectangle(0, 0, 320, 1)
    cr.fill()
    cr.set_source_rgba(0, 0, 0, 0.6)
    cr.rectangle(0, 48, 320, 1)
    cr.fill()
    cr.set_source_rgba(1, 1, 1, 0.06)
    cr.rectangle(0, 49, 320, 1)
    cr.fill()
    # Speaker icons at the ends of the volume slider.
    for x, loud in ((13, False), (307, True)):
        cr.set_source_rgba(1, 1, 1, 0.55)
        cr.move_to(x - 5, 59)
        cr.line_to(x - 2, 59)
        cr.line_to(x + 2, 55)
        cr.line_to(x + 2, 69)
        cr.line_to(x - 2, 65)
        cr.line_to(x - 5, 65)
        cr.close_path()
        cr.fill()
        if loud:
            cr.set_line_width(1.2)
            for r in (4, 7):
                cr.arc(x + 2, 62, r, -0.7, 0.7)
                cr.stroke()
    return s


def station_window(theme):
    s, cr = surface(270, 114)
    rounded(cr, 2, 2, 266, 110, 12)
    cr.set_source(vgrad(0, 114, [(0, theme["panel_top"]), (1, theme["panel_bottom"])]))
    cr.fill_preserve()
    cr.set_line_width(2)
    cr.set_source(vgrad(0, 114, [(0, theme["accent"] + (0.9,)), (1, theme["accent_deep"] + (0.6,))]))
    cr.stroke()
    # Inner line and gloss.
    rounded(cr, 5, 5, 260, 104, 10)
    cr.set_line_width(1)
    cr.set_source_rgba(1, 1, 1, 0.08)
    cr.stroke()
    cr.save()
    rounded(cr, 4, 4, 262, 106, 10)
    cr.clip()
    cr.arc(135, -120, 190, 0, 2 * math.pi)
    cr.set_source(vgrad(0, 70, [(0, (1, 1, 1, 0.16)), (1, (1, 1, 1, 0.02))]))
    cr.fill()
    cr.restore()
    # Logo well on the left.
    rounded(cr, 12, 22, 60, 60, 8)
    cr.set_source_rgba(0, 0, 0, 0.35)
    cr.fill()
    return s


def skin_thumb(theme):
    s, cr = surface(68, 75)
    rounded(cr, 0.5, 0.5, 67, 74, 6)
    cr.clip()
    bg = main_background(theme)
    cr.save()
    cr.scale(68 / 320, 75 / 480)
    cr.set_source_surface(bg, 0, 0)
    cr.paint()
    cr.set_source_surface(dial_back(theme), 0, 0)
    cr.paint()
    cr.set_source_surface(dial_front(theme), 0, 0)
    cr.paint()
    cr.set_source_surface(dial_needle(theme), 150, 0)
    cr.paint()
    cr.set_source_surface(station_window(theme), 25, 120)
    cr.paint()
    cr.set_source_surface(control_bar(theme), 0, 331)
    cr.paint()
    cr.restore()
    cr.reset_clip()
    rounded(cr, 0.5, 0.5, 67, 74, 6)
    cr.set_source_rgba(1, 1, 1, 0.35)
    cr.set_line_width(1)
    cr.stroke()
    return s


# ---------------------------------------------------------------- buttons, icons

def pill(colors, w=72, h=26):
    s, cr = surface(w, h)
    rounded(cr, 1, 1, w - 2, h - 2, (h - 2) / 2)
    cr.set_source(vgrad(0, h, [(0, colors[0]), (1, colors[1])]))
    cr.fill_preserve()
    cr.set_source_rgba(0, 0, 0, 0.6)
    cr.set_line_width(1)
    cr.stroke()
    rounded(cr, 3, 2, w - 6, h / 2 - 1, (h / 2 - 1) / 2)
    cr.set_source(vgrad(0, h / 2, [(0, (1, 1, 1, 0.45)), (1, (1, 1, 1, 0.08))]))
    cr.fill()
    return s


def glow(w, h, col=(1, 1, 1), alpha=0.85):
    s, cr = surface(w, h)
    cr.save()
    cr.translate(w / 2, h / 2)
    cr.scale(w / 2, h / 2)
    g = cairo.RadialGradient(0, 0, 0, 0, 0, 1)
    g.add_color_stop_rgba(0, col[0], col[1], col[2], alpha)
    g.add_color_stop_rgba(0.45, col[0], col[1], col[2], alpha * 0.45)
    g.add_color_stop_rgba(1, col[0], col[1], col[2], 0)
    cr.set_source(g)
    cr.arc(0, 0, 1, 0, 2 * math.pi)
    cr.fill()
    cr.restore()
    return s


def icon_kbps():
    s, cr = surface(18, 14)
    for i in range(4):
        h = 4 + i * 3
        rounded(cr, 1 + i * 4.3, 14 - h, 3, h, 1)
        cr.set_source_rgba(*CYAN, 0.55 + i * 0.15)
        cr.fill()
    return s


def icon_people():
    s, cr = surface(22, 16)
    for cx, a in ((14.5, 0.55), (8, 1.0)):
        cr.set_source_rgba(0.85, 0.9, 1.0, a)
        cr.arc(cx, 4.5, 3.5, 0, 2 * math.pi)
        cr.fill()
        cr.arc(cx, 16, 7, math.pi, 2 * math.pi)
        cr.fill()
    return s


def icon_fav(filled):
    s, cr = surface(28, 26)
    star(cr, 14, 14, 12, 5.2)
    if filled:
        cr.set_source(vgrad(2, 26, [(0, (1.0, 0.85, 0.45)), (1, AMBER_DEEP)]))
        cr.fill_preserve()
        cr.set_source_rgba(0.3, 0.15, 0, 0.8)
        cr.set_line_width(1)
        cr.stroke()
    else:
        cr.set_source_rgba(1, 1, 1, 0.12)
        cr.fill_preserve()
        cr.set_source_rgba(1, 1, 1, 0.85)
        cr.set_line_width(1.6)
        cr.stroke()
        # A small plus: tap to add.
        cr.set_source_rgba(*AMBER, 1)
        cr.rectangle(20, 3, 7, 2)
        cr.rectangle(22.5, 0.5, 2, 7)
        cr.fill()
    return s


def selected_row():
    s, cr = surface(320, 48)
    cr.set_source(vgrad(0, 48, [(0, (1.0, 0.62, 0.20, 0.55)), (1, (0.75, 0.30, 0.05, 0.55))]))
    cr.paint()
    cr.set_source_rgba(1, 0.85, 0.6, 0.7)
    cr.rectangle(0, 0, 320, 1)
    cr.fill()
    cr.set_source_rgba(0, 0, 0, 0.5)
    cr.rectangle(0, 47, 320, 1)
    cr.fill()
    return s


def chevron():
    s, cr = surface(8, 13)
    cr.move_to(1.5, 1.5)
    cr.line_to(6.5, 6.5)
    cr.line_to(1.5, 11.5)
    cr.set_source_rgba(0.8, 0.82, 0.88, 1)
    cr.set_line_width(2)
    cr.set_line_cap(cairo.LINE_CAP_ROUND)
    cr.set_line_join(cairo.LINE_JOIN_ROUND)
    cr.stroke()
    return s


def checkmark():
    s, cr = surface(15, 13)
    cr.move_to(1.5, 7)
    cr.line_to(5.5, 11)
    cr.line_to(13.5, 1.5)
    cr.set_source_rgba(*AMBER, 1)
    cr.set_line_width(2.6)
    cr.set_line_cap(cairo.LINE_CAP_ROUND)
    cr.set_line_join(cairo.LINE_JOIN_ROUND)
    cr.stroke()
    return s


def badge(label, c0, c1):
    s, cr = surface(30, 14)
    rounded(cr, 0.5, 0.5, 29, 13, 4)
    cr.set_source(vgrad(0, 14, [(0, c0), (1, c1)]))
    cr.fill()
    text(cr, label, 15, 10.5, 9, (1, 1, 1), align="center")
    return s


def settings_icon(kind):
    s, cr = surface(29, 29)
    colors = {
        "net": ((0.30, 0.70, 1.0), (0.05, 0.30, 0.70)),
        "play": ((0.45, 0.90, 0.45), (0.10, 0.50, 0.15)),
        "vis": ((1.0, 0.65, 0.30), (0.80, 0.30, 0.05)),
        "web": ((0.70, 0.55, 1.0), (0.35, 0.20, 0.75)),
        "about": ((0.75, 0.78, 0.85), (0.35, 0.38, 0.45)),
    }[kind]
    rounded(cr, 0.5, 0.5, 28, 28, 6)
    cr.set_source(vgrad(0, 29, [(0, colors[0]), (1, colors[1])]))
    cr.fill()
    rounded(cr, 1.5, 1.5, 26, 12, 5)
    cr.set_source_rgba(1, 1, 1, 0.25)
    cr.fill()
    cr.set_source_rgba(1, 1, 1, 1)
    cr.set_line_width(2)
    if kind == "net":
        cr.arc(14.5, 20, 2, 0, 2 * math.pi)
        cr.fill()
        for r in (6, 10):
            cr.arc(14.5, 20, r, -math.pi * 0.8, -math.pi * 0.2)
            cr.stroke()
    elif kind == "play":
        cr.move_to(10, 7)
        cr.line_to(21, 14.5)
        cr.line_to(10, 22)
        cr.close_path()
        cr.fill()
    elif kind == "vis":
        for i, a in enumerate((0, 2.1, 4.2)):
            cr.arc(14.5 + 5 * math.cos(a), 14.5 + 5 * math.sin(a), 4.5, 0, 2 * math.pi)
            cr.set_source_rgba(1, 1, 1, 0.6 + 0.13 * i)
            cr.fill()
    elif kind == "web":
        rounded(cr, 6, 7, 17, 12, 2)
        cr.stroke()
        cr.rectangle(12, 20, 5, 2)
        cr.rectangle(9, 22, 11, 1.5)
        cr.fill()
    else:
        cr.arc(14.5, 8.5, 2, 0, 2 * math.pi)
        cr.fill()
        cr.rectangle(13, 12, 3, 10)
        cr.fill()
    return s


def link_background():
    s, cr = surface(220, 32)
    rounded(cr, 1, 1, 218, 30, 8)
    cr.set_source(vgrad(0, 32, [(0, (1, 1, 1, 0.16)), (1, (1, 1, 1, 0.04))]))
    cr.fill_preserve()
    cr.set_source_rgba(*AMBER, 0.7)
    cr.set_line_width(1)
    cr.stroke()
    return s


def maker_logo():
    # The maker's mark: a ring with a tail (a "Q") and the maker's name.
    s, cr = surface(140, 40)
    cr.set_source_rgba(*CYAN, 0.9)
    cr.set_line_width(3)
    cr.arc(19, 19, 11, 0, 2 * math.pi)
    cr.stroke()
    cr.set_line_cap(cairo.LINE_CAP_ROUND)
    cr.move_to(24, 24)
    cr.line_to(31, 32)
    cr.stroke()
    text(cr, "made by", 41, 14, 9, (0.7, 0.72, 0.78), bold=False)
    text(cr, "Quornel", 40, 31, 17, (0.92, 0.93, 0.96))
    return s


def backdrop(w, h, radius):
    s, cr = surface(w, h)
    rounded(cr, 0, 0, w, h, radius)
    cr.set_source(vgrad(0, h, [(0, (0, 0, 0, 0.55)), (1, (0, 0, 0, 0.72))]))
    cr.fill()
    cr.set_source_rgba(1, 1, 1, 0.12)
    cr.rectangle(radius, 0, w - 2 * radius, 1)
    cr.fill()
    return s


def tab_panel():
    # Tall enough to lie behind the whole list when the panel is full screen.
    s, cr = surface(320, 420)
    cr.set_source(vgrad(0, 420, [(0, (0.12, 0.14, 0.20, 1.0)), (0.62, (0.03, 0.04, 0.07, 1.0)),
                                 (1, (0.03, 0.04, 0.07, 1.0))]))
    cr.paint()
    cr.set_source_rgba(*AMBER, 0.7)
    cr.rectangle(0, 0, 320, 1.5)
    cr.fill()
    noise(cr, 320, 420, 650, 0.04, 11)
    return s


def tab_gradient():
    s, cr = surface(320, 60)
    cr.set_source(vgrad(0, 60, [(0, (0, 0, 0, 0)), (1, (0, 0, 0, 0.65))]))
    cr.paint()
    return s


def tab_handle(active):
    w, h = 120, (35 if active else 31)
    s, cr = surface(w, h)
    r = 9
    cr.move_to(0, h)
    cr.line_to(0, r)
    cr.arc(r, r, r, math.pi, 1.5 * math.pi)
    cr.line_to(w - r, 0)
    cr.arc(w - r, r, r, 1.5 * math.pi, 2 * math.pi)
    cr.line_to(w, h)
    cr.close_path()
    if active:
        cr.set_source(vgrad(0, h, [(0, (0.22, 0.25, 0.33)), (1, (0.12, 0.14, 0.20))]))
    else:
        cr.set_source(vgrad(0, h, [(0, (0.16, 0.18, 0.24, 0.95)), (1, (0.07, 0.08, 0.12, 0.95))]))
    cr.fill_preserve()
    cr.set_source_rgba(*(AMBER if active else (0.6, 0.62, 0.7)), 0.8)
    cr.set_line_width(1.2)
    cr.stroke()
    return s


def rec_dot():
    s, cr = surface(10, 10)
    cr.set_source(radial(4, 4, 6, RED, 1.0, 0.9))
    cr.arc(5, 5, 4.5, 0, 2 * math.pi)
    cr.fill()
    cr.set_source_rgba(1, 1, 1, 0.5)
    cr.arc(3.6, 3.6, 1.3, 0, 2 * math.pi)
    cr.fill()
    return s


def skin_select_frame():
    # Laid at the thumbnail's own origin: the ring runs along the top-left
    # 68 x 75 of the image, over the thumbnail's edge; the rest is clear.
    s, cr = surface(78, 85)
    rounded(cr, 1.5, 1.5, 65, 72, 7)
    cr.set_source_rgba(*AMBER, 1)
    cr.set_line_width(3)
    cr.stroke()
    rounded(cr, 4, 4, 60, 67, 5)
    cr.set_source_rgba(1, 0.9, 0.7, 0.5)
    cr.set_line_width(1)
    cr.stroke()
    return s


def web_picture():
    s, cr = surface(200, 130)
    # A monitor showing the site, with radio waves from the phone beside it.
    rounded(cr, 10, 8, 130, 90, 6)
    cr.set_source(vgrad(8, 98, [(0, (0.75, 0.78, 0.85)), (1, (0.45, 0.48, 0.55))]))
    cr.fill()
    cr.rectangle(16, 14, 118, 78)
    cr.set_source(vgrad(14, 92, [(0, (0.12, 0.20, 0.35)), (1, (0.05, 0.08, 0.15))]))
    cr.fill()
    cr.rectangle(16, 14, 118, 10)
    cr.set_source_rgba(1, 1, 1, 0.18)
    cr.fill()
    for i in range(4):
        cr.rectangle(24, 32 + i * 14, 70, 6)
        cr.set_source_rgba(1, 1, 1, 0.35)
        cr.fill()
        cr.rectangle(100, 32 + i * 14, 26, 6)
        cr.set_source_rgba(*AMBER, 0.8)
        cr.fill()
    cr.move_to(60, 98)
    cr.line_to(90, 98)
    cr.line_to(96, 116)
    cr.line_to(54, 116)
    cr.close_path()
    cr.set_source_rgba(0.55, 0.58, 0.65, 1)
    cr.fill()
    rounded(cr, 160, 40, 28, 50, 5)
    cr.set_source_rgba(0.2, 0.22, 0.28, 1)
    cr.fill_preserve()
    cr.set_source_rgba(0.8, 0.82, 0.9, 1)
    cr.set_line_width(1.5)
    cr.stroke()
    cr.rectangle(164, 46, 20, 34)
    cr.set_source_rgba(*CYAN, 0.6)
    cr.fill()
    cr.set_source_rgba(*AMBER, 0.9)
    cr.set_line_width(2)
    for r in (8, 14, 20):
        cr.arc(158, 50, r, math.pi * 0.95, math.pi * 1.3)
        cr.stroke()
    return s


def default_logo(kind):
    s, cr = surface(40, 40)
    rounded(cr, 1, 1, 38, 38, 7)
    cr.set_source(vgrad(0, 40, [(0, (0.22, 0.26, 0.36)), (1, (0.08, 0.10, 0.16))]))
    cr.fill_preserve()
    cr.set_source_rgba(1, 1, 1, 0.2)
    cr.set_line_width(1)
    cr.stroke()
    if kind == "radio":
        rounded(cr, 7, 15, 26, 17, 3)
        cr.set_source_rgba(*AMBER, 1)
        cr.fill()
        cr.set_source_rgba(0.15, 0.1, 0.05, 1)
        cr.arc(14, 23.5, 5, 0, 2 * math.pi)
        cr.fill()
        cr.rectangle(22, 19, 8, 2)
        cr.rectangle(22, 23, 8, 2)
        cr.rectangle(22, 27, 8, 2)
        cr.fill()
        cr.set_source_rgba(0.9, 0.9, 0.95, 1)
        cr.set_line_width(1.5)
        cr.move_to(12, 15)
        cr.line_to(26, 6)
        cr.stroke()
    else:
        rounded(cr, 10, 10, 20, 20, 5)
        cr.set_source(vgrad(10, 30, [(0, CYAN), (1, (0.1, 0.4, 0.8))]))
        cr.fill()
        cr.set_source_rgba(1, 1, 1, 0.9)
        cr.arc(20, 20, 4, 0, 2 * math.pi)
        cr.fill()
    return s


def tab_icon(kind):
    """Tab bar icons: white shapes whose alpha the tab bar uses as a mask."""
    s, cr = surface(30, 30)
    cr.set_source_rgba(1, 1, 1, 1)
    if kind == "radio":
        rounded(cr, 3, 11, 24, 16, 3)
        cr.fill()
        cr.set_operator(cairo.OPERATOR_CLEAR)
        cr.arc(10.5, 19, 4.5, 0, 2 * math.pi)
        cr.fill()
        for y in (15, 19, 23):
            cr.rectangle(17, y - 1, 7, 1.6)
            cr.fill()
        cr.set_operator(cairo.OPERATOR_OVER)
        cr.set_line_width(1.8)
        cr.move_to(8, 11)
        cr.line_to(22, 3)
        cr.stroke()
    elif kind == "top":
        for i, h in enumerate((10, 18, 14)):
            rounded(cr, 3 + i * 8.5, 27 - h, 7, h, 1.5)
            cr.fill()
        star(cr, 15.5, 5, 4, 1.8)
        cr.fill()
    elif kind == "fav":
        star(cr, 15, 16, 13, 5.6)
        cr.fill()
    else:
        cr.save()
        cr.translate(15, 15)
        for i in range(8):
            cr.rotate(math.pi / 4)
            cr.rectangle(-2.5, -13, 5, 6)
            cr.fill()
        cr.arc(0, 0, 9, 0, 2 * math.pi)
        cr.fill()
        cr.set_operator(cairo.OPERATOR_CLEAR)
        cr.arc(0, 0, 4, 0, 2 * math.pi)
        cr.fill()
        cr.restore()
    return s


def nav_fav_icon():
    s, cr = surface(22, 20)
    star(cr, 11, 10.5, 9.5, 4.2)
    cr.set_source(vgrad(0, 20, [(0, (1.0, 0.88, 0.5)), (1, AMBER_DEEP)]))
    cr.fill()
    return s


def glyph(kind):
    """Toolbar glyphs, white on transparent (the toolbar tints them)."""
    s, cr = surface(22, 22)
    cr.set_source_rgba(1, 1, 1, 1)
    if kind == "play":
        cr.move_to(5, 2)
        cr.line_to(20, 11)
        cr.line_to(5, 20)
        cr.close_path()
        cr.fill()
    elif kind == "pause":
        rounded(cr, 4, 3, 5, 16, 1)
        rounded(cr, 13, 3, 5, 16, 1)
        cr.fill()
    elif kind == "rewind":
        cr.move_to(11, 4); cr.line_to(2, 11); cr.line_to(11, 18); cr.close_path()
        cr.move_to(20, 4); cr.line_to(11, 11); cr.line_to(20, 18); cr.close_path()
        cr.fill()
    else:
        cr.move_to(2, 4); cr.line_to(11, 11); cr.line_to(2, 18); cr.close_path()
        cr.move_to(11, 4); cr.line_to(20, 11); cr.line_to(11, 18); cr.close_path()
        cr.fill()
    return s


# ---------------------------------------------------------------- splash

def splash(theme):
    s, cr = surface(320, 480)
    cr.set_source_surface(main_background(theme), 0, 0)
    cr.paint()
    # A large dial emblem.
    cx, cy = 160, 170
    cr.set_source(radial(cx, cy, 150, theme["accent"], 0.30))
    cr.paint()
    for i, r in enumerate((92, 74)):
        cr.arc(cx, cy, r, 0, 2 * math.pi)
        cr.set_source_rgba(1, 1, 1, 0.10 + 0.08 * i)
        cr.set_line_width(2)
        cr.stroke()
    for k in range(0, 41):
        a = math.pi * (0.75 + 1.5 * k / 40)
        r0 = 78 if k % 5 else 70
        cr.move_to(cx + math.cos(a) * r0, cy + math.sin(a) * r0)
        cr.line_to(cx + math.cos(a) * 88, cy + math.sin(a) * 88)
        cr.set_source_rgba(*theme["scale"], 0.9 if k % 5 == 0 else 0.5)
        cr.set_line_width(2 if k % 5 == 0 else 1)
        cr.stroke()
    a = math.pi * (0.75 + 1.5 * 0.62)
    cr.move_to(cx, cy)
    cr.line_to(cx + math.cos(a) * 84, cy + math.sin(a) * 84)
    cr.set_source_rgba(*theme["needle"], 1)
    cr.set_line_width(3)
    cr.set_line_cap(cairo.LINE_CAP_ROUND)
    cr.stroke()
    cr.arc(cx, cy, 9, 0, 2 * math.pi)
    cr.set_source(vgrad(cy - 9, cy + 9, [(0, (0.9, 0.9, 0.95)), (1, (0.4, 0.42, 0.5))]))
    cr.fill()
    text(cr, "Kalvetrin", 160, 305, 38, (0.96, 0.96, 0.98), align="center")
    text(cr, "INTERNET RADIO", 160, 328, 12, theme["accent"], align="center", alpha=0.9)
    return s


# ---------------------------------------------------------------- skins

DEFAULT = dict(
    bg_top=NAVY_TOP, bg_bottom=NAVY_BOTTOM, glow=GLASS,
    dial_top=(0.10, 0.12, 0.18), dial_mid=(0.07, 0.08, 0.12), dial_bottom=(0.12, 0.09, 0.06),
    accent=AMBER, accent_deep=AMBER_DEEP, scale=(1.0, 0.86, 0.62), needle=RED,
    bar_top=(0.20, 0.21, 0.25), bar_bottom=(0.06, 0.06, 0.08),
    panel_top=(0.16, 0.19, 0.28, 0.92), panel_bottom=(0.05, 0.06, 0.10, 0.95),
)

AMBER_SKIN = dict(
    bg_top=(0.22, 0.12, 0.05), bg_bottom=(0.06, 0.03, 0.01), glow=(1.0, 0.6, 0.2),
    dial_top=(0.30, 0.17, 0.08), dial_mid=(0.20, 0.11, 0.05), dial_bottom=(0.10, 0.06, 0.03),
    accent=(1.0, 0.80, 0.40), accent_deep=(0.70, 0.35, 0.05), scale=(0.15, 0.08, 0.02), needle=(0.80, 0.05, 0.05),
    bar_top=(0.35, 0.22, 0.12), bar_bottom=(0.12, 0.07, 0.03),
    panel_top=(0.32, 0.19, 0.09, 0.93), panel_bottom=(0.12, 0.06, 0.02, 0.96),
)


def amber_dial_back():
    """The amber skin's dial: a warm, lit paper scale like an old valve set."""
    s, cr = surface(320, 331)
    cr.set_source(vgrad(0, 331, [(0, (0.30, 0.17, 0.08)), (1, (0.12, 0.06, 0.02))]))
    cr.paint()
    # Wood grain.
    rnd = random.Random(5)
    for _ in range(70):
        y = rnd.random() * 331
        cr.set_source_rgba(0, 0, 0, 0.05 + rnd.random() * 0.08)
        cr.set_line_width(1 + rnd.random() * 2)
        cr.move_to(0, y)
        cr.curve_to(100, y + rnd.uniform(-6, 6), 220, y + rnd.uniform(-6, 6), 320, y + rnd.uniform(-4, 4))
        cr.stroke()
    rounded(cr, 4, 268, 312, 60, 8)
    cr.set_source(vgrad(268, 328, [(0, (1.0, 0.90, 0.65)), (1, (0.95, 0.72, 0.40))]))
    cr.fill()
    return s


def write_skin(folder, theme, full):
    save(main_background(theme), folder, "mainbck.png")
    save(dial_back(theme) if full else amber_dial_back(), folder, "bck1.png")
    save(dial_front(theme), folder, "bck2.png")
    save(dial_needle(theme), folder, "bckcursor.png")
    save(control_bar(theme), folder, "taskbarbck.png")
    save(station_window(theme), folder, "window.png")
    save(skin_thumb(theme), folder, "skin.png")
    if not full:
        return
    save(pill([(0.45, 0.70, 1.0), (0.08, 0.30, 0.75)]), folder, "butt_blue.png")
    save(pill([(1.0, 0.45, 0.40), (0.70, 0.08, 0.05)]), folder, "butt_red.png")
    save(glow(72, 26, (0.75, 0.95, 1.0), 0.9), folder, "butt_push-glow.png")
    save(icon_kbps(), folder, "ico-kbps.png")
    save(glow(36, 28, CYAN, 0.7), folder, "bitglow.png")
    save(icon_people(), folder, "ico-peoples.png")
    save(icon_fav(True), folder, "ico-addfav0.png")
    save(icon_fav(False), folder, "ico-addfav1.png")
    save(glow(40, 40, (1, 0.95, 0.85), 0.9), folder, "glow.png")
    save(selected_row(), folder, "new.png")
    save(chevron(), folder, "arrow.png")
    save(badge("NEW", (0.35, 0.85, 0.40), (0.10, 0.50, 0.15)), folder, "ico_new.png")
    save(badge("HOT", (1.0, 0.50, 0.25), (0.80, 0.12, 0.05)), folder, "ico_hot.png")
    save(settings_icon("net"), folder, "ico_set_net.png")
    save(settings_icon("play"), folder, "ico_set_play.png")
    save(settings_icon("vis"), folder, "ico_set_vis.png")
    save(settings_icon("web"), folder, "ico_set_web-m.png")
    save(settings_icon("about"), folder, "ico_set_about.png")
    save(link_background(), folder, "url.png")
    save(maker_logo(), folder, "quornel.png")
    save(backdrop(320, 70, 0), folder, "black_back-for-text_2.png")
    save(backdrop(300, 120, 10), folder, "black_back-for-text.png")
    save(checkmark(), folder, "checkmark.png")
    save(tab_panel(), folder, "vkl_razv.png")
    save(tab_gradient(), folder, "vkl_razv_gradient.png")
    save(tab_handle(False), folder, "vkl_rec.png")
    save(tab_handle(True), folder, "vkl_razv_rec.png")
    save(rec_dot(), folder, "vkl_icorec-red.png")
    save(skin_select_frame(), folder, "ico_skin_select.png")
    save(web_picture(), folder, "pic_web-m.png")
    save(default_logo("radio"), folder, "radio_def.png")
    save(default_logo("app"), folder, "prod_def.png")
    save(tab_icon("radio"), folder, "radio.png")
    save(tab_icon("top"), folder, "top.png")
    save(tab_icon("fav"), folder, "fav.png")
    save(tab_icon("settings"), folder, "ico_settings.png")
    save(nav_fav_icon(), folder, "favico.png")


def main():
    write_skin(os.path.join(RES, "Skins", "Default.kvns"), DEFAULT, True)
    write_skin(os.path.join(RES, "Skins", "Amber.kvns"), AMBER_SKIN, False)
    save(splash(DEFAULT), RES, "Default.png")
    for kind, name in (("play", "play.png"), ("pause", "pause.png"), ("rewind", "rewind.png"), ("fastforward", "fastforward.png")):
        save(glyph(kind), os.path.join(RES, "toolkit"), name)


if __name__ == "__main__":
    main()
