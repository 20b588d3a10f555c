"""Sound on the emulated board: a WAV file as the microphone, a file sink
for playback, and speech made with espeak-ng.

The ALSA configuration (ALSA_CONFIG_PATH) has `plughw` capture from the
project's plugin (sim/alsa/voxmic.c) and `default` playback into one file
per stream, so the prompts that aplay played can be read back in order.
"""
import glob
import hashlib
import os
import re
import subprocess
import tempfile
import threading
import time
import wave

from . import board as simboard

RATE = 16000
ROOT = simboard.ROOT
SINK = os.path.join(ROOT, "sim", "alsa", "sink")


def plugin_path():
    return os.path.join(simboard.build_dir(), "lib", "libasound_module_pcm_voxmic.so")


def example_dir():
    """The example grammars, resources and prompts of the build (voxcmd's working directory)."""
    return os.path.join(simboard.build_dir(), "voxcmd-example")


def _tmp(path):
    """Where `path` is made before it is renamed into place: threads of one
    process may make the same file at once."""
    return f"{path}.{os.getpid()}.{threading.get_ident()}.wav"


BABBLE = [
    ("en-us", "the weather was fine all week and we went out to the lake every evening"),
    ("en-us+f3", "please send the report to the office before lunch so that we can read it"),
    ("en+m4", "my brother bought a new car last month and he drives it to work"),
    ("en-us+f4", "there is a meeting at three about the budget for next year"),
    ("en-gb-x-rp", "we should have taken the train instead of waiting in this traffic"),
    ("en-us+m2", "the children played football in the garden until it got dark"),
]
# other talkers and texts, for noise that the benchmark's babble is not
CROWD = [
    ("en-gb-scotland+m3", "the bakery on the corner sells bread that is still warm at seven in the morning"),
    ("en-us-nyc+f5", "our neighbours are painting their house blue and the whole street has an opinion"),
    ("en-029+m1", "the river flooded twice this spring so the farmers planted their corn late"),
    ("en-gb-x-gbclan+f1", "she keeps a small notebook with the names of every bird she has ever seen"),
    ("en-us+m7", "the museum opens a new hall of old maps and ships on the first of the month"),
    ("en-gb-x-gbcwmd", "if the printer jams again somebody really ought to call the repair service"),
    ("en-us+f2", "he ordered soup and salad but the waiter brought him a large plate of pasta"),
]
TALKERS = {"babble": BABBLE, "crowd": CROWD}


def babble_track(talkers="babble"):
    """Several voices talking at once, about 20 s, cached in the build: a babble-like noise."""
    path = os.path.join(simboard.build_dir(), "voxcmd-words", f"{talkers}.wav")
    if os.path.exists(path):
        return path
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        parts = []
        for i, (voice, text) in enumerate(TALKERS[talkers]):
            raw, part = os.path.join(tmp, f"r{i}.wav"), os.path.join(tmp, f"p{i}.wav")
            subprocess.run(["espeak-ng", "-v", voice, "-s", "170", "-w", raw, " ".join([text] * 4)], check=True)
            # each voice starts elsewhere in its text, so that no pause is shared
            subprocess.run(["sox", "-V1", "-D", raw, "-r", str(RATE), "-c", "1", "-b", "16", part, "trim", f"{0.7 * i:.1f}",
                            "20"], check=True)
            parts.append(part)
        tmp_out = _tmp(path)
        subprocess.run(["sox", "-D", "-m", *parts, tmp_out, "norm", "-1"], check=True)
        os.rename(tmp_out, path)
    return path


# noises that are no colour of sox's synth: an engine's or a machine's low hum,
# and music-like tones (a plucked tune, a note every 0.25 s)
_TUNE = [0, 4, 7, 12, 7, 4, 2, 5, 9, 5, 2, -1, 0, 7, 4, 0]
NOISES = {
    "hum": ["synth", "20", "sine", "55", "sine", "110", "sine", "165", "sine", "220"],
    "tones": [a for i in range(80) for a in ((":",) if i else ()) + ("synth", "0.25", "pluck", f"%{_TUNE[i % 16] - 5}")],
}


