// The level of the utterance's frames: which of them hold the voice in front of
// the microphone, and how many of those the grammar's path leaves outside its words.
#ifndef ESR_LEVEL_H
#define ESR_LEVEL_H

#include <cstdint>

constexpr int kEsrFrameShift = 160;    // samples per decoder frame at 16 kHz
constexpr int kEsrFrameLen = 400;      // samples a frame's level is taken over
constexpr double kEsrLoudRange = 15.0; // dB below the loudest that still count as loud
constexpr int kEsrLoudSmooth = 5;      // frames the loudest is taken over
constexpr double kEsrQuiet = 12.0;     // dB: a quiet microphone's dither, never loud
constexpr double kEsrAboveNoise = 10.0; // dB above the noise floor a loud frame is at least
constexpr int kEsrFloorShare = 10;     // percentile of the frames' levels taken as the noise floor
constexpr double kEsrNucleusDip = 4.0; // dB the level falls between two syllables' nuclei
constexpr int kEsrMaxNuclei = 128;     // nuclei whose frames are kept
constexpr double kEsrBandLow = 300.0;  // Hz: the level is taken above, in the voice's band
constexpr double kEsrVowelHigh = 2000.0;  // Hz: syllable nuclei are told from the level below, where a
                                          // vowel is loud and a hiss ("s", "sh") is not

// A word of the path, first and last frame.
struct EsrSpan {
    int sf, ef;
};

struct EsrLoudness {
    int loud;      // frames within kEsrLoudRange of the loudest stretch and
                   // kEsrAboveNoise above the noise floor
    int edges;     // of those, frames before the first word or after the last (all, without words)
    int inwords;   // of those, frames within a word
    int nuclei;    // syllable nuclei from the first word's start to the last word's end: loud
                   // peaks of the level below kEsrVowelHigh, each parted from the one before by
                   // kEsrNucleusDip
    int nucleus[kEsrMaxNuclei];   // their frames, the first kEsrMaxNuclei
};

// A high-pass at kEsrBandLow, sample by sample: a hum or an engine's rumble
// below the voice's band would fill the dips between syllables and raise the
// noise floor over the voice.
class EsrBand {
public:
    double operator()(double s);

private:
    double z_[4] = {};   // the filter's last two inputs and outputs
};

// A frame's level in dB, taken about its mean: a microphone's DC offset is no loudness.
float esr_frame_level(const double *x, int len);

// How long the voice in front of the microphone has been quiet, told by its
// level as the audio comes: ms since a frame was last within kEsrLoudRange of
// the loudest heard since start(). Talk or a crowd behind keeps a voice
// detector in speech long after the voice has stopped.
// Fed every sample of the run, so that the band's filter and a frame's samples
// carry over from one chunk to the next.
class EsrVoiceQuiet {
public:
    void start() {
        top_ = 0;
        n_ = 0;
        quiet_ms_ = 0;
    }
    // takes n samples; returns the ms of quiet so far
    long long add(const int16_t *samples, int n);

private:
    EsrBand band_;
    double frame_[kEsrFrameShift] = {};
    int fill_ = 0;
    double top_ = 0;
    float recent_[kEsrLoudSmooth] = {};
    int n_ = 0;
    long long quiet_ms_ = 0;
};

// The background before the voice: the mean of its frames' levels (dB, in
// the voice's band), how far they stray from it (their standard deviation,
// dB), and how much of it lies high in the band (dB of its first difference
// against it: +3 for a hiss, about -4 for a rumble, -20 for a hum's
// harmonics). A fan, a motor or wind hold their level; a crowd's rises and
// falls with its talkers.
struct EsrBackground {
    int frames;
    double level;
    double spread;
    double tilt;
};
EsrBackground esr_background(const int16_t *samples, int n);

constexpr int kEsrSteadyFrames = 5;       // frames of background the choice needs at least
constexpr double kEsrSteadyLoud = 47.0;   // dB: a loud background (white noise of amplitude 0.05 is 48 here)
constexpr double kEsrSteadySpread = 1.5;  // dB its frames stray at most, to be steady
constexpr double kEsrSteadyTilt = -12.0;  // dB: a noise over the band, no hum or tones

// Whether the background is a steady loud noise over the voice's band, which
// the front end's noise removal takes out well; in a crowd or a hum it loses
// words, and in a quiet room it wins none.
bool esr_steady_noise(const EsrBackground &b);

// Frames counted from the first sample, as the decoder counts them; words in
// the order of the path.
EsrLoudness esr_loudness(const int16_t *samples, int n, const EsrSpan *words, int nwords);

#endif
