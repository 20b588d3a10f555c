"""Fits the recognizer kit's confidence: weights over the measures the kit traces
for each utterance (voxcmd/kit/esr_kit.cpp, kMeasureNames). A logistic regression
starts them; a random search then raises the aim itself, the lowest share of other
talk rejected over the conditions at a threshold that costs at most LOSS points of
in-grammar accuracy in each, and moves that threshold to confidence 50.

The fit sees the example grammars (cmd, confirm) spoken by the fit's voices only
(bench_voxcmd.FIT_SPEAKERS), clean and in noise, with rejection off; it then
shows the figures for those, for the other voices and for the held-out grammars.
Prints the weights as the kit's kWeights and the threshold for esr.res.

    sim/enter /usr/bin/python3 -m bench.fit_voxcmd [--features a,b,...] [--cached]

--cached reuses the measures of the last run (kept in the build folder)."""
import argparse
import json
import math
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from bench import bench_voxcmd as bv  # noqa: E402
from sim import board as simboard  # noqa: E402

# the kit's measures, in its order
MEASURES = ["total", "words", "worst", "unexplained", "phones", "wphones", "speech", "cover", "margin", "norival"]
# points of in-grammar accuracy the threshold may cost in any condition of the fit (the aim: 2)
LOSS = 2.0
RIDGE = 1.0


def collect(cached):
    path = os.path.join(simboard.build_dir(), "voxcmd-fit.json")
    if cached and os.path.exists(path):
        with open(path) as f:
            return json.load(f)
    out = {}
    with tempfile.TemporaryDirectory() as tmp:
        norej, _ = bv.kit_resources(tmp)
        grammars = bv.held_out_files(tmp)
        for label, noise in bv.CONDITIONS:
            out[label] = bv.records(noise, norej, grammars)
    with open(path, "w") as f:
        json.dump(out, f)
    return out


def solve(a, b):
    n = len(b)
    m = [row[:] + [b[i]] for i, row in enumerate(a)]
    for c in range(n):
        p = max(range(c, n), key=lambda r: abs(m[r][c]))
        m[c], m[p] = m[p], m[c]
        for r in range(n):
            if r != c and m[c][c]:
                f = m[r][c] / m[c][c]
                for k in range(c, n + 1):
                    m[r][k] -= f * m[c][k]
    return [m[i][n] / m[i][i] for i in range(n)]


def logistic(xs, ys, ws, iters=30):
    """Weighted, ridge-regularised logistic regression by Newton's method on standardised inputs."""
    d = len(xs[0])
    mean = [sum(x[j] for x in xs) / len(xs) for j in range(d)]
    sd = [math.sqrt(sum((x[j] - mean[j]) ** 2 for x in xs) / len(xs)) or 1.0 for j in range(d)]
    zs = [[1.0] + [(x[j] - mean[j]) / sd[j] for j in range(d)] for x in xs]
    beta = [0.0] * (d + 1)
    for _ in range(iters):
        g = [0.0] * (d + 1)
        h = [[0.0] * (d + 1) for _ in range(d + 1)]
        for z, y, w in zip(zs, ys, ws):
            s = sum(b * v for b, v in zip(beta, z))
            p = 1 / (1 + math.exp(-max(-30, min(30, s))))
            for i in range(d + 1):
                g[i] += w * (p - y) * z[i]
                for j in range(i, d + 1):
                    h[i][j] += w * p * (1 - p) * z[i] * z[j]
        for i in range(d + 1):
            for j in range(i):
                h[i][j] = h[j][i]
            if i:
                g[i] += RIDGE * beta[i]
                h[i][i] += RIDGE
        step = solve(h, g)
        beta = [b - s for b, s in zip(beta, step)]
        if max(abs(s) for s in step) < 1e-6:
            break
    # back to the raw measures
    w = [beta[j + 1] / sd[j] for j in range(d)]
    return [beta[0] - sum(w[j] * mean[j] for j in range(d))] + w


def value(m, feature):
    """A measure, or the product "a*b" of two."""
    v = 1.0
    for name in feature.split("*"):
        v *= m[name]
    return v


def score(weights, feats, m):
    """The kit's score before the logistic: its confidence is 50 at 0."""
    return weights[0] + sum(w * value(m, f) for w, f in zip(weights[1:], feats))


def confidence(weights, feats, m):
    s = score(weights, feats, m)
    return int(100 / (1 + math.exp(-max(-30, min(30, s)))) + 0.5)


def figures(data, weights, feats, threshold):
    """{(condition, scene, group): (right kept, right, other talk rejected, other talk, in-grammar)}"""
    out = {}
    for cond, recs in data.items():
        for r in recs:
            fit = r["scene"] in ("cmd", "confirm") and bv.fit_voice(r["speaker"])
            group = "fit" if fit else ("held voices" if r["scene"] in ("cmd", "confirm") else "held grammar")
            key = (cond, r["scene"], group)
            f = out.setdefault(key, [0, 0, 0, 0, 0])
            accepted = r["got"] is not None and confidence(weights, feats, r["m"]) >= threshold
            if r["want"] is not None:
                f[4] += 1
                if r["got"] == r["want"]:
                    f[1] += 1
                    f[0] += accepted
            else:
                f[3] += 1
                f[2] += not accepted
    return out


