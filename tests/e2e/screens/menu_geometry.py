"""The launcher menu's settled geometry, worked out from its layout rules
(not taken from the program), for the screen tests."""


def settle(start, target, divisor):
    """An integer easing that moves by (target - value) / divisor per frame
    until the step truncates to zero."""
    v = start
    while True:
        step = int((target - v) / divisor)
        if step == 0:
            return v
        v += step


def expected_layout(w, h):
    t = int(h * 0.2)
    gap = int(w / 43)
    row_target_x = (w - 4 * gap - 4 * t) // 4
    row_target_y = (h - t) // 2
    # The row only slides right, so a non-negative target leaves it at its start.
    row_x = 2 * row_target_x if row_target_x >= 0 else settle(2 * row_target_x, row_target_x, 10)
    row_y = settle(-2 * row_target_y, row_target_y, 10)
    size = max(settle(int(h * 0.8), t, 20), t)
    items = [(row_x + i * (gap + size), row_y, size) for i in range(4)]
    logo_x = (w - t) // 2
    logo_y = int(((h - t) // 2 - t) - 0.2 * t)
    return {"items": items, "logo": (logo_x, logo_y, t), "bar": 2 * (h // 60), "gear": int(1.2 * h)}
