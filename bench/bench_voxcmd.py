"""voxcmd: recognition of spoken commands through the recognizer kit, beside the
same utterances decoded straight by PocketSphinx with the same grammar; the
rejection of sentences outside the grammar; the kit's start-up and CPU per second
of audio; and, on the emulated board with a real-time microphone, the time from
start to the first listening cycle and from the end of speech to the first prompt.

The speech is made at bench time with espeak-ng (several voices and speeds) and
kept in the build's cache of utterances."""
import os
import random
import re
import statistics
import subprocess
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

from sim import audio
from sim import board as simboard

JOBS = 8
MODEL_DICT = "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict"

# spoken number words and their ids in the example grammar (four has none)
DIGITS = [("zero", 2), ("one", 3), ("two", 4), ("three", 5), ("five", 6), ("six", 7), ("seven", 8),
          ("eight", 9), ("nine", 10), ("ten", 11), ("hundred", 12)]
# (voice, words per minute): every utterance is spoken by some of these
SPEAKERS = [("en-us", 150), ("en", 175), ("en-us+f3", 135), ("en-us+m4", 190), ("en-gb-x-rp+f2", 160),
            ("en-us+m2", 165), ("en+f4", 145), ("en-us+klatt", 170)]
CONDITIONS = [("clean", {}), ("white noise 0.05", {"noise": 0.05}), ("babble 0.07", {"babble": 0.07})]

OUT_OF_GRAMMAR = [
    "hello how are you today", "turn on the lights", "what time is it", "good morning", "thank you very much",
    "where is the nearest station", "can you hear me", "please open the door", "i need a cup of coffee",
    "the weather is nice today", "call my wife", "stop", "hello", "okay", "what is your name",
    "play some music", "set an alarm for seven", "how far is it to the city", "i am not sure about that",
    "let us go home", "this is a test", "send a message to john", "read the news", "is it going to rain",
    "switch it off", "the battery is low", "where did you put the keys", "we are almost there",
    "take a picture", "open the window please", "what is the temperature outside", "i like this song",
    "show me the map", "move the antenna a little", "the survey starts at nine", "check the satellites",
    "how many points did we measure", "wait a moment", "go back", "repeat that please", "never mind",
    "that was wrong", "start recording", "are we there yet", "give me five minutes", "it is very cold",
    "lunch is ready", "the tripod is over there", "write that down", "good night",
]


def commands(n, rng):
    """n in-grammar commands of the example grammar: (spoken, word ids)."""
    fixed = [("mobile", [101]), ("mobile mode", [101]), ("base", [102]), ("base mode", [102]),
             ("static", [103]), ("static mode", [103]), ("U H F link", [106]), ("G S M link", [107]),
             ("external link", [108])]
    out = list(fixed)
    while len(out) < n:
        words, ids = [], []
        if rng.random() < 0.5:
            words.append("elevation"), ids.append(104)
            if rng.random() < 0.5:
                words.append("cutoff")
        else:
            words.append("logging"), ids.append(105)
            if rng.random() < 0.6:
                words.append("period")
        for _ in range(rng.choice([1, 1, 2, 3])):
            w, i = rng.choice(DIGITS)
            words.append(w), ids.append(i)
        if rng.random() < 0.3:
            words.append("point"), ids.append(1)
            w, i = rng.choice(DIGITS)
            words.append(w), ids.append(i)
        out.append((" ".join(words), ids))
    return out


def corpus():
    """(in-grammar [(text, ids, speaker)], out-of-grammar [(text, speaker)], confirmations [(text, ids, speaker)])."""
    rng = random.Random(9)
    cmd = [(t, ids, SPEAKERS[(i * 3 + k) % len(SPEAKERS)]) for i, (t, ids) in enumerate(commands(52, rng))
           for k in range(4)]
    oog = [(t, SPEAKERS[(i * 5 + k * 3) % len(SPEAKERS)]) for i, t in enumerate(OUT_OF_GRAMMAR) for k in range(2)]
    yes = [(t, ids, s) for t, ids in (("yes", [201]), ("cancel", [202]), ("no", [202])) for s in SPEAKERS]
    return cmd, oog, yes