def noise_track(colour, level):
    """20 s of noise of `colour` (white, pink, brown or a key of NOISES) at `level`
    (amplitude 0..1), cached in the build; seeded (sox -R), so that noisy speech is
    the same on every machine and run."""
    path = os.path.join(simboard.build_dir(), "voxcmd-words", f"{colour}noise-{level}.wav")
    if not os.path.exists(path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        tmp_out = _tmp(path)
        if colour in NOISES:
            # made first, then scaled: effects after a ':' of the synth chain act on its last part only
            raw = _tmp(path + ".raw")
            subprocess.run(["sox", "-R", "-n", "-r", str(RATE), "-c", "1", "-b", "16", raw, *NOISES[colour]],
                           check=True)
            subprocess.run(["sox", "-R", raw, tmp_out, "norm", "-1", "vol", str(level)], check=True)
            os.remove(raw)
        else:
            subprocess.run(["sox", "-R", "-n", "-r", str(RATE), "-c", "1", "-b", "16", tmp_out, "synth", "20",
                            colour + "noise", "vol", str(level)], check=True)
        os.rename(tmp_out, path)
    return path


def stretch(text, track, dur):
    """Where a `dur` s stretch of `track` starts for `text`: chosen by the text, the same on every run."""
    return int(hashlib.sha1(text.encode()).hexdigest(), 16) % 1000 / 1000 * max(0.0, seconds(track) - dur)


def speak(text, path, voice="en-us", speed=150, pitch=50, pad=0.3, noise=None, babble=None, colour="white",
          talkers="babble", effects=(), rise=False):
    """Writes `text` spoken by espeak-ng as a 16 kHz mono WAV, with `pad` s of silence
    around it and, when given, noise of `colour` (see noise_track) at `noise`
    (amplitude 0..1) or babble of other voices (`talkers`, a key of TALKERS) at
    `babble` (its gain, 0..1). `effects` are sox effects on the voice before the
    noise is added (say "vol", "-12dB" or "reverb"); with `rise` the noise rises
    from nothing to its level over the utterance."""
    with tempfile.TemporaryDirectory() as tmp:
        raw = os.path.join(tmp, "raw.wav")
        subprocess.run(["espeak-ng", "-v", voice, "-s", str(speed), "-p", str(pitch), "-w", raw, text], check=True)
        def convert(out):
            subprocess.run(["sox", "-D", "-V1", raw, "-r", str(RATE), "-c", "1", "-b", "16", out,
                            "pad", str(pad), str(pad), *effects], check=True)
        if noise is None and babble is None:
            convert(path)
        else:
            clean = os.path.join(tmp, "clean.wav")
            convert(clean)
            dur = seconds(clean)
            hiss = os.path.join(tmp, "noise.wav")
            track, vol = (noise_track(colour, noise), []) if babble is None else (babble_track(talkers), ["vol", str(babble)])
            ramp = ["fade", "t", f"{dur:.3f}"] if rise else []
            subprocess.run(["sox", "-D", track, hiss, "trim", f"{stretch(text, track, dur):.3f}", f"{dur:.3f}", *vol,
                            *ramp], check=True)
            subprocess.run(["sox", "-D", "-m", clean, hiss, path], check=True)
    return path


def _cached(key, make):
    """The WAV in the build's cache under `key`, made by make(path) when missing."""
    folder = os.path.join(simboard.build_dir(), "voxcmd-words")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, hashlib.sha1(key.encode()).hexdigest()[:16] + ".wav")
    if not os.path.exists(path):
        tmp = _tmp(path)
        make(tmp)
        os.rename(tmp, path)
    return path


def utterance(text, **kw):
    """speak() into a cache of the build (kept across boards and runs); returns the path."""
    # noise made before it was seeded is made again
    seeded = " seeded noise" if kw.get("noise") is not None else ""
    return _cached(repr((text, sorted(kw.items()))) + seeded, lambda out: speak(text, out, **kw))


