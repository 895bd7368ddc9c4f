#!/usr/bin/python3
"""Draws the product's logos into ui/public: the static logo, its animation (APNG) and the full logo with the name.

The picture is a tunnel seen from its mouth: rings that shrink towards a light at the far end. The animation sends
a pulse of light down the tunnel. Needs Debian's python3-pil and fonts-dejavu-core; run it from anywhere:
    /usr/bin/python3 ui/art/make_logos.py
"""
from pathlib import Path

from PIL import Image, ImageDraw, ImageFont

PUBLIC = Path(__file__).resolve().parent.parent / "public"
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf"
SIZE = 128  # shown 64 pixels high: sharp at twice the density
FULL_HEIGHT = 512
SCALE = 4  # drawn larger, then scaled down for smooth edges
RINGS = 5
OUTER = (22, 119, 255)  # blue
INNER = (19, 194, 194)  # cyan
FRAMES = 20
FRAME_MS = 50


def mix(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def ring_box(index, size):
    """The box of ring `index` (0 is the mouth): rings shrink and sink slightly below the centre."""
    t = index / RINGS
    radius = size * 0.46 * (1 - t) ** 1.35
    cx, cy = size / 2, size / 2 + size * 0.06 * t
    return (cx - radius, cy - radius, cx + radius, cy + radius)


def tunnel(pulse=None, final=SIZE):
    """One picture of the tunnel, `final` pixels square; `pulse` in [0, 1) lights the ring that far down."""
    size = final * SCALE
    image = Image.new("RGBA", (size, size), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    width = round(size * 0.045)
    for index in range(RINGS):
        t = index / (RINGS - 1)
        colour = mix(OUTER, INNER, t)
        if pulse is not None:
            glow = max(0.0, 1 - abs(pulse * RINGS - index) / 1.2)
            colour = mix(colour, (255, 255, 255), glow * 0.85)
        draw.ellipse(ring_box(index, size), outline=colour + (255,), width=max(2, round(width * (1 - t * 0.5))))
    light = ring_box(RINGS, size)
    cx, cy = (light[0] + light[2]) / 2, (light[1] + light[3]) / 2
    r = size * 0.05
    draw.ellipse((cx - r, cy - r, cx + r, cy + r), fill=(255, 255, 255, 255))
    return image.resize((final, final), Image.LANCZOS)


def full_logo():
    """The tunnel beside the product's name, twice as wide as high; the name keeps the mark's margin on its right."""
    height = FULL_HEIGHT
    image = Image.new("RGBA", (height * 2, height), (0, 0, 0, 0))
    margin = round(height * 0.1)
    mark = tunnel(final=height - 2 * margin)
    image.alpha_composite(mark, (margin, margin))
    draw = ImageDraw.Draw(image)
    x = round(height * 0.95)
    font = name_font(draw, width=image.width - margin - x, size=round(height * 0.3))
    left, top, right, bottom = draw.textbbox((0, 0), "holvex", font=font)
    y = round((height - (bottom - top)) / 2 - top)
    draw.text((x - left, y), "holvex", font=font, fill=(255, 255, 255, 255))
    return image


def name_font(draw, width, size):
    """The name's font at `size`, or smaller until the drawn name is at most `width` pixels wide."""
    while True:
        font = ImageFont.truetype(FONT, size)
        left, _, right, _ = draw.textbbox((0, 0), "holvex", font=font)
        if right - left <= width:
            return font
        size -= 1


def main():
    PUBLIC.mkdir(exist_ok=True)
    tunnel().save(PUBLIC / "logo.png", optimize=True)
    frames = [tunnel(i / FRAMES) for i in range(FRAMES)]
    frames[0].save(
        PUBLIC / "logo-animated.png",
        save_all=True,
        append_images=frames[1:],
        duration=FRAME_MS,
        loop=0,
        disposal=1,
        default_image=False,
    )
    full_logo().save(PUBLIC / "logo-full.png", optimize=True)


if __name__ == "__main__":
    main()