def speak_all(items, noise):
    """WAV paths of (text, speaker) items in one condition, made JOBS at a time; a
    speaker is (voice, words per minute) or (voice, words per minute, pitch)."""
    # the noise first, made once
    if "noise" in noise:
        audio.noise_track(noise.get("colour", "white"), noise["noise"])
    else:
        audio.babble_track(noise.get("talkers", "babble"))

    def one(it):
        pitch = {"pitch": it[1][2]} if len(it[1]) > 2 else {}
        return audio.utterance(it[0], voice=it[1][0], speed=it[1][1], **pitch, **noise)
    with ThreadPoolExecutor(JOBS) as pool:
        return list(pool.map(one, items))


def grammar_words(path):
    with open(path) as f:
        text = re.sub(r"//[^\n]*|/\*.*?\*/", " ", f.read(), flags=re.S)
    text = re.sub(r"<[^>]*>|\{[^}]*\}|#JSGF[^;]*;|grammar\s+\w+\s*;|\bpublic\b", " ", text)
    return sorted(set(re.findall(r"[a-z][a-z']*", text)))


def word_ids(grammar):
    with open(grammar) as f:
        return {w: int(i) for w, i in re.findall(r"([a-z]+)\s*\{(\d+)\}", f.read())}


def direct_dictionary(folder):
    """A dictionary of the grammars' words for straight decoding: the pronunciations
    from the dictionaries that the resource description names, else the model's."""
    example = audio.example_dir()
    sources = []
    with open(os.path.join(example, "Resource", "esr.res")) as f:
        for line in f:
            for value in re.findall(r"\S+\.dic\S*", line.split("#")[0]):
                sources.append(value if value.startswith("/") else os.path.join(example, "Resource", value))
    sources.append(MODEL_DICT)
    words = set(grammar_words(os.path.join(example, "cmd.bnf")) + grammar_words(os.path.join(example, "confirm.bnf")))
    found = {}
    for src in sources:
        if not os.path.exists(src):
            continue
        with open(src) as f:
            for line in f:
                head = line.split(" ", 1)[0]
                w = head.split("(")[0]
                if w in words and (w not in found or found[w][0] == src):
                    found.setdefault(w, (src, []))[1].append(line.rstrip("\n"))
    path = os.path.join(folder, "direct.dic")
    with open(path, "w") as f:
        for w in sorted(found):
            f.write("\n".join(found[w][1]) + "\n")
    return path


def run_split(args, wavs):
    """esr_decode over wavs in JOBS parallel parts: ({wav: fields}, cpu s, audio s, startup s)."""
    exe = os.path.join(simboard.build_dir(), "bin", "esr_decode")
    parts = [wavs[i::JOBS] for i in range(JOBS) if wavs[i::JOBS]]
    procs = [subprocess.Popen([exe, *args, *part], cwd=audio.example_dir(), stdout=subprocess.PIPE, text=True)
             for part in parts]
    results, cpu, secs, startups = {}, 0.0, 0.0, []
    for p in procs:
        out, _ = p.communicate()
        if p.returncode != 0:
            raise RuntimeError(f"esr_decode {args[0]} failed: {p.returncode}")
        for line in out.splitlines():
            if line.startswith("startup "):
                startups.append(float(line.split()[1]))
            elif line.startswith("cpu "):
                c, a = map(float, re.findall(r"[\d.]+", line))
                cpu, secs = cpu + c, secs + a
            else:
                f = line.split("\t")
                results[f[0]] = f[1:]
    return results, cpu, secs, (statistics.median(startups) if startups else 0.0)


def kit(scene, wavs, resource=None, extra=()):
    """{wav: (ids or None for no result, confidence, measures)}, cpu, audio, startup."""
    res, cpu, secs, startup = run_split(["kit", *(["-r", resource] if resource else []), *extra, scene], wavs)
    out = {}
    for w, (ids, conf, *trace) in res.items():
        # the kit's trace of its scoring: "name value" pairs
        t = trace[0].split() if trace else []
        measures = {k: float(v) for k, v in zip(t[0::2], t[1::2])}
        out[w] = (None, None, measures) if conf == "-" else ([int(x) for x in ids.split()], int(conf), measures)
    return out, cpu, secs, startup


