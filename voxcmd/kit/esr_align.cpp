/*
 * Compares two phone sequences by dynamic programming. esr_agreement limits both lengths, then
 * runs align twice: with exact equality for the common subsequence, and with class equality for
 * the edit distance. The classes come from the table in esr_phone_class.
 */
#include "esr_align.h"

#include <cstdio>
#include <cstring>

char esr_phone_class(const char *phone) {
    static const char *const kClasses[][2] = {
        {" IY IH EH AE EY ", "F"}, {" AA AH AO UH UW OW ER AW AY OY ", "V"}, {" P B T D K G ", "S"},
        {" CH JH ", "A"},          {" F V TH DH S Z SH ZH HH ", "Z"},          {" M N NG ", "N"},
        {" L R W Y ", "L"}};
    char key[kEsrPhoneLen + 2];
    if (!phone[0] || strlen(phone) >= kEsrPhoneLen)
        return '?';
    // The spaces make strstr match whole names only: a bare "R" would be found inside "ER" and
    // pass for a vowel.
    snprintf(key, sizeof key, " %s ", phone);
    for (const auto &c : kClasses)
        if (strstr(c[0], key))
            return c[1][0];
    return '?';
}

namespace {

bool same_phone(const char *a, const char *b) { return !strcmp(a, b); }

bool same_class(const char *a, const char *b) {
    // Two phones without a class match only when their names are identical.
    char c = esr_phone_class(a);
    return !strcmp(a, b) || (c != '?' && c == esr_phone_class(b));
}

// Edit distance and longest common subsequence, one row at a time.
int align(const char (*a)[kEsrPhoneLen], int na, const char (*b)[kEsrPhoneLen], int nb,
          bool (*same)(const char *, const char *), int *common) {
    int dist[kEsrMaxPhones + 1], lcs[kEsrMaxPhones + 1];
    for (int j = 0; j <= nb; j++) {
        dist[j] = j;
        lcs[j] = 0;
    }
    for (int i = 1; i <= na; i++) {
        // Row i overwrites row i-1 in place, so the diagonal cell is saved before it is lost.
        int dist_diag = dist[0], lcs_diag = lcs[0];
        dist[0] = i;
        for (int j = 1; j <= nb; j++) {
            int dist_up = dist[j], lcs_up = lcs[j];
            bool eq = same(a[i - 1], b[j - 1]);
            int d = dist_diag + !eq;
            if (dist_up + 1 < d)
                d = dist_up + 1;
            if (dist[j - 1] + 1 < d)
                d = dist[j - 1] + 1;
            dist[j] = d;
            int l = eq ? lcs_diag + 1 : lcs_up > lcs[j - 1] ? lcs_up : lcs[j - 1];
            lcs[j] = l;
            dist_diag = dist_up;
            lcs_diag = lcs_up;
        }
    }
    if (common)
        *common = lcs[nb];
    return dist[nb];
}

}  // namespace

EsrAgreement esr_agreement(const char (*heard)[kEsrPhoneLen], int nheard, const char (*said)[kEsrPhoneLen], int nsaid) {
    // align's row arrays hold kEsrMaxPhones + 1 cells, so longer counts would overrun them.
    nheard = nheard < 0 ? 0 : nheard > kEsrMaxPhones ? kEsrMaxPhones : nheard;
    nsaid = nsaid < 0 ? 0 : nsaid > kEsrMaxPhones ? kEsrMaxPhones : nsaid;
    EsrAgreement r;
    align(heard, nheard, said, nsaid, same_phone, &r.found);
    // Heard T IY against said D IY: found is 1, but class_edits is 0, as T and D are both stops.
    r.class_edits = align(heard, nheard, said, nsaid, same_class, nullptr);
    return r;
}
