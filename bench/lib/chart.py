# SPDX-License-Identifier: MIT
"""The chart of every goal, bench/goals.svg: a panel per output for the
goals of the rounds, one for the builds' goals, and the goals on counts as text."""
import math

from .goals import GOAL
from .stats import fmt_stat

COLOUR = {"met": "#1a8f3a", "missed": "#c62828", "undecided": "#e08e00", "not measured": "#555", "trial": "#555"}
LABEL = {"met": "met", "missed": "MISSED", "undecided": "undecided", "not measured": "not measured",
         "trial": "trial"}


def panels(r, verdicts):
    """(title, [(label, what, verdict)]) for every panel of dots, and the verdicts shown as text."""
    order = list(r.inputs)
    per_output = {mode: [] for mode in r.modes}
    builds, counted = [], []
    for v in verdicts:
        if v.goal.against:
            per_output[v.place[1]].append(v)
        elif v.stat:
            builds.append(v)
        else:
            counted.append(v)
    out = []
    for mode, vs in per_output.items():
        vs.sort(key=lambda v: (v.goal is GOAL["peers"], order.index(v.place[0])))
        out.append((f"to {r.modes[mode][0]}",
                    [(r.inputs[v.place[0]]["label"], "line-echo/nearest peer" if v.goal is GOAL["peers"]
                      else v.goal.what.split(",")[0], v) for v in vs]))
    out.append(("the builds", [(v.where, v.goal.what.split(",")[0], v) for v in builds]))
    return out, counted


