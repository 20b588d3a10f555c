// The phones a free phone loop heard under a word against the word's
// pronunciation: what the kit's confidence learns the path's shape from.
#ifndef ESR_ALIGN_H
#define ESR_ALIGN_H

constexpr int kEsrPhoneLen = 8;     // a phone's name with its terminator
constexpr int kEsrMaxPhones = 64;   // phones of a side looked at

struct EsrAgreement {
    int class_edits;   // insertions, deletions and substitutions from heard to said,
                       // phones of one class counting as equal
    int found;         // phones of the pronunciation heard, in order
};

// The class of a phone of the model's phone set as a phone loop confuses
// them (front vowels, other vowels, stops, affricates, fricatives, nasals,
// liquids and glides); '?' for a phone of none, such as silence.
char esr_phone_class(const char *phone);

// Either side longer than kEsrMaxPhones counts its first kEsrMaxPhones.
EsrAgreement esr_agreement(const char (*heard)[kEsrPhoneLen], int nheard, const char (*said)[kEsrPhoneLen], int nsaid);

#endif