def fit_records(data):
    """(condition, scene, a right command: True, other talk: False, a wrong one: None, no hypothesis, measures) of the fit: example grammars, the fit's voices."""
    out = []
    for cond, recs in data.items():
        for r in recs:
            if r["scene"] not in ("cmd", "confirm") or not bv.fit_voice(r["speaker"]):
                continue
            # a wrong command: rejecting it costs nothing, keeping it is an error either way
            wrong = r["want"] is not None and r["got"] != r["want"]
            out.append((cond, r["scene"], None if wrong else r["want"] is not None, r["got"] is None, r["m"]))
    return out


def aim(recs, weights, feats, loss):
    """The aim itself on the fit's records: the share of other talk rejected in the worst
    condition (with a little of the mean, which tells apart equal worst ones), at the
    highest score threshold that costs at most `loss` points of in-grammar accuracy in
    each condition; and that threshold."""
    by = {}
    for cond, _scene, right, none, m in recs:
        s = float("-inf") if none else score(weights, feats, m)
        b = by.setdefault(cond, ([], [], []))
        b[2 if right is None else 0 if right else 1].append(s)
    th = float("inf")
    for good, _talk, wrong in by.values():
        good.sort()
        th = min(th, good[int((len(good) + len(wrong)) * loss / 100)])
    shares = [sum(1 for s in talk if s < th) / len(talk) for _good, talk, _w in by.values()]
    return min(shares) + 0.1 * sum(shares) / len(shares), th


def direct(recs, weights, feats, loss, rounds, starts=4):
    """Weights that raise aim(), by a random search from the logistic fit, the best of
    a few seeded starts."""
    import random
    scale = []
    for i, f in enumerate(feats):
        vals = [value(m, f) for _c, _s, _r, none, m in recs if not none]
        mean = sum(vals) / len(vals)
        scale.append(math.sqrt(sum((v - mean) ** 2 for v in vals) / len(vals)) or 1.0)
    # a step of about one unit of the score for a typical change of the measure
    unit = [1.0 / s for s in scale]
    found = None
    for seed in range(1, starts + 1):
        rng = random.Random(seed)
        best = list(weights)
        score, _ = aim(recs, best, feats, loss)
        step = 0.5
        for k in range(rounds):
            cand = list(best)
            i = k % len(feats)
            cand[i + 1] += rng.gauss(0, step) * unit[i]
            s, _ = aim(recs, cand, feats, loss)
            if s >= score:
                best, score = cand, s
            if k % 500 == 499:
                step *= 0.7
        if found is None or score > found[0]:
            found = (score, best)
    _, th = aim(recs, found[1], feats, loss)
    return found[1], th


def main(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("--features", default=",".join(MEASURES))
    ap.add_argument("--cached", action="store_true")
    ap.add_argument("--loss", type=float, default=LOSS)
    ap.add_argument("--direct", type=int, default=3000, help="rounds of a search for the aim itself (0: none)")
    ap.add_argument("--positive", type=float, default=1.0, help="weight of right commands against other talk")
    args = ap.parse_args(argv)
    feats = args.features.split(",")
    data = collect(args.cached)
    xs, ys, groups = [], [], []
    for cond, scene, right, none, m in fit_records(data):
        if right is not None and not none:
            xs.append([value(m, f) for f in feats])
            ys.append(1 if right else 0)
            groups.append((cond, scene, ys[-1]))
    # every condition, scene and class weighs the same
    count = {}
    for g in groups:
        count[g] = count.get(g, 0) + 1
    ws = [len(groups) / len(count) / count[g] * (args.positive if g[2] else 1) for g in groups]
    weights = logistic(xs, ys, ws)
    if args.direct:
        recs = fit_records(data)
        weights, th = direct(recs, weights, feats, args.loss * 0.9, args.direct)
        # the threshold of the search at confidence 50, with the logistic fit's spread
        weights[0] -= th
    # the highest threshold that costs at most LOSS points in each condition of the fit
    threshold = 0
    for t in range(1, 100):
        f = figures(data, weights, feats, t)
        lost = {}
        for k, v in f.items():
            if k[2] == "fit":
                a = lost.setdefault(k[0], [0, 0])
                a[0], a[1] = a[0] + v[1] - v[0], a[1] + v[4]
        if all(100 * a[0] / a[1] <= args.loss for a in lost.values()):
            threshold = t
        else:
            break
    f = figures(data, weights, feats, threshold)
    print(f"features: {','.join(feats)}; threshold {threshold}")
    worst = {}
    for (cond, scene, group), (kept, right, rej, talk, said) in sorted(f.items()):
        lost = 100 * (right - kept) / said if said else 0
        print(f"  {cond:17} {scene:8} {group:13} right {100 * kept / said:5.1f}% / {100 * right / said:5.1f}% without "
              f"rejection ({lost:3.1f} points lost), other talk rejected {100 * rej / talk:5.1f}%")
        w = worst.setdefault(group, [0, 100])
        w[0], w[1] = max(w[0], lost), min(w[1], 100 * rej / talk)
    for g, (lost, rej) in worst.items():
        print(f"  worst {g:13}: lost {lost:.1f}, rejected {rej:.1f}%")
    full = [0.0] * (len(MEASURES) + 1)
    full[0] = weights[0]
    for w, name in zip(weights[1:], feats):
        full[MEASURES.index(name) + 1] = w
    print("const double kWeights[kMeasures + 1] = {" + ", ".join(f"{w:.5g}" for w in full) + "};")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