def svg(r, verdicts):
    """Each goal's ratio, the median of its per-round ratios with its
    interval, against its bound as a line, the verdict in colour."""
    trial = r.opts.quick
    dots, counted = panels(r, verdicts)
    values = [1.0]
    for _, slots in dots:
        for _, _, v in slots:
            values.append(v.bound)
            if v.stat:
                iv = v.stat["iv"] or (v.stat["median"],) * 2
                values += [iv[0], iv[1], v.stat["median"]]
    lo = math.floor(min(values) * 10 - 0.5) / 10
    hi = math.ceil(max(values) * 10 + 0.5) / 10
    step = 0.1 if hi - lo <= 1.2 else 0.2 if hi - lo <= 2.4 else 0.5
    W, ph, pw, top, left = 1300, 300, 570, 108 + (22 if trial else 0), 60
    cols = 2
    rows_of_panels = math.ceil((len(dots) + 1) / cols)  # the last place holds the goals on counts
    H = top + rows_of_panels * (ph + 110) + 30
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{W}" height="{H}" font-family="sans-serif" font-size="12">',
           f'<rect width="{W}" height="{H}" fill="white"/>',
           f'<text x="{W / 2}" y="22" text-anchor="middle" font-size="16">Every goal of line-echo\'s benchmark: '
           f'a CPU time over its reference\'s (lower is better)</text>',
           f'<text x="{W / 2}" y="42" text-anchor="middle" font-size="12" fill="#333">Dot: the median of the '
           f'per-round ratios; bar: its {r.sources["confidence"]:.0%} interval; dashed line: the goal.</text>',
           f'<text x="{W / 2}" y="58" text-anchor="middle" font-size="12" fill="#333">Reference: the floor on the '
           f'short lines and the log, cat on the long lines, the nearest peer that flushes each line, a new file for '
           f'appending, and for the builds the dynamic or the unhardened one.</text>']
    lx = 250
    for word, text in (("met", "met: interval under the goal"), ("missed", "missed: interval over the goal"),
                       ("undecided", "undecided: interval holds the goal")):
        out.append(f'<circle cx="{lx}" cy="80" r="5" fill="{COLOUR[word]}"/>'
                   f'<text x="{lx + 10}" y="84" fill="{COLOUR[word]}" font-weight="bold">{text}</text>')
        lx += 300
    if trial:
        out.append(f'<text x="{W / 2}" y="{top - 12}" text-anchor="middle" font-size="14" fill="#b00" '
                   f'font-weight="bold">A trial on small inputs (--quick): these figures judge nothing.</text>')

    for p, (title, slots) in enumerate(dots):
        x0 = left + (p % cols) * (pw + 80)
        y0 = top + (p // cols) * (ph + 110) + 20

        def y_of(value):
            return y0 + ph - (value - lo) / (hi - lo) * ph

        out.append(f'<text x="{x0}" y="{y0 - 8}" font-weight="bold" font-size="13">{title}</text>')
        value = lo
        while value <= hi + 1e-9:
            y = y_of(value)
            out.append(f'<line x1="{x0}" x2="{x0 + pw}" y1="{y:.1f}" y2="{y:.1f}" '
                       f'stroke="{"#999" if abs(value - 1) < 1e-9 else "#e4e4e4"}"/>'
                       f'<text x="{x0 - 6}" y="{y + 4:.1f}" text-anchor="end" font-size="11">{value:.1f}</text>')
            value = round(value + step, 6)
        out.append(f'<rect x="{x0}" y="{y0}" width="{pw}" height="{ph}" fill="none" stroke="#888"/>')
        slot = pw / max(len(slots), 1)
        for i, (label, what, v) in enumerate(slots):
            cx = x0 + slot * (i + 0.5)
            out.append(f'<text x="{cx:.1f}" y="{y0 + ph + 16}" text-anchor="middle" font-size="11">{label}</text>'
                       f'<text x="{cx:.1f}" y="{y0 + ph + 30}" text-anchor="middle" font-size="10" fill="#555">'
                       f'{what}</text>')
            gy = y_of(v.bound)
            out.append(f'<line x1="{cx - slot * 0.42:.1f}" x2="{cx + slot * 0.42:.1f}" y1="{gy:.1f}" y2="{gy:.1f}" '
                       f'stroke="#222" stroke-width="2" stroke-dasharray="6 3"/>'
                       f'<text x="{cx + slot * 0.42:.1f}" y="{gy - 4:.1f}" text-anchor="end" font-size="10">'
                       f'goal {v.bound:.2f}</text>')
            s = v.stat
            if not s:
                out.append(f'<text x="{cx:.1f}" y="{y0 + ph / 2:.1f}" text-anchor="middle" fill="#c62828">'
                           f'no ratio</text>')
                continue
            word = "trial" if trial else v.word
            c = COLOUR[word]
            dx = cx - 12  # left of the goal's label
            if s["iv"]:
                y1, y2 = y_of(s["iv"][0]), y_of(s["iv"][1])
                out.append(f'<rect x="{dx - 7:.1f}" y="{y2:.1f}" width="14" height="{max(y1 - y2, 1.5):.1f}" '
                           f'fill="{c}" fill-opacity="0.35" stroke="{c}" stroke-width="1.5"/>')
            my = y_of(s["median"])
            out.append(f'<circle cx="{dx:.1f}" cy="{my:.1f}" r="5" fill="{c}"><title>{v.where}: {v.goal.what} = '
                       f'{fmt_stat(s)}</title></circle>')
            spread = f"{s['iv'][0]:.2f}–{s['iv'][1]:.2f}" if s["iv"] else "too few rounds"
            out.append(f'<text x="{cx:.1f}" y="{y0 + ph + 48}" text-anchor="middle" font-size="12" '
                       f'font-weight="bold" fill="{c}">{LABEL[word]}</text>'
                       f'<text x="{cx:.1f}" y="{y0 + ph + 62}" text-anchor="middle" font-size="10" fill="{c}">'
                       f'{s["median"]:.2f} [{spread}]</text>')

    p = len(dots)
    x0, y0 = left + (p % cols) * (pw + 80), top + (p // cols) * (ph + 110) + 20
    out.append(f'<text x="{x0}" y="{y0 - 8}" font-weight="bold" font-size="13">the goals on counts</text>')
    for i, v in enumerate(counted):
        word = "trial" if trial else v.word
        out.append(f'<text x="{x0}" y="{y0 + 20 + 34 * i}" font-size="12" font-weight="bold" fill="{COLOUR[word]}">'
                   f'{LABEL[word]}: {v.goal.what}, {v.where}</text>'
                   f'<text x="{x0}" y="{y0 + 36 + 34 * i}" font-size="11" fill="{COLOUR[word]}">'
                   f'{escape(v.value)}; goal {escape(v.goal.shown.format(v.bound))}</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace("`", "")
