#include "esr_level.h"

#include <algorithm>
#include <cmath>
#include <vector>

EsrLoudness esr_loudness(const int16_t *samples, int n, const EsrSpan *words, int nwords) {
    // the voice's band: a hum or an engine's rumble below it would fill the
    // dips between syllables and raise the noise floor over the voice
    std::vector<double> x(n > 0 ? n : 0);
    const double w = 2 * M_PI * kEsrBandLow / 16000.0, al = sin(w) / M_SQRT2, c = cos(w);
    const double b0 = (1 + c) / 2 / (1 + al), b1 = -(1 + c) / (1 + al), a1 = -2 * c / (1 + al), a2 = (1 - al) / (1 + al);
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (int i = 0; i < n; i++) {
        double y = b0 * samples[i] + b1 * x1 + b0 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = samples[i];
        y2 = y1;
        y1 = y;
        x[i] = y;
    }
    std::vector<float> level;
    for (int at = 0; at + kEsrFrameLen <= n; at += kEsrFrameShift) {
        // about the frame's mean: a microphone's DC offset is no loudness
        double e = 0, sum = 0;
        for (int i = 0; i < kEsrFrameLen; i++) {
            e += x[at + i] * x[at + i];
            sum += x[at + i];
        }
        e -= sum * sum / kEsrFrameLen;
        level.push_back((float)(10.0 * log10(fmax(e, 0.0) / kEsrFrameLen + 1.0)));
    }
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
    double least = std::max({top - kEsrLoudRange, floor + kEsrAboveNoise, kEsrQuiet});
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
    // vowels dip the level (over three frames, so that a frame's ripple is none)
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

long long EsrVoiceQuiet::add(const int16_t *samples, int n) {
    for (int at = 0; at + kEsrFrameShift <= n; at += kEsrFrameShift) {
        double e = 0, sum = 0;
        for (int i = 0; i < kEsrFrameShift; i++) {
            e += (double)samples[at + i] * samples[at + i];
            sum += samples[at + i];
        }
        e -= sum * sum / kEsrFrameShift;
        float level = (float)(10.0 * log10(fmax(e, 0.0) / kEsrFrameShift + 1.0));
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
