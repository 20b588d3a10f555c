"""Analysis aid (not part of `make bench`). Reads the records that bench/fit_voxcmd.py
keeps in build/host/voxcmd-fit.json.

Which measures push true commands of the benchmark's example grammar below the
threshold, and how those commands' measures sit against the commands of the fit's
training corpus:

    sim/enter /usr/bin/python3 -m bench.why_voxcmd [--condition clean] [--group "voices A"]

Which measures hold other talk of the benchmark above it, against the other talk of
the training corpus, and what the grammar made of it:

    sim/enter /usr/bin/python3 -m bench.why_voxcmd talk [--condition "white noise 0.05"] [--scene cmd]
        [--train "white 0.035,white 0.07"] [--weights a,b,...] [--features a,b,...]"""
import argparse
import json
import os
import random
import re
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from bench import bench_voxcmd as bv  # noqa: E402
from bench import fit_voxcmd as fv  # noqa: E402


def load(path=None):
    with open(path or fv.records_path()) as f:
        return json.load(f)


def weights(arg):
    """A kWeights line's numbers, comma-separated, or the kit's."""
    return [float(x) for x in arg.split(",")] if arg else fv.kit_weights()


# the training conditions nearest to each of the benchmark's
NEAREST = {"clean": ["clean"], "white noise 0.05": ["white 0.035", "white 0.07"],
           "babble 0.07": ["crowd 0.05", "crowd 0.09"]}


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


def words_of(scene):
    """{id: word} of a benchmark scene's grammar."""
    text = bv.HELD_OUT_GRAMMARS.get(scene)
    if text is None:
        with open(os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "voxcmd", "example",
                               scene + ".bnf")) as f:
            text = f.read()
    return {int(i): w for w, i in re.findall(r"([a-z]+)\s*\{(\d+)\}", text)}


def talk(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("--condition", default="white noise 0.05")
    ap.add_argument("--scene", default="cmd")
    ap.add_argument("--train", help="training conditions to measure against (default: the nearest)")
    ap.add_argument("--threshold", type=int, default=50)
    ap.add_argument("--weights", help="a kWeights line's numbers, comma-separated (default: the kit's)")
    ap.add_argument("--features", help="the measures the weights go with (default: the kit's that the records hold)")
    ap.add_argument("--records", help="the fit's records (default: the build's)")
    args = ap.parse_args(argv)
    data = load(args.records)
    first = next(r["m"] for r in data["bench"][args.condition] if r["m"])
    feats = args.features.split(",") if args.features else [f for f in fv.MEASURES if f in first]
    w = weights(args.weights)
    _cmd, oog, _yes = bv.corpus()
    talk = [r for r in data["bench"][args.condition] if r["scene"] == args.scene and r["want"] is None]
    assert len(talk) == len(oog)
    for r, (t, _s) in zip(talk, oog):
        r["text"] = t
    ids = words_of(args.scene)
    held = [r for r in talk if r["got"] is not None and fv.confidence(w, feats, r["m"]) >= args.threshold]
    conds = args.train.split(",") if args.train else NEAREST[args.condition]
    ref_talk = [r for c in conds for r in data["train"][c] if r["want"] is None and r["got"] is not None]
    ref_cmd = [r for c in conds for r in data["train"][c] if r["want"] is not None and r["got"] == r["want"]]
    med = {f: statistics.median(fv.value(r["m"], f) for r in ref_talk) for f in feats}
    print(f"{args.condition}, scene {args.scene}: {len(talk)} other talk, {len(held)} accepted at {args.threshold}; "
          f"against the training talk of {', '.join(conds)} ({len(ref_talk)} with a hypothesis)")
    print("\naccepted: confidence, voice, what the grammar made of it; the measures that hold it up most "
          "(weight x (value - training talk median))")
    for r in sorted(held, key=lambda r: -fv.score(w, feats, r["m"])):
        pull = sorted(((wi * (fv.value(r["m"], f) - med[f]), f) for wi, f in zip(w[1:], feats)), reverse=True)
        said = " ".join(ids.get(i, str(i)) for i in r["got"])
        print(f"  {fv.confidence(w, feats, r['m']):3} {r['speaker'][0]:>14} {r['speaker'][1]:3} {r['text'][:30]:30} -> "
              f"{said:24} " + " ".join(f"{f}{c:+.1f}" for c, f in pull[:4]))
    print("\nmean pull per measure (weight x (value - training talk median)): accepted talk / rejected talk"
          " of the benchmark / training talk / training commands; medians of the value: benchmark talk,"
          " training talk, benchmark commands, training commands")
    rej = [r for r in talk if r not in held and r["got"] is not None]
    cmds = [r for r in data["bench"][args.condition] if r["scene"] == args.scene and r["want"] is not None
            and r["got"] == r["want"]]
    rows = []
    for wi, f in zip(w[1:], feats):
        def pull(rs):
            return statistics.mean(wi * (fv.value(r["m"], f) - med[f]) for r in rs) if rs else 0.0

        def md(rs):
            rs = [r for r in rs if r["got"] is not None]
            return statistics.median(fv.value(r["m"], f) for r in rs) if rs else float("nan")
        rows.append((pull(held), f, pull(rej), pull(ref_talk), pull(ref_cmd), md(talk), md(ref_talk), md(cmds),
                     md(ref_cmd)))
    for p, f, pr, pt, pc, a, b, c, d in sorted(rows, reverse=True):
        print(f"  {f:12} {p:+6.2f} {pr:+6.2f} {pt:+6.2f} {pc:+6.2f}   {a:8.3f} {b:8.3f} {c:8.3f} {d:8.3f}")
    print("\nhypotheses of the accepted talk by length (words with an id): " +
          ", ".join(f"{n}: {sum(1 for r in held if len(r['got']) == n)}" for n in range(1, 8)
                    if any(len(r["got"]) == n for r in held)))
    return 0


def commands(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("--condition", default="clean")
    ap.add_argument("--group", default="voices A")
    ap.add_argument("--threshold", type=int, default=50)
    ap.add_argument("--weights", help="a kWeights line's numbers, comma-separated (default: the kit's)")
    args = ap.parse_args(argv)
    data = load()
    w = weights(args.weights)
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


def main(argv):
    return talk(argv[1:]) if argv[:1] == ["talk"] else commands(argv)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