def altered(wav, *effects):
    """`wav` through sox's `effects` (say "vol", "-40dB"; sox clips what goes
    beyond full scale), cached in the build; returns the path."""
    return _cached(repr(("altered", wav, effects)),
                   lambda out: subprocess.run(["sox", "-D", "-V1", wav, out, *effects], check=True))


def joined(*wavs):
    """The WAVs one after the other, with nothing between, cached in the build."""
    return _cached(repr(("joined", wavs)), lambda out: subprocess.run(["sox", "-D", *wavs, out], check=True))


# sox's synth for a microphone's sound without speech
BACKGROUNDS = {
    "dc": ["synth", "sine", "50", "vol", "0", "dcshift", "0.03"],        # an offset, nothing else
    "hum": ["synth", "sine", "60", "sine", "180", "vol", "0.02"],        # mains hum and a harmonic
    "hum-dc": ["synth", "sine", "50", "sine", "150", "vol", "0.02", "dcshift", "0.02"],
    "loud-hum": ["synth", "sine", "60", "sine", "180", "vol", "0.05"],
    "mains": ["synth", "sine", "50", "sine", "150", "sine", "250", "vol", "0.3"],   # peak -13 dB
    "hiss": ["synth", "whitenoise", "vol", "0.002"],                     # a quiet microphone's noise
}


def background(kind, secs=30):
    """A WAV of `secs` s of BACKGROUNDS[kind], cached in the build; returns the path."""
    folder = os.path.join(simboard.build_dir(), "voxcmd-words")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, f"background-{kind}-{secs}.wav")
    if not os.path.exists(path):
        synth = list(BACKGROUNDS[kind])
        synth.insert(1, str(secs))
        tmp = _tmp(path)
        subprocess.run(["sox", "-D", "-n", "-r", str(RATE), "-c", "1", "-b", "16", tmp, *synth], check=True)
        os.rename(tmp, path)
    return path


def seconds(path):
    with wave.open(path) as w:
        return w.getnframes() / w.getframerate()


def samples(path):
    with wave.open(path) as w:
        return w.readframes(w.getnframes())


class Microphone:
    """The board's microphone: what `say` gets is captured from its start at
    the next period of a running capture (or by the next capture), then silence."""

    def __init__(self, folder, speed=1.0, xrun=0, pollfds=1):
        self.folder = folder
        self.path = os.path.join(folder, "mic.wav")
        self.state = os.path.join(folder, "mic.state")
        self.cue = os.path.join(folder, "mic.cue")
        self.speed = speed
        self.xrun = xrun
        self.pollfds = pollfds
        self.said = 0

    def conf(self):
        extra = ""
        if self.xrun:
            extra += f" xrun {self.xrun}"
        if self.pollfds != 1:
            extra += f" pollfds {self.pollfds}"
        return (f'type voxmic file "{self.path}" state "{self.state}" cue "{self.cue}" speed {self.speed} '
                f'rate {RATE}{extra}')

    def say(self, wav):
        """Puts a WAV (16 kHz mono) in front of the microphone."""
        self.said += 1
        tmp = f"{self.path}.{self.said}"
        with open(wav, "rb") as src, open(tmp, "wb") as dst:
            dst.write(src.read())
        os.rename(tmp, self.path)

    def _state(self):
        """(inode, mtime, frames played, frames of the file, end ns, held) of the state file, or None."""
        try:
            with open(self.state) as f:
                fields = tuple(int(v) for v in f.read().split())
        except (OSError, ValueError):
            return None
        return fields if len(fields) == 6 else None

    def cue_next(self):
        """The next capture to start waits at its first frame for what `say` gets."""
        open(self.cue, "w").close()

    def wait_held(self, timeout=30):
        """Waits until a capture waits at the cue."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            st = self._state()
            if st is not None and st[5]:
                return
            time.sleep(0.005)
        raise AssertionError(f"no capture started at the microphone's cue within {timeout} s")

    def progress(self):
        """(frames played, frames of the file, monotonic time its end was captured or None)."""
        st = self._state()
        if st is None:
            return 0, 0, None
        ino, _mtime, pos, frames, end, _held = st
        if not os.path.exists(self.path) or os.stat(self.path).st_ino != ino:
            return 0, 0, None
        return pos, frames, (end / 1e9 if end else None)

    def heard(self, timeout=30):
        """Waits until the whole utterance has been captured; returns when (monotonic)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            pos, frames, end = self.progress()
            if end is not None and pos == frames:
                return end
            time.sleep(0.02)
        raise AssertionError(f"the microphone's utterance was not captured within {timeout} s")


