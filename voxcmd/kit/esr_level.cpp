#include "esr_level.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// A second-order Butterworth section for 16 kHz audio (both kinds here have b2 = b0).
struct Section {
    double b0, b1, a1, a2;
};

Section high_pass(double hz) {
    double w = 2 * M_PI * hz / 16000.0, al = sin(w) / M_SQRT2, c = cos(w);
    return {(1 + c) / 2 / (1 + al), -(1 + c) / (1 + al), -2 * c / (1 + al), (1 - al) / (1 + al)};
}

Section low_pass(double hz) {
    double w = 2 * M_PI * hz / 16000.0, al = sin(w) / M_SQRT2, c = cos(w);
    return {(1 - c) / 2 / (1 + al), (1 - c) / (1 + al), -2 * c / (1 + al), (1 - al) / (1 + al)};
}

const Section kBand = high_pass(kEsrBandLow);
const Section kVowel = low_pass(kEsrVowelHigh);

// One sample through a section; `z` holds its last two inputs and outputs.
double filter(const Section &f, double s, double z[4]) {
    double y = f.b0 * s + f.b1 * z[0] + f.b0 * z[1] - f.a1 * z[2] - f.a2 * z[3];
    z[1] = z[0];
    z[0] = s;
    z[3] = z[2];
    z[2] = y;
    return y;
}

// The samples in the voice's band.
std::vector<double> in_band(const int16_t *samples, int n) {
    std::vector<double> x(n > 0 ? n : 0);
    EsrBand band;
    for (int i = 0; i < n; i++)
        x[i] = band(samples[i]);
    return x;
}

// Samples of the voice's band below kEsrVowelHigh.
std::vector<double> below_hiss(const std::vector<double> &x) {
    std::vector<double> y(x.size());
    double z[4] = {};
    for (size_t i = 0; i < x.size(); i++)
        y[i] = filter(kVowel, x[i], z);
    return y;
}

// The levels of the frames of `x` that start from sample `from` on.
std::vector<float> frame_levels(const std::vector<double> &x, int from) {
    std::vector<float> level;
    for (int at = from; at + kEsrFrameLen <= (int)x.size(); at += kEsrFrameShift)
        level.push_back(esr_frame_level(&x[at], kEsrFrameLen));
    return level;
}

}  // namespace

double EsrBand::operator()(double s) {
    return filter(kBand, s, z_);
}

float esr_frame_level(const double *x, int len) {
    double e = 0, sum = 0;
    for (int i = 0; i < len; i++) {
        e += x[i] * x[i];
        sum += x[i];
    }
    e -= sum * sum / len;
    return (float)(10.0 * log10(fmax(e, 0.0) / len + 1.0));
}

// The least level of a loud frame among `level`'s.
double loud_least(const std::vector<float> &level) {
    // the loudest over a few frames, so that a click does not set it
    int nf = (int)level.size();
    double top = 0;
    for (int i = 0; i + kEsrLoudSmooth <= nf; i++) {
        double sum = 0;
        for (int k = 0; k < kEsrLoudSmooth; k++)
            sum += level[i + k];
        top = sum / kEsrLoudSmooth > top ? sum / kEsrLoudSmooth : top;
    }
    // a steady noise near the voice's level is no voice: the floor is what the
    // quietest frames hold, the silence the voice detector keeps around speech
    double floor = 0;
    if (nf) {
        std::vector<float> sorted(level);
        std::nth_element(sorted.begin(), sorted.begin() + nf * kEsrFloorShare / 100, sorted.end());
        floor = sorted[nf * kEsrFloorShare / 100];
    }
    return std::max({top - kEsrLoudRange, floor + kEsrAboveNoise, kEsrQuiet});
}

