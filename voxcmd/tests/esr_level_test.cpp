// Which frames hold the voice in front, and which of them the path's words leave at its edges or cover.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "esr_level.h"

namespace {

// 3 s of a quiet background (amplitude `noise`), with a voice-like burst over
// the frames of each: a 178 Hz pulse train whose harmonics reach well into the
// voice's band, about as loud there as a tone of `amplitude`.
struct Audio {
    std::vector<int16_t> s;
    explicit Audio(int noise) : s(48000) {
        uint32_t seed = 7;
        for (auto &x : s)
            x = (int16_t)(noise ? (int)(draw(seed) >> 16) % (2 * noise + 1) - noise : 0);
    }
    static uint32_t draw(uint32_t &seed) {
        seed = seed * 1664525u + 1013904223u;
        return seed;
    }
    Audio &burst(int sf, int ef, int amplitude) {
        for (int i = sf * kEsrFrameShift; i < ef * kEsrFrameShift; i++)
            s[i] = (int16_t)(s[i] + amplitude * voice(i));
        return *this;
    }
    static double voice(int i) {
        double v = 0;
        for (int k = 1; k <= 12; k++)
            v += sin(k * i * 0.07) / k;
        return 1.4 * v;
    }
    // a hiss over the frames, as loud across the band as a voice of about
    // `amplitude`: noise rising with frequency, most of it above 4 kHz ("s", "sh")
    Audio &hiss(int sf, int ef, int amplitude) {
        uint32_t seed = 11;
        int last = 0;
        for (int i = sf * kEsrFrameShift; i < ef * kEsrFrameShift; i++) {
            int white = (int)(draw(seed) >> 16 & 0x3ff) - 512;
            s[i] = (int16_t)(s[i] + (white - last) * amplitude / 512);
            last = white;
        }
        return *this;
    }
    // a tone of `amplitude` at `hz` over all of the audio
    Audio &hum(double hz, int amplitude) {
        for (size_t i = 0; i < s.size(); i++)
            s[i] = (int16_t)(s[i] + amplitude * sin(2 * M_PI * hz * i / 16000));
        return *this;
    }
    EsrLoudness level(const std::vector<EsrSpan> &words) const {
        return esr_loudness(s.data(), (int)s.size(), words.data(), (int)words.size());
    }
};

TEST(EsrLevel, LoudFramesAtThePathsEdges) {
    // a voice over frames 100-150 and 200-250 above a background 40 dB below
    Audio a(80);
    a.burst(100, 150, 8000).burst(200, 250, 8000);
    EsrLoudness all = a.level({{90, 160}, {190, 260}});
    EXPECT_GE(all.loud, 100);
    EXPECT_LE(all.loud, 106);   // frames that overlap a burst's edge
    EXPECT_EQ(all.edges, 0);
    EXPECT_EQ(all.inwords, all.loud);

    // one word over the first burst: the second is left at the path's edge
    EsrLoudness first = a.level({{90, 160}});
    EXPECT_EQ(first.loud, all.loud);
    EXPECT_NEAR(first.edges, first.loud / 2, 3);

    // words around a burst they do not cover: inside the path, not at its edges
    EsrLoudness gap = a.level({{90, 160}, {260, 270}});
    EXPECT_EQ(gap.loud, all.loud);
    EXPECT_EQ(gap.edges, 0);
    EXPECT_NEAR(gap.inwords, gap.loud / 2, 3);
    // the path's edges are its first word's start and its last word's end
    EXPECT_NEAR(a.level({{120, 160}, {190, 230}}).edges, 40, 3);

    // no words: everything is at the edges
    EsrLoudness none = a.level({});
    EXPECT_EQ(none.edges, none.loud);
    EXPECT_EQ(none.inwords, 0);
}

// Syllables of 15 frames: vowels at frames 100, 130, 160, 190, apart by
// consonants 20 dB lower, over a quiet background.
Audio syllables() {
    Audio a(80);
    for (int v = 100; v <= 190; v += 30)
        a.burst(v - 7, v + 8, 8000).burst(v + 8, v + 23, 800);
    return a;
}

TEST(EsrLevel, SyllableNucleiWithinTheWords) {
    // the syllables above: one nucleus each where the words' span covers them
    Audio a = syllables();
    struct Case {
        std::vector<EsrSpan> words;
        int nuclei;
    } cases[] = {
        {{{90, 220}}, 4},              // one word over them all
        {{{90, 120}, {150, 220}}, 4},  // two words and a pause: the span counts, not the words
        {{{120, 170}}, 2},             // a word over two: the vowels beside it are outside
        {{{95, 105}}, 1},              // a word on one vowel's middle
        {{{260, 290}}, 0},             // a word over the background alone
        {{}, 0},                       // no words
    };
    for (const Case &c : cases) {
        EsrLoudness l = a.level(c.words);
        EXPECT_EQ(l.nuclei, c.nuclei) << (c.words.empty() ? -1 : c.words[0].sf);
        for (int k = 0; k < l.nuclei; k++)
            EXPECT_LE(std::abs((l.nucleus[k] - 85) % 30 - 15), 8) << l.nucleus[k];   // within its vowel
    }
    // nor a hiss between two of them ("finish session"), though it is as loud
    // over the band as they are
    for (int amplitude : {2500, 4000, 5000}) {
        Audio h = syllables();
        h.hiss(142, 149, amplitude);
        EXPECT_EQ(h.level({{90, 220}}).nuclei, 4) << amplitude;
    }
    // a dip of 2 dB within a vowel is no consonant; a vowel 20 dB below the voice is none
    Audio b(80);
    b.burst(100, 115, 8000).burst(115, 120, 6400).burst(120, 135, 8000).burst(160, 175, 800);
    EXPECT_EQ(b.level({{90, 190}}).nuclei, 1);
}

TEST(EsrLevel, AMicrophonesOffsetIsNoLoudness) {
    // the syllables above, and the same with the offset of a microphone whose
    // bias has drifted: as loud as a voice 10 dB below this one
    Audio a = syllables();
    for (int offset : {3000, -3000}) {
        Audio b = a;
        for (auto &x : b.s)
            x = (int16_t)(x + offset);
        for (const std::vector<EsrSpan> &words : {std::vector<EsrSpan>{{90, 220}}, std::vector<EsrSpan>{{120, 170}}}) {
            EsrLoudness plain = a.level(words), shifted = b.level(words);
            EXPECT_NEAR(shifted.loud, plain.loud, 1) << offset;
            EXPECT_NEAR(shifted.edges, plain.edges, 1) << offset;
            EXPECT_EQ(shifted.nuclei, plain.nuclei) << offset;
        }
    }
}

TEST(EsrLevel, AHumBelowTheVoiceIsNoLoudness) {
    // the syllables above over a mains hum or an engine's rumble 6 dB below the
    // voice: loud enough to fill the consonants' dips if it were heard
    Audio a = syllables();
    for (double hz : {50.0, 100.0, 150.0}) {
        Audio b = a;
        b.hum(hz, 4000);
        std::vector<EsrSpan> words = {{90, 220}};
        EsrLoudness plain = a.level(words), hummed = b.level(words);
        EXPECT_EQ(hummed.nuclei, 4) << hz;
        EXPECT_NEAR(hummed.loud, plain.loud, 2) << hz;
        EXPECT_NEAR(hummed.edges, plain.edges, 2) << hz;
    }
}

TEST(EsrLevel, NoiseAndSilence) {
    struct Case {
        int noise, quiet_burst;   // background amplitude; a second, quieter voice
        bool quiet_loud;          // whether the quieter voice counts as loud
    } cases[] = {
        {0, 800, false},     // 20 dB below the voice: a crowd behind
        {0, 4000, true},     // 6 dB below: a voice in front too
        {1000, 0, false},    // noise 18 dB below: never loud
        {2500, 0, false},    // nor 12 dB below, within the voice's range but steady
    };
    for (const Case &c : cases) {
        Audio a(c.noise);
        a.burst(100, 150, 8000);
        if (c.quiet_burst)
            a.burst(200, 250, c.quiet_burst);
        EsrLoudness l = a.level({{90, 160}});
        EXPECT_EQ(l.edges > 0, c.quiet_loud) << c.noise << " " << c.quiet_burst;
        EXPECT_GE(l.loud - l.edges, 50) << c.noise << " " << c.quiet_burst;
    }
    // a silent microphone holds no voice, nor an utterance too short for a frame
    Audio silent(0);
    EXPECT_EQ(silent.level({{10, 20}}).loud, 0);
    Audio dither(3);
    EXPECT_EQ(dither.level({}).loud, 0);
    EXPECT_EQ(esr_loudness(silent.s.data(), kEsrFrameLen - 1, nullptr, 0).loud, 0);
}

// What the microphone heard in the half second before the voice.
TEST(EsrBackground, SteadyLoudNoiseBeforeTheVoice) {
    struct Case {
        const char *what;
        int noise, crowd, hum;   // background; talk behind; a hum
        double hz;               // the hum's
        int from, samples;       // frame the noise starts at; samples heard
        bool steady;
    } cases[] = {
        {"loud noise", 2000, 0, 0, 0, 0, 8000, true},
        {"noise at the edge of loud", 600, 0, 0, 0, 0, 8000, true},
        {"a quiet room's noise", 100, 0, 0, 0, 0, 8000, false},
        {"silence", 0, 0, 0, 0, 0, 8000, false},
        {"a crowd as loud", 80, 2500, 0, 0, 0, 8000, false},
        {"a hum below the voice's band", 80, 0, 4000, 50, 0, 8000, false},
        {"a loud hum reaching into it", 80, 0, 8000, 220, 0, 8000, false},
        {"noise that starts midway", 2000, 0, 0, 0, 25, 8000, false},
        {"too little of it", 2000, 0, 0, 0, 0, 5 * kEsrFrameShift, false},
    };
    for (const Case &c : cases) {
        Audio a(0);
        Audio n(c.noise);
        for (int i = c.from * kEsrFrameShift; i < (int)a.s.size(); i++)
            a.s[i] = n.s[i];
        for (int f = 0; f < 300; f += 20)   // talk: syllables and pauses
            if (c.crowd)
                a.burst(f, f + 12, c.crowd);
        if (c.hum)
            a.hum(c.hz, c.hum);
        EsrBackground b = esr_background(a.s.data(), c.samples);
        EXPECT_EQ(esr_steady_noise(b), c.steady) << c.what << ": level " << b.level << " spread " << b.spread;
    }
    // the level of a steady noise, and how little it strays
    Audio loud(2000);
    EsrBackground b = esr_background(loud.s.data(), 8000);
    EXPECT_NEAR(b.level, 20 * log10(2000 / sqrt(3.0)), 1.0);
    EXPECT_LT(b.spread, 0.5);
    EXPECT_NEAR(b.tilt, 3.0, 1.0);
    EXPECT_EQ(esr_background(loud.s.data(), 0).frames, 0);
}

// The voice in front, 1 s from frame 100, then what follows it to the end.
TEST(EsrVoiceQuiet, QuietOnceTheVoiceInFrontStops) {
    struct Case {
        const char *after;
        int noise, crowd, hum;   // background; talk behind, from frame 200; a hum over all
        bool quiet;              // whether the last second counts as quiet
    } cases[] = {
        {"silence", 0, 0, 0, true},
        {"a crowd 20 dB below", 80, 800, 0, true},
        {"noise 20 dB below", 800, 0, 0, true},
        {"a hum as loud as the voice", 80, 0, 8000, true},
        {"a voice 6 dB below", 80, 4000, 0, false},
    };
    for (const Case &c : cases) {
        Audio a(c.noise);
        a.burst(100, 200, 8000);
        for (int f = 200; f < 300; f += 20)   // talk: syllables and pauses
            if (c.crowd)
                a.burst(f, f + 12, c.crowd);
        if (c.hum)
            a.hum(60, c.hum);
        for (int chunk : {2048, 100, 1}) {   // as the audio comes, in chunks of any size
            EsrVoiceQuiet q;
            q.start();
            long long quiet = 0, during = 0;
            for (int at = 0; at < (int)a.s.size(); at += chunk) {
                quiet = q.add(a.s.data() + at, std::min(chunk, (int)a.s.size() - at));
                if (at + chunk <= 195 * kEsrFrameShift)
                    during = quiet;
            }
            EXPECT_LT(during, 100) << c.after << " " << chunk;   // not quiet during the voice
            if (c.quiet)
                EXPECT_NEAR(quiet, 1000, 100) << c.after << " " << chunk;
            else
                EXPECT_LT(quiet, 300) << c.after << " " << chunk;
        }
    }
}

}  // namespace