def pct(a, n):
    return f"{100 * a / n:5.1f}%" if n else "  -  "


# The confidence is fitted (bench/fit_voxcmd.py) on a corpus of its own: none of
# these voices, grammars, sentences or noises. The voices are shown in two halves
# (A and B, the halves an earlier fit on the example grammars used), beside
# grammars of other sizes, for a user's own grammar.
VOICES_A = SPEAKERS[0::2]


def voice_a(speaker):
    """Whether this voice (at any speed) is of half A."""
    return speaker[0] in [v for v, _w in VOICES_A]


HELD_OUT_GRAMMARS = {
    # a user's grammar of other words and of another size
    "survey": """#JSGF V1.0;
grammar survey;
// jobs, antenna, radio and settings of a survey controller
public <s> = <job> | <antenna> | <radio> | <setting>;
<job> = ( begin {301} | finish {302} | suspend {303} | resume {304} ) ( survey | session );
<antenna> = antenna {305} height <d> [ point {20} <d> ];
<radio> = radio {306} channel <d>;
<setting> = units {307} ( metric {308} | imperial {309} ) | beeper {310} ( on {311} | off {312} )
          | battery {313} status | next {314} target | previous {315} target | store {316} fix
          | delete {317} last fix;
<d> = one {21} | two {22} | three {23} | four {24} | six {26} | seven {27} | eight {28} | nine {29};
""",
    # two words
    "go": """#JSGF V1.0;
grammar go;
public <g> = proceed {401} | abort {402};
""",
}
SURVEY_DIGITS = [("one", 21), ("two", 22), ("three", 23), ("four", 24), ("six", 26), ("seven", 27), ("eight", 28),
                 ("nine", 29)]


def survey_commands(n, rng):
    """n sentences of the held-out survey grammar: (spoken, word ids)."""
    fixed = [("units metric", [307, 308]), ("units imperial", [307, 309]), ("beeper on", [310, 311]),
             ("beeper off", [310, 312]), ("battery status", [313]), ("next target", [314]),
             ("previous target", [315]), ("store fix", [316]), ("delete last fix", [317])]
    out = []
    while len(out) < n:
        r = rng.random()
        if r < 0.3:
            verb = rng.choice([("begin", 301), ("finish", 302), ("suspend", 303), ("resume", 304)])
            out.append((f"{verb[0]} {rng.choice(['survey', 'session'])}", [verb[1]]))
        elif r < 0.45:
            d = rng.choice(SURVEY_DIGITS)
            if rng.random() < 0.5:
                e = rng.choice(SURVEY_DIGITS)
                out.append((f"antenna height {d[0]} point {e[0]}", [305, d[1], 20, e[1]]))
            else:
                out.append((f"antenna height {d[0]}", [305, d[1]]))
        elif r < 0.6:
            d = rng.choice(SURVEY_DIGITS)
            out.append((f"radio channel {d[0]}", [306, d[1]]))
        else:
            out.append(rng.choice(fixed))
    return out


def held_out_corpus():
    """{grammar: [(text, ids, speaker)]} of the held-out grammars, and more confirmations
    at other speeds: [(text, ids, speaker)]."""
    rng = random.Random(19)
    survey = [(t, ids, SPEAKERS[(i * 3 + k) % len(SPEAKERS)]) for i, (t, ids) in enumerate(survey_commands(40, rng))
              for k in range(3)]
    go = [(t, ids, (v, int(w * f))) for t, ids in (("proceed", [401]), ("abort", [402])) for v, w in SPEAKERS
          for f in (0.85, 1.2)]
    more_yes = [(t, ids, (v, int(w * f))) for t, ids in (("yes", [201]), ("cancel", [202]), ("no", [202]))
                for v, w in SPEAKERS for f in (0.8, 1.25)]
    return {"survey": survey, "go": go}, more_yes


