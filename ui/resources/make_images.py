#!/usr/bin/env python3
"""Draws the program's embedded images (SVG sources) and renders the bitmaps
with ImageMagick's convert. Run from this directory after changing a drawing;
the results are committed, so a build needs neither Python nor ImageMagick."""
import math
import subprocess

LIGHT = {"ink": "#37474f", "accent": "#a3cc4c", "paper": "#ffffff"}
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
DARK = {"ink": "#eceff1", "accent": "#a3cc4c", "paper": "#263238"}


def write(name, text):
    with open(name, "w") as f:
        f.write(text)


def svg(width, height, body, view=None):
    view = view or f"0 0 {width} {height}"
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
            f'viewBox="{view}">\n{body}</svg>\n')


def gear(c):
    # Eight trapezoid teeth on a ring with a hole; the points are computed here
    # because not every SVG renderer rotates about a centre.
    teeth = []
    for i in range(8):
        a = math.radians(i * 45)
        pts = []
        for r, da in ((10.5, -0.30), (15.2, -0.17), (15.2, 0.17), (10.5, 0.30)):
            pts.append(f"{16 + r * math.sin(a + da):.2f},{16 - r * math.cos(a + da):.2f}")
        teeth.append(f'<polygon points="{" ".join(pts)}" stroke="{c["ink"]}" stroke-width="1" '
                     f'stroke-linejoin="round"/>')
    return svg(32, 32, f'''  <g fill="{c['ink']}">
    {"".join(teeth)}
  </g>
  <circle cx="16" cy="16" r="8.5" fill="none" stroke="{c['ink']}" stroke-width="5"/>
  <circle cx="16" cy="16" r="2.6" fill="{c['accent']}"/>
''')


def download(c):
    return svg(24, 24, f'''  <g fill="none" stroke="{c['ink']}" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round">
    <path d="M12 3.5 V15"/>
    <path d="M7 10.5 L12 15.5 L17 10.5"/>
    <path d="M4 17 V20 H20 V17"/>
  </g>
''')


def details(c):
    return svg(16, 16, f'''  <path d="M6 3.5 L10.5 8 L6 12.5" fill="none" stroke="{c['ink']}" stroke-width="2"
        stroke-linecap="round" stroke-linejoin="round"/>
''')


def midi_socket(c):
    # A 5-pin DIN socket: ring, key notch at the top, five pins on an arc.
    pins = []
    for angle in (-90, -45, 0, 45, 90):
        a = math.radians(angle + 90)
        x = 16 + 8 * math.cos(a)
        y = 16 + 8 * math.sin(a)
        pins.append(f'<circle cx="{x:.2f}" cy="{y:.2f}" r="1.9"/>')
    return svg(32, 32, f'''  <circle cx="16" cy="16" r="13.5" fill="none" stroke="{c['ink']}" stroke-width="2.5"/>
  <rect x="13.5" y="2.5" width="5" height="4" rx="1" fill="{c['ink']}"/>
  <g fill="{c['ink']}">{''.join(pins)}</g>
''')


def logo(c, dark):
    # A disc with a stylised K.
    if dark:
        disc = f'<circle cx="50" cy="50" r="45" fill="none" stroke="{c["accent"]}" stroke-width="7"/>'
        k = c["accent"]
    else:
        disc = f'<circle cx="50" cy="50" r="48" fill="{c["accent"]}"/>'
        k = "#ffffff"
    return svg(100, 100, f'''  {disc}
  <g fill="none" stroke="{k}" stroke-width="11" stroke-linecap="round" stroke-linejoin="round">
    <path d="M37 27 V73"/>
    <path d="M65 27 L41 50 L65 73"/>
  </g>
''')


def spinner_strip(c, frames=20, size=20):
    # Twelve spokes fading towards the trailing one; each frame turns by
    # 360/frames degrees. Coordinates are computed (no rotate transforms).
    parts = []
    centre = size / 2.0
    for f in range(frames):
        spokes = []
        for s in range(12):
            opacity = 0.15 + 0.85 * (s / 11.0)
            a = math.radians(s * 30 + f * (360.0 / frames))
            x1, y1 = centre + 4.2 * math.sin(a), centre - 4.2 * math.cos(a)
            x2, y2 = centre + 8.2 * math.sin(a), centre - 8.2 * math.cos(a)
            # The alpha goes into the colour (#rrggbbaa): ImageMagick's renderer ignores opacity.
            colour = f'{c["ink"]}{round(opacity * 255):02x}'
            spokes.append(f'<line x1="{f * size + x1:.2f}" y1="{y1:.2f}" x2="{f * size + x2:.2f}" y2="{y2:.2f}" '
                          f'stroke="{colour}"/>')
        parts.append('<g stroke-width="2.1" stroke-linecap="round">' + "".join(spokes) + "</g>")
    return svg(frames * size, size, "  " + "\n  ".join(parts) + "\n")


def render(source, target, width, height):
    subprocess.run(["convert", "-background", "none", "-density", "384", source,
                    "-resize", f"{width}x{height}!", "-strip", f"PNG32:{target}"], check=True)


def main():
    for mode, colours in (("light", LIGHT), ("dark", DARK)):
        write(f"gear_{mode}.svg", gear(colours))
        write(f"download_{mode}.svg", download(colours))
        write(f"details_icon_{mode}.svg", details(colours))
        write(f"midi_icon_{mode}.svg", midi_socket(colours))

        write(f"/tmp/kelologo_{mode}.svg", logo(colours, mode == "dark"))
        for scale, suffix in ((1, ""), (2, "@2x"), (3, "@3x")):
            render(f"/tmp/kelologo_{mode}.svg", f"kelologo_{mode}{suffix}.png", 32 * scale, 32 * scale)

        write(f"/tmp/spinner_{mode}.svg", spinner_strip(colours))
        for scale, suffix in ((1, ""), (2, "@2x")):
            render(f"/tmp/spinner_{mode}.svg", f"animation_spinner_{mode}{suffix}.png", 400 * scale, 20 * scale)

    # The desktop icon (hicolor theme): the light logo, as SVG and in the usual
    # bitmap sizes. The installed files live beside the desktop entry.
    icons = "../../program/desktop/icons"
    write(f"{icons}/kelo-tessarin.svg", logo(LIGHT, False))
    for size in ICON_SIZES:
        render(f"{icons}/kelo-tessarin.svg", f"{icons}/kelo-tessarin-{size}.png", size, size)


if __name__ == "__main__":
    main()
