"""The voxcmd kit in conditions the benchmark does not hold, beside its own three.

    sim/enter /usr/bin/python3 -m bench.probe_voxcmd [CASE...]

Per case, 52 commands of the command grammar and 50 sentences of other talk by the
benchmark's voices: right commands of the kit / the kit without rejection /
PocketSphinx straight (same grammar, whole file), other talk rejected (cmd scene).
Without a CASE every case runs; a CASE is a name of CASES or a part of one.
"""
import os
import random
import sys
import tempfile

from bench import bench_voxcmd as bv
from sim import audio

HALL = ("reverb", "80", "50", "100")   # a large hall
CASES = [
    ("clean", {}),
    ("white 0.05", {"noise": 0.05}),
    ("babble 0.07", {"babble": 0.07}),
    ("babble 0.14", {"babble": 0.14}),
    ("white 0.12", {"noise": 0.12}),
    ("voice -12 dB, white 0.05", {"noise": 0.05, "effects": ("vol", "-12dB")}),
    ("reverb hall + white 0.05", {"noise": 0.05, "effects": HALL}),
    ("brown 0.3", {"noise": 0.3, "colour": "brown"}),
    ("babble 0.03", {"babble": 0.03}),
    ("crowd 0.07", {"babble": 0.07, "talkers": "crowd"}),
    ("hum 0.1", {"noise": 0.1, "colour": "hum"}),
    ("hum 0.3", {"noise": 0.3, "colour": "hum"}),
    ("white 0.02", {"noise": 0.02}),
]


def probe_corpus():
    """([(text, ids, speaker)] 52 commands, [(text, speaker)] 50 sentences of other talk)."""
    cmd = [(t, ids, bv.SPEAKERS[i % len(bv.SPEAKERS)]) for i, (t, ids) in enumerate(bv.commands(52, random.Random(9)))]
    talk = [(t, bv.SPEAKERS[(i * 5 + 1) % len(bv.SPEAKERS)]) for i, t in enumerate(bv.OUT_OF_GRAMMAR)]
    return cmd, talk


def main(args):
    cases = [c for c in CASES if not args or any(a in c[0] for a in args)]
    cmd, talk = probe_corpus()
    example = audio.example_dir()
    ids = bv.word_ids(os.path.join(example, "cmd.bnf"))
    with tempfile.TemporaryDirectory() as tmp:
        dic = bv.direct_dictionary(tmp)
        norej, threshold = bv.kit_resources(tmp)
        print(f"   {len(cmd)} commands, {len(talk)} sentences of other talk; rejected below {threshold}")
        print(f"   {'case':26} right: kit / without rejection / straight   other talk rejected   no result (without)")
        for label, kw in cases:
            wc = bv.speak_all([(t, s) for t, _i, s in cmd], kw)
            wo = bv.speak_all(talk, kw)
            k, _, _, _ = bv.kit("cmd", wc + wo)
            kn, _, _, _ = bv.kit("cmd", wc, norej)
            d, _, _, _ = bv.run_split(["direct", dic, "cmd.bnf"], wc)
            right = sum(k[w][0] == want for w, (_t, want, _s) in zip(wc, cmd))
            right_norej = sum(kn[w][0] == want for w, (_t, want, _s) in zip(wc, cmd))
            right_direct = sum([ids[x] for x in d[w][0].split() if x in ids] == want
                               for w, (_t, want, _s) in zip(wc, cmd))
            none = sum(kn[w][0] is None for w in wc)
            rejected = sum(k[w][0] is None for w in wo)
            n = len(cmd)
            print(f"   {label:26} {bv.pct(right, n)} / {bv.pct(right_norej, n)} / {bv.pct(right_direct, n)}"
                  f"          {bv.pct(rejected, len(wo))}            {none}", flush=True)


if __name__ == "__main__":
    main(sys.argv[1:])