def kit_resources(folder):
    """(the example's resource description with rejection off, its threshold)."""
    # the kit takes the description's length from its file, so the copy keeps that length
    with open(os.path.join(audio.example_dir(), "Resource", "esr.res")) as f:
        res = f.read()
    threshold = (re.findall(r"(?m)^reject[ \t]+(\d+)", res) or ["the kit's default"])[0]
    norej = os.path.join(folder, "esr-norej.res")
    with open(norej, "w") as f:
        f.write(re.sub(r"(?m)^reject[ \t]+\S+", lambda m: "reject 0".ljust(len(m.group(0))), res))
    return norej, threshold


def held_out_files(folder):
    paths = {}
    for name, text in HELD_OUT_GRAMMARS.items():
        paths[name] = os.path.join(folder, name + ".bnf")
        with open(paths[name], "w") as f:
            f.write(text)
    return paths


def scene_sets():
    """[(scene, in-grammar set name, [(text, ids, speaker)])]: every scene with what is said to it."""
    cmd, _oog, yes = corpus()
    held, more_yes = held_out_corpus()
    return [("cmd", "commands", cmd), ("confirm", "confirmations", yes + more_yes),
            ("survey", "held-out grammar", held["survey"]), ("go", "held-out grammar", held["go"])]


def scene_records(noise, resource, sets, talk, grammars):
    """Each scene's utterances and the other talk through the kit with `resource`:
    [dict(scene, speaker, want: ids or None for other talk, got, conf, m)]. `sets` is
    [(scene, [(text, ids, speaker)])], `talk` [(text, speaker)] said to every scene,
    `grammars` {scene: grammar files the kit builds besides the example's}."""
    wo = speak_all(talk, noise)
    out = []
    for scene, items in sets:
        w = speak_all([(t, s) for t, _i, s in items], noise)
        k, _, _, _ = kit(scene, w + wo, resource, [a for g in grammars.get(scene, []) for a in ("-g", g)])
        for wav, (_t, want, spk) in zip(w, items):
            out.append(dict(scene=scene, speaker=spk, want=want, got=k[wav][0], conf=k[wav][1], m=k[wav][2]))
        for wav, (_t, spk) in zip(wo, talk):
            out.append(dict(scene=scene, speaker=spk, want=None, got=k[wav][0], conf=k[wav][1], m=k[wav][2]))
    return out


def records(noise, resource, grammars):
    """Every scene's utterances and the 100 out-of-grammar ones through the kit with
    `resource`, as scene_records(); `grammars` {name: file} of the held-out grammars."""
    _cmd, oog, _yes = corpus()
    files = list(grammars.values())
    return scene_records(noise, resource, [(scene, items) for scene, _name, items in scene_sets()], oog,
                         {scene: files for scene in grammars})


