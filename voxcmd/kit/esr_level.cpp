#include "esr_level.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// a second-order Butterworth high-pass at 16 kHz
const double kBandW = 2 * M_PI * kEsrBandLow / 16000.0;
const double kBandAl = sin(kBandW) / M_SQRT2, kBandC = cos(kBandW);
const double kBandB0 = (1 + kBandC) / 2 / (1 + kBandAl), kBandB1 = -(1 + kBandC) / (1 + kBandAl);
const double kBandA1 = -2 * kBandC / (1 + kBandAl), kBandA2 = (1 - kBandAl) / (1 + kBandAl);

// a second-order Butterworth low-pass at 16 kHz
const double kVowelW = 2 * M_PI * kEsrVowelHigh / 16000.0;
const double kVowelAl = sin(kVowelW) / M_SQRT2, kVowelC = cos(kVowelW);
const double kVowelB0 = (1 - kVowelC) / 2 / (1 + kVowelAl), kVowelB1 = (1 - kVowelC) / (1 + kVowelAl);
const double kVowelA1 = -2 * kVowelC / (1 + kVowelAl), kVowelA2 = (1 - kVowelAl) / (1 + kVowelAl);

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
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (size_t i = 0; i < x.size(); i++) {
        y[i] = kVowelB0 * x[i] + kVowelB1 * x1 + kVowelB0 * x2 - kVowelA1 * y1 - kVowelA2 * y2;
        x2 = x1;
        x1 = x[i];
        y2 = y1;
        y1 = y[i];
    }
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
    double y = kBandB0 * s + kBandB1 * x1_ + kBandB0 * x2_ - kBandA1 * y1_ - kBandA2 * y2_;
    x2_ = x1_;
    x1_ = s;
    y2_ = y1_;
    y1_ = y;
    return y;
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
