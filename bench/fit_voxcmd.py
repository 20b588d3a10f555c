"""Fits the recognizer kit's confidence: weights over the measures the kit traces
for each utterance (voxcmd/kit/esr_kit.cpp, kMeasureNames). A logistic regression
starts them; a random search then raises the aim itself, the share of other talk
rejected over every condition and grammar (AIM), at a threshold that costs at most
LOSS points of in-grammar accuracy in each condition, in each grammar and in each
condition and grammar of many commands (BOUND), and moves that threshold to confidence 50.

The fit hears a corpus of its own, made here (seeded, cached in the build): grammars
of other words in the shapes a user writes (two words, yes/no, a 40-sentence command
grammar, digit strings, multi-word commands, commands with a number, settings of
long words with up to four digits), other talk, voices, accents and speeds, clean
and in white, pink and crowd noise, with rejection off. None of it is the
benchmark's, so the benchmark's whole corpus (bench_voxcmd.py) is held out: the
script shows the figures for it beside those of the kit's current weights. Prints
the weights as the kit's kWeights and the threshold for esr.res.

    sim/enter /usr/bin/python3 -m bench.fit_voxcmd [--features a,b,...] [--aim worst] [--cached] [--without a,b]
        [--voices-out a] [--thresholds 40,60] [--bound groups] [--cap 0.95] [--starts 3] [--cv]

--cached reuses the measures of the last run (kept in the build folder); --without leaves
training grammars out of the fit (their records stay in the cache) and --voices-out a half
of the training voices, both shown held out; --on bench
fits on the benchmark's voices A instead, as the kit's weights once were, to compare; --thresholds
also shows the held-out summary at other thresholds; --cv judges the options on the
training corpus alone, each record by a fit that heard neither its grammar nor its voice,
the way to choose between them without looking at the benchmark."""
import argparse
import json
import math
import multiprocessing
import os
import random
import re
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from bench import bench_voxcmd as bv  # noqa: E402
from sim import board as simboard  # noqa: E402

# the kit's measures, in its order
MEASURES = ["total", "words", "worst", "unexplained", "phones", "wphones", "spanspeech", "cover", "margin", "norival",
            "vocab", "shortest", "innerlongest", "spread", "cedits", "wcedits", "found",
            "wfound", "loudedges", "plongest", "wloopcover", "nuclei", "nucleimiss", "wnuclei"]
# points of in-grammar accuracy the threshold may cost in any condition of the fit (the aim: 2)
LOSS = 2.0
RIDGE = 1.0
# the aim over the groups of other talk: "capped", the mean share rejected, each counted up
# to CAP (held-out rejection as good as "worst" with fewer points lost); "worst", the lowest
AIM = "capped"
CAP = 0.9
# where the loss bound holds (Aim): "sized", in each condition, in each grammar, and in
# each condition and grammar large enough to lose a whole command within it. Held apart
# alone, the loss bound did not hold for single groups of new grammars and voices; in
# every condition and grammar together, groups of a few dozen commands allow none lost
# and the search fits their weakest commands (--cv chose "sized")
BOUND = "sized"

# --- the training corpus: nothing of the benchmark's ---------------------------------
# (voice, words per minute, pitch): accents and variants the benchmark's voices are not
TRAIN_SPEAKERS = [("en-gb-scotland", 150, 50), ("en-us-nyc+f5", 140, 60), ("en-029+m3", 175, 45),
                  ("en-gb-x-gbclan+f1", 160, 55), ("en-gb-x-gbcwmd+m1", 185, 40), ("en-us+belinda", 145, 50),
                  ("en-us+m6", 200, 35), ("en+steph", 130, 65), ("en-gb-scotland+f2", 170, 50),
                  ("en-us+Michael", 155, 45), ("en-us-nyc+m5", 190, 50), ("en+Andy", 125, 50)]