def accuracy():
    cmd, oog, yes = corpus()
    example = audio.example_dir()
    ids = word_ids(os.path.join(example, "cmd.bnf"))
    ids.update(word_ids(os.path.join(example, "confirm.bnf")))
    with tempfile.TemporaryDirectory() as tmp:
        dic = direct_dictionary(tmp)
        # the same resources with rejection off: the kit's accuracy before rejection
        norej, threshold = kit_resources(tmp)
        grammars = held_out_files(tmp)
        print(f"   per condition: {len(cmd)} in-grammar commands (scene cmd), {len(oog)} sentences outside the grammar "
              f"(said to both scenes), {len(yes)} confirmations; {len(SPEAKERS)} espeak-ng voices, 135-190 words/min")
        print("   in-grammar: right commands of the kit / the kit without rejection / PocketSphinx straight (same grammar,"
              " whole file); out of grammar: rejected by the kit (cmd, confirm scene)")
        print("   aims: kit >= straight; rejected >= 90% with at most 2 points lost to the kit without rejection")
        cpu_total = secs_total = 0.0
        startup = 0.0
        held = []
        for label, noise in CONDITIONS:
            wc = speak_all([(t, s) for t, _i, s in cmd], noise)
            wo = speak_all(oog, noise)
            wy = speak_all([(t, s) for t, _i, s in yes], noise)
            k, cpu, secs, startup = kit("cmd", wc + wo)
            cpu_total, secs_total = cpu_total + cpu, secs_total + secs
            kn, _, _, _ = kit("cmd", wc + wo, norej)
            ky, _, _, _ = kit("confirm", wy + wo)
            d, _, _, _ = run_split(["direct", dic, "cmd.bnf"], wc)
            right = sum(k[w][0] == want for w, (_t, want, _s) in zip(wc, cmd))
            right_norej = sum(kn[w][0] == want for w, (_t, want, _s) in zip(wc, cmd))
            right_direct = sum([ids[x] for x in d[w][0].split() if x in ids] == want for w, (_t, want, _s) in zip(wc, cmd))
            rejected = sum(k[w][0] is None for w in wo)
            rejected_confirm = sum(ky[w][0] is None for w in wo)
            right_yes = sum(ky[w][0] == want for w, (_t, want, _s) in zip(wy, yes))
            n = len(cmd)
            print(f"   {label:17} in-grammar kit {pct(right, n)} / without rejection {pct(right_norej, n)} / "
                  f"straight {pct(right_direct, n)};  out of grammar rejected {pct(rejected, len(oog))} (cmd), "
                  f"{pct(rejected_confirm, len(oog))} (confirm);  confirmations right {right_yes}/{len(yes)}")
            good = sorted(kn[w][1] for w, (_t, want, _s) in zip(wc, cmd) if kn[w][0] == want)
            talk = sorted(kn[w][1] for w in wo if kn[w][1] is not None)
            # the grammar's path score against the phone loop's per frame, alone, at the
            # same loss of right commands as the kit's confidence
            kept = sum(1 for w, (_t, want, _s) in zip(wc, cmd) if kn[w][0] == want and k[w][0] == want)
            diff = sorted(kn[w][2]["total"] for w, (_t, want, _s) in zip(wc, cmd) if kn[w][0] == want)
            if diff:
                th = diff[len(diff) - kept] if kept else diff[-1] + 1
                alone = sum(1 for w in wo if kn[w][0] is None or kn[w][2]["total"] < th)
                print(f"   {'':17} score difference to the phone loop alone, threshold set in this condition for the same loss: rejected "
                      f"{pct(alone, len(wo))} (cmd)")
            if good and talk:
                print(f"   {'':17} confidence (rejected below {threshold}): right commands median {good[len(good) // 2]}, "
                      f"5% below {good[len(good) // 20]}; other talk median {talk[len(talk) // 2]}, "
                      f"5% above {talk[-1 - len(talk) // 20]}")
            held.append((label, records(noise, None, grammars), records(noise, norej, grammars)))
    print(f"   kit start-up (create and the two grammar builds): {1000 * startup:.0f} ms "
          f"(reference: well under the 3 s response timeout)")
    print(f"   kit CPU per second of audio: {1000 * cpu_total / secs_total:.1f} ms "
          f"(reference: 1000 ms keeps up with the microphone)")
    generalisation(held)


def generalisation(held):
    """Per condition and scene, for each half of the voices, and for grammars of other
    words and sizes: right in-grammar (with / without rejection) and other talk rejected."""
    print(f"   all held out (the confidence's fit heard none of these): voices A ({', '.join(v for v, _w in VOICES_A)}), "
          f"voices B (the others); grammars of other words and sizes: {', '.join(HELD_OUT_GRAMMARS)}, said by all voices")
    print("   per scene: right in-grammar with rejection / without (points lost), other talk rejected; "
          "aims: >= 90% rejected, <= 2 points lost")
    for label, rej, norej in held:
        parts = []
        for scene, name, _items in scene_sets():
            groups = [("voices A", True), ("voices B", False)] if scene in ("cmd", "confirm") else [("all voices", None)]
            for group, half in groups:
                def mine(r):
                    return r["scene"] == scene and (half is None or voice_a(r["speaker"]) == half)
                a = [r for r in rej if mine(r) and r["want"] is not None]
                b = [r for r in norej if mine(r) and r["want"] is not None]
                o = [r for r in rej if mine(r) and r["want"] is None]
                ra = sum(r["got"] == r["want"] for r in a)
                rb = sum(r["got"] == r["want"] for r in b)
                lost = 100 * (rb - ra) / len(a) if a else 0
                parts.append(f"{scene} {group}: {pct(ra, len(a)).strip()} / {pct(rb, len(b)).strip()} ({lost:.1f}), "
                             f"rejected {pct(sum(r['got'] is None for r in o), len(o)).strip()}")
        print(f"   {label:17} " + ";  ".join(parts[:4]))
        print(f"   {'':17} " + ";  ".join(parts[4:]))


