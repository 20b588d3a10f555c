// A grammar as a search of the decoder: its words, with their pronunciations
// from the dictionaries, added to the decoder's dictionary, and its graph.
#ifndef ESR_SCENE_H
#define ESR_SCENE_H

#include <pocketsphinx.h>

#include <string>
#include <vector>

#include "esr_grammar.h"

// Reads the grammar `text` and installs it as the search named after it (its scene). The
// dictionaries are searched in order; `prons` receives the pronunciations
// used ("word\tphones" lines), for esr_scene_restore. On failure the result
// holds the reasons, one a line, and nothing is installed. Searches named
// with a leading "_" are the kit's own: no grammar may take such a name.
std::string esr_scene_compile(ps_decoder_t *ps, const char *text, size_t size,
                              const std::vector<std::string> &dicts, EsrGrammar *g, std::string *prons);

// The search installed beside each grammar's: a loop over the grammar's words
// in any order, with the same pauses; one of the kit's own ("_words_cmd").
std::string esr_scene_loop(const std::string &scene);

// Removes the searches esr_scene_compile installed for `scene`.
void esr_scene_remove(ps_decoder_t *ps, const std::string &scene);

// Installs again, in a new decoder, what esr_scene_compile installed.
std::string esr_scene_restore(ps_decoder_t *ps, const char *text, size_t size, const char *prons);

#endif
