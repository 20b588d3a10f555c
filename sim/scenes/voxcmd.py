"""voxcmd listens on the board's microphone: a spoken command is read back
as prompts, a spoken confirmation plays it again, and the LEDs show the
capture, the speech and the wait for confirmation."""
import time

from sim import audio
from sim.leds import add_leds
from sim.scenes import say

LEDS = {"gprs_signal_led": "capture", "gprs_data_led": "speech", "gps_signal_led": "confirm"}


def scene(board):
    snd = audio.Sound(board, speed=1.0)
    leds = add_leds(board.testbed, *LEDS)
    p = board.start("voxcmd", "-d", "-f", "cmd.bnf", cwd=audio.example_dir())
    session = audio.Session(p, snd.mic)

    def speak(text, start):
        say(f'user says "{text}"')
        return session.say(audio.utterance(text), start)

    t0 = time.monotonic()
    at = speak("static mode", 0)
    say(f"voxcmd played: {', '.join(snd.sink.played())}")
    at = speak("yes", at)
    say(f"voxcmd played: {', '.join(snd.sink.played())}")
    session.listening(at)   # listening for the next command
    say("LED writes, in order:")
    writes = sorted((t, n, what, value) for n in leds for t, what, value in leds[n].writes())
    for t, n, what, value in writes:
        print(f"   {t - t0:6.2f} s  {n:16} ({LEDS[n]:7}) {what} {value}", flush=True)
    say("heard: " + " / ".join(line for line in p.stderr if line.startswith("ID:")))
