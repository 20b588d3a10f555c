"""Analysis aid (not part of `make bench`): which measures push true commands of the
benchmark's example grammar below the threshold, and how those commands' measures
sit against the commands of the fit's training corpus. Reads the records that
bench/fit_voxcmd.py keeps in build/host/voxcmd-fit.json.

    sim/enter /usr/bin/python3 -m bench.why_voxcmd [--condition clean] [--group "voices A"]"""
import argparse
import json
import os
import random
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from bench import bench_voxcmd as bv  # noqa: E402
from bench import fit_voxcmd as fv  # noqa: E402
from sim import board as simboard  # noqa: E402


def load():
    with open(os.path.join(simboard.build_dir(), "voxcmd-fit.json")) as f:
        return json.load(f)


def with_text(recs, scene, items):
    """The records of `scene` beside the (text, ids, speaker) items they were made from, in order."""
    rs = [r for r in recs if r["scene"] == scene and r["want"] is not None]
    assert len(rs) == len(items), (len(rs), len(items))
    for r, (t, ids, spk) in zip(rs, items):
        assert r["want"] == ids and tuple(r["speaker"]) == tuple(spk), (r, t)
        r["text"] = t
    return rs


def shape(text):
    """A command's shape: its word count and whether it holds a number word."""
    nums = {w for w, _ in bv.DIGITS} | set(fv.D) | {"point"}
    ws = text.split()
    return f"{len(ws)}w{'+n' if any(w in nums for w in ws) else ''}"


def main(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("--condition", default="clean")
    ap.add_argument("--group", default="voices A")
    ap.add_argument("--threshold", type=int, default=50)
    ap.add_argument("--weights", help="a kWeights line's numbers, comma-separated (default: the kit's)")
    args = ap.parse_args(argv)
    data = load()
    w = [float(x) for x in args.weights.split(",")] if args.weights else fv.kit_weights()
    feats = fv.MEASURES
    cmd, _oog, _yes = bv.corpus()
    recs = with_text(data["bench"][args.condition], "cmd", cmd)
    recs = [r for r in recs if fv.group(r) == args.group]
    right = [r for r in recs if r["got"] == r["want"]]
    kept = [r for r in right if fv.confidence(w, feats, r["m"]) >= args.threshold]
    lost = [r for r in right if fv.confidence(w, feats, r["m"]) < args.threshold]
    print(f"{args.condition} cmd {args.group}: {len(recs)} said, {len(right)} right, {len(kept)} kept, "
          f"{len(lost)} right but rejected")

    # the training corpus's true, right commands of the same condition: the reference
    tsets, _talk = fv.train_sets(random.Random(27))
    train = []
    for scene, items in tsets.items():
        recs = [r for r in data["train"][args.condition] if r["scene"] == scene]
        if recs:
            train += [r for r in with_text(recs, scene, items) if r["got"] == r["want"]]
    ref = {f: statistics.median(r["m"][f] for r in train) for f in feats}
    sd = {f: statistics.pstdev(r["m"][f] for r in train) or 1.0 for f in feats}

    print("\nrejected right commands: score, then the measures that pull the score most below "
          "the training commands' median (weight x difference)")
    for r in sorted(lost, key=lambda r: fv.score(w, feats, r["m"])):
        contrib = sorted(((wi * (r["m"][f] - ref[f]), f) for wi, f in zip(w[1:], feats)))
        print(f"  {fv.score(w, feats, r['m']):6.2f} {r['speaker'][0]:>14} {r['speaker'][1]:3} {r['text']:32} "
              + " ".join(f"{f}{c:+.2f}" for c, f in contrib[:4]))

    print("\nmean pull (weight x (value - training median)) per measure: rejected right / kept right"
          " / training right; then the value's median in sd of training from its median")
    rows = []
    for wi, f in zip(w[1:], feats):
        pl = statistics.mean(wi * (r["m"][f] - ref[f]) for r in lost) if lost else 0
        pk = statistics.mean(wi * (r["m"][f] - ref[f]) for r in kept) if kept else 0
        pt = statistics.mean(wi * (r["m"][f] - ref[f]) for r in train)
        zl = (statistics.median(r["m"][f] for r in lost) - ref[f]) / sd[f] if lost else 0
        rows.append((pl, f, pk, pt, zl))
    for pl, f, pk, pt, zl in sorted(rows):
        print(f"  {f:12} {pl:+7.2f} {pk:+7.2f} {pt:+7.2f}   z {zl:+5.2f}")

    print("\nby shape and speed (right commands): kept / right")
    by = {}
    for r in right:
        k = (shape(r["text"]), r["speaker"][0], r["speaker"][1])
        b = by.setdefault(k, [0, 0])
        b[1] += 1
        b[0] += fv.confidence(w, feats, r["m"]) >= args.threshold
    for k, (a, n) in sorted(by.items()):
        print(f"  {k[0]:5} {k[1]:>14} {k[2]:3}  {a}/{n}")

    print("\ntraining right commands by shape: kept at the kit's weights / right, and the mean score")
    tb = {}
    for r in train:
        b = tb.setdefault(shape(r["text"]), [0, 0, []])
        b[1] += 1
        b[0] += fv.confidence(w, feats, r["m"]) >= args.threshold
        b[2].append(fv.score(w, feats, r["m"]))
    for k, (a, n, s) in sorted(tb.items()):
        print(f"  {k:5} {a}/{n}  mean score {statistics.mean(s):6.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
