#include "esr_level.h"

#include <algorithm>
#include <cmath>
#include <vector>

EsrLoudness esr_loudness(const int16_t *samples, int n, const EsrSpan *words, int nwords) {
    std::vector<float> level;
    for (int at = 0; at + kEsrFrameLen <= n; at += kEsrFrameShift) {
        double e = 0;
        for (int i = 0; i < kEsrFrameLen; i++)
            e += (double)samples[at + i] * samples[at + i];
        level.push_back((float)(10.0 * log10(e / kEsrFrameLen + 1.0)));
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
    EsrLoudness out = {0, 0, 0};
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
    return out;
}