def latency(rounds=3):
    b = simboard.Board()
    try:
        snd = audio.Sound(b, speed=1.0)
        t0 = time.monotonic()
        p = b.start("voxcmd", "-d", "-f", "x", cwd=audio.example_dir())
        session = audio.Session(p, snd.mic)
        session.listening(0)
        print(f"   voxcmd start to the first listening cycle: {1000 * (time.monotonic() - t0):.0f} ms "
              f"(reference: the response timeout, 3000 ms)")

        def say(wav, start):
            """Says wav in the next cycle; returns (end of speech, index after the result)."""
            at = session.listening(start)
            snd.mic.say(wav)
            end = snd.mic.heard(timeout=30)
            return end, session.after(audio.RULE, session.after(audio.RULE, at))

        gaps, results, at = [], [], 0
        offset = time.time() - time.monotonic()
        wav = audio.utterance("static mode")
        # the voice ends before the file does (its trailing pause)
        data = audio.samples(wav)
        loud = [i for i in range(0, len(data), 2) if abs(int.from_bytes(data[i:i + 2], "little", signed=True)) > 300]
        tail = (len(data) - loud[-1]) / 2 / audio.RATE
        for _ in range(rounds):
            end, at = say(wav, at)
            end -= tail
            started = sorted(int(os.path.basename(f).split("-")[0]) / 1e9 - offset
                             for f in os.listdir(snd.sink.folder))
            gaps.append(min(t for t in started if t > end) - end)
            results.append(min(t for t, which, line in p.times if which == "err" and t > end
                               and re.match(audio.RULE, line)) - end)
            _, at = say(audio.utterance("cancel"), at)   # back to the command scene
        print(f"   end of speech to the result: median {1000 * statistics.median(results):.0f} ms")
        print(f"   end of speech to first prompt: median {1000 * statistics.median(gaps):.0f} ms, "
              f"max {1000 * max(gaps):.0f} ms over {len(gaps)} commands ({', '.join(f'{1000 * g:.0f}' for g in gaps)}) "
              f"(reference: 350 ms of silence end speech, parameter 1 = 35 frames)")
    finally:
        b.close()


def cycles(first=20, last=420):
    """Descriptors, threads, resident memory and mappings over many silent
    cycles (each opens, runs, stops and closes the capture)."""
    from sim.leds import Led
    b = simboard.Board()
    try:
        audio.Sound(b, speed=64)
        rec = Led(b.testbed, "gprs_signal_led")
        p = b.start("voxcmd", "-f", "x", cwd=audio.example_dir())

        def at(n):
            while sum(1 for _t, w in rec.brightness.writes if w.strip() == b"0") - 1 < n:
                time.sleep(0.01)
            samples = []
            for _ in range(100):
                samples.append(simboard.proc_counts(p.pid))
                time.sleep(0.01)
            return [min(s[i] for s in samples) for i in range(4)]
        t = time.monotonic()
        a = at(first)
        z = at(last)
        secs = time.monotonic() - t
        print(f"   {last - first} capture cycles in {secs:.0f} s: descriptors {a[0]} -> {z[0]}, threads {a[1]} -> {z[1]}, "
              f"resident {a[2]} -> {z[2]} kB, mappings {a[3]} -> {z[3]} (reference: no growth)")
    finally:
        b.close()


def main():
    accuracy()
    latency()
    cycles()