# noise of other colours and a crowd of other talkers, at levels around the benchmark's
TRAIN_CONDITIONS = [("clean", {}), ("white 0.035", {"noise": 0.035}), ("white 0.07", {"noise": 0.07}),
                    ("pink 0.06", {"noise": 0.06, "colour": "pink"}), ("crowd 0.05", {"babble": 0.05, "talkers": "crowd"}),
                    ("crowd 0.09", {"babble": 0.09, "talkers": "crowd"})]
D = ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"]


def pairs(*words):
    """A grammar of single words, each its own id."""
    return " | ".join(f"{w} {{{i + 1}}}" for i, w in enumerate(words)), [(w, [i + 1]) for i, w in enumerate(words)]


def train_grammars(rng):
    """{name: (JSGF text, [(spoken, word ids)], speakers per sentence)} of the shapes a user writes."""
    out = {}
    for name, words in (("pick", ("accept", "decline")), ("able", ("enable", "disable")),
                        ("sure", ("sure", "negative")), ("side", ("left", "right", "center"))):
        body, sentences = pairs(*words)
        out[name] = (f"public <a> = {body};", sentences, 16)
    verbs = ["raise", "lower", "show", "hide", "reset"]
    things = ["volume", "brightness", "contrast", "menu", "display", "keyboard", "speaker", "timer"]
    out["panel"] = ("public <c> = ( " + " | ".join(f"{v} {{{10 + i}}}" for i, v in enumerate(verbs)) + " ) ( "
                    + " | ".join(f"{t} {{{20 + i}}}" for i, t in enumerate(things)) + " );",
                    [(f"{v} {t}", [10 + i, 20 + j]) for i, v in enumerate(verbs) for j, t in enumerate(things)], 3)
    digits = []
    for _ in range(60):
        n = rng.choice([1, 2, 3, 4, 4])
        ds = [rng.randrange(10) for _ in range(n)]
        digits.append((" ".join(D[d] for d in ds), [50 + d for d in ds]))
    out["code"] = ("public <n> = <d> [ <d> ] [ <d> ] [ <d> ];\n<d> = "
                   + " | ".join(f"{w} {{{50 + i}}}" for i, w in enumerate(D)) + ";", digits, 2)
    phrases = ["open the front door", "close the front door", "switch to manual control", "return to the start",
               "show me the last page", "turn the heating down", "lock all the windows", "dim the kitchen lights",
               "what is the battery level", "play the next track", "skip this one", "call the front desk"]
    out["phrase"] = ("public <p> = " + " | ".join(f"{p.split()[0]} {{{60 + i}}} {' '.join(p.split()[1:])}".strip()
                                                   for i, p in enumerate(phrases)) + ";",
                     [(p, [60 + i]) for i, p in enumerate(phrases)], 6)
    machines = ["pump", "heater", "fan", "valve", "lamp"]
    plant = []
    for _ in range(40):
        m = rng.randrange(len(machines))
        r = rng.random()
        if r < 0.5:
            plant.append((f"{machines[m]} {'on' if r < 0.25 else 'off'}", [80 + m, 90 if r < 0.25 else 91]))
        else:
            d = rng.randrange(1, 10)
            plant.append((f"{machines[m]} level {D[d]}", [80 + m, 92, 50 + d]))
    out["plant"] = ("public <m> = ( " + " | ".join(f"{w} {{{80 + i}}}" for i, w in enumerate(machines))
                    + " ) ( on {90} | off {91} | level {92} <d> );\n<d> = "
                    + " | ".join(f"{w} {{{50 + i}}}" for i, w in enumerate(D)) + ";", plant, 3)
    # a setting and a number of one to four digits: long commands of long words, as a
    # user's configuration grammar has them
    names = ["humidity", "frequency", "interval", "altitude", "tolerance"]
    extras = ["range", "offset", "", "limit", ""]
    value = []
    for _ in range(40):
        k = rng.randrange(len(names))
        words, ids = [names[k]], [120 + k]
        if extras[k] and rng.random() < 0.5:
            words.append(extras[k])
        ds = [rng.randrange(10) for _ in range(rng.choice([1, 2, 3, 3, 4]))]
        value.append((" ".join(words + [D[d] for d in ds]), ids + [50 + d for d in ds]))
    out["value"] = ("public <v> = ( " + " | ".join(f"{w} {{{120 + i}}}" + (f" [ {e} ]" if e else "")
                                                 for i, (w, e) in enumerate(zip(names, extras)))
                    + " ) <d> [ <d> ] [ <d> ] [ <d> ];\n<d> = "
                    + " | ".join(f"{w} {{{50 + i}}}" for i, w in enumerate(D)) + ";", value, 3)
    return {name: (f"#JSGF V1.0;\ngrammar {name};\n{text}\n", s, k) for name, (text, s, k) in out.items()}


