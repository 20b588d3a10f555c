// The resource description (Resource/esr.res), a file the user edits on the
// board: one "key value" a line, "#" to the end of a line a comment.
#ifndef ESR_RES_H
#define ESR_RES_H

#include <string>
#include <vector>

constexpr size_t kEsrResourceValueMax = 511;   // longest value taken

struct EsrResource {
    std::string hmm;        // the acoustic model's folder
    std::string dict;       // the model's dictionary
    std::string userdict;   // the user's own, looked up first; may be absent
    std::string cmninit;    // channel normalisation to start from: numbers separated by commas
    std::string phones;     // the phone loop's language model; absent: the model's own
    int reject = 0;         // confidence below which an utterance is no command, 0..100
};

// Reads the description's `size` bytes into `r`, whose values on entry are
// the defaults. A line, key or value that cannot be taken is left out, the
// default holding, with a reason in `notes` ("line 12: ..."). False when a
// key the kit cannot work without is missing, with its reason in `notes` too.
bool esr_resource_read(const char *text, size_t size, EsrResource *r, std::vector<std::string> *notes);

#endif