EsrLoudness esr_loudness(const int16_t *samples, int n, const EsrSpan *words, int nwords) {
    std::vector<double> x = in_band(samples, n);
    std::vector<float> level = frame_levels(x, 0);
    int nf = (int)level.size();
    double least = loud_least(level);
    EsrLoudness out = {};
    int first = nwords ? words[0].sf : -1, last = nwords ? words[nwords - 1].ef : -1;
    for (int f = 0; f < nf; f++) {
        if (level[f] < least)
            continue;
        out.loud++;
        if (!nwords || f < first || f > last)
            out.edges++;
        for (int k = 0; k < nwords; k++)
            if (f >= words[k].sf && f <= words[k].ef) {
                out.inwords++;
                break;
            }
    }
    // a vowel is the loud middle of its syllable; the consonants between two
    // vowels dip the level (over three frames, so that a frame's ripple is none).
    // Over the whole band a hiss between two vowels is as loud as they are
    // and would count as a syllable of its own.
    level = frame_levels(below_hiss(x), 0);
    least = loud_least(level);
    bool rising = true;
    double peak = -1e9, low = 1e9;
    int peak_at = 0;
    auto nucleus = [&] {
        if (peak < least)
            return;
        if (out.nuclei < kEsrMaxNuclei)
            out.nucleus[out.nuclei] = peak_at;
        out.nuclei++;
    };
    for (int f = std::max(first, 0); nwords && f <= std::min(last, nf - 1); f++) {
        double sum = 0;
        int k = 0;
        for (int j = std::max(f - 1, 0); j <= std::min(f + 1, nf - 1); j++, k++)
            sum += level[j];
        double v = sum / k;
        if (rising && v > peak) {
            peak = v;
            peak_at = f;
        } else if (rising && peak - v >= kEsrNucleusDip) {
            nucleus();
            rising = false;
            low = v;
        } else if (!rising && v < low) {
            low = v;
        } else if (!rising && v - low >= kEsrNucleusDip) {
            rising = true;
            peak = v;
            peak_at = f;
        }
    }
    if (rising)
        nucleus();
    return out;
}

EsrBackground esr_background(const int16_t *samples, int n) {
    EsrBackground out = {};
    std::vector<double> x = in_band(samples, n);
    // the filter's first few ms are its own start, no background
    std::vector<float> level = frame_levels(x, kEsrFrameShift);
    out.frames = (int)level.size();
    if (!out.frames)
        return out;
    double sum = 0, sq = 0;
    for (float v : level)
        sum += v;
    out.level = sum / out.frames;
    for (float v : level)
        sq += (v - out.level) * (v - out.level);
    out.spread = sqrt(sq / out.frames);
    double all = 0, high = 0;
    for (int i = kEsrFrameShift; i < n; i++) {
        all += x[i] * x[i];
        high += (x[i] - x[i - 1]) * (x[i] - x[i - 1]);
    }
    out.tilt = 10.0 * log10((high + 1e-9) / (all + 1e-9));
    return out;
}

bool esr_steady_noise(const EsrBackground &b) {
    return b.frames >= kEsrSteadyFrames && b.level >= kEsrSteadyLoud && b.spread <= kEsrSteadySpread &&
           b.tilt >= kEsrSteadyTilt;
}

long long EsrVoiceQuiet::add(const int16_t *samples, int n) {
    for (int i = 0; i < n; i++) {
        frame_[fill_++] = band_(samples[i]);
        if (fill_ < kEsrFrameShift)
            continue;
        fill_ = 0;
        float level = esr_frame_level(frame_, kEsrFrameShift);
        recent_[n_++ % kEsrLoudSmooth] = level;
        if (n_ >= kEsrLoudSmooth) {
            double mean = 0;
            for (float v : recent_)
                mean += v;
            top_ = std::max(top_, mean / kEsrLoudSmooth);
        }
        quiet_ms_ = level >= top_ - kEsrLoudRange ? 0 : quiet_ms_ + kEsrFrameShift * 1000 / 16000;
    }
    return quiet_ms_;
}