TRAIN_TALK = [
    "hi", "yeah", "sorry", "what", "thanks", "no way", "right now", "come here", "hold on", "see you later",
    "excuse me", "good afternoon", "how is it going", "i do not know", "maybe tomorrow", "that sounds great",
    "where are my glasses", "the coffee is cold again", "did you lock the car", "we ran out of milk",
    "can you pass the salt", "i will be there in ten minutes", "the train was late this morning",
    "my phone is almost dead", "it is raining outside", "have you seen the dog", "turn left at the bridge",
    "the meeting moved to thursday", "i forgot my password", "please speak a little louder", "that is not what i said",
    "who left the door open", "let me think about it", "the printer is out of paper", "we should leave soon",
    "do you want some tea", "the game starts at eight", "my back hurts", "the store closes early on sundays",
    "bring an umbrella", "how much does it cost", "i am hungry", "what a beautiful day", "put it on the table",
    "the kids are asleep", "i have a question", "the signal is weak here", "are you listening to me",
    "we need more batteries", "the cable is too short", "hand me the screwdriver", "it is over by the truck",
    "i can not find the file", "the road is closed", "look at that", "be careful", "that is enough",
    "one more time", "a little to the left", "it is almost noon", "the sun is very bright", "i am on my way",
    "call me back later", "he is not here", "where do we start", "the numbers do not match", "write it on the board",
    "how long will it take", "pick up some bread", "the light is green", "the screen went black", "nothing happened",
    "try it again", "slow down please", "what did she say", "keep going", "we are done for today",
    "the point is over there", "it costs four dollars", "the bus leaves at six", "we have two hours left",
    "my number is five five one two", "what is on the menu", "show me how", "the door is stuck", "open it slowly",
    "please wait outside", "left or right", "the volume is too high", "sure thing", "i accept that",
    "let us take a break", "plant the tree here", "the fan is noisy", "reset your watch", "it is getting dark",
    "the lamp is broken", "raise your hand", "the code did not work", "do you have a pen", "turn it up",
]


