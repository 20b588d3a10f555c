// Pronunciation dictionaries in the model's format: one "word PHONES" a line,
// alternates as "word(2) PHONES". Only the words a grammar uses are taken
// from a file, so a dictionary of any size costs one pass over it.
#ifndef ESR_DICT_H
#define ESR_DICT_H

#include <map>
#include <string>
#include <vector>

// word (lower case) -> its pronunciations, in the file's order
using EsrProns = std::map<std::string, std::vector<std::string>>;

// Adds to `found` the pronunciations in `path` of those `words` that `found`
// does not hold yet. False when the file cannot be read.
bool esr_dict_find(const char *path, const std::vector<std::string> &words, EsrProns *found);

#endif