class Sink:
    """Playback: one raw file per stream, in the order they began."""

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)

    def streams(self):
        files = sorted(glob.glob(os.path.join(self.folder, "*.raw")),
                       key=lambda p: int(os.path.basename(p).split("-")[0]))
        return [open(p, "rb").read() for p in files]

    def played(self, prompt_dir=None):
        """Names of the prompt files that were played, in order ('?' for other sound)."""
        prompt_dir = prompt_dir or os.path.join(example_dir(), "putong")
        known = {}
        for p in glob.glob(os.path.join(prompt_dir, "*.wav")):
            known[hashlib.sha1(samples(p)).hexdigest()] = (len(samples(p)), os.path.basename(p))
        names = []
        for data in self.streams():
            name = "?"
            for _h, (n, base) in known.items():
                if len(data) >= n and hashlib.sha1(data[:n]).hexdigest() == _h and not data[n:].strip(b"\0"):
                    name = base
                    break
            names.append(name)
        return names


class Sound:
    """The board's sound: microphone, playback sink and their ALSA configuration."""

    def __init__(self, board, speed=8.0, **mic):
        self.folder = tempfile.mkdtemp(prefix="snd", dir="/tmp")
        self.mic = Microphone(self.folder, speed=speed, **mic)
        self.sink = Sink(os.path.join(self.folder, "sink"))
        self.conf = os.path.join(self.folder, "asound.conf")
        with open(self.conf, "w") as f:
            f.write(f"""pcm_type.voxmic {{ lib "{plugin_path()}" }}
pcm.plughw {{
  @args [ CARD DEV SUBDEV ]
  @args.CARD {{ type string default "0" }}
  @args.DEV {{ type integer default 0 }}
  @args.SUBDEV {{ type integer default -1 }}
  type plug
  slave.pcm {{ {self.mic.conf()} }}
}}
pcm.!default {{
  type file
  slave.pcm {{ type null }}
  file "|{SINK} {self.sink.folder}"
  format raw
}}
""")
        board.extra_env["ALSA_CONFIG_PATH"] = self.conf


RULE = r"^\+{80}$"   # voxcmd's line before and after each result


class Session:
    """A voxcmd started with "-d" and its microphone: speak to it in a cycle
    that listens and wait for its answer, by the lines of its log."""

    def __init__(self, program, mic):
        self.proc = program
        self.mic = mic

    def after(self, pattern, start=0, timeout=30):
        """Index after the first line from `start` on standard error matching `pattern`."""
        self.proc.wait_for(pattern, timeout, stream="err", start=start)
        lines = self.proc.stderr
        return next(i for i in range(start, len(lines)) if re.search(pattern, lines[i])) + 1

    def listening(self, start=0, timeout=30):
        """Index after the start of the next cycle (its capture runs)."""
        return self.after(r"^EsrStart:0$", start, timeout)

    def speak(self, wav, start=0, timeout=30):
        """Says `wav` from the first frame of a capture that starts after
        `start` (the microphone waits for it there: a test that is slow to
        say it would else have it land anywhere in the cycle, or across two);
        returns the index after that cycle's start."""
        self.mic.cue_next()
        at = self.listening(start, timeout)
        self.mic.wait_held(timeout)
        self.mic.say(wav)
        return at

    def say(self, wav, start=0, timeout=30):
        """Says `wav` in the next cycle from `start`; returns the index after its result."""
        at = self.speak(wav, start, timeout)
        return self.after(RULE, self.after(RULE, at, timeout), timeout)