def train_sets(rng):
    """{scene: [(text, ids, speaker)]} of the training grammars, and the other talk [(text, speaker)];
    a speaker is (voice, words per minute, pitch), at one of three speeds."""
    n = len(TRAIN_SPEAKERS)
    speeds = (1.0, 0.85, 1.2)

    def speaker(i):
        v, wpm, pitch = TRAIN_SPEAKERS[i % n]
        return (v, int(wpm * speeds[i // n % 3]), pitch)
    sets = {}
    for g, (name, (_text, sentences, copies)) in enumerate(sorted(train_grammars(rng).items())):
        sets[name] = [(t, ids, speaker(i * 5 + k + g)) for i, (t, ids) in enumerate(sentences) for k in range(copies)]
    talk = [(t, speaker(i * 7 + k * 5)) for i, t in enumerate(TRAIN_TALK) for k in range(2)]
    return sets, talk


def train_records(noise, resource, folder, only=None):
    """The training corpus in one condition through the kit with `resource`: records as bench_voxcmd.records();
    with `only`, of those grammars alone."""
    files = {}
    for name, (text, _s, _k) in train_grammars(random.Random(27)).items():
        files[name] = os.path.join(folder, name + ".bnf")
        with open(files[name], "w") as f:
            f.write(text)
    sets, talk = train_sets(random.Random(27))
    sets = [(scene, items) for scene, items in sets.items() if only is None or scene in only]
    return bv.scene_records(noise, resource, sets, talk, {scene: [f] for scene, f in files.items()})


def records_path():
    """Where the last run's measures are kept."""
    return os.path.join(simboard.build_dir(), "voxcmd-fit.json")


def collect(cached):
    """{"train": {condition: records}, "bench": {condition: records}}, both with rejection off."""
    path = records_path()
    if cached and os.path.exists(path):
        with open(path) as f:
            data = json.load(f)
        if "train" in data:
            # conditions and grammars added to the training corpus since: their records alone
            grammars = set(train_grammars(random.Random(27)))
            added = False
            with tempfile.TemporaryDirectory() as tmp:
                norej, _ = bv.kit_resources(tmp)
                for label, noise in TRAIN_CONDITIONS:
                    recs = data["train"].setdefault(label, [])
                    missing = sorted(grammars - {r["scene"] for r in recs})
                    if missing:
                        recs += train_records(noise, norej, tmp, missing)
                        added = True
            if added:
                with open(path, "w") as f:
                    json.dump(data, f)
            # the cache keeps conditions taken out of the corpus since; the fit hears the corpus
            data["train"] = {label: data["train"][label] for label, _noise in TRAIN_CONDITIONS}
            return data
    out = {"train": {}, "bench": {}}
    with tempfile.TemporaryDirectory() as tmp:
        norej, _ = bv.kit_resources(tmp)
        for label, noise in TRAIN_CONDITIONS:
            out["train"][label] = train_records(noise, norej, tmp)
        grammars = bv.held_out_files(tmp)
        for label, noise in bv.CONDITIONS:
            out["bench"][label] = bv.records(noise, norej, grammars)
    with open(path, "w") as f:
        json.dump(out, f)
    return out


def kit_weights():
    """The weights in the kit now, for the comparison."""
    path = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "voxcmd", "kit", "esr_kit.cpp")
    with open(path) as f:
        text = f.read()
    body = re.search(r"kWeights\[kMeasures \+ 1\] = \{([^}]*)\}", text).group(1)
    return [float(x) for x in body.split(",")]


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


def group(r):
    """The benchmark's groups: its example grammars by the voices of its two halves, its held-out grammars."""
    if r["scene"] in ("cmd", "confirm"):
        return "voices A" if bv.voice_a(r["speaker"]) else "voices B"
    return "grammar"


def figures(data, weights, feats, threshold, by=group):
    """{(condition, scene, group): [right kept, right, other talk rejected, other talk, in-grammar]}"""
    out = {}
    for cond, recs in data.items():
        for r in recs:
            f = out.setdefault((cond, r["scene"], by(r)), [0, 0, 0, 0, 0])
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


def show(title, f):
    """Prints figures() per line, then the worst of each group."""
    print(title)
    worst = {}
    for (cond, scene, g), (kept, right, rej, talk, said) in sorted(f.items()):
        lost = 100 * (right - kept) / said if said else 0
        print(f"  {cond:17} {scene:8} {g:9} right {100 * kept / said:5.1f}% / {100 * right / said:5.1f}% without "
              f"rejection ({lost:3.1f} points lost), other talk rejected {100 * rej / talk:5.1f}%")
        w = worst.setdefault(g, [0, 100])
        w[0], w[1] = max(w[0], lost), min(w[1], 100 * rej / talk)
    for g, (lost, rej) in sorted(worst.items()):
        print(f"  worst {g:9}: lost {lost:.1f}, rejected {rej:.1f}%")
    print("  " + summary(f))


def summary(f):
    """One line over the groups of figures(), and the aim per condition and scene over both
    halves of the voices (the benchmark's figures per condition are its command scene's)."""
    groups = [(100 * (right - kept) / said if said else 0, 100 * rej / talk)
              for kept, right, rej, talk, said in f.values() if talk]
    lost, rej = [g[0] for g in groups], [g[1] for g in groups]
    per = {}
    for (cond, scene, _g), v in f.items():
        per[cond, scene] = [a + b for a, b in zip(per.get((cond, scene), [0] * 5), v)]
    conds = [(100 * (right - kept) / said, 100 * rej / talk) for kept, right, rej, talk, said in per.values()]
    return (f"over {len(groups)} groups: rejected mean {sum(rej) / len(rej):.1f}% / lowest {min(rej):.1f}%, points lost "
            f"mean {sum(lost) / len(lost):.2f} / worst {max(lost):.1f}; aim (>= 90% rejected, <= 2 points lost) met in "
            f"{sum(1 for a, b in groups if a <= 2 and b >= 90)}; per condition and scene lost worst "
            f"{max(a for a, _b in conds):.1f}, rejected lowest {min(b for _a, b in conds):.1f}%")


def fit_records(data):
    """(condition, scene, a right command: True, other talk: False, a wrong one: None, no hypothesis, measures,
    a voice of half a)."""
    out = []
    for cond, recs in data.items():
        for r in recs:
            # a wrong command: rejecting it costs nothing, keeping it is an error either way
            wrong = r["want"] is not None and r["got"] != r["want"]
            out.append((cond, r["scene"], None if wrong else r["want"] is not None, r["got"] is None, r["m"],
                        r["speaker"][0] in voices("a")))
    return out


class Aim:
    """The aim on the fit's records: the share of other talk rejected over the conditions
    and grammars (AIM: capped mean, or the worst with a little of the mean), at the
    highest score threshold that costs at most `loss` points of in-grammar accuracy in
    each condition and in each grammar (BOUND "apart"), or in each condition and grammar
    together and in each condition ("groups"), or "apart" and in each condition and
    grammar large enough to lose a whole command ("sized"), or "apart" and in each
    condition for each half of the voices ("voices"). Scores are kept per record, so
    that a change of one weight costs one pass."""

    def __init__(self, recs, feats, loss):
        self.loss = loss
        self.x = [None if none else [value(m, f) for f in feats] for _c, _s, _r, none, m, _v in recs]
        self.kind = [2 if right is None else 0 if right else 1 for _c, _s, right, _n, _m, _v in recs]
        conds = sorted({c for c, *_ in recs})
        scenes = sorted({s for _c, s, *_ in recs})
        # accuracy is held per condition and per grammar (or per both); rejection per both
        self.losses = [[i for i, r in enumerate(recs) if r[0] == c] for c in conds]
        if BOUND != "groups":
            self.losses += [[i for i, r in enumerate(recs) if r[1] == s] for s in scenes]
        if BOUND in ("groups", "sized"):
            both = [[i for i, r in enumerate(recs) if r[0] == c and r[1] == s] for c in conds for s in scenes]
            # "sized": only where the bound allows a whole command lost
            self.losses += [idx for idx in both if BOUND == "groups"
                            or int(sum(1 for i in idx if self.kind[i] != 1) * loss / 100) >= 1]
        if BOUND == "voices":
            # and in each condition for each half of the voices, as the aim's groups part them
            self.losses += [[i for i, r in enumerate(recs) if r[0] == c and r[5] == h] for c in conds for h in (False, True)]
        self.losses = [idx for idx in self.losses if any(self.kind[i] == 0 for i in idx)]
        self.talks = [[i for i, r in enumerate(recs) if r[0] == c and r[1] == s and self.kind[i] == 1]
                      for c in conds for s in scenes]
        self.talks = [t for t in self.talks if t]

    def scores(self, weights):
        return [float("-inf") if x is None else weights[0] + sum(w * v for w, v in zip(weights[1:], x)) for x in self.x]

    def moved(self, scores, i, delta):
        """The scores after weight i (0: the bias) moved by delta."""
        if i == 0:
            return [s + delta for s in scores]
        return [s if x is None else s + delta * x[i - 1] for s, x in zip(scores, self.x)]

    def __call__(self, scores):
        th = float("inf")
        for idx in self.losses:
            good = sorted(scores[i] for i in idx if self.kind[i] == 0)
            said = sum(1 for i in idx if self.kind[i] != 1)
            th = min(th, good[min(len(good) - 1, int(said * self.loss / 100))])
        shares = [sum(1 for i in t if scores[i] < th) / len(t) for t in self.talks]
        if AIM == "capped":
            return sum(min(CAP, x) for x in shares) / len(shares) + 0.1 * min(shares), th
        return min(shares) + 0.1 * sum(shares) / len(shares), th


def direct(recs, weights, feats, loss, rounds, starts=3):
    """Weights that raise the aim, by a random search from the logistic fit, the best of
    a few seeded starts."""
    aim = Aim(recs, feats, loss)
    scale = []
    for j in range(len(feats)):
        vals = [x[j] for x in aim.x if x is not None]
        mean = sum(vals) / len(vals)
        scale.append(math.sqrt(sum((v - mean) ** 2 for v in vals) / len(vals)) or 1.0)
    # a step of about one unit of the score for a typical change of the measure
    unit = [1.0 / s for s in scale]
    found = None
    for seed in range(1, starts + 1):
        rng = random.Random(seed)
        best = list(weights)
        scores = aim.scores(best)
        value_, _ = aim(scores)
        step = 0.5
        for k in range(rounds):
            i = k % len(feats)
            delta = rng.gauss(0, step) * unit[i]
            cand = aim.moved(scores, i + 1, delta)
            v, _ = aim(cand)
            if v >= value_:
                best[i + 1] += delta
                scores, value_ = cand, v
            if k % 500 == 499:
                step *= 0.7
        if found is None or value_ > found[0]:
            found = (value_, best)
    _, th = aim(aim.scores(found[1]))
    return found[1], th


def fit(data, feats, args):
    """Weights fitted on `data` ({condition: records}), their threshold at 50."""
    xs, ys, groups = [], [], []
    for cond, scene, right, none, m, _v in fit_records(data):
        if right is not None and not none:
            xs.append([value(m, f) for f in feats])
            ys.append(1 if right else 0)
            groups.append((cond, scene, ys[-1]))
    # every condition, grammar and class weighs the same
    count = {}
    for g in groups:
        count[g] = count.get(g, 0) + 1
    ws = [len(groups) / len(count) / count[g] for g in groups]
    weights = logistic(xs, ys, ws)
    if args.direct:
        weights, th = direct(fit_records(data), weights, feats, args.loss * 0.9, args.direct, args.starts)
        # the threshold of the search at confidence 50, with the logistic fit's spread
        weights[0] -= th
    return weights


# the training grammars in three folds, each with a short grammar, one of longer
# commands and one with digits, for --cv
FOLDS = [("pick", "panel", "code"), ("able", "phrase", "plant"), ("sure", "side", "value")]


def voices(half):
    """The training voices of half "a" (every other one from the first) or "b"."""
    return {v for v, _w, _p in TRAIN_SPEAKERS[0 if half == "a" else 1::2]}


def parted(data, leave, out):
    """(the records the fit hears, the records it never heard on any axis left out): the
    grammars `leave` and the voices of half `out` ("" for none) are left out."""
    gone = voices(out) if out else set()
    heard = {c: [r for r in recs if r["scene"] not in leave and r["speaker"][0] not in gone] for c, recs in data.items()}
    unheard = {c: [r for r in recs if (not leave or r["scene"] in leave) and (not gone or r["speaker"][0] in gone)]
               for c, recs in data.items()}
    return heard, unheard


def fold(job):
    """One fit of the cross-validation: the figures of the records it never heard, at
    each threshold."""
    data, feats, args, leave, out, thresholds = job
    heard, unheard = parted(data, set(leave), out)
    weights = fit(heard, feats, args)
    return [figures(unheard, weights, feats, t, by=lambda r: "train") for t in thresholds]


def cross_validate(data, feats, args, thresholds=(50,)):
    """Each fold of grammars and each half of the voices left out in turn: every training
    record is judged once by weights fitted without its grammar and its voice, the
    training side's view of the benchmark (new grammars, new voices). Figures pooled per
    condition and grammar, one set per threshold."""
    axes = {"both": [(g, v) for g in FOLDS for v in ("a", "b")], "grammars": [(g, "") for g in FOLDS],
            "voices": [((), v) for v in ("a", "b")]}
    jobs = [(data, feats, args, leave, out, thresholds) for leave, out in axes[args.cv]]
    with multiprocessing.Pool(min(len(jobs), 6)) as pool:
        parts = pool.map(fold, jobs)
    pooled = [{} for _ in thresholds]
    for part in parts:
        for into, f in zip(pooled, part):
            for k, v in f.items():
                into[k] = [a + b for a, b in zip(into.get(k, [0] * 5), v)]
    return pooled


def main(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("--features", default=",".join(MEASURES))
    ap.add_argument("--cached", action="store_true")
    ap.add_argument("--loss", type=float, default=LOSS)
    ap.add_argument("--direct", type=int, default=3000, help="rounds of a search for the aim itself (0: none)")
    ap.add_argument("--on", default="train", choices=["train", "bench"],
                    help="fit on the training corpus, or (for comparison) on the benchmark's voices A")
    ap.add_argument("--aim", default=AIM, choices=["capped", "worst"])
    ap.add_argument("--cap", type=float, default=CAP, help="share of other talk rejected a group counts up to (capped)")
    ap.add_argument("--bound", default=BOUND, choices=["apart", "groups", "sized", "voices"],
                    help="the loss bound in each condition and each grammar apart, or in each condition and grammar")
    ap.add_argument("--starts", type=int, default=3, help="seeded starts of the search")
    ap.add_argument("--ridge", type=float, default=RIDGE, help="the logistic fit's ridge")
    ap.add_argument("--voices-out", default="", choices=["", "a", "b"], help="a half of the training voices left out")
    ap.add_argument("--cv", default="", choices=["", "both", "grammars", "voices"],
                    help="only the cross-validation on the training corpus: grammar folds by voice halves, or either")
    ap.add_argument("--without", default="", help="training grammars left out of the fit, a,b,...")
    ap.add_argument("--thresholds", default="",
                    help="more thresholds the held-out summary (or the cross-validation's) is shown at, a,b,...")
    args = ap.parse_args(argv)
    globals().update(AIM=args.aim, CAP=args.cap, BOUND=args.bound, RIDGE=args.ridge)
    feats = args.features.split(",")
    data = collect(args.cached)
    more = [float(t) for t in filter(None, args.thresholds.split(","))]
    if args.cv:
        f = cross_validate(data["train"], feats, args, [50] + more)
        show(f"training corpus, each record judged by a fit without its {args.cv}, threshold 50:", f[0])
        for t, g in zip(more, f[1:]):
            print(f"the same, threshold {t:g}: " + summary(g))
        return 0
    leave = set(filter(None, args.without.split(",")))
    train, unheard = parted(data["train"], leave, args.voices_out)
    if args.on == "bench":
        train = {c: [r for r in recs if group(r) == "voices A"] for c, recs in data["bench"].items()}
    weights = fit(train, feats, args)
    threshold = 50
    show(f"training corpus ({args.on}), threshold {threshold}:",
         figures(train, weights, feats, threshold, by=lambda r: "train"))
    if args.on == "train" and (leave or args.voices_out):
        show(f"training corpus left out (held out), threshold {threshold}:",
             figures(unheard, weights, feats, threshold, by=lambda r: "train"))
    show(f"benchmark (held out), threshold {threshold}:", figures(data["bench"], weights, feats, threshold))
    for t in filter(None, args.thresholds.split(",")):
        print(f"benchmark (held out), threshold {t}: " + summary(figures(data["bench"], weights, feats, float(t))))
    show("benchmark with the kit's current weights, threshold 50:", figures(data["bench"], kit_weights(), MEASURES, 50))
    full = [0.0] * (len(MEASURES) + 1)
    full[0] = weights[0]
    for w, name in zip(weights[1:], feats):
        full[MEASURES.index(name) + 1] = w
    print(f"features: {','.join(feats)}; threshold {threshold}")
    print("const double kWeights[kMeasures + 1] = {" + ", ".join(f"{w:.5g}" for w in full) + "};")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
